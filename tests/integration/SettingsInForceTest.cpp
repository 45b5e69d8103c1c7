// The settings in force, as a host reads them back through the link statistics:
// the address and port of the settings file the module was loaded with.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace {

class SettingsInForceTest : public it::ModuleTest {};

TEST_F(SettingsInForceTest, TheStatisticsNameTheAddressAndPortOfTheSettingsFile) {
  struct Case {
    const char *pszAddress;
    DWORD dwAddress;
  } const cases[] = {{"127.0.0.2", 0x7F000002u}, {"0.0.0.0", 0u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszAddress);
    LoadWith(it::AddressLine(c.pszAddress) + it::PortLine(m_wPort));
    ASSERT_EQ(Start(4), TRUE);
    ORVANE_LINK_STATISTICS stats;
    std::memset(&stats, 0xEE, sizeof stats);
    stats.cbSize = sizeof stats;
    ASSERT_EQ(Api().GetLinkStatistics(4, &stats), TRUE);
    EXPECT_EQ(stats.dwAddress, c.dwAddress);
    EXPECT_EQ(stats.wPort, m_wPort);
    EXPECT_EQ(stats.ullDatagrams, 0u);
    ASSERT_EQ(Api().Shutdown(4), TRUE);
  }
}

// An Address stored as a number is no address: the default stands for it, the
// start goes on, and its first line says why.
TEST_F(SettingsInForceTest, AnAddressStoredAsADwordGivesTheDefaultAndTheFirstStartSaysSo) {
#ifdef _WIN32
  const std::string strSource = "the registry";
#else
  const std::string strSource = testsupport::SettingsPath();
#endif
  LoadWith("\"Address\"=dword:7f000002\r\n" + it::PortLine(m_wPort));
  ASSERT_EQ(Start(2), TRUE);
  const std::string strPort = std::to_string(m_wPort);
  EXPECT_EQ(capture::Log::TakeTexts(),
            (std::vector<std::string>{
                "[OrvaneVC] Settings from " + strSource +
                    ": Address is a dword, not text; using 127.0.0.1:" + strPort + ".",
                "[OrvaneVC] Startup (Index: 2, AutoStart: 0)"}));
  ORVANE_LINK_STATISTICS stats{};
  stats.cbSize = sizeof stats;
  ASSERT_EQ(Api().GetLinkStatistics(2, &stats), TRUE);
  EXPECT_EQ(stats.dwAddress, 0x7F000001u);
  EXPECT_EQ(stats.wPort, m_wPort);
  ASSERT_EQ(Api().Shutdown(2), TRUE);
}

TEST_F(SettingsInForceTest, AHostOfTheOlderStructureGetsItsFieldsAndNothingPastThem) {
  LoadWith(it::AddressLine("127.0.0.1") + it::PortLine(m_wPort));
  ASSERT_EQ(Start(1), TRUE);
  const it::PlainSocket vehicle(it::kLoopback, 0);
  vehicle.SendTo(m_wPort, testframes::MakeFrame(1, 0));
  // The structure as hosts built before the settings were added know it.
  constexpr size_t cbOlder = offsetof(ORVANE_LINK_STATISTICS, dwAddress);
  unsigned char abyBuffer[sizeof(ORVANE_LINK_STATISTICS)];
  auto *pStats = reinterpret_cast<ORVANE_LINK_STATISTICS *>(abyBuffer);
  ASSERT_TRUE(it::WaitUntil([&] {
    std::memset(abyBuffer, 0xEE, sizeof abyBuffer);
    pStats->cbSize = cbOlder;
    return Api().GetLinkStatistics(1, pStats) == TRUE && pStats->ullFrames[0] == 1;
  }));
  EXPECT_EQ(pStats->cbSize, cbOlder);
  EXPECT_EQ(pStats->ullDatagrams, 1u);
  EXPECT_NE(pStats->dwReceiveBuffer, 0xEEEEEEEEu);
  for (size_t i = cbOlder; i < sizeof abyBuffer; ++i) EXPECT_EQ(abyBuffer[i], 0xEE) << "byte " << i;
  ASSERT_EQ(Api().Shutdown(1), TRUE);
}

}  // namespace
