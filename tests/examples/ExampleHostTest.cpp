// The example host of examples/host.c, built as C99 and as C++, run as a user runs
// it: against the real module, with orvane-vehicle sending on a port of its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/tools/ToolsFixture.h"

namespace {

using toolstest::Process;

// Gives each test its own directory, settings file and UDP port. The parameter is the path of the
// host program to run.
class ExampleHost : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. A parameterised test's name contains a slash, as
    // in "RefusesBadUsage/C99", so this is a nested path and needs create_directories.
    m_strDir = ::testing::TempDir() + "example_host_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(m_strDir);
    m_wPort = toolstest::FreeUdpPort();
    testsupport::WriteSettings(m_strDir + "/orvane.reg",
                               toolstest::AddressLine("127.0.0.1") + toolstest::PortLine(m_wPort));
  }
  void TearDown() override { std::filesystem::remove_all(m_strDir); }

  std::string m_strDir;
  unsigned short m_wPort = 0;
};

TEST_P(ExampleHost, PrintsEveryRecordThenResetsAndShutsDown) {
  Process host({GetParam(), ORVANE_MODULE_PATH, "6"}, {{"ORVANE_REGISTRY", m_strDir + "/orvane.reg"}},
               m_strDir + "/host");
  // The vehicle may start only once the host listens: UDP datagrams sent earlier would be lost and
  // the totals below would fall short.
  ASSERT_TRUE(toolstest::WaitUntil([&] { return host.Out().find("started sensor 1") != std::string::npos; }))
      << host.Err();
  Process vehicle({ORVANE_VEHICLE_PATH, "-t", "127.0.0.1:" + std::to_string(m_wPort), "-r", "3000",
                   "-d", "5"},
                  {}, m_strDir + "/vehicle");
  const toolstest::Finished finished = host.Wait();
  EXPECT_EQ(finished.iStatus, 0) << finished.strOut << finished.strErr;
  const std::string &out = finished.strOut;
  EXPECT_NE(out.find("started sensor 1: Orvane VC\n"), std::string::npos) << out;
  // Exact totals catch lost as well as doubled frames: 25 frames of 3300 bytes are 132 bytes each
  // on average, and the 5 on the other queue 148.
  EXPECT_TRUE(std::regex_search(out, std::regex("sensor 1 queue 0 frames 25 bytes 3300\n"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("sensor 1 queue 1 frames 5 bytes 740\n"))) << out;
  EXPECT_NE(out.find("reset TRUE, healthy TRUE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[OrvaneVC] Shutdown (Index: 1)."), std::string::npos) << out;
}

// The same code in both languages; the 10 s wait is paid once.
using ExampleHostC = ExampleHost;
// TEST_F supplies no parameter, so GetParam() cannot be used here and the C program is named
// directly.
TEST_F(ExampleHostC, GivesUpAfterTenSecondsWithoutARecord) {
  Process host({ORVANE_EXAMPLE_HOST_C, ORVANE_MODULE_PATH, "1"}, {{"ORVANE_REGISTRY", m_strDir + "/orvane.reg"}},
               m_strDir + "/host");
  // Leaves 4 s beyond the host's own 10 s wait for starting and stopping.
  const toolstest::Finished finished = host.Wait(std::chrono::seconds(14));
  EXPECT_EQ(finished.iStatus, 1) << finished.strOut << finished.strErr;
  EXPECT_NE(finished.strErr.find("no record for 10 s"), std::string::npos) << finished.strErr;
  EXPECT_NE(finished.strOut.find("0 records\n"), std::string::npos) << finished.strOut;
}

TEST_P(ExampleHost, RefusesBadUsage) {
  // Zero, a negative number, a word and a number with trailing text must each give status 2,
  // distinct from the 1 of a run without records.
  for (const char *pszCount : {"0", "-3", "ten", "5x"}) {
    Process host({GetParam(), ORVANE_MODULE_PATH, pszCount}, {}, m_strDir + "/usage");
    EXPECT_EQ(host.Wait().iStatus, 2) << pszCount;
  }
}

// The names depend on the order of the values: index 0 must stay the C program.
INSTANTIATE_TEST_SUITE_P(CAndCxx, ExampleHost,
                         ::testing::Values(ORVANE_EXAMPLE_HOST_C, ORVANE_EXAMPLE_HOST_CXX),
                         [](const auto &param) { return param.index == 0 ? "C99" : "Cxx"; });

}  // namespace
