// A picture of a capture's timeline as SVG: frames per second per queue, the
// gaps in the sequence, the health reports as vertical lines with their text,
// and the link's refused and foreign datagrams as a second series.
//
// Thread rules: a plain function of its arguments, writing to the stream given.
#ifndef ORVANE_TOOLS_RECORDS_PLOT_H
#define ORVANE_TOOLS_RECORDS_PLOT_H

#include <cstdio>
#include <string>
#include <vector>

#include "tools/records/TimelineRow.h"
#include "tools/records/UtcTime.h"

namespace orvtools {

// Each series is a polyline of class "series" whose data-values hold its value
// per row (per second), so that a reader can check the picture against the rows.
void WritePlot(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval,
               const std::string &strTitle);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_PLOT_H
