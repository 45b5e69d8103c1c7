#include "FakeHostUtil.h"

#include <errno.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "hostutil/SystemTime.h"
#include "hostutil/UDPSocket.h"
#include "hostutil/WatchSentinel.h"

struct CUDPSocket::Impl {
  unsigned short wPort;            // the port it stands for
  DWORD dwSender;                  // the only sender delivered; 0: any
  UDPRECEIVECALLBACK pfnCallback;  // the receiver, one datagram a call; or NULL
  UDPBATCHCALLBACK pfnBatch;       // the receiver, one batch a call; or NULL
  void *pContext;                  // the receiver's context
  tagUDPSTATISTICS stats;          // foreign datagrams counted here, drops set by the test
};

struct CWatchSentinel::Impl {
  DWORD dwPeriod;                   // as constructed, ms
  HEALTHCHECKCALLBACK pfnCallback;  // NULL until set
  void *pContext;                   // the callback's context
  bool bNoThread;                   // stands for a sentinel whose thread did not start
};

namespace {

// The fake clock's wall time of a tick, dwNs into it.
tagUDPARRIVAL ArrivalOf(DWORD dwTick, DWORD dwNs) {
  tagUDPARRIVAL arrival{};
  CSystemTime::TimeStampToZqTime(dwTick, &arrival.time);
  arrival.time.dwNanoseconds += dwNs;
  arrival.dwTick = dwTick;
  return arrival;
}

}  // namespace

namespace {

// All fields are used under the mutex. The two vectors only refer to their entries: each
// CUDPSocket or CWatchSentinel owns its Impl and takes it out again when destroyed.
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

// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation elsewhere.
State &S() {
  static State s;
  return s;
}

// The caller must hold the mutex. At most one entry can match, since the constructors refuse a
// port that is already registered.
CUDPSocket::Impl *FindSocket(unsigned short wPort) {
  for (CUDPSocket::Impl *p : S().sockets) {
    if (p->wPort == wPort) return p;
  }
  return nullptr;
}

// What the real socket throws for a port in use.
std::system_error PortInUse(unsigned short wPort) {
  return std::system_error(EADDRINUSE, std::system_category(),
                           "cannot bind UDP port " + std::to_string(wPort));
}

}  // namespace

DWORD CSystemTime::GetTickCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().dwTick;
}

bool CSystemTime::TimeStampToZqTime(const DWORD &dwTick, tagTIMEZQ *pTime) {
  if (pTime == nullptr) return false;
  // Maps tick 0 to a fixed time, so results are repeatable: tick 2345 gives 1700000002 s and
  // 345000000 ns.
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
    throw PortInUse(wPort);
  }
  m_pImpl = new Impl{wPort, dwSender, pfnCallback, nullptr, pContext, {}};
  m_pImpl->stats.dwReceiveBuffer = fakehost::kReceiveBuffer;
  m_pImpl->stats.dwTimeSource = UDP_TIME_KERNEL;
  S().sockets.push_back(m_pImpl);
}

CUDPSocket::CUDPSocket(const tagEMODE & /*eMode*/, const unsigned short &wPort,
                       const bool & /*bBroadcast*/, const DWORD &dwSender,
                       UDPBATCHCALLBACK pfnCallback, void *pContext, DWORD /*dwMaxDatagram*/)
    : m_pImpl(nullptr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  ++S().iSocketsOpened;
  if (S().blocked.count(wPort) != 0 || FindSocket(wPort) != nullptr) {
    throw PortInUse(wPort);
  }
  m_pImpl = new Impl{wPort, dwSender, nullptr, pfnCallback, pContext, {}};
  m_pImpl->stats.dwReceiveBuffer = fakehost::kReceiveBuffer;
  m_pImpl->stats.dwTimeSource = UDP_TIME_KERNEL;
  S().sockets.push_back(m_pImpl);
}

CUDPSocket::~CUDPSocket() {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto &v = S().sockets;
  // Unregistered under the lock before the delete, so no lookup can find a freed Impl.
  v.erase(std::remove(v.begin(), v.end(), m_pImpl), v.end());
  delete m_pImpl;
}

unsigned short CUDPSocket::GetPort() const { return m_pImpl->wPort; }

void CUDPSocket::GetStatistics(tagUDPSTATISTICS &stats) const {
  std::lock_guard<std::mutex> lock(S().mutex);
  stats = m_pImpl->stats;
}

