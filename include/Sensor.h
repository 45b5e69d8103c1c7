// CSensor: the exported base class of every sensor the module serves.
//
// A sensor carries what the host hands it at its start (index, notify thread and
// message numbers, activate-on-startup flag) and a started flag. Its protected
// virtual operations are the sensor's side of the exported functions. Eight are
// pure but have bodies, the base behaviour, that a derived class may call.
//
// Thread rules: CSensor has no lock. The static reference count is changed only
// under the module lock, or while the module unloads.
//
// Who can use it: a C++ host built with the compiler and run time that built the
// module. On Windows that is MinGW-w64's g++ or clang in GNU mode: the names,
// vtable, type information and heap of CSensor are theirs. A host built with
// Microsoft's compiler (or clang-cl, or clang for an -msvc target) calls the C
// exports of OrvaneVC.h, which every compiler can.
#ifndef ORVANE_SENSOR_H
#define ORVANE_SENSOR_H

#include "OrvaneVC.h"

// ORVANE_MODULE_MSVC_ABI: the module that the host uses was itself built with
// Microsoft's ABI (such a build defines it), so its CSensor is this compiler's.
#if defined(_MSC_VER) && !defined(__GNUC__) && !defined(ORVANE_BUILDING_MODULE) && \
    !defined(ORVANE_MODULE_MSVC_ABI)
#error \
    "CSensor carries the C++ ABI of the compiler that built orvanevc.dll (MinGW-w64, the GNU ABI): a host built with Microsoft's ABI cannot link or call it. Use the C exports of OrvaneVC.h instead: LoadLibrary, GetProcAddress with the PFN_ types, and hostutil.lib for HostUtilSetRecordSink."
#endif

class CSensorCalls;

class ORVANE_API CSensor {
 public:
  explicit CSensor(const int &iSensorIndex = -1);
  CSensor(const CSensor &other);
  virtual ~CSensor();
  // Copies the host's parameters; the target's started flag stays.
  CSensor &operator=(const CSensor &other);

  int SensorIndex() const;
  void SensorIndex(const int &iSensorIndex);
  bool ActivateOnStartup() const;
  unsigned int DataReadyMessage() const;
  unsigned int ReplyReadyMessage() const;
  DWORD NotifyThreadId() const;
  bool IsStarted() const;

  bool operator==(const int &iSensorIndex) const;
  bool operator<(const CSensor &other) const;

 protected:
  friend class CSensorCalls;

  // Base: stores the five parameters; m_bStarted stays. True.
  virtual bool Startup(const int &iSensorIndex, const DWORD &dwNotifyThreadId,
                       const unsigned int &uiDataReadyMessage,
                       const unsigned int &uiReplyReadyMessage, const int &bActivateOnStartup) = 0;
  // Base: clears m_bStarted. True.
  virtual bool Shutdown() = 0;
  // Base: nothing. True.
  virtual bool Load(unsigned char *pbyBuffer, DWORD *pdwValue1,
                    DWORD *pdwValue2) = 0;
  // Base: nothing. True.
  virtual bool SendCommand(int iCommand, char *pszCommand) = 0;
  // Base: writes 0, 0 and -1 through the pointers that are not NULL. True.
  virtual bool RetrieveStatus(unsigned char *pbyBuffer, DWORD *pdwValue1,
                              DWORD *pdwValue2, int *piValue) = 0;
  // Base: nothing. True.
  virtual bool IsSensorHealthy() = 0;
  // Base: nothing. True.
  virtual bool Reset() = 0;
  // Base: nothing. True.
  virtual bool RouteMessage(const unsigned char *pbyMessage, const DWORD &dwSize,
                            const DWORD &dwValue) = 0;
  // Base: nothing; the record is not touched. False: the base has no description.
  virtual bool Identify(tagSENSORINFO *pInfo);

  static int RefCount();
  // Returns the new count.
  static int AddRef();
  // Never below 0; returns the new count.
  static int ReleaseRef();

  const int m_iInvalidIndex;                 // index of a sensor that has none: -1
  const unsigned int m_uiInvalidMessage;     // no message number: 0xFFFFFFFF
  const DWORD m_dwInvalidThreadId;           // no thread: 0xFFFFFFFF
  bool m_bStarted;                           // the derived Startup succeeded
  bool m_bActivateOnStartup;                 // the host's activate-on-startup flag
  int m_iSensorIndex;                        // the host's index: identity in every table
  unsigned int m_uiDataReadyMessage;         // message number for "data ready"
  unsigned int m_uiReplyReadyMessage;        // message number for "reply ready"
  DWORD m_dwNotifyThreadId;                  // host thread to notify

 private:
  static int m_iSensorRefCount;  // references held by started sensors; never negative
};

#endif  // ORVANE_SENSOR_H
