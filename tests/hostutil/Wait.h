// Bounded waits for tests that depend on another thread.
#ifndef TESTS_HOSTUTIL_WAIT_H
#define TESTS_HOSTUTIL_WAIT_H

#include <chrono>
#include <utility>

#include "tests/support/Wait.h"

namespace hostutil_test {

constexpr std::chrono::milliseconds kPatience{2000};  // longest any test waits for an event

// Polls pred until it holds or kPatience has passed; returns its last value.
template <typename Pred>
bool WaitUntil(Pred pred) {
  return testsupport::PollUntil(std::move(pred), kPatience, std::chrono::milliseconds(1));
}

}  // namespace hostutil_test

#endif  // TESTS_HOSTUTIL_WAIT_H
