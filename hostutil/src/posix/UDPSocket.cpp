#include "hostutil/UDPSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Arrival.h"
#include "Clock.h"
#include "Receiver.h"
#include "SysCalls.h"

namespace {

constexpr unsigned kBatch = UDP_DATAGRAMS_PER_READ;   // datagrams read per recvmmsg call
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;  // kernel queue that rides out bursts
constexpr DWORD kLargestDatagram = 65536;             // no IPv4 datagram is longer
// The buffers start this far apart beyond their size: with a stride of exactly
// 64 KiB every buffer's first bytes would fall in the same cache sets.
constexpr size_t kBufferStagger = 5 * 64;
// With a sender named, the socket filter cuts every other sender's datagram to
// exactly this many payload bytes, and the sender's own datagrams of this length
// one byte shorter, so a datagram of this length is foreign without its sender
// being read. Both lengths are shorter than any frame header.
constexpr DWORD kForeignMark = 2;
// A datagram read alone that waited longer than this in the socket's queue may
// have others behind it: the next read takes a batch.
constexpr int64_t kBacklogNs = 100000;
// Room for the kernel's receive timestamp of one datagram.
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(timespec));

// Owns one file descriptor and closes it, once, whatever close returns: Linux has
// released the descriptor even when close reports an error.
class UniqueFd {
 public:
  explicit UniqueFd(int (*pfnClose)(int)) : m_pfnClose(pfnClose) {}
  ~UniqueFd() {
    if (m_iFd >= 0) {
      m_pfnClose(m_iFd);
    }
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  void Reset(int iFd) {
    UniqueFd old(m_pfnClose);
    old.m_iFd = m_iFd;
    m_iFd = iFd;
  }
  int Get() const { return m_iFd; }

 private:
  int (*const m_pfnClose)(int);  // the close of the receiver's system calls
  int m_iFd = -1;                // the descriptor; -1 when none
};

// The kernel's receive timestamp of a message, in ns since 1970 UTC; false when
// the message carries none.
bool KernelTimestamp(const mmsghdr &msg, int64_t &llNs) {
  auto &hdr = const_cast<msghdr &>(msg.msg_hdr);
  for (cmsghdr *pControl = CMSG_FIRSTHDR(&hdr); pControl != nullptr;
       pControl = CMSG_NXTHDR(&hdr, pControl)) {
    if (pControl->cmsg_level == SOL_SOCKET && pControl->cmsg_type == SCM_TIMESTAMPNS &&
        pControl->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(pControl), sizeof ts);
      llNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      return true;
    }
  }
  return false;
}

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
  // Ends Run: wakes it from its read when bWake, else only after the running
  // callback.
  void Stop(bool bWake);
  unsigned short Port() const { return m_wPort; }
  void Statistics(tagUDPSTATISTICS &stats);

 private:
  // Waits for a read, reads and delivers it; false once the socket can give
  // nothing more.
  bool ReceiveBatch();
  // Reads one datagram or a batch, waiting for the first; the messages read, or -1.
  int Read();
  // Picks the next read's kind from this one's iCount messages.
  void ChooseNextRead(int iCount, const ClockReading &now);
  // Dates the uCount messages of a read into m_aArrival, by the kernel's
  // timestamps where it gave them, else by the clocks read after the read.
  void DateRead(unsigned uCount, const ClockReading &now);
  // Ends the wait of a read with a datagram of its own, where shutting the
  // reading down failed.
  void WakeByDatagram();
  // Hands the read's uDeliver datagrams to the callback, unless a stop came.
  void Deliver(unsigned uDeliver);
  // Asks the next read for the senders' addresses, or not.
  void AskSenders(bool bAsk);
  // Gathers the datagrams of the batch to deliver into m_apbyData and
  // m_adwLength, counting the foreign ones; returns how many there are.
  unsigned Sort(unsigned uCount);
  bool IsForeign(const mmsghdr &msg);
  // Has the kernel mark every other sender's datagrams (kForeignMark); false
  // when it cannot.
  bool FilterSender();
  uint64_t KernelDrops();

  const SysCalls m_sys;                    // every system call goes through these
  UniqueFd m_socket{m_sys.pfnClose};       // the bound UDP socket
  bool m_bKernelTime = false;              // the kernel dates each datagram (SO_TIMESTAMPNS)
  bool m_bOneAtATime = false;              // the next read takes one datagram, not a batch
  unsigned short m_wPort = 0;              // the port bound, host byte order
  const DWORD m_dwSender;                  // only sender delivered, host byte order; 0: any
  bool m_bFiltered = false;                // the kernel marks foreign datagrams: kForeignMark
  bool m_bAskSenders = false;              // the next read asks for the senders' addresses
  bool m_bSenderMissed = false;            // the last read counted a foreign datagram unnamed
  DWORD m_dwReceiveBuffer = 0;             // receive buffer granted, bytes; 0: unknown
  const UDPRECEIVECALLBACK m_pfnDatagram;  // called once per accepted datagram, or NULL
  const UDPBATCHCALLBACK m_pfnBatch;       // called once per batch, or NULL
  void *const m_pContext;                  // passed to the callback
  const DWORD m_dwMaxDatagram;             // longest datagram delivered, bytes
  const size_t m_cbBuffer;                 // bytes read per datagram: m_dwMaxDatagram capped
  // kBatch buffers of m_cbBuffer bytes, allocated once.
  std::unique_ptr<unsigned char[]> m_pbyBuffers;
  std::array<iovec, kBatch> m_aIov{};           // one buffer per message
  std::array<sockaddr_in, kBatch> m_aSource{};  // each message's sender, when asked for
  std::array<mmsghdr, kBatch> m_aMsg{};         // the batch handed to recvmmsg
  // each message's control data: its receive timestamp, when the kernel dates it
  alignas(cmsghdr) std::array<std::array<unsigned char, kControlBytes>, kBatch> m_aControl{};
  std::array<const unsigned char *, kBatch> m_apbyData{};  // the batch's datagrams to deliver
  std::array<DWORD, kBatch> m_adwLength{};                 // and their lengths, bytes
  std::array<const mmsghdr *, kBatch> m_apMsg{};           // and the messages they came in
  std::array<tagUDPARRIVAL, kBatch> m_aArrival{};          // each read message's arrival
  std::atomic<bool> m_bStop{false};  // set once: no callback starts after it is seen
  // Written by the thread alone, read by any: a load and a store, not a locked add.
  std::atomic<uint64_t> m_ullForeign{0};  // datagrams of other senders
  std::atomic<DWORD> m_dwLastForeign{0};  // the latest other sender, host byte order
  std::mutex m_mxDrops;                   // guards the two below, for Statistics
  uint32_t m_dwDropsSeen = 0;             // the kernel's 32-bit drop count when last read
  uint64_t m_ullDrops = 0;                // the same, carried past its wrap
};

