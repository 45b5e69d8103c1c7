// The options of orvane-dump: the interface and port to watch, the filters, the
// run's bounds, a pcap file of what is shown; their parsing with the --help text.
//
// Thread rules: ParseOptions on the main thread (the option loop sets getopt's
// globals); an Options is read-only afterwards.
#ifndef ORVANE_TOOLS_DUMP_DUMPOPTIONS_H
#define ORVANE_TOOLS_DUMP_DUMPOPTIONS_H

#include <cstdint>
#include <string>

#include "tools/dump/DumpFilter.h"

namespace orvdump {

// The first word of every message of the dump.
constexpr char kTool[] = "orvane-dump";

// The exit status when the system refuses the capture: not a fault of the
// options, nor of the run, but of the rights the program was started with.
constexpr int kExitNoPermission = 3;

struct Options {
  std::string strInterface = "any";  // as libpcap names it; "any": every interface
  uint16_t wPort = 3100;             // the module's UDP port
  DumpFilter filter;                 // which datagrams are shown
  uint64_t qwCount = 0;              // stop after this many shown; 0: no limit
  double dDuration = 0;              // stop after this many seconds; 0: no limit
  std::string strWrite;              // the pcap file of the packets shown; "-" standard
                                     // output; empty: none
  bool bListInterfaces = false;      // list the interfaces and stop
};

// Parses the arguments into *pOptions. kExitOk to run (or, with *pbStop set, to
// stop at once after --help or --version); any other status is the exit status,
// its usage error already printed.
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop);

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_DUMPOPTIONS_H
