// The framework's doors to the system that differ by platform: Linux.

#include "platform/Afx.h"
#include "platform/ModuleHold.h"

BOOL AfxSocketInit(void *pData) {
  // POSIX sockets need no start-up; only the framework's contract is checked.
  return pData == nullptr ? TRUE : FALSE;
}

// dlclose runs the module's destructors without a lock that its threads need to
// end, so they can be stopped there.
bool orvane::HoldModule() { return true; }

void orvane::ReleaseModule() {}