hostutil::Receiver::Receiver(DWORD dwSender, UDPRECEIVECALLBACK pfnDatagram,
                             UDPBATCHCALLBACK pfnBatch, void *pContext, DWORD dwMaxDatagram)
    : m_sys(SysCallsInForce()),
      m_dwSender(dwSender),
      m_pfnDatagram(pfnDatagram),
      m_pfnBatch(pfnBatch),
      m_pContext(pContext),
      m_dwMaxDatagram(dwMaxDatagram),
      m_cbBuffer(std::min(dwMaxDatagram, kLargestDatagram)),
      m_pbyBuffers() {
  // At least one byte each, so even a zero-length datagram has a valid pointer;
  // 64-byte steps, staggered. Not zero-filled: only the bytes that datagrams
  // bring are ever touched, and so made resident.
  const size_t cbStride = (std::max<size_t>(m_cbBuffer, 1) + 63) / 64 * 64 + kBufferStagger;
  m_pbyBuffers.reset(new unsigned char[kBatch * cbStride]);
  for (unsigned i = 0; i < kBatch; ++i) {
    m_aIov[i].iov_base = m_pbyBuffers.get() + i * cbStride;
    m_aIov[i].iov_len = m_cbBuffer;
    m_aMsg[i].msg_hdr.msg_iov = &m_aIov[i];
    m_aMsg[i].msg_hdr.msg_iovlen = 1;
  }
}

