/*
 * Stands between the sockets under test and the system: the constructor puts a table of static
 * functions in force, and each of them finds the live object through a global pointer, since plain
 * function pointers carry no object. A socket call asks Fails, which counts it and may refuse it
 * with an errno; otherwise the system's own function runs, and a shaper may change what was read
 * or answer for an option. The clocks skip Fails and give a fixed reading once stopped. Test
 * threads and socket threads share the object's fields under one mutex. The object has to be there
 * before the sockets that use its table and outlive their calls.
 */
#include "SysCallFaults.h"

#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "posix/SysCalls.h"

namespace hostutil_test {
namespace {

std::atomic<SysCallFaults *> g_pFaults{nullptr};  // the one alive, whose table is in force

// There is no null check, so the table's functions may run only between construction and
// destruction.
SysCallFaults &Current() { return *g_pFaults.load(); }

const hostutil::SysCalls &Real() { return hostutil::RealSysCalls(); }

}  // namespace

SysCallFaults::SysCallFaults() {
  SysCallFaults *pNone = nullptr;
  // The exchange succeeds only from null, so a second object aborts here instead of taking over
  // the first one's calls. It comes before the table is in force, so the functions find the
  // pointer set.
  if (!g_pFaults.compare_exchange_strong(pNone, this)) std::abort();  // one at a time
  const hostutil::SysCalls table = {&Socket,      &SetSockOpt, &GetSockOpt,  &Bind,
                                    &GetSockName, &RecvMmsg,   &RecvMsg,     &Shutdown,
                                    &SendTo,      &Close,      &MonotonicNs, &RealtimeNs};
  hostutil::PutSysCallsInForce(&table);
}

SysCallFaults::~SysCallFaults() {
  // Undone in the reverse order of the constructor: were the pointer cleared first, a call through
  // the table could still come and dereference null.
  hostutil::PutSysCallsInForce(nullptr);
  g_pFaults.store(nullptr);
}

void SysCallFaults::Add(const Fault &fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // cSeen starts at 0 here, so cPass counts from this moment; calls made before Add do not use it
  // up.
  m_faults.push_back({fault});
}

void SysCallFaults::ShapeReads(ReadShaper shaper) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shapeReads = std::move(shaper);
}

void SysCallFaults::ShapeOptions(OptionShaper shaper) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shapeOptions = std::move(shaper);
}

void SysCallFaults::StopClockAt(int64_t ns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bClockStopped = true;
  m_clockNs = ns;
}

unsigned SysCallFaults::Calls(Call eCall) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // kCount is no valid argument: it would index one past the end.
  return m_acCalls[static_cast<size_t>(eCall)];
}

std::vector<int> SysCallFaults::OptionsSet() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_optionsSet;
}

std::vector<int> SysCallFaults::OpenDescriptors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The set gives them in ascending order, not in the order they were opened.
  return std::vector<int>(m_openFds.begin(), m_openFds.end());
}

unsigned SysCallFaults::StrayCloses() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cStrayCloses;
}

// Goes through the faults in the order added and stops at the first that fires. Those behind it do
// not see that call, so their cSeen stays put.
bool SysCallFaults::Fails(Call eCall, int iOption) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_acCalls[static_cast<size_t>(eCall)];
  for (Armed &armed : m_faults) {
    const Fault &f = armed.fault;
    // A call that passes option 0 matches only faults that name no option.
    if (f.eCall != eCall || (f.iOption != 0 && f.iOption != iOption)) continue;
    const unsigned cSeen = armed.cSeen++;
    // With cPass 2 and cTimes 3, cSeen 0 and 1 go through, 2 to 4 fail, and from 5 on calls go
    // through again. The first test also keeps the unsigned subtraction from wrapping.
    if (cSeen >= f.cPass && (f.cTimes == kForever || cSeen - f.cPass < f.cTimes)) {
      errno = f.iError;
      return true;
    }
  }
  return false;
}

void SysCallFaults::Opened(int iFd) {
  // A failed socket call gives -1, which is no descriptor to wait for.
  if (iFd < 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_openFds.insert(iFd);
}

void SysCallFaults::Closing(int iFd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_openFds.erase(iFd) == 0) ++m_cStrayCloses;
}

SysCallFaults::ReadShaper SysCallFaults::ReadShaperNow() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Handed out as a copy, so the shaper runs without the lock and may itself call this object's
  // methods.
  return m_shapeReads;
}

SysCallFaults::OptionShaper SysCallFaults::OptionShaperNow() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_shapeOptions;
}

void SysCallFaults::StopWallClockAt(int64_t ns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bWallClockStopped = true;
  m_wallClockNs = ns;
}

// Writes *pNs even while the clock runs; the result says whether to use it.
bool SysCallFaults::WallClockStopped(int64_t *pNs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  *pNs = m_wallClockNs;
  return m_bWallClockStopped;
}

bool SysCallFaults::ClockStopped(int64_t *pNs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  *pNs = m_clockNs;
  return m_bClockStopped;
}

