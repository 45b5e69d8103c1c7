#include "tools/common/Frame.h"

#include "OrvaneFrame.h"

namespace orvtools {

uint32_t FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload) {
  return OrvaneFrameChecksum(pbyPayload, cbPayload);
}

Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq, size_t cbLength) {
  Bytes frame(cbLength, 0);
  PutLe32(&frame[kFrameTypeAt], dwType);
  PutLe32(&frame[kFrameSeqAt], dwSeq);
  // A pattern that changes with seq, so that a frame stored in the wrong place
  // differs from the one expected there in more than its first word.
  for (size_t i = kFrameSeqAt + 4; i < cbLength; ++i)
    frame[i] = static_cast<unsigned char>(dwSeq * 7 + i);
  PutLe32(&frame[kFrameChecksumAt],
          FrameChecksum(&frame[kFrameHeaderSize], cbLength - kFrameHeaderSize));
  return frame;
}

}  // namespace orvtools
