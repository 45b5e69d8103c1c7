/*
 * Turns one parsed IPv4 datagram into a DatagramView, and a view into its printed line.
 * ViewDatagram reads each payload word only where the length allows it and takes the verdict from
 * Judge. FormatLine then renders the view with a time passed in separately, so the same view can
 * first go through the filters.
 */
#include "tools/dump/DatagramLine.h"

#include <cinttypes>
#include <ctime>

#include "tools/common/Frame.h"
#include "tools/common/ToolSupport.h"

namespace orvdump {

namespace {

uint32_t Be32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

std::string Dotted(uint32_t dwAddress) {
  return orvtools::Printf("%u.%u.%u.%u", dwAddress >> 24, dwAddress >> 16 & 0xFF,
                          dwAddress >> 8 & 0xFF, dwAddress & 0xFF);
}

std::string LocalTime(int64_t llSeconds, uint32_t dwNanoseconds) {
  const time_t seconds = static_cast<time_t>(llSeconds);
  tm local{};
  // The "?" stays when localtime_r cannot convert the time, so the line is still printed.
  char szDate[32] = "?";
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &local);
  // The division cuts rather than rounds: 517412999 prints as .517412.
  return orvtools::Printf("%s.%06" PRIu32, szDate, dwNanoseconds / 1000);
}

std::string Optional(const std::optional<uint32_t> &value) {
  return value ? std::to_string(*value) : "-";
}

}  // namespace

bool ViewDatagram(const orvtools::Datagram &datagram, DatagramView *pView) {
  if (datagram.iIpVersion != 4 || datagram.pbySrcAddress == nullptr) return false;
  // Filled locally and copied at the end, so a false return leaves *pView untouched.
  DatagramView view;
  const unsigned char *pby = datagram.pbyPayload;
  view.cbLength = datagram.cbPayload;
  view.seen.dwSender = Be32(datagram.pbySrcAddress);
  view.seen.wSenderPort = datagram.wSrcPort;
  if (view.cbLength >= orvtools::kFrameTypeAt + 4)
    view.seen.type = orvtools::GetLe32(pby + orvtools::kFrameTypeAt);
  if (view.cbLength >= orvtools::kFrameSeqAt + 4)
    view.seq = orvtools::GetLe32(pby + orvtools::kFrameSeqAt);
  view.seen.verdict = Judge(pby, view.cbLength);
  *pView = view;
  return true;
}

std::string FormatLine(int64_t llSeconds, uint32_t dwNanoseconds, const DatagramView &view) {
  return LocalTime(llSeconds, dwNanoseconds) + " " + Dotted(view.seen.dwSender) + ":" +
         std::to_string(view.seen.wSenderPort) + " len " + std::to_string(view.cbLength) +
         " type " + Optional(view.seen.type) + " seq " + Optional(view.seq) + " " +
         VerdictText(view.seen.verdict) + "\n";
}

}  // namespace orvdump
