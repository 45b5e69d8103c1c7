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

#include "OrvaneRecord.h"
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

// The layout hosts read, from the public header.
static_assert(sizeof(tagRECORDFRAME) == ORVANE_RECORD_FRAME_SIZE, "tagRECORDFRAME is 64 bytes");
static_assert(offsetof(tagRECORDFRAME, wDataOffset) == ORVANE_RECORD_DATA_OFFSET_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwSync) == ORVANE_RECORD_SYNC_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwSize) == ORVANE_RECORD_SIZE_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, Time) == ORVANE_RECORD_SECONDS_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, Time) + offsetof(tagTIMEZQ, dwNanoseconds) ==
                  ORVANE_RECORD_NANOSECONDS_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwRecordType) == ORVANE_RECORD_TYPE_OFFSET,
              "tagRECORDFRAME layout");
static_assert(offsetof(tagRECORDFRAME, dwDeviceId) == ORVANE_RECORD_DEVICE_OFFSET,
              "tagRECORDFRAME layout");
static_assert(sizeof(tagFRAMESETHEADER) == ORVANE_RECORD_FRAMESET_SIZE,
              "tagFRAMESETHEADER is 32 bytes");
static_assert(ORVANE_RECORD_FRAME_SIZE + offsetof(tagFRAMESETHEADER, dwFrameCount) ==
                  ORVANE_RECORD_FRAME_COUNT_OFFSET,
              "tagFRAMESETHEADER layout");
static_assert(ORVANE_RECORD_FRAME_SIZE + offsetof(tagFRAMESETHEADER, dwFrameLength) ==
                  ORVANE_RECORD_FRAME_LENGTH_OFFSET,
              "tagFRAMESETHEADER layout");
static_assert(ORVANE_RECORD_FRAME_SIZE + offsetof(tagFRAMESETHEADER, iQueueNumber) ==
                  ORVANE_RECORD_QUEUE_OFFSET,
              "tagFRAMESETHEADER layout");

namespace orvane {
constexpr WORD kRecordFrameVersion = ORVANE_RECORD_VERSION;
constexpr WORD kRecordDataOffset = ORVANE_RECORD_DATA_OFFSET;
constexpr DWORD kRecordSync = ORVANE_RECORD_SYNC;
constexpr DWORD kRecordType = ORVANE_RECORD_TYPE;
constexpr DWORD kDeviceId = ORVANE_RECORD_DEVICE_ID;  // also what a sensor's description reports
constexpr DWORD kRecordOverhead = sizeof(tagRECORDFRAME) + sizeof(tagFRAMESETHEADER) + 4;
static_assert(kRecordOverhead == ORVANE_RECORD_OVERHEAD, "a record is 100 + n * L bytes");

// Appends the record of the complete queue to record: its frames with the record
// frame (time: the wall-clock time of the first frame), the frame-set header and
// the trailer. False when the buffer cannot take it all; what was appended stays.
bool AppendRecord(const CFrameQueue &queue, const tagTIMEZQ &time, CByteBuffer &record);
}  // namespace orvane

#endif  // ORVANE_FRAMES_RECORD_H
