// UDP over loopback for tests: socket addresses, a plain socket that sends to a
// port on 127.0.0.1, and ports that are free a moment ago.
#ifndef ORVANE_TESTS_SUPPORT_LOOPBACK_H
#define ORVANE_TESTS_SUPPORT_LOOPBACK_H

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

#include "tests/support/Frames.h"

namespace testsupport {

using testframes::Bytes;

constexpr uint32_t kLoopback = 0x7F000001;       // 127.0.0.1
constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2, also on lo

#ifdef _WIN32
typedef SOCKET SocketHandle;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline void CloseSocket(SocketHandle s) { closesocket(s); }
// Winsock is started once for the test process and left up.
inline SocketHandle NewUdpSocket() {
  static const bool s_bStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return s_bStarted ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET;
}
#else
typedef int SocketHandle;
constexpr SocketHandle kNoSocket = -1;
inline void CloseSocket(SocketHandle s) { close(s); }
inline SocketHandle NewUdpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
#endif

inline sockaddr_in SocketAddress(uint32_t dwAddress, unsigned short wPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(dwAddress);
  return addr;
}

// A plain UDP socket bound to address:port (port 0: the kernel's choice). Without
// bReuse it sets no reuse option, so binding fails while another socket holds the
// port; with it, both SO_REUSEADDR and SO_REUSEPORT (Windows: SO_REUSEADDR).
class PlainSocket {
 public:
  PlainSocket(uint32_t dwAddress, unsigned short wPort, bool bReuse = false)
      : m_iFd(NewUdpSocket()) {
    if (m_iFd == kNoSocket) return;
    if (bReuse) {
      const int iOn = 1;
      setsockopt(m_iFd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&iOn), sizeof iOn);
#ifdef SO_REUSEPORT
      setsockopt(m_iFd, SOL_SOCKET, SO_REUSEPORT, &iOn, sizeof iOn);
#endif
    }
    sockaddr_in addr = SocketAddress(dwAddress, wPort);
    m_bBound = bind(m_iFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
#ifdef _WIN32
    int cbAddr = sizeof addr;
#else
    socklen_t cbAddr = sizeof addr;
#endif
    if (m_bBound && getsockname(m_iFd, reinterpret_cast<sockaddr *>(&addr), &cbAddr) == 0) {
      m_wPort = ntohs(addr.sin_port);
    }
  }
  ~PlainSocket() { Release(); }
  PlainSocket(const PlainSocket &) = delete;
  PlainSocket &operator=(const PlainSocket &) = delete;

  bool Bound() const { return m_bBound; }
  SocketHandle Handle() const { return m_iFd; }
  unsigned short Port() const { return m_wPort; }

  // Closes the socket before its end of scope, so the port is free again.
  void Release() {
    if (m_iFd != kNoSocket) CloseSocket(m_iFd);
    m_iFd = kNoSocket;
  }

  // To 127.0.0.1, where the module's socket listens.
  bool SendTo(unsigned short wPort, const Bytes &bytes) const {
    return SendTo(kLoopback, wPort, bytes);
  }
  bool SendTo(uint32_t dwAddress, unsigned short wPort, const Bytes &bytes) const {
    const sockaddr_in to = SocketAddress(dwAddress, wPort);
    return sendto(m_iFd, reinterpret_cast<const char *>(bytes.data()),
                  static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                  sizeof to) == static_cast<int>(bytes.size());
  }
  // Frames seq, seq + 1, ... of one type; false when one could not be sent.
  bool SendFrames(unsigned short wPort, uint32_t dwType, size_t cFrames,
                  uint32_t dwFirstSeq = 0) const {
    for (size_t i = 0; i < cFrames; ++i) {
      if (!SendTo(wPort, testframes::MakeFrame(dwType, dwFirstSeq + static_cast<uint32_t>(i)))) {
        return false;
      }
    }
    return true;
  }

 private:
  SocketHandle m_iFd;          // the socket; kNoSocket when it could not be made or is released
  bool m_bBound = false;       // bind succeeded
  unsigned short m_wPort = 0;  // the port bound
};

// A UDP port that was free a moment ago, from the kernel's ephemeral range.
// Distinct per test, since each test process asks the kernel for one of its own.
inline unsigned short FreeUdpPort() {
  const PlainSocket probe(INADDR_ANY, 0);
  return probe.Port();
}

// True when a datagram sent from a socket bound to 127.0.0.2 arrives from
// 127.0.0.2. Wine binds such a socket to 127.0.0.1 instead, so there a test of a
// second sender has none and is skipped.
inline bool SendsFromOtherLoopback() {
  static const bool s_bSends = [] {
    const PlainSocket receiver(kLoopback, 0);
    const PlainSocket sender(kOtherLoopback, 0);
    if (!receiver.Bound() || !sender.Bound() || !sender.SendTo(receiver.Port(), Bytes{1})) {
      return false;
    }
    sockaddr_in from{};
#ifdef _WIN32
    int cbFrom = sizeof from;
#else
    socklen_t cbFrom = sizeof from;
#endif
    char byData = 0;
    return recvfrom(receiver.Handle(), &byData, 1, 0, reinterpret_cast<sockaddr *>(&from),
                    &cbFrom) == 1 &&
           ntohl(from.sin_addr.s_addr) == kOtherLoopback;
  }();
  return s_bSends;
}

// True when a plain socket can bind the port on every interface now, that is,
// when no socket holds it.
inline bool PortIsFree(unsigned short wPort) { return PlainSocket(INADDR_ANY, wPort).Bound(); }

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_LOOPBACK_H
