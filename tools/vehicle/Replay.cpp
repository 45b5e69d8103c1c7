#include "tools/vehicle/Replay.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#ifdef ORVANE_HAVE_PCAP
#include <pcap/pcap.h>
#endif

#include "tools/common/Packet.h"
#include "tools/common/PcapLink.h"
#include "tools/common/ToolSupport.h"
#include "tools/vehicle/CaptureReplay.h"
#include "tools/vehicle/Pacing.h"

namespace orvvehicle {

using orvtools::Failure;
using orvtools::Printable;
using orvtools::Printf;

#ifdef ORVANE_HAVE_PCAP

namespace {

// What the replay read and sent, for the report.
struct Replayed {
  uint64_t qwPackets = 0;                         // packets read from the file
  uint64_t qwSent = 0;                            // datagrams sent
  uint64_t qwKinds[orvtools::kPacketKinds] = {};  // by orvtools::PacketKind
  uint64_t qwFiltered = 0;                        // datagrams to another port than --filter-port

  uint64_t Kind(orvtools::PacketKind kind) const { return qwKinds[static_cast<int>(kind)]; }
};

double PacketTime(const pcap_pkthdr &header) {
  // Opened with nanosecond precision, so tv_usec holds nanoseconds.
  return static_cast<double>(header.ts.tv_sec) + static_cast<double>(header.ts.tv_usec) / 1e9;
}

// The file opened for nanoseconds, with its link layer in *pLink; NULL after the
// error message.
pcap_t *OpenReplay(const Options &options, orvtools::Link *pLink) {
  char szError[PCAP_ERRBUF_SIZE] = {};
  pcap_t *pCapture = pcap_open_offline_with_tstamp_precision(options.strReplay.c_str(),
                                                             PCAP_TSTAMP_PRECISION_NANO, szError);
  if (pCapture == nullptr) {
    Failure(kTool, "cannot read " + options.strReplay + ": " + szError);
    return nullptr;
  }
  const int iLinkType = pcap_datalink(pCapture);
  if (!orvtools::LinkOfPcap(iLinkType, pLink)) {
    const char *pszName = pcap_datalink_val_to_name(iLinkType);
    pcap_close(pCapture);
    Failure(kTool,
            Printf("%s: link type %s (%d) is not supported", Printable(options.strReplay).c_str(),
                   pszName != nullptr ? pszName : "unknown", iLinkType));
    return nullptr;
  }
  return pCapture;
}

// Where one packet leaves the replay.
enum class Step { kNext, kEnd, kError };

// Sends the packet's datagram at its time when it is one the filter keeps.
// *pdFirst: the time of the first datagram sent, -1 before it.
Step ReplayPacket(const Options &options, orvtools::Link link, const pcap_pkthdr &header,
                  const unsigned char *pbyPacket, const RunLimit &limit, Sender &sender,
                  double *pdFirst, Replayed *pReplayed, std::string *pstrError) {
  ++pReplayed->qwPackets;
  orvtools::Datagram datagram;
  const orvtools::PacketKind kind =
      orvtools::ReadDatagram(link, pbyPacket, header.caplen, &datagram);
  if (kind != orvtools::PacketKind::kDatagram) {
    ++pReplayed->qwKinds[static_cast<int>(kind)];
    return Step::kNext;
  }
  if (options.iFilterPort >= 0 && datagram.wDstPort != options.iFilterPort) {
    ++pReplayed->qwFiltered;
    return Step::kNext;
  }
  if (*pdFirst < 0) *pdFirst = PacketTime(header);
  const double dAt =
      options.bFast ? 0 : std::max(0.0, (PacketTime(header) - *pdFirst) / options.dSpeed);
  if (!limit.WaitFor(dAt)) return Step::kEnd;
  *pstrError = sender.Send(datagram.pbyPayload, datagram.cbPayload);
  if (!pstrError->empty()) return Step::kError;
  ++pReplayed->qwSent;
  return Step::kNext;
}

void ReportReplay(const Options &options, const Replayed &replayed, const RunLimit &limit) {
  if (replayed.qwSent == 0 && replayed.qwFiltered > 0) {
    std::fprintf(stderr,
                 "%s: warning: --filter-port %d matched none of the %" PRIu64
                 " UDP datagrams: 0 sent\n",
                 kTool, options.iFilterPort, replayed.qwFiltered);
  }
  using orvtools::PacketKind;
  std::printf("%s: replayed %" PRIu64 " datagrams of %" PRIu64
              " packets from %s to %s in %.2f s (%" PRIu64 " not IP, %" PRIu64 " not UDP, %" PRIu64
              " fragments, %" PRIu64 " malformed, %" PRIu64 " filtered out)\n",
              kTool, replayed.qwSent, replayed.qwPackets, Printable(options.strReplay).c_str(),
              Printable(options.strTo).c_str(), Now() - limit.Start(),
              replayed.Kind(PacketKind::kNotIp), replayed.Kind(PacketKind::kNotUdp),
              replayed.Kind(PacketKind::kFragment), replayed.Kind(PacketKind::kMalformed),
              replayed.qwFiltered);
}

}  // namespace

int Replay(const Options &options, Sender &sender) {
  if (IsCaptureFile(options.strReplay)) return ReplayCapture(options, sender);
  orvtools::Link link = orvtools::Link::kRaw;
  pcap_t *pCapture = OpenReplay(options, &link);
  if (pCapture == nullptr) return orvtools::kExitFailure;
  Replayed replayed;
  const RunLimit limit(options);
  double dFirst = -1;
  pcap_pkthdr *pHeader = nullptr;
  const unsigned char *pbyPacket = nullptr;
  int iResult = 0;
  std::string strError;
  while (!StopRequested() && (options.qwCount == 0 || replayed.qwSent < options.qwCount) &&
         (iResult = pcap_next_ex(pCapture, &pHeader, &pbyPacket)) == 1) {
    const Step step = ReplayPacket(options, link, *pHeader, pbyPacket, limit, sender, &dFirst,
                                   &replayed, &strError);
    if (step == Step::kEnd) break;
    if (step == Step::kError) {
      pcap_close(pCapture);
      return Failure(kTool, strError);
    }
  }
  if (iResult == -1) {
    const std::string strReadError = pcap_geterr(pCapture);
    pcap_close(pCapture);
    return Failure(kTool, "cannot read " + options.strReplay + ": " + strReadError +
                              Printf("; %" PRIu64 " datagrams sent before it", replayed.qwSent));
  }
  pcap_close(pCapture);
  ReportReplay(options, replayed, limit);
  return orvtools::kExitOk;
}

#else

int Replay(const Options &options, Sender &sender) {
  if (IsCaptureFile(options.strReplay)) return ReplayCapture(options, sender);
  return Failure(kTool, "--replay of a pcap file is not available: built without libpcap");
}

#endif  // ORVANE_HAVE_PCAP

}  // namespace orvvehicle
