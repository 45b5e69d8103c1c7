// Compiled by clang with -Wthread-safety -Werror: builds as it stands, and fails
// with ORVANE_PROBE_UNGUARDED, which reads a guarded member without its lock, or
// ORVANE_PROBE_UNLOCKED_CALL, which calls a function that needs the lock without it.
#include "hostutil/Critical.h"
#include "hostutil/ThreadSafety.h"

class CCounter {
 public:
  int Next() {
    CCriticalGuard guard(m_cs);
    return Bump();
  }
#if defined(ORVANE_PROBE_UNGUARDED)
  int Peek() { return m_iCount; }
#endif
#if defined(ORVANE_PROBE_UNLOCKED_CALL)
  int Skip() { return Bump(); }
#endif

 private:
  int Bump() ORVANE_REQUIRES(m_cs) { return ++m_iCount; }

  CCritical m_cs;
  int m_iCount ORVANE_GUARDED_BY(m_cs) = 0;
};

int main() {
  CCounter counter;
  return counter.Next() == 1 ? 0 : 1;
}
