// The timeline of a capture: one row per interval of UTC time, with the records
// and frames per queue, the frames missing by sequence number, the link's
// refusals where the capture has its statistics, and the host's log lines.
#ifndef ORVANE_TOOLS_RECORDS_TIMELINE_H
#define ORVANE_TOOLS_RECORDS_TIMELINE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/Capture.h"
#include "tools/records/Filter.h"
#include "tools/records/Sequence.h"

namespace orvtools {

// The refusal causes of the link's statistics, in the words of its log lines.
enum Refusal { kRefusedEmpty, kRefusedShort, kRefusedChecksum, kRefusedType, kRefusedLength,
               kRefusals };
extern const char *const kRefusalNames[kRefusals];

// The counters of ORVANE_LINK_STATISTICS that the timeline shows: cbSize, then
// 64-bit counters on 8-byte boundaries. A counter lies past the bytes the module
// filled is absent.
struct LinkCounters {
  std::array<std::optional<uint64_t>, kRefusals> refused;
  std::optional<uint64_t> foreign;
};
LinkCounters ReadLinkCounters(const CaptureStatistics &statistics);

struct TimelineLine {
  UtcNanos llTime = 0;
  int32_t iLevel = 0;
  std::string strText;
};

// What the link's figures of one moment add to those of the moment before
// (llFrom; llTo itself for the first figures, which count from the link's start).
struct FiguresSpan {
  UtcNanos llFrom = 0;
  UtcNanos llTo = 0;
  uint64_t qwRefused = 0;  // all causes
  uint64_t qwForeign = 0;
};

struct TimelineRow {
  UtcNanos llStart = 0;
  std::array<uint64_t, 2> records{};
  std::array<uint64_t, 2> frames{};
  uint64_t qwMissing = 0;
  bool bStatistics = false;  // the link's figures cover this interval
  std::array<uint64_t, kRefusals> refused{};
  uint64_t qwForeign = 0;
  std::vector<FiguresSpan> spans;  // one per figures of the interval
  std::vector<TimelineLine> lines;
};

// Sorts entries into rows. Entries come in capture order, which is not time
// order: a record is written when it completes, and its first frame gives its
// time; a record the span closes waits for the next frame, after a silence
// however long. So rows are handed out at Finish, in order. Streaming (following
// a file), a row goes out once entries 1.5 s past its end have come, and a record
// later than that goes out as a row of its own interval, out of order.
class Timeline {
 public:
  Timeline(UtcNanos llInterval, bool bStreaming, std::function<void(const TimelineRow &)> fnRow)
      : m_llInterval(llInterval), m_bStreaming(bStreaming), m_fnRow(std::move(fnRow)) {}

  void Add(const CaptureEntry &entry);
  // The link's figures of a moment the filters leave out: no row, but the link
  // counts from its start, so later figures count on from these.
  void Baseline(const CaptureStatistics &statistics) {
    m_before = ReadLinkCounters(statistics);
    m_llBeforeTime = ToNanos(statistics.llSeconds, statistics.dwNanoseconds);
  }
  // Following a file: hands out the rows that no entry can join any more by now
  // (the UTC time of the writer's clock), silent ones too.
  void Tick(UtcNanos llNow);
  // Hands out the rows still open, the last one included.
  void Finish();

  UtcNanos Interval() const { return m_llInterval; }
  // The rows from the first entry's to the last's, silent ones included: a time
  // far off (a damaged record, a clock set wrong) makes them too many to print.
  uint64_t Rows() const {
    return m_next ? static_cast<uint64_t>(m_llLatest - *m_next) + 1 : 0;
  }
  static constexpr uint64_t kMostRows = 1000000;

 private:
  TimelineRow &RowAt(UtcNanos llTime);
  void HandOutBefore(int64_t llIndex);

  UtcNanos m_llInterval;
  bool m_bStreaming;
  TimelineRow m_late;  // streaming: an entry for a row already handed out
  bool m_bLate = false;
  std::function<void(const TimelineRow &)> m_fnRow;
  std::map<int64_t, TimelineRow> m_open;  // by interval number
  std::optional<int64_t> m_next;          // the first row not handed out yet
  int64_t m_llLatest = INT64_MIN;         // the latest interval an entry fell into
  std::map<std::pair<int32_t, int32_t>, Sequence> m_sequences;  // by sensor, frame type
  LinkCounters m_before;  // at the previous statistics
  std::optional<UtcNanos> m_llBeforeTime;
  std::optional<UtcNanos> m_llFirstTime;  // of the first entry, near the link's start
};

// The rows for a terminal (a header, then a line per row with its log lines
// under it) or as comma-separated values (the log lines in a row's last field).
class TimelineWriter {
 public:
  TimelineWriter(FILE *pTo, UtcNanos llInterval, bool bCsv)
      : m_pTo(pTo), m_llInterval(llInterval), m_bCsv(bCsv) {}
  void Row(const TimelineRow &row);

 private:
  void Text(const TimelineRow &row);
  void Csv(const TimelineRow &row);

  FILE *m_pTo;
  UtcNanos m_llInterval;
  bool m_bCsv;
  bool m_bHeader = false;
};

// Digits of the second's fraction that an interval's starts need.
int IntervalDigits(UtcNanos llInterval);

// A health report's verdict: true for "N, Sensor responding.", false for
// "N, Sensor not responding.", nothing for any other line.
std::optional<bool> HealthVerdict(const std::string &strText);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_TIMELINE_H
