#include "link/VehicleIF.h"

#include <exception>
#include <system_error>

#include "OrvaneFrame.h"
#include "link/RecordSubscriber.h"
#include "platform/Error.h"

namespace {
constexpr DWORD kMaxDatagram = 0x10000;
static_assert(UDP_TIME_NONE == ORVANE_TIME_NONE && UDP_TIME_KERNEL == ORVANE_TIME_KERNEL &&
                  UDP_TIME_READ == ORVANE_TIME_READ,
              "the socket's time sources are the statistics'");

// Adds a socket's figures to those of the sockets before it; the buffer is the
// latest socket's.
void AddUp(tagUDPSTATISTICS &total, const tagUDPSTATISTICS &socket) {
  total.ullForeign += socket.ullForeign;
  if (socket.dwLastForeignSender != 0) total.dwLastForeignSender = socket.dwLastForeignSender;
  const bool bUnknown =
      total.ullKernelDrops == UDP_DROPS_UNKNOWN || socket.ullKernelDrops == UDP_DROPS_UNKNOWN;
  total.ullKernelDrops =
      bUnknown ? UDP_DROPS_UNKNOWN : total.ullKernelDrops + socket.ullKernelDrops;
  total.dwReceiveBuffer = socket.dwReceiveBuffer;
  total.dwTimeSource = socket.dwTimeSource;
}
}  // namespace

CVehicleIF::CVehicleIF(const unsigned short &wPort, const DWORD &dwSender)
    : m_wPort(wPort),
      m_dwSender(dwSender),
      // The path exists before a socket that could deliver into it.
      m_pReceivePath(NewReceivePath()) {
  OpenSocket();
}

CVehicleIF::~CVehicleIF() {
  try {
    m_pSocket.reset();
    m_pReceivePath.reset();
    CCriticalGuard guard(m_csSubscribers);
    m_Subscribers.clear();
  } catch (...) {
  }
}

std::unique_ptr<CReceivePath> CVehicleIF::NewReceivePath() {
  return std::make_unique<CReceivePath>(m_dwQueueFrames, ORVANE_FRAME_LENGTH, m_dwRecordBufferSize,
                                        m_Counters, &CVehicleIF::Publish, this);
}

bool CVehicleIF::Publish(void *pContext, const unsigned char *pbyRecord, const DWORD &dwLength,
                         const DWORD &dwTime) {
  return static_cast<CVehicleIF *>(pContext)->NotifySubscribers(pbyRecord, dwLength, dwTime);
}

void CVehicleIF::OpenSocket() {
  try {
    const tagEMODE eMode = EMODE_RECEIVE;
    const bool bBroadcast = false;
    m_pSocket = std::make_unique<CUDPSocket>(eMode, m_wPort, bBroadcast, m_dwSender,
                                             &CVehicleIF::ReceiveBatchCallback, this, kMaxDatagram);
    m_strOpenFailure.clear();
  } catch (const std::system_error &e) {
    m_pSocket.reset();
    m_strOpenFailure = e.code().message();
  } catch (const std::exception &e) {
    m_pSocket.reset();
    m_strOpenFailure = e.what();
  } catch (...) {
    m_pSocket.reset();
    m_strOpenFailure = "unknown error";
  }
}

bool CVehicleIF::Subscribe(CRecordSubscriber *pParent) {
  try {
    if (pParent == nullptr) throw COrvaneError("pParent is NULL");
    const int iIndex = pParent->SubscriberIndex();
    CCriticalGuard guard(m_csSubscribers);
    auto it = m_Subscribers.begin();
    // Stops at the first higher index: with 0, 1, 1, 3 listed, a new 1 goes in before the 3.
    // NotifySubscribers needs equal indexes side by side to skip those standing by.
    for (; it != m_Subscribers.end() && it->m_iSensorIndex <= iIndex; ++it) {
      if (it->m_pParent == pParent) return true;
    }
    m_Subscribers.insert(it, CSubscriber(iIndex, pParent));
    return true;
  } catch (...) {
    return false;
  }
}

void CVehicleIF::Unsubscribe(const CRecordSubscriber *pParent) {
  CCriticalGuard guard(m_csSubscribers);
  m_Subscribers.remove_if([pParent](const CSubscriber &s) { return s.m_pParent == pParent; });
}

bool CVehicleIF::Reset() noexcept {
  try {
    std::unique_ptr<CReceivePath> pReceivePath = NewReceivePath();
    KeepSocketStatistics();
    m_pSocket.reset();
    // With the socket's thread joined, nothing else uses the old path, which counts
    // the frames of its partial records as discarded as it goes.
    m_pReceivePath = std::move(pReceivePath);
    // The latest arrival stays: a reset is no sign that the vehicle went quiet, and
    // every other sensor's health check counts silence from it.
    OpenSocket();
    return m_pSocket != nullptr;
  } catch (...) {
    return false;
  }
}

