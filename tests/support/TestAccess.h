// What tests, the fuzz target and the benchmarks read of the module's objects, and
// the product never calls. The classes name CTestAccess as their friend, so their
// public members are all the product may use.
#ifndef ORVANE_TESTS_SUPPORT_TESTACCESS_H
#define ORVANE_TESTS_SUPPORT_TESTACCESS_H

#include <string>
#include <vector>

#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"

class CTestAccess {
 public:
  // The vehicle interface.
  static bool HasSocket(const CVehicleIF &link) { return link.m_pSocket != nullptr; }
  static unsigned short Port(const CVehicleIF &link) { return link.m_wPort; }
  static DWORD LastReceive(CVehicleIF &link) { return link.LastReceive(); }
  static const CFrameQueue &FrameQueue(const CVehicleIF &link, int i) {
    return FrameQueue(*link.m_pReceivePath, i);
  }
  static const CByteBuffer *RecordBuffer(const CVehicleIF &link) {
    return RecordBuffer(*link.m_pReceivePath);
  }
  // The receive path.
  static const CFrameQueue &FrameQueue(const CReceivePath &path, int i) {
    return path.m_FrameQueue[i];
  }
  static const CByteBuffer *RecordBuffer(const CReceivePath &path) {
    return path.m_pRecordBuffer.get();
  }
  static std::vector<int> SubscriberIndices(CVehicleIF &link) {
    std::vector<int> indices;
    CCriticalGuard guard(link.m_csSubscribers);
    for (const CSubscriber &s : link.m_Subscribers) indices.push_back(s.m_iSensorIndex);
    return indices;
  }

  // The vehicle sensor, and the interface its sensors share (NULL: none).
  static CVehicleIF *VehicleIF() { return CVehicleSensor::m_pVehicleIF; }
  // Leaves the references as they are: a state the product reaches only by a fault.
  static void DestroyVehicleIF() { CVehicleSensor::DestroyVehicleIF(); }
  static const std::string &Address(const CVehicleSensor &sensor) { return sensor.m_strAddress; }
  static unsigned short Port(const CVehicleSensor &sensor) { return sensor.m_wPort; }
  static CHealthState &HealthState(CVehicleSensor &sensor) { return sensor.m_HealthState; }

  // The health state's counter, from 0 to 5.
  static int HealthCount(CHealthState &state) { return state.Count(); }

  // Whether the module object has a health sentinel. A template, so that tests of
  // the lower layers need no module header.
  template <typename DriverApp>
  static bool IsHealthWatchOn(DriverApp &app) {
    return app.IsHealthWatchOn();
  }
  // Whether the module object holds its own library (platform/ModuleHold.h).
  template <typename DriverApp>
  static bool IsModuleHeld(DriverApp &app) {
    CCriticalGuard guard(app.ModuleLock());
    return app.m_bModuleHeld;
  }
};

#endif  // ORVANE_TESTS_SUPPORT_TESTACCESS_H
