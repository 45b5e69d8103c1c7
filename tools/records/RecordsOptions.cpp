/*
 * Turns the command line into an Options in two stages. The option loop hands each option to
 * OptionReader::Take, which stores its value or refuses it with a usage error. What depends on
 * several options, such as two modes at once or --csv without --timeline, waits for Finish, so the
 * order in which they are given does not matter. Finish also takes the capture's path from what
 * the loop left over, and therefore must run after it.
 */
#include "tools/records/RecordsOptions.h"

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/OptionLoop.h"
#include "tools/common/OptionValues.h"
#include "tools/common/ToolSupport.h"

namespace orvrecords {

namespace {

using orvtools::kExitOk;
using orvtools::Printf;
using orvtools::UsageError;
using orvtools::UtcNanos;

// The text is a format string whose one conversion is the tool's name, so a literal percent sign
// added to it must be doubled.
void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [MODE] [FILTERS] [--follow] FILE\n"
      "Reads a capture file written by orvane-host (\"-\" reads standard input).\n"
      "\n"
      "Modes (one at most):\n"
      "  (no option)          summary: records and frames per queue (of each sensor when\n"
      "                       there are several) and per sensor, time span, gaps in the\n"
      "                       vehicle's sequence numbers, the health changes, the link's\n"
      "                       datagrams and refusals from its statistics, malformed records\n"
      "  -j, --json           every entry as one JSON object per line, with its \"type\":\n"
      "                       \"record\" (its fields as before), \"log\", \"statistics\", \"end\"\n"
      "  -c, --check          verify the structure of every record; stop at the first fault;\n"
      "                       fail a capture that its host did not close (no end entry)\n"
      "  -t, --timeline[=SECS]  one row per interval of SECS seconds (default 1): records\n"
      "                       and frames per queue and frames missing, of each sensor (a\n"
      "                       line each when there are several), the link's refused and\n"
      "                       foreign datagrams where the capture has them, the log lines\n"
      "      --csv            the timeline as comma-separated values (columns of each\n"
      "                       sensor when there are several: frames_q0_s1, ..; its last\n"
      "                       column \"partial\": 1 for a row --follow printed before it\n"
      "                       was whole)\n"
      "  -p, --plot FILE.svg  a picture of the timeline as SVG (with --timeline's SECS): a\n"
      "                       series per sensor and queue, the link's datagrams below\n"
      "      --pcap OUT.pcap  the frames as UDP datagrams to the module's port, from the\n"
      "                       vehicle's address, at their arrival times\n"
      "Filters, for every mode:\n"
      "  -s, --sensor N       the records and log lines of sensor N only\n"
      "  -q, --queue 0|1      the records of one queue only\n"
      "      --from TIME      from this UTC time on, as the summary prints it\n"
      "                       (2025-01-10T14:03:22.517Z; the fraction and Z may go)\n"
      "      --to TIME        up to this UTC time, the whole of its last digit included\n"
      "  -n, --count N        the first N records that pass the other filters\n"
      "  -f, --follow         read the file while the host still writes it and print each\n"
      "                       entry (--json, the default) or timeline row as it comes; waits\n"
      "                       for a FILE that does not exist yet (like tail -F); a row goes\n"
      "                       out once no record still to come can fall into it, so never\n"
      "                       twice; ends on Ctrl-C or when the host closes the file, and\n"
      "                       marks the rows printed then that were not whole \"partial\"\n"
      "  -h, --help           this text\n"
      "      --version        the tool's version and the module version it reads\n"
      "\n"
      "Exit status: 0 fine, 1 a fault in the file (a malformed record, in every mode) or\n"
      "the file cannot be read or written, 2 bad usage.\n",
      kTool);
}

// Numbered from 256, above the value of any option letter, because long-only options and letters
// share the same switches.
enum LongOnly { kOptCsv = 256, kOptPcap, kOptFrom, kOptTo };

// The options one at a time, and after the last what they make together.
class OptionReader {
 public:
  // argv: the arguments the option loop walks, whose next one --timeline may take.
  OptionReader(int argc, char **argv, Options *pOptions)
      : m_argc(argc), m_argv(argv), m_pOptions(pOptions) {}

