// The system calls of the Linux socket, behind one table of function pointers, so
// that a test can make each of them fail, or shape what it returns, and see what the
// socket does then.
//
// A receiver copies the table in force when it is constructed and calls through its
// copy for its whole life, so a table put in force later changes no socket that
// exists. The table in force is the system's own calls unless a test has put another
// in force. Nothing here is exported: a test reaches it by building the library's
// sources into itself (hostutil_syscall_parts), never through libhostutil.so.
//
// Thread rules: any thread may put a table in force or read it.
#ifndef HOSTUTIL_SRC_POSIX_SYSCALLS_H
#define HOSTUTIL_SRC_POSIX_SYSCALLS_H

#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace hostutil {

// Each member takes the arguments of the call it is named after and keeps its
// contract: the result, and errno when it fails.
struct SysCalls {
  int (*pfnSocket)(int iDomain, int iType, int iProtocol);
  // setsockopt and getsockopt: a test fails one option by its iLevel and iName.
  int (*pfnSetSockOpt)(int iFd, int iLevel, int iName, const void *pValue, socklen_t cbValue);
  int (*pfnGetSockOpt)(int iFd, int iLevel, int iName, void *pValue, socklen_t *pcbValue);
  int (*pfnBind)(int iFd, const sockaddr *pAddress, socklen_t cbAddress);
  int (*pfnGetSockName)(int iFd, sockaddr *pAddress, socklen_t *pcbAddress);
  // Everything a read gives back goes through its messages (lengths, flags,
  // senders, control messages with the kernel's timestamps), so a test shapes them
  // here.
  int (*pfnRecvMmsg)(int iFd, mmsghdr *pMessages, unsigned int cMessages, int iFlags,
                     timespec *pTimeout);
  // The read of one datagram, for reads that come one at a time.
  ssize_t (*pfnRecvMsg)(int iFd, msghdr *pMessage, int iFlags);
  int (*pfnShutdown)(int iFd, int iHow);
  // Sends the datagram that wakes a read where shutting the reading down failed.
  ssize_t (*pfnSendTo)(int iFd, const void *pData, size_t cbData, int iFlags,
                       const sockaddr *pAddress, socklen_t cbAddress);
  int (*pfnClose)(int iFd);
  // Nanoseconds of the monotonic clock, as hostutil::MonotonicNs (Clock.h) reads it:
  // the clock of each arrival's tick.
  int64_t (*pfnMonotonicNs)();
  // Nanoseconds since 1970 UTC, as hostutil::RealtimeNs reads it: the clock that
  // dates a read where the kernel gives no timestamps, and the other half of each
  // arrival's tick.
  int64_t (*pfnRealtimeNs)();
};

// The system's own calls.
const SysCalls &RealSysCalls();

// The table a receiver constructed now copies.
SysCalls SysCallsInForce();

// Puts *pTable in force for the receivers constructed from now on; NULL puts the
// system's own calls back. The table is copied: it need not outlive the call.
void PutSysCallsInForce(const SysCalls *pTable);

}  // namespace hostutil

#endif  // HOSTUTIL_SRC_POSIX_SYSCALLS_H
