#include "tools/host/LinkFigures.h"

#include <cstddef>
#include <cstdint>

#include "hostutil/SystemTime.h"
#include "tools/common/CaptureFormat.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

namespace {
constexpr WORD kNotFilled16 = 0xFFFF;
constexpr DWORD kNotFilled32 = 0xFFFFFFFFu;
}  // namespace

// The capture's readers decode the structure by these offsets.
static_assert(offsetof(ORVANE_LINK_STATISTICS, ullEmpty) == orvtools::kLinkRefusedAt[0] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullShort) == orvtools::kLinkRefusedAt[1] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullBadChecksum) == orvtools::kLinkRefusedAt[2] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullUnknownType) == orvtools::kLinkRefusedAt[3] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullWrongLength) == orvtools::kLinkRefusedAt[4] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullForeign) == orvtools::kLinkForeignAt,
              "statistics layout");

LinkFigures ReadLinkFigures(const ModuleApi &api, const std::vector<int> &started) {
  LinkFigures link;
  if (api.GetLinkStatistics == nullptr || started.empty()) return link;
  link.stats.cbSize = sizeof link.stats;
  // Values no module writes: an older one, without these fields, leaves them so.
  link.stats.wSocketOpen = kNotFilled16;
  link.stats.dwTimeSource = kNotFilled32;
  link.bKnown = api.GetLinkStatistics(started.front(), &link.stats) == TRUE;
  link.bSocketKnown =
      link.stats.wSocketOpen != kNotFilled16 || link.stats.dwTimeSource != kNotFilled32;
  if (!link.bSocketKnown) {
    link.stats.wSocketOpen = 0;
    link.stats.dwTimeSource = ORVANE_TIME_NONE;
  }
  return link;
}

// The figures join the capture, so that a reader sees them beside the records;
// the fields an older module left out are absent from the entry, not zeros.
void RecordLinkFigures(Recorder &recorder, int iIndex, const LinkFigures &link) {
  int64_t qwSeconds = 0;
  uint32_t dwNanoseconds = 0;
  WallClock(&qwSeconds, &dwNanoseconds);
  ORVANE_LINK_STATISTICS stats = link.stats;
  stats.cbSize = static_cast<DWORD>(link.Filled());
  recorder.AddEntry(orvtools::StatisticsEntry(
      CSystemTime::GetTickCount(), qwSeconds, dwNanoseconds, iIndex,
      reinterpret_cast<const unsigned char *>(&stats), static_cast<uint32_t>(link.Filled())));
}

}  // namespace orvhost