  // One option, optarg set; kExitOk or the status to stop with.
  int Take(int iOpt) {
    // Modes, output paths and flags are handled here and cannot fail, apart from the timeline's
    // interval; everything else goes on to TakeFilter, which also ends the run for an option
    // neither switch knows.
    switch (iOpt) {
      case 'j':
        SetMode(Mode::kJson, "--json");
        return kExitOk;
      case 'c':
        SetMode(Mode::kCheck, "--check");
        return kExitOk;
      case 't':
        return TakeTimeline();
      case kOptCsv:
        m_pOptions->bCsv = true;
        return kExitOk;
      case 'p':
        SetMode(Mode::kPlot, "--plot");
        m_pOptions->strOut = optarg;
        return kExitOk;
      case kOptPcap:
        SetMode(Mode::kPcap, "--pcap");
        m_pOptions->strOut = optarg;
        return kExitOk;
      case 'f':
        m_pOptions->bFollow = true;
        return kExitOk;
      default:
        return TakeFilter(iOpt);
    }
  }

  // After the last option: the mode, the combinations, the file.
  int Finish() {
    Options *pOptions = m_pOptions;
    const orvtools::Filter &filter = pOptions->filter;
    // Beside --plot, --timeline only supplies the interval: "-t 5 -p out.svg" is a plot with 5 s
    // rows, in either order. Beside --json it is registered as a second mode and refused below,
    // which is why this comes before the count of modes.
    if (m_bTimeline && pOptions->mode != Mode::kPlot) SetMode(Mode::kTimeline, "--timeline");
    if (pOptions->bCsv && !m_bTimeline) return UsageError(kTool, "--csv goes with --timeline");
    if (m_modes.size() > 1)
      return UsageError(kTool, m_modes[0] + " and " + m_modes[1] + " exclude each other");
    // --follow alone means JSON. This must come before the next check, which would otherwise
    // refuse the default summary mode, and after the mode conflicts, which count only modes really
    // given.
    if (pOptions->bFollow && pOptions->mode == Mode::kSummary) pOptions->mode = Mode::kJson;
    if (pOptions->bFollow && pOptions->mode != Mode::kJson && pOptions->mode != Mode::kTimeline)
      return UsageError(kTool, "--follow goes with --json or --timeline");
    // Equal times pass. With --from and --to both 14:03:22 the upper bound has already been moved
    // to the end of that second, so the range is one second long.
    if (filter.from && filter.to && *filter.from > *filter.to)
      return UsageError(kTool, "--from is later than --to");
    // After the loop optind stands at the first argument that is not an option, and exactly one
    // must remain. A lone "-" is such an argument and is stored as the path like any other.
    if (optind == m_argc) return UsageError(kTool, "missing capture file");
    if (m_argc - optind > 1)
      return UsageError(kTool, std::string("unexpected argument '") + m_argv[optind + 1] + "'");
    pOptions->strPath = m_argv[optind];
    return kExitOk;
  }

 private:
  // The mode is overwritten by a later one, but every name is kept, so that Finish can see the
  // conflict and name the first two.
  void SetMode(Mode mode, const char *pszName) {
    m_pOptions->mode = mode;
    m_modes.emplace_back(pszName);
  }

  // optarg holds the interval only when it is attached, as in "--timeline=2" or "-t2"; for an
  // optional value getopt leaves it null when the number is a separate word, so that form is
  // looked up here.
  int TakeTimeline() {
    double dValue = 0;
    const char *pszSecs = optarg;
    // "--timeline 2 FILE": a number before the file is the interval.
    if (pszSecs == nullptr && optind < m_argc - 1 &&
        orvtools::ParseNumber(m_argv[optind], 0, DBL_MAX, &dValue))
      pszSecs = m_argv[optind++];
    if (pszSecs != nullptr) {
      // The real limits, for both forms. The lower one, a millisecond, also keeps the rounding
      // below from giving an interval of zero.
      if (!orvtools::ParseNumber(pszSecs, 1e-3, 86400, &dValue))
        return UsageError(
            kTool,
            std::string("--timeline takes seconds from 0.001 to 86400, not '") + pszSecs + "'");
      // Rounded to whole milliseconds before the scaling to nanoseconds: 0.0018 s becomes 1.8 +
      // 0.5 = 2.3, cut to 2 ms, which is stored as 2000000.
      m_pOptions->llInterval = static_cast<UtcNanos>(dValue * 1e3 + 0.5) * 1000000;
    }
    // Only noted here, since a --plot may still follow; Finish decides whether the timeline
    // becomes the mode.
    m_bTimeline = true;
    return kExitOk;
  }

