#include "hostutil/SystemTime.h"

#include <algorithm>

#include "Arrival.h"
#include "Clock.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

DWORD CSystemTime::GetTickCount() { return hostutil::TickAt(hostutil::MonotonicNs()); }

bool CSystemTime::TimeStampToZqTime(const DWORD &dwTick, tagTIMEZQ *pTime) {
  if (pTime == nullptr) {
    return false;
  }
  const int64_t monotonicNs = hostutil::MonotonicNs();
  const int64_t realtimeNs = hostutil::RealtimeNs();
  const int64_t nowMs = monotonicNs / kNsPerMs;
  // The signed 32-bit distance places the tick within 24.8 days either side of
  // now, across any wrap of the counter.
  const int32_t ageMs = static_cast<int32_t>(static_cast<DWORD>(nowMs) - dwTick);
  // Measured from the start of the tick's millisecond, not from the truncated
  // current tick, so the result carries no extra millisecond of error.
  const int64_t ageNs = monotonicNs - (nowMs - ageMs) * kNsPerMs;
  const int64_t wallNs = realtimeNs - ageNs;
  int64_t seconds = wallNs / kNsPerSecond;
  int64_t nanoseconds = wallNs % kNsPerSecond;
  if (nanoseconds < 0) {  // before 1970: keep the nanoseconds non-negative
    nanoseconds += kNsPerSecond;
    --seconds;
  }
  pTime->llSeconds = seconds;
  pTime->dwNanoseconds = static_cast<uint32_t>(nanoseconds);
  return true;
}

hostutil::ClockReading hostutil::ReadClocks() {
  ClockReading now;
  now.llMonotonicNs = MonotonicNs();
  now.llRealtimeNs = RealtimeNs();
  return now;
}

tagUDPARRIVAL hostutil::ArrivalAt(int64_t llArrivalNs, const ClockReading &now) {
  tagUDPARRIVAL arrival{};
  int64_t seconds = llArrivalNs / kNsPerSecond;
  int64_t nanoseconds = llArrivalNs % kNsPerSecond;
  if (nanoseconds < 0) {
    nanoseconds += kNsPerSecond;
    --seconds;
  }
  arrival.time.llSeconds = seconds;
  arrival.time.dwNanoseconds = static_cast<uint32_t>(nanoseconds);
  // The same instant on the monotonic clock: as long before the reading as on the
  // wall clock. A date after the reading (a clock step) counts as the reading.
  const int64_t llAgeNs = std::max<int64_t>(0, now.llRealtimeNs - llArrivalNs);
  arrival.dwTick = static_cast<DWORD>((now.llMonotonicNs - llAgeNs) / kNsPerMs);
  return arrival;
}
