#include "tools/host/HostOptions.h"

#include <algorithm>
#include <string>

#include "sensors/Ipv4Address.h"
#include "tools/common/OptionLoop.h"
#include "tools/common/OptionValues.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

namespace {

using orvtools::kExitOk;
using orvtools::ParseInt;
using orvtools::ParseNumber;
using orvtools::ParseUnsigned;
using orvtools::Printf;
using orvtools::UsageError;

constexpr uint64_t kMaxQueue = 1000000;
// Far beyond any run, and far below what the clock's nanoseconds can hold.
constexpr double kMinDuration = 0.001;
constexpr double kMaxDuration = 1e9;

enum LongOnly { kOptWriteSettings = 256, kOptAddress, kOptPort };

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [OPTION]...\n"
      "  or:  %s --write-settings FILE [--address ADDR] [--port PORT]\n"
      "Loads the OrvaneVC module, starts its sensors and writes every record they\n"
      "deliver to a capture file, until %s or --duration.\n"
      "\n"
      "  -m, --module PATH     %s\n"
      "  -o, --out FILE        write the records to this capture file (default: count only);\n"
      "                        - writes it to standard output, and the log lines, status\n"
      "                        and summary then go to standard error\n"
      "  -s, --sensor INDEX    start the sensor of this index, 1 to 2147483647 (this\n"
      "                        host's own rule); repeatable (default: 1)\n"
      "  -a, --autostart       start the sensors with their activate-on-startup flag set\n"
      "  -d, --duration SECS   stop after SECS seconds, 0.001 to 1000000000 (default: run\n"
      "                        until a signal)\n"
      "  -q, --queue RECORDS   records the capture writer may hold back, 1 to 1000000\n"
      "                        (default: %zu); a record that does not fit is refused and\n"
      "                        counted\n"
      "  -h, --help            this text\n"
      "      --version         this tool's version and the module version it is built for\n"
      "\n"
      "      --write-settings FILE  write a settings file that the module reads, then stop\n"
      "                        (- writes it to standard output), with:\n"
      "      --address ADDR    the vehicle computer's IPv4 address (default 127.0.0.1)\n"
      "      --port PORT       the UDP port to listen on, 1 to 65535 (default 3100)\n"
      "\n"
      "%s"
      "\n"
      "On a terminal the status line shows, once a second, the records per second of\n"
      "queue 0 and 1 (of the one sensor; with several, of the link: \"link q0 ..\", each\n"
      "sensor gets them all) and each sensor's health (s1 ok); then the totals since the\n"
      "start (\"total\"): with a module that reports its link, the datagrams refused by\n"
      "cause (bad: e empty, s shorter than the header, c checksum, t unknown type,\n"
      "l wrong length; the causes that came), those of other senders than the Address\n"
      "with the latest of them, and the system's drops; then the records the capture\n"
      "queue refused (full). The summary lists every figure of the link.\n"
      "Exit status: 0 fine, 1 an error while running, 2 bad usage.\n",
      kTool, kTool, kStopHelp, kModuleHelp, kDefaultQueue, kSettingsHelp);
}

// The options of --write-settings.
int ParseSettingsOption(int iOpt, Options *pOptions) {
  switch (iOpt) {
    case kOptWriteSettings:
      if (*optarg == '\0') return UsageError(kTool, "--write-settings needs a file name");
      pOptions->strWriteSettings = optarg;
      return kExitOk;
    case kOptAddress: {
      DWORD dwAddress = 0;
      if (!orvane::ParseDottedIpv4(optarg, &dwAddress)) {
        return UsageError(kTool, std::string("invalid address '") + optarg +
                                     "' (a dotted IPv4 address, as the module takes it)");
      }
      pOptions->strAddress = optarg;
      pOptions->bSettingsValue = true;
      return kExitOk;
    }
    case kOptPort:
      if (!ParseInt(optarg, 1, 65535, &pOptions->lPort)) {
        return UsageError(kTool, std::string("invalid port '") + optarg + "' (1 to 65535)");
      }
      pOptions->bSettingsValue = true;
      return kExitOk;
    default:
      return orvtools::kExitUsage;
  }
}

int ParseOption(int iOpt, Options *pOptions) {
  long lValue = 0;
  uint64_t qwValue = 0;
  switch (iOpt) {
    case 'm':
      pOptions->strModule = optarg;
      return kExitOk;
    case 'o':
      pOptions->strOut = optarg;
      return kExitOk;
    case 'a':
      pOptions->bAutostart = true;
      return kExitOk;
    case 's':
      if (!ParseInt(optarg, 1, INT32_MAX, &lValue)) {
        return UsageError(kTool, std::string("invalid sensor index '") + optarg +
                                     "' (1 to 2147483647, this host's own rule)");
      }
      if (std::count(pOptions->sensors.begin(), pOptions->sensors.end(), lValue) != 0) {
        return UsageError(kTool, Printf("sensor index %ld given twice", lValue));
      }
      pOptions->sensors.push_back(static_cast<int>(lValue));
      return kExitOk;
    case 'd':
      if (!ParseNumber(optarg, kMinDuration, kMaxDuration, &pOptions->dDuration)) {
        return UsageError(
            kTool, std::string("invalid duration '") + optarg + "' (seconds, 0.001 to 1000000000)");
      }
      return kExitOk;
    case 'q':
      if (!ParseUnsigned(optarg, 1, kMaxQueue, &qwValue)) {
        return UsageError(
            kTool, std::string("invalid queue size '") + optarg + "' (1 to 1000000 records)");
      }
      pOptions->cQueue = static_cast<size_t>(qwValue);
      return kExitOk;
    default:
      return ParseSettingsOption(iOpt, pOptions);
  }
}

}  // namespace

int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  static const option kLong[] = {{"module", required_argument, nullptr, 'm'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"sensor", required_argument, nullptr, 's'},
                                 {"autostart", no_argument, nullptr, 'a'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"queue", required_argument, nullptr, 'q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {"write-settings", required_argument, nullptr, kOptWriteSettings},
                                 {"address", required_argument, nullptr, kOptAddress},
                                 {"port", required_argument, nullptr, kOptPort},
                                 {nullptr, 0, nullptr, 0}};
  const int iStatus =
      orvtools::ParseEachOption(kTool, argc, argv, "m:o:s:ad:q:h", kLong, &PrintUsage, pbStop,
                                [pOptions](int iOpt) { return ParseOption(iOpt, pOptions); });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  if (pOptions->bSettingsValue && pOptions->strWriteSettings.empty())
    return UsageError(kTool, "--address and --port go with --write-settings");
  if (pOptions->strModule.empty()) pOptions->strModule = DefaultModulePath();
  if (pOptions->sensors.empty()) pOptions->sensors.push_back(1);
  return kExitOk;
}

}  // namespace orvhost
