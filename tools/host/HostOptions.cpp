/*
 * Turns the host's command line into an Options value and refuses what does not fit together.
 * ParseOptions hands each option to ParseOption, which passes those it does not know to
 * ParseOutputOption and that one to ParseSettingsOption. Each checks its value alone;
 * CheckCombination looks at them together once all are read, since they may come in any order.
 * Defaults for the module and the sensors are filled in last. Errors go through UsageError, whose
 * status is returned up the chain unchanged.
 */
#include "tools/host/HostOptions.h"

#include <algorithm>
#include <cinttypes>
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
// 1e9 s are 1e18 ns, and a signed 64-bit count holds about 9.2e18. --file-seconds shares this
// upper limit.
constexpr double kMaxDuration = 1e9;
// A file holds its header, the largest record and its end entry.
constexpr uint64_t kMinFileBytes = 4096;
// In millions of bytes, so 1e15 bytes at most, which a double still holds exactly.
constexpr double kMaxFileMillions = 1e9;
constexpr double kMinFileSeconds = 0.1;
constexpr uint64_t kMaxFileCount = 1000000;

// Options without a letter start at 256, above every character code, so that none of them can be
// taken for a short option in the switches below.
enum LongOnly { kOptWriteSettings = 256, kOptAddress, kOptPort, kOptStatusJson, kOptDefaults };

// The whole text is one printf format: a literal percent sign must be doubled, and the arguments
// at the end must keep the order of the conversions. Except for the default queue size, the limits
// are typed into the text by hand, so a change to a constant above, or to a range in the parsers,
// needs the same change here and in the error messages.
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
      "  -C, --file-size SIZE  start a new capture file where this one would grow beyond\n"
      "                        SIZE: millions of bytes, as tcpdump's -C (0.5), or KiB,\n"
      "                        MiB, GiB with k, m, g (100k); at least 4096 bytes\n"
      "  -G, --file-seconds SECS  start a new capture file every SECS seconds, 0.1 to\n"
      "                        1000000000\n"
      "  -W, --file-count N    keep the newest N capture files only, 1 to 1000000 (with\n"
      "                        -C or -G)\n"
      "      --status-json FILE  write the figures to FILE once a second, one JSON line\n"
      "                        each (- writes them to standard output, and the text\n"
      "                        then goes to standard error)\n"
      "      --defaults        run on the default settings when the settings file, or a\n"
      "                        value in it, is not used (without it the host refuses to\n"
      "                        run: exit 2)\n"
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
      "When the module would not use them (a settings file that does not serve its\n"
      "key, a value of another type than its own), the host names the file and the\n"
      "reason and does not run, unless --defaults.\n"
      "\n"
      "A capture in several files (-C, -G): FILE, FILE1, FILE2 and so on; with -W N,\n"
      "FILE0 to FILE<N-1> in turn, the numbers of one width; with -G and strftime\n"
      "conversions in FILE (live-%%Y%%m%%d-%%H%%M%%S.orvcap), the local time each file\n"
      "opens, and a number after a name that came before. Each file is a whole\n"
      "capture, with its own header and end entry; no record is split.\n"
      "\n"
      "On a terminal the status line shows, once a second, the records per second of\n"
      "queue 0 and 1 (of the one sensor; with several, of the link: \"link q0 ..\", each\n"
      "sensor gets them all) and each sensor's health (s1 ok); then the totals since the\n"
      "start (\"total\"): with a module that reports its link, the datagrams refused by\n"
      "cause (bad: e empty, s shorter than the header, c checksum, t unknown type,\n"
      "l wrong length; the causes that came), those of other senders than the Address\n"
      "with the latest of them, and the system's drops; then the records the capture\n"
      "queue refused (full). After 5 s without a datagram the status line and the log\n"
      "say that nothing arrives, and where the vehicle must send to. The summary lists\n"
      "every figure of the link.\n"
      "Exit status: 0 fine, 1 an error while running, 2 bad usage or settings not used.\n",
      kTool, kTool, kStopHelp, kModuleHelp, kDefaultQueue, kSettingsHelp);
}

