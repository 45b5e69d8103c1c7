// The timeline's rows as orvane-records prints them: a table for a terminal (a
// header, then a line per row with its log lines under it) or comma-separated
// values (the log lines in a row's field before the last, whether the row is
// partial in the last). With several sensors each has its own figures (a line of
// its own in the table, columns of its own in CSV); the link's figures stand once
// per row.
//
// Thread rules: one thread per writer.
#ifndef ORVANE_TOOLS_RECORDS_TIMELINEWRITER_H
#define ORVANE_TOOLS_RECORDS_TIMELINEWRITER_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/records/TimelineRow.h"
#include "tools/records/UtcTime.h"

namespace orvtools {

class TimelineWriter {
 public:
  // pTo: where the rows go, the caller's; llInterval: the rows' length.
  TimelineWriter(FILE *pTo, UtcNanos llInterval, bool bCsv)
      : m_pTo(pTo), m_llInterval(llInterval), m_bCsv(bCsv) {}
  // The row, after the header when it is the first.
  void Row(const TimelineRow &row);

 private:
  void TextHeader(bool bSeveral);
  void Text(const TimelineRow &row);
  void CsvHeader(const TimelineRow &row);
  void Csv(const TimelineRow &row);

  FILE *m_pTo;             // where the rows go
  UtcNanos m_llInterval;   // the rows' length, for the digits of their times
  bool m_bCsv;             // comma-separated values rather than the table
  bool m_bHeader = false;  // the header is written
  // The sensors that the header has columns for, when several; followed, a
  // sensor named later brings a new header.
  std::vector<int32_t> m_headerSensors;
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_TIMELINEWRITER_H
