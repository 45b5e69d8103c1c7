// One run of orvane-records over a capture: every entry read in order, each kept
// by the filters handed to the mode, the mode's output written at the end (or as
// the entries come, following a file), and the exit status: 1 for a fault in the
// file in every mode.
//
// Thread rules: the main thread; output to standard output and the files named.
#ifndef ORVANE_TOOLS_RECORDS_RECORDSRUN_H
#define ORVANE_TOOLS_RECORDS_RECORDSRUN_H

#include "tools/records/RecordsOptions.h"

namespace orvrecords {

// The exit status; every error's message already printed.
int Run(const Options &options);

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_RECORDSRUN_H
