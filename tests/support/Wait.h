// A bounded wait for tests that depend on another thread or process. Each suite
// keeps its own patience and polling interval, suited to how slow its events are.
#ifndef ORVANE_TESTS_SUPPORT_WAIT_H
#define ORVANE_TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <thread>
#include <utility>

namespace testsupport {

// Polls pred every interval until it holds or patience has passed; returns its
// last value.
template <typename Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds patience, std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace testsupport

#endif  // ORVANE_TESTS_SUPPORT_WAIT_H
