// The receive path: every datagram the socket delivers, on the socket's thread.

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

bool CVehicleIF::ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength,
                              const DWORD &dwTime) {
  try {
    // A store of the tick already there would change nothing.
    if (dwTime != m_dwStoredReceive) StoreLastReceive(dwTime);
  } catch (...) {
  }
  if (dwLength == 0) return true;

  // Refusals are routine input here, so they are reported by their fixed text
  // rather than thrown: a flood of bad datagrams must not cost an unwind each.
  const char *pszError = nullptr;
  CFrameQueue *pQueue = nullptr;
  try {
    if (pbyData == nullptr) return false;  // "pbyData is NULL"
    const CNetworkFrame frame(pbyData, dwLength);
    if (!frame.IsValid()) return false;  // "Orvane network frame is invalid"
    const DWORD dwType = frame.GetType();
    if (dwType == 1) {
      pQueue = &m_FrameQueue[0];
    } else if (dwType == 2) {
      pQueue = &m_FrameQueue[1];
    } else {
      pszError = "pFrameQueue is invalid";
    }
    if (pszError == nullptr && !pQueue->AddFrame(pbyData, dwLength, dwTime)) {
      pszError = "pFrameQueue->AddFrame() failed";
    }
    if (pszError == nullptr && pQueue->IsComplete()) {
      if (!FormatRecord(pQueue)) {
        pszError = "FormatRecord() failed";
      } else {
        const DWORD dwRecordTime = pQueue->GetFirstFrameTime();
        const DWORD dwRecordLength = m_pRecordBuffer->GetLength();
        if (!NotifySubscribers(m_pRecordBuffer->GetData(), dwRecordLength, dwRecordTime)) {
          pszError = "NotifySubscribers failed";
        }
        m_pRecordBuffer->Empty();
        pQueue->Reset();
      }
    }
  } catch (...) {
    pszError = "unexpected error";
  }
  if (pszError == nullptr) return true;
  if (m_pRecordBuffer) m_pRecordBuffer->Empty();
  if (pQueue != nullptr) pQueue->Reset();
  return false;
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
      if (!subscriber.m_pParent->WriteRecord(pbyRecord, dwLength, dwTime)) bAll = false;
    }
    return bAll;
  } catch (...) {
    return false;
  }
}
