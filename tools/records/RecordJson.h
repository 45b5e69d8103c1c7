// A record as one line of JSON, as --json prints it: its place in the capture,
// its header, the fields of its blocks, each frame's type, checksum verdict and
// sequence number, and whether it is well-formed (with its first fault if not).
//
// Thread rules: writes one whole line to standard output; one thread.
#ifndef ORVANE_TOOLS_RECORDS_RECORDJSON_H
#define ORVANE_TOOLS_RECORDS_RECORDJSON_H

#include <optional>

#include "tools/common/CaptureEntry.h"

namespace orvrecords {

// fault: the record's first structural fault, nothing for a well-formed record.
void PrintJson(const orvtools::CaptureRecord &record, const std::optional<orvtools::Fault> &fault);

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_RECORDJSON_H
