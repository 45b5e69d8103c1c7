// The record the module hands to the host, and its blocks.
//
// A record of n frames of L bytes is 100 + n * L bytes, little-endian, no padding:
// a 64-byte record frame, a 32-byte frame-set header, the frames whole and in
// arrival order, and a 32-bit trailer of 0. It is sent with a tagRECORDHEADER
// (hostutil/SensorData.h).
//
// AppendRecord lays a record out; it reads no clock: the caller turns the first
// frame's tick into wall-clock time.
#ifndef ORVANE_FRAMES_RECORD_H
#define ORVANE_FRAMES_RECORD_H

#include <cstddef>

#include "hostutil/HostTypes.h"
#include "hostutil/TimeTypes.h"

class CByteBuffer;
class CFrameQueue;

#pragma pack(push, 1)
struct tagRECORDFRAME {
  WORD wVersion;          // 0: record frame version, 4
  WORD wDataOffset;       // 2: offset of the record's data counted from offset 4: 60
  DWORD dwSync;           // 4: synchronisation word 0x0000FFFF
  DWORD dwSize;           // 8: the whole record's size, bytes
  BYTE byReserved12[8];   // 12: 0
  tagTIMEZQ Time;         // 20: the record's time as wall-clock time
  DWORD dwRecordType;     // 32: 3100
  DWORD dwDeviceId;       // 36: 11100
  BYTE byReserved40[24];  // 40: 0
};

struct tagFRAMESETHEADER {
  DWORD dwTime;           // 0: arrival tick (ms) of the record's first frame
  DWORD dwFrameCount;     // 4: n
  DWORD dwFrameLength;    // 8: L
  int32_t iQueueNumber;   // 12: 0 for type-1 frames, 1 for type-2 frames
  BYTE byReserved16[16];  // 16: 0
};
#pragma pack(pop)

static_assert(sizeof(tagRECORDFRAME) == 64, "tagRECORDFRAME is 64 bytes");
static_assert(offsetof(tagRECORDFRAME, dwSize) == 8, "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, Time) == 20, "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwRecordType) == 32, "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwDeviceId) == 36, "tagRECORDFRAME layout");
static_assert(sizeof(tagFRAMESETHEADER) == 32, "tagFRAMESETHEADER is 32 bytes");
static_assert(offsetof(tagFRAMESETHEADER, iQueueNumber) == 12, "tagFRAMESETHEADER layout");

namespace orvane {
constexpr WORD kRecordFrameVersion = 4;
constexpr WORD kRecordDataOffset = 60;
constexpr DWORD kRecordSync = 0x0000FFFF;
constexpr DWORD kRecordType = 3100;
constexpr DWORD kDeviceId = 11100;  // also what a sensor's description reports
constexpr DWORD kRecordOverhead = sizeof(tagRECORDFRAME) + sizeof(tagFRAMESETHEADER) + 4;

// Appends the record of the complete queue to record: its frames with the record
// frame (time: the wall-clock time of the first frame), the frame-set header and
// the trailer. False when the buffer cannot take it all; what was appended stays.
bool AppendRecord(const CFrameQueue &queue, const tagTIMEZQ &time, CByteBuffer &record);
}  // namespace orvane

#endif  // ORVANE_FRAMES_RECORD_H
