/*
 * Turns the command line into an Options and holds the --help text. ParseOptions hands each option
 * to TakeOption, which stores the single-valued settings and passes the rest on to TakeFilter.
 * Both return kExitOk to go on, or the status of a usage error that quotes the refused value.
 * Range checks happen here, so the run can use the numbers as they are.
 */
#include "tools/dump/DumpOptions.h"

#include <cstdio>
#include <string>

#include "tools/common/OptionLoop.h"
#include "tools/common/OptionValues.h"
#include "tools/common/ToolSupport.h"

namespace orvdump {

namespace {

using orvtools::kExitOk;
using orvtools::UsageError;

// 10^18 fits in 64 bits with room to spare. The --count message and the help text spell out this
// limit, so change all three together.
constexpr uint64_t kMaxCount = 1000000000000000000ull;
// Above zero because a dDuration of 0 means no limit: the shortest duration accepted still ends
// the run.
constexpr double kMinSeconds = 0.001;
// The run turns the duration into clock ticks. At nanosecond ticks 1e9 seconds is 1e18, which
// still fits a signed 64-bit count (about 9.2e18) when added to the current time.
constexpr double kMaxSeconds = 1e9;

// The stream is a parameter, so the caller decides where the text goes. The defaults, ranges and
// verdict names in it are typed by hand and must follow Options, the checks below and
// DumpFilter::AddVerdict.
void PrintUsage(FILE *pTo) {
  std::fprintf(pTo,
               "Usage: %s [OPTION]...\n"
               "Shows the UDP datagrams to the module's port as they pass a network interface,\n"
               "one line each: the time (local), the sender, the length, the frame type, the\n"
               "vehicle's sequence number (the first payload word) and the module's verdict,\n"
               "made by the module's own frame check: \"ok queue 0\", \"ok queue 1\", or\n"
               "\"refused: \" and the cause (empty, shorter than its header, bad checksum,\n"
               "unknown type N, wrong length N). It listens through libpcap as tcpdump does\n"
               "and binds no port, so the module keeps receiving on it meanwhile. It needs the\n"
               "rights tcpdump needs: root, or the capability CAP_NET_RAW.\n"
               "\n"
               "  -i, --interface IFACE  the interface, as tcpdump names it (lo, eth0; default\n"
               "                         any: every interface, as the module listens on all)\n"
               "  -p, --port PORT        the module's UDP port, 1 to 65535 (default 3100)\n"
               "  -D, --list-interfaces  the interfaces there are to listen on, and stop\n"
               "Filters, each repeatable: a datagram is shown when it matches one value of\n"
               "each filter given:\n"
               "  -s, --sender ADDR[:PORT]  from this IPv4 address (and port)\n"
               "  -t, --type N           of frame type N, 0 to 4294967295 (the word at byte 8;\n"
               "                         a datagram shorter than 12 bytes has none)\n"
               "  -v, --verdict V        with this verdict: ok, refused (any cause), empty,\n"
               "                         short, checksum, type, length\n"
               "The run:\n"
               "  -c, --count N          stop after N datagrams shown, 1 to 10^18\n"
               "  -d, --duration SECS    stop after SECS seconds, 0.001 to 1000000000\n"
               "  -w, --write FILE       write the packets shown to FILE as pcap, with the\n"
               "                         interface's link type, for tcpdump -r and Wireshark\n"
               "                         (\"-\": standard output; the lines then go to standard\n"
               "                         error)\n"
               "  -h, --help             this text\n"
               "      --version          the tool's version and the module version it judges for\n"
               "\n"
               "Without --count or --duration it runs until SIGINT or SIGTERM, then prints what\n"
               "it saw to standard error: the datagrams by verdict and those the system\n"
               "dropped before the dump could read them.\n"
               "Exit status: 0 fine, 1 an error while running (no such interface, a file that\n"
               "cannot be written), 2 bad usage, 3 no permission to capture.\n",
               kTool);
}

// Each call adds one value to the filter, so "-t 1 -t 2" shows both types, whereas a repeated
// option in TakeOption replaces the earlier value.
int TakeFilter(int iOpt, Options *pOptions) {
  uint64_t qwValue = 0;
  switch (iOpt) {
    case 's':
      if (!pOptions->filter.AddSender(optarg))
        return UsageError(kTool, std::string("--sender takes an IPv4 address with an optional "
                                             ":PORT (1 to 65535), not '") +
                                     optarg + "'");
      return kExitOk;
    case 't':
      // Zero is a valid type here, unlike for --port and --count, and the upper bound makes the
      // cast to 32 bits below lossless.
      if (!orvtools::ParseUnsigned(optarg, 0, UINT32_MAX, &qwValue))
        return UsageError(
            kTool, std::string("--type takes a frame type, 0 to 4294967295, not '") + optarg + "'");
      pOptions->filter.AddType(static_cast<uint32_t>(qwValue));
      return kExitOk;
    case 'v':
      if (!pOptions->filter.AddVerdict(optarg))
        return UsageError(kTool, std::string("--verdict takes ok, refused, empty, short, "
                                             "checksum, type or length, not '") +
                                     optarg + "'");
      return kExitOk;
    // An option that neither switch knows ends with the usage status, without a message from here.
    default:
      return orvtools::kExitUsage;
  }
}

// Must handle each option of the tables in ParseOptions that is not a filter; the default branch
// sends the others to TakeFilter.
int TakeOption(int iOpt, Options *pOptions) {
  uint64_t qwValue = 0;
  switch (iOpt) {
    case 'i':
      // Only stored: whether the interface exists is found out when the capture opens, as a run
      // error and not a usage error.
      pOptions->strInterface = optarg;
      return kExitOk;
    case 'p':
      if (!orvtools::ParseUnsigned(optarg, 1, 65535, &qwValue))
        return UsageError(kTool, std::string("--port takes 1 to 65535, not '") + optarg + "'");
      // The value is at most 65535 by now, so the cast loses nothing.
      pOptions->wPort = static_cast<uint16_t>(qwValue);
      return kExitOk;
    case 'D':
      pOptions->bListInterfaces = true;
      return kExitOk;
    case 'c':
      // The minimum of 1 keeps a given count apart from the 0 in Options that means no limit.
      if (!orvtools::ParseUnsigned(optarg, 1, kMaxCount, &qwValue))
        return UsageError(
            kTool,
            std::string("--count takes a number of datagrams, 1 to 10^18, not '") + optarg + "'");
      pOptions->qwCount = qwValue;
      return kExitOk;
    case 'd':
      // Writes straight into the options, so no temporary is needed as for the integers.
      if (!orvtools::ParseNumber(optarg, kMinSeconds, kMaxSeconds, &pOptions->dDuration))
        return UsageError(
            kTool,
            std::string("--duration takes seconds, 0.001 to 1000000000, not '") + optarg + "'");
      return kExitOk;
    case 'w':
      // The file is not opened here; Run does that once the capture is open, as the pcap writer
      // needs its handle.
      pOptions->strWrite = optarg;
      return kExitOk;
    default:
      return TakeFilter(iOpt, pOptions);
  }
}

}  // namespace

// Fields of *pOptions that no option names keep the values they came with, so pass a fresh Options
// to get the defaults.
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  // Each long name maps to its short letter, so one switch serves both forms; --version alone has
  // no letter. The all-zero entry ends the table. A new option needs a row here, its letter in the
  // string below (with a colon if it takes a value), a case in a switch and a line of help.
  static const option kLong[] = {{"interface", required_argument, nullptr, 'i'},
                                 {"port", required_argument, nullptr, 'p'},
                                 {"list-interfaces", no_argument, nullptr, 'D'},
                                 {"sender", required_argument, nullptr, 's'},
                                 {"type", required_argument, nullptr, 't'},
                                 {"verdict", required_argument, nullptr, 'v'},
                                 {"count", required_argument, nullptr, 'c'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"write", required_argument, nullptr, 'w'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  const int iStatus =
      orvtools::ParseEachOption(kTool, argc, argv, "i:p:Ds:t:v:c:d:w:h", kLong, &PrintUsage, pbStop,
                                [pOptions](int iOpt) { return TakeOption(iOpt, pOptions); });
  // Comes before the check for leftover arguments, so "--help extra" still stops normally.
  if (iStatus != kExitOk || *pbStop) return iStatus;
  // optind now stands at the first argument that is no option. The tool takes none, so
  // "orvane-dump lo" is refused and not read as an interface.
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  return kExitOk;
}

}  // namespace orvdump
