// The arrival of a datagram, as both socket implementations date it. Any thread.
#ifndef HOSTUTIL_SRC_ARRIVAL_H
#define HOSTUTIL_SRC_ARRIVAL_H

#include <cstdint>

#include "hostutil/UDPSocket.h"

namespace hostutil {

// The clocks read together once: nanoseconds UTC and of the monotonic clock.
struct ClockReading {
  int64_t llRealtimeNs;
  int64_t llMonotonicNs;
};
ClockReading ReadClocks();

// A datagram the system dated llArrivalNs (UTC), placed on the tick clock through
// a reading taken after it.
tagUDPARRIVAL ArrivalAt(int64_t llArrivalNs, const ClockReading &now);
// A datagram dated by the reading itself.
inline tagUDPARRIVAL ArrivalAt(const ClockReading &now) { return ArrivalAt(now.llRealtimeNs, now); }

}  // namespace hostutil

#endif  // HOSTUTIL_SRC_ARRIVAL_H
