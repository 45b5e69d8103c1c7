// CFrameQueue: collects the frames of one type until they make up a record.
//
// A record is complete when the configured number of frames has arrived, or when a
// frame arrives more than 1000 ms after the record's first frame (that frame
// belongs to the record). Frames are kept whole, back to back, in arrival order.
// Times are arrival ticks in ms, compared by unsigned difference across the wrap.
// Used by one thread at a time; no lock.
#ifndef ORVANE_FRAMES_FRAMEQUEUE_H
#define ORVANE_FRAMES_FRAMEQUEUE_H

#include "frames/ByteBuffer.h"
#include "hostutil/HostTypes.h"

class CFrameQueue {
 public:
  // Unparametrised: frame length 0, so every non-empty frame is refused.
  // Throws std::bad_alloc when the storage cannot be had.
  CFrameQueue();
  virtual ~CFrameQueue();
  CFrameQueue(const CFrameQueue &) = delete;
  CFrameQueue &operator=(const CFrameQueue &) = delete;

  // Frames already collected stay.
  void SetParameters(const DWORD &dwFramesPerRecord, const DWORD &dwFrameLength,
                     const int &iQueueNumber);
  // False, with the queue unchanged, for a frame of another length than the
  // configured one, or when the storage cannot take the frame.
  bool AddFrame(const unsigned char *pbyData, const DWORD &dwLength, const DWORD &dwTime) {
    if (dwLength != m_dwFrameLength) return false;
    // Appended first, so a frame the storage cannot take is not counted either.
    if (!m_Frames.Append(pbyData, dwLength)) return false;
    if (m_dwFrameCount == 0) m_dwFirstFrameTime = dwTime;
    ++m_dwFrameCount;
    if (m_dwFrameCount >= m_dwFramesPerRecord || dwTime - m_dwFirstFrameTime > m_dwMaxSpan) {
      m_bComplete = true;
    }
    return true;
  }
  bool IsComplete() const { return m_bComplete; }
  // Drops the collected frames; the parameters and the storage stay.
  void Reset();

  DWORD GetFirstFrameTime() const { return m_dwFirstFrameTime; }
  DWORD GetFrameCount() const { return m_dwFrameCount; }
  DWORD GetFrameLength() const { return m_dwFrameLength; }
  int GetQueueNumber() const { return m_iQueueNumber; }
  const unsigned char *GetData() const { return m_Frames.GetData(); }
  DWORD GetDataLength() const { return m_Frames.GetLength(); }

 private:
  static constexpr DWORD kInitialCapacity = 0x20000;

  DWORD m_dwMaxSpan;          // ms after the first frame beyond which a frame closes the record
  bool m_bComplete;           // the record being collected is complete
  DWORD m_dwFirstFrameTime;   // arrival tick (ms) of the record's first frame
  DWORD m_dwFrameLength;      // the only frame length accepted, bytes
  DWORD m_dwFrameCount;       // frames collected for the current record
  DWORD m_dwFramesPerRecord;  // frames that complete a record
  CByteBuffer m_Frames;       // the collected frames, back to back
  int m_iQueueNumber;         // the queue's number in its records; -1 unparametrised
};

#endif  // ORVANE_FRAMES_FRAMEQUEUE_H
