#include "frames/FrameQueue.h"

CFrameQueue::CFrameQueue()
    : m_dwMaxSpan(1000),
      m_bComplete(false),
      m_dwFirstFrameTime(0),
      m_dwFrameLength(0),
      m_dwFrameCount(0),
      m_dwFramesPerRecord(0),
      m_Frames(kInitialCapacity),
      m_iQueueNumber(-1) {}

CFrameQueue::~CFrameQueue() = default;

void CFrameQueue::SetParameters(const DWORD &dwFramesPerRecord, const DWORD &dwFrameLength,
                                const int &iQueueNumber) {
  m_dwFramesPerRecord = dwFramesPerRecord;
  m_dwFrameLength = dwFrameLength;
  m_iQueueNumber = iQueueNumber;
}

bool CFrameQueue::AddFrame(const unsigned char *pbyData, const DWORD &dwLength,
                           const DWORD &dwTime) {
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

void CFrameQueue::Reset() {
  m_dwFirstFrameTime = 0;
  m_dwFrameCount = 0;
  m_bComplete = false;
  m_Frames.Empty();
}
