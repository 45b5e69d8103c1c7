#include "hostutil/UDPSocket.h"

// winsock2.h before windows.h, or windows.h brings the old Winsock in.
#include <winsock2.h>
// (apart, so that the order stays)
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Arrival.h"
#include "Clock.h"
#include "Receiver.h"
#include "hostutil/SystemTime.h"

namespace {

constexpr unsigned kBatch = UDP_DATAGRAMS_PER_READ;   // datagrams read per wake-up
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;  // system queue that rides out bursts
constexpr DWORD kLargestDatagram = 65536;             // no IPv4 datagram is longer
// The buffers start this far apart beyond their size: with a stride of exactly
// 64 KiB every buffer's first bytes would fall in the same cache sets.
constexpr size_t kBufferStagger = 5 * 64;

// Winsock's receive timestamps (Windows 10 2004 and later), spelled out here since
// the system's headers declare them only for builds that require that version.
constexpr DWORD kSioTimestamping = _WSAIOW(IOC_VENDOR, 235);
constexpr ULONG kTimestampingFlagRx = 0x1;
constexpr INT kSoTimestamp = 0x300A;  // control message: the arrival, a performance count
struct TimestampingConfig {
  ULONG Flags;
  USHORT TxTimestampsBuffered;
};
// Room for one timestamp message.
constexpr size_t kControlBytes = WSA_CMSG_SPACE(sizeof(UINT64));

// One reference to Winsock for as long as it lives: each socket holds its own, so
// the library needs no start-up call from its user.
class WinsockUser {
 public:
  WinsockUser() {
    WSADATA data;
    m_iError = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() {
    if (m_iError == 0) WSACleanup();
  }
  WinsockUser(const WinsockUser &) = delete;
  WinsockUser &operator=(const WinsockUser &) = delete;

  // 0, or why Winsock did not start.
  int Error() const { return m_iError; }

 private:
  int m_iError;  // WSAStartup's result
};

// Owns one socket and closes it.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  ~UniqueSocket() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  }
  UniqueSocket(const UniqueSocket &) = delete;
  UniqueSocket &operator=(const UniqueSocket &) = delete;

  void Reset(SOCKET socket) {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = socket;
  }
  SOCKET Get() const { return m_socket; }

 private:
  SOCKET m_socket = INVALID_SOCKET;  // the socket; INVALID_SOCKET when none
};

// Owns one event handle and closes it.
class UniqueEvent {
 public:
  UniqueEvent() = default;
  ~UniqueEvent() {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
  }
  UniqueEvent(const UniqueEvent &) = delete;
  UniqueEvent &operator=(const UniqueEvent &) = delete;

  void Reset(HANDLE hEvent) {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
    m_hEvent = hEvent;
  }
  HANDLE Get() const { return m_hEvent; }

 private:
  HANDLE m_hEvent = nullptr;  // the event; NULL when none
};

}  // namespace

// The socket and everything its thread touches.
class hostutil::Receiver {
 public:
  // Exactly one of pfnDatagram and pfnBatch is set.
  Receiver(DWORD dwSender, UDPRECEIVECALLBACK pfnDatagram, UDPBATCHCALLBACK pfnBatch,
           void *pContext, DWORD dwMaxDatagram);
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // Opens and binds the socket; throws std::system_error naming the port.
  void Open(unsigned short wPort);
  // The receive loop, until Stop.
  void Run();
  // Ends Run: wakes it from its wait when bWake, else only after the running callback.
  void Stop(bool bWake);
  unsigned short Port() const { return m_wPort; }
  void Statistics(tagUDPSTATISTICS &stats);

 private:
  // Reads and delivers what is queued, up to kBatch datagrams; returns how many
  // were read.
  unsigned ReceiveBatch();
  // Reads one datagram into buffer i; false when none is queued. bAccepted: it is
  // whole and from the named sender.
  bool ReceiveOne(unsigned i, DWORD &dwLength, bool &bAccepted);
  // Counts a datagram of another sender than the named one.
  void CountForeign(DWORD dwFrom);
  // Asks Winsock to date each datagram; false where it cannot (before Windows 10
  // 2004, and under Wine).
  bool DateDatagrams();
  // Reads one datagram into buffer i with its timestamp, as recvfrom would.
  int ReceiveDated(unsigned i, sockaddr_in &source, int &cbSource);

