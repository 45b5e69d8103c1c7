// Times of a capture as one number: nanoseconds since 1970 UTC, the clock of the
// records' times, the log lines' and the statistics'.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_UTCNANOS_H
#define ORVANE_TOOLS_COMMON_UTCNANOS_H

#include <cstdint>

namespace orvtools {

// A UTC time in nanoseconds since 1970; every capture time fits until 2262.
using UtcNanos = int64_t;

constexpr UtcNanos kNanosPerMillisecond = 1000000;

// The time as nanoseconds, saturated at the ends of UtcNanos for a time far outside.
UtcNanos ToNanos(int64_t llSeconds, uint32_t dwNanoseconds);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_UTCNANOS_H
