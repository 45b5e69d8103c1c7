#include "link/ReceivePath.h"

#include <algorithm>
#include <cstddef>

#include "frames/NetworkFrame.h"
#include "frames/Record.h"
#include "platform/UtilityLibrary.h"

CReceivePath::CReceivePath(const DWORD (&adwQueueFrames)[2], DWORD dwFrameLength,
                           DWORD dwRecordBufferSize, CLinkCounters &counters, RECORDOUT pfnOut,
                           void *pOutContext)
    : m_dwQueueFrames{adwQueueFrames[0], adwQueueFrames[1]},
      m_Counters(counters),
      m_pfnOut(pfnOut),
      m_pOutContext(pOutContext),
      m_pRecordBuffer(std::make_unique<CByteBuffer>(dwRecordBufferSize)) {
  for (int i = 0; i < 2; ++i) m_FrameQueue[i].SetParameters(m_dwQueueFrames[i], dwFrameLength, i);
}

CReceivePath::~CReceivePath() {
  for (const CFrameQueue &queue : m_FrameQueue)
    m_Counters.m_FramesDiscarded.Add(queue.GetFrameCount());
}

void CReceivePath::ProcessRead(const unsigned char *const *ppbyData, const DWORD *pdwLength,
                               const tagUDPARRIVAL *pArrival, DWORD dwCount) {
  // A read of the socket's fits at once; a longer batch is taken in parts.
  constexpr DWORD kPart = UDP_DATAGRAMS_PER_READ;
  bool abValid[kPart];
  for (DWORD dwDone = 0; dwDone < dwCount; dwDone += kPart) {
    const DWORD dwPart = std::min(kPart, dwCount - dwDone);
    CheckFrames(ppbyData + dwDone, pdwLength + dwDone, dwPart, abValid);
    for (DWORD i = 0; i < dwPart; ++i) {
      const tagUDPARRIVAL &arrival = pArrival[dwDone + i];
      Process(ppbyData[dwDone + i], pdwLength[dwDone + i], arrival.dwTick, &arrival.time,
              abValid[i]);
    }
  }
}

bool CReceivePath::ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength,
                                const DWORD &dwTime) {
  // The check reads only the datagram, so making it first changes nothing.
  return Process(pbyData, dwLength, dwTime, nullptr, CNetworkFrame(pbyData, dwLength).IsValid());
}

// Refusals are routine input: each is counted by its cause and answered with false,
// never thrown, so a flood of bad datagrams costs no unwind. The comments name each
// case's fixed text.
bool CReceivePath::Process(const unsigned char *pbyData, DWORD dwLength, DWORD dwTime,
                           const tagTIMEZQ *pTime, bool bValid) {
  m_Counters.m_Datagrams.Add();
  if (dwLength == 0) {
    m_Counters.Refuse(ERefusal::kEmpty, 0, m_Counters.m_Empty);
    return true;
  }
  if (pbyData == nullptr) return false;  // "pbyData is NULL"
  if (!bValid) {                         // "Orvane network frame is invalid"
    if (dwLength < kFrameHeaderSize) {
      m_Counters.Refuse(ERefusal::kShort, dwLength, m_Counters.m_Short);
    } else {
      m_Counters.Refuse(ERefusal::kBadChecksum, dwLength, m_Counters.m_BadChecksum);
    }
    return false;
  }
  const int iQueue = QueueOf(pbyData);
  if (iQueue < 0) return Abandon(nullptr);  // "pFrameQueue is invalid"
  CFrameQueue *pQueue = &m_FrameQueue[iQueue];
  try {
    if (!pQueue->AddFrame(pbyData, dwLength, dwTime)) {  // "pFrameQueue->AddFrame() failed"
      m_Counters.Refuse(ERefusal::kWrongLength, dwLength, m_Counters.m_WrongLength);
      return Abandon(pQueue);
    }
    m_Counters.m_Frames[iQueue].Add();
    if (pQueue->GetFrameCount() == 1) {
      // A datagram handed over with its tick alone is dated by the tick; a tick the
      // clock cannot place leaves the time 0.
      m_FirstArrival[iQueue] = tagTIMEZQ{};
      if (pTime != nullptr) {
        m_FirstArrival[iQueue] = *pTime;
      } else {
        CSystemTime::TimeStampToZqTime(dwTime, &m_FirstArrival[iQueue]);
      }
    }
    if (!pQueue->IsComplete() || Publish(iQueue)) return true;
  } catch (...) {
  }
  return Abandon(pQueue);
}

int CReceivePath::QueueOf(const unsigned char *pbyData) {
  const DWORD dwType = ReadLe32(pbyData + offsetof(tagFRAMEHEADER, dwType));
  if (dwType == 1) return 0;
  if (dwType == 2) return 1;
  m_Counters.Refuse(ERefusal::kUnknownType, dwType, m_Counters.m_UnknownType);
  return -1;
}

bool CReceivePath::Publish(int iQueue) {
  CFrameQueue &queue = m_FrameQueue[iQueue];
  if (!FormatRecord(&queue)) return false;  // "FormatRecord() failed"
  m_Counters.m_Records[iQueue].Add();
  if (queue.GetFrameCount() < m_dwQueueFrames[iQueue]) m_Counters.m_RecordsBySpan[iQueue].Add();
  // The record's time is its first frame's arrival, not this datagram's.
  if (!m_pfnOut(m_pOutContext, m_pRecordBuffer->GetData(), m_pRecordBuffer->GetLength(),
                queue.GetFirstFrameTime())) {
    return false;  // "NotifySubscribers failed"
  }
  m_pRecordBuffer->Empty();
  queue.Reset();
  return true;
}

bool CReceivePath::Abandon(CFrameQueue *pQueue) {
  m_pRecordBuffer->Empty();
  if (pQueue != nullptr) {
    m_Counters.m_FramesDiscarded.Add(pQueue->GetFrameCount());
    pQueue->Reset();
  }
  return false;
}

bool CReceivePath::FormatRecord(const CFrameQueue *pFrameQueue) {
  if (pFrameQueue == nullptr) return false;
  const int iQueue = pFrameQueue == &m_FrameQueue[0] ? 0 : pFrameQueue == &m_FrameQueue[1] ? 1 : -1;
  tagTIMEZQ time{};
  if (iQueue >= 0) {
    time = m_FirstArrival[iQueue];
  } else {
    // Not a queue of this path's: its tick is all there is.
    CSystemTime::TimeStampToZqTime(pFrameQueue->GetFirstFrameTime(), &time);
  }
  return orvane::AppendRecord(*pFrameQueue, time, *m_pRecordBuffer);
}
