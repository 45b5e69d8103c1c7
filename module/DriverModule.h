// CDriverModule: the host-facing state of the module object.
//
// Holds the host log (the host's callback and the host lock, CHostLog), the start
// count and the module version. The first instance constructed registers itself
// process-wide; that is how the exported functions find the module object. The
// registered instance's log is also the sensors' log.
//
// Threads: any. The host lock guards the start count, the callback and every call
// of the callback; the version is written only before any host call and read
// unlocked.
#ifndef ORVANE_MODULE_DRIVERMODULE_H
#define ORVANE_MODULE_DRIVERMODULE_H

#include "OrvaneVC.h"
#include "module/HostLog.h"
#include "platform/UtilityLibrary.h"

class CDriverModule {
 public:
  CDriverModule();
  virtual ~CDriverModule();
  CDriverModule(const CDriverModule &) = delete;
  CDriverModule &operator=(const CDriverModule &) = delete;

  // The registered instance, or NULL.
  static CDriverModule *GetInstance();

  double ModuleVersion() const { return m_dModuleVersion; }
  void ModuleVersion(const double &dVersion) { m_dModuleVersion = dVersion; }

  CHostLog &Log() { return m_HostLog; }
  // NULL allowed: lines are dropped.
  void SetLogCallback(LOGCALLBACK pfnLogCallback) { m_HostLog.SetLogCallback(pfnLogCallback); }
  int IncrementStartCount();
  // Never below 0; returns the count as it then stands.
  int DecrementStartCount();
  int StartCount();

 protected:
  bool m_bSettingsLoaded;  // LoadSettings has run, found the key or not; written at load only
  CHostLog m_HostLog;      // the host's callback and the host lock
  // Startup calls less Shutdown calls, never below 0
  int m_iStartCount ORVANE_GUARDED_BY(m_HostLog.HostLock());
  double m_dModuleVersion;  // 2.0 at construction, 3.0 once InitInstance has run

 private:
  static CDriverModule *s_pInstance;  // the registered instance, NULL while none
};

#endif  // ORVANE_MODULE_DRIVERMODULE_H
