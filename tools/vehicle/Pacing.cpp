#include "tools/vehicle/Pacing.h"

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace orvvehicle {

namespace {

volatile sig_atomic_t g_bStop = 0;  // set by the handler of SIGINT and SIGTERM

void OnStopSignal(int) { g_bStop = 1; }

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal ends the sleep at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A day at a time, so that no far time overflows the clock's seconds.
bool SleepUntil(double dAt) {
  constexpr double kLongestSleep = 86400;
  for (double dNow = Now(); !g_bStop && dNow < dAt; dNow = Now()) {
    const double dUntil = std::min(dAt, dNow + kLongestSleep);
    timespec at{};
    at.tv_sec = static_cast<time_t>(dUntil);
    at.tv_nsec = static_cast<long>((dUntil - static_cast<double>(at.tv_sec)) * 1e9);
    if (at.tv_nsec > 999999999) at.tv_nsec = 999999999;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
  return !g_bStop;
}

bool StopRequested() { return g_bStop != 0; }

RunLimit::RunLimit(const Options &options)
    : m_dStart(Now()),
      m_dEnd(options.dDuration > 0 ? m_dStart + options.dDuration
                                   : std::numeric_limits<double>::infinity()) {}

bool RunLimit::WaitFor(double dAt) const {
  const double dWake = m_dStart + dAt;
  if (dWake >= m_dEnd) {
    SleepUntil(m_dEnd);
    return false;
  }
  return SleepUntil(dWake) && Now() < m_dEnd;
}

}  // namespace orvvehicle
