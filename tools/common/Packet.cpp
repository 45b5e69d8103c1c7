#include "tools/common/Packet.h"

#include <algorithm>

namespace orvtools {

namespace {

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr unsigned char kProtoUdp = 17;
constexpr size_t kUdpHeader = 8;

uint16_t Be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Be32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

bool IsVlanTag(uint16_t wType) {
  return wType == 0x8100 || wType == 0x88A8 || wType == 0x9100 || wType == 0x9200;
}

// The UDP header at pbyUdp with cbRoom bytes of IP payload behind it; the
// datagram is as long as its own length field says, which must fit the room.
PacketKind Udp(const unsigned char *pbyUdp, size_t cbRoom, bool bMoreFragments,
               Datagram *pDatagram) {
  if (cbRoom < kUdpHeader) return bMoreFragments ? PacketKind::kFragment : PacketKind::kMalformed;
  const size_t cbUdp = Be16(pbyUdp + 4);
  if (cbUdp > cbRoom) return bMoreFragments ? PacketKind::kFragment : PacketKind::kMalformed;
  if (cbUdp < kUdpHeader) return PacketKind::kMalformed;
  pDatagram->wSrcPort = Be16(pbyUdp);
  pDatagram->wDstPort = Be16(pbyUdp + 2);
  pDatagram->pbyPayload = pbyUdp + kUdpHeader;
  pDatagram->cbPayload = cbUdp - kUdpHeader;
  return PacketKind::kDatagram;
}

PacketKind Ipv4(const unsigned char *p, size_t cb, Datagram *pDatagram) {
  if (cb < 20) return PacketKind::kMalformed;
  if (p[0] >> 4 != 4) return PacketKind::kNotIp;
  const size_t cbHeader = static_cast<size_t>(p[0] & 0x0F) * 4;
  // The total length bounds the packet: what follows it is link padding. A total
  // beyond the bytes there leaves the packet cut where they end, as in tcpdump's
  // "truncated-ip": a datagram wholly inside them is still whole.
  const size_t cbTotal = std::min<size_t>(Be16(p + 2), cb);
  if (cbHeader < 20 || cbHeader > cbTotal) return PacketKind::kMalformed;
  if (p[9] != kProtoUdp) return PacketKind::kNotUdp;
  const uint16_t wFragment = Be16(p + 6);
  if ((wFragment & 0x1FFF) != 0) return PacketKind::kFragment;
  const PacketKind kind =
      Udp(p + cbHeader, cbTotal - cbHeader, (wFragment & 0x2000) != 0, pDatagram);
  if (kind == PacketKind::kDatagram) {
    pDatagram->iIpVersion = 4;
    pDatagram->pbySrcAddress = p + 12;
  }
  return kind;
}

PacketKind Ipv6(const unsigned char *p, size_t cb, Datagram *pDatagram) {
  constexpr size_t kFixedHeader = 40;
  if (cb < kFixedHeader) return PacketKind::kMalformed;
  if (p[0] >> 4 != 6) return PacketKind::kNotIp;
  const size_t cbPayload = Be16(p + 4);
  // A payload length of 0 is a jumbogram, longer than any capture of a datagram
  // here. One beyond the bytes there is cut where they end, as for IPv4.
  if (cbPayload == 0) return PacketKind::kMalformed;
  const size_t cbEnd = std::min(kFixedHeader + cbPayload, cb);
  unsigned char byNext = p[6];
  size_t cbAt = kFixedHeader;
  bool bMoreFragments = false;
  // Each extension header moves on by 8 bytes or more, so the walk ends.
  for (;;) {
    if (byNext == kProtoUdp) {
      const PacketKind kind = Udp(p + cbAt, cbEnd - cbAt, bMoreFragments, pDatagram);
      if (kind == PacketKind::kDatagram) {
        pDatagram->iIpVersion = 6;
        pDatagram->pbySrcAddress = p + 8;
      }
      return kind;
    }
    size_t cbExtension = 0;
    switch (byNext) {
      case 0:   // hop-by-hop options
      case 43:  // routing
      case 60:  // destination options
        if (cbEnd - cbAt < 2) return PacketKind::kMalformed;
        cbExtension = (static_cast<size_t>(p[cbAt + 1]) + 1) * 8;
        break;
      case 44:  // fragment
        cbExtension = 8;
        if (cbEnd - cbAt < cbExtension) return PacketKind::kMalformed;
        if ((Be16(p + cbAt + 2) & 0xFFF8) != 0) return PacketKind::kFragment;
        bMoreFragments = (p[cbAt + 3] & 0x01) != 0;
        break;
      case 51:  // authentication header
        if (cbEnd - cbAt < 2) return PacketKind::kMalformed;
        cbExtension = (static_cast<size_t>(p[cbAt + 1]) + 2) * 4;
        break;
      default:  // another protocol, ESP, or no next header
        return PacketKind::kNotUdp;
    }
    if (cbEnd - cbAt < cbExtension) return PacketKind::kMalformed;
    byNext = p[cbAt];
    cbAt += cbExtension;
  }
}

PacketKind IpByVersion(const unsigned char *p, size_t cb, Datagram *pDatagram) {
  if (cb < 1) return PacketKind::kMalformed;
  if (p[0] >> 4 == 4) return Ipv4(p, cb, pDatagram);
  if (p[0] >> 4 == 6) return Ipv6(p, cb, pDatagram);
  return PacketKind::kNotIp;
}

// The packet behind an EtherType at cbType, through any VLAN tags.
PacketKind ByEtherType(const unsigned char *p, size_t cb, size_t cbType, Datagram *pDatagram) {
  for (;;) {
    if (cb < cbType + 2) return PacketKind::kMalformed;
    const uint16_t wType = Be16(p + cbType);
    if (!IsVlanTag(wType)) {
      const size_t cbIp = cbType + 2;
      if (wType == kEtherIpv4) return Ipv4(p + cbIp, cb - cbIp, pDatagram);
      if (wType == kEtherIpv6) return Ipv6(p + cbIp, cb - cbIp, pDatagram);
      return PacketKind::kNotIp;
    }
    cbType += 4;  // the tag's control word, then the next type
  }
}

// BSD's address families for IPv4 and, by system, IPv6.
PacketKind ByFamily(uint32_t dwFamily, const unsigned char *p, size_t cb, Datagram *pDatagram) {
  if (dwFamily == 2) return Ipv4(p, cb, pDatagram);
  if (dwFamily == 24 || dwFamily == 28 || dwFamily == 30) return Ipv6(p, cb, pDatagram);
  return PacketKind::kNotIp;
}

}  // namespace

PacketKind ReadDatagram(Link link, const unsigned char *p, size_t cb, Datagram *pDatagram) {
  switch (link) {
    case Link::kRaw:
      return IpByVersion(p, cb, pDatagram);
    case Link::kIpv4:
      return Ipv4(p, cb, pDatagram);
    case Link::kIpv6:
      return Ipv6(p, cb, pDatagram);
    case Link::kNull: {
      if (cb < 4) return PacketKind::kMalformed;
      // Written in the byte order of the machine that captured; a family fits in
      // 16 bits, so a value above that is the other order.
      uint32_t dwFamily = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      if ((dwFamily & 0xFFFF0000u) != 0) dwFamily = Be32(p);
      return ByFamily(dwFamily, p + 4, cb - 4, pDatagram);
    }
    case Link::kLoop:
      if (cb < 4) return PacketKind::kMalformed;
      return ByFamily(Be32(p), p + 4, cb - 4, pDatagram);
    case Link::kEthernet:
      return ByEtherType(p, cb, 12, pDatagram);
    case Link::kLinuxSll:
      if (cb < 16) return PacketKind::kMalformed;
      return ByEtherType(p, cb, 14, pDatagram);
    case Link::kLinuxSll2: {
      constexpr size_t kHeader = 20;
      if (cb < kHeader) return PacketKind::kMalformed;
      const uint16_t wType = Be16(p);
      if (wType == kEtherIpv4) return Ipv4(p + kHeader, cb - kHeader, pDatagram);
      if (wType == kEtherIpv6) return Ipv6(p + kHeader, cb - kHeader, pDatagram);
      return PacketKind::kNotIp;
    }
  }
  return PacketKind::kNotIp;
}

}  // namespace orvtools
