// Capture files built by the tests byte by byte, so that each holds exactly the
// records or the damage a case is about.
#ifndef ORVANE_TESTS_TOOLS_CAPTUREFILES_H
#define ORVANE_TESTS_TOOLS_CAPTUREFILES_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {

inline void PutLe16(Bytes &b, size_t off, uint16_t v) {
  b[off] = static_cast<unsigned char>(v);
  b[off + 1] = static_cast<unsigned char>(v >> 8);
}

// A well-formed record of queue iQueue with the frames of these sequence numbers,
// behind its record header, for sensor iSensor.
inline std::string RecordOf(int iQueue, const std::vector<uint32_t> &seqs, uint32_t dwTick,
                            int32_t iSensor = 1) {
  const size_t cb = 100 + seqs.size() * kFrameLength;
  Bytes record(cb, 0);
  PutLe16(record, 0, 4);
  PutLe16(record, 2, 60);
  testframes::PutLe32(record, 4, 0xFFFF);
  testframes::PutLe32(record, 8, static_cast<uint32_t>(cb));
  testframes::PutLe32(record, 20, 1700000000u + dwTick / 1000);
  testframes::PutLe32(record, 32, 3100);
  testframes::PutLe32(record, 36, 11100);
  testframes::PutLe32(record, 64, dwTick);
  testframes::PutLe32(record, 68, static_cast<uint32_t>(seqs.size()));
  testframes::PutLe32(record, 72, kFrameLength);
  testframes::PutLe32(record, 76, static_cast<uint32_t>(iQueue));
  for (size_t i = 0; i < seqs.size(); ++i) {
    const Bytes frame = testframes::MakeFrame(static_cast<uint32_t>(iQueue + 1), seqs[i]);
    std::copy(frame.begin(), frame.end(), record.begin() + 96 + i * kFrameLength);
  }
  Bytes header(kRecordHeader, 0);
  testframes::PutLe32(header, 4, dwTick);
  testframes::PutLe32(header, 8, static_cast<uint32_t>(iSensor));
  testframes::PutLe32(header, 12, static_cast<uint32_t>(cb));
  return std::string(header.begin(), header.end()) + std::string(record.begin(), record.end());
}

inline std::string CaptureHeader() { return std::string("ORVCAP01\x01\0\0\0\x10\0\0\0", 16); }

// The same records as a version-1 file, as the tools before version 2 wrote it.
inline std::string AsVersion1(const CaptureContents &contents) {
  std::string strFile = CaptureHeader();
  for (const Record &r : contents.records) {
    strFile += Le32(r.dwReserved) + Le32(r.dwTick) + Le32(static_cast<uint32_t>(r.iSensor)) +
               Le32(static_cast<uint32_t>(r.bytes.size()));
    strFile.append(reinterpret_cast<const char *>(r.bytes.data()), r.bytes.size());
  }
  return strFile;
}

// The records of the silent run that both replay tests make (at 2000 frames/s:
// frames 0..99, 1.5 s of silence, frames 100..179, 1.5 s of silence, frames
// 180..185), by queue, each as its frames' sequence numbers; *pcbRecords: their
// bytes in a capture of one sensor.
inline std::map<int, std::vector<std::vector<uint32_t>>> SilentRunSeqs(size_t *pcbRecords) {
  // Each record by its first sequence number and its frames; the short ones were
  // closed by the span.
  const std::map<int, std::vector<std::pair<uint32_t, uint32_t>>> records = {
      {0, {{0, 25}, {25, 25}, {50, 25}, {75, 10}, {85, 25}, {110, 25}, {135, 16}}},
      {1, {{0, 5}, {5, 5}, {10, 5}, {15, 2}, {17, 5}, {22, 5}, {27, 4}}}};
  std::map<int, std::vector<std::vector<uint32_t>>> seqs;
  *pcbRecords = 0;
  for (const auto &[iQueue, list] : records) {
    for (const auto &[dwFirst, dwFrames] : list) {
      std::vector<uint32_t> one(dwFrames);
      for (uint32_t i = 0; i < dwFrames; ++i) one[i] = dwFirst + i;
      seqs[iQueue].push_back(one);
      *pcbRecords += kRecordHeader + 100 + dwFrames * kFrameLength;
    }
  }
  return seqs;
}

}  // namespace toolstest

#endif  // ORVANE_TESTS_TOOLS_CAPTUREFILES_H
