// The module's record as the tools read it: a 64-byte record frame, a 32-byte
// frame-set header, the frames, a 4-byte trailer; the check of every field, and
// a view of the fields the readers report.
//
// The tools keep their own reading of the layout rather than the module's
// headers, so that orvane-records checks the module's output independently.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_RECORDLAYOUT_H
#define ORVANE_TOOLS_COMMON_RECORDLAYOUT_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/common/CaptureEntry.h"
#include "tools/common/Frame.h"

namespace orvtools {

constexpr size_t kRecordOverhead = 100;  // a record of n frames is 100 + n * 128 bytes
constexpr size_t kRecordVersionAt = 0;
constexpr size_t kRecordDataOffsetAt = 2;
constexpr size_t kRecordSyncAt = 4;
constexpr size_t kRecordSizeAt = 8;
constexpr size_t kRecordTimeAt = 20;  // int64 seconds since 1970 UTC, uint32 nanoseconds
constexpr size_t kRecordTypeAt = 32;
constexpr size_t kRecordDeviceAt = 36;
constexpr size_t kFrameSetTickAt = 64;
constexpr size_t kFrameSetCountAt = 68;
constexpr size_t kFrameSetLengthAt = 72;
constexpr size_t kFrameSetQueueAt = 76;
constexpr size_t kRecordFramesAt = 96;
constexpr uint16_t kRecordVersion = 4;
constexpr uint16_t kRecordDataOffset = 60;
constexpr uint32_t kRecordSync = 0x0000FFFF;
constexpr uint32_t kRecordType = 3100;
constexpr uint32_t kDeviceId = 11100;
constexpr uint32_t kQueueFrames[2] = {25, 5};  // frames that complete a record, per queue
constexpr size_t kLargestRecordSize = kRecordOverhead + 25 * kFrameLength;
// The first second of the year 10000, in seconds since 1970 UTC.
constexpr int64_t kEndOfYear9999 = 253402300800;

// The first structural fault of a record, in byte order, or nothing.
std::optional<Fault> CheckRecord(const CaptureRecord &record);

// The fields of a record that readers report; meaningful for a record that
// CheckRecord accepts.
struct RecordView {
  int64_t llSeconds;       // the first frame's time, UTC
  uint32_t dwNanoseconds;  // of the second
  uint32_t dwTick;         // the first frame's arrival tick (ms)
  uint32_t dwFrames;       // the frame count the record gives
  uint32_t dwFrameLength;  // the frame length the record gives
  int32_t iQueue;          // 0 for frames of type 1, 1 for type 2
};
// False when the record is too short to hold the fixed blocks.
bool ViewRecord(const CaptureRecord &record, RecordView *pView);

// The frames of a viewed record that lie wholly inside the bytes kept of it, each
// long enough to hold a sequence number; also for a damaged record.
uint32_t FramesPresent(const CaptureRecord &record, const RecordView &view);

// Frame i of a record (no bounds check beyond the record's length).
const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex, uint32_t dwFrameLength);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_RECORDLAYOUT_H
