// CSensorCalls: how the exported functions reach a sensor's protected operations.
#ifndef ORVANE_MODULE_SENSORCALLS_H
#define ORVANE_MODULE_SENSORCALLS_H

#include "Sensor.h"

// Forwards each call to the sensor's method of the same name and returns its answer unchanged,
// with no state and no lock of its own. The caller holds the module lock from looking the sensor
// up until the call returns, because a removal deletes the object.
class CSensorCalls {
 public:
  static bool Startup(CSensor &sensor, const int &iSensorIndex, const DWORD &dwNotifyThreadId,
                      const unsigned int &uiDataReadyMessage,
                      const unsigned int &uiReplyReadyMessage, const int &bActivateOnStartup) {
    return sensor.Startup(iSensorIndex, dwNotifyThreadId, uiDataReadyMessage, uiReplyReadyMessage,
                          bActivateOnStartup);
  }
  // Leaves the sensor in the table; the exported Shutdown removes it afterwards, whether this
  // returned true or false.
  static bool Shutdown(CSensor &sensor) { return sensor.Shutdown(); }
  static bool Identify(CSensor &sensor, tagSENSORINFO *pInfo) { return sensor.Identify(pInfo); }
  static bool SendCommand(CSensor &sensor, int iCommand, char *pszCommand) {
    // Not inverted here: false still means the command was taken.
    return sensor.SendCommand(iCommand, pszCommand);
  }
  static bool RetrieveStatus(CSensor &sensor, unsigned char *pbyBuffer, DWORD *pdwValue1,
                             DWORD *pdwValue2, int *piValue) {
    return sensor.RetrieveStatus(pbyBuffer, pdwValue1, pdwValue2, piValue);
  }
  static bool RouteMessage(CSensor &sensor, const unsigned char *pbyMessage, const DWORD &dwSize,
                           const DWORD &dwValue) {
    return sensor.RouteMessage(pbyMessage, dwSize, dwValue);
  }
  static bool Reset(CSensor &sensor) { return sensor.Reset(); }
  static bool IsSensorHealthy(CSensor &sensor) { return sensor.IsSensorHealthy(); }
};

#endif  // ORVANE_MODULE_SENSORCALLS_H
