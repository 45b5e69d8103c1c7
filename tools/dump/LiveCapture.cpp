/*
 * Wraps one libpcap live capture of the UDP datagrams sent to a port. Open must succeed first: it
 * activates the handle, installs the filter and makes the handle non-blocking. The caller then
 * waits on the descriptor and calls Dispatch, which hands each packet to its callback. The handle
 * belongs to the object until the destructor closes it, after a failed Open too.
 */
#include "tools/dump/LiveCapture.h"

#include "tools/common/PcapLink.h"
#include "tools/common/ToolSupport.h"

namespace orvdump {

namespace {

// Whole datagrams of any size, their headers included: tcpdump's default.
constexpr int kSnapLength = 262144;
// Room for bursts while the terminal is slow to take the lines.
constexpr int kBufferBytes = 8 << 20;

// libpcap passes only a plain pointer through, so the PacketFn travels as pUser and is cast back
// here.
void Deliver(u_char *pUser, const pcap_pkthdr *pHeader, const u_char *pbyPacket) {
  (*reinterpret_cast<const LiveCapture::PacketFn *>(pUser))(*pHeader, pbyPacket);
}

}  // namespace

LiveCapture::~LiveCapture() {
  if (m_pCapture != nullptr) pcap_close(m_pCapture);
}

LiveCapture::Opened LiveCapture::Open(const std::string &strInterface, uint16_t wPort,
                                      std::string *pstrError) {
  char szError[PCAP_ERRBUF_SIZE] = {};
  m_pCapture = pcap_create(strInterface.c_str(), szError);
  if (m_pCapture == nullptr) {
    *pstrError = szError;
    return Opened::kFailed;
  }
  // These settings must come between pcap_create and pcap_activate; libpcap refuses them on an
  // active handle.
  pcap_set_snaplen(m_pCapture, kSnapLength);
  pcap_set_promisc(m_pCapture, 0);
  // Packets are delivered as they arrive, not held until a buffer fills, so lines appear promptly.
  pcap_set_immediate_mode(m_pCapture, 1);
  pcap_set_buffer_size(m_pCapture, kBufferBytes);
  pcap_set_tstamp_precision(m_pCapture, PCAP_TSTAMP_PRECISION_NANO);
  const int iActivated = pcap_activate(m_pCapture);
  // Only negative results are errors; a positive one is a warning and the capture works.
  if (iActivated < 0) {
    const std::string strWhy = pcap_geterr(m_pCapture);
    *pstrError = strWhy.empty() ? pcap_statustostr(iActivated) : strWhy;
    if (iActivated == PCAP_ERROR_PERM_DENIED) return Opened::kNoPermission;
    // libpcap gives the device's name alone for one that does not exist.
    if (iActivated == PCAP_ERROR_NO_SUCH_DEVICE) *pstrError = "no such interface";
    return Opened::kFailed;
  }
  // Asked back because a device may not support nanoseconds; Nanoseconds() scales by the answer.
  m_bNanoseconds = pcap_get_tstamp_precision(m_pCapture) == PCAP_TSTAMP_PRECISION_NANO;
  const int iLinkType = pcap_datalink(m_pCapture);
  if (!orvtools::LinkOfPcap(iLinkType, &m_link)) {
    *pstrError = orvtools::Printf("its link type %s (%d) holds no IP this tool reads",
                                  LinkName().c_str(), iLinkType);
    return Opened::kFailed;
  }
  bpf_program program{};
  const std::string strFilter = "ip and udp dst port " + std::to_string(wPort);
  if (pcap_compile(m_pCapture, &program, strFilter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
      pcap_setfilter(m_pCapture, &program) != 0) {
    *pstrError = pcap_geterr(m_pCapture);
    // program started zeroed, so freeing it is harmless even when the compile failed.
    pcap_freecode(&program);
    return Opened::kFailed;
  }
  pcap_freecode(&program);
  m_iFd = pcap_get_selectable_fd(m_pCapture);
  // Without non-blocking mode, Dispatch could hang after a wait that ended by timeout or signal
  // with nothing to read.
  if (m_iFd < 0 || pcap_setnonblock(m_pCapture, 1, szError) != 0) {
    *pstrError = m_iFd < 0 ? "it cannot be waited on" : szError;
    return Opened::kFailed;
  }
  return Opened::kOk;
}

bool LiveCapture::Dispatch(const PacketFn &fnPacket, std::string *pstrError) {
  // -1 takes all packets of one buffer. The callback runs inside this call, so fnPacket need only
  // outlive it.
  const int iCount = pcap_dispatch(m_pCapture, -1, &Deliver,
                                   reinterpret_cast<u_char *>(const_cast<PacketFn *>(&fnPacket)));
  // A break requested from the callback gives PCAP_ERROR_BREAK, a different value, and counts as
  // success.
  if (iCount == PCAP_ERROR) {
    *pstrError = pcap_geterr(m_pCapture);
    return false;
  }
  return true;
}

uint32_t LiveCapture::Nanoseconds(const pcap_pkthdr &header) const {
  // tv_usec holds nanoseconds where the capture has them.
  const auto dwFraction = static_cast<uint32_t>(header.ts.tv_usec);
  // In microseconds, 517412 becomes 517412000.
  return m_bNanoseconds ? dwFraction : dwFraction * 1000;
}

std::string LiveCapture::LinkName() const {
  const char *pszName = pcap_datalink_val_to_name(pcap_datalink(m_pCapture));
  return pszName != nullptr ? pszName : "unknown";
}

uint64_t LiveCapture::Dropped() const {
  pcap_stat stats{};
  // A failed query also gives 0, so the figure is a lower bound.
  if (pcap_stats(m_pCapture, &stats) != 0) return 0;
  return stats.ps_drop;
}

bool ListInterfaces(std::string *pstrList, std::string *pstrError) {
  char szError[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t *pAll = nullptr;
  if (pcap_findalldevs(&pAll, szError) != 0) {
    *pstrError = szError;
    return false;
  }
  for (const pcap_if_t *p = pAll; p != nullptr; p = p->next) {
    const std::string strLine = orvtools::Printable(p->name);
    std::string strWhat;
    // Builds the part after the colon, as in "lo: loopback, up, running".
    const auto add = [&strWhat](const char *pszWhat) {
      strWhat += std::string(strWhat.empty() ? "" : ", ") + pszWhat;
    };
    if ((p->flags & PCAP_IF_LOOPBACK) != 0) add("loopback");
    if ((p->flags & PCAP_IF_UP) != 0) add("up");
    if ((p->flags & PCAP_IF_RUNNING) != 0) add("running");
    if (p->description != nullptr) add(orvtools::Printable(p->description).c_str());
    *pstrList += strLine;
    if (!strWhat.empty()) *pstrList += ": " + strWhat;
    *pstrList += '\n';
  }
  // Freed only now, as the loop reads names and descriptions from the list.
  pcap_freealldevs(pAll);
  return true;
}

}  // namespace orvdump
