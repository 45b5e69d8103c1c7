// Building and damaging network frames in tests.
#ifndef ORVANE_TESTS_SUPPORT_FRAMES_H
#define ORVANE_TESTS_SUPPORT_FRAMES_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace testframes {

using Bytes = std::vector<unsigned char>;

// The checksum written plainly, byte by byte, as a reference.
inline uint32_t ReferenceChecksum(const unsigned char *p, size_t n) {
  uint16_t r = 55665;
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i] ^ (r >> 8));
    s += c;
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return s;
}

inline void PutLe32(Bytes &b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint32_t GetLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Recomputes the checksum field of a frame of 32 bytes or more.
inline void FixChecksum(Bytes &frame) {
  PutLe32(frame, 26, ReferenceChecksum(frame.data() + 32, frame.size() - 32));
}

// A valid frame of the type, carrying seq in its first payload word and a pattern
// after it.
inline Bytes MakeFrame(uint32_t dwType, uint32_t dwSeq = 0, size_t cbLength = 128) {
  Bytes frame(cbLength, 0);
  if (cbLength >= 12) PutLe32(frame, 8, dwType);
  if (cbLength >= 36) PutLe32(frame, 32, dwSeq);
  for (size_t i = 36; i < cbLength; ++i) frame[i] = static_cast<unsigned char>(dwSeq * 7 + i);
  if (cbLength >= 32) FixChecksum(frame);
  return frame;
}

}  // namespace testframes

#endif  // ORVANE_TESTS_SUPPORT_FRAMES_H
