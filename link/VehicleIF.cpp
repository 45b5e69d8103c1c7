/*
 * Manages the socket from the host's side, keeps the subscriber list in order, judges silence and
 * sums the link's figures. An open socket calls back into this object on its own thread, so Reset
 * and the destructor release it before they touch the queues, the buffer or the list. A failed
 * opening is not thrown: it leaves m_pSocket NULL, which the statistics methods check for.
 */
#include "link/VehicleIF.h"

#include <exception>
#include <system_error>

#include "link/RecordSubscriber.h"
#include "platform/Error.h"

namespace {
constexpr DWORD kFrameLength = 128;
constexpr DWORD kMaxDatagram = 0x10000;

// Adds a socket's figures to those of the sockets before it; the buffer is the
// latest socket's.
void AddUp(tagUDPSTATISTICS &total, const tagUDPSTATISTICS &socket) {
  total.ullForeign += socket.ullForeign;
  if (socket.dwLastForeignSender != 0) total.dwLastForeignSender = socket.dwLastForeignSender;
  // UDP_DROPS_UNKNOWN is a marker, not a count: one socket without a figure makes the total
  // unknown, and it stays so in later sums.
  const bool bUnknown =
      total.ullKernelDrops == UDP_DROPS_UNKNOWN || socket.ullKernelDrops == UDP_DROPS_UNKNOWN;
  total.ullKernelDrops = bUnknown ? UDP_DROPS_UNKNOWN : total.ullKernelDrops + socket.ullKernelDrops;
  total.dwReceiveBuffer = socket.dwReceiveBuffer;
}
}  // namespace

CVehicleIF::CVehicleIF(const unsigned short &wPort, const DWORD &dwSender)
    : m_wPort(wPort),
      m_dwSender(dwSender),
      m_pRecordBuffer(std::make_unique<CByteBuffer>(m_dwRecordBufferSize)) {
  // The queues are set up before a socket exists that could deliver into them.
  for (int i = 0; i < 2; ++i) m_FrameQueue[i].SetParameters(m_dwQueueFrames[i], kFrameLength, i);
  OpenSocket();
}

CVehicleIF::~CVehicleIF() {
  try {
    m_pSocket.reset();
    m_pRecordBuffer.reset();
    CCriticalGuard guard(m_csSubscribers);
    m_Subscribers.clear();
  } catch (...) {
  }
}

void CVehicleIF::OpenSocket() {
  try {
    const tagEMODE eMode = EMODE_RECEIVE;
    const bool bBroadcast = false;
    // The new socket is built before the assignment frees an old one, so Reset releases the old
    // one first; otherwise both would want m_wPort at once.
    m_pSocket = std::make_unique<CUDPSocket>(eMode, m_wPort, bBroadcast, m_dwSender,
                                             &CVehicleIF::ReceiveBatchCallback, this,
                                             kMaxDatagram);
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
    KeepSocketStatistics();
    m_pSocket.reset();
    // With the socket's thread joined, nothing else touches the queues or the buffer.
    if (m_pRecordBuffer) m_pRecordBuffer->Empty();
    for (CFrameQueue &queue : m_FrameQueue) {
      DiscardFrames(queue);
      queue.Reset();
    }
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
  // The buffer size describes an open socket, so it is reported as 0 when there is none.
  total.dwReceiveBuffer = 0;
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
}
