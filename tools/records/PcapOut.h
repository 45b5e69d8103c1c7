// The frames of a capture as the UDP datagrams they came in, written as a pcap
// file through libpcap, for tcpdump, Wireshark and orvane-vehicle --replay.
//
// Thread rules: one thread per writer.
#ifndef ORVANE_TOOLS_RECORDS_PCAPOUT_H
#define ORVANE_TOOLS_RECORDS_PCAPOUT_H

#include <cstdint>
#include <string>

#include "tools/common/CaptureEntry.h"
#include "tools/common/FrameSchedule.h"

namespace orvtools {

// Collects the records, then writes their frames at their estimated arrival
// (FrameSchedule.h), so that a replay of the file makes the same records.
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
  uint32_t m_dwSource;       // the datagrams' source address
  uint16_t m_wPort;          // their destination port
  std::string m_strNote;     // said once another sensor's record is left out
  FrameSchedule m_schedule;  // the frames of the records kept
};

}  // namespace orvtools

#endif  // ORVANE_TOOLS_RECORDS_PCAPOUT_H
