/*
 * Decides whether a datagram's payload matches the checksum in its header, singly in the
 * constructor of CNetworkFrame or in batches in CheckFrames. The batch gathers frames of the full
 * length into lanes for PayloadChecksums and leaves other lengths, and a remainder too small for a
 * pass, to the constructor.
 */
#include "frames/NetworkFrame.h"

#include "frames/Checksum.h"

CNetworkFrame::CNetworkFrame(const unsigned char *pbyData, const DWORD &dwLength)
    : m_bValid(false), m_pHeader(nullptr) {
  if (pbyData == nullptr || dwLength < kFrameHeaderSize) return;
  m_pHeader = reinterpret_cast<const tagFRAMEHEADER *>(pbyData);
  // A datagram of exactly 32 bytes has an empty payload, and its header must then hold the
  // checksum of no bytes.
  const DWORD dwSum =
      orvane::PayloadChecksum(pbyData + kFrameHeaderSize, dwLength - kFrameHeaderSize);
  m_bValid = dwSum == ReadLe32(pbyData + offsetof(tagFRAMEHEADER, dwChecksum));
}

CNetworkFrame::~CNetworkFrame() {
  m_bValid = false;
  m_pHeader = nullptr;
}

DWORD CNetworkFrame::GetType() const {
  return ReadLe32(reinterpret_cast<const unsigned char *>(m_pHeader) +
                  offsetof(tagFRAMEHEADER, dwType));
}

void CheckFrames(const unsigned char *const *ppbyData, const DWORD *pdwLength, DWORD dwCount,
                 bool *pbValid) {
  constexpr DWORD kLanes = orvane::kChecksumLanes;
  // Fewer frames than this left over are checked one by one: cheaper than a pass
  // of the lanes.
  constexpr DWORD kWorthALanePass = 3;
  const unsigned char *apbyPayload[kLanes];
  DWORD adwIndex[kLanes];
  DWORD dwLanes = 0;
  const auto CheckLanes = [&]() {
    uint32_t adwSum[kLanes];
    orvane::PayloadChecksums(apbyPayload, dwLanes, ORVANE_FRAME_PAYLOAD_SIZE, adwSum);
    for (DWORD k = 0; k < dwLanes; ++k) {
      pbValid[adwIndex[k]] =
          adwSum[k] == ReadLe32(ppbyData[adwIndex[k]] + offsetof(tagFRAMEHEADER, dwChecksum));
    }
    dwLanes = 0;
  };
  for (DWORD i = 0; i < dwCount; ++i) {
    if (ppbyData[i] == nullptr || pdwLength[i] != ORVANE_FRAME_LENGTH) {
      pbValid[i] = CNetworkFrame(ppbyData[i], pdwLength[i]).IsValid();
      continue;
    }
    apbyPayload[dwLanes] = ppbyData[i] + kFrameHeaderSize;
    // Skipped frames take no lane, so each lane remembers where its result goes: if frame 1 is
    // short, lane 1 holds frame 2.
    adwIndex[dwLanes] = i;
    if (++dwLanes == kLanes) CheckLanes();
  }
  // Of 70 full-length frames, 64 went in two passes and the 6 left make a third; of 66, the 2 left
  // go singly.
  if (dwLanes >= kWorthALanePass) {
    CheckLanes();
    return;
  }
  for (DWORD k = 0; k < dwLanes; ++k) {
    pbValid[adwIndex[k]] = CNetworkFrame(ppbyData[adwIndex[k]], ORVANE_FRAME_LENGTH).IsValid();
  }
}