void hostutil::Receiver::Open(unsigned short wPort) {
  m_socket.Reset(m_sys.pfnSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (m_socket.Get() < 0) {
    throw OpenError("open a socket for", wPort, errno);
  }
  // Without CAP_NET_ADMIN the kernel caps the size at rmem_max; either is fine.
  const int iSize = kReceiveBufferBytes;
  if (m_sys.pfnSetSockOpt(m_socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &iSize, sizeof iSize) != 0) {
    m_sys.pfnSetSockOpt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &iSize, sizeof iSize);
  }
  int iGranted = 0;
  socklen_t cbGranted = sizeof iGranted;
  if (m_sys.pfnGetSockOpt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &iGranted, &cbGranted) == 0 &&
      iGranted > 0) {
    m_dwReceiveBuffer = static_cast<DWORD>(iGranted);
  }
  // Each datagram dated as the kernel took it in: a read that comes late, or
  // takes several datagrams, then still dates each where it arrived.
  const int iOn = 1;
  m_bKernelTime =
      m_sys.pfnSetSockOpt(m_socket.Get(), SOL_SOCKET, SO_TIMESTAMPNS, &iOn, sizeof iOn) == 0;
  for (unsigned i = 0; i < kBatch; ++i) {
    m_aMsg[i].msg_hdr.msg_control = m_bKernelTime ? m_aControl[i].data() : nullptr;
  }
  // Before the bind, so that no datagram of another sender is ever queued whole.
  m_bFiltered = m_dwSender != 0 && FilterSender();
  AskSenders(m_dwSender != 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (m_sys.pfnBind(m_socket.Get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    throw OpenError("bind", wPort, errno);
  }
  socklen_t cbAddr = sizeof addr;
  if (m_sys.pfnGetSockName(m_socket.Get(), reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0) {
    throw OpenError("read the address of", wPort, errno);
  }
  m_wPort = ntohs(addr.sin_port);
}

bool hostutil::Receiver::FilterSender() {
  // A socket filter. It sees the datagram from its 8-byte UDP header on, and
  // its result is the length to keep. The IPv4 source address is loaded in host
  // order, as classic BPF loads words. Reading each datagram's sender would
  // cost the receive thread a good part of a datagram's time; marking by length
  // costs nothing, so the sender's path stays as cheap as without a check.
  // Another sender's datagram of fewer bytes than the mark cannot be marked;
  // it is dropped here and shows among the kernel's drops.
  constexpr uint32_t kUdpHeader = 8;
  sock_filter aCode[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m_dwSender, 0, 4),
      // The sender's: whole, but one byte shorter at the mark's length.
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUdpHeader + kForeignMark, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, kUdpHeader + kForeignMark - 1),
      // Another's: cut to the mark's length, or dropped when shorter.
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kUdpHeader + kForeignMark, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kUdpHeader + kForeignMark),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof aCode / sizeof aCode[0]);
  program.filter = aCode;
  return m_sys.pfnSetSockOpt(m_socket.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program,
                             sizeof program) == 0;
}

void hostutil::Receiver::Run() {
  // The thread waits in the read itself, with no timeout, so a datagram at vehicle
  // rates costs one system call and one wake-up; under a flood each read takes a
  // whole batch.
  while (!m_bStop.load(std::memory_order_acquire) && ReceiveBatch()) {
  }
}

void hostutil::Receiver::AskSenders(bool bAsk) {
  m_bAskSenders = bAsk;
  for (unsigned i = 0; i < kBatch; ++i) {
    m_aMsg[i].msg_hdr.msg_name = bAsk ? &m_aSource[i] : nullptr;
  }
}

