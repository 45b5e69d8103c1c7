#include "tools/common/LittleEndian.h"

namespace orvtools {

uint16_t GetLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int64_t GetLe64(const unsigned char *p) {
  return static_cast<int64_t>(static_cast<uint64_t>(GetLe32(p)) |
                              static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

void PutLe32(unsigned char *p, uint32_t dwValue) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(dwValue >> (8 * i));
}

void PutLe64(unsigned char *p, uint64_t qwValue) {
  PutLe32(p, static_cast<uint32_t>(qwValue));
  PutLe32(p + 4, static_cast<uint32_t>(qwValue >> 32));
}

}  // namespace orvtools
