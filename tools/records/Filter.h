// The filters of orvane-records, common to every mode: one sensor, one queue, a
// span of UTC time, the first N records.
//
// Thread rules: a Filter counts the records it keeps; one thread per filter.
#ifndef ORVANE_TOOLS_RECORDS_FILTER_H
#define ORVANE_TOOLS_RECORDS_FILTER_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/CaptureEntry.h"
#include "tools/records/UtcTime.h"

namespace orvtools {

// The record's UTC time (its first frame's) and queue, when it has them.
bool RecordTimeAndQueue(const CaptureRecord &record, UtcNanos *pllTime, int32_t *piQueue);

// The sensor a log line speaks of: the health reports begin "<index>, ".
std::optional<int32_t> LogLineSensor(const std::string &strText);

// The sensor whose start a log line reports: "[OrvaneVC] Startup (Index: <index>, ...".
std::optional<int32_t> StartedSensor(const std::string &strText);

class Filter {
 public:
  std::optional<int32_t> sensor;  // records and log lines of this sensor only
  std::optional<int32_t> queue;   // records of this queue only
  std::optional<UtcNanos> from;   // inclusive
  std::optional<UtcNanos> to;     // inclusive
  std::optional<uint64_t> count;  // records

  // Whether the entry passes; a record that passes counts towards count.
  bool Keep(const CaptureEntry &entry);
  // True once count records have passed: nothing after them passes.
  bool Done() const { return count && m_qwKept >= *count; }

 private:
  bool InSpan(UtcNanos llTime) const {
    return (!from || llTime >= *from) && (!to || llTime <= *to);
  }

  uint64_t m_qwKept = 0;  // records passed so far
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_FILTER_H
