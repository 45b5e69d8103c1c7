// The link layer of a libpcap link type, as Packet.h reads it: for the tools that
// take packets from libpcap (a replay of a pcap file, a live dump). Include it
// only where <pcap/pcap.h> is there.
//
// Thread rules: a plain function of its arguments; any thread.
#ifndef ORVANE_TOOLS_COMMON_PCAPLINK_H
#define ORVANE_TOOLS_COMMON_PCAPLINK_H

#include <pcap/pcap.h>

#include "tools/common/Packet.h"

namespace orvtools {

// False for a link type that Packet.h does not read.
inline bool LinkOfPcap(int iLinkType, Link *pLink) {
  switch (iLinkType) {
    case DLT_NULL:
      *pLink = Link::kNull;
      return true;
    case DLT_LOOP:
      *pLink = Link::kLoop;
      return true;
    case DLT_EN10MB:
      *pLink = Link::kEthernet;
      return true;
    case DLT_RAW:
      *pLink = Link::kRaw;
      return true;
    case DLT_IPV4:
      *pLink = Link::kIpv4;
      return true;
    case DLT_IPV6:
      *pLink = Link::kIpv6;
      return true;
    case DLT_LINUX_SLL:
      *pLink = Link::kLinuxSll;
      return true;
    case DLT_LINUX_SLL2:
      *pLink = Link::kLinuxSll2;
      return true;
    default:
      return false;
  }
}

}  // namespace orvtools

#endif  // ORVANE_TOOLS_COMMON_PCAPLINK_H