bool hostutil::Receiver::ReceiveBatch() {
  const int iCount = Read();
  if (iCount < 0) {
    // EINTR, or a pending socket error that this call has now cleared: read on.
    // Only a descriptor that is no socket of ours ends the thread.
    return errno != EBADF && errno != ENOTSOCK && errno != EFAULT && errno != EINVAL;
  }
  // A stop shuts the reading down, which ends the wait with a read of nothing.
  if (iCount == 0 || m_bStop.load(std::memory_order_acquire)) {
    return true;
  }
  ClockReading now;
  now.llMonotonicNs = m_sys.pfnMonotonicNs();
  now.llRealtimeNs = m_sys.pfnRealtimeNs();
  m_bSenderMissed = false;
  const unsigned uDeliver = Sort(static_cast<unsigned>(iCount));
  if (m_bFiltered) {
    // The marks count foreign datagrams in every read; their senders are read
    // only where it is cheap: while reads come one datagram at a time, and in the
    // read after one whose foreign sender went unread.
    const bool bAsk = m_bSenderMissed || iCount == 1;
    if (bAsk != m_bAskSenders) {
      AskSenders(bAsk);
    }
  }
  if (uDeliver != 0) {
    DateRead(uDeliver, now);
    Deliver(uDeliver);
  }
  ChooseNextRead(iCount, now);
  return true;
}

