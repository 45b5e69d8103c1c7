// The frames of a capture as the UDP datagrams they came in, written as a pcap
// file through libpcap, for tcpdump, Wireshark and orvane-vehicle --replay.
//
// Thread rules: one thread per writer.
#ifndef ORVANE_TOOLS_RECORDS_PCAPOUT_H
#define ORVANE_TOOLS_RECORDS_PCAPOUT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/CaptureEntry.h"
#include "tools/common/LittleEndian.h"
#include "tools/records/UtcTime.h"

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
  // A record's frames, held until Write.
  struct Held {
    UtcNanos llTime;            // the record's time, its first frame's arrival
    int32_t iQueue;             // 0 or 1
    std::vector<Bytes> frames;  // in the record's order
  };
  // A frame at its estimated arrival.
  struct Timed {
    UtcNanos llTime;      // when it goes in the file
    size_t iOrder;        // keeps the capture's order among equal times
    const Bytes *pFrame;  // in m_records
  };

  // Every frame held at its estimated arrival, in time order.
  std::vector<Timed> Schedule() const;

  uint32_t m_dwSource;              // the datagrams' source address
  uint16_t m_wPort;                 // their destination port
  std::optional<int32_t> m_sensor;  // the sensor whose records are kept; unset before the first
  std::string m_strNote;            // said once another sensor's record is left out
  std::vector<Held> m_records;      // in the capture's order
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_PCAPOUT_H
