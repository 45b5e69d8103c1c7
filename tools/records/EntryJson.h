// A capture's entries as lines of JSON, as --json prints them, each object with
// its "type": "record" (its place in the capture, its header, the fields of its
// blocks, each frame's type, checksum verdict and sequence number, and whether it
// is well-formed, with its first fault if not), "log" (a line of the host's log,
// with the sensor and verdict of a health report), "statistics" (the link's
// figures, field by field as far as the module filled them) and "end" (the host
// closed the capture).
//
// Thread rules: each writes one whole line to standard output; one thread.
#ifndef ORVANE_TOOLS_RECORDS_ENTRYJSON_H
#define ORVANE_TOOLS_RECORDS_ENTRYJSON_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/CaptureEntry.h"

namespace orvrecords {

// fault: the record's first structural fault, nothing for a well-formed record.
void PrintJson(const orvtools::CaptureRecord &record, const std::optional<orvtools::Fault> &fault);
void PrintJson(const orvtools::CaptureLogLine &log);
void PrintJson(const orvtools::CaptureStatistics &statistics);
// qwOffset: of the end entry's header.
void PrintEndJson(uint64_t qwOffset);

// The text as a JSON string's contents: quotes, backslashes and control characters
// escaped; bytes that are not UTF-8 as U+FFFD, so that the line stays valid JSON.
std::string JsonEscape(const std::string &strText);

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_ENTRYJSON_H
