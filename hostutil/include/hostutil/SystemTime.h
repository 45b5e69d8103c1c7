// CSystemTime: the millisecond tick and its conversion to wall-clock time.
#ifndef HOSTUTIL_SYSTEMTIME_H
#define HOSTUTIL_SYSTEMTIME_H

#include "hostutil/HostTypes.h"

#pragma pack(push, 1)
// A wall-clock time: 12 bytes, little-endian, no padding.
struct tagTIMEZQ {
  int64_t llSeconds;       // seconds since 1970-01-01 00:00:00 UTC
  uint32_t dwNanoseconds;  // 0 to 999,999,999 within that second
};
#pragma pack(pop)
static_assert(sizeof(tagTIMEZQ) == 12, "tagTIMEZQ is 12 bytes");

class HOSTUTIL_EXPORT CSystemTime {
 public:
  // Milliseconds of the monotonic clock as an unsigned 32-bit number that wraps
  // every 49.7 days. Compare two ticks by unsigned difference.
  static DWORD GetTickCount();

  // Writes into *pTime the wall-clock time at which tick dwTick occurred, taking
  // dwTick to lie within 24.8 days of now (either side). Returns false, writing
  // nothing, when pTime is NULL.
  static bool TimeStampToZqTime(const DWORD &dwTick, tagTIMEZQ *pTime);
};

#endif  // HOSTUTIL_SYSTEMTIME_H
