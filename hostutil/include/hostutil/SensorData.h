// The record channel from a sensor to the host.
//
// CPLCWriteSensorData::Write hands a record to the record sink that the host
// installed with HostUtilSetRecordSink, on the calling thread. The sink must not
// call the module's exports; the bytes are valid only during the call.
#ifndef HOSTUTIL_SENSORDATA_H
#define HOSTUTIL_SENSORDATA_H

#include <stddef.h>

#include "hostutil/HostTypes.h"

#pragma pack(push, 1)
// Sent with every record: 16 bytes, little-endian.
typedef struct tagRECORDHEADER {
  DWORD dwReserved;      // always 0
  DWORD dwTime;          // arrival tick (ms) of the record's first frame
  int32_t iSensorIndex;  // the sensor that writes the record
  DWORD dwLength;        // record length in bytes
} tagRECORDHEADER;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(tagRECORDHEADER) == 16, "tagRECORDHEADER is 16 bytes");
static_assert(offsetof(tagRECORDHEADER, dwTime) == 4, "tagRECORDHEADER layout");
static_assert(offsetof(tagRECORDHEADER, iSensorIndex) == 8, "tagRECORDHEADER layout");
static_assert(offsetof(tagRECORDHEADER, dwLength) == 12, "tagRECORDHEADER layout");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The host's record sink: non-zero when it accepted the record.
typedef int (*HOSTUTIL_RECORD_SINK)(void *pContext, const struct tagRECORDHEADER *pHeader,
                                    const unsigned char *pbyRecord, uint32_t dwLength);

// Installs the sink (NULL removes it). From any other thread it waits for a running
// sink call to return. Called from inside the sink (on the thread running it, to
// remove itself or hand over to another sink), it does not wait: the change takes
// effect with the next record.
HOSTUTIL_EXPORT void HostUtilSetRecordSink(HOSTUTIL_RECORD_SINK pfnSink, void *pContext);

#ifdef __cplusplus
}

class HOSTUTIL_EXPORT CPLCSensorData {
 public:
  CPLCSensorData();
  virtual ~CPLCSensorData();
};

class HOSTUTIL_EXPORT CPLCWriteSensorData : public virtual CPLCSensorData {
 public:
  CPLCWriteSensorData();
  ~CPLCWriteSensorData() override;

  // True when the installed sink accepted the record. False without a sink,
  // when the sink throws, for a NULL pHeader, or for a NULL pbyRecord with
  // dwLength > 0 (the sink is not called then). Not to be called from the sink.
  bool Write(const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord, const DWORD &dwLength);
};
#endif

#endif  // HOSTUTIL_SENSORDATA_H
