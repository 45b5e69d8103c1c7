#include "tools/records/TimelineWriter.h"

#include <cinttypes>
#include <string>

namespace orvtools {

namespace {

// A counter the row has, or "-".
std::string Count(bool bKnown, uint64_t qwValue) {
  return bKnown ? std::to_string(qwValue) : std::string("-");
}

// A text as one field of comma-separated values.
std::string CsvQuoted(const std::string &strText) {
  std::string strOut = "\"";
  for (const char c : strText) {
    if (c == '"') strOut += '"';
    strOut += c == '\n' || c == '\r' ? ' ' : c;
  }
  return strOut + "\"";
}

}  // namespace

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
               " %6s %6s %8s %6s %7s %7s%s\n",
               cTimeWidth, UtcTime(row.llStart, cDigits).c_str(), row.records[0], row.frames[0],
               row.records[1], row.frames[1], row.qwMissing,
               Count(bKnown, row.refused[kRefusedEmpty]).c_str(),
               Count(bKnown, row.refused[kRefusedShort]).c_str(),
               Count(bKnown, row.refused[kRefusedChecksum]).c_str(),
               Count(bKnown, row.refused[kRefusedType]).c_str(),
               Count(bKnown, row.refused[kRefusedLength]).c_str(),
               Count(bKnown, row.qwForeign).c_str(), row.bPartial ? "  partial" : "");
  for (const TimelineLine &line : row.lines)
    std::fprintf(m_pTo, "    %s  %s\n", UtcTime(line.llTime, 3).c_str(), line.strText.c_str());
}

void TimelineWriter::Csv(const TimelineRow &row) {
  if (!m_bHeader) {
    std::fprintf(m_pTo,
                 "time,records_q0,frames_q0,records_q1,frames_q1,missing,refused_empty,"
                 "refused_short,refused_checksum,refused_type,refused_length,foreign,log,"
                 "partial\n");
    m_bHeader = true;
  }
  // An interval without the link's figures leaves their fields empty.
  auto known = [&](uint64_t qwValue) { return row.bStatistics ? std::to_string(qwValue) : ""; };
  std::string strLog;
  for (const TimelineLine &line : row.lines)
    strLog += (strLog.empty() ? "" : " | ") + UtcTime(line.llTime, 3) + " " + line.strText;
  std::fprintf(
      m_pTo,
      "%s,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%s,%s,%s,%s,%s,%s,%s,%d\n",
      UtcTime(row.llStart, IntervalDigits(m_llInterval)).c_str(), row.records[0], row.frames[0],
      row.records[1], row.frames[1], row.qwMissing, known(row.refused[kRefusedEmpty]).c_str(),
      known(row.refused[kRefusedShort]).c_str(), known(row.refused[kRefusedChecksum]).c_str(),
      known(row.refused[kRefusedType]).c_str(), known(row.refused[kRefusedLength]).c_str(),
      known(row.qwForeign).c_str(), strLog.empty() ? "" : CsvQuoted(strLog).c_str(),
      row.bPartial ? 1 : 0);
}

}  // namespace orvtools
