// Bounded waits for tests that depend on another thread.
#ifndef TESTS_HOSTUTIL_WAIT_H
#define TESTS_HOSTUTIL_WAIT_H

#include <chrono>
#include <thread>

namespace hostutil_test {

constexpr std::chrono::milliseconds kPatience{2000};  // longest any test waits for an event

// Polls pred until it holds or kPatience has passed; returns its last value.
template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return pred();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace hostutil_test

#endif  // TESTS_HOSTUTIL_WAIT_H
