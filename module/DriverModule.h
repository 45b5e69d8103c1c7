// CDriverModule: the host-facing state of the module object.
//
// Holds the host lock, the host's log callback, the start count and the module
// version. The first instance constructed registers itself process-wide; that is
// how the log functions and GetDriverApp find the module object. The registered
// instance is also the sensors' log: their health reports go out through
// HostLogStatus.
//
// Threads: any. m_csHost guards the start count, the callback and every call of the
// callback; the version is written only before any host call and read unlocked.
#ifndef ORVANE_MODULE_DRIVERMODULE_H
#define ORVANE_MODULE_DRIVERMODULE_H

#include <cstdarg>

#include "OrvaneVC.h"
#include "platform/UtilityLibrary.h"
#include "sensors/SensorLog.h"

class CDriverModule : public CSensorLog {
 public:
  CDriverModule();
  ~CDriverModule() override;
  CDriverModule(const CDriverModule &) = delete;
  CDriverModule &operator=(const CDriverModule &) = delete;

  // The registered instance, or NULL.
  static CDriverModule *GetInstance();

  double ModuleVersion() const { return m_dModuleVersion; }
  void ModuleVersion(const double &dVersion) { m_dModuleVersion = dVersion; }

  // NULL allowed: lines are dropped.
  void SetLogCallback(LOGCALLBACK pfnLogCallback);
  int IncrementStartCount();
  // Never below 0; returns the count as it then stands.
  int DecrementStartCount();
  int StartCount();

  // Formats and sends one line under the host lock; false when no callback is
  // installed, the line is empty, or the callback returned 0. May throw
  // (formatting, or the callback): HostLog catches.
  bool WriteLine(int iLevel, int iStatus, int iCode, const char *pszFormat, va_list args);
  // A sensor's health report, through HostLogStatus.
  bool WriteStatus(const bool &bFailed, const int &iCode, const char *pszLine) override;
  bool WriteNotice(const char *pszLine) override;

 protected:
  // LoadSettings has run, found the key or not
  bool m_bSettingsLoaded ORVANE_GUARDED_BY(m_csHost);
  mutable CCritical m_csHost;      // the host lock
  // Startup calls less Shutdown calls, never below 0
  int m_iStartCount ORVANE_GUARDED_BY(m_csHost);
  double m_dModuleVersion;         // 2.0 at construction, 3.0 once InitInstance has run
  // the host's log callback; NULL while none
  LOGCALLBACK m_pfnLogCallback ORVANE_GUARDED_BY(m_csHost);

 private:
  static CDriverModule *s_pInstance;  // the registered instance, NULL while none
};

#endif  // ORVANE_MODULE_DRIVERMODULE_H