CWatchSentinel::CWatchSentinel(const DWORD &dwPeriod) : m_pImpl(nullptr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().bFailNextSentinel) {
    // The switch works once: it is cleared before the throw, so the next sentinel is constructed
    // normally.
    S().bFailNextSentinel = false;
    throw std::runtime_error("no thread");
  }
  // This failure is the quieter one: construction succeeds, and the missing thread shows when
  // SetHealthCheckCallback returns false.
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

// Sockets and sentinels still alive stay registered, because their owners will remove and delete
// them. Their own statistics are kept too.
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
  // Unsigned arithmetic wraps, so tests can cross the tick's end: 0xFFFFFFFF plus 2 gives 1.
  S().dwTick += dwMs;
}

// Takes no lock itself, since GetTickCount does and a second lock on the same thread would hang.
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
  // 0 means either no socket or one that accepts any sender; HasSocket tells the two apart.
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
  // Allocates nothing, so that tests which fail allocations can deliver.
  CUDPSocket::Impl socket{};
  DWORD dwTick = 0;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    CUDPSocket::Impl *p = FindSocket(wPort);
    if (p == nullptr) return false;
    if (p->dwSender != 0 && p->dwSender != dwFrom) {
      ++p->stats.ullForeign;
      p->stats.dwLastForeignSender = dwFrom;
      return false;
    }
    socket = *p;
    dwTick = S().dwTick;
  }
  const auto *pbyData = static_cast<const unsigned char *>(pData);
  // Called without the fake's lock, as the real socket's thread would.
  if (socket.pfnBatch != nullptr) {
    const tagUDPARRIVAL arrival = ArrivalOf(dwTick, 0);
    socket.pfnBatch(socket.pContext, &pbyData, &dwLength, &arrival, 1);
  } else {
    socket.pfnCallback(socket.pContext, pbyData, dwLength, dwTick);
  }
  return true;
}

size_t DeliverBatch(unsigned short wPort, const std::vector<Datagram> &batch) {
  CUDPSocket::Impl socket{};
  std::vector<const unsigned char *> data;
  std::vector<DWORD> lengths;
  std::vector<tagUDPARRIVAL> arrivals;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    CUDPSocket::Impl *p = FindSocket(wPort);
    if (p == nullptr) return 0;
    for (const Datagram &d : batch) {
      if (p->dwSender != 0 && p->dwSender != d.dwFrom) {
        ++p->stats.ullForeign;
        p->stats.dwLastForeignSender = d.dwFrom;
        continue;
      }
      // A datagram of no bytes still has a pointer, as the real socket's buffers do.
      static const unsigned char kNothing = 0;
      data.push_back(d.bytes.empty() ? &kNothing : d.bytes.data());
      lengths.push_back(static_cast<DWORD>(d.bytes.size()));
      arrivals.push_back(ArrivalOf(d.dwTick == kNow ? S().dwTick : d.dwTick, d.dwNsIntoTick));
    }
    socket = *p;
  }
  if (data.empty()) return 0;
  // Called without the fake's lock, as the real socket's thread would.
  if (socket.pfnBatch != nullptr) {
    socket.pfnBatch(socket.pContext, data.data(), lengths.data(), arrivals.data(),
                    static_cast<DWORD>(data.size()));
  } else {
    for (size_t i = 0; i < data.size(); ++i) {
      socket.pfnCallback(socket.pContext, data[i], lengths[i], arrivals[i].dwTick);
    }
  }
  return data.size();
}

void SetKernelDrops(unsigned short wPort, uint64_t ullDrops) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CUDPSocket::Impl *p = FindSocket(wPort);
  // Sets the total rather than adding to it; an unknown port is ignored.
  if (p != nullptr) p->stats.ullKernelDrops = ullDrops;
}

size_t SentinelCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sentinels.size();
}

DWORD SentinelPeriod() {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Reads the oldest living sentinel, or gives 0 when there is none.
  return S().sentinels.empty() ? 0 : S().sentinels.front()->dwPeriod;
}

void TickSentinels() {
  std::vector<CWatchSentinel::Impl> calls;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Copies are called instead of the entries, so a callback may create or destroy sentinels
    // without upsetting the loop. One without a thread never got a callback and is skipped below.
    for (CWatchSentinel::Impl *p : S().sentinels) calls.push_back(*p);
  }
  for (const CWatchSentinel::Impl &c : calls) {
    if (c.pfnCallback != nullptr) c.pfnCallback(c.pContext, -1);
  }
}

void FailNextSentinel() {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Stays armed until a sentinel is constructed or ResetAll clears it.
  S().bFailNextSentinel = true;
}

void FailNextSentinelThread() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().bFailNextSentinelThread = true;
}

}  // namespace fakehost
