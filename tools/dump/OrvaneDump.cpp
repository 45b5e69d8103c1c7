// orvane-dump: a live view of the datagrams to the module's UDP port as they pass
// a network interface, like candump or tcpdump, each with the verdict the module's
// own frame check gives it; filters by sender, frame type and verdict, a count, a
// duration, and a pcap file of what it shows. It listens through libpcap and binds
// nothing, so it runs beside the module receiving on the port.
//
// Its parts: DumpOptions (the options), DumpRun (the run), LiveCapture (libpcap),
// DatagramLine (what a datagram shows), Verdict (the module's check), DumpFilter.
#include "tools/common/ToolSupport.h"
#include "tools/dump/DumpOptions.h"
#include "tools/dump/DumpRun.h"

int main(int argc, char **argv) {
  orvdump::Options options;
  bool bStop = false;
  const int iStatus = orvdump::ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != orvtools::kExitOk || bStop) return iStatus;
  return orvdump::Run(options);
}
