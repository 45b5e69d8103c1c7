// pcap files for the tools' tests: packets of UDP datagrams, written and read
// through libpcap.
#ifndef ORVANE_TESTS_TOOLS_PCAPFILES_H
#define ORVANE_TESTS_TOOLS_PCAPFILES_H

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Frames.h"

namespace toolstest {

using testframes::Bytes;

inline void Put16Be(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}

// An IPv4 packet to 10.0.0.2 from 10.0.0.1 of the protocol; for UDP (17) the
// payload goes to the port.
inline Bytes IpPacket(const Bytes &payload, uint16_t wDstPort, unsigned char byProtocol = 17) {
  Bytes packet(28, 0);
  packet[0] = 0x45;
  Put16Be(packet, 2, static_cast<uint32_t>(28 + payload.size()));
  Put16Be(packet, 6, 0x4000);  // don't fragment
  packet[8] = 64;
  packet[9] = byProtocol;
  const unsigned char addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::memcpy(&packet[12], addresses, sizeof addresses);
  uint32_t dwSum = 0;
  for (size_t i = 0; i < 20; i += 2) dwSum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
  while (dwSum > 0xFFFF) dwSum = (dwSum & 0xFFFF) + (dwSum >> 16);
  Put16Be(packet, 10, ~dwSum & 0xFFFF);
  Put16Be(packet, 20, 40000);
  Put16Be(packet, 22, wDstPort);
  Put16Be(packet, 24, static_cast<uint32_t>(8 + payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// An Ethernet II frame of the EtherType around the bytes.
inline Bytes EthernetFrame(const Bytes &ip, uint16_t wType = 0x0800) {
  Bytes frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0, 0};
  Put16Be(frame, 12, wType);
  frame.insert(frame.end(), ip.begin(), ip.end());
  return frame;
}

struct PcapPacket {
  Bytes bytes;
  uint64_t qwMicroseconds = 0;     // since the first packet
  size_t cbCaptured = ~size_t{0};  // fewer than bytes.size(): the capture cut it there
};

inline void WritePcapFile(const std::string &strPath, int iLinkType,
                          const std::vector<PcapPacket> &packets) {
  pcap_t *pDead = pcap_open_dead(iLinkType, 65535);
  pcap_dumper_t *pDumper = pcap_dump_open(pDead, strPath.c_str());
  ASSERT_NE(pDumper, nullptr) << pcap_geterr(pDead);
  for (const PcapPacket &packet : packets) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(1700000000 + packet.qwMicroseconds / 1000000);
    header.ts.tv_usec = static_cast<suseconds_t>(packet.qwMicroseconds % 1000000);
    header.len = static_cast<bpf_u_int32>(packet.bytes.size());
    header.caplen = static_cast<bpf_u_int32>(std::min(packet.cbCaptured, packet.bytes.size()));
    pcap_dump(reinterpret_cast<u_char *>(pDumper), &header, packet.bytes.data());
  }
  pcap_dump_close(pDumper);
  pcap_close(pDead);
}

struct Packet {
  uint64_t qwMicroseconds;  // since the first packet
  Bytes ip;
};

// The packets as Ethernet frames.
inline void WritePcap(const std::string &strPath, const std::vector<Packet> &packets) {
  std::vector<PcapPacket> frames;
  for (const Packet &packet : packets)
    frames.push_back({EthernetFrame(packet.ip), packet.qwMicroseconds});
  WritePcapFile(strPath, DLT_EN10MB, frames);
}

// The UDP payloads of a pcap file of raw IPv4 or Ethernet packets, in order.
inline std::vector<Bytes> ReadUdpPayloads(const std::string &strPath) {
  std::vector<Bytes> payloads;
  char szError[PCAP_ERRBUF_SIZE] = {};
  pcap_t *pFile = pcap_open_offline(strPath.c_str(), szError);
  EXPECT_NE(pFile, nullptr) << szError;
  if (pFile == nullptr) return payloads;
  const size_t cbLink = pcap_datalink(pFile) == DLT_EN10MB ? 14 : 0;
  pcap_pkthdr *pHeader = nullptr;
  const unsigned char *p = nullptr;
  while (pcap_next_ex(pFile, &pHeader, &p) == 1) {
    const unsigned char *pIp = p + cbLink;
    const size_t cbIp = static_cast<size_t>(pIp[0] & 0x0F) * 4;
    const size_t cbUdp = static_cast<size_t>(pIp[cbIp + 4] << 8 | pIp[cbIp + 5]);
    payloads.emplace_back(pIp + cbIp + 8, pIp + cbIp + cbUdp);
  }
  pcap_close(pFile);
  return payloads;
}

}  // namespace toolstest

#endif  // ORVANE_TESTS_TOOLS_PCAPFILES_H
