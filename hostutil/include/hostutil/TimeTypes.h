// The utility library's wall-clock time as a plain type, without the clock, so
// that code which only lays out times needs no clock to build.
#ifndef HOSTUTIL_TIMETYPES_H
#define HOSTUTIL_TIMETYPES_H

#include "hostutil/HostTypes.h"

#pragma pack(push, 1)
// A wall-clock time: 12 bytes, little-endian, no padding.
struct tagTIMEZQ {
  int64_t llSeconds;       // seconds since 1970-01-01 00:00:00 UTC
  uint32_t dwNanoseconds;  // 0 to 999,999,999 within that second
};
#pragma pack(pop)
static_assert(sizeof(tagTIMEZQ) == 12, "tagTIMEZQ is 12 bytes");

#endif  // HOSTUTIL_TIMETYPES_H
