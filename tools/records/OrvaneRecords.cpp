// orvane-records: reads a capture file of orvane-host. A summary by default, one
// JSON object per entry with --json, a structural check of every record with
// --check, a timeline of intervals, a picture of it, the frames as a pcap file;
// filters for all of them, and a file still being written followed as it grows.
//
// Its parts: RecordsOptions (the options), RecordsRun (one pass over the
// capture), Follow (a file still being written, and the records still to come),
// and per mode Summary, EntryJson, Timeline with TimelineWriter and Plot,
// PcapOut; Filter and UtcTime for every mode.
#include "tools/common/ToolSupport.h"
#include "tools/records/RecordsOptions.h"
#include "tools/records/RecordsRun.h"

using orvrecords::kTool;
using orvrecords::Mode;
using orvtools::kExitOk;

int main(int argc, char **argv) {
  orvrecords::Options options;
  bool bStop = false;
  const int iStatus = orvrecords::ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
#ifndef ORVANE_HAVE_PCAP
  if (options.mode == Mode::kPcap)
    return orvtools::UsageError(kTool, "--pcap is not available: built without libpcap");
#endif
  return orvrecords::Run(options);
}
