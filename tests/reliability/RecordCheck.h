// The structural check of a record as the host receives it.
#ifndef ORVANE_TESTS_RELIABILITY_RECORDCHECK_H
#define ORVANE_TESTS_RELIABILITY_RECORDCHECK_H

#include <string>

#include "hostutil/SensorData.h"
#include "support/Frames.h"

namespace rel {

constexpr size_t kFrameLength = 128;
constexpr size_t kRecordOverhead = 100;  // record frame 64, frame-set header 32, trailer 4
constexpr DWORD kFramesPerRecord[2] = {25, 5};

// Checks a record as the host receives it; "" when it is whole, else what is wrong.
// Whole: header length = bytes = 100 + n * 128, the record frame and frame-set
// header fields, every frame with a valid checksum and its queue's type, trailer 0.
inline std::string CheckRecord(const tagRECORDHEADER &header, const unsigned char *p, size_t cb) {
  using testframes::GetLe32;
  if (header.dwReserved != 0) return "header reserved field not 0";
  if (header.dwLength != cb) return "header length differs from the record's";
  if (cb <= kRecordOverhead || (cb - kRecordOverhead) % kFrameLength != 0) {
    return "size " + std::to_string(cb) + " is not 100 + n * 128";
  }
  const DWORD n = static_cast<DWORD>((cb - kRecordOverhead) / kFrameLength);
  if ((p[0] | p[1] << 8) != 4 || (p[2] | p[3] << 8) != 60) return "record frame version/offset";
  if (GetLe32(p + 4) != 0xFFFFu || GetLe32(p + 8) != cb) return "record frame sync or size";
  if (GetLe32(p + 32) != 3100 || GetLe32(p + 36) != 11100) return "record type or device id";
  for (size_t i = 12; i < 20; ++i) {
    if (p[i] != 0) return "record frame reserved bytes";
  }
  for (size_t i = 40; i < 64; ++i) {
    if (p[i] != 0) return "record frame reserved bytes";
  }
  const unsigned char *s = p + 64;
  if (GetLe32(s) != header.dwTime) return "frame-set time differs from the header's";
  const DWORD dwQueue = GetLe32(s + 12);
  if (dwQueue > 1) return "queue number " + std::to_string(dwQueue);
  if (GetLe32(s + 4) != n || n > kFramesPerRecord[dwQueue]) return "frame count " + std::to_string(n);
  if (GetLe32(s + 8) != kFrameLength) return "frame length field";
  for (size_t i = 16; i < 32; ++i) {
    if (s[i] != 0) return "frame-set reserved bytes";
  }
  for (DWORD i = 0; i < n; ++i) {
    const unsigned char *f = p + 96 + i * kFrameLength;
    if (GetLe32(f + 8) != dwQueue + 1) return "frame " + std::to_string(i) + " of another type";
    if (testframes::ReferenceChecksum(f + 32, kFrameLength - 32) != GetLe32(f + 26)) {
      return "frame " + std::to_string(i) + " with a bad checksum";
    }
  }
  if (GetLe32(p + cb - 4) != 0) return "trailer not 0";
  return std::string();
}

}  // namespace rel

#endif  // ORVANE_TESTS_RELIABILITY_RECORDCHECK_H
