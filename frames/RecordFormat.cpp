// Building a record from a complete frame queue, on the socket's thread.

#include "frames/Record.h"
#include "link/VehicleIF.h"

// Builds the same layout as orvane::AppendRecord, but converts the first frame's tick to
// wall-clock time itself and appends to the object's own buffer. The buffer is not emptied here,
// before or after a failure, so what it already holds stays in front of the new record.
bool CVehicleIF::FormatRecord(const CFrameQueue *pFrameQueue) {
  if (pFrameQueue == nullptr || m_pRecordBuffer == nullptr) return false;
  const DWORD dwCount = pFrameQueue->GetFrameCount();
  const DWORD dwFrameLength = pFrameQueue->GetFrameLength();
  const DWORD dwTime = pFrameQueue->GetFirstFrameTime();

  tagRECORDFRAME frame{};
  frame.wVersion = orvane::kRecordFrameVersion;
  // Counted from offset 4, 60 leads to offset 64, where the frame-set header begins.
  frame.wDataOffset = orvane::kRecordDataOffset;
  frame.dwSync = orvane::kRecordSync;
  CSystemTime::TimeStampToZqTime(dwTime, &frame.Time);
  frame.dwSize = dwCount * dwFrameLength + orvane::kRecordOverhead;
  frame.dwRecordType = orvane::kRecordType;
  frame.dwDeviceId = orvane::kDeviceId;

  // Value-initialised, so the reserved bytes go out as 0.
  tagFRAMESETHEADER set{};
  set.dwTime = dwTime;
  set.dwFrameCount = dwCount;
  set.dwFrameLength = dwFrameLength;
  set.iQueueNumber = pFrameQueue->GetQueueNumber();

  const DWORD dwTrailer = 0;
  CByteBuffer &record = *m_pRecordBuffer;
  // A failed append would send a record shorter than its size field says.
  return record.Append(reinterpret_cast<const unsigned char *>(&frame), sizeof frame) &&
         record.Append(reinterpret_cast<const unsigned char *>(&set), sizeof set) &&
         record.Append(pFrameQueue->GetData(), pFrameQueue->GetDataLength()) &&
         record.Append(reinterpret_cast<const unsigned char *>(&dwTrailer), sizeof dwTrailer);
}
