// The vehicle's network frame as the tools read and build it: a 32-byte header
// (its type at byte 8, the payload checksum at byte 26), then the payload, whose
// first word carries the bench vehicle's sequence number of its type.
//
// The tools keep their own reading of the layout rather than the module's
// headers, so that orvane-records checks the module's output independently; the
// checksum alone is the public header's (OrvaneFrame.h), as a vehicle maker uses it.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_FRAME_H
#define ORVANE_TOOLS_COMMON_FRAME_H

#include <cstddef>
#include <cstdint>

#include "tools/common/LittleEndian.h"

namespace orvtools {

constexpr size_t kFrameLength = 128;     // the only length the module takes
constexpr size_t kFrameHeaderSize = 32;  // the payload, which the checksum covers, follows
constexpr size_t kFrameTypeAt = 8;       // uint32, 1 or 2
constexpr size_t kFrameChecksumAt = 26;  // uint32
constexpr size_t kFrameSeqAt = 32;       // the vehicle's sequence number, first payload word

// The payload checksum of a network frame: the sum of the payload bytes
// enciphered with the byte cipher of the Type 1 font format.
uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload);

// A well-formed frame of cbLength bytes (at least 36): the type at byte 8, seq in
// the first payload word, a pattern derived from seq after it, a valid checksum.
Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength = kFrameLength);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_FRAME_H
