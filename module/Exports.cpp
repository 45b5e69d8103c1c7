// The ten exported functions. Each returns exactly TRUE or FALSE, and no exception
// leaves them: Export makes the module's state current, finds the module object
// and turns anything thrown into FALSE; OnSensor runs a sensor's operation under
// the module lock.

#include <string>

#include "OrvaneVC.h"
#include "module/DriverApp.h"
#include "module/HostLog.h"
#include "module/LinkSettings.h"
#include "module/SensorCalls.h"
#include "platform/Afx.h"
#include "sensors/VehicleSensor.h"

namespace {

constexpr DWORD kHealthPeriod = 5000;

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

// op on the sensor of the index under the module lock; bNone when there is no such
// sensor or op throws.
template <typename Op>
BOOL OnSensor(CDriverApp &app, int iSensorIndex, BOOL bNone, Op op) {
  CCriticalGuard guard(app.ModuleLock());
  try {
    CSensor *pSensor = app.SensorList()->Lookup(iSensorIndex);
    return pSensor != nullptr ? ToBool(op(*pSensor)) : bNone;
  } catch (...) {
    return bNone;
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

  if (!pSensor->SetLink(app.GetAddress(), orvane::LinkPort(app.GetPort()))) {
    app.SensorList()->Remove(iIndex);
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
    if (app.IncrementStartCount() == 1) app.SetLogCallback(pfnLog);
    app.ReportUnusedSettings();
    CCriticalGuard guard(app.ModuleLock());
    return StartSensor(app, *pInfo, pInfo->iIndex, dwNotifyThreadId, uiDataReadyMessage,
                       uiReplyReadyMessage);
  });
}

ORVANE_API BOOL Shutdown(int iSensorIndex) {
  return Export([&](CDriverApp &app) {
    HostLog(1, -1, -1, "[OrvaneVC] Shutdown (Index: %d).", iSensorIndex);
    const int iCount = app.DecrementStartCount();
    if (iCount == 0) app.SetHealthWatch(false, kHealthPeriod);
    const BOOL bResult = OnSensor(app, iSensorIndex, FALSE, [&](CSensor &sensor) {
      const bool bDown = CSensorCalls::Shutdown(sensor);
      return app.SensorList()->Remove(iSensorIndex) && bDown;
    });
    if (iCount == 0) app.SetLogCallback(nullptr);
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

}  // extern "C"
