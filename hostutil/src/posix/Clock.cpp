/*
 * Reads either POSIX clock as one count of nanoseconds.
 */
#include "Clock.h"

#include <time.h>

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // Widened before multiplying, so a 32-bit time_t cannot overflow.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t hostutil::MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

int64_t hostutil::RealtimeNs() { return ClockNs(CLOCK_REALTIME); }
