/*
 * Connects a sensor to one vehicle link that the sensors share, passes records on to the sensor's
 * data store and turns link silence into health reports. Startup takes a reference, creates the
 * link if this is the sole holder, and subscribes; Shutdown or the destructor undoes that, and the
 * last reference deletes the link. SetLink must come before the Startup that creates the link,
 * since port and sender are read only there. Health samples pass through a counter, so a status
 * line is logged only when the verdict turns.
 */
#include "sensors/VehicleSensor.h"

#include <cstring>

#include "frames/Record.h"
#include "link/VehicleIF.h"
#include "platform/Error.h"
#include "platform/Format.h"
#include "sensors/Ipv4Address.h"
#include "sensors/SensorLog.h"

namespace {
constexpr char kDescription[] = "Orvane VC";
constexpr DWORD kDescribeCode = 5;
constexpr size_t kDescriptionSize = 64;
}  // namespace

CVehicleIF *CVehicleSensor::m_pVehicleIF = nullptr;
// May be null: log lines are then dropped, while the health verdict still changes.
CSensorLog *CVehicleSensor::m_pLog = nullptr;

CVehicleSensor::CVehicleSensor(const int &iSensorIndex)
    : CSensor(iSensorIndex),
      m_strAddress("127.0.0.1"),
      m_wPort(ORVANE_DEFAULT_PORT),
      m_dwSender(0x7F000001u),
      m_bHoldsRef(false) {}

CVehicleSensor::~CVehicleSensor() { ReleaseVehicleIF(); }

// The settings are stored even when the result is false. The address is parsed first, so port 0
// does not keep m_dwSender from being set.
bool CVehicleSensor::SetLink(const std::string &strAddress, const unsigned short &wPort) {
  m_strAddress = strAddress;
  m_wPort = wPort;
  return orvane::ParseDottedIpv4(strAddress, &m_dwSender) && wPort != 0;
}

// A non-null pszDescription must have room for kDescriptionSize bytes: all 64 are zeroed, then 10
// characters copied, which leaves the text terminated. Without that buffer the result is false,
// though the id and code are still filled in.
bool CVehicleSensor::Describe(DWORD *pdwDeviceId, DWORD *pdwCode, char *pszDescription) {
  if (pdwDeviceId != nullptr)
    *pdwDeviceId = orvane::kDeviceId;  // the same number every record carries
  if (pdwCode != nullptr) *pdwCode = kDescribeCode;
  if (pszDescription == nullptr) return false;
  std::memset(pszDescription, 0, kDescriptionSize);
  std::memcpy(pszDescription, kDescription, sizeof kDescription - 1);
  return true;
}

bool CVehicleSensor::Startup(const int &iSensorIndex, const DWORD &dwNotifyThreadId,
                             const unsigned int &uiDataReadyMessage,
                             const unsigned int &uiReplyReadyMessage,
                             const int &bActivateOnStartup) {
  bool bResult = false;
  try {
    if (!CSensor::Startup(iSensorIndex, dwNotifyThreadId, uiDataReadyMessage, uiReplyReadyMessage,
                          bActivateOnStartup)) {
      throw COrvaneError("CSensor::Startup() failed");
    }
    // A repeated Startup must not count this sensor twice, or the count would never get back to 0
    // and the link would stay.
    if (!m_bHoldsRef) {
      AddRef();
      m_bHoldsRef = true;
    }
    bool bOpened = false;
    if (RefCount() == 1 && m_pVehicleIF == nullptr) {
      m_pVehicleIF = new CVehicleIF(m_wPort, m_dwSender);
      bOpened = true;
    }
    if (m_pVehicleIF != nullptr) bResult = m_pVehicleIF->Subscribe(this);
    // Only the sensor that created the link passes true, so a port that cannot be opened is logged
    // once, not again by those that join.
    if (bResult) ReportOpenFailure(bOpened);
  } catch (...) {
    bResult = false;
  }
  m_bStarted = bResult;
  return bResult;
}

void CVehicleSensor::ReportOpenFailure(bool bOpened) {
  const std::string &strFailure = m_pVehicleIF->OpenFailure();
  if (strFailure.empty()) return;
  // A link without a socket hears nothing: say so now, not five health samples on.
  const bool bResponding = false;
  const bool bForce = true;
  m_HealthState.Update(bResponding, bForce);
  if (!bOpened || m_pLog == nullptr) return;
  const std::string strLine = orvane::Format("[OrvaneVC] UDP port %u cannot be opened: %s.",
                                             static_cast<unsigned>(m_wPort), strFailure.c_str());
  m_pLog->WriteNotice(strLine.c_str());
}

