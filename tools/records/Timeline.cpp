#include "tools/records/Timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

constexpr UtcNanos kNanosPerSecond = 1000000000;
// A record's first frame comes at most a span (1000 ms) before the record is
// written; a little more for the writer's queue.
constexpr UtcNanos kLateness = 1500000000;


std::optional<uint64_t> CounterAt(const CaptureStatistics &statistics, size_t cbAt) {
  const Bytes &s = statistics.structure;
  if (s.size() < 4) return std::nullopt;
  const size_t cbFilled = std::min<size_t>(s.size(), GetLe32(s.data()));
  if (cbAt + 8 > cbFilled) return std::nullopt;
  return static_cast<uint64_t>(GetLe64(s.data() + cbAt));
}

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string Count(bool bKnown, uint64_t qwValue) {
  return bKnown ? std::to_string(qwValue) : std::string("-");
}

std::string CsvQuoted(const std::string &strText) {
  std::string strOut = "\"";
  for (const char c : strText) {
    if (c == '"') strOut += '"';
    strOut += c == '\n' || c == '\r' ? ' ' : c;
  }
  return strOut + "\"";
}

}  // namespace

const char *const kRefusalNames[kRefusals] = {"empty", "shorter than its header", "bad checksum",
                                              "unknown type", "wrong length"};

LinkCounters ReadLinkCounters(const CaptureStatistics &statistics) {
  LinkCounters counters;
  for (int i = 0; i < kRefusals; ++i) counters.refused[i] = CounterAt(statistics, kLinkRefusedAt[i]);
  counters.foreign = CounterAt(statistics, kLinkForeignAt);
  return counters;
}

int IntervalDigits(UtcNanos llInterval) {
  int cDigits = 0;
  for (UtcNanos llUnit = kNanosPerSecond; cDigits < 9 && llInterval % llUnit != 0; llUnit /= 10)
    ++cDigits;
  return cDigits;
}

std::optional<bool> HealthVerdict(const std::string &strText) {
  if (!LogLineSensor(strText)) return std::nullopt;
  const std::string strRest = strText.substr(strText.find(", ") + 2);
  if (strRest == "Sensor responding.") return true;
  if (strRest == "Sensor not responding.") return false;
  return std::nullopt;
}