// The options of --write-settings.
int ParseSettingsOption(int iOpt, Options *pOptions) {
  // The end of the chain: an option that none of the three functions knows gets the usage status
  // from the default branch, with no message from here.
  switch (iOpt) {
    case kOptWriteSettings:
      // An empty name is refused because an empty strWriteSettings stands for the option not being
      // given, which is how CheckCombination reads it.
      if (*optarg == '\0') return UsageError(kTool, "--write-settings needs a file name");
      pOptions->strWriteSettings = optarg;
      return kExitOk;
    case kOptAddress: {
      DWORD dwAddress = 0;
      // The parsed number serves only as a check; the text itself is kept.
      if (!orvane::ParseDottedIpv4(optarg, &dwAddress)) {
        return UsageError(kTool, std::string("invalid address '") + optarg +
                                     "' (a dotted IPv4 address, as the module takes it)");
      }
      pOptions->strAddress = optarg;
      // Notes that a value was given at all. An address equal to the default could not be told
      // from no address otherwise, and CheckCombination has to refuse it without --write-settings.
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

// SIZE of --file-size: millions of bytes, as tcpdump counts, or KiB, MiB or GiB
// by a suffix k, m or g.
bool ParseFileSize(const char *pszText, uint64_t *pqwBytes) {
  const char *pEnd = nullptr;
  double dValue = 0;
  // pEnd receives the place where the number stopped, which is where a suffix may stand. The range
  // given here limits the number before its unit is known; the size in bytes is checked further
  // down.
  if (!ParseNumber(pszText, 0, kMaxFileMillions, &dValue, &pEnd)) return false;
  // Without a suffix the unit is a million: "0.5" is 500000 bytes, while "100k" is 102400.
  double dUnit = 1e6;
  switch (*pEnd) {
    case '\0':
      break;
    case 'k':
    case 'K':
      dUnit = 1024.0;
      break;
    case 'm':
    case 'M':
      dUnit = 1024.0 * 1024.0;
      break;
    case 'g':
    case 'G':
      dUnit = 1024.0 * 1024.0 * 1024.0;
      break;
    default:
      return false;
  }
  // Only one letter may follow the number, so "10kb" is refused. The first test also keeps pEnd[1]
  // from being read when the text has already ended.
  if (*pEnd != '\0' && pEnd[1] != '\0') return false;
  const double dBytes = dValue * dUnit;
  // Now in bytes: "4k" is exactly 4096 and passes, "0.004" is 4000 and does not, and 1000000000
  // with the suffix g is far above 1e15. The upper limit also keeps the conversion to an integer
  // below within range. *pqwBytes is written only on success.
  if (dBytes < static_cast<double>(kMinFileBytes) || dBytes > kMaxFileMillions * 1e6) return false;
  *pqwBytes = static_cast<uint64_t>(dBytes);
  return true;
}

// The capture's files and the status feed.
int ParseOutputOption(int iOpt, Options *pOptions) {
  Rotation &rotation = pOptions->rotation;
  switch (iOpt) {
    case 'C':
      // The minimum also keeps 0 out, which CaptureFiles::Full takes as no size limit.
      if (!ParseFileSize(optarg, &rotation.qwFileBytes)) {
        return UsageError(kTool, std::string("invalid file size '") + optarg +
                                     "' (millions of bytes, or KiB, MiB, GiB with k, m, g; at "
                                     "least 4096 bytes)");
      }
      return kExitOk;
    case 'G':
      // A time above 0 is what switches the splitting by time on, so the lower limit must stay
      // above 0.
      if (!ParseNumber(optarg, kMinFileSeconds, kMaxDuration, &rotation.dFileSeconds)) {
        return UsageError(
            kTool, std::string("invalid file time '") + optarg + "' (seconds, 0.1 to 1000000000)");
      }
      return kExitOk;
    case 'W':
      // Starts at 1 because a kept count of 0 means that all files stay.
      if (!ParseUnsigned(optarg, 1, kMaxFileCount, &rotation.qwKeep)) {
        return UsageError(kTool,
                          std::string("invalid file count '") + optarg + "' (1 to 1000000 files)");
      }
      return kExitOk;
    case kOptStatusJson:
      pOptions->strStatusJson = optarg;
      return kExitOk;
    case kOptDefaults:
      pOptions->bDefaults = true;
      return kExitOk;
    default:
      // Whatever is left belongs to --write-settings or is unknown.
      return ParseSettingsOption(iOpt, pOptions);
  }
}

// What the options say together.
int CheckCombination(const Options &options) {
  // The settings values are used only for writing a settings file; in a normal run they would be
  // silently ignored, so they are refused.
  if (options.bSettingsValue && options.strWriteSettings.empty())
    return UsageError(kTool, "--address and --port go with --write-settings");
  const Rotation &rotation = options.rotation;
  // A kept count does nothing while there is only ever one file.
  if (rotation.qwKeep != 0 && !rotation.Rotates())
    return UsageError(kTool, "--file-count goes with --file-size or --file-seconds");
  if (rotation.Rotates() && options.strOut.empty())
    return UsageError(kTool, "--file-size and --file-seconds go with --out FILE");
  // Standard output cannot be closed and opened again under a new name, which is what each change
  // of file does.
  if (rotation.Rotates() && options.strOut == "-")
    return UsageError(kTool, "a capture on standard output is one stream: it does not rotate");
  // The JSON lines would end up in the middle of the capture's bytes.
  if (options.strOut == "-" && options.strStatusJson == "-")
    return UsageError(kTool, "--out - and --status-json - both take standard output");
  const uint64_t qwLimit = FileSizeLimit();
  // Compared now, so that a run does not start and then break when a file reaches the limit. A
  // size equal to the limit passes, and so does 0, when no --file-size was given.
  if (rotation.qwFileBytes > qwLimit) {
    return UsageError(kTool, Printf("--file-size of %" PRIu64
                                    " bytes is above this process's file size limit, %" PRIu64
                                    " bytes (ulimit -f): the file would fail there",
                                    rotation.qwFileBytes, qwLimit));
  }
  return kExitOk;
}

// Repeating an option replaces its earlier value, except -s, which adds to a list. The text in
// optarg is checked before anything is stored as a number.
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
      // The upper limit is the largest int, so the conversion to int below loses nothing.
      if (!ParseInt(optarg, 1, INT32_MAX, &lValue)) {
        return UsageError(kTool, std::string("invalid sensor index '") + optarg +
                                     "' (1 to 2147483647, this host's own rule)");
      }
      // The list is searched for each new index, so "-s 2 -s 2" is refused and no index stands in
      // it twice. The order given is kept.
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
      // Goes through a 64-bit value first; with at most 1000000 it fits a size_t of any common
      // width.
      if (!ParseUnsigned(optarg, 1, kMaxQueue, &qwValue)) {
        return UsageError(
            kTool, std::string("invalid queue size '") + optarg + "' (1 to 1000000 records)");
      }
      pOptions->cQueue = static_cast<size_t>(qwValue);
      return kExitOk;
    default:
      return ParseOutputOption(iOpt, pOptions);
  }
}

}  // namespace