  WinsockUser m_winsock;                   // keeps Winsock up while the socket exists
  UniqueSocket m_socket;                   // the bound UDP socket
  UniqueEvent m_readable;                  // set by Winsock when datagrams are queued
  UniqueEvent m_wake;                      // set by Stop to end the thread's wait
  unsigned short m_wPort = 0;              // the port bound, host byte order
  const DWORD m_dwSender;                  // only sender delivered, host byte order; 0: any
  DWORD m_dwReceiveBuffer = 0;             // receive buffer granted, bytes; 0: unknown
  const UDPRECEIVECALLBACK m_pfnDatagram;  // called once per accepted datagram, or NULL
  const UDPBATCHCALLBACK m_pfnBatch;       // called once per batch, or NULL
  void *const m_pContext;                  // passed to m_pfnCallback
  const DWORD m_dwMaxDatagram;             // longest datagram delivered, bytes
  const size_t m_cbBuffer;                 // bytes read per datagram: m_dwMaxDatagram capped
  size_t m_cbStride = 0;                   // distance between two buffers, bytes
  std::unique_ptr<char[]> m_pBuffers;      // kBatch buffers of m_cbBuffer bytes, allocated once
  std::array<const unsigned char *, kBatch> m_apbyData{};  // the batch's datagrams to deliver
  std::array<DWORD, kBatch> m_adwLength{};                 // and their lengths, bytes
  std::array<tagUDPARRIVAL, kBatch> m_aArrival{};          // and their arrivals
  LPFN_WSARECVMSG m_pfnRecvMsg = nullptr;                  // set while Winsock dates each datagram
  std::array<bool, kBatch> m_abDated{};    // buffer i's datagram carried Winsock's date
  std::array<UINT64, kBatch> m_aqwDate{};  // and the date, a performance count
  std::array<std::array<char, kControlBytes>, kBatch> m_aControl{};  // its control data
  std::atomic<bool> m_bStop{false};       // set once: no callback starts after it is seen
  std::atomic<uint64_t> m_ullForeign{0};  // datagrams of other senders
  std::atomic<DWORD> m_dwLastForeign{0};  // the latest other sender, host byte order
};

hostutil::Receiver::Receiver(DWORD dwSender, UDPRECEIVECALLBACK pfnDatagram,
                             UDPBATCHCALLBACK pfnBatch, void *pContext, DWORD dwMaxDatagram)
    : m_dwSender(dwSender),
      m_pfnDatagram(pfnDatagram),
      m_pfnBatch(pfnBatch),
      m_pContext(pContext),
      m_dwMaxDatagram(dwMaxDatagram),
      m_cbBuffer(std::min(dwMaxDatagram, kLargestDatagram)) {
  // At least one byte each, so even a zero-length datagram has a valid pointer.
  m_cbStride = (std::max<size_t>(m_cbBuffer, 1) + 63) / 64 * 64 + kBufferStagger;
  m_pBuffers.reset(new char[kBatch * m_cbStride]);
}

