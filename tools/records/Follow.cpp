#include "tools/records/Follow.h"

#include <signal.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "tools/records/UtcTime.h"

namespace orvrecords {

namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(50);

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
orvtools::UtcNanos NowUtc() {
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

bool StopRequested() { return g_bStop != 0; }

}  // namespace orvrecords
