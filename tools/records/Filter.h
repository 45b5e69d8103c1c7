// The filters of orvane-records, common to every mode: one sensor, one queue, a
// span of UTC time, the first N records. And the UTC times they are given in,
// written as the reader prints them.
#ifndef ORVANE_TOOLS_RECORDS_FILTER_H
#define ORVANE_TOOLS_RECORDS_FILTER_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/Capture.h"

namespace orvtools {

// A UTC time in nanoseconds since 1970; every capture time fits until 2262.
using UtcNanos = int64_t;

UtcNanos ToNanos(int64_t llSeconds, uint32_t dwNanoseconds);

// "2025-01-10T14:03:22.517Z" with cDigits digits of the second's fraction (none for
// 0); a time outside the years 1 to 9999, which no such date can show, as its
// seconds since 1970: "-9223372036854775808.517 s (out of range)".
std::string UtcTime(int64_t llSeconds, uint32_t dwNanoseconds, int cDigits);
std::string UtcTime(UtcNanos llNanos, int cDigits);

// "2025-01-10T14:03:22", with up to 9 digits of fraction after a '.', and an
// optional 'Z'; false for anything else. *pllUnit gets the span its last digit
// stands for (1 s without a fraction), so that a bound can include all of it.
bool ParseUtcTime(const char *pszText, UtcNanos *pllNanos, UtcNanos *pllUnit = nullptr);

// The record's UTC time (its first frame's) and queue, when it has them.
bool RecordTimeAndQueue(const CaptureRecord &record, UtcNanos *pllTime, int32_t *piQueue);

// The sensor a log line speaks of: the health reports begin "<index>, ".
std::optional<int32_t> LogLineSensor(const std::string &strText);

class Filter {
 public:
  std::optional<int32_t> sensor;
  std::optional<int32_t> queue;
  std::optional<UtcNanos> from;  // inclusive
  std::optional<UtcNanos> to;    // inclusive
  std::optional<uint64_t> count;  // records

  // Whether the entry passes; a record that passes counts towards count.
  bool Keep(const CaptureEntry &entry);
  // True once count records have passed: nothing after them passes.
  bool Done() const { return count && m_qwKept >= *count; }

 private:
  bool InSpan(UtcNanos llTime) const { return (!from || llTime >= *from) && (!to || llTime <= *to); }

  uint64_t m_qwKept = 0;  // records passed so far
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_FILTER_H
