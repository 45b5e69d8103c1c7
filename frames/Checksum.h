// The payload checksum of a network frame.
//
// The sum of the payload bytes enciphered with the byte cipher of the Type 1 font
// format (r = 55665, c1 = 52845, c2 = 22719), where the running value advances with
// the enciphered byte. One serial pass: each step needs the previous running value.
#ifndef ORVANE_FRAMES_CHECKSUM_H
#define ORVANE_FRAMES_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr uint32_t kChecksumSeed = 55665;
constexpr uint32_t kChecksumMul = 52845;
constexpr uint32_t kChecksumAdd = 22719;

// Sum of the enciphered bytes of pbyData[0, cbData). pbyData may be NULL when
// cbData is 0.
inline uint32_t PayloadChecksum(const unsigned char *pbyData, std::size_t cbData) {
  // Only the low 16 bits of r matter, and they depend only on the low 16 bits of
  // the operands, so r is never masked. (c + r) * m + a is split as c * m + u with
  // u = r * m + a, and u is carried from one byte to the next: so it is worked out
  // beside the next byte's c, and the chain per byte is only extract, xor,
  // multiply, add. (Written as one expression, the compiler folds it back into
  // (c + r) * m + a, whose chain is one addition longer.)
  uint32_t r = kChecksumSeed;
  uint32_t u = r * kChecksumMul + kChecksumAdd;
  uint32_t s = 0;
  for (std::size_t i = 0; i < cbData; ++i) {
    const uint32_t c = pbyData[i] ^ ((r >> 8) & 0xFFu);
    s += c;
    r = c * kChecksumMul + u;
    u = r * kChecksumMul + kChecksumAdd;
  }
  return s;
}

}  // namespace orvane

#endif  // ORVANE_FRAMES_CHECKSUM_H