void hostutil::Receiver::Open(unsigned short wPort) {
  if (m_winsock.Error() != 0) {
    throw OpenError("start Winsock for", wPort, m_winsock.Error());
  }
  m_socket.Reset(WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (m_socket.Get() == INVALID_SOCKET) {
    throw OpenError("open a socket for", wPort, WSAGetLastError());
  }
  // No other socket may bind the port beside this one, with or without SO_REUSEADDR.
  const BOOL bOn = TRUE;
  if (setsockopt(m_socket.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char *>(&bOn), sizeof bOn) != 0) {
    throw OpenError("claim", wPort, WSAGetLastError());
  }
  const int iSize = kReceiveBufferBytes;
  setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&iSize),
             sizeof iSize);
  int iGranted = 0;
  int cbGranted = sizeof iGranted;
  if (getsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&iGranted),
                 &cbGranted) == 0 &&
      iGranted > 0) {
    m_dwReceiveBuffer = static_cast<DWORD>(iGranted);
  }
  // Otherwise an ICMP "port unreachable" for some earlier datagram fails the next
  // receive; this socket never sends, so such a report is never ours.
  BOOL bReport = FALSE;
  DWORD cbReturned = 0;
  WSAIoctl(m_socket.Get(), SIO_UDP_CONNRESET, &bReport, sizeof bReport, nullptr, 0, &cbReturned,
           nullptr, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(m_socket.Get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    throw OpenError("bind", wPort, WSAGetLastError());
  }
  int cbAddr = sizeof addr;
  if (getsockname(m_socket.Get(), reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0) {
    throw OpenError("read the address of", wPort, WSAGetLastError());
  }
  m_wPort = ntohs(addr.sin_port);
  if (!DateDatagrams()) m_pfnRecvMsg = nullptr;
  m_readable.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  m_wake.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (m_readable.Get() == nullptr || m_wake.Get() == nullptr) {
    throw OpenError("create the wake-up events for", wPort, static_cast<int>(GetLastError()));
  }
  // Also makes the socket non-blocking.
  if (WSAEventSelect(m_socket.Get(), m_readable.Get(), FD_READ) != 0) {
    throw OpenError("watch", wPort, WSAGetLastError());
  }
}

void hostutil::Receiver::Run() {
  const std::array<HANDLE, 2> ahWait = {m_wake.Get(), m_readable.Get()};
  while (!m_bStop.load(std::memory_order_acquire)) {
    const DWORD dwWait =
        WaitForMultipleObjects(static_cast<DWORD>(ahWait.size()), ahWait.data(), FALSE, INFINITE);
    if (dwWait != WAIT_OBJECT_0 + 1) {
      return;  // woken to stop, or the handles are broken: nothing more can arrive
    }
    // The event is set once per arrival into an empty queue, so read until the
    // queue is empty; a short batch means it is.
    while (ReceiveBatch() == kBatch && !m_bStop.load(std::memory_order_acquire)) {
    }
  }
}

bool hostutil::Receiver::DateDatagrams() {
  TimestampingConfig config{};
  config.Flags = kTimestampingFlagRx;
  DWORD cbReturned = 0;
  if (WSAIoctl(m_socket.Get(), kSioTimestamping, &config, sizeof config, nullptr, 0, &cbReturned,
               nullptr, nullptr) != 0) {
    return false;
  }
  GUID guid = WSAID_WSARECVMSG;
  return WSAIoctl(m_socket.Get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid,
                  &m_pfnRecvMsg, sizeof m_pfnRecvMsg, &cbReturned, nullptr, nullptr) == 0 &&
         m_pfnRecvMsg != nullptr;
}

int hostutil::Receiver::ReceiveDated(unsigned i, sockaddr_in &source, int &cbSource) {
  WSABUF buffer;
  buffer.buf = m_pBuffers.get() + i * m_cbStride;
  buffer.len = static_cast<ULONG>(m_cbBuffer);
  WSAMSG msg{};
  msg.name = reinterpret_cast<sockaddr *>(&source);
  msg.namelen = cbSource;
  msg.lpBuffers = &buffer;
  msg.dwBufferCount = 1;
  msg.Control.buf = m_aControl[i].data();
  msg.Control.len = static_cast<ULONG>(kControlBytes);
  DWORD cbRead = 0;
  if (m_pfnRecvMsg(m_socket.Get(), &msg, &cbRead, nullptr, nullptr) != 0) return -1;
  cbSource = msg.namelen;
  m_abDated[i] = false;
  for (WSACMSGHDR *pControl = WSA_CMSG_FIRSTHDR(&msg); pControl != nullptr;
       pControl = WSA_CMSG_NXTHDR(&msg, pControl)) {
    if (pControl->cmsg_level == SOL_SOCKET && pControl->cmsg_type == kSoTimestamp &&
        pControl->cmsg_len >= WSA_CMSG_LEN(sizeof(UINT64))) {
      std::memcpy(&m_aqwDate[i], WSA_CMSG_DATA(pControl), sizeof(UINT64));
      m_abDated[i] = true;
    }
  }
  return static_cast<int>(cbRead);
}

bool hostutil::Receiver::ReceiveOne(unsigned i, DWORD &dwLength, bool &bAccepted) {
  sockaddr_in source{};
  int cbSource = sizeof source;
  m_abDated[i] = false;
  const int iRead = m_pfnRecvMsg != nullptr
                        ? ReceiveDated(i, source, cbSource)
                        : recvfrom(m_socket.Get(), m_pBuffers.get() + i * m_cbStride,
                                   static_cast<int>(m_cbBuffer), 0,
                                   reinterpret_cast<sockaddr *>(&source), &cbSource);
  bAccepted = false;
  if (iRead < 0) {
    const int iError = WSAGetLastError();
    // A datagram longer than the buffer is dropped; a reset is a stale report
    // about an earlier datagram. Both leave the queue as it is, so read on.
    return iError == WSAEMSGSIZE || iError == WSAECONNRESET;
  }
  dwLength = static_cast<DWORD>(iRead);
  if (dwLength > m_dwMaxDatagram) return true;
  // The sender check is the socket's own: the system has no filter for it.
  if (m_dwSender != 0) {
    const bool bNamed = cbSource >= static_cast<int>(sizeof source) && source.sin_family == AF_INET;
    const DWORD dwFrom = bNamed ? ntohl(source.sin_addr.s_addr) : 0;
    if (dwFrom != m_dwSender) {
      CountForeign(dwFrom);
      return true;
    }
  }
  bAccepted = true;
  return true;
}

void hostutil::Receiver::CountForeign(DWORD dwFrom) {
  // Only this thread writes them; others read each whole.
  m_ullForeign.store(m_ullForeign.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (dwFrom != 0) m_dwLastForeign.store(dwFrom, std::memory_order_relaxed);
}

void hostutil::Receiver::Statistics(tagUDPSTATISTICS &stats) {
  stats.ullForeign = m_ullForeign.load(std::memory_order_relaxed);
  stats.dwLastForeignSender = m_dwLastForeign.load(std::memory_order_relaxed);
  // Winsock has no count of the datagrams it could not queue.
  stats.ullKernelDrops = UDP_DROPS_UNKNOWN;
  stats.dwReceiveBuffer = m_dwReceiveBuffer;
  stats.dwTimeSource = m_pfnRecvMsg != nullptr ? UDP_TIME_KERNEL : UDP_TIME_READ;
}

unsigned hostutil::Receiver::ReceiveBatch() {
  unsigned cRead = 0;
  unsigned cDeliver = 0;
  DWORD dwLength = 0;
  bool bAccepted = false;
  // Each accepted datagram is read into the next free buffer, so the batch's
  // datagrams lie in arrival order.
  while (cRead < kBatch && ReceiveOne(cDeliver, dwLength, bAccepted)) {
    ++cRead;
    if (!bAccepted) continue;
    m_apbyData[cDeliver] =
        reinterpret_cast<const unsigned char *>(m_pBuffers.get() + cDeliver * m_cbStride);
    m_adwLength[cDeliver] = dwLength;
    ++cDeliver;
  }
  if (cDeliver == 0) return cRead;
  // One reading of the clocks places Winsock's dates on both clocks, and dates the
  // datagrams it did not.
  const ClockReading now = ReadClocks();
  for (unsigned i = 0; i < cDeliver; ++i) {
    const int64_t llAgeNs =
        now.llMonotonicNs - PerformanceCountNs(static_cast<int64_t>(m_aqwDate[i]));
    m_aArrival[i] =
        m_abDated[i] && llAgeNs >= 0 ? ArrivalAt(now.llRealtimeNs - llAgeNs, now) : ArrivalAt(now);
  }
  // The callback is the module's; its failure must not end the receiver, nor cost
  // the datagrams after the one it failed on.
  if (m_pfnBatch != nullptr) {
    if (!m_bStop.load(std::memory_order_acquire)) {
      try {
        m_pfnBatch(m_pContext, m_apbyData.data(), m_adwLength.data(), m_aArrival.data(), cDeliver);
      } catch (...) {
      }
    }
    return cRead;
  }
  for (unsigned i = 0; i < cDeliver && !m_bStop.load(std::memory_order_acquire); ++i) {
    try {
      m_pfnDatagram(m_pContext, m_apbyData[i], m_adwLength[i], m_aArrival[i].dwTick);
    } catch (...) {
    }
  }
  return cRead;
}

void hostutil::Receiver::Stop(bool bWake) {
  m_bStop.store(true, std::memory_order_release);
  if (bWake) SetEvent(m_wake.Get());
}

void hostutil::OpenReceiver(Receiver &receiver, unsigned short wPort) { receiver.Open(wPort); }

void hostutil::RunReceiver(Receiver &receiver) { receiver.Run(); }

void hostutil::StopReceiver(Receiver &receiver, bool bWake) { receiver.Stop(bWake); }

unsigned short hostutil::ReceiverPort(const Receiver &receiver) { return receiver.Port(); }

void hostutil::ReceiverStatistics(Receiver &receiver, tagUDPSTATISTICS &stats) {
  receiver.Statistics(stats);
}

std::shared_ptr<hostutil::Receiver> hostutil::NewReceiver(DWORD dwSender,
                                                          UDPRECEIVECALLBACK pfnDatagram,
                                                          UDPBATCHCALLBACK pfnBatch, void *pContext,
                                                          DWORD dwMaxDatagram) {
  return std::make_shared<Receiver>(dwSender, pfnDatagram, pfnBatch, pContext, dwMaxDatagram);
}
