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

// Payloads whose sums PayloadChecksums works out side by side: a whole socket read.
constexpr std::size_t kChecksumLanes = 32;

// The sums of nPayloads (1 to kChecksumLanes) payloads of cbData bytes each:
// sums[k] equals PayloadChecksum(payloads[k], cbData). A byte's step of the chain
// waits for the step before, so the chains of several payloads are run together
// in vectors, eight or sixteen to a vector, and their latencies hide behind each
// other.
void PayloadChecksums(const unsigned char *const *payloads, std::size_t nPayloads,
                      std::size_t cbData, uint32_t *sums);

// The vector units PayloadChecksums may use: AVX2 where the processor has it,
// otherwise the baseline: SSE2, or plain C++ where the compiler targets no such
// unit or the build asks for it (ORVANE_PORTABLE_CHECKSUM).
enum class EChecksumUnit { kBaseline, kAvx2 };
bool HasChecksumUnit(EChecksumUnit eUnit);
// PayloadChecksums on the given unit, which the processor must have; so that
// each unit can be checked on a processor that has them all.
void PayloadChecksumsOn(EChecksumUnit eUnit, const unsigned char *const *payloads,
                        std::size_t nPayloads, std::size_t cbData, uint32_t *sums);

}  // namespace orvane

#endif  // ORVANE_FRAMES_CHECKSUM_H
