// CVehicleSensor: the module's one concrete sensor, a vehicle computer.
//
// All vehicle sensors share one CVehicleIF, held by m_pVehicleIF: the first sensor
// to start creates it on its own port, every started sensor subscribes to it, and
// the release of the last sensor reference destroys it (the rule is written where
// the pointer is declared). The layer above reads the shared link only through
// SampleLink. Each record the interface
// finishes reaches every subscribed sensor's WriteRecord, which hands it to the host
// through the sensor's record channel.
//
// Threads: everything but WriteRecord runs on host threads under the module lock
// (or while the module unloads); those calls alone touch m_pVehicleIF and the
// reference count. WriteRecord runs on the socket's thread; it reads only the record
// channel and the index. m_HealthState has its own lock.
#ifndef ORVANE_SENSORS_VEHICLESENSOR_H
#define ORVANE_SENSORS_VEHICLESENSOR_H

#include <string>

#include "Sensor.h"
#include "link/LinkCounters.h"
#include "link/RecordSubscriber.h"
#include "platform/UtilityLibrary.h"
#include "sensors/HealthState.h"

class CSensorLog;
class CVehicleIF;

// What the module may know of the shared link.
struct tagLINKSAMPLE {
  ORVANE_LINK_STATISTICS stats{};  // its figures; cbSize is not touched
  tagREFUSAL lastRefusal;          // the cause of its latest refused datagram
  DWORD dwSender = 0;              // the only sender it accepts, host byte order; 0: any
};

class CVehicleSensor : public CSensor, public CRecordSubscriber {
 public:
  explicit CVehicleSensor(const int &iSensorIndex);
  ~CVehicleSensor() override;
  CVehicleSensor(const CVehicleSensor &) = delete;
  CVehicleSensor &operator=(const CVehicleSensor &) = delete;

  // Stores both values whatever they are. True when the address is a dotted IPv4
  // address (the only sender accepted; "0.0.0.0" accepts every sender) and the
  // port is not 0.
  bool SetLink(const std::string &strAddress, const unsigned short &wPort);
  // Writes 11100 through pdwDeviceId and 5 through pdwCode (each when not NULL),
  // and "Orvane VC" NUL-padded into the 64 bytes of pszDescription. False when
  // pszDescription is NULL.
  bool Describe(DWORD *pdwDeviceId, DWORD *pdwCode, char *pszDescription);
  // Hands one record to the host with this sensor's header. True for length 0.
  bool WriteRecord(const unsigned char *pbyRecord, const DWORD &dwLength,
                   const DWORD &dwTime) override;
  // The sensor's index: it subscribes under it.
  int SubscriberIndex() const override { return SensorIndex(); }
  // One health sample of the shared link; logs a change of verdict to the
  // installed log.
  void ReportHealth();
  // Unsubscribes and gives the sensor's reference back; the last one destroys the
  // shared interface. Never throws.
  void ReleaseVehicleIF() noexcept;

  // Installs the log every vehicle sensor writes to (NULL: lines are dropped).
  // Called while no sensor runs: at the module's load and unload.
  static void SetLog(CSensorLog *pLog) { m_pLog = pLog; }

  // Reads the shared link into sample. False, with sample unchanged, while no
  // sensor holds it. REQUIRES: the module lock, like every host call of a sensor.
  static bool SampleLink(tagLINKSAMPLE &sample);

  bool Startup(const int &iSensorIndex, const DWORD &dwNotifyThreadId,
               const unsigned int &uiDataReadyMessage, const unsigned int &uiReplyReadyMessage,
               const int &bActivateOnStartup) override;
  bool Shutdown() override;
  bool Load(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2) override;
  bool SendCommand(int iCommand, char *pszCommand) override;
  bool RetrieveStatus(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                      int *piValue) override;
  bool IsSensorHealthy() override;
  bool Reset() override;
  bool RouteMessage(const unsigned char *pbyMessage, const DWORD &dwSize,
                    const DWORD &dwValue) override;
  bool Identify(tagSENSORINFO *pInfo) override;

 private:
  friend class CTestAccess;  // tests read the link settings, the health state, the shared interface

  // After a start on a link without a socket: the verdict turns unhealthy at once,
  // and the start that tried to open it (bOpened) logs why it could not.
  void ReportOpenFailure(bool bOpened);

  CPLCWriteSensorData m_SensorData;  // the record channel to the host
  std::string m_strAddress;          // configured link address: the only sender accepted
  unsigned short m_wPort;            // configured UDP port; used by the sensor that opens the link
  CHealthState m_HealthState;        // the sensor's health verdict
  DWORD m_dwSender;                  // m_strAddress parsed, host byte order; 0: any sender
  bool m_bHoldsRef;                  // this sensor holds one of the shared references

  // Destroys the shared interface and empties m_pVehicleIF.
  static void DestroyVehicleIF();

  // The shared interface; owned; NULL while no sensor holds a reference. Destroyed
  // in one place only: ReleaseVehicleIF, by the sensor that gives the last reference
  // back. That covers the module's unloading too, since deleting the sensors still
  // registered gives their references back.
  static CVehicleIF *m_pVehicleIF;
  static CSensorLog *m_pLog;  // where health reports go; not owned; NULL: dropped
};

#endif  // ORVANE_SENSORS_VEHICLESENSOR_H
