#include "frames/NetworkFrame.h"

#include "frames/Checksum.h"

CNetworkFrame::CNetworkFrame(const unsigned char *pbyData, const DWORD &dwLength)
    : m_bValid(false), m_pHeader(nullptr) {
  if (pbyData == nullptr || dwLength < kFrameHeaderSize) return;
  m_pHeader = reinterpret_cast<const tagFRAMEHEADER *>(pbyData);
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