int hostutil::Receiver::Read() {
  // Each read shortens what it fills to what it wrote.
  const unsigned uRoom = m_bOneAtATime ? 1 : kBatch;
  if (m_bAskSenders) {
    for (unsigned i = 0; i < uRoom; ++i) {
      m_aMsg[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
  }
  if (m_bKernelTime) {
    for (unsigned i = 0; i < uRoom; ++i) {
      m_aMsg[i].msg_hdr.msg_controllen = kControlBytes;
    }
  }
  if (m_bOneAtATime) {
    // recvmsg: what a batch's read of one datagram costs, less the second look
    // into the queue that finds it empty.
    const ssize_t cbRead = m_sys.pfnRecvMsg(m_socket.Get(), &m_aMsg[0].msg_hdr, 0);
    if (cbRead < 0) {
      return -1;
    }
    m_aMsg[0].msg_len = static_cast<unsigned>(cbRead);
    return 1;
  }
  // Blocks until one datagram is there, then takes what else is queued.
  return m_sys.pfnRecvMmsg(m_socket.Get(), m_aMsg.data(), kBatch, MSG_WAITFORONE, nullptr);
}

void hostutil::Receiver::ChooseNextRead(int iCount, const ClockReading &now) {
  // At vehicle rates a batch's read finds one datagram, and each datagram alone
  // then costs less. Whether one read alone left others queued only its datagram's
  // age can tell: without the kernel's dates every read takes a batch.
  if (!m_bKernelTime) {
    return;
  }
  if (!m_bOneAtATime) {
    m_bOneAtATime = iCount == 1;
    return;
  }
  int64_t llArrivalNs = 0;
  m_bOneAtATime =
      KernelTimestamp(m_aMsg[0], llArrivalNs) && now.llRealtimeNs - llArrivalNs < kBacklogNs;
}

void hostutil::Receiver::Deliver(unsigned uDeliver) {
  // The callback is the module's; its failure must not end the receiver, nor cost
  // the datagrams after the one it failed on.
  if (m_pfnBatch != nullptr) {
    if (!m_bStop.load(std::memory_order_acquire)) {
      try {
        m_pfnBatch(m_pContext, m_apbyData.data(), m_adwLength.data(), m_aArrival.data(), uDeliver);
      } catch (...) {
      }
    }
    return;
  }
  for (unsigned i = 0; i < uDeliver && !m_bStop.load(std::memory_order_acquire); ++i) {
    try {
      m_pfnDatagram(m_pContext, m_apbyData[i], m_adwLength[i], m_aArrival[i].dwTick);
    } catch (...) {
    }
  }
}

void hostutil::Receiver::DateRead(unsigned uCount, const ClockReading &now) {
  // One reading of the clocks places the kernel's dates on the tick clock, and
  // dates the datagrams it did not.
  for (unsigned i = 0; i < uCount; ++i) {
    int64_t llKernelNs = 0;
    m_aArrival[i] = m_bKernelTime && KernelTimestamp(*m_apMsg[i], llKernelNs)
                        ? ArrivalAt(llKernelNs, now)
                        : ArrivalAt(now);
  }
}

unsigned hostutil::Receiver::Sort(unsigned uCount) {
  unsigned uDeliver = 0;
  for (unsigned i = 0; i < uCount; ++i) {
    const mmsghdr &msg = m_aMsg[i];
    if ((msg.msg_hdr.msg_flags & MSG_TRUNC) != 0 || msg.msg_len > m_dwMaxDatagram) {
      continue;
    }
    if (m_dwSender != 0 && IsForeign(msg)) {
      continue;
    }
    m_apbyData[uDeliver] = static_cast<const unsigned char *>(m_aIov[i].iov_base);
    m_adwLength[uDeliver] = msg.msg_len;
    m_apMsg[uDeliver] = &msg;
    ++uDeliver;
  }
  return uDeliver;
}

bool hostutil::Receiver::IsForeign(const mmsghdr &msg) {
  if (m_bFiltered && msg.msg_len != kForeignMark) {
    return false;
  }
  const auto *pSource = static_cast<const sockaddr_in *>(msg.msg_hdr.msg_name);
  const bool bNamed = pSource != nullptr && msg.msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
                      pSource->sin_family == AF_INET;
  const DWORD dwFrom = bNamed ? ntohl(pSource->sin_addr.s_addr) : 0;
  if (!m_bFiltered && bNamed && dwFrom == m_dwSender) {
    return false;
  }
  m_ullForeign.store(m_ullForeign.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (bNamed) {
    m_dwLastForeign.store(dwFrom, std::memory_order_relaxed);
  } else {
    m_bSenderMissed = true;
  }
  return true;
}

uint64_t hostutil::Receiver::KernelDrops() {
  // The socket's own drop count, the one SO_RXQ_OVFL would attach to every
  // datagram: read here, on the asking thread, it costs the receive path nothing.
  // Above all datagrams the kernel could not queue for a full receive buffer; also
  // those that failed their UDP checksum, and the filter's unmarkable ones.
  uint32_t adwInfo[SK_MEMINFO_VARS] = {};
  socklen_t cbInfo = sizeof adwInfo;
  if (m_sys.pfnGetSockOpt(m_socket.Get(), SOL_SOCKET, SO_MEMINFO, adwInfo, &cbInfo) != 0 ||
      cbInfo <= SK_MEMINFO_DROPS * sizeof(uint32_t)) {
    return UDP_DROPS_UNKNOWN;
  }
  std::lock_guard<std::mutex> lock(m_mxDrops);
  m_ullDrops += static_cast<uint32_t>(adwInfo[SK_MEMINFO_DROPS] - m_dwDropsSeen);
  m_dwDropsSeen = adwInfo[SK_MEMINFO_DROPS];
  return m_ullDrops;
}

void hostutil::Receiver::Statistics(tagUDPSTATISTICS &stats) {
  stats.ullForeign = m_ullForeign.load(std::memory_order_relaxed);
  stats.dwLastForeignSender = m_dwLastForeign.load(std::memory_order_relaxed);
  stats.ullKernelDrops = KernelDrops();
  stats.dwReceiveBuffer = m_dwReceiveBuffer;
  stats.dwTimeSource = m_bKernelTime ? UDP_TIME_KERNEL : UDP_TIME_READ;
}

void hostutil::Receiver::Stop(bool bWake) {
  m_bStop.store(true, std::memory_order_release);
  if (!bWake) {
    return;
  }
  // Ends the wait of a read under way, and of any read after it, at once. Linux
  // shuts an unconnected socket's reading down all the same, and answers ENOTCONN.
  if (m_sys.pfnShutdown(m_socket.Get(), SHUT_RD) != 0 && errno != ENOTCONN) {
    WakeByDatagram();
  }
}

void hostutil::Receiver::WakeByDatagram() {
  UniqueFd wake(m_sys.pfnClose);
  wake.Reset(m_sys.pfnSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (wake.Get() < 0) {
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_wPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As long as the mark, so that the socket filter passes it from any sender.
  const unsigned char abyWake[kForeignMark] = {};
  m_sys.pfnSendTo(wake.Get(), abyWake, sizeof abyWake, 0, reinterpret_cast<const sockaddr *>(&to),
                  sizeof to);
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
