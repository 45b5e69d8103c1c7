// The UDP datagram inside one captured packet, with its sender, read as tcpdump
// reads it: every header only within the bytes captured, each length field
// checked against the one around it.
//
// Apart from libpcap so that the reading can be fuzzed and tested on its own.
//
// Thread rules: a plain function of its arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_PACKET_H
#define ORVANE_TOOLS_COMMON_PACKET_H

#include <cstddef>
#include <cstdint>

namespace orvtools {

// The link layers a replay reads.
enum class Link {
  kNull,       // 4-byte address family in the writer's byte order (BSD loopback)
  kLoop,       // 4-byte address family, big-endian (OpenBSD loopback)
  kEthernet,   // Ethernet II, any number of VLAN tags
  kRaw,        // an IPv4 or IPv6 packet, by its version
  kIpv4,       // an IPv4 packet
  kIpv6,       // an IPv6 packet
  kLinuxSll,   // Linux cooked capture, 16-byte header
  kLinuxSll2,  // Linux cooked capture v2, 20-byte header
};

// What a packet holds; each reason a packet is skipped counts on its own.
enum class PacketKind {
  kDatagram,   // a whole UDP datagram
  kNotIp,      // the link layer carries something else (ARP, another family)
  kNotUdp,     // IP, but another protocol
  kFragment,   // a piece of a fragmented datagram
  kMalformed,  // too short for what it claims, or lengths that disagree
};
constexpr int kPacketKinds = 5;

struct Datagram {
  const unsigned char *pbyPayload = nullptr;     // inside the packet
  size_t cbPayload = 0;                          // the payload's length, bytes
  uint16_t wDstPort = 0;                         // the destination port
  uint16_t wSrcPort = 0;                         // the source port
  int iIpVersion = 0;                            // 4 or 6
  const unsigned char *pbySrcAddress = nullptr;  // inside the packet: 4 bytes (IPv4) or 16
};

// The datagram in the cbCaptured bytes at pbyPacket; *pDatagram is set only for
// kDatagram.
PacketKind ReadDatagram(Link link, const unsigned char *pbyPacket, size_t cbCaptured,
                        Datagram *pDatagram);

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_PACKET_H
