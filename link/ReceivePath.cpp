// The receive path: every datagram the socket delivers, on the socket's thread.

#include <algorithm>
#include <cstddef>

#include "frames/NetworkFrame.h"
#include "frames/Record.h"
#include "link/RecordSubscriber.h"
#include "link/VehicleIF.h"

bool CVehicleIF::ReceiveCallback(const void *pContext, const unsigned char *pbyData,
                                 const DWORD &dwLength, const DWORD &dwTime) {
  if (pContext == nullptr) return false;
  try {
    // The socket holds the context as given by the interface, which is not const.
    static_cast<CVehicleIF *>(const_cast<void *>(pContext))->ProcessFrame(pbyData, dwLength,
                                                                          dwTime);
    return true;
  } catch (...) {
    return false;
  }
}

bool CVehicleIF::ReceiveBatchCallback(const void *pContext, const unsigned char *const *ppbyData,
                                      const DWORD *pdwLength, const DWORD &dwCount,
                                      const DWORD &dwTime) {
  if (pContext == nullptr) return false;
  try {
    static_cast<CVehicleIF *>(const_cast<void *>(pContext))
        ->ProcessBatch(ppbyData, pdwLength, dwCount, dwTime);
    return true;
  } catch (...) {
    return false;
  }
}

void CVehicleIF::ProcessBatch(const unsigned char *const *ppbyData, const DWORD *pdwLength,
                              DWORD dwCount, const DWORD &dwTime) {
  // The socket's reads are at most this long; a longer batch is taken in parts.
  constexpr DWORD kPart = 32;
  bool abValid[kPart];
  for (DWORD dwDone = 0; dwDone < dwCount; dwDone += kPart) {
    const DWORD dwPart = std::min(kPart, dwCount - dwDone);
    CheckFrames(ppbyData + dwDone, pdwLength + dwDone, dwPart, abValid);
    for (DWORD i = 0; i < dwPart; ++i) {
      ProcessChecked(ppbyData[dwDone + i], pdwLength[dwDone + i], dwTime, abValid[i]);
    }
  }
}

bool CVehicleIF::ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength,
                              const DWORD &dwTime) {
  // The check reads only the datagram, so making it first changes nothing.
  return ProcessChecked(pbyData, dwLength, dwTime, CNetworkFrame(pbyData, dwLength).IsValid());
}

bool CVehicleIF::ProcessChecked(const unsigned char *pbyData, const DWORD &dwLength,
                                const DWORD &dwTime, bool bValid) {
  m_Counters.m_Datagrams.Add();
  try {
    // A store of the tick already there would change nothing.
    if (dwTime != m_dwStoredReceive) {
      StoreLastReceive(dwTime);
      m_Counters.StoreLastDatagramTick(dwTime);
    }
  } catch (...) {
  }
  if (dwLength == 0) {
    m_Counters.Refuse(ERefusal::kEmpty, 0, m_Counters.m_Empty);
    return true;
  }

  // Refusals are routine input: each is counted by its cause and answered with
  // false, never thrown, so a flood of bad datagrams costs no unwind. After a
  // refusal past the check, or a record that did not get out, the record buffer
  // and the datagram's queue start afresh. The comments name each case's fixed text.
  bool bFailed = false;
  CFrameQueue *pQueue = nullptr;
  try {
    if (pbyData == nullptr) return false;  // "pbyData is NULL"
    if (!bValid) {                         // "Orvane network frame is invalid"
      if (dwLength < kFrameHeaderSize) {
        m_Counters.Refuse(ERefusal::kShort, dwLength, m_Counters.m_Short);
      } else {
        m_Counters.Refuse(ERefusal::kBadChecksum, dwLength, m_Counters.m_BadChecksum);
      }
      return false;
    }
    const DWORD dwType = ReadLe32(pbyData + offsetof(tagFRAMEHEADER, dwType));
    int iQueue = -1;
    if (dwType == 1) {
      iQueue = 0;
    } else if (dwType == 2) {
      iQueue = 1;
    } else {
      m_Counters.Refuse(ERefusal::kUnknownType, dwType, m_Counters.m_UnknownType);
      bFailed = true;  // "pFrameQueue is invalid"
    }
    if (!bFailed) {
      pQueue = &m_FrameQueue[iQueue];
      if (pQueue->AddFrame(pbyData, dwLength, dwTime)) {
        m_Counters.m_Frames[iQueue].Add();
      } else {
        m_Counters.Refuse(ERefusal::kWrongLength, dwLength, m_Counters.m_WrongLength);
        bFailed = true;  // "pFrameQueue->AddFrame() failed"
      }
    }
    if (!bFailed && pQueue->IsComplete()) {
      if (!FormatRecord(pQueue)) {
        bFailed = true;  // "FormatRecord() failed"
      } else {
        const DWORD dwRecordTime = pQueue->GetFirstFrameTime();
        const DWORD dwRecordLength = m_pRecordBuffer->GetLength();
        m_Counters.m_Records[iQueue].Add();
        if (pQueue->GetFrameCount() < m_dwQueueFrames[iQueue]) {
          m_Counters.m_RecordsBySpan[iQueue].Add();
        }
        if (!NotifySubscribers(m_pRecordBuffer->GetData(), dwRecordLength, dwRecordTime)) {
          bFailed = true;  // "NotifySubscribers failed"
        }
        m_pRecordBuffer->Empty();
        pQueue->Reset();
      }
    }
  } catch (...) {
    bFailed = true;
  }
  if (!bFailed) return true;
  if (m_pRecordBuffer) m_pRecordBuffer->Empty();
  if (pQueue != nullptr) {
    DiscardFrames(*pQueue);
    pQueue->Reset();
  }
  return false;
}

void CVehicleIF::DiscardFrames(const CFrameQueue &queue) {
  m_Counters.m_FramesDiscarded.Add(queue.GetFrameCount());
}

bool CVehicleIF::FormatRecord(const CFrameQueue *pFrameQueue) {
  if (pFrameQueue == nullptr || m_pRecordBuffer == nullptr) return false;
  // A tick the clock cannot place leaves the time 0.
  tagTIMEZQ time{};
  CSystemTime::TimeStampToZqTime(pFrameQueue->GetFirstFrameTime(), &time);
  return orvane::AppendRecord(*pFrameQueue, time, *m_pRecordBuffer);
}

bool CVehicleIF::NotifySubscribers(const unsigned char *pbyRecord, const DWORD &dwLength,
                                   const DWORD &dwTime) {
  try {
    CCriticalGuard guard(m_csSubscribers);
    if (m_Subscribers.empty()) return false;
    bool bAll = true;
    const CSubscriber *pPrevious = nullptr;
    for (const CSubscriber &subscriber : m_Subscribers) {
      // A sensor behind another of its index stands by: the host gets each record
      // once per index.
      if (pPrevious != nullptr && pPrevious->m_iSensorIndex == subscriber.m_iSensorIndex) continue;
      pPrevious = &subscriber;
      if (!subscriber.m_pParent->WriteRecord(pbyRecord, dwLength, dwTime)) {
        m_Counters.m_RecordsRefused.Add();
        bAll = false;
      }
    }
    return bAll;
  } catch (...) {
    return false;
  }
}
