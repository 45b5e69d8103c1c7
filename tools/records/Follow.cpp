#include "tools/records/Follow.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "tools/common/LinkFields.h"
#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/records/RecordsOptions.h"
#include "tools/records/UtcTime.h"

namespace orvrecords {

namespace {

using orvtools::UtcNanos;

constexpr auto kFollowPoll = std::chrono::milliseconds(50);

// The statistics date the latest datagram by the millisecond tick, which the host
// reads beside the UTC time: a frame's own time may lie this far past that date.
constexpr UtcNanos kTickMargin = 20 * orvtools::kNanosPerMillisecond;
// A datagram the system took in just before the statistics may not be counted in
// them yet: it still waits for the module's receive thread.
constexpr UtcNanos kUncounted = 250 * orvtools::kNanosPerMillisecond;

volatile sig_atomic_t g_bStop = 0;  // set by the handler of SIGINT and SIGTERM

void OnStop(int) { g_bStop = 1; }

// Ctrl-C ends a follow at the next poll: no restart, so a wait ends at once.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  for (const int iSignal : {SIGINT, SIGTERM}) sigaction(iSignal, &action, nullptr);
}

// UTC now, the clock of the writer's entries.
UtcNanos NowUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return orvtools::ToNanos(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

}  // namespace

void FollowCapture(orvtools::CaptureReader *pReader, orvtools::Timeline *const *ppTimeline) {
  InstallStopHandlers();
  pReader->Follow([ppTimeline] {
    if (g_bStop) return false;
    std::this_thread::sleep_for(kFollowPoll);
    if (*ppTimeline != nullptr) (*ppTimeline)->Tick(NowUtc());
    return g_bStop == 0;
  });
}

bool WaitForFile(const std::string &strPath) {
  bool bTold = false;
  for (;;) {
    struct stat st {};
    if (strPath == "-" || stat(strPath.c_str(), &st) == 0 || errno != ENOENT) break;
    if (!bTold) {
      std::fprintf(stderr, "%s: %s does not exist yet; waiting for it\n", kTool,
                   orvtools::Printable(strPath).c_str());
      bTold = true;
    }
    if (g_bStop) return false;
    std::this_thread::sleep_for(kFollowPoll);
  }
  if (bTold) {
    std::fprintf(stderr, "%s: %s has appeared; following it\n", kTool,
                 orvtools::Printable(strPath).c_str());
  }
  return true;
}

bool StopRequested() { return g_bStop != 0; }

void PendingRecords::Add(const orvtools::CaptureEntry &entry) {
  if (entry.dwType == orvtools::kEntryStatistics) {
    AddStatistics(entry.statistics);
    return;
  }
  if (entry.dwType != orvtools::kEntryRecord) return;
  const orvtools::CaptureRecord &record = entry.record;
  orvtools::RecordView view{};
  if (!orvtools::ViewRecord(record, &view) || view.iQueue < 0 || view.iQueue > 1) return;
  if ((m_sensor && record.iSensorIndex != *m_sensor) || (m_queue && view.iQueue != *m_queue))
    return;
  Read &read = m_latest[record.iSensorIndex][view.iQueue];
  const UtcNanos llTime = orvtools::ToNanos(view.llSeconds, view.dwNanoseconds);
  if (!read.llLatest || llTime > *read.llLatest) read.llLatest = llTime;
  read.qwFrames += view.dwFrames;
}

void PendingRecords::AddStatistics(const orvtools::CaptureStatistics &statistics) {
  Figures now;
  now.llTime = orvtools::ToNanos(statistics.llSeconds, statistics.dwNanoseconds);
  UtcNanos llLatestDatagram = kUnbounded;
  if (const std::optional<uint64_t> tick =
          orvtools::LinkFieldValue(statistics, orvtools::kLinkLastDatagramTick)) {
    // The tick wraps: the difference to the host's tick, as the module counts it.
    const auto iAgo = static_cast<int32_t>(statistics.dwTick - static_cast<uint32_t>(*tick));
    llLatestDatagram =
        *tick == 0 ? kNone : now.llTime - std::max(iAgo, 0) * orvtools::kNanosPerMillisecond;
  }
  for (int q = 0; q < 2; ++q) {
    now.frames[q] = orvtools::LinkFieldValue(
        statistics, q == 0 ? orvtools::kLinkFramesQ0 : orvtools::kLinkFramesQ1);
    // The count stood since the figures that first had it: no frame of the queue
    // came after those.
    const bool bSame = m_figures && now.frames[q] && m_figures->frames[q] == now.frames[q];
    now.llFramesSince[q] = bSame ? m_figures->llFramesSince[q] : now.llTime;
    UtcNanos llLatest = llLatestDatagram;
    if (now.frames[q])
      llLatest = *now.frames[q] == 0 ? kNone : std::min(llLatest, now.llFramesSince[q]);
    now.llLatestFrame[q] = llLatest;
  }
  m_figures = now;
}

bool PendingRecords::QueueMayFallIn(const Latest &latest, int iQueue, UtcNanos llFrom,
                                    UtcNanos llTo) const {
  if (m_queue && *m_queue != iQueue) return false;
  const Read &read = latest[iQueue];
  const UtcNanos llLatestFrame = m_figures ? m_figures->llLatestFrame[iQueue] : kUnbounded;
  // A queue none of whose records came yet holds back only where the figures say
  // that a frame of it came.
  if (!read.llLatest && llLatestFrame == kUnbounded) return false;
  // The next record comes after the latest one, never before.
  const UtcNanos llEarliest = std::max(llFrom, read.llLatest.value_or(kNone));
  if (llEarliest >= llTo) return false;
  if (!m_figures) return true;
  // Frames that come after the figures may start records anywhere later.
  if (llTo > m_figures->llTime - kUncounted) return true;
  // The records read hold every frame the queue took by then: those to come hold
  // later ones only.
  const std::optional<uint64_t> &taken = m_figures->frames[iQueue];
  if (taken && read.qwFrames >= *taken) return false;
  return llLatestFrame == kUnbounded || llEarliest <= llLatestFrame + kTickMargin;
}

bool PendingRecords::MayFallIn(UtcNanos llFrom, UtcNanos llTo) const {
  // Before the first record, the records to come are of the filter's sensor, or
  // of any.
  if (m_latest.empty()) {
    const Latest none{};
    return QueueMayFallIn(none, 0, llFrom, llTo) || QueueMayFallIn(none, 1, llFrom, llTo);
  }
  for (const auto &[iSensor, latest] : m_latest) {
    if (QueueMayFallIn(latest, 0, llFrom, llTo) || QueueMayFallIn(latest, 1, llFrom, llTo))
      return true;
  }
  return false;
}

}  // namespace orvrecords
