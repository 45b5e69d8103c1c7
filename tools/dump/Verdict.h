// The module's verdict on one datagram: what its receive path makes of it, decided
// by the module's own frame check (frames/NetworkFrame, linked in), in the order
// the receive path asks (empty, the check, the type, the length) and in the words
// of the link's statistics.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_DUMP_VERDICT_H
#define ORVANE_TOOLS_DUMP_VERDICT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvdump {

enum class Cause {
  kOk,           // a frame the module takes into a queue
  kEmpty,        // no bytes
  kShort,        // shorter than the frame header
  kBadChecksum,  // the payload fails the checksum
  kUnknownType,  // a frame type other than 1 or 2
  kWrongLength,  // a valid frame of a known type, not of the length the queues take
};
constexpr int kCauses = 6;

struct Verdict {
  Cause eCause = Cause::kOk;
  uint32_t dwValue = 0;  // kOk: the queue; kUnknownType: the type; kWrongLength: the length
};

// The verdict on the cbLength bytes at pbyData (which may be NULL when cbLength is 0).
Verdict Judge(const unsigned char *pbyData, size_t cbLength);

// "ok queue 0", or "refused: " and the cause as the module's statistics line names
// it: "empty", "shorter than its header", "bad checksum", "unknown type 3",
// "wrong length 129".
std::string VerdictText(const Verdict &verdict);

// The cause alone, without its value ("unknown type"), for the summary.
const char *CauseText(Cause eCause);

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_VERDICT_H
