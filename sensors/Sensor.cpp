/*
 * Implements the base of a sensor: it keeps the index, the notify thread and the messages that
 * Startup receives, and gives plain default answers for operations that a derived sensor can
 * override. Startup here leaves m_bStarted alone, so the derived class sets it once its own start
 * has succeeded. One static reference count serves all sensors; creating, copying or destroying a
 * sensor does not change it, so AddRef and ReleaseRef must be paired by whoever uses them. Each
 * body first switches to the module's state with AFX_MANAGE_STATE.
 */
#include "Sensor.h"

#include "platform/Afx.h"

// A plain int without a lock: callers must serialise AddRef, ReleaseRef and RefCount.
int CSensor::m_iSensorRefCount = 0;

// The messages and the thread id start as invalid markers until Startup stores real ones. Members
// are initialised in declaration order, so the markers must be declared before the members that
// copy them.
CSensor::CSensor(const int &iSensorIndex)
    : m_iInvalidIndex(-1),
      m_uiInvalidMessage(0xFFFFFFFFu),
      m_dwInvalidThreadId(0xFFFFFFFFu),
      m_bStarted(false),
      m_bActivateOnStartup(false),
      m_iSensorIndex(iSensorIndex),
      m_uiDataReadyMessage(m_uiInvalidMessage),
      m_uiReplyReadyMessage(m_uiInvalidMessage),
      m_dwNotifyThreadId(m_dwInvalidThreadId) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
}

// A copy takes over the settings but begins as not started, and adds no reference to the shared
// count.
CSensor::CSensor(const CSensor &other)
    : m_iInvalidIndex(-1),
      m_uiInvalidMessage(0xFFFFFFFFu),
      m_dwInvalidThreadId(0xFFFFFFFFu),
      m_bStarted(false),
      m_bActivateOnStartup(other.m_bActivateOnStartup),
      m_iSensorIndex(other.m_iSensorIndex),
      m_uiDataReadyMessage(other.m_uiDataReadyMessage),
      m_uiReplyReadyMessage(other.m_uiReplyReadyMessage),
      m_dwNotifyThreadId(other.m_dwNotifyThreadId) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
}

CSensor::~CSensor() { AFX_MANAGE_STATE(AfxGetStaticModuleState()); }

CSensor &CSensor::operator=(const CSensor &other) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (&other == this) return *this;
  // m_bStarted is not assigned: it tells of this object's own run, which taking over another
  // sensor's settings does not change.
  m_iSensorIndex = other.m_iSensorIndex;
  m_bActivateOnStartup = other.m_bActivateOnStartup;
  m_uiDataReadyMessage = other.m_uiDataReadyMessage;
  m_uiReplyReadyMessage = other.m_uiReplyReadyMessage;
  m_dwNotifyThreadId = other.m_dwNotifyThreadId;
  return *this;
}

int CSensor::SensorIndex() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_iSensorIndex;
}

void CSensor::SensorIndex(const int &iSensorIndex) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  m_iSensorIndex = iSensorIndex;
}

bool CSensor::ActivateOnStartup() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_bActivateOnStartup;
}

unsigned int CSensor::DataReadyMessage() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_uiDataReadyMessage;
}

unsigned int CSensor::ReplyReadyMessage() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_uiReplyReadyMessage;
}

DWORD CSensor::NotifyThreadId() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_dwNotifyThreadId;
}

bool CSensor::IsStarted() const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_bStarted;
}

bool CSensor::operator==(const int &iSensorIndex) const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_iSensorIndex == iSensorIndex;
}

// The index alone decides the order, so two sensors with the same index are equivalent in a sorted
// container whatever their other settings.
bool CSensor::operator<(const CSensor &other) const {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_iSensorIndex < other.m_iSensorIndex;
}

bool CSensor::Startup(const int &iSensorIndex, const DWORD &dwNotifyThreadId,
                      const unsigned int &uiDataReadyMessage,
                      const unsigned int &uiReplyReadyMessage, const int &bActivateOnStartup) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  m_iSensorIndex = iSensorIndex;
  m_dwNotifyThreadId = dwNotifyThreadId;
  m_uiDataReadyMessage = uiDataReadyMessage;
  m_uiReplyReadyMessage = uiReplyReadyMessage;
  // Any nonzero int counts as true, so 2 and -1 both set the flag.
  m_bActivateOnStartup = bActivateOnStartup != 0;
  return true;
}

bool CSensor::Shutdown() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  m_bStarted = false;
  return true;
}

bool CSensor::Load(unsigned char * /*pbyBuffer*/, DWORD * /*pdwValue1*/, DWORD * /*pdwValue2*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return true;
}

bool CSensor::SendCommand(int /*iCommand*/, char * /*pszCommand*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return true;
}

bool CSensor::RetrieveStatus(unsigned char * /*pbyBuffer*/, DWORD *pdwValue1, DWORD *pdwValue2,
                             int *piValue) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // Each output is optional; those given are overwritten, so the caller reads no stale values.
  if (pdwValue1 != nullptr) *pdwValue1 = 0;
  if (pdwValue2 != nullptr) *pdwValue2 = 0;
  if (piValue != nullptr) *piValue = -1;
  return true;
}

bool CSensor::IsSensorHealthy() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return true;
}

bool CSensor::Reset() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return true;
}

bool CSensor::RouteMessage(const unsigned char * /*pbyMessage*/, const DWORD & /*dwSize*/,
                           const DWORD & /*dwValue*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return true;
}

bool CSensor::Identify(tagSENSORINFO * /*pInfo*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return false;
}

int CSensor::RefCount() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return m_iSensorRefCount;
}

int CSensor::AddRef() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return ++m_iSensorRefCount;
}

int CSensor::ReleaseRef() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // A release at 0 stays at 0 instead of going to -1, so the next AddRef gives 1 again.
  if (--m_iSensorRefCount < 0) m_iSensorRefCount = 0;
  return m_iSensorRefCount;
}
