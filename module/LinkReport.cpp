/*
 * Compares the link's running totals with those of the previous check and logs why frames are
 * missing. Check first restarts when a total fell, then tests the foreign and the no-frame
 * condition independently, each with its own flag and tick. The totals it stores are the baseline
 * of the next call.
 */
#include "module/LinkReport.h"

#include "sensors/Ipv4Address.h"

namespace {
constexpr DWORD kRepeatAfter = 60000;  // ms before a line that goes on is told again
}  // namespace

bool CLinkReport::MayTell(bool bTold, DWORD dwTold, DWORD dwNow) {
  // The unsigned difference stays right when the tick counter wraps: told at 0xFFFFF000 and now
  // 0x0000E000 gives 0xF000, or 61440 ms, so the line may go out again.
  return !bTold || static_cast<DWORD>(dwNow - dwTold) >= kRepeatAfter;
}

std::string CLinkReport::CauseText(const tagREFUSAL &refusal) {
  switch (refusal.eCause) {
    case ERefusal::kEmpty:
      return "empty";
    case ERefusal::kShort:
      return "shorter than its header";
    case ERefusal::kBadChecksum:
      return "bad checksum";
    case ERefusal::kUnknownType:
      return "unknown type " + std::to_string(refusal.dwValue);
    case ERefusal::kWrongLength:
      return "wrong length " + std::to_string(refusal.dwValue);
    case ERefusal::kNone:
      break;
  }
  return std::string();
}

void CLinkReport::Check(CHostLog &log, const ORVANE_LINK_STATISTICS &stats,
                        const tagREFUSAL &lastRefusal, DWORD dwSender, DWORD dwNow) {
  // Counters that went back belong to a new link.
  if (stats.ullDatagrams < m_ullDatagramsSeen || stats.ullForeign < m_ullForeignSeen) Restart();

  // Until the socket has read a foreign sender's address there is none to name.
  if (stats.ullForeign > m_ullForeignSeen && stats.dwLastForeignSender != 0) {
    if (MayTell(m_bForeignTold, m_dwForeignTold, dwNow)) {
      log.Write(1, -1, -1, "[OrvaneVC] Datagrams from %s dropped: the vehicle address is %s.",
                orvane::FormatDottedIpv4(stats.dwLastForeignSender).c_str(),
                orvane::FormatDottedIpv4(dwSender).c_str());
      m_bForeignTold = true;
      m_dwForeignTold = dwNow;
    }
    // Moves on even when the line was held back, so only datagrams counted after this check can
    // cause the next one. While no sender address is known it stays, and they are still reported
    // later.
    m_ullForeignSeen = stats.ullForeign;
  }

  const uint64_t ullFrames = stats.ullFrames[0] + stats.ullFrames[1];
  const uint64_t ullDatagrams = stats.ullDatagrams - m_ullDatagramsSeen;
  const std::string strCause = CauseText(lastRefusal);
  // A cause without a text, such as kNone, holds the line back.
  if (ullDatagrams != 0 && ullFrames == m_ullFramesSeen && !strCause.empty() &&
      MayTell(m_bNoFrameTold, m_dwNoFrameTold, dwNow)) {
    log.Write(1, -1, -1,
              "[OrvaneVC] %llu datagrams in the last %lu s, none a valid frame (last: %s).",
              static_cast<unsigned long long>(ullDatagrams),
              static_cast<unsigned long>(kHealthPeriod / 1000), strCause.c_str());
    m_bNoFrameTold = true;
    m_dwNoFrameTold = dwNow;
  }
  m_ullDatagramsSeen = stats.ullDatagrams;
  m_ullFramesSeen = ullFrames;
}