  // Each value is parsed into a local first and reaches the filter only once it is accepted. A
  // filter given twice keeps the later value.
  int TakeFilter(int iOpt) {
    long lValue = 0;
    uint64_t qwValue = 0;
    UtcNanos llTime = 0;
    UtcNanos llUnit = 0;
    orvtools::Filter &filter = m_pOptions->filter;
    switch (iOpt) {
      case 's':
        // Negative indexes are accepted. The 32-bit limits make the narrowing cast below lossless.
        if (!orvtools::ParseInt(optarg, INT32_MIN, INT32_MAX, &lValue))
          return UsageError(kTool,
                            std::string("--sensor takes a sensor index, not '") + optarg + "'");
        filter.sensor = static_cast<int32_t>(lValue);
        return kExitOk;
      case 'q':
        if (!orvtools::ParseInt(optarg, 0, 1, &lValue))
          return UsageError(kTool, std::string("--queue takes 0 or 1, not '") + optarg + "'");
        filter.queue = static_cast<int32_t>(lValue);
        return kExitOk;
      case kOptFrom:
      case kOptTo:
        if (!orvtools::ParseUtcTime(optarg, &llTime, &llUnit)) {
          return UsageError(kTool,
                            Printf("%s takes a UTC time like 2025-01-10T14:03:22.517Z, not '%s'",
                                   iOpt == kOptFrom ? "--from" : "--to", optarg));
        }
        if (iOpt == kOptFrom) {
          filter.from = llTime;
        } else {
          // llUnit is the length of the last digit written, so the bound covers all of it:
          // "14:03:22.5" has a unit of 100000000 ns and ends at 22.599999999, while "14:03:22"
          // ends at 22.999999999.
          filter.to = llTime + (llUnit - 1);
        }
        return kExitOk;
      case 'n':
        // Zero is refused, so a count in the filter is at least 1.
        if (!orvtools::ParseUnsigned(optarg, 1, UINT64_MAX, &qwValue))
          return UsageError(
              kTool, std::string("--count takes a number of records from 1, not '") + optarg + "'");
        filter.count = qwValue;
        return kExitOk;
      default:
        // No message is printed here, only the status that stops the loop.
        return orvtools::kExitUsage;
    }
  }

  int m_argc;                        // the arguments, argv[0] the program
  char **m_argv;                     // as the option loop orders them
  Options *m_pOptions;               // what the options set
  std::vector<std::string> m_modes;  // the mode options given, in order
  bool m_bTimeline = false;          // --timeline was given
};

}  // namespace

int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  // Must agree with the string of short options below: an optional value is "t::" there, a
  // required one has a single colon and a flag none. The row of nulls ends the table for getopt.
  static const option kLong[] = {{"json", no_argument, nullptr, 'j'},
                                 {"check", no_argument, nullptr, 'c'},
                                 {"timeline", optional_argument, nullptr, 't'},
                                 {"csv", no_argument, nullptr, kOptCsv},
                                 {"plot", required_argument, nullptr, 'p'},
                                 {"pcap", required_argument, nullptr, kOptPcap},
                                 {"sensor", required_argument, nullptr, 's'},
                                 {"queue", required_argument, nullptr, 'q'},
                                 {"from", required_argument, nullptr, kOptFrom},
                                 {"to", required_argument, nullptr, kOptTo},
                                 {"count", required_argument, nullptr, 'n'},
                                 {"follow", no_argument, nullptr, 'f'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  OptionReader reader(argc, argv, pOptions);
  const int iStatus =
      orvtools::ParseEachOption(kTool, argc, argv, "jct::p:s:q:n:fh", kLong, &PrintUsage, pbStop,
                                [&reader](int iOpt) { return reader.Take(iOpt); });
  // After --help or --version the status is fine but there may be no capture file, so Finish must
  // not run and complain about it.
  if (iStatus != kExitOk || *pbStop) return iStatus;
  return reader.Finish();
}

}  // namespace orvrecords
