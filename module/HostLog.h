// The host log channel: text lines to the callback the host passed to Startup.
//
// CHostLog is the module object's own log (a member of CDriverModule): the callback,
// the host lock that every call of it runs under, and the line writer. It is the
// sensors' log too (CSensorLog). Lines are formatted whole, whatever their length,
// and handed to the callback under the host lock, so it is never called from two
// threads at once. Empty lines are not sent. Nothing thrown while formatting or by
// the callback leaves these functions. Writing a line never fails an operation:
// callers go on either way.
//
// Threads: any. The callback runs on the thread that writes the line.
#ifndef ORVANE_MODULE_HOSTLOG_H
#define ORVANE_MODULE_HOSTLOG_H

#include <cstdarg>

#include "OrvaneVC.h"
#include "platform/Format.h"
#include "platform/UtilityLibrary.h"
#include "sensors/SensorLog.h"

class CHostLog : public CSensorLog {
 public:
  CHostLog() = default;
  CHostLog(const CHostLog &) = delete;
  CHostLog &operator=(const CHostLog &) = delete;

  // NULL allowed: lines are dropped. Waits for a running call of the callback.
  void SetLogCallback(LOGCALLBACK pfnLogCallback) ORVANE_EXCLUDES(m_csHost);
  // Formats and sends one line; true when a non-empty line reached the callback and
  // it returned non-zero. Never throws.
  bool Write(int iLevel, int iStatus, int iCode, const char *pszFormat, ...) noexcept
      ORVANE_PRINTF(5, 6);
  bool WriteV(int iLevel, int iStatus, int iCode, const char *pszFormat, va_list args) noexcept
      ORVANE_EXCLUDES(m_csHost);
  // A health report: level 2, status 0 when bFailed and 1 otherwise.
  bool WriteStatus(const bool &bFailed, const int &iCode, const char *pszLine) override;
  // A line that explains: level 1, status and code -1.
  bool WriteNotice(const char *pszLine) override;

  // The host lock: besides the callback it guards the start count of the module
  // object, which is counted under the same lock.
  CCritical &HostLock() ORVANE_RETURN_CAPABILITY(m_csHost) { return m_csHost; }

 private:
  CCritical m_csHost;  // the host lock: the callback and every call of it
  // the host's log callback; NULL while none
  LOGCALLBACK m_pfnLogCallback ORVANE_GUARDED_BY(m_csHost) = nullptr;
};

// Through the registered module object's log; false when there is none.
bool HostLog(int iLevel, int iStatus, int iCode, const char *pszFormat, ...) ORVANE_PRINTF(4, 5);

// A health report: level 2, status 0 when bFailed and 1 otherwise, code iCode.
// False while the module object is not running.
bool HostLogStatus(const bool &bFailed, const int &iCode, const char *pszFormat, ...)
    ORVANE_PRINTF(3, 4);

#endif  // ORVANE_MODULE_HOSTLOG_H
