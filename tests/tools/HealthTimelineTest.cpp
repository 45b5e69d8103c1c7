// The timeline, its CSV and its picture of a run with a silence long enough for
// the health watch: five samples of 5000 ms turn the verdict each way, so the run
// takes about a minute. Labelled slow for that reason.
#include <regex>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

constexpr Ms kHealthPatience{70000};

class HealthTimelineTest : public ToolsTest {};

TEST_F(HealthTimelineTest, TimelineAndPictureShowTheSilenceAndBothHealthReports) {
  const std::string strCapture = Path("health.orvcap");
  auto pHost = StartHost({"--out", strCapture});
  auto pVehicle = Spawn(ORVANE_VEHICLE_PATH,
                        {"--to", To(), "--rate", "200", "--silence", "1:28"}, "vehicle");
  // The host prints the module's log lines on its standard output.
  auto said = [&](const char *pszText) {
    return WaitUntil([&] { return pHost->Out().find(pszText) != std::string::npos; },
                     kHealthPatience);
  };
  ASSERT_TRUE(said("1, Sensor not responding.")) << pHost->Out();
  ASSERT_TRUE(said("1, Sensor responding.")) << pHost->Out();
  pVehicle->Signal(SIGINT);
  pVehicle->Wait();
  pHost->Signal(SIGINT);
  ASSERT_EQ(pHost->Wait().iStatus, 0);
  // The capture keeps each report's level, status and code as the module gave them.
  std::vector<std::vector<int32_t>> reports;
  for (const LogEntry &line : ReadContents(strCapture).logLines) {
    if (line.strText.find("Sensor ") != std::string::npos)
      reports.push_back({line.iLevel, line.iStatus, line.iCode});
  }
  EXPECT_EQ(reports, (std::vector<std::vector<int32_t>>{{2, 0, 2}, {2, 1, 2}}));

  const Finished csv = Run(ORVANE_RECORDS_PATH, {"--timeline", "--csv", strCapture});
  ASSERT_EQ(csv.iStatus, 0) << csv.strErr;
  const std::vector<std::string> rows = Lines(csv.strOut);
  auto rowWith = [&](const std::string &strText) {
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].find(strText) != std::string::npos) return i;
    }
    return size_t{0};
  };
  auto silent = [&](size_t i) { return rows[i].find(",0,0,0,0,") == 20; };
  const size_t iStopped = rowWith(" 1, Sensor not responding.");
  const size_t iStarted = rowWith(" 1, Sensor responding.");
  ASSERT_NE(iStopped, 0u) << csv.strOut;
  ASSERT_NE(iStarted, 0u) << csv.strOut;
  // The silence: frames, then some 28 rows without, then frames again; the
  // health watch notices inside it and sees the sensor back after it.
  size_t iFirstSilent = 1;
  while (iFirstSilent < rows.size() && !silent(iFirstSilent)) ++iFirstSilent;
  size_t iBack = iFirstSilent;
  while (iBack < rows.size() && silent(iBack)) ++iBack;
  ASSERT_LT(iBack, rows.size()) << csv.strOut;
  EXPECT_GT(iFirstSilent, 1u) << "no traffic before the silence";
  EXPECT_GE(iBack - iFirstSilent, 26u);
  EXPECT_LE(iBack - iFirstSilent, 30u);
  EXPECT_GT(iStopped, iFirstSilent);
  EXPECT_LT(iStopped, iBack);
  EXPECT_GT(iStarted, iBack);

  // The terminal's table shows the two lines under their rows.
  const Finished text = Run(ORVANE_RECORDS_PATH, {"--timeline", strCapture});
  ASSERT_EQ(text.iStatus, 0) << text.strErr;
  EXPECT_NE(text.strOut.find("Z  1, Sensor not responding.\n"), std::string::npos) << text.strOut;
  EXPECT_NE(text.strOut.find("Z  1, Sensor responding.\n"), std::string::npos) << text.strOut;

  // The summary lists both, with their times.
  const Finished summary = Run(ORVANE_RECORDS_PATH, {strCapture});
  EXPECT_TRUE(std::regex_search(summary.strOut,
                                std::regex("\nhealth changes: 2\n  \\S+Z sensor 1 not responding\n"
                                           "  \\S+Z sensor 1 responding\n")))
      << summary.strOut;

  // The picture: one vertical line for each report, with its text.
  const std::string strSvg = Path("health.svg");
  ASSERT_EQ(Run(ORVANE_RECORDS_PATH, {"--plot", strSvg, strCapture}).iStatus, 0);
#ifdef ORVANE_PYTHON
  const Finished read = Spawn(ORVANE_PYTHON, {ORVANE_SVG_SCRIPT, strSvg}, "svg")->Wait();
  ASSERT_EQ(read.iStatus, 0) << read.strErr;
  std::vector<std::string> health;
  for (const std::string &strLine : Lines(read.strOut)) {
    if (strLine.rfind("health\t", 0) == 0) health.push_back(strLine);
  }
  ASSERT_EQ(health.size(), 2u) << read.strOut;
  EXPECT_NE(health[0].find("\tfalse\t"), std::string::npos) << health[0];
  EXPECT_NE(health[0].find("1, Sensor not responding."), std::string::npos) << health[0];
  EXPECT_NE(health[1].find("\ttrue\t"), std::string::npos) << health[1];
  EXPECT_NE(health[1].find("1, Sensor responding."), std::string::npos) << health[1];
#endif
}

}  // namespace
}  // namespace toolstest
