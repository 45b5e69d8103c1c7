// What people expect of the tools day to day: --version, a settings file written
// for them, the sample settings of the tree, and a capture on standard output.
#include "tests/tools/ToolsFixture.h"

#include <regex>

namespace toolstest {
namespace {

const char *const kTools[] = {ORVANE_HOST_PATH, ORVANE_VEHICLE_PATH, ORVANE_RECORDS_PATH,
#ifdef ORVANE_DUMP_PATH
                              ORVANE_DUMP_PATH
#endif
};

TEST_F(ToolsTest, VersionNamesTheProjectAndTheModuleOfEveryTool) {
  for (const char *pszTool : kTools) {
    SCOPED_TRACE(pszTool);
    const Finished finished = Run(pszTool, {"--version"});
    EXPECT_EQ(finished.iStatus, 0);
    EXPECT_EQ(finished.strOut, std::string(std::filesystem::path(pszTool).filename()) +
                                   " (OrvaneVC) 3.0\n"
                                   "for the OrvaneVC module version 3.00 (liborvanevc.so)\n");
    EXPECT_EQ(finished.strErr, "");
  }
}

// The version a tool names is the one the module reports when loaded.
TEST_F(ToolsTest, VersionIsTheLoadedModulesVersion) {
  const Finished version = Run(ORVANE_HOST_PATH, {"--version"});
  const Finished run = Run(ORVANE_HOST_PATH, {"-d", "0.1"});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.strErr, match, std::regex("version ([0-9.]+); settings")))
      << run.strErr;
  EXPECT_NE(version.strOut.find("module version " + match[1].str() + " "), std::string::npos)
      << version.strOut;
}

// Written by the host, read by the module: it listens on the port written.
TEST_F(ToolsTest, WrittenSettingsAreWhatTheModuleReads) {
  const std::string strFile = Path("written.reg");
  const Finished write =
      Run(ORVANE_HOST_PATH, {"--write-settings", strFile, "--address", "127.0.0.1", "--port",
                             std::to_string(m_wPort)});
  ASSERT_EQ(write.iStatus, 0) << write.strErr;
  Process host({ORVANE_HOST_PATH, "-d", "0.1"}, {{"ORVANE_REGISTRY", strFile}}, Path("host"));
  const Finished finished = host.Wait();
  EXPECT_EQ(finished.iStatus, 0) << finished.strErr;
  EXPECT_NE(finished.strErr.find("settings: Address \"127.0.0.1\", Port " +
                                 std::to_string(m_wPort) + " from " + strFile),
            std::string::npos)
      << finished.strErr;
  EXPECT_NE(finished.strErr.find("listening on UDP port " + std::to_string(m_wPort)),
            std::string::npos)
      << finished.strErr;
  EXPECT_EQ(finished.strErr.find("warning"), std::string::npos) << finished.strErr;
}

TEST_F(ToolsTest, WriteSettingsToStandardOutput) {
  const Finished write = Run(ORVANE_HOST_PATH, {"--write-settings", "-", "--port", "3200"});
  ASSERT_EQ(write.iStatus, 0) << write.strErr;
  EXPECT_EQ(write.strOut.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << write.strOut;
  EXPECT_NE(write.strOut.find("\"Address\"=\"127.0.0.1\"\r\n\"Port\"=dword:00000c80\r\n"),
            std::string::npos)
      << write.strOut;
}

// The sample of the tree holds the defaults, and the module takes every value.
TEST_F(ToolsTest, SampleSettingsAreTheDefaults) {
  Process host({ORVANE_HOST_PATH, "-d", "0.1"},
               {{"ORVANE_REGISTRY", ORVANE_SOURCE_DIR "/settings/orvane.reg"}}, Path("host"));
  const Finished finished = host.Wait();
  EXPECT_NE(finished.strErr.find("settings: Address \"127.0.0.1\", Port 3100 from "),
            std::string::npos)
      << finished.strErr;
  EXPECT_EQ(finished.strErr.find("warning"), std::string::npos) << finished.strErr;
}

// orvane-host -o - | orvane-records -: the capture on standard output, the host's
// text on standard error.
TEST_F(ToolsTest, CaptureOnStandardOutputPipesIntoTheReader) {
  const std::string strPipeline = std::string(ORVANE_HOST_PATH) + " -o - -d 3 | " +
                                  ORVANE_RECORDS_PATH + " -";
  Process pipeline({"/bin/sh", "-c", strPipeline}, Env(), Path("pipeline"));
  ASSERT_TRUE(pipeline.WaitForErr("listening on UDP port")) << pipeline.Err();
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "3000", "--count", "60"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const Finished finished = pipeline.Wait();
  EXPECT_EQ(finished.iStatus, 0) << finished.strErr;
  EXPECT_NE(finished.strOut.find("-: capture format"), std::string::npos) << finished.strOut;
  EXPECT_NE(finished.strOut.find("queue 0 (type 1): 2 records, 50 frames"), std::string::npos)
      << finished.strOut;
  EXPECT_NE(finished.strOut.find("malformed records: 0"), std::string::npos) << finished.strOut;
  EXPECT_NE(finished.strErr.find("L1 [OrvaneVC] Startup (Index: 1"), std::string::npos)
      << finished.strErr;
  EXPECT_NE(finished.strErr.find("capture standard output: 4 records written"), std::string::npos)
      << finished.strErr;
}

// Forty frames make one record of each queue and leave ten in open records, which
// go with the sensors: the summary counts them.
TEST_F(ToolsTest, SummaryCountsTheFramesOfRecordsStillOpen) {
  auto pHost = StartHost({"--duration", "1"});
  const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--count", "40"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const Finished host = pHost->Wait();
  EXPECT_EQ(host.iStatus, 0) << host.strErr;
  EXPECT_NE(host.strOut.find("  link frames: 40 taken, 30 carried by records, 0 discarded, 10 in "
                             "records still open when the sensors stopped\n"),
            std::string::npos)
      << host.strOut;
}

}  // namespace
}  // namespace toolstest
