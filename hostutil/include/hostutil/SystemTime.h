// CSystemTime: the millisecond tick and its conversion to wall-clock time.
#ifndef HOSTUTIL_SYSTEMTIME_H
#define HOSTUTIL_SYSTEMTIME_H

#include "hostutil/HostTypes.h"
#include "hostutil/TimeTypes.h"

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
