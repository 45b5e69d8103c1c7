#include "tools/records/PcapOut.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cinttypes>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;

void PutBe16(unsigned char *p, uint32_t dwValue) {
  p[0] = static_cast<unsigned char>(dwValue >> 8);
  p[1] = static_cast<unsigned char>(dwValue);
}

void PutBe32(unsigned char *p, uint32_t dwValue) {
  PutBe16(p, dwValue >> 16);
  PutBe16(p + 2, dwValue);
}

// An IPv4 packet holding one UDP datagram (no UDP checksum, which IPv4 allows).
// It comes from the port it goes to: dissectors decode by either port, and an
// ephemeral one may be another protocol's (tcpdump reads 49152 as BCM-LI-SHIM).
Bytes Packet(uint32_t dwSource, uint16_t wPort, const Bytes &payload, uint16_t wId) {
  Bytes packet(kIpHeaderSize + kUdpHeaderSize + payload.size(), 0);
  unsigned char *p = packet.data();
  p[0] = 0x45;
  PutBe16(p + 2, static_cast<uint32_t>(packet.size()));
  PutBe16(p + 4, wId);
  PutBe16(p + 6, 0x4000);  // don't fragment
  p[8] = 64;
  p[9] = 17;
  PutBe32(p + 12, dwSource);
  PutBe32(p + 16, kLoopback);
  uint32_t dwSum = 0;
  for (size_t i = 0; i < kIpHeaderSize; i += 2)
    dwSum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (dwSum > 0xFFFF) dwSum = (dwSum & 0xFFFF) + (dwSum >> 16);
  PutBe16(p + 10, ~dwSum & 0xFFFF);
  unsigned char *u = p + kIpHeaderSize;
  PutBe16(u, wPort);
  PutBe16(u + 2, wPort);
  PutBe16(u + 4, static_cast<uint32_t>(kUdpHeaderSize + payload.size()));
  std::copy(payload.begin(), payload.end(), u + kUdpHeaderSize);
  return packet;
}

}  // namespace

PcapOut::PcapOut(uint32_t dwVehicleAddress, uint16_t wPort)
    : m_dwSource(dwVehicleAddress != 0 ? dwVehicleAddress : kLoopback), m_wPort(wPort) {}

void PcapOut::Add(const CaptureRecord &record) {
  if (m_schedule.Add(record) || !m_strNote.empty()) return;
  m_strNote = Printf("the records of sensor %" PRId32 " only: the others repeat its frames",
                     *m_schedule.Sensor());
}

std::string PcapOut::Write(const std::string &strPath, uint64_t *pqwDatagrams) const {
  const std::vector<FrameSchedule::Timed> datagrams = m_schedule.Frames();
  pcap_t *pDead = pcap_open_dead_with_tstamp_precision(DLT_RAW, 65535, PCAP_TSTAMP_PRECISION_NANO);
  if (pDead == nullptr) return "cannot start a pcap file";
  pcap_dumper_t *pDumper = pcap_dump_open(pDead, strPath.c_str());
  if (pDumper == nullptr) {
    const std::string strError = pcap_geterr(pDead);
    pcap_close(pDead);
    return "cannot write " + strPath + ": " + strError;
  }
  uint16_t wId = 0;
  for (const FrameSchedule::Timed &d : datagrams) {
    const Bytes packet = Packet(m_dwSource, m_wPort, *d.pFrame, wId++);
    pcap_pkthdr header{};
    // Opened for nanoseconds: tv_usec carries them.
    int64_t llSeconds = d.llTime / 1000000000;
    int64_t llNanos = d.llTime % 1000000000;
    if (llNanos < 0) {
      llNanos += 1000000000;
      --llSeconds;
    }
    header.ts.tv_sec = static_cast<time_t>(llSeconds);
    header.ts.tv_usec = static_cast<suseconds_t>(llNanos);
    header.caplen = header.len = static_cast<bpf_u_int32>(packet.size());
    pcap_dump(reinterpret_cast<u_char *>(pDumper), &header, packet.data());
  }
  const bool bFlushed = pcap_dump_flush(pDumper) == 0;
  pcap_dump_close(pDumper);
  pcap_close(pDead);
  if (!bFlushed) return "cannot write " + strPath;
  *pqwDatagrams = datagrams.size();
  return std::string();
}

}  // namespace orvtools
