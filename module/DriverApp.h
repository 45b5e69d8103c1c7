// CDriverApp: the module object, theApp, alive as long as the module is loaded.
//
// Owns the sensor table (and through it every sensor), the health sentinel and the
// link settings, read once at load. The module lock m_csSensors serialises every
// operation on sensors: each export holds it around its sensor work, the health
// check for its whole pass.
//
// Lock order: m_csSensors first; below it, one at a time, the table's lock, the
// host lock, an interface's or a health state's lock.
#ifndef ORVANE_MODULE_DRIVERAPP_H
#define ORVANE_MODULE_DRIVERAPP_H

#include <string>

#include "module/DriverModule.h"
#include "module/LinkReport.h"
#include "module/SensorList.h"
#include "platform/UtilityLibrary.h"
#include "platform/WinApp.h"

class CDriverApp : public CWinApp, public CDriverModule {
 public:
  CDriverApp();
  // Deletes the sentinel, then the sensors still registered (without shutting them
  // down), the last of which takes the shared interface with it.
  ~CDriverApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // Reads "Address" and "Port" once; later calls do nothing.
  void LoadSettings();
  // Logs, once after the load, why a settings file that the user gave was not used,
  // or which values were not, being of another type than theirs (no callback exists
  // at load time). Nothing when all was used or none was given.
  // REQUIRES: the module lock, under which starts run.
  void ReportUnusedSettings() ORVANE_REQUIRES(m_csSensors);
  std::string GetAddress() const;
  DWORD GetPort() const;
  CSensorList *SensorList() { return &m_SensorList; }
  CCritical &ModuleLock() ORVANE_RETURN_CAPABILITY(m_csSensors) { return m_csSensors; }

  // Creates or deletes the health sentinel. On: true when a sentinel exists and took
  // the callback (an existing one is kept). Off: true.
  bool SetHealthWatch(const bool &bOn, const DWORD &dwPeriod);
  // When no start is counted and no sensor is registered: removes the log callback
  // and takes the sentinel out of service, returning it (or NULL) for DeleteSentinel.
  // REQUIRES: the module lock, under which starts count, install the callback and
  // switch the watch on; so a start that succeeds keeps both.
  CWatchSentinel *RetireWhenIdle() ORVANE_REQUIRES(m_csSensors);
  // The module's hold on its own library (platform/ModuleHold.h), kept while
  // something of the module runs: a registered sensor or the health watch.
  // REQUIRES: the module lock, under which every sensor and the watch are created.
  void HoldWhileRunning() ORVANE_REQUIRES(m_csSensors);
  // When no sensor is registered and the watch is off (or retired): true when the
  // hold is given up, and the caller gives its reference back
  // (orvane::ReleaseModule) outside the module lock, once a retired sentinel is
  // deleted.
  bool GiveUpHoldWhenIdle() ORVANE_REQUIRES(m_csSensors);
  // Deletes a sentinel taken out of service (NULL: nothing). REQUIRES: the module
  // lock is not held, since the sentinel's running check may wait for it.
  static void DeleteSentinel(CWatchSentinel *pSentinel);
  // One health check: -1 for every registered sensor, 0 or more for that one. The
  // sentinel's check (-1) also tells why the link takes no frames, if it does not.
  void RunHealthCheck(const int &iSensorIndex) noexcept ORVANE_EXCLUDES(m_csSensors);

 private:
  friend class CTestAccess;  // tests ask whether the watch is on and the module held

  void ReportLink() ORVANE_REQUIRES(m_csSensors);
  bool IsHealthWatchOn() ORVANE_EXCLUDES(m_csWatch);

  CCritical m_csSensors;     // the module lock
  CSensorList m_SensorList;  // the table of sensors; owns them
  // The settings are read at load, before any host call, and never change after:
  // they need no lock.
  std::string m_strAddress;  // link address for new sensors
  DWORD m_dwPort;            // link port for new sensors
  // "file not used (reason)" or "source: values not used"; empty when none or told.
  // Written at load, taken by a start under the module lock.
  std::string m_strUnusedSettings;
  // the health sentinel; owned; NULL while off
  CWatchSentinel *m_pWatchSentinel ORVANE_GUARDED_BY(m_csWatch);
  // what the checks saw of the link and told
  CLinkReport m_LinkReport ORVANE_GUARDED_BY(m_csSensors);
  // the module holds its own library
  bool m_bModuleHeld ORVANE_GUARDED_BY(m_csSensors) = false;
  // Guards m_pWatchSentinel alone: starts and shutdowns change it under the module
  // lock, the unloading without it. Never held while a sentinel is deleted, whose
  // running check may wait for the module lock.
  CCritical m_csWatch;

  // Takes the sentinel out of m_pWatchSentinel; NULL while off.
  CWatchSentinel *TakeSentinel() ORVANE_EXCLUDES(m_csWatch);
};

// theApp, or NULL when no module object is registered or it failed to start.
CDriverApp *GetDriverApp();

// The sentinel's callback: pContext is the module object.
void HealthCheckCallback(void *pContext, const int &iSensorIndex);

#endif  // ORVANE_MODULE_DRIVERAPP_H
