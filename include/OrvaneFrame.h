/* OrvaneVC: the network frame that the vehicle computer sends, one per UDP datagram.
 *
 * A frame is a 32-byte header followed by its payload, little-endian, no padding.
 * The module reads two header fields, the frame type (offset 8) and the payload
 * checksum (offset 26, not 4-aligned: read it byte by byte), and carries every other
 * byte unchanged into the record. It collects only frames that are exactly 128 bytes
 * long, of type 1 or 2, whose checksum matches their payload.
 *
 * This header is C99 and C++; it needs nothing but the C library's headers, so a
 * vehicle maker or a test rig can build frames that the module accepts.
 */
#ifndef ORVANEFRAME_H
#define ORVANEFRAME_H

#include <stddef.h>
#include <stdint.h>

/* Sizes, in bytes. */
#define ORVANE_FRAME_HEADER_SIZE 32u
#define ORVANE_FRAME_LENGTH 128u /* the only length the module collects */
#define ORVANE_FRAME_PAYLOAD_SIZE (ORVANE_FRAME_LENGTH - ORVANE_FRAME_HEADER_SIZE)

/* Offsets of the fields that the module reads. */
#define ORVANE_FRAME_TYPE_OFFSET 8u      /* uint32, little-endian */
#define ORVANE_FRAME_CHECKSUM_OFFSET 26u /* uint32, little-endian, unaligned */
#define ORVANE_FRAME_PAYLOAD_OFFSET ORVANE_FRAME_HEADER_SIZE

/* The frame types; each has its own record queue. */
#define ORVANE_FRAME_TYPE_1 1u /* queue 0: 25 frames a record */
#define ORVANE_FRAME_TYPE_2 2u /* queue 1: 5 frames a record */

/* The checksum's constants: the byte cipher of the Type 1 font format. */
#define ORVANE_FRAME_CHECKSUM_SEED 55665u
#define ORVANE_FRAME_CHECKSUM_MUL 52845u
#define ORVANE_FRAME_CHECKSUM_ADD 22719u

/* The payload checksum: the sum, modulo 2^32, of the payload bytes enciphered with
 * r = 55665: for each byte b, c = b ^ (r >> 8 & 0xFF), sum += c,
 * r = (c + r) * 52845 + 22719 (mod 65536). The payload "abc" sums to 413, 96 zero
 * bytes to 12771. payload may be NULL when length is 0. */
static inline uint32_t OrvaneFrameChecksum(const unsigned char *payload, size_t length) {
  /* Only the low 16 bits of r matter, and they depend only on the low 16 bits of the
   * operands, so r is never masked. (c + r) * m + a is split as c * m + u with
   * u = r * m + a carried from one byte to the next, so u is worked out beside the
   * next byte's c and the chain per byte is only extract, xor, multiply, add. */
  uint32_t r = ORVANE_FRAME_CHECKSUM_SEED;
  uint32_t u = r * ORVANE_FRAME_CHECKSUM_MUL + ORVANE_FRAME_CHECKSUM_ADD;
  uint32_t s = 0;
  size_t i;
  for (i = 0; i < length; ++i) {
    const uint32_t c = payload[i] ^ ((r >> 8) & 0xFFu);
    s += c;
    r = c * ORVANE_FRAME_CHECKSUM_MUL + u;
    u = r * ORVANE_FRAME_CHECKSUM_MUL + ORVANE_FRAME_CHECKSUM_ADD;
  }
  return s;
}

#endif /* ORVANEFRAME_H */
