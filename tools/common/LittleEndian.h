// The byte strings of the tools and the little-endian fields they hold: the
// capture file, the module's records and the vehicle's frames are little-endian
// throughout, whatever the machine's own order.
//
// Thread rules: plain functions of their arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_LITTLEENDIAN_H
#define ORVANE_TOOLS_COMMON_LITTLEENDIAN_H

#include <cstdint>
#include <vector>

namespace orvtools {

using Bytes = std::vector<unsigned char>;

// REQUIRES for each: p points at the field's 2, 4 or 8 bytes.
uint16_t GetLe16(const unsigned char *p);
uint32_t GetLe32(const unsigned char *p);
int64_t GetLe64(const unsigned char *p);
void PutLe32(unsigned char *p, uint32_t dwValue);
void PutLe64(unsigned char *p, uint64_t qwValue);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_LITTLEENDIAN_H
