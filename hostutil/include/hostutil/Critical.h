// CCritical: a non-recursive mutex, created unlocked.
//
// Thread rules: any thread may Enter; the owner must Leave. No path takes a lock
// it already holds. CCriticalGuard holds one for a scope.
#ifndef HOSTUTIL_CRITICAL_H
#define HOSTUTIL_CRITICAL_H

#include <mutex>

#include "hostutil/HostTypes.h"
#include "hostutil/ThreadSafety.h"

class ORVANE_CAPABILITY("mutex") HOSTUTIL_EXPORT CCritical {
 public:
  CCritical();
  virtual ~CCritical();
  CCritical(const CCritical &) = delete;
  CCritical &operator=(const CCritical &) = delete;

  // Blocks until the calling thread owns the lock.
  void Enter() ORVANE_ACQUIRE();
  // REQUIRES: the calling thread owns the lock.
  void Leave() ORVANE_RELEASE();

 private:
  std::mutex m_mutex;  // the lock itself
};

// Scoped hold of a CCritical: released however the scope ends.
class ORVANE_SCOPED_CAPABILITY CCriticalGuard {
 public:
  explicit CCriticalGuard(CCritical &cs) ORVANE_ACQUIRE(cs) : m_cs(cs) { m_cs.Enter(); }
  ~CCriticalGuard() ORVANE_RELEASE() { m_cs.Leave(); }
  CCriticalGuard(const CCriticalGuard &) = delete;
  CCriticalGuard &operator=(const CCriticalGuard &) = delete;

 private:
  CCritical &m_cs;  // the lock held for this guard's scope
};

#endif  // HOSTUTIL_CRITICAL_H
