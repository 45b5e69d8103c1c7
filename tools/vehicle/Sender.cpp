#include "tools/vehicle/Sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/common/OptionValues.h"
#include "tools/common/ToolSupport.h"

namespace orvvehicle {

namespace {

using orvtools::ParseUnsigned;
using orvtools::Printf;

// HOST:PORT as an IPv4 socket address; an error text when it is not one.
std::string ResolveDestination(const std::string &strTo, sockaddr_in *pAddr) {
  const size_t iColon = strTo.rfind(':');
  uint64_t qwPort = 0;
  if (strTo.compare(0, 1, "[") == 0 || std::count(strTo.begin(), strTo.end(), ':') > 1) {
    return "invalid destination '" + strTo + "' (IPv4 only: the module listens on IPv4)";
  }
  if (iColon == std::string::npos || iColon == 0 ||
      !ParseUnsigned(strTo.c_str() + iColon + 1, 1, 65535, &qwPort)) {
    return "invalid destination '" + strTo + "' (HOST:PORT, port 1 to 65535)";
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *pResult = nullptr;
  const std::string strHost = strTo.substr(0, iColon);
  const int iError = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult);
  if (iError != 0) return "cannot resolve host '" + strHost + "': " + gai_strerror(iError);
  std::memcpy(pAddr, pResult->ai_addr, sizeof *pAddr);
  freeaddrinfo(pResult);
  pAddr->sin_port = htons(static_cast<uint16_t>(qwPort));
  return std::string();
}

}  // namespace

Sender::~Sender() {
  if (m_iFd >= 0) close(m_iFd);
}

std::string Sender::Open(const std::string &strTo, const std::string &strFrom) {
  std::string strError = ResolveDestination(strTo, &m_to);
  if (!strError.empty()) return strError;
  m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_iFd < 0) return std::string("cannot open a UDP socket: ") + std::strerror(errno);
  if (strFrom.empty()) return std::string();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (inet_pton(AF_INET, strFrom.c_str(), &from.sin_addr) != 1) {
    return "invalid source address '" + strFrom + "' (a dotted IPv4 address)";
  }
  if (bind(m_iFd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0) {
    return "cannot bind source address " + strFrom + ": " + std::strerror(errno);
  }
  return std::string();
}

std::string Sender::Send(const unsigned char *pbyData, size_t cbData) {
  for (;;) {
    if (sendto(m_iFd, pbyData, cbData, 0, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to) >=
        0) {
      return std::string();
    }
    if (errno == EINTR) continue;
    // The kernel's queue is full for a moment: the frame waits, it is not lost.
    if (errno == ENOBUFS || errno == EAGAIN) {
      usleep(200);
      continue;
    }
    char szTo[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_to.sin_addr, szTo, sizeof szTo);
    return Printf("cannot send to %s:%u: %s", szTo, ntohs(m_to.sin_port), std::strerror(errno));
  }
}

}  // namespace orvvehicle
