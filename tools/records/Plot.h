// A picture of a capture's timeline as SVG: frames per second per queue and per
// sensor, the gaps in each sensor's sequence in a strip of their own, the health
// reports as vertical lines with their labels above the plot, and the link's
// refused and foreign datagrams on a scale of their own below.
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

// For readers that check the picture against the rows: each series is a
// polyline of class "series" whose data-values hold its value per row (per
// second), drawn as a step over each row's interval, on the scale its data-scale
// names ("frames" or "link"), inside the rect of class "panel" of that scale;
// each tick of the time axis is a line of class "tick" with its UTC time.
void WritePlot(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval,
               const std::string &strTitle);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_PLOT_H
