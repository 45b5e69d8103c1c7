#include "hostutil/WatchSentinel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEverySensor = -1;  // the callback's sensor index: every registered sensor

// What the sentinel's thread and its owner share. Held by shared_ptr so a
// sentinel destroyed from its own callback can leave the thread to finish alone.
struct SentinelState {
  explicit SentinelState(DWORD dwPeriodMs) : m_period(dwPeriodMs == 0 ? 1 : dwPeriodMs) {}

  const std::chrono::milliseconds m_period;     // time between two calls
  std::mutex m_mutex;                           // guards every member below
  std::condition_variable m_wake;               // signalled on a new callback or on stop
  HEALTHCHECKCALLBACK m_pfnCallback = nullptr;  // the callback; NULL when calls are off
  void *m_pContext = nullptr;                   // the context passed to m_pfnCallback
  Clock::time_point m_next;                     // steady-clock deadline of the next call
  uint64_t m_qwGeneration = 0;                  // bumped by every change of the callback
  bool m_bStop = false;                         // set once by the destructor

  void Run();
};

void SentinelState::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  uint64_t qwSeen = m_qwGeneration;
  const auto changed = [&] { return m_bStop || m_qwGeneration != qwSeen; };
  while (!m_bStop) {
    if (m_pfnCallback == nullptr) {
      m_wake.wait(lock, changed);
    } else if (!m_wake.wait_until(lock, m_next, changed)) {
      const HEALTHCHECKCALLBACK pfnCallback = m_pfnCallback;
      void *const pContext = m_pContext;
      // Deadlines advance by whole periods, so calls keep their phase and a slow
      // callback causes skipped calls rather than a burst of late ones.
      const auto now = Clock::now();
      m_next += m_period * ((now - m_next) / m_period + 1);
      lock.unlock();
      try {
        pfnCallback(pContext, kEverySensor);
      } catch (...) {
        // The callback is the module's; its failure must not end the timer.
      }
      lock.lock();
      continue;
    }
    qwSeen = m_qwGeneration;
  }
}

}  // namespace

struct CWatchSentinel::Impl {
  std::shared_ptr<SentinelState> m_pState;  // shared with the thread
  std::thread m_thread;  // runs m_pState->Run; not joinable if it failed to start
};

CWatchSentinel::CWatchSentinel(const DWORD &dwPeriod) : m_pImpl(nullptr) {
  // Owned here until the end, so that memory running out on the way leaks nothing.
  auto pImpl = std::make_unique<Impl>();
  pImpl->m_pState = std::make_shared<SentinelState>(dwPeriod);
  try {
    pImpl->m_thread = std::thread([pState = pImpl->m_pState] { pState->Run(); });
  } catch (const std::system_error &) {
    // Reported by SetHealthCheckCallback returning false.
  }
  m_pImpl = pImpl.release();
}

CWatchSentinel::~CWatchSentinel() {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->m_pState->m_mutex);
    m_pImpl->m_pState->m_bStop = true;
    m_pImpl->m_pState->m_wake.notify_all();
  }
  if (m_pImpl->m_thread.joinable()) {
    if (m_pImpl->m_thread.get_id() == std::this_thread::get_id()) {
      // Destroyed from inside the callback: the thread ends once it returns.
      m_pImpl->m_thread.detach();
    } else {
      m_pImpl->m_thread.join();
    }
  }
  delete m_pImpl;
}

bool CWatchSentinel::SetHealthCheckCallback(HEALTHCHECKCALLBACK pfnCallback, void *pContext) {
  if (!m_pImpl->m_thread.joinable()) {
    return false;
  }
  SentinelState &state = *m_pImpl->m_pState;
  {
    std::lock_guard<std::mutex> lock(state.m_mutex);
    state.m_pfnCallback = pfnCallback;
    state.m_pContext = pContext;
    state.m_next = Clock::now() + state.m_period;
    ++state.m_qwGeneration;
    // Under the lock: once it is released, a callback may destroy the sentinel.
    state.m_wake.notify_all();
  }
  return true;
}
