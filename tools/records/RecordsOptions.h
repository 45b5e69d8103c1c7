// The options of orvane-records: one mode (the summary, every entry as JSON, the
// check, the timeline, its picture, a pcap file), the filters every mode takes, following a
// file as it grows, and the capture to read; their parsing with the --help text.
//
// Thread rules: ParseOptions on the main thread (the option loop sets getopt's
// globals); an Options is read-only afterwards.
#ifndef ORVANE_TOOLS_RECORDS_RECORDSOPTIONS_H
#define ORVANE_TOOLS_RECORDS_RECORDSOPTIONS_H

#include <string>

#include "tools/records/Filter.h"
#include "tools/records/UtcTime.h"

namespace orvrecords {

// The first word of every message of the reader.
constexpr char kTool[] = "orvane-records";

enum class Mode { kSummary, kJson, kCheck, kTimeline, kPlot, kPcap };

struct Options {
  Mode mode = Mode::kSummary;                  // what the run prints or writes
  std::string strPath;                         // the capture; "-" standard input
  std::string strOut;                          // of --plot and --pcap
  orvtools::UtcNanos llInterval = 1000000000;  // the timeline's rows, 1 s by default
  bool bCsv = false;                           // the timeline as comma-separated values
  bool bFollow = false;                        // read on while the host writes
  orvtools::Filter filter;                     // what passes, in every mode
};

// Parses the arguments into *pOptions. kExitOk to run (or, with *pbStop set, to
// stop at once after --help or --version); any other status is the exit status,
// its usage error already printed.
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop);

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_RECORDSOPTIONS_H
