/*
 * Lays out a queue's frames as one record, appending record frame, frame-set header, frames and
 * trailer in that order and stopping at the first append that fails. The queue is only read, so
 * emptying it is left to the caller.
 */
#include "frames/Record.h"

#include "frames/ByteBuffer.h"
#include "frames/FrameQueue.h"

namespace orvane {

bool AppendRecord(const CFrameQueue &queue, const tagTIMEZQ &time, CByteBuffer &record) {
  const DWORD dwCount = queue.GetFrameCount();
  const DWORD dwFrameLength = queue.GetFrameLength();
  const DWORD dwTime = queue.GetFirstFrameTime();

  tagRECORDFRAME frame{};
  frame.wVersion = kRecordFrameVersion;
  frame.wDataOffset = kRecordDataOffset;
  frame.dwSync = kRecordSync;
  frame.Time = time;
  // Ten frames of 50 bytes give 500 + 100 = 600. This matches the bytes appended only if the
  // queue's frame length has not changed since its first frame.
  frame.dwSize = dwCount * dwFrameLength + kRecordOverhead;
  frame.dwRecordType = kRecordType;
  frame.dwDeviceId = kDeviceId;

  tagFRAMESETHEADER set{};
  set.dwTime = dwTime;
  set.dwFrameCount = dwCount;
  set.dwFrameLength = dwFrameLength;
  set.iQueueNumber = queue.GetQueueNumber();

  const DWORD dwTrailer = 0;
  // A failed append would send a record shorter than its size field says.
  return record.Append(reinterpret_cast<const unsigned char *>(&frame), sizeof frame) &&
         record.Append(reinterpret_cast<const unsigned char *>(&set), sizeof set) &&
         record.Append(queue.GetData(), queue.GetDataLength()) &&
         record.Append(reinterpret_cast<const unsigned char *>(&dwTrailer), sizeof dwTrailer);
}

}  // namespace orvane