// Unsubscribes before giving up the reference, so the link is not deleted with this sensor still
// subscribed. The flag makes a second call harmless to the count: Shutdown followed by the
// destructor releases one reference. With two holders, the first release leaves the link in place
// and the second deletes it.
void CVehicleSensor::ReleaseVehicleIF() noexcept {
  try {
    if (m_pVehicleIF != nullptr) m_pVehicleIF->Unsubscribe(this);
  } catch (...) {
  }
  if (!m_bHoldsRef) return;
  m_bHoldsRef = false;
  if (ReleaseRef() == 0) DestroyVehicleIF();
}

bool CVehicleSensor::SampleLink(tagLINKSAMPLE &sample) {
  if (m_pVehicleIF == nullptr) return false;
  m_pVehicleIF->GetStatistics(sample.stats);
  sample.lastRefusal = m_pVehicleIF->LastRefusal();
  sample.dwSender = m_pVehicleIF->Sender();
  return true;
}

void CVehicleSensor::DestroyVehicleIF() {
  CVehicleIF *pVehicleIF = m_pVehicleIF;
  // Cleared before the delete, so the shared pointer never refers to a link being destroyed.
  m_pVehicleIF = nullptr;
  delete pVehicleIF;
}

bool CVehicleSensor::Shutdown() {
  ReleaseVehicleIF();
  return true;
}

bool CVehicleSensor::Load(unsigned char * /*pbyBuffer*/, DWORD * /*pdwValue1*/,
                          DWORD * /*pdwValue2*/) {
  return false;
}

bool CVehicleSensor::SendCommand(int /*iCommand*/, char * /*pszCommand*/) { return false; }

bool CVehicleSensor::RetrieveStatus(unsigned char *pbyBuffer, DWORD *pdwValue1, DWORD *pdwValue2,
                                    int *piValue) {
  // The base's result is dropped: the caller gets false whatever it was.
  CSensor::RetrieveStatus(pbyBuffer, pdwValue1, pdwValue2, piValue);
  return false;
}

bool CVehicleSensor::IsSensorHealthy() { return m_HealthState.IsHealthy(); }

bool CVehicleSensor::Reset() {
  const bool bResult = m_pVehicleIF != nullptr && m_pVehicleIF->Reset();
  const bool bForce = true;
  // Forced, so the verdict follows the reset at once and no status line is written. Having no link
  // counts as not responding.
  m_HealthState.Update(bResult, bForce);
  return bResult;
}

bool CVehicleSensor::RouteMessage(const unsigned char * /*pbyMessage*/, const DWORD & /*dwSize*/,
                                  const DWORD & /*dwValue*/) {
  return false;
}

bool CVehicleSensor::Identify(tagSENSORINFO *pInfo) { return CSensor::Identify(pInfo); }

bool CVehicleSensor::WriteRecord(const unsigned char *pbyRecord, const DWORD &dwLength,
                                 const DWORD &dwTime) {
  try {
    // Tested before the pointer: an empty record succeeds even with a null pbyRecord, and nothing
    // is written.
    if (dwLength == 0) return true;
    if (pbyRecord == nullptr) return false;
    tagRECORDHEADER header;
    header.dwReserved = 0;
    header.dwTime = dwTime;
    header.iSensorIndex = SensorIndex();
    header.dwLength = dwLength;
    return m_SensorData.Write(&header, pbyRecord, dwLength);
  } catch (...) {
    return false;
  }
}

void CVehicleSensor::ReportHealth() {
  try {
    if (m_pVehicleIF == nullptr) return;
    const bool bResponding = !m_pVehicleIF->IsSilent();
    const bool bForce = false;
    // True only on the sample that turns the verdict. From a counter of 0, four silent samples log
    // nothing and the fifth logs the failure; five responding ones then bring it back to 0 and log
    // the recovery.
    if (!m_HealthState.Update(bResponding, bForce)) return;
    const bool bFailed = !m_HealthState.IsHealthy();
    const int iCode = 2;
    const std::string strLine = orvane::Format(
        bFailed ? "%d, Sensor not responding." : "%d, Sensor responding.", SensorIndex());
    if (m_pLog != nullptr) m_pLog->WriteStatus(bFailed, iCode, strLine.c_str());
  } catch (...) {
  }
}
