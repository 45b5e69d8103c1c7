// CByteBuffer: a growable byte buffer whose storage never shrinks.
//
// Used by one thread at a time; not copied. Growth takes twice the size needed at
// that moment; emptying keeps the storage, so a reused buffer stops allocating once
// it has held its largest content.
#ifndef ORVANE_FRAMES_BYTEBUFFER_H
#define ORVANE_FRAMES_BYTEBUFFER_H

#include <cstring>

#include "hostutil/HostTypes.h"

class CByteBuffer {
 public:
  // Throws std::bad_alloc when the storage cannot be had.
  explicit CByteBuffer(DWORD dwCapacity);
  virtual ~CByteBuffer();
  CByteBuffer(const CByteBuffer &) = delete;
  CByteBuffer &operator=(const CByteBuffer &) = delete;

  // Appends dwLength bytes (pbyData may be NULL when dwLength is 0). False, with the
  // buffer unchanged, when the storage cannot grow or the length would pass 4 GiB.
  bool Append(const unsigned char *pbyData, const DWORD &dwLength) {
    // Inline where the bytes fit: every frame of the receive path comes through here.
    if (pbyData != nullptr && dwLength <= m_dwCapacity - m_dwLength) {
      std::memcpy(m_pbyData + m_dwLength, pbyData, dwLength);
      m_dwLength += dwLength;
      return true;
    }
    return AppendGrowing(pbyData, dwLength);
  }
  unsigned char *GetData() { return m_pbyData; }
  const unsigned char *GetData() const { return m_pbyData; }
  DWORD GetLength() const { return m_dwLength; }
  DWORD GetCapacity() const { return m_dwCapacity; }
  void Empty() { m_dwLength = 0; }

 private:
  bool AppendGrowing(const unsigned char *pbyData, const DWORD &dwLength);

  DWORD m_dwCapacity;        // size of the storage, bytes
  DWORD m_dwLength;          // bytes in use from the start; never above capacity
  unsigned char *m_pbyData;  // the storage; owned
};

#endif  // ORVANE_FRAMES_BYTEBUFFER_H
