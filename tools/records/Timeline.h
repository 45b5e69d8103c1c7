// The timeline of a capture: its entries sorted into rows of one interval of UTC
// time each (TimelineRow.h), handed out in time order at the end, or as they
// close while a file that is still being written is followed.
//
// Thread rules: one thread per timeline; the row callback runs on it, inside
// Add, Tick and Finish.
#ifndef ORVANE_TOOLS_RECORDS_TIMELINE_H
#define ORVANE_TOOLS_RECORDS_TIMELINE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "tools/common/CaptureEntry.h"
#include "tools/records/Sequence.h"
#include "tools/records/TimelineRow.h"
#include "tools/records/UtcTime.h"

namespace orvtools {

// Sorts entries into rows. Entries come in capture order, which is not time
// order: a record is written when it completes, and its first frame gives its
// time; a record the span closes waits for the next frame, after a silence
// however long. So rows are handed out at Finish, in order. Streaming (following
// a file), a row goes out once entries 1.5 s past its end have come and no record
// still to come may fall into it (HoldWhile); a row held so goes out when it is
// whole, after the rows that were whole before it. A record for a row already
// handed out (nothing said it might still come) goes out as a row of its own.
class Timeline {
 public:
  Timeline(UtcNanos llInterval, bool bStreaming, std::function<void(const TimelineRow &)> fnRow)
      : m_llInterval(llInterval), m_bStreaming(bStreaming), m_fnRow(std::move(fnRow)) {}

  // With the sensor filter: the rows show this sensor alone, also where the
  // module's lines name the others' starts.
  void OnlySensor(int32_t iSensor) { m_onlySensor = iSensor; }
  // An entry the filters keep: its row gets its counts or its line.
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
  // Streaming: fnMayJoin(from, to) tells whether an entry still to come may fall
  // into the interval [from, to); such a row waits.
  void HoldWhile(std::function<bool(UtcNanos, UtcNanos)> fnMayJoin) {
    m_fnMayJoin = std::move(fnMayJoin);
  }
  // Hands out the rows still open, the last one included; bPartial marks them so
  // (a follower stopped before they were whole).
  void Finish(bool bPartial = false);

  UtcNanos Interval() const { return m_llInterval; }
  // The rows from the first entry's to the last's, silent ones included: a time
  // far off (a damaged record, a clock set wrong) makes them too many to print.
  uint64_t Rows() const { return m_next ? static_cast<uint64_t>(m_llLatest - *m_next) + 1 : 0; }
  static constexpr uint64_t kMostRows = 1000000;

 private:
  TimelineRow &RowAt(UtcNanos llTime);
  void NoteSensor(int32_t iSensor);
  // Hands the row out with every sensor known by now.
  void Emit(TimelineRow &row);
  void HandOutBefore(int64_t llIndex);
  // Whether the open row of interval llIndex waits for an entry still to come.
  bool Held(int64_t llIndex) const;
  void AddLogLine(const CaptureLogLine &log);
  void AddStatistics(const CaptureStatistics &statistics);
  // False for a record that has no time or queue to count it by.
  bool AddRecord(const CaptureRecord &record);

  UtcNanos m_llInterval;  // the rows' length
  bool m_bStreaming;      // following a file: rows go out as they close
  TimelineRow m_late;     // streaming: an entry for a row already handed out
  bool m_bLate = false;   // m_late holds such an entry, to go out after it
  std::function<void(const TimelineRow &)> m_fnRow;     // where the rows go
  std::function<bool(UtcNanos, UtcNanos)> m_fnMayJoin;  // streaming: a row still to wait
  std::map<int64_t, TimelineRow> m_open;  // by interval number; held ones below m_next
  std::optional<int64_t> m_next;          // the first row not handed out yet
  int64_t m_llLatest = INT64_MIN;         // the latest interval an entry fell into
  std::map<std::pair<int32_t, int32_t>, Sequence> m_sequences;  // by sensor, frame type
  std::set<int32_t> m_sensors;             // named by a record or a start so far
  std::optional<int32_t> m_onlySensor;     // the sensor filter's, if any
  LinkCounters m_before;                   // at the previous statistics
  std::optional<UtcNanos> m_llBeforeTime;  // their time
  std::optional<UtcNanos> m_llFirstTime;   // of the first entry, near the link's start
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_TIMELINE_H
