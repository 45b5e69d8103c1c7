/*
 * Checks that formatted log lines reach the host's callback whole, with their level, status and
 * code, and that a missing, refusing or throwing callback only makes the call return false. The
 * fixture installs a capturing callback after the base set-up; the tests write through HostLog or
 * HostLogStatus and read back what was captured. One test swaps in a blocking callback, steered
 * through two file-level pointers, to time its removal against a call still running.
 */
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "AppFixture.h"
#include "module/HostLog.h"

namespace {

class HostLogTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    m_pApp->SetLogCallback(&capture::Log::Callback);
  }
};

// Around the formatter's 256-byte buffer, and far past it.
TEST_F(HostLogTest, LinesOfAnyLengthArriveWhole) {
  const std::string strPrefix = "[OrvaneVC] Sensor: 3, Command: ";
  // The prefix is 31 characters, so a 255-character line gets 255 - 31 - 1 = 223 x's and the
  // closing mark.
  for (const size_t cchLine : {255, 256, 257, 4000, 100000}) {
    SCOPED_TRACE(cchLine);
    // Each command ends in a character of its own, so a lost last one shows.
    const std::string strCommand = std::string(cchLine - strPrefix.size() - 1, 'x') + "!";
    EXPECT_TRUE(HostLog(1, -1, -1, "[OrvaneVC] Sensor: %d, Command: %s", 3, strCommand.c_str()));
    const auto lines = capture::Log::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].strText, strPrefix + strCommand);
    EXPECT_EQ(lines[0].strText.size(), cchLine);
    EXPECT_EQ(lines[0].iLevel, 1);
    EXPECT_EQ(lines[0].iStatus, -1);
    EXPECT_EQ(lines[0].iCode, -1);
  }
}

TEST_F(HostLogTest, EmptyAndNullFormatsAreNotSent) {
  EXPECT_FALSE(HostLog(0, -1, -1, "%s", ""));
  EXPECT_FALSE(HostLog(0, -1, -1, nullptr));
  EXPECT_TRUE(capture::Log::Take().empty());
}

TEST_F(HostLogTest, StatusReportsGoOutAtLevelTwoUnformattedTwice) {
  EXPECT_TRUE(HostLogStatus(true, 2, "%d, Sensor not responding.", 3));
  // The percent sign arrives inside an argument. A second formatting pass would read "% u" in it
  // as a conversion and spoil the text.
  EXPECT_TRUE(HostLogStatus(false, 2, "%s", "100% up"));
  const auto lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].iLevel, 2);
  // The flag maps to the status upside down: true gives 0, false gives 1.
  EXPECT_EQ(lines[0].iStatus, 0);
  EXPECT_EQ(lines[0].iCode, 2);
  EXPECT_EQ(lines[0].strText, "3, Sensor not responding.");
  EXPECT_EQ(lines[1].iStatus, 1);
  EXPECT_EQ(lines[1].strText, "100% up");
}

TEST_F(HostLogTest, NoCallbackDropsLines) {
  m_pApp->SetLogCallback(nullptr);
  EXPECT_FALSE(HostLog(0, -1, -1, "dropped"));
  EXPECT_TRUE(capture::Log::Take().empty());
}

// One throws a standard exception, one a plain int, one a class unrelated to std::exception, so
// only a catch-all stops all three. Refuse returns 0, which must come back from HostLog as false.
int ThrowStd(int, int, int, const char *) { throw std::runtime_error("host"); }
int ThrowInt(int, int, int, const char *) { throw 42; }
struct Odd {};
int ThrowOdd(int, int, int, const char *) { throw Odd(); }
int Refuse(int, int, int, const char *) { return 0; }

TEST_F(HostLogTest, ACallbackThatThrowsOrRefusesNeverTakesTheModuleDown) {
  for (LOGCALLBACK pfn : {&ThrowStd, &ThrowInt, &ThrowOdd, &Refuse}) {
    m_pApp->SetLogCallback(pfn);
    EXPECT_FALSE(HostLog(0, -1, -1, "line"));
    EXPECT_FALSE(HostLogStatus(true, 2, "line"));
  }
  // The host lock was given back each time.
  m_pApp->SetLogCallback(&capture::Log::Callback);
  EXPECT_TRUE(HostLog(0, -1, -1, "after"));
  EXPECT_EQ(capture::Log::TakeTexts(), std::vector<std::string>{"after"});
}

// The callback takes no context argument, so the test hands it its promise and future through
// these. Both must be set before Blocking is installed.
std::promise<void> *g_pEntered = nullptr;
std::shared_future<void> *g_pRelease = nullptr;
int Blocking(int, int, int, const char *) {
  g_pEntered->set_value();
  g_pRelease->wait();
  return 1;
}

TEST_F(HostLogTest, RemovingTheCallbackWaitsForARunningCall) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  g_pEntered = &entered;
  g_pRelease = &released;
  m_pApp->SetLogCallback(&Blocking);
  std::thread writer([] { HostLog(0, -1, -1, "slow"); });
  // Removal may start only once the writer is inside the callback; otherwise it could finish first
  // and the timeout below would not be seen.
  entered.get_future().wait();
  auto removed = std::async(std::launch::async, [this] { m_pApp->SetLogCallback(nullptr); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(removed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The promises are locals that the callback reaches by pointer, so the writer has to end before
  // they go out of scope.
  writer.join();
}

// A plain TEST without the fixture, so nothing here sets up a module object.
TEST(HostLogNoModule, DropsLinesWithoutAModuleObject) {
  EXPECT_FALSE(HostLog(0, -1, -1, "nobody"));
  EXPECT_FALSE(HostLogStatus(true, 2, "nobody"));
}

}  // namespace
