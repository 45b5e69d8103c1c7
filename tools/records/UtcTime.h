// UTC times as orvane-records prints and reads them: nanoseconds since 1970,
// written "2025-01-10T14:03:22.517Z" by the proleptic Gregorian calendar, whatever
// the machine's time zone.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_RECORDS_UTCTIME_H
#define ORVANE_TOOLS_RECORDS_UTCTIME_H

#include <cstdint>
#include <string>

#include "tools/common/UtcNanos.h"

namespace orvtools {

// "2025-01-10T14:03:22.517Z" with cDigits digits of the second's fraction (none for
// 0); a time outside the years 1 to 9999, which no such date can show, as its
// seconds since 1970: "-9223372036854775808.517 s (out of range)".
std::string UtcTime(int64_t llSeconds, uint32_t dwNanoseconds, int cDigits);
std::string UtcTime(UtcNanos llNanos, int cDigits);

// "2025-01-10T14:03:22", with up to 9 digits of fraction after a '.', and an
// optional 'Z'; false for anything else. *pllUnit gets the span its last digit
// stands for (1 s without a fraction), so that a bound can include all of it.
bool ParseUtcTime(const char *pszText, UtcNanos *pllNanos, UtcNanos *pllUnit = nullptr);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_UTCTIME_H
