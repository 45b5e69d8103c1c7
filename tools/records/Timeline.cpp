#include "tools/records/Timeline.h"

#include <algorithm>

#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/records/Filter.h"

namespace orvtools {

namespace {

// A record's first frame comes at most a span (1000 ms) before the record is
// written; a little more for the writer's queue.
constexpr UtcNanos kLateness = 1500000000;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

TimelineRow &Timeline::RowAt(UtcNanos llTime) {
  if (!m_llFirstTime) m_llFirstTime = llTime;
  const int64_t llIndex = FloorDiv(llTime, m_llInterval);
  if (m_bStreaming && m_next && llIndex < *m_next) {
    const auto itHeld = m_open.find(llIndex);
    if (itHeld != m_open.end()) return itHeld->second;
    m_late = TimelineRow{};
    m_late.llStart = llIndex * m_llInterval;
    m_bLate = true;
    return m_late;
  }
  // Not streaming, an entry earlier than all before it opens the rows earlier.
  if (!m_next || (!m_bStreaming && llIndex < *m_next)) m_next = llIndex;
  if (llIndex > m_llLatest) m_llLatest = llIndex;
  auto it = m_open.find(llIndex);
  if (it == m_open.end()) {
    it = m_open.emplace(llIndex, TimelineRow{}).first;
    it->second.llStart = llIndex * m_llInterval;
  }
  return it->second;
}

void Timeline::NoteSensor(int32_t iSensor) {
  if (!m_onlySensor || *m_onlySensor == iSensor) m_sensors.insert(iSensor);
}

void Timeline::Emit(TimelineRow &row) {
  for (const int32_t iSensor : m_sensors) row.sensors[iSensor];
  m_fnRow(row);
}

bool Timeline::Held(int64_t llIndex) const {
  return m_fnMayJoin && m_fnMayJoin(llIndex * m_llInterval, (llIndex + 1) * m_llInterval);
}

void Timeline::HandOutBefore(int64_t llIndex) {
  // The rows held before, in order, as they become whole.
  for (auto it = m_open.begin(); m_next && it != m_open.end() && it->first < *m_next;) {
    if (Held(it->first)) {
      ++it;
      continue;
    }
    // Every sensor's columns, as in every row.
    Emit(it->second);
    it = m_open.erase(it);
  }
  for (; m_next && *m_next < llIndex; ++*m_next) {
    auto it = m_open.find(*m_next);
    if (Held(*m_next)) {
      // Even a silent row waits: a record may yet fall into it.
      if (it == m_open.end())
        m_open.emplace(*m_next, TimelineRow{}).first->second.llStart = *m_next * m_llInterval;
      continue;
    }
    if (it == m_open.end()) {
      // An interval in which nothing came: a silence shows as a row of zeros.
      TimelineRow empty;
      empty.llStart = *m_next * m_llInterval;
      Emit(empty);
      continue;
    }
    Emit(it->second);
    m_open.erase(it);
  }
}

void Timeline::AddLogLine(const CaptureLogLine &log) {
  const UtcNanos llTime = ToNanos(log.llSeconds, log.dwNanoseconds);
  // The host's start lines name its sensors before their first records.
  if (const std::optional<int32_t> started = StartedSensor(log.strText)) NoteSensor(*started);
  // A capture may come from anywhere: its texts reach a terminal or a sheet
  // without control characters.
  RowAt(llTime).lines.push_back({llTime, log.iLevel, Printable(log.strText)});
}

void Timeline::AddStatistics(const CaptureStatistics &statistics) {
  const UtcNanos llTime = ToNanos(statistics.llSeconds, statistics.dwNanoseconds);
  TimelineRow &row = RowAt(llTime);
  const LinkCounters now = ReadLinkCounters(statistics);
  row.bStatistics = true;
  FiguresSpan span;
  // The first figures count from the link's start, which the host's first
  // entries (its start's log lines) mark.
  const UtcNanos llBefore = m_llBeforeTime ? *m_llBeforeTime : *m_llFirstTime;
  span.llFrom = std::min(llBefore, llTime);
  span.llTo = llTime;
  for (int i = 0; i < kRefusals; ++i) {
    if (!now.refused[i]) continue;
    const uint64_t qwAdded = *now.refused[i] - m_before.refused[i].value_or(0);
    row.refused[i] += qwAdded;
    span.qwRefused += qwAdded;
  }
  if (now.foreign) {
    span.qwForeign = *now.foreign - m_before.foreign.value_or(0);
    row.qwForeign += span.qwForeign;
  }
  row.spans.push_back(span);
  m_before = now;
  m_llBeforeTime = llTime;
}

bool Timeline::AddRecord(const CaptureRecord &record) {
  RecordView view{};
  if (!ViewRecord(record, &view) || view.iQueue < 0 || view.iQueue > 1) return false;
  NoteSensor(record.iSensorIndex);
  SensorCounts &counts =
      RowAt(ToNanos(view.llSeconds, view.dwNanoseconds)).sensors[record.iSensorIndex];
  ++counts.records[view.iQueue];
  counts.frames[view.iQueue] += view.dwFrames;
  Sequence &seq = m_sequences[{record.iSensorIndex, view.iQueue + 1}];
  for (uint32_t i = 0; i < view.dwFrames; ++i)
    counts.qwMissing += seq.Add(GetLe32(FrameAt(record, i, view.dwFrameLength) + kFrameSeqAt));
  return true;
}

void Timeline::Add(const CaptureEntry &entry) {
  if (entry.dwType == kEntryLogLine) {
    AddLogLine(entry.log);
  } else if (entry.dwType == kEntryStatistics) {
    AddStatistics(entry.statistics);
  } else if (!AddRecord(entry.record)) {
    return;
  }
  if (m_bLate) {
    Emit(m_late);
    m_bLate = false;
  }
  if (!m_bStreaming) return;
  const int64_t llLag = (kLateness + m_llInterval - 1) / m_llInterval;
  HandOutBefore(m_llLatest - llLag);
}

void Timeline::Tick(UtcNanos llNow) {
  if (!m_next || !m_bStreaming) return;
  const int64_t llIndex = FloorDiv(llNow - kLateness, m_llInterval);
  if (llIndex > m_llLatest) m_llLatest = llIndex;
  HandOutBefore(llIndex);
}

void Timeline::Finish(bool bPartial) {
  m_fnMayJoin = nullptr;
  if (bPartial) {
    const std::function<void(const TimelineRow &)> fnRow = m_fnRow;
    m_fnRow = [fnRow](const TimelineRow &row) {
      TimelineRow partial = row;
      partial.bPartial = true;
      fnRow(partial);
    };
  }
  if (m_llLatest != INT64_MIN) HandOutBefore(m_llLatest + 1);
}

}  // namespace orvtools
