/*
 * Turns successive samples of the link's counters into a state of quiet, and that state into a log
 * line and a status notice. Sample does the work: it compares the counters with those of the
 * sample before, picks the state, refreshes the notice and returns a line only when the state
 * differs from the one last logged. Samples must therefore come in order of time, on the same
 * clock as dStart. Line and NoticeText word the same state, at length and in short.
 */
#include "tools/host/LinkWatch.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "sensors/Ipv4Address.h"
#include "tools/common/ToolSupport.h"

namespace orvhost {

namespace {

using orvtools::Printf;

// How many of this machine's addresses a line names.
constexpr size_t kAddressesNamed = 6;

bool IsLoopback(const std::string &strAddress) { return strAddress.compare(0, 4, "127.") == 0; }

std::string Sender(uint32_t dwAddress) {
  return dwAddress == 0 ? std::string("any address")
                        : orvane::FormatDottedIpv4(dwAddress) + " (the Address setting)";
}

}  // namespace

// The start counts as the last arrival, so a link that never receives anything is reported
// kQuietSeconds after it.
LinkWatch::LinkWatch(double dStart, std::vector<std::string> localAddresses)
    : m_localAddresses(std::move(localAddresses)), m_dLastOwn(dStart) {}

std::string LinkWatch::Sample(double dNow, const LinkFigures &link) {
  // Without figures the notice goes, but m_logged and the counters stay, so a later sample carries
  // on from the last known state.
  if (!link.bKnown) {
    m_strNotice.clear();
    return std::string();
  }
  const ORVANE_LINK_STATISTICS &s = link.stats;
  // Kept before the update below overwrites it, for the length of the spell: last arrival at 10 s,
  // the next seen at 18 s, gives "after 8 s".
  const double dQuietSince = m_dLastOwn;
  // Only a change of the counter matters, so an arrival is dated by the sample that sees it, not
  // by its own time.
  if (s.ullDatagrams != m_qwDatagrams) {
    m_dLastOwn = dNow;
    m_qwForeignAtOwn = s.ullForeign;
  }
  if (s.ullForeign != m_qwForeign) m_dLastForeign = dNow;
  m_qwDatagrams = s.ullDatagrams;
  m_qwForeign = s.ullForeign;

  Quiet quiet = Quiet::kNo;
  // A closed socket comes first and needs no waiting time. bSocketKnown is needed because
  // ReadLinkFigures sets wSocketOpen to 0 when the module did not fill it.
  if (link.bSocketKnown && s.wSocketOpen == 0) {
    quiet = Quiet::kClosed;
  } else if (dNow - m_dLastOwn >= kQuietSeconds) {
    // Compared with the count at the vehicle's last datagram, so foreign ones from before the
    // quiet spell do not count: 40 then and 52 now means 12 since.
    quiet = m_qwForeign != m_qwForeignAtOwn ? Quiet::kForeignOnly : Quiet::kNothing;
  }
  m_strNotice = NoticeText(quiet, dNow, s);
  // The notice above is renewed with each sample, since it carries the running seconds; the log
  // hears only of a change.
  if (quiet == m_logged) return std::string();
  const Quiet before = m_logged;
  m_logged = quiet;
  if (quiet != Quiet::kNo) return Line(quiet, dNow, s);
  // Reached when the socket is open again within kQuietSeconds of the last arrival; after a longer
  // gap the state is one of the other quiet ones, and Line words it.
  if (before == Quiet::kClosed) return Printf("[orvane-host] UDP port %u is open.", s.wPort);
  return Printf("[orvane-host] Datagrams arrive on UDP port %u again, after %.0f s without.",
                s.wPort, dNow - dQuietSince);
}

std::string LinkWatch::Line(Quiet quiet, double dNow, const ORVANE_LINK_STATISTICS &s) const {
  const unsigned uPort = s.wPort;
  const double dQuiet = dNow - m_dLastOwn;
  if (quiet == Quiet::kClosed) {
    return Printf(
        "[orvane-host] UDP port %u is not open (the module's lines above say why): "
        "nothing can arrive.",
        uPort);
  }
  if (quiet == Quiet::kForeignOnly) {
    const std::string strOther = s.dwLastForeignSender != 0
                                     ? orvane::FormatDottedIpv4(s.dwLastForeignSender)
                                     : std::string("another sender");
    const std::string strAddress = orvane::FormatDottedIpv4(s.dwAddress);
    return Printf("[orvane-host] Nothing arrives on UDP port %u from %s for %.0f s, but %" PRIu64
                  " datagrams from %s, which the module drops. The vehicle must send from %s, or "
                  "the Address setting must be %s.",
                  uPort, Sender(s.dwAddress).c_str(), dQuiet, m_qwForeign - m_qwForeignAtOwn,
                  strOther.c_str(), strAddress.c_str(),
                  s.dwLastForeignSender != 0 ? strOther.c_str() : "the vehicle's");
  }
  std::string strMachine;
  // Names at most kAddressesNamed addresses, and the two dots after them show that there are more.
  for (size_t i = 0; i < m_localAddresses.size() && i < kAddressesNamed; ++i)
    strMachine += (i == 0 ? "" : ", ") + m_localAddresses[i];
  if (m_localAddresses.size() > kAddressesNamed) strMachine += ", ..";
  return Printf(
      "[orvane-host] Nothing arrives on UDP port %u: no datagram for %.0f s. The vehicle must "
      "send to UDP port %u of this machine%s from %s.",
      uPort, dQuiet, uPort, strMachine.empty() ? "" : (" (" + strMachine + ")").c_str(),
      Sender(s.dwAddress).c_str());
}

std::string LinkWatch::NoticeText(Quiet quiet, double dNow, const ORVANE_LINK_STATISTICS &s) const {
  const unsigned uPort = s.wPort;
  const double dQuiet = dNow - m_dLastOwn;
  switch (quiet) {
    case Quiet::kNo:
      return std::string();
    case Quiet::kClosed:
      return Printf("UDP port %u NOT OPEN", uPort);
    case Quiet::kForeignOnly:
      return Printf("ONLY OTHER SENDERS on port %u for %.0f s: %" PRIu64 " from %s, Address %s",
                    uPort, dQuiet, m_qwForeign - m_qwForeignAtOwn,
                    s.dwLastForeignSender != 0
                        ? orvane::FormatDottedIpv4(s.dwLastForeignSender).c_str()
                        : "others",
                    orvane::FormatDottedIpv4(s.dwAddress).c_str());
    case Quiet::kNothing:
      break;
  }
  // Short, so that where to send fits a terminal of 80 columns.
  const std::string strFrom =
      s.dwAddress == 0 ? std::string() : " from " + orvane::FormatDottedIpv4(s.dwAddress);
  return Printf("NOTHING on port %u for %.0f s: send to %s:%u%s", uPort, dQuiet,
                Destination(s.dwAddress).c_str(), uPort, strFrom.c_str());
}

std::string LinkWatch::Destination(uint32_t dwAddress) const {
  if (dwAddress != 0) {
    std::string strVehicle = orvane::FormatDottedIpv4(dwAddress);
    // A vehicle on this machine sends to its own address.
    if (IsLoopback(strVehicle)) return "127.0.0.1";
    if (std::find(m_localAddresses.begin(), m_localAddresses.end(), strVehicle) !=
        m_localAddresses.end())
      return strVehicle;
  }
  for (const std::string &strAddress : m_localAddresses) {
    if (!IsLoopback(strAddress)) return strAddress;
  }
  return "127.0.0.1";
}

}  // namespace orvhost
