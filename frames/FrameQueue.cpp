/*
 * Sets a queue's parameters and starts it on its next record; the collecting itself is done by
 * AddFrame, inline in the header.
 */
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

void CFrameQueue::Reset() {
  m_dwFirstFrameTime = 0;
  // With the count at 0, the next AddFrame takes its own time as the record's first.
  m_dwFrameCount = 0;
  m_bComplete = false;
  m_Frames.Empty();
}
