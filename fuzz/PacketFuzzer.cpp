// Fuzz target: the reading of a UDP datagram out of a captured packet (ReadDatagram),
// as orvane-vehicle --replay does for every packet of a pcap or pcapng file.
//
// The first byte picks the link layer, the rest is the packet as captured, alone in
// a heap block of its own size so that AddressSanitizer sees any read past it.
// Besides: a datagram lies inside the packet, behind a UDP header whose length
// field and ports agree with it, and its source address before that header.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tools/common/Packet.h"

namespace {

[[noreturn]] void Fail(const char *pszWhat) {
  std::fprintf(stderr, "fuzz_packet: %s\n", pszWhat);
  std::abort();
}

uint16_t Be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// AddressSanitizer keeps freed blocks for a while to catch late uses; kept small,
// so that the run's memory limit measures what the reader holds, not what it freed.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbyData, size_t cbData) {
  if (cbData < 1) return 0;
  constexpr int kLinks = 8;
  const auto link = static_cast<orvtools::Link>(pbyData[0] % kLinks);
  const size_t cbPacket = cbData - 1;
  const std::unique_ptr<unsigned char[]> packet(new unsigned char[cbPacket]);
  for (size_t i = 0; i < cbPacket; ++i) packet[i] = pbyData[1 + i];
  orvtools::Datagram datagram;
  const orvtools::PacketKind kind = orvtools::ReadDatagram(link, packet.get(), cbPacket, &datagram);
  if (kind != orvtools::PacketKind::kDatagram) return 0;
  const unsigned char *pBegin = packet.get();
  const unsigned char *pUdp = datagram.pbyPayload - 8;
  if (pUdp < pBegin || datagram.cbPayload > cbPacket ||
      datagram.pbyPayload + datagram.cbPayload > pBegin + cbPacket)
    Fail("the datagram lies outside the packet");
  if (Be16(pUdp + 4) != datagram.cbPayload + 8)
    Fail("the datagram is not as long as its header says");
  if (Be16(pUdp + 2) != datagram.wDstPort) Fail("the port is not the header's");
  if (Be16(pUdp) != datagram.wSrcPort) Fail("the source port is not the header's");
  const size_t cbAddress = datagram.iIpVersion == 4 ? 4 : datagram.iIpVersion == 6 ? 16 : 0;
  if (cbAddress == 0) Fail("no IP version");
  if (datagram.pbySrcAddress < pBegin || datagram.pbySrcAddress + cbAddress > pUdp)
    Fail("the source address lies outside the IP header");
  // Every byte sent is read here too.
  unsigned uSum = 0;
  for (size_t i = 0; i < datagram.cbPayload; ++i) uSum += datagram.pbyPayload[i];
  return static_cast<int>(uSum & 0);
}
