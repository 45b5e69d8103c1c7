#include "tools/records/TimelineWriter.h"

#include <cinttypes>
#include <string>

#include "tools/common/ToolSupport.h"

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

// The sensors that get columns of their own: all of them when there are several,
// none when one sensor's figures are the row's.
std::vector<int32_t> SeveralSensors(const TimelineRow &row) {
  std::vector<int32_t> sensors;
  if (row.sensors.size() < 2) return sensors;
  for (const auto &entry : row.sensors) sensors.push_back(entry.first);
  return sensors;
}

// The one sensor's figures, zeros for a row of none.
SensorCounts OnlyCounts(const TimelineRow &row) {
  return row.sensors.empty() ? SensorCounts{} : row.sensors.begin()->second;
}

}  // namespace

void TimelineWriter::Row(const TimelineRow &row) {
  const std::vector<int32_t> sensors = SeveralSensors(row);
  if (!m_bHeader || sensors != m_headerSensors) {
    m_headerSensors = sensors;
    m_bHeader = true;
    if (m_bCsv) {
      CsvHeader(row);
    } else {
      TextHeader(!sensors.empty());
    }
  }
  if (m_bCsv) {
    Csv(row);
  } else {
    Text(row);
  }
}

void TimelineWriter::TextHeader(bool bSeveral) {
  const int cDigits = IntervalDigits(m_llInterval);
  const int cTimeWidth = 20 + (cDigits > 0 ? cDigits + 1 : 0);
  std::fprintf(m_pTo, "%-*s%s %7s %9s %7s %9s %7s %6s %6s %8s %6s %7s %7s\n", cTimeWidth,
               "time (UTC)", bSeveral ? " sensor" : "", "q0 rec", "q0 frames", "q1 rec",
               "q1 frames", "missing", "empty", "short", "checksum", "type", "length", "foreign");
}

void TimelineWriter::Text(const TimelineRow &row) {
  const int cDigits = IntervalDigits(m_llInterval);
  const int cTimeWidth = 20 + (cDigits > 0 ? cDigits + 1 : 0);
  const bool bKnown = row.bStatistics;
  const std::string strLink = Printf(
      " %6s %6s %8s %6s %7s %7s", Count(bKnown, row.refused[kRefusedEmpty]).c_str(),
      Count(bKnown, row.refused[kRefusedShort]).c_str(),
      Count(bKnown, row.refused[kRefusedChecksum]).c_str(),
      Count(bKnown, row.refused[kRefusedType]).c_str(),
      Count(bKnown, row.refused[kRefusedLength]).c_str(), Count(bKnown, row.qwForeign).c_str());
  auto counts = [](const SensorCounts &c) {
    return Printf(" %7" PRIu64 " %9" PRIu64 " %7" PRIu64 " %9" PRIu64 " %7" PRIu64, c.records[0],
                  c.frames[0], c.records[1], c.frames[1], c.qwMissing);
  };
  const std::string strTime = UtcTime(row.llStart, cDigits);
  if (m_headerSensors.empty()) {
    std::fprintf(m_pTo, "%-*s%s%s%s\n", cTimeWidth, strTime.c_str(),
                 counts(OnlyCounts(row)).c_str(), strLink.c_str(),
                 row.bPartial ? "  partial" : "");
  } else {
    // The interval's first line holds its time and the link's figures, once.
    bool bFirst = true;
    for (const auto &[iSensor, sensorCounts] : row.sensors) {
      std::fprintf(m_pTo, "%-*s %6" PRId32 "%s%s%s\n", cTimeWidth, bFirst ? strTime.c_str() : "",
                   iSensor, counts(sensorCounts).c_str(), bFirst ? strLink.c_str() : "",
                   bFirst && row.bPartial ? "  partial" : "");
      bFirst = false;
    }
  }
  for (const TimelineLine &line : row.lines)
    std::fprintf(m_pTo, "    %s  %s\n", UtcTime(line.llTime, 3).c_str(), line.strText.c_str());
}

void TimelineWriter::CsvHeader(const TimelineRow &row) {
  std::string strSensors;
  if (m_headerSensors.empty()) {
    strSensors = "records_q0,frames_q0,records_q1,frames_q1,missing,";
  } else {
    for (const auto &entry : row.sensors) {
      const std::string s = "_s" + std::to_string(entry.first);
      strSensors += "records_q0" + s + ",frames_q0" + s + ",records_q1" + s + ",frames_q1" + s +
                    ",missing" + s + ",";
    }
  }
  std::fprintf(m_pTo,
               "time,%srefused_empty,refused_short,refused_checksum,refused_type,refused_length,"
               "foreign,log,partial\n",
               strSensors.c_str());
}

void TimelineWriter::Csv(const TimelineRow &row) {
  std::string strSensors;
  auto add = [&](const SensorCounts &c) {
    strSensors += Printf("%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",",
                         c.records[0], c.frames[0], c.records[1], c.frames[1], c.qwMissing);
  };
  if (m_headerSensors.empty()) {
    add(OnlyCounts(row));
  } else {
    for (const auto &entry : row.sensors) add(entry.second);
  }
  // An interval without the link's figures leaves their fields empty.
  auto known = [&](uint64_t qwValue) { return row.bStatistics ? std::to_string(qwValue) : ""; };
  std::string strLog;
  for (const TimelineLine &line : row.lines)
    strLog += (strLog.empty() ? "" : " | ") + UtcTime(line.llTime, 3) + " " + line.strText;
  std::fprintf(m_pTo, "%s,%s%s,%s,%s,%s,%s,%s,%s,%d\n",
               UtcTime(row.llStart, IntervalDigits(m_llInterval)).c_str(), strSensors.c_str(),
               known(row.refused[kRefusedEmpty]).c_str(), known(row.refused[kRefusedShort]).c_str(),
               known(row.refused[kRefusedChecksum]).c_str(),
               known(row.refused[kRefusedType]).c_str(), known(row.refused[kRefusedLength]).c_str(),
               known(row.qwForeign).c_str(), strLog.empty() ? "" : CsvQuoted(strLog).c_str(),
               row.bPartial ? 1 : 0);
}

}  // namespace orvtools
