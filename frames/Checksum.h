// The payload checksum of a network frame.
//
// One definition, the public one of include/OrvaneFrame.h, so that what hosts and
// vehicle rigs compute is what the module checks.
#ifndef ORVANE_FRAMES_CHECKSUM_H
#define ORVANE_FRAMES_CHECKSUM_H

#include <cstddef>
#include <cstdint>

#include "OrvaneFrame.h"

namespace orvane {

// Sum of the enciphered bytes of pbyData[0, cbData). pbyData may be NULL when
// cbData is 0.
inline uint32_t PayloadChecksum(const unsigned char *pbyData, std::size_t cbData) {
  return OrvaneFrameChecksum(pbyData, cbData);
}

// The sums of kChecksumLanes payloads of cbData bytes each, side by side:
// sums[k] equals PayloadChecksum(payloads[k], cbData). The running values are
// 16 bits wide, as only their low 16 bits matter, so one vector of 16-bit lanes
// carries all of them (SSE2 on x86-64; the compiler's own code where there is
// no such unit) and the chains' latency hides behind each other.
constexpr int kChecksumLanes = 8;

inline void PayloadChecksums8(const unsigned char *const payloads[kChecksumLanes],
                              std::size_t cbData, uint32_t sums[kChecksumLanes]) {
  typedef uint16_t Lanes __attribute__((vector_size(2 * kChecksumLanes)));
  const auto P = [payloads](int k, std::size_t i) -> uint16_t { return payloads[k][i]; };
  Lanes r = {0};
  r += static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_SEED);
  uint32_t total[kChecksumLanes] = {0};
  std::size_t i = 0;
  while (i < cbData) {
    // A 16-bit sum holds 257 enciphered bytes; it is added up every 256.
    const std::size_t end = cbData - i > 256 ? i + 256 : cbData;
    Lanes s = {0};
    for (; i < end; ++i) {
      const Lanes b = {P(0, i), P(1, i), P(2, i), P(3, i), P(4, i), P(5, i), P(6, i), P(7, i)};
      const Lanes c = b ^ ((r >> 8) & 0xFF);
      s += c;
      r = (c + r) * static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_MUL) +
          static_cast<uint16_t>(ORVANE_FRAME_CHECKSUM_ADD);
    }
    for (int k = 0; k < kChecksumLanes; ++k) total[k] += s[k];
  }
  for (int k = 0; k < kChecksumLanes; ++k) sums[k] = total[k];
}

}  // namespace orvane

#endif  // ORVANE_FRAMES_CHECKSUM_H
