#include "hostutil/UDPSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "hostutil/SystemTime.h"

namespace {

constexpr unsigned kBatch = 32;                       // datagrams read per recvmmsg call
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;  // kernel queue that rides out bursts
constexpr DWORD kLargestDatagram = 65536;             // no IPv4 datagram is longer
// The buffers start this far apart beyond their size: with a stride of exactly
// 64 KiB every buffer's first bytes would fall in the same cache sets.
constexpr size_t kBufferStagger = 5 * 64;

// Owns one file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  ~UniqueFd() {
    if (m_iFd >= 0) {
      close(m_iFd);
    }
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  void Reset(int iFd) {
    UniqueFd old;
    old.m_iFd = m_iFd;
    m_iFd = iFd;
  }
  int Get() const { return m_iFd; }

 private:
  int m_iFd = -1;  // the descriptor; -1 when none
};

// what is a plain string so that building the arguments cannot disturb errno.
std::runtime_error OpenError(const char *what, unsigned short wPort, int iErrno) {
  return std::runtime_error(std::string("cannot ") + what + " UDP port " + std::to_string(wPort) +
                            ": " + std::system_category().message(iErrno));
}

// The socket and everything its thread touches. Shared by the thread and the
// owner, so a socket destroyed from its own callback can let the thread finish
// that call and release everything itself.
class Receiver {
 public:
  Receiver(DWORD dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext, DWORD dwMaxDatagram);
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // Opens and binds the socket; throws std::runtime_error naming the port.
  void Open(unsigned short wPort);
  // The receive loop, until Stop.
  void Run();
  // Ends Run: wakes it from poll when bWake, else only after the running callback.
  void Stop(bool bWake);
  unsigned short Port() const { return m_wPort; }

 private:
  // Reads and delivers one batch; returns the number of datagrams read.
  int ReceiveBatch();
  bool Accepts(const mmsghdr &msg) const;
  // Has the kernel drop every other sender's datagrams; false when it cannot.
  bool FilterSender();

  UniqueFd m_socket;                        // the bound UDP socket
  UniqueFd m_wake;                          // eventfd that ends the thread's poll
  unsigned short m_wPort = 0;               // the port bound, host byte order
  const DWORD m_dwSender;                   // only sender delivered, host byte order; 0: any
  bool m_bCheckSender = false;              // the sender is checked here, not by the kernel
  const UDPRECEIVECALLBACK m_pfnCallback;   // called once per accepted datagram
  void *const m_pContext;                   // passed to m_pfnCallback
  const DWORD m_dwMaxDatagram;              // longest datagram delivered, bytes
  const size_t m_cbBuffer;                  // bytes read per datagram: m_dwMaxDatagram capped
  std::unique_ptr<unsigned char[]> m_pbyBuffers;  // kBatch buffers of m_cbBuffer bytes, allocated once
  std::array<iovec, kBatch> m_aIov{};       // one buffer per message
  std::array<sockaddr_in, kBatch> m_aSource{};  // each message's sender
  std::array<mmsghdr, kBatch> m_aMsg{};         // the batch handed to recvmmsg
  std::atomic<bool> m_bStop{false};             // set once: no callback starts after it is seen
};

Receiver::Receiver(DWORD dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext,
                   DWORD dwMaxDatagram)
    : m_dwSender(dwSender),
      m_pfnCallback(pfnCallback),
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

void Receiver::Open(unsigned short wPort) {
  m_socket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (m_socket.Get() < 0) {
    throw OpenError("open a socket for", wPort, errno);
  }
  // Without CAP_NET_ADMIN the kernel caps the size at rmem_max; either is fine.
  const int iSize = kReceiveBufferBytes;
  if (setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &iSize, sizeof iSize) != 0) {
    setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &iSize, sizeof iSize);
  }
  // Before the bind, so that no datagram of another sender is ever queued.
  m_bCheckSender = m_dwSender != 0 && !FilterSender();
  for (unsigned i = 0; i < kBatch; ++i) {
    // The sender's address is asked for only when it is checked here: handing it
    // out costs the receive thread a good part of a datagram's time.
    m_aMsg[i].msg_hdr.msg_name = m_bCheckSender ? &m_aSource[i] : nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(m_socket.Get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    throw OpenError("bind", wPort, errno);
  }
  socklen_t cbAddr = sizeof addr;
  if (getsockname(m_socket.Get(), reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0) {
    throw OpenError("read the address of", wPort, errno);
  }
  m_wPort = ntohs(addr.sin_port);
  m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (m_wake.Get() < 0) {
    throw OpenError("create the wake-up event for", wPort, errno);
  }
}

bool Receiver::FilterSender() {
  // A socket filter: load the IPv4 source address (in host order, as classic BPF
  // loads words) and keep the datagram whole when it is the sender's, else drop it.
  sock_filter aCode[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m_dwSender, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof aCode / sizeof aCode[0]);
  program.filter = aCode;
  return setsockopt(m_socket.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

void Receiver::Run() {
  std::array<pollfd, 2> fds{{{m_socket.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}}};
  while (!m_bStop.load(std::memory_order_acquire)) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // only a broken descriptor set gets here; nothing more can arrive
    }
    if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) {
      return;
    }
    // Under load the socket is read batch after batch without polling in between;
    // poll again only once a batch has come back short (the queue is empty).
    if (fds[0].revents != 0) {
      while (ReceiveBatch() == static_cast<int>(kBatch) && !m_bStop.load(std::memory_order_acquire)) {
      }
    }
  }
}

