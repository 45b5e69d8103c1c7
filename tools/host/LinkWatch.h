// The host's watch on what arrives at the link: after kQuietSeconds without a
// datagram from the vehicle it says, on the status line and once in the log,
// that nothing arrives on the link's UDP port and what the vehicle must send to;
// differently when other senders' datagrams arrive meanwhile (the module drops
// them) and when the link's socket is not open. It reads the link's statistics
// the host takes once a second, nothing else: no clock of its own.
//
// Thread rules: one thread (the host's main thread).
#ifndef ORVANE_TOOLS_HOST_LINKWATCH_H
#define ORVANE_TOOLS_HOST_LINKWATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/LinkFigures.h"

namespace orvhost {

class LinkWatch {
 public:
  // How long without a datagram before the watch speaks, seconds.
  static constexpr double kQuietSeconds = 5;

  // dStart: when the sensors started, in seconds on the caller's clock; the link's
  // counters were 0 then. localAddresses: this machine's IPv4 addresses, for the
  // line that says where to send.
  LinkWatch(double dStart, std::vector<std::string> localAddresses);

  // The link's figures read at dNow: the log line this sample calls for (the link
  // fell quiet, or it changed how, or datagrams came again after a quiet spell the
  // log told of); else empty. Without the link's figures the watch stays silent.
  std::string Sample(double dNow, const LinkFigures &link);
  // While the link is quiet, what the status line says first; else empty.
  const std::string &Notice() const { return m_strNotice; }

 private:
  enum class Quiet { kNo, kNothing, kForeignOnly, kClosed };

  std::string Line(Quiet quiet, double dNow, const ORVANE_LINK_STATISTICS &s) const;
  std::string NoticeText(Quiet quiet, double dNow, const ORVANE_LINK_STATISTICS &s) const;
  // Where the vehicle should send: this machine's address that fits the Address.
  std::string Destination(uint32_t dwAddress) const;

  const std::vector<std::string> m_localAddresses;  // this machine's, dotted
  double m_dLastOwn;               // when a datagram of the vehicle's last came, seconds
  double m_dLastForeign = -1e300;  // when another sender's last came, seconds
  uint64_t m_qwDatagrams = 0;      // ullDatagrams at the latest sample
  uint64_t m_qwForeign = 0;        // ullForeign at the latest sample
  uint64_t m_qwForeignAtOwn = 0;   // ullForeign when the vehicle's last datagram came
  Quiet m_logged = Quiet::kNo;     // what the log said last
  std::string m_strNotice;         // the status line's part while quiet
};

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_LINKWATCH_H