TimelineRow &Timeline::RowAt(UtcNanos llTime) {
  if (!m_llFirstTime) m_llFirstTime = llTime;
  const int64_t llIndex = FloorDiv(llTime, m_llInterval);
  if (m_bStreaming && m_next && llIndex < *m_next) {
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

void Timeline::HandOutBefore(int64_t llIndex) {
  for (; m_next && *m_next < llIndex; ++*m_next) {
    const auto it = m_open.find(*m_next);
    if (it == m_open.end()) {
      // An interval in which nothing came: a silence shows as a row of zeros.
      TimelineRow empty;
      empty.llStart = *m_next * m_llInterval;
      m_fnRow(empty);
      continue;
    }
    m_fnRow(it->second);
    m_open.erase(it);
  }
}

void Timeline::Add(const CaptureEntry &entry) {
  UtcNanos llTime = 0;
  if (entry.dwType == kEntryLogLine) {
    llTime = ToNanos(entry.log.llSeconds, entry.log.dwNanoseconds);
    // A capture may come from anywhere: its texts reach a terminal or a sheet
    // without control characters.
    RowAt(llTime).lines.push_back({llTime, entry.log.iLevel, Printable(entry.log.strText)});
  } else if (entry.dwType == kEntryStatistics) {
    llTime = ToNanos(entry.statistics.llSeconds, entry.statistics.dwNanoseconds);
    TimelineRow &row = RowAt(llTime);
    const LinkCounters now = ReadLinkCounters(entry.statistics);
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
  } else {
    const CaptureRecord &record = entry.record;
    RecordView view{};
    if (!ViewRecord(record, &view) || view.iQueue < 0 || view.iQueue > 1) return;
    llTime = ToNanos(view.llSeconds, view.dwNanoseconds);
    TimelineRow &row = RowAt(llTime);
    ++row.records[view.iQueue];
    row.frames[view.iQueue] += view.dwFrames;
    Sequence &seq = m_sequences[{record.iSensorIndex, view.iQueue + 1}];
    for (uint32_t i = 0; i < view.dwFrames; ++i)
      row.qwMissing += seq.Add(GetLe32(FrameAt(record, i, view.dwFrameLength) + kFrameSeqAt));
  }
  if (m_bLate) {
    m_fnRow(m_late);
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

void Timeline::Finish() {
  if (m_llLatest != INT64_MIN) HandOutBefore(m_llLatest + 1);
}

void TimelineWriter::Row(const TimelineRow &row) {
  if (m_bCsv) {
    Csv(row);
  } else {
    Text(row);
  }
}

void TimelineWriter::Text(const TimelineRow &row) {
  const int cDigits = IntervalDigits(m_llInterval);
  const int cTimeWidth = 20 + (cDigits > 0 ? cDigits + 1 : 0);
  if (!m_bHeader) {
    std::fprintf(m_pTo, "%-*s %7s %9s %7s %9s %7s %6s %6s %8s %6s %7s %7s\n", cTimeWidth,
                 "time (UTC)", "q0 rec", "q0 frames", "q1 rec", "q1 frames", "missing", "empty",
                 "short", "checksum", "type", "length", "foreign");
    m_bHeader = true;
  }
  const bool bKnown = row.bStatistics;
  std::fprintf(m_pTo,
               "%-*s %7" PRIu64 " %9" PRIu64 " %7" PRIu64 " %9" PRIu64 " %7" PRIu64
               " %6s %6s %8s %6s %7s %7s\n",
               cTimeWidth, UtcTime(row.llStart, cDigits).c_str(), row.records[0], row.frames[0],
               row.records[1], row.frames[1], row.qwMissing,
               Count(bKnown, row.refused[kRefusedEmpty]).c_str(),
               Count(bKnown, row.refused[kRefusedShort]).c_str(),
               Count(bKnown, row.refused[kRefusedChecksum]).c_str(),
               Count(bKnown, row.refused[kRefusedType]).c_str(),
               Count(bKnown, row.refused[kRefusedLength]).c_str(),
               Count(bKnown, row.qwForeign).c_str());
  for (const TimelineLine &line : row.lines)
    std::fprintf(m_pTo, "    %s  %s\n", UtcTime(line.llTime, 3).c_str(), line.strText.c_str());
}

void TimelineWriter::Csv(const TimelineRow &row) {
  if (!m_bHeader) {
    std::fprintf(m_pTo,
                 "time,records_q0,frames_q0,records_q1,frames_q1,missing,refused_empty,"
                 "refused_short,refused_checksum,refused_type,refused_length,foreign,log\n");
    m_bHeader = true;
  }
  // An interval without the link's figures leaves their fields empty.
  auto known = [&](uint64_t qwValue) { return row.bStatistics ? std::to_string(qwValue) : ""; };
  std::string strLog;
  for (const TimelineLine &line : row.lines)
    strLog += (strLog.empty() ? "" : " | ") + UtcTime(line.llTime, 3) + " " + line.strText;
  std::fprintf(m_pTo, "%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
                      ",%s,%s,%s,%s,%s,%s,%s\n",
               UtcTime(row.llStart, IntervalDigits(m_llInterval)).c_str(), row.records[0],
               row.frames[0], row.records[1], row.frames[1], row.qwMissing,
               known(row.refused[kRefusedEmpty]).c_str(), known(row.refused[kRefusedShort]).c_str(),
               known(row.refused[kRefusedChecksum]).c_str(),
               known(row.refused[kRefusedType]).c_str(), known(row.refused[kRefusedLength]).c_str(),
               known(row.qwForeign).c_str(), strLog.empty() ? "" : CsvQuoted(strLog).c_str());
}

}  // namespace orvtools
