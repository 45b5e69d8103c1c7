#include "tools/records/PcapOut.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cinttypes>

#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr UtcNanos kLongestRecord = 1000000000;  // a record's span closes it after a second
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
  if (!m_sensor) m_sensor = record.iSensorIndex;
  if (record.iSensorIndex != *m_sensor) {
    if (m_strNote.empty()) {
      m_strNote =
          Printf("the records of sensor %" PRId32 " only: the others repeat its frames", *m_sensor);
    }
    return;
  }
  RecordView view{};
  if (!ViewRecord(record, &view)) return;
  Held held{ToNanos(view.llSeconds, view.dwNanoseconds), view.iQueue, {}};
  for (uint32_t i = 0; i < view.dwFrames; ++i) {
    const unsigned char *pFrame = FrameAt(record, i, view.dwFrameLength);
    held.frames.emplace_back(pFrame, pFrame + view.dwFrameLength);
  }
  m_records.push_back(std::move(held));
}

std::vector<PcapOut::Timed> PcapOut::Schedule() const {
  std::vector<Timed> datagrams;
  // The spacing of each queue's frames, carried to a record with no successor.
  UtcNanos llSpacing[2] = {0, 0};
  for (size_t i = 0; i < m_records.size(); ++i) {
    const Held &held = m_records[i];
    const size_t cFrames = held.frames.size();
    if (cFrames == 0) continue;
    const auto itNext = std::find_if(m_records.begin() + static_cast<long>(i) + 1, m_records.end(),
                                     [&](const Held &h) { return h.iQueue == held.iQueue; });
    UtcNanos &llStep = llSpacing[held.iQueue == 1 ? 1 : 0];
    if (itNext != m_records.end() && itNext->llTime >= held.llTime &&
        itNext->llTime - held.llTime <= kLongestRecord) {
      llStep = (itNext->llTime - held.llTime) / static_cast<UtcNanos>(cFrames);
    }
    for (size_t f = 0; f < cFrames; ++f) {
      datagrams.push_back(
          {held.llTime + static_cast<UtcNanos>(f) * llStep, datagrams.size(), &held.frames[f]});
    }
    // Fewer frames than its count: the span closed the record, with a frame that came
    // more than a second after its first and is its last. That frame goes after the
    // span and before the next record of the queue, one spacing before it when there
    // is room, so that a replay closes the record there too.
    if (cFrames > 1 && cFrames < kQueueFrames[held.iQueue == 1 ? 1 : 0]) {
      const UtcNanos llSpanEnd = held.llTime + kLongestRecord;
      UtcNanos &llLast = datagrams.back().llTime;
      if (itNext == m_records.end()) {
        llLast = llSpanEnd + kLongestRecord / 2;
      } else if (itNext->llTime - llSpanEnd > 1) {
        const UtcNanos llRoom = itNext->llTime - llSpanEnd;
        llLast = itNext->llTime - (llStep > 0 && llStep < llRoom / 2 ? llStep : llRoom / 2);
      }
    }
  }
  std::stable_sort(datagrams.begin(), datagrams.end(),
                   [](const Timed &a, const Timed &b) { return a.llTime < b.llTime; });
  return datagrams;
}

std::string PcapOut::Write(const std::string &strPath, uint64_t *pqwDatagrams) const {
  const std::vector<Timed> datagrams = Schedule();
  pcap_t *pDead = pcap_open_dead_with_tstamp_precision(DLT_RAW, 65535, PCAP_TSTAMP_PRECISION_NANO);
  if (pDead == nullptr) return "cannot start a pcap file";
  pcap_dumper_t *pDumper = pcap_dump_open(pDead, strPath.c_str());
  if (pDumper == nullptr) {
    const std::string strError = pcap_geterr(pDead);
    pcap_close(pDead);
    return "cannot write " + strPath + ": " + strError;
  }
  uint16_t wId = 0;
  for (const Timed &d : datagrams) {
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
