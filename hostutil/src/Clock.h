// The two clocks of the platform that CSystemTime is built on; one implementation
// per platform (posix/Clock.cpp, win/Clock.cpp). Any thread.
#ifndef HOSTUTIL_SRC_CLOCK_H
#define HOSTUTIL_SRC_CLOCK_H

#include <cstdint>

namespace hostutil {

// Nanoseconds of a monotonic clock from an arbitrary origin; never goes back.
int64_t MonotonicNs();
// Nanoseconds since 1970-01-01 00:00:00 UTC.
int64_t RealtimeNs();

#ifdef _WIN32
// A reading of the performance counter (QueryPerformanceCounter's units, as Winsock
// dates datagrams in) on MonotonicNs's scale.
int64_t PerformanceCountNs(int64_t llCount);
#endif

// The tick of CSystemTime::GetTickCount at monotonicNs of MonotonicNs: milliseconds,
// cut to 32 bits (the wrap every caller expects).
inline uint32_t TickAt(int64_t monotonicNs) { return static_cast<uint32_t>(monotonicNs / 1000000); }

}  // namespace hostutil

#endif  // HOSTUTIL_SRC_CLOCK_H
