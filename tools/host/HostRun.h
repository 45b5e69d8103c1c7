// One run of orvane-host: the module loaded, the port checked, the sensors
// started with the host's log callback and the recorder as the record sink, the
// status line redrawn and the status feed written once a second until a stop
// request or --duration, then the sensors stopped, the capture finished and the
// summary written.
//
// Thread rules: the main thread. Meanwhile the module's threads call the log
// callback and the record sink; the recorder has a writer thread of its own.
#ifndef ORVANE_TOOLS_HOST_HOSTRUN_H
#define ORVANE_TOOLS_HOST_HOSTRUN_H

#include <cstdio>

#include "tools/host/CaptureFile.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostSettings.h"
#include "tools/host/StatusFeed.h"

namespace orvhost {

// settings: as ReadSettings found them, already judged and warned of. pFiles:
// the capture with its first file open (OpenCapture), or NULL to count only;
// the caller's, who closes it after the call. pFeed: the status feed, open, or
// NULL; the caller's. pText: where the log lines, the status line and the
// summary go. The exit status; every error's message already printed.
int RunHost(const Options &options, const Settings &settings, CaptureFiles *pFiles,
            StatusFeed *pFeed, FILE *pText);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTRUN_H
