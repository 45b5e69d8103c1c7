// The exported functions: the ten of the host interface and GetLinkStatistics.
// Each returns exactly TRUE or FALSE, and no exception leaves them: Export makes
// the module's state current, finds the module object and turns anything thrown
// into FALSE; OnSensor runs a sensor's operation under the module lock.

#include <algorithm>
#include <cstring>
#include <string>

#include "OrvaneVC.h"
#include "module/DriverApp.h"
#include "module/HostLog.h"
#include "module/LinkSettings.h"
#include "module/SensorCalls.h"
#include "platform/Afx.h"
#include "platform/ModuleHold.h"
#include "sensors/VehicleSensor.h"

namespace {


inline BOOL ToBool(bool b) { return b ? TRUE : FALSE; }

// body(app) with the module's state current; FALSE without a module object or when
// body throws.
template <typename Body>
BOOL Export(Body body) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  CDriverApp *pApp = GetDriverApp();
  if (pApp == nullptr) return FALSE;
  try {
    return body(*pApp);
  } catch (...) {
    return FALSE;
  }
}

// op on the sensor of the index, the module lock held; bNone when there is no such
// sensor or op throws.
template <typename Op>
BOOL OnSensorLocked(CDriverApp &app, int iSensorIndex, BOOL bNone, Op op)
    ORVANE_REQUIRES(app.ModuleLock()) {
  try {
    CSensor *pSensor = app.SensorList()->Lookup(iSensorIndex);
    return pSensor != nullptr ? ToBool(op(*pSensor)) : bNone;
  } catch (...) {
    return bNone;
  }
}

// The same, taking the module lock.
template <typename Op>
BOOL OnSensor(CDriverApp &app, int iSensorIndex, BOOL bNone, Op op) {
  CCriticalGuard guard(app.ModuleLock());
  return OnSensorLocked(app, iSensorIndex, bNone, op);
}

// Why SetLink refused the settings, for the host: a port that a start cannot open,
// else an address that is no sender.
void LogRefusedLink(const std::string &strAddress, DWORD dwPort) {
  if (orvane::LinkPort(dwPort) == 0) {
    HostLog(1, -1, -1, "[OrvaneVC] Port %lu in the settings is outside 1-65535.",
            static_cast<unsigned long>(dwPort));
  } else {
    HostLog(1, -1, -1, "[OrvaneVC] Address \"%s\" in the settings is not a dotted IPv4 address.",
            strAddress.c_str());
  }
}

// Steps of Startup under the module lock, from creating the sensor on.
BOOL StartSensor(CDriverApp &app, tagSENSORINFO &info, int iIndex, DWORD dwNotifyThreadId,
                 unsigned int uiDataReadyMessage, unsigned int uiReplyReadyMessage) {
  CVehicleSensor *pSensor = app.SensorList()->Add(iIndex);
  info.dwHostCode64 = 1;
  info.dwHostCode68 = 0;
  info.dwHostCode72 = 3;
  info.dwHostCode84 = 2;
  info.dwHostCode164 = 0;
  if (pSensor == nullptr) return FALSE;

  const DWORD dwPort = app.GetPort();
  const std::string strAddress = app.GetAddress();
  if (!pSensor->SetLink(strAddress, orvane::LinkPort(dwPort))) {
    app.SensorList()->Remove(iIndex);
    LogRefusedLink(strAddress, dwPort);
    return FALSE;
  }
  DWORD dwDeviceId = 0;
  DWORD dwDescribeCode = 0;
  if (!pSensor->Describe(&dwDeviceId, &dwDescribeCode, info.szDescription)) {
    HostLog(0, -1, -1, "[OrvaneVC] unable to retrieve sensor description");
  }
  info.dwDeviceId = dwDeviceId;
  info.dwDescribeCode = dwDescribeCode;

  const int bActivateOnStartup = info.bActivateOnStartup;
  if (!CSensorCalls::Startup(*pSensor, iIndex, dwNotifyThreadId, uiDataReadyMessage,
                             uiReplyReadyMessage, bActivateOnStartup)) {
    app.SensorList()->Remove(iIndex);
    HostLog(0, -1, -1, "[OrvaneVC] Startup failure");
    return FALSE;
  }
  HostLog(1, -1, -1, "[OrvaneVC] Startup (Index: %d, AutoStart: %d)", iIndex, bActivateOnStartup);
  // Every successful start makes sure the watch is on, so a failed first start
  // cannot leave later sensors unwatched.
  app.SetHealthWatch(true, kHealthPeriod);
  return TRUE;
}

}  // namespace