int Receiver::ReceiveBatch() {
  int iCount;
  do {
    if (m_bCheckSender) {
      for (mmsghdr &msg : m_aMsg) {
        msg.msg_hdr.msg_namelen = sizeof(sockaddr_in);
      }
    }
    iCount = recvmmsg(m_socket.Get(), m_aMsg.data(), kBatch, MSG_DONTWAIT, nullptr);
  } while (iCount < 0 && errno == EINTR);
  if (iCount <= 0) {
    return 0;  // EAGAIN, or a pending socket error that this call has now cleared
  }
  const DWORD dwTime = CSystemTime::GetTickCount();
  for (int i = 0; i < iCount && !m_bStop.load(std::memory_order_acquire); ++i) {
    if (!Accepts(m_aMsg[i])) {
      continue;
    }
    const DWORD dwLength = m_aMsg[i].msg_len;
    try {
      m_pfnCallback(m_pContext, static_cast<const unsigned char *>(m_aIov[i].iov_base), dwLength,
                    dwTime);
    } catch (...) {
      // The callback is the module's; its failure must not end the receiver.
    }
  }
  return iCount;
}

bool Receiver::Accepts(const mmsghdr &msg) const {
  if ((msg.msg_hdr.msg_flags & MSG_TRUNC) != 0 || msg.msg_len > m_dwMaxDatagram) {
    return false;
  }
  if (!m_bCheckSender) {
    return true;  // every sender, or the kernel's filter has dropped the others
  }
  const auto *pSource = static_cast<const sockaddr_in *>(msg.msg_hdr.msg_name);
  return msg.msg_hdr.msg_namelen >= sizeof(sockaddr_in) && pSource->sin_family == AF_INET &&
         ntohl(pSource->sin_addr.s_addr) == m_dwSender;
}

void Receiver::Stop(bool bWake) {
  m_bStop.store(true, std::memory_order_release);
  if (!bWake) {
    return;
  }
  const uint64_t qwOne = 1;
  ssize_t cbWritten;
  do {
    cbWritten = write(m_wake.Get(), &qwOne, sizeof qwOne);
  } while (cbWritten < 0 && errno == EINTR);
}

}  // namespace

struct CUDPSocket::Impl {
  std::shared_ptr<Receiver> m_pReceiver;  // the socket; shared with the thread
  std::thread m_thread;                   // runs m_pReceiver->Run
};

CUDPSocket::CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
                       const DWORD &dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext,
                       DWORD dwMaxDatagram)
    : m_pImpl(nullptr) {
  if (eMode != EMODE_RECEIVE || bBroadcast || pfnCallback == nullptr) {
    throw std::invalid_argument("UDP port " + std::to_string(wPort) +
                                ": only receiving, without broadcast, to a callback");
  }
  auto pImpl = std::make_unique<Impl>();
  pImpl->m_pReceiver = std::make_shared<Receiver>(dwSender, pfnCallback, pContext, dwMaxDatagram);
  pImpl->m_pReceiver->Open(wPort);
  try {
    pImpl->m_thread = std::thread([pReceiver = pImpl->m_pReceiver] { pReceiver->Run(); });
  } catch (const std::system_error &e) {
    throw OpenError("start the receive thread for", wPort, e.code().value());
  }
  m_pImpl = pImpl.release();
}

CUDPSocket::~CUDPSocket() {
  if (m_pImpl->m_thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside the callback: the thread ends when that call returns
    // and then closes the socket itself.
    m_pImpl->m_pReceiver->Stop(false);
    m_pImpl->m_thread.detach();
  } else {
    m_pImpl->m_pReceiver->Stop(true);
    m_pImpl->m_thread.join();
  }
  delete m_pImpl;
}

unsigned short CUDPSocket::GetPort() const { return m_pImpl->m_pReceiver->Port(); }
