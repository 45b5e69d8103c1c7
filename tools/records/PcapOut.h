// The frames of a capture as the UDP datagrams they came in, written as a pcap
// file through libpcap, for tcpdump, Wireshark and orvane-vehicle --replay.
#ifndef ORVANE_TOOLS_RECORDS_PCAPOUT_H
#define ORVANE_TOOLS_RECORDS_PCAPOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/Capture.h"
#include "tools/records/Filter.h"

namespace orvtools {

// Collects the records, then writes their frames in the order of their estimated
// arrival. A capture keeps only each record's first arrival, so the frames of a
// record are spread evenly until the next record of its queue starts (at most a
// second, the longest a record stays open); the last record of a queue keeps the
// spacing of the one before. A record of fewer frames than its count was closed by
// its span: its last frame goes more than a second after its first and before the
// next record of its queue, so that a replay closes it with the same frame.
class PcapOut {
 public:
  // The datagrams go from dwVehicleAddress (127.0.0.1 for 0.0.0.0) to 127.0.0.1,
  // port wPort.
  PcapOut(uint32_t dwVehicleAddress, uint16_t wPort);

  // Records of one sensor only: the module hands every sensor the same frames, so
  // a second sensor's records would repeat them. The first sensor seen is kept.
  void Add(const CaptureRecord &record);
  // A text for a sensor's records left out, once; empty when none were.
  const std::string &Note() const { return m_strNote; }

  // Writes the file; an error text, or empty.
  std::string Write(const std::string &strPath, uint64_t *pqwDatagrams) const;

 private:
  struct Held {
    UtcNanos llTime;
    int32_t iQueue;
    std::vector<Bytes> frames;
  };

  uint32_t m_dwSource;
  uint16_t m_wPort;
  std::optional<int32_t> m_sensor;
  std::string m_strNote;
  std::vector<Held> m_records;
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_PCAPOUT_H
