// One run of orvane-host: the module loaded, its settings checked, the sensors
// started with the host's log callback and the recorder as the record sink, the
// status line redrawn once a second until a stop request or --duration, then
// the sensors stopped, the capture finished and the summary written.
//
// Thread rules: the main thread. Meanwhile the module's threads call the log
// callback and the record sink; the recorder has a writer thread of its own.
#ifndef ORVANE_TOOLS_HOST_HOSTRUN_H
#define ORVANE_TOOLS_HOST_HOSTRUN_H

#include <cstdio>

#include "tools/host/HostOptions.h"

namespace orvhost {

// pCapture: the capture with its header (OpenCapture), or NULL to count only;
// open until the call returns, the caller's. pText: where the log lines, the
// status line and the summary go. The exit status; every error's message
// already printed.
int RunHost(const Options &options, FILE *pCapture, FILE *pText);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_HOSTRUN_H
