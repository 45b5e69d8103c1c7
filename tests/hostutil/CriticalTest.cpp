/*
 * Four threads each add 1 to a plain long 5000 times under one lock, so the total is 20000 only if
 * no update is lost.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hostutil/Critical.h"

namespace {

TEST(CCriticalTest, GuardKeepsReadModifyWriteExclusive) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  CCritical cs;
  long total = 0;  // deliberately not atomic: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CCriticalGuard guard(cs);
        const long seen = total;
        // Yielding between read and write makes a lost update likely if the lock does not exclude.
        std::this_thread::yield();
        total = seen + 1;
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
