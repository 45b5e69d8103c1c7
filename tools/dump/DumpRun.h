// One run of orvane-dump: the capture opened, its datagrams shown as they come
// until the count, the duration or a signal ends it, the pcap file written
// alongside, and what was seen said at the end.
//
// Thread rules: the main thread; SIGINT and SIGTERM are taken only while it waits.
#ifndef ORVANE_TOOLS_DUMP_DUMPRUN_H
#define ORVANE_TOOLS_DUMP_DUMPRUN_H

#include "tools/dump/DumpOptions.h"

namespace orvdump {

// The exit status of the run.
int Run(const Options &options);

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_DUMPRUN_H
