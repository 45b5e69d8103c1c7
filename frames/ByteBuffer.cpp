/*
 * Storage management behind the inline Append, which comes here only when the bytes do not fit or
 * the pointer is null.
 */
#include "frames/ByteBuffer.h"

#include <cstdint>
#include <cstring>
#include <new>

CByteBuffer::CByteBuffer(DWORD dwCapacity)
    : m_dwCapacity(dwCapacity), m_dwLength(0), m_pbyData(new unsigned char[dwCapacity]) {}

CByteBuffer::~CByteBuffer() {
  delete[] m_pbyData;
  m_pbyData = nullptr;
  m_dwCapacity = 0;
  m_dwLength = 0;
}

bool CByteBuffer::AppendGrowing(const unsigned char *pbyData, const DWORD &dwLength) {
  if (dwLength == 0) return true;
  if (pbyData == nullptr) return false;
  // Summed in 64 bits: a 32-bit sum could wrap and skip the growth.
  const uint64_t qwNeeded = static_cast<uint64_t>(m_dwLength) + dwLength;
  if (qwNeeded > UINT32_MAX) return false;
  if (qwNeeded > m_dwCapacity) {
    // Twice the need, capped at the 32-bit limit: 90 bytes held plus 30 new need 120 and get 240.
    // Members change only after the allocation succeeds, so a failure keeps the old content.
    const uint64_t qwGrown = qwNeeded * 2 > UINT32_MAX ? UINT32_MAX : qwNeeded * 2;
    unsigned char *pbyGrown = new (std::nothrow) unsigned char[qwGrown];
    if (pbyGrown == nullptr) return false;
    if (m_dwLength != 0) std::memcpy(pbyGrown, m_pbyData, m_dwLength);
    delete[] m_pbyData;
    m_pbyData = pbyGrown;
    m_dwCapacity = static_cast<DWORD>(qwGrown);
  }
  std::memcpy(m_pbyData + m_dwLength, pbyData, dwLength);
  m_dwLength = static_cast<DWORD>(qwNeeded);
  return true;
}
