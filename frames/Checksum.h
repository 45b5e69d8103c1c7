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

}  // namespace orvane

#endif  // ORVANE_FRAMES_CHECKSUM_H
