#include "tools/records/Filter.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/RecordLayout.h"

namespace orvtools {

bool RecordTimeAndQueue(const CaptureRecord &record, UtcNanos *pllTime, int32_t *piQueue) {
  RecordView view{};
  if (!ViewRecord(record, &view)) return false;
  *pllTime = ToNanos(view.llSeconds, view.dwNanoseconds);
  *piQueue = view.iQueue;
  return true;
}

std::optional<int32_t> LogLineSensor(const std::string &strText) {
  const char *pszText = strText.c_str();
  char *pEnd = nullptr;
  const long lIndex = std::strtol(pszText, &pEnd, 10);
  if (pEnd == pszText || std::strncmp(pEnd, ", ", 2) != 0 || lIndex < INT32_MIN ||
      lIndex > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(lIndex);
}

std::optional<int32_t> StartedSensor(const std::string &strText) {
  static const char kStartup[] = "[OrvaneVC] Startup (Index: ";
  if (strText.compare(0, sizeof kStartup - 1, kStartup) != 0) return std::nullopt;
  const char *pszIndex = strText.c_str() + sizeof kStartup - 1;
  char *pEnd = nullptr;
  const long lIndex = std::strtol(pszIndex, &pEnd, 10);
  if (pEnd == pszIndex || *pEnd != ',' || lIndex < INT32_MIN || lIndex > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(lIndex);
}

bool Filter::Keep(const CaptureEntry &entry) {
  if (Done()) return false;
  if (entry.dwType == kEntryLogLine) {
    if (!InSpan(ToNanos(entry.log.llSeconds, entry.log.dwNanoseconds))) return false;
    // A line of one sensor goes with that sensor; lines of the module go with all.
    const std::optional<int32_t> lineSensor = LogLineSensor(entry.log.strText);
    return !sensor || !lineSensor || *lineSensor == *sensor;
  }
  if (entry.dwType == kEntryStatistics) {
    // The figures are the shared link's, whichever sensor or queue is asked for.
    return InSpan(ToNanos(entry.statistics.llSeconds, entry.statistics.dwNanoseconds));
  }
  const CaptureRecord &record = entry.record;
  if (sensor && record.iSensorIndex != *sensor) return false;
  if (queue || from || to) {
    UtcNanos llTime = 0;
    int32_t iQueue = 0;
    // A record too short to hold its time and queue cannot pass a filter on them.
    if (!RecordTimeAndQueue(record, &llTime, &iQueue)) return false;
    if (queue && iQueue != *queue) return false;
    if (!InSpan(llTime)) return false;
  }
  ++m_qwKept;
  return true;
}

}  // namespace orvtools