extern "C" {

ORVANE_API BOOL Startup(tagSENSORINFO *pInfo, DWORD dwNotifyThreadId,
                        unsigned int uiDataReadyMessage, unsigned int uiReplyReadyMessage,
                        LOGCALLBACK pfnLog, DWORD /*dwReserved*/) {
  return Export([&](CDriverApp &app) {
    if (pInfo == nullptr) return FALSE;
    const int iIndex = pInfo->iIndex;
    BOOL bStarted = FALSE;
    bool bReleaseHold = false;
    {
      // Counted under the module lock: a shutdown that finds the module idle under it
      // cannot take the callback or the watch from a start that is under way.
      CCriticalGuard guard(app.ModuleLock());
      if (app.IncrementStartCount() == 1) app.SetLogCallback(pfnLog);
      app.HoldWhileRunning();
      try {
        app.ReportUnusedSettings();
        bStarted = StartSensor(app, *pInfo, iIndex, dwNotifyThreadId, uiDataReadyMessage,
                               uiReplyReadyMessage);
      } catch (...) {
      }
      // A start that failed leaves nothing running, and so no hold it took.
      bReleaseHold = app.GiveUpHoldWhenIdle();
    }
    if (bReleaseHold) orvane::ReleaseModule();
    return bStarted;
  });
}

ORVANE_API BOOL Shutdown(int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(1, -1, -1, "[OrvaneVC] Shutdown (Index: %d).", iSensorIndex);
    app.DecrementStartCount();
    BOOL bResult = FALSE;
    CWatchSentinel *pRetired = nullptr;
    bool bReleaseHold = false;
    {
      CCriticalGuard guard(app.ModuleLock());
      bResult = OnSensorLocked(app, iSensorIndex, FALSE, [&](CSensor &sensor) {
        const bool bDown = CSensorCalls::Shutdown(sensor);
        return app.SensorList()->Remove(iSensorIndex) && bDown;
      });
      pRetired = app.RetireWhenIdle();
      bReleaseHold = app.GiveUpHoldWhenIdle();
    }
    // Outside the module lock: the sentinel's running check may be waiting for it.
    CDriverApp::DeleteSentinel(pRetired);
    // Last, with no thread of the module left; the host's own reference keeps the
    // library loaded while this returns.
    if (bReleaseHold) orvane::ReleaseModule();
    return bResult;
  });
}

ORVANE_API BOOL Identify(tagSENSORINFO *pInfo, int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(0, -1, -1, "[OrvaneVC] Identify() request.");
    if (pInfo == nullptr) return FALSE;
    return OnSensor(app, iSensorIndex, FALSE,
                    [&](CSensor &sensor) { return CSensorCalls::Identify(sensor, pInfo); });
  });
}

ORVANE_API BOOL Load(unsigned char * /*pbyBuffer*/, DWORD * /*pdwValue1*/, DWORD * /*pdwValue2*/,
                     int /*iSensorIndex*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return FALSE;
}

ORVANE_API double GetModuleVersion(void) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  double dVersion = 0.0;
  if (CDriverApp *pApp = GetDriverApp()) dVersion = pApp->ModuleVersion();
  HostLog(0, -1, -1, "[OrvaneVC] GetModuleVersion(), Version is %.2lf", dVersion);
  return dVersion;
}

ORVANE_API BOOL SendCommand(int iSensorIndex, int iCommand, char *pszCommand) {
  return Export([&](CDriverApp &app) {
    HostLog(1, -1, -1, "[OrvaneVC] Sensor: %d, Command: %s", iSensorIndex,
            pszCommand != nullptr ? pszCommand : "");
    // The sensor's answer is inverted: false means the command was taken.
    return OnSensor(app, iSensorIndex, FALSE, [&](CSensor &sensor) {
      return !CSensorCalls::SendCommand(sensor, iCommand, pszCommand);
    });
  });
}

ORVANE_API BOOL RetrieveStatus(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                               int *piValue, int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    return OnSensor(app, iSensorIndex, FALSE, [&](CSensor &sensor) {
      return CSensorCalls::RetrieveStatus(sensor, pbyBuffer, pdwValue1, pdwValue2, piValue);
    });
  });
}

ORVANE_API BOOL RouteMessage(const unsigned char *pbyMessage, DWORD dwSize, DWORD dwValue,
                             DWORD /*dwReserved*/, int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(1, -1, -1, "[OrvaneVC] Routed Message, Sensor: %d, Size: %lu", iSensorIndex,
            static_cast<unsigned long>(dwSize));
    return OnSensor(app, iSensorIndex, FALSE, [&](CSensor &sensor) {
      return CSensorCalls::RouteMessage(sensor, pbyMessage, dwSize, dwValue);
    });
  });
}

ORVANE_API BOOL ResetSensor(int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(0, -1, -1, "[OrvaneVC] ResetSensor(), Sensor: %d", iSensorIndex);
    return OnSensor(app, iSensorIndex, FALSE,
                    [](CSensor &sensor) { return CSensorCalls::Reset(sensor); });
  });
}

ORVANE_API BOOL IsSensorHealthy(int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(0, -1, -1, "[OrvaneVC] IsSensorHealthy(), Sensor: %d", iSensorIndex);
    const BOOL bHealthy = OnSensor(app, iSensorIndex, TRUE, [](CSensor &sensor) {
      return CSensorCalls::IsSensorHealthy(sensor);
    });
    if (bHealthy != TRUE) HostLog(0, -1, -1, "[OrvaneVC] IsSensorHealthy(), Sensor is unhealthy");
    return bHealthy;
  });
}

ORVANE_API BOOL GetLinkStatistics(int iIndex, ORVANE_LINK_STATISTICS *pStats) {
  return Export([&](CDriverApp &app) {
    if (pStats == nullptr || pStats->cbSize < ORVANE_LINK_STATISTICS_MIN_SIZE) return FALSE;
    tagLINKSAMPLE sample;
    const BOOL bFound = OnSensor(
        app, iIndex, FALSE, [&sample](CSensor &) { return CVehicleSensor::SampleLink(sample); });
    if (bFound != TRUE) return FALSE;
    const ORVANE_LINK_STATISTICS &stats = sample.stats;
    // The caller's structure may be older (shorter) or newer (longer) than ours, and
    // a newer one may use what is padding in ours: only our fields' bytes go.
    constexpr size_t kFirst = offsetof(ORVANE_LINK_STATISTICS, ullDatagrams);
    const size_t cbCopy = std::min<size_t>(pStats->cbSize, ORVANE_LINK_STATISTICS_FIELDS_SIZE);
    std::memcpy(reinterpret_cast<unsigned char *>(pStats) + kFirst,
                reinterpret_cast<const unsigned char *>(&stats) + kFirst, cbCopy - kFirst);
    return TRUE;
  });
}

}  // extern "C"
