// CLinkReport: the two lines that say why a link takes no frames.
//
// Fed the link's statistics once per health check, it writes to the module's host
// log (level 1, status -1, code -1):
// - "Datagrams from <sender> dropped: the vehicle address is <address>." when
//   datagrams of another sender have been counted since the last check: the first
//   time, and again at most once a minute while they go on;
// - "<n> datagrams in the last 5 s, none a valid frame (last: <cause>)." when the
//   check period saw datagrams and no frame was taken, at most once a minute.
// A link that takes frames from its own vehicle alone never causes either.
// Used under the module lock only; no lock of its own.
#ifndef ORVANE_MODULE_LINKREPORT_H
#define ORVANE_MODULE_LINKREPORT_H

#include <cstdint>
#include <string>

#include "OrvaneVC.h"
#include "link/LinkCounters.h"
#include "module/HostLog.h"

// ms between two health checks: the period each check's counts cover.
constexpr DWORD kHealthPeriod = 5000;

class CLinkReport {
 public:
  // Forgets what was seen and told: for a link that starts from 0.
  void Restart() { *this = CLinkReport(); }
  // One check at tick dwNow (ms), told to log. dwSender: the link's accepted sender.
  void Check(CHostLog &log, const ORVANE_LINK_STATISTICS &stats, const tagREFUSAL &lastRefusal,
             DWORD dwSender, DWORD dwNow);

  // The text of a refusal's cause, as the line gives it.
  static std::string CauseText(const tagREFUSAL &refusal);

 private:
  // True when a line told at dwTold (if bTold) may be told again at dwNow.
  static bool MayTell(bool bTold, DWORD dwTold, DWORD dwNow);

  uint64_t m_ullForeignSeen = 0;    // foreign datagrams counted at the last check
  uint64_t m_ullDatagramsSeen = 0;  // datagrams counted at the last check
  uint64_t m_ullFramesSeen = 0;     // frames taken, both queues, at the last check
  bool m_bForeignTold = false;      // the foreign line has been written
  DWORD m_dwForeignTold = 0;        // tick (ms) it was last written
  bool m_bNoFrameTold = false;      // the no-frame line has been written
  DWORD m_dwNoFrameTold = 0;        // tick (ms) it was last written
};

#endif  // ORVANE_MODULE_LINKREPORT_H
