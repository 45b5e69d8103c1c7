#include "FakeHostUtil.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostutil/SystemTime.h"
#include "hostutil/UDPSocket.h"
#include "hostutil/WatchSentinel.h"

struct CUDPSocket::Impl {
  unsigned short wPort;             // the port it stands for
  DWORD dwSender;                   // the only sender delivered; 0: any
  UDPRECEIVECALLBACK pfnCallback;   // the receiver
  void *pContext;                   // the receiver's context
};

struct CWatchSentinel::Impl {
  DWORD dwPeriod;                   // as constructed, ms
  HEALTHCHECKCALLBACK pfnCallback;  // NULL until set
  void *pContext;                   // the callback's context
  bool bNoThread;                   // stands for a sentinel whose thread did not start
};

namespace {

struct State {
  std::mutex mutex;
  DWORD dwTick = 0;
  std::vector<CUDPSocket::Impl *> sockets;
  std::vector<CWatchSentinel::Impl *> sentinels;
  std::set<unsigned short> blocked;
  int iSocketsOpened = 0;
  bool bFailNextSentinel = false;
  bool bFailNextSentinelThread = false;
};

State &S() {
  static State s;
  return s;
}

CUDPSocket::Impl *FindSocket(unsigned short wPort) {
  for (CUDPSocket::Impl *p : S().sockets) {
    if (p->wPort == wPort) return p;
  }
  return nullptr;
}

}  // namespace

DWORD CSystemTime::GetTickCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().dwTick;
}

bool CSystemTime::TimeStampToZqTime(const DWORD &dwTick, tagTIMEZQ *pTime) {
  if (pTime == nullptr) return false;
  pTime->llSeconds = 1700000000 + static_cast<int64_t>(dwTick / 1000);
  pTime->dwNanoseconds = (dwTick % 1000) * 1000000u;
  return true;
}

CUDPSocket::CUDPSocket(const tagEMODE & /*eMode*/, const unsigned short &wPort,
                       const bool & /*bBroadcast*/, const DWORD &dwSender,
                       UDPRECEIVECALLBACK pfnCallback, void *pContext, DWORD /*dwMaxDatagram*/)
    : m_pImpl(nullptr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().iSocketsOpened;
  if (S().blocked.count(wPort) != 0 || FindSocket(wPort) != nullptr) {
    throw std::runtime_error("cannot bind UDP port " + std::to_string(wPort));
  }
  m_pImpl = new Impl{wPort, dwSender, pfnCallback, pContext};
  S().sockets.push_back(m_pImpl);
}

CUDPSocket::~CUDPSocket() {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto &v = S().sockets;
  v.erase(std::remove(v.begin(), v.end(), m_pImpl), v.end());
  delete m_pImpl;
}

unsigned short CUDPSocket::GetPort() const { return m_pImpl->wPort; }

CWatchSentinel::CWatchSentinel(const DWORD &dwPeriod) : m_pImpl(nullptr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().bFailNextSentinel) {
    S().bFailNextSentinel = false;
    throw std::runtime_error("no thread");
  }
  m_pImpl = new Impl{dwPeriod, nullptr, nullptr, S().bFailNextSentinelThread};
  S().bFailNextSentinelThread = false;
  S().sentinels.push_back(m_pImpl);
}

CWatchSentinel::~CWatchSentinel() {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto &v = S().sentinels;
  v.erase(std::remove(v.begin(), v.end(), m_pImpl), v.end());
  delete m_pImpl;
}

bool CWatchSentinel::SetHealthCheckCallback(HEALTHCHECKCALLBACK pfnCallback, void *pContext) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (m_pImpl->bNoThread) return false;
  m_pImpl->pfnCallback = pfnCallback;
  m_pImpl->pContext = pContext;
  return true;
}

namespace fakehost {

void ResetAll() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().dwTick = 0;
  S().blocked.clear();
  S().iSocketsOpened = 0;
  S().bFailNextSentinel = false;
  S().bFailNextSentinelThread = false;
}

void SetTick(DWORD dwTick) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().dwTick = dwTick;
}

void AdvanceTick(DWORD dwMs) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().dwTick += dwMs;
}

DWORD Tick() { return CSystemTime::GetTickCount(); }

size_t SocketCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sockets.size();
}

bool HasSocket(unsigned short wPort) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return FindSocket(wPort) != nullptr;
}

DWORD SocketSender(unsigned short wPort) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CUDPSocket::Impl *p = FindSocket(wPort);
  return p != nullptr ? p->dwSender : 0;
}

int SocketsOpened() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().iSocketsOpened;
}

void BlockPort(unsigned short wPort, bool bBlocked) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (bBlocked) {
    S().blocked.insert(wPort);
  } else {
    S().blocked.erase(wPort);
  }
}

bool Deliver(unsigned short wPort, const void *pData, DWORD dwLength, DWORD dwFrom) {
  CUDPSocket::Impl socket{};
  DWORD dwTick = 0;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    CUDPSocket::Impl *p = FindSocket(wPort);
    if (p == nullptr) return false;
    if (p->dwSender != 0 && p->dwSender != dwFrom) return false;
    socket = *p;
    dwTick = S().dwTick;
  }
  // Called without the fake's lock, as the real socket's thread would.
  socket.pfnCallback(socket.pContext, static_cast<const unsigned char *>(pData), dwLength, dwTick);
  return true;
}

size_t SentinelCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sentinels.size();
}

DWORD SentinelPeriod() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sentinels.empty() ? 0 : S().sentinels.front()->dwPeriod;
}

void TickSentinels() {
  std::vector<CWatchSentinel::Impl> calls;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (CWatchSentinel::Impl *p : S().sentinels) calls.push_back(*p);
  }
  for (const CWatchSentinel::Impl &c : calls) {
    if (c.pfnCallback != nullptr) c.pfnCallback(c.pContext, -1);
  }
}

void FailNextSentinel() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().bFailNextSentinel = true;
}

void FailNextSentinelThread() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().bFailNextSentinelThread = true;
}

}  // namespace fakehost
