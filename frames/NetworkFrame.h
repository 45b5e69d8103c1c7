// The network frame: one vehicle datagram, and its check.
//
// A frame is a 32-byte header and a payload; the module reads only the frame type
// (offset 8) and the payload checksum (offset 26, unaligned), both little-endian.
// CNetworkFrame refers to the caller's bytes, which must outlive it; it neither
// copies nor owns them.
#ifndef ORVANE_FRAMES_NETWORKFRAME_H
#define ORVANE_FRAMES_NETWORKFRAME_H

#include <cstddef>

#include "OrvaneFrame.h"
#include "hostutil/HostTypes.h"

#pragma pack(push, 1)
struct tagFRAMEHEADER {
  BYTE byReserved0[8];    // not interpreted
  DWORD dwType;           // frame type: 1 or 2 choose a queue
  BYTE byReserved12[14];  // not interpreted
  DWORD dwChecksum;       // payload checksum; at an odd offset, so never read as a member
  BYTE byReserved30[2];   // not interpreted
};
#pragma pack(pop)
static_assert(sizeof(tagFRAMEHEADER) == ORVANE_FRAME_HEADER_SIZE, "tagFRAMEHEADER is 32 bytes");
static_assert(offsetof(tagFRAMEHEADER, dwType) == ORVANE_FRAME_TYPE_OFFSET,
              "tagFRAMEHEADER layout");
static_assert(offsetof(tagFRAMEHEADER, dwChecksum) == ORVANE_FRAME_CHECKSUM_OFFSET,
              "tagFRAMEHEADER layout");

constexpr DWORD kFrameHeaderSize = ORVANE_FRAME_HEADER_SIZE;

// Reads a little-endian 32-bit word from any address.
inline DWORD ReadLe32(const unsigned char *pby) {
  return static_cast<DWORD>(pby[0]) | static_cast<DWORD>(pby[1]) << 8 |
         static_cast<DWORD>(pby[2]) << 16 | static_cast<DWORD>(pby[3]) << 24;
}

class CNetworkFrame {
 public:
  // Checks the bytes: at least 32 of them, and the payload's checksum equal to the
  // header's. Never fails; a frame that does not pass is only invalid.
  CNetworkFrame(const unsigned char *pbyData, const DWORD &dwLength);
  virtual ~CNetworkFrame();
  CNetworkFrame(const CNetworkFrame &) = delete;
  CNetworkFrame &operator=(const CNetworkFrame &) = delete;

  bool IsValid() const { return m_bValid; }
  // REQUIRES: IsValid().
  DWORD GetType() const;

 private:
  bool m_bValid;                    // the result of the check
  const tagFRAMEHEADER *m_pHeader;  // the checked bytes; NULL unless 32 or more
};

// The check of CNetworkFrame for dwCount datagrams at once: pbValid[i] is what
// CNetworkFrame(ppbyData[i], pdwLength[i]).IsValid() gives. Frames of the length
// the queues take have their checksums worked out side by side, up to a whole
// socket read at once.
void CheckFrames(const unsigned char *const *ppbyData, const DWORD *pdwLength, DWORD dwCount,
                 bool *pbValid);

#endif  // ORVANE_FRAMES_NETWORKFRAME_H