bool CVehicleIF::IsSilent() {
  // Read before the clock: the other way round, a datagram in between could wrap the difference
  // into a huge silence. The unsigned subtraction also survives the tick counter's own wrap: 0x200
  // - 0xFFFFFF00 is 0x300, or 768 ms, not yet silent.
  const DWORD dwLast = LastReceive();
  return static_cast<DWORD>(CSystemTime::GetTickCount() - dwLast) >= m_dwSilenceTimeout;
}

DWORD CVehicleIF::LastReceive() {
  CCriticalGuard guard(m_Lock);
  return m_dwLastReceive;
}

void CVehicleIF::NoteArrival(DWORD dwTime) {
  try {
    // A store of the tick already there would change nothing.
    if (dwTime != m_dwStoredReceive) {
      StoreLastReceive(dwTime);
      m_Counters.StoreLastDatagramTick(dwTime);
    }
  } catch (...) {
  }
}

void CVehicleIF::StoreLastReceive(DWORD dwTime) {
  CCriticalGuard guard(m_Lock);
  // Both must change together: ProcessChecked skips the store when the tick equals
  // m_dwStoredReceive, and IsSilent would then count from an older arrival.
  m_dwLastReceive = dwTime;
  m_dwStoredReceive = dwTime;
}

void CVehicleIF::KeepSocketStatistics() {
  if (!m_pSocket) return;
  tagUDPSTATISTICS socket;
  m_pSocket->GetStatistics(socket);
  // Once per socket: a second call before its release would add the same figures twice.
  AddUp(m_SocketsBefore, socket);
}

void CVehicleIF::GetStatistics(ORVANE_LINK_STATISTICS &stats) const {
  m_Counters.Read(stats);
  tagUDPSTATISTICS total = m_SocketsBefore;
  total.dwReceiveBuffer = 0;
  total.dwTimeSource = UDP_TIME_NONE;
  if (m_pSocket) {
    tagUDPSTATISTICS socket;
    m_pSocket->GetStatistics(socket);
    AddUp(total, socket);
  }
  stats.ullForeign = total.ullForeign;
  stats.dwLastForeignSender = total.dwLastForeignSender;
  stats.ullKernelDrops = total.ullKernelDrops;
  stats.dwReceiveBuffer = total.dwReceiveBuffer;
  stats.dwAddress = m_dwSender;
  stats.wPort = m_wPort;
  stats.wSocketOpen = m_pSocket ? 1 : 0;
  // The utility library's sources are the module's, number for number.
  stats.dwTimeSource = total.dwTimeSource;
}

// The receive path, on the socket's thread.

bool CVehicleIF::ReceiveCallback(const void *pContext, const unsigned char *pbyData,
                                 const DWORD &dwLength, const DWORD &dwTime) {
  if (pContext == nullptr) return false;
  try {
    // The socket holds the context as given by the interface, which is not const.
    static_cast<CVehicleIF *>(const_cast<void *>(pContext))
        ->ProcessFrame(pbyData, dwLength, dwTime);
    return true;
  } catch (...) {
    return false;
  }
}

bool CVehicleIF::ReceiveBatchCallback(const void *pContext, const unsigned char *const *ppbyData,
                                      const DWORD *pdwLength, const tagUDPARRIVAL *pArrival,
                                      const DWORD &dwCount) {
  if (pContext == nullptr) return false;
  try {
    static_cast<CVehicleIF *>(const_cast<void *>(pContext))
        ->ProcessBatch(ppbyData, pdwLength, pArrival, dwCount);
    return true;
  } catch (...) {
    return false;
  }
}

void CVehicleIF::ProcessBatch(const unsigned char *const *ppbyData, const DWORD *pdwLength,
                              const tagUDPARRIVAL *pArrival, DWORD dwCount) {
  if (dwCount == 0) return;
  // Every datagram of the read counts as a sign of life, refused ones too: the
  // latest arrival stands for them all.
  NoteArrival(pArrival[dwCount - 1].dwTick);
  m_pReceivePath->ProcessRead(ppbyData, pdwLength, pArrival, dwCount);
}

bool CVehicleIF::ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength,
                              const DWORD &dwTime) {
  NoteArrival(dwTime);
  return m_pReceivePath->ProcessFrame(pbyData, dwLength, dwTime);
}

bool CVehicleIF::FormatRecord(const CFrameQueue *pFrameQueue) {
  return m_pReceivePath->FormatRecord(pFrameQueue);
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