int SysCallFaults::Socket(int iDomain, int iType, int iProtocol) {
  if (Current().Fails(Call::kSocket, 0)) return -1;
  const int iFd = Real().pfnSocket(iDomain, iType, iProtocol);
  Current().Opened(iFd);
  return iFd;
}

int SysCallFaults::SetSockOpt(int iFd, int iLevel, int iName, const void *pValue,
                              socklen_t cbValue) {
  // Option numbers mean something only within their level, so options of other levels are recorded
  // and matched as 0.
  const int iOption = iLevel == SOL_SOCKET ? iName : 0;
  {
    // The block ends the lock before Fails takes the same mutex, which is not recursive. The
    // option is noted even if the call then fails.
    std::lock_guard<std::mutex> lock(Current().m_mutex);
    Current().m_optionsSet.push_back(iOption);
  }
  if (Current().Fails(Call::kSetSockOpt, iOption)) return -1;
  return Real().pfnSetSockOpt(iFd, iLevel, iName, pValue, cbValue);
}

int SysCallFaults::GetSockOpt(int iFd, int iLevel, int iName, void *pValue, socklen_t *pcbValue) {
  const int iOption = iLevel == SOL_SOCKET ? iName : 0;
  if (Current().Fails(Call::kGetSockOpt, iOption)) return -1;
  const OptionShaper shaper = Current().OptionShaperNow();
  int iResult = 0;
  // A fault comes before the shaper. The result starts at 0, so a shaper that answers without
  // setting it reports success.
  if (iLevel == SOL_SOCKET && shaper && shaper(iName, pValue, pcbValue, &iResult)) return iResult;
  return Real().pfnGetSockOpt(iFd, iLevel, iName, pValue, pcbValue);
}

int SysCallFaults::Bind(int iFd, const sockaddr *pAddress, socklen_t cbAddress) {
  if (Current().Fails(Call::kBind, 0)) return -1;
  return Real().pfnBind(iFd, pAddress, cbAddress);
}

int SysCallFaults::GetSockName(int iFd, sockaddr *pAddress, socklen_t *pcbAddress) {
  if (Current().Fails(Call::kGetSockName, 0)) return -1;
  return Real().pfnGetSockName(iFd, pAddress, pcbAddress);
}

int SysCallFaults::RecvMmsg(int iFd, mmsghdr *pMessages, unsigned int cMessages, int iFlags,
                            timespec *pTimeout) {
  // An injected failure reads nothing, so waiting datagrams stay queued for the next call.
  if (Current().Fails(Call::kRecvMmsg, 0)) return -1;
  const int iCount = Real().pfnRecvMmsg(iFd, pMessages, cMessages, iFlags, pTimeout);
  if (iCount > 0) {
    const ReadShaper shaper = Current().ReadShaperNow();
    if (shaper) shaper(pMessages, iCount);
  }
  return iCount;
}

ssize_t SysCallFaults::RecvMsg(int iFd, msghdr *pMessage, int iFlags) {
  if (Current().Fails(Call::kRecvMsg, 0)) return -1;
  const ssize_t cbRead = Real().pfnRecvMsg(iFd, pMessage, iFlags);
  const ReadShaper shaper = Current().ReadShaperNow();
  // 0 is an empty datagram, which is shaped too; only errors bypass the shaper.
  if (cbRead >= 0 && shaper) {
    // Wrapped as a batch of one, so the same shaper serves both kinds of read; its changes to the
    // header and the length are then carried back.
    mmsghdr message{*pMessage, static_cast<unsigned>(cbRead)};
    shaper(&message, 1);
    *pMessage = message.msg_hdr;
    return message.msg_len;
  }
  return cbRead;
}

ssize_t SysCallFaults::SendTo(int iFd, const void *pData, size_t cbData, int iFlags,
                              const sockaddr *pAddress, socklen_t cbAddress) {
  if (Current().Fails(Call::kSendTo, 0)) return -1;
  return Real().pfnSendTo(iFd, pData, cbData, iFlags, pAddress, cbAddress);
}

int SysCallFaults::Shutdown(int iFd, int iHow) {
  if (Current().Fails(Call::kShutdown, 0)) return -1;
  return Real().pfnShutdown(iFd, iHow);
}

// As Linux does, the descriptor is released even when close then reports an error.
int SysCallFaults::Close(int iFd) {
  // Struck off before the real close: afterwards the system may give the same number to a socket
  // opened on another thread, and that entry would be erased instead.
  Current().Closing(iFd);
  const int iResult = Real().pfnClose(iFd);
  if (Current().Fails(Call::kClose, 0)) return -1;
  return iResult;
}

int64_t SysCallFaults::MonotonicNs() {
  int64_t ns = 0;
  return Current().ClockStopped(&ns) ? ns : Real().pfnMonotonicNs();
}

int64_t SysCallFaults::RealtimeNs() {
  int64_t ns = 0;
  return Current().WallClockStopped(&ns) ? ns : Real().pfnRealtimeNs();
}

}  // namespace hostutil_test
