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

// The sums of four payloads of cbData bytes each, side by side: four
// independent chains interleaved, so that one chain's latency hides behind the
// others'. sums[k] equals PayloadChecksum(payloads[k], cbData).
inline void PayloadChecksums4(const unsigned char *const payloads[4], std::size_t cbData,
                              uint32_t sums[4]) {
  // Side by side the chains' latency is hidden, so the form with the fewest
  // operations wins: one multiplication per byte, not the split's two.
  uint32_t r[4];
  uint32_t s[4];
  for (int k = 0; k < 4; ++k) {
    r[k] = ORVANE_FRAME_CHECKSUM_SEED;
    s[k] = 0;
  }
  for (std::size_t i = 0; i < cbData; ++i) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t c = payloads[k][i] ^ ((r[k] >> 8) & 0xFFu);
      s[k] += c;
      r[k] = (c + r[k]) * ORVANE_FRAME_CHECKSUM_MUL + ORVANE_FRAME_CHECKSUM_ADD;
    }
  }
  for (int k = 0; k < 4; ++k) sums[k] = s[k];
}

}  // namespace orvane

#endif  // ORVANE_FRAMES_CHECKSUM_H
