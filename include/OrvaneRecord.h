/* OrvaneVC: the record that the module hands to a host's record sink, byte by byte.
 *
 * A record of n frames of L bytes (L is 128; n is 25 for type-1 frames and 5 for
 * type-2 frames, fewer when the 1000 ms span closed the record) is 100 + n * L
 * bytes, little-endian, no padding:
 *
 *   0   record frame, 64 bytes (version, sizes, the record's time, type, device)
 *   64  frame-set header, 32 bytes (the first frame's tick, n, L, the queue)
 *   96  the n frames, whole and in arrival order
 *   96 + n * L  a 32-bit trailer of 0
 *
 * Read the fields at these offsets byte by byte (they are not aligned for every
 * type); each size is in its comment. This header is C99 and C++ and needs nothing
 * but the C library's headers.
 */
#ifndef ORVANERECORD_H
#define ORVANERECORD_H

#include <stddef.h>
#include <stdint.h>

/* The record's blocks. */
#define ORVANE_RECORD_FRAME_SIZE 64u     /* the record frame */
#define ORVANE_RECORD_FRAMESET_SIZE 32u  /* the frame-set header */
#define ORVANE_RECORD_TRAILER_SIZE 4u
#define ORVANE_RECORD_OVERHEAD 100u      /* all three: a record is this + n * L bytes */

/* The record frame. */
#define ORVANE_RECORD_VERSION_OFFSET 0u      /* uint16: 4 */
#define ORVANE_RECORD_DATA_OFFSET_OFFSET 2u  /* uint16: 60, the frame-set header from offset 4 */
#define ORVANE_RECORD_SYNC_OFFSET 4u         /* uint32: 0x0000FFFF */
#define ORVANE_RECORD_SIZE_OFFSET 8u         /* uint32: the whole record, bytes */
/* The record's time: the arrival of the datagram that carried its first frame, UTC
 * (see the README for how precise it is on each platform). */
#define ORVANE_RECORD_SECONDS_OFFSET 20u      /* int64: seconds since 1970-01-01 */
#define ORVANE_RECORD_NANOSECONDS_OFFSET 28u  /* uint32: 0 to 999,999,999 */
#define ORVANE_RECORD_TYPE_OFFSET 32u         /* uint32: ORVANE_RECORD_TYPE */
#define ORVANE_RECORD_DEVICE_OFFSET 36u       /* uint32: ORVANE_RECORD_DEVICE_ID */

/* The frame-set header. */
#define ORVANE_RECORD_TICK_OFFSET 64u          /* uint32: the same arrival, on the ms tick */
#define ORVANE_RECORD_FRAME_COUNT_OFFSET 68u   /* uint32: n */
#define ORVANE_RECORD_FRAME_LENGTH_OFFSET 72u  /* uint32: L */
#define ORVANE_RECORD_QUEUE_OFFSET 76u         /* int32: 0 for type-1 frames, 1 for type-2 */
#define ORVANE_RECORD_FRAMES_OFFSET 96u        /* the first frame */

/* Values. */
#define ORVANE_RECORD_VERSION 4u
#define ORVANE_RECORD_DATA_OFFSET 60u /* the frame-set header, counted from offset 4 */
#define ORVANE_RECORD_SYNC 0x0000FFFFu
#define ORVANE_RECORD_TYPE 3100u
#define ORVANE_RECORD_DEVICE_ID 11100u /* also what Startup's sensor description reports */

/* A little-endian uint32 of a record at any offset. */
static inline uint32_t OrvaneRecordGet32(const unsigned char *record, size_t offset) {
  const unsigned char *p = record + offset;
  uint32_t value = p[3];
  value = value << 8 | p[2];
  value = value << 8 | p[1];
  return value << 8 | p[0];
}

#endif /* ORVANERECORD_H */
