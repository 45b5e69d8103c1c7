// CWatchSentinel: a periodic timer on a thread of its own.
//
// Once a callback is set, it is called once per period with the context and index
// -1 (every sensor). Destroying the sentinel stops and joins its thread: no
// callback runs once the destructor has returned. Called from inside the
// callback, the destructor does not wait: that call is the last. The callback
// runs without the sentinel's lock held, so it may set a new callback.
#ifndef HOSTUTIL_WATCHSENTINEL_H
#define HOSTUTIL_WATCHSENTINEL_H

#include "hostutil/HostTypes.h"

typedef void (*HEALTHCHECKCALLBACK)(void *pContext, const int &iSensorIndex);

class HOSTUTIL_EXPORT CWatchSentinel {
 public:
  // dwPeriod: milliseconds between two calls; 0 is taken as 1. Throws
  // std::bad_alloc when memory runs out; a thread that cannot be started is
  // reported by SetHealthCheckCallback returning false.
  explicit CWatchSentinel(const DWORD &dwPeriod = 10000);
  virtual ~CWatchSentinel();
  CWatchSentinel(const CWatchSentinel &) = delete;
  CWatchSentinel &operator=(const CWatchSentinel &) = delete;

  // Installs the callback (NULL stops the calls; one already under way may still
  // finish). The first call comes one period after this. Returns false when the
  // sentinel has no running thread.
  bool SetHealthCheckCallback(HEALTHCHECKCALLBACK pfnCallback, void *pContext);

  struct Impl;

 private:
  Impl *m_pImpl;  // the thread and its state; owned
};

#endif  // HOSTUTIL_WATCHSENTINEL_H
