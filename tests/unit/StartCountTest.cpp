// The start count, the log callback and the health watch while host threads start
// and shut sensors down, also at once and for indices never started.

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "tests/support/TestAccess.h"

namespace {

using Texts = std::vector<std::string>;

class StartCountTest : public AppFixture {
 protected:
  // Seven health checks 5 s apart on a silent link, as 35 s of silence.
  static void SevenSilentChecks() {
    for (int i = 0; i < 7; ++i) {
      fakehost::AdvanceTick(5000);
      fakehost::TickSentinels();
    }
  }
  // True when a line logged now reaches the test's callback.
  static bool CallbackInstalled() {
    capture::Log::Take();
    ::GetModuleVersion();
    return !capture::Log::Take().empty();
  }
};

TEST_F(StartCountTest, AShutdownOfAnIndexNeverStartedLeavesARunningSensorWatchedAndHeard) {
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();
  EXPECT_EQ(::Shutdown(99), FALSE);
  EXPECT_EQ(m_pApp->StartCount(), 0);
  EXPECT_EQ(fakehost::SentinelCount(), 1u);
  SevenSilentChecks();
  EXPECT_EQ(capture::Log::TakeTexts(),
            (Texts{"[OrvaneVC] Shutdown (Index: 99).", "1, Sensor not responding."}));

  // Now nothing is left: the watch and the callback go.
  EXPECT_EQ(::Shutdown(1), TRUE);
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] Shutdown (Index: 1)."});
  EXPECT_EQ(m_pApp->StartCount(), 0);
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
  EXPECT_FALSE(CallbackInstalled());
}

TEST_F(StartCountTest, AStartThatFailedStillCountsUntilItsShutdown) {
  ReloadWithSettings("\"Port\"=dword:00000000\r\n");
  ASSERT_EQ(Start(1), FALSE);
  EXPECT_EQ(::Shutdown(1), FALSE);  // the count comes back to 0 with no sensor left
  EXPECT_FALSE(CallbackInstalled());
  EXPECT_EQ(fakehost::SentinelCount(), 0u);
}

// The module holds its own library while a sensor or the watch runs, and a start
// that fails leaves the hold as it found it, also with no shutdown after it.
TEST_F(StartCountTest, OnlyWhatRunsHoldsTheModule) {
  const auto held = [this] { return CTestAccess::IsModuleHeld(*m_pApp); };
  ReloadWithSettings("\"Port\"=dword:00000000\r\n");
  ASSERT_EQ(Start(1), FALSE);
  EXPECT_FALSE(held()) << "a refused start";
  ASSERT_EQ(Start(2), FALSE);
  EXPECT_FALSE(held()) << "a second refused start";
  EXPECT_EQ(m_pApp->StartCount(), 2);

  ReloadWithSettings("");
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_TRUE(held());
  ASSERT_EQ(Start(2), TRUE);
  ASSERT_EQ(::Shutdown(1), TRUE);
  EXPECT_TRUE(held()) << "a sensor still runs";
  ASSERT_EQ(::Shutdown(2), TRUE);
  EXPECT_FALSE(held());
}

// The last sensor's shutdown on one thread, the start of another on a second, let
// go together; every round the new sensor must have a callback and a watch.
TEST_F(StartCountTest, AStartRacingTheLastShutdownKeepsItsCallbackAndWatch) {
  constexpr int kRounds = 2000;
  for (int iRound = 0; iRound < kRounds; ++iRound) {
    ASSERT_EQ(Start(1), TRUE);
    std::atomic<int> ready{0};
    BOOL bStarted = FALSE;
    auto go = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread shutdown([&] {
      go();
      ::Shutdown(1);
    });
    std::thread start([&] {
      go();
      bStarted = Start(2);
    });
    shutdown.join();
    start.join();
    ASSERT_EQ(bStarted, TRUE) << "round " << iRound;
    const bool bHeard = CallbackInstalled();
    const bool bWatched = fakehost::SentinelCount() == 1;
    ASSERT_TRUE(bHeard && bWatched)
        << "round " << iRound << ": callback " << bHeard << ", watch " << bWatched;
    ASSERT_EQ(::Shutdown(2), TRUE);
    ASSERT_EQ(fakehost::SentinelCount(), 0u) << "round " << iRound;
    ASSERT_FALSE(CallbackInstalled()) << "round " << iRound;
  }
}

// Unpaired calls, as a careless host makes them: a shutdown may come first, so the
// count may end above 0 with no sensor left. Whatever it ends at, a fresh start
// must be heard and watched, and a module left idle must not watch.
TEST_F(StartCountTest, ManyThreadsStartingAndShuttingDownOneIndexLeaveAFreshStartHeard) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::mt19937 random(static_cast<unsigned>(t) + 1u);
      for (int i = 0; i < kCalls; ++i) {
        if (random() % 2 == 0) {
          Start(1);
        } else {
          ::Shutdown(1);
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  while (::Shutdown(1) == TRUE) {
  }
  ASSERT_TRUE(m_pApp->SensorList()->IsEmpty());
  if (m_pApp->StartCount() == 0) {
    EXPECT_EQ(fakehost::SentinelCount(), 0u);
    EXPECT_FALSE(CallbackInstalled());
  }

  capture::Log::Take();
  ASSERT_EQ(Start(1), TRUE);
  EXPECT_EQ(capture::Log::TakeTexts(), Texts{"[OrvaneVC] Startup (Index: 1, AutoStart: 0)"});
  EXPECT_EQ(fakehost::SentinelCount(), 1u);
  EXPECT_EQ(::Shutdown(1), TRUE);
}

}  // namespace
