// What the host tells of its figures: the status line a terminal shows once a
// second, the line on the frames still in open records when the sensors stop,
// and the summary at the end.
//
// Thread rules: plain functions of their arguments; PrintSummary writes to the
// stream given. The host calls them on its main thread.
#ifndef ORVANE_TOOLS_HOST_HOSTREPORT_H
#define ORVANE_TOOLS_HOST_HOSTREPORT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/host/HostOptions.h"
#include "tools/host/LinkFigures.h"
#include "tools/host/Recorder.h"

namespace orvhost {

// The status line: the link watch's notice when it has one (LinkWatch), records
// per second per queue since before (dSeconds ago), of the one sensor, or with
// several of the link (from linkBefore to link; a sensor's own where the module
// keeps no figures), each sensor's health, then the totals since the start: the
// link's refusals by cause, foreign datagrams and drops when known, and the
// records the capture queue refused. What matters most comes first: the console
// cuts the line at its width.
std::string StatusLine(const Figures &now, const Figures &before, double dSeconds,
                       const std::map<int, bool> &health, const std::vector<int> &sensors,
                       const LinkFigures &link, const LinkFigures &linkBefore,
                       const std::string &strNotice = std::string());

// The frames the link took that no record carried when the sensors stopped: they
// go with the sensors. From the link's statistics, read just before they stop,
// and the recorder's figures; empty where the module keeps none.
std::string OpenRecordsLine(const LinkFigures &link, const Figures &figures);

// The summary on pText: per queue (per sensor and queue when there are several
// sensors) and per sensor, the link's figures when known,
// strLinkLine (OpenRecordsLine), and what became of the capture.
void PrintSummary(FILE *pText, const Figures &figures, const std::map<int, int> &changes,
                  const std::map<int, bool> &health, const Options &options, double dSeconds,
                  const LinkFigures &link, const std::string &strLinkLine);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTREPORT_H
