// LiveCapture: the IPv4 UDP datagrams to one port as they pass one interface,
// through libpcap: a filter in the kernel (BPF) passes only those, each handed
// over as soon as it arrives (immediate mode), with its time in nanoseconds. It
// binds no port and takes nothing from the socket that receives them.
//
// Thread rules: one thread.
#ifndef ORVANE_TOOLS_DUMP_LIVECAPTURE_H
#define ORVANE_TOOLS_DUMP_LIVECAPTURE_H

#include <pcap/pcap.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tools/common/Packet.h"

namespace orvdump {

class LiveCapture {
 public:
  enum class Opened {
    kOk,
    kNoPermission,  // the system refused the capture to this user
    kFailed,        // anything else: no such interface, one that is down, ...
  };
  // One packet: its header (time, lengths) and its captured bytes.
  using PacketFn = std::function<void(const pcap_pkthdr &header, const unsigned char *pbyPacket)>;

  LiveCapture() = default;
  ~LiveCapture();
  LiveCapture(const LiveCapture &) = delete;
  LiveCapture &operator=(const LiveCapture &) = delete;

  // Starts the capture; kOk, or the kind of failure with *pstrError as libpcap
  // gives it.
  Opened Open(const std::string &strInterface, uint16_t wPort, std::string *pstrError);

  // REQUIRES for the rest: Open gave kOk.
  // The file descriptor to wait on; readable when packets are there.
  int WaitHandle() const { return m_iFd; }
  // Hands every packet there is now to fnPacket, without waiting; fnPacket may call
  // Break to leave the rest for the next call. False, *pstrError set, when the
  // capture broke (the interface went away).
  bool Dispatch(const PacketFn &fnPacket, std::string *pstrError);
  void Break() { pcap_breakloop(m_pCapture); }

  // The link layer of the interface, as Packet.h reads it, and as libpcap names it.
  orvtools::Link Link() const { return m_link; }
  std::string LinkName() const;
  // The nanoseconds of a packet's time within its second.
  uint32_t Nanoseconds(const pcap_pkthdr &header) const;
  // The packets the system dropped, its capture buffer full, so far.
  uint64_t Dropped() const;
  // For a pcap writer: the capture's link type and time precision.
  pcap_t *Handle() const { return m_pCapture; }

 private:
  pcap_t *m_pCapture = nullptr;                  // the live capture; NULL before Open
  int m_iFd = -1;                                // its selectable descriptor
  orvtools::Link m_link = orvtools::Link::kRaw;  // its link layer
  bool m_bNanoseconds = false;                   // times in ns, not µs: what the system gives
};

// The interfaces libpcap can listen on, one a line ("lo: loopback, up, running");
// false, *pstrError set, when it cannot list them.
bool ListInterfaces(std::string *pstrList, std::string *pstrError);

}  // namespace orvdump

#endif  // ORVANE_TOOLS_DUMP_LIVECAPTURE_H
