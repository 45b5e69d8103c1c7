// One row of a capture's timeline, one interval of UTC time: each sensor's
// records and frames per queue and the frames missing from its sequence, the
// link's refusals where the capture has its statistics, and the host's log lines;
// and what the writers of rows (TimelineWriter, Plot) read from them.
//
// Thread rules: plain values and functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_RECORDS_TIMELINEROW_H
#define ORVANE_TOOLS_RECORDS_TIMELINEROW_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/CaptureEntry.h"
#include "tools/records/UtcTime.h"

namespace orvtools {

// The refusal causes of the link's statistics, in the words of its log lines.
enum Refusal {
  kRefusedEmpty,
  kRefusedShort,
  kRefusedChecksum,
  kRefusedType,
  kRefusedLength,
  kRefusals
};
extern const char *const kRefusalNames[kRefusals];

// The counters of ORVANE_LINK_STATISTICS that the timeline shows: cbSize, then
// 64-bit counters on 8-byte boundaries. A counter lies past the bytes the module
// filled is absent.
struct LinkCounters {
  std::array<std::optional<uint64_t>, kRefusals> refused;  // datagrams refused, by cause
  std::optional<uint64_t> foreign;                         // datagrams of other senders
};
LinkCounters ReadLinkCounters(const CaptureStatistics &statistics);

// A log line of the host, in the row of its time.
struct TimelineLine {
  UtcNanos llTime = 0;  // when the host received it
  int32_t iLevel = 0;   // the log callback's level
  std::string strText;  // printable: control characters shown as '?'
};

// What the link's figures of one moment add to those of the moment before
// (llFrom; llTo itself for the first figures, which count from the link's start).
struct FiguresSpan {
  UtcNanos llFrom = 0;     // the figures before these, or the link's start
  UtcNanos llTo = 0;       // these figures
  uint64_t qwRefused = 0;  // all causes
  uint64_t qwForeign = 0;  // datagrams of other senders
};

// What one sensor's records of an interval hold. The module hands every sensor
// the same records, so the sensors' figures are alike unless a host missed some:
// they are never added up.
struct SensorCounts {
  std::array<uint64_t, 2> records{};  // records whose first frame falls in it, by queue
  std::array<uint64_t, 2> frames{};   // their frames, by queue
  uint64_t qwMissing = 0;             // frames missing from its sequence numbers
};

struct TimelineRow {
  UtcNanos llStart = 0;  // the interval's start
  // By sensor index: every sensor the capture has named by the time the row is
  // handed out, one without records in the interval with zeros.
  std::map<int32_t, SensorCounts> sensors;
  bool bStatistics = false;                   // the link's figures cover this interval
  std::array<uint64_t, kRefusals> refused{};  // datagrams refused in it, by cause
  uint64_t qwForeign = 0;                     // datagrams of other senders in it
  std::vector<FiguresSpan> spans;             // one per figures of the interval
  std::vector<TimelineLine> lines;            // the log lines of the interval
  bool bPartial = false;                      // handed out before it was whole
};

// Digits of the second's fraction that an interval's starts need.
int IntervalDigits(UtcNanos llInterval);

// A health report's verdict: true for "N, Sensor responding.", false for
// "N, Sensor not responding.", nothing for any other line.
std::optional<bool> HealthVerdict(const std::string &strText);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_TIMELINEROW_H
