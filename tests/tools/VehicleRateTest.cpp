// orvane-vehicle's fault shares and rate as it promises them: each share exact
// over the run, and a word when the machine cannot send as fast as asked.
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

struct ShareCase {
  const char *pszName;
  std::vector<std::string> shares;  // options and values
  const char *pszCount;
  const char *pszFaults;  // as the summary line gives them
};

// Where two kinds fall due on the same frame, neither loses its fault.
const ShareCase kShareCases[] = {
    {"ChecksumAndLength",
     {"--bad-checksum", "5%", "--bad-length", "1%"},
     "3000",
     ", 150 bad checksum, 30 bad length, 0 unknown type,"},
    {"AllThree",
     {"--bad-checksum", "5%", "--bad-length", "1%", "--unknown-type", "2%"},
     "3000",
     ", 150 bad checksum, 30 bad length, 60 unknown type,"},
    {"EveryFrameDamaged",
     {"--bad-checksum", "33%", "--bad-length", "33%", "--unknown-type", "34%"},
     "100",
     ", 33 bad checksum, 33 bad length, 34 unknown type,"},
    {"EqualShares",
     {"--bad-checksum", "0.1", "--unknown-type", "0.1"},
     "1000",
     ", 100 bad checksum, 0 bad length, 100 unknown type,"},
};

void PrintTo(const ShareCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class ShareTest : public ToolsTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareTest, EachShareIsExactOverTheRun) {
  const ShareCase &c = GetParam();
  const testsupport::PlainSocket sink(testsupport::kLoopback, m_wPort);
  std::vector<std::string> args = {"--to", To(), "--rate", "1000000", "--count", c.pszCount};
  args.insert(args.end(), c.shares.begin(), c.shares.end());
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, args);
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_NE(vehicle.strOut.find(c.pszFaults), std::string::npos) << vehicle.strOut;
}

INSTANTIATE_TEST_SUITE_P(Tools, ShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase> &param) {
                           return param.param.pszName;
                         });

size_t Occurrences(const std::string &strText, const std::string &strPart) {
  size_t c = 0;
  for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
    ++c;
  return c;
}

// No machine sends ten million frames a second through this tool.
TEST_F(ToolsTest, RateFarAboveWhatTheMachineSendsIsToldOnce) {
  const testsupport::PlainSocket sink(testsupport::kLoopback, m_wPort);
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "10000000", "--duration", "2.5"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_EQ(Occurrences(vehicle.strErr, "orvane-vehicle: warning: reached only "), 1u)
      << vehicle.strErr;
  EXPECT_NE(vehicle.strErr.find(" frames/s of the 10000000 asked"), std::string::npos)
      << vehicle.strErr;
}

TEST_F(ToolsTest, RateThatIsReachedGivesNoWarning) {
  const testsupport::PlainSocket sink(testsupport::kLoopback, m_wPort);
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--duration", "1.3"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  EXPECT_EQ(vehicle.strErr, "");
}

}  // namespace
}  // namespace toolstest
