// A table of the Linux socket's system calls for tests (hostutil/src/posix/SysCalls.h):
// each call goes to the system's own, unless the test has asked for it to fail
// (with an errno, from its n-th call on, a number of times or for good) or to have
// its answer shaped. It counts the calls and keeps the descriptors that socket
// opened until they are closed, so a test sees that no path leaks one.
//
// One at a time: while it lives its table is in force for every socket constructed.
// Any thread may call it; the shapers run on the thread of the call they shape.
#ifndef TESTS_HOSTUTIL_SYSCALLFAULTS_H
#define TESTS_HOSTUTIL_SYSCALLFAULTS_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace hostutil_test {

enum class Call {
  kSocket,
  kSetSockOpt,
  kGetSockOpt,
  kBind,
  kGetSockName,
  kRecvMmsg,
  kRecvMsg,
  kShutdown,
  kSendTo,
  kClose,
  kCount  // not a call: how many there are
};

constexpr unsigned kForever = ~0u;  // Fault::cTimes of a call that fails for good

struct Fault {
  Call eCall;
  int iError;          // errno of each failure
  int iOption = 0;     // setsockopt and getsockopt: the SOL_SOCKET option that fails; 0: any
  unsigned cPass = 0;  // calls (of that option) that go through before the first failure
  unsigned cTimes = kForever;  // failures in a row, then the calls go through again
};

class SysCallFaults {
 public:
  // Called after a read that returned iCount > 0 messages, to change them; a
  // recvmsg is a read of one message.
  typedef std::function<void(mmsghdr *pMessages, int iCount)> ReadShaper;
  // Called before getsockopt of a SOL_SOCKET option; true: answered here, with the
  // result in *piResult (errno set by the shaper when it fails); false: the system
  // answers.
  typedef std::function<bool(int iName, void *pValue, socklen_t *pcbValue, int *piResult)>
      OptionShaper;

  SysCallFaults();   // puts its table in force
  ~SysCallFaults();  // puts the system's own calls back
  SysCallFaults(const SysCallFaults &) = delete;
  SysCallFaults &operator=(const SysCallFaults &) = delete;

  void Add(const Fault &fault);
  void ShapeReads(ReadShaper shaper);
  void ShapeOptions(OptionShaper shaper);
  // The monotonic clock the sockets read stands at ns from now on.
  void StopClockAt(int64_t ns);
  // The wall clock the sockets read stands at ns from now on.
  void StopWallClockAt(int64_t ns);

  // Calls so far, failed ones included.
  unsigned Calls(Call eCall);
  // The SOL_SOCKET options of every setsockopt so far, in call order.
  std::vector<int> OptionsSet();
  // Descriptors that socket returned and close has not closed.
  std::vector<int> OpenDescriptors();
  // Closes of a descriptor that was not open through this table (a second close).
  unsigned StrayCloses();

 private:
  struct Armed {
    Fault fault;
    unsigned cSeen = 0;  // calls that matched it so far
  };

  // Counts the call; true, with errno set, when a fault fails it.
  bool Fails(Call eCall, int iOption);
  void Opened(int iFd);
  void Closing(int iFd);
  ReadShaper ReadShaperNow();
  OptionShaper OptionShaperNow();
  bool ClockStopped(int64_t *pNs);
  bool WallClockStopped(int64_t *pNs);

  static int Socket(int iDomain, int iType, int iProtocol);
  static int SetSockOpt(int iFd, int iLevel, int iName, const void *pValue, socklen_t cbValue);
  static int GetSockOpt(int iFd, int iLevel, int iName, void *pValue, socklen_t *pcbValue);
  static int Bind(int iFd, const sockaddr *pAddress, socklen_t cbAddress);
  static int GetSockName(int iFd, sockaddr *pAddress, socklen_t *pcbAddress);
  static int RecvMmsg(int iFd, mmsghdr *pMessages, unsigned int cMessages, int iFlags,
                      timespec *pTimeout);
  static ssize_t RecvMsg(int iFd, msghdr *pMessage, int iFlags);
  static int Shutdown(int iFd, int iHow);
  static ssize_t SendTo(int iFd, const void *pData, size_t cbData, int iFlags,
                        const sockaddr *pAddress, socklen_t cbAddress);
  static int Close(int iFd);
  static int64_t MonotonicNs();
  static int64_t RealtimeNs();

  std::mutex m_mutex;                                                   // guards everything below
  std::vector<Armed> m_faults;                                          // in the order added
  std::array<unsigned, static_cast<size_t>(Call::kCount)> m_acCalls{};  // per call
  std::vector<int> m_optionsSet;     // setsockopt's options, in order
  std::set<int> m_openFds;           // opened here, not yet closed
  unsigned m_cStrayCloses = 0;       // closes of a descriptor not open
  ReadShaper m_shapeReads;           // or empty
  OptionShaper m_shapeOptions;       // or empty
  bool m_bClockStopped = false;      // the clock reads m_clockNs
  int64_t m_clockNs = 0;             // its reading when stopped, ns
  bool m_bWallClockStopped = false;  // the wall clock reads m_wallClockNs
  int64_t m_wallClockNs = 0;         // its reading when stopped, ns since 1970
};

}  // namespace hostutil_test

#endif  // TESTS_HOSTUTIL_SYSCALLFAULTS_H
