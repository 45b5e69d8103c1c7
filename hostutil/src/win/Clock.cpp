#include "Clock.h"

#include <windows.h>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// From 1601-01-01, where the system's file times count, to 1970-01-01, in 100 ns.
constexpr int64_t kUnixEpochIn100Ns = 116444736000000000;

}  // namespace

// A reading of the performance counter in ns, as MonotonicNs gives it.
int64_t hostutil::PerformanceCountNs(int64_t llCount) {
  static const int64_t s_llFrequency = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<int64_t>(frequency.QuadPart);
  }();
  // In two steps, so that the product cannot overflow.
  return llCount / s_llFrequency * kNsPerSecond +
         llCount % s_llFrequency * kNsPerSecond / s_llFrequency;
}

// The performance counter: monotonic, and finer than the system's tick of 10 to 16 ms.
int64_t hostutil::MonotonicNs() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return PerformanceCountNs(counter.QuadPart);
}

int64_t hostutil::RealtimeNs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t ull100Ns = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<int64_t>(ull100Ns) - kUnixEpochIn100Ns) * 100;
}