int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  // Each entry with a letter returns the same code as its short form, so one case serves both. An
  // option's argument must be declared twice, as required_argument here and as a colon after its
  // letter in the string below; the entry of zeros ends the table.
  static const option kLong[] = {{"module", required_argument, nullptr, 'm'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"sensor", required_argument, nullptr, 's'},
                                 {"autostart", no_argument, nullptr, 'a'},
                                 {"duration", required_argument, nullptr, 'd'},
                                 {"queue", required_argument, nullptr, 'q'},
                                 {"file-size", required_argument, nullptr, 'C'},
                                 {"file-seconds", required_argument, nullptr, 'G'},
                                 {"file-count", required_argument, nullptr, 'W'},
                                 {"status-json", required_argument, nullptr, kOptStatusJson},
                                 {"defaults", no_argument, nullptr, kOptDefaults},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {"write-settings", required_argument, nullptr, kOptWriteSettings},
                                 {"address", required_argument, nullptr, kOptAddress},
                                 {"port", required_argument, nullptr, kOptPort},
                                 {nullptr, 0, nullptr, 0}};
  const int iStatus =
      orvtools::ParseEachOption(kTool, argc, argv, "m:o:s:ad:q:C:G:W:h", kLong, &PrintUsage, pbStop,
                                [pOptions](int iOpt) { return ParseOption(iOpt, pOptions); });
  // Leaves before the checks below when the run is to stop here, so a command line that asks for
  // that is not refused for its other options.
  if (iStatus != kExitOk || *pbStop) return iStatus;
  // After the options, optind is the index of the first argument that is none of them; the host
  // takes no such arguments.
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  const int iCombination = CheckCombination(*pOptions);
  if (iCombination != kExitOk) return iCombination;
  // Filled in only after parsing, so that an empty name means that -m was not given, or was given
  // an empty text.
  if (pOptions->strModule.empty()) pOptions->strModule = DefaultModulePath();
  // Sensor 1 is added whenever no -s was given, also with --autostart. Adding it before parsing
  // would make "-s 1" a duplicate and "-s 2" start both.
  if (pOptions->sensors.empty()) pOptions->sensors.push_back(1);
  return kExitOk;
}

}  // namespace orvhost
