// A capture that hits the file size limit: only whole records are counted as
// written, the loss is named, and the file is cut back to its last whole record.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

TEST_F(ToolsTest, FileSizeLimitLeavesWholeRecordsAndNamesTheLoss) {
  const std::string strCapture = Path("limited.orvcap");
  // 100 blocks of 1024 bytes: the 31st record entry of 3324 bytes crosses it.
  const std::string strCommand =
      std::string("ulimit -f 100 && exec ") + ORVANE_HOST_PATH + " -o " + strCapture + " -d 3";
  Process host({"/bin/sh", "-c", strCommand}, Env(), Path("host"));
  ASSERT_TRUE(host.WaitForErr("listening on UDP port")) << host.Err();
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "5000", "--count", "3000"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  const Finished finished = host.Wait();
  EXPECT_EQ(finished.iStatus, 1) << finished.strErr;

  std::smatch written;
  ASSERT_TRUE(std::regex_search(finished.strOut, written,
                                std::regex(": ([0-9]+) records written, 0 refused")))
      << finished.strOut;
  const std::string strWhole = written[1];
  const std::string strNext = std::to_string(std::stoul(strWhole) + 1);
  EXPECT_TRUE(std::regex_search(
      finished.strErr,
      std::regex("cannot write capture file .*: File too large; record " + strNext +
                 " cut short, [0-9]+ of its [0-9]+ bytes lost; the file is cut back to its " +
                 strWhole + " whole records")))
      << finished.strErr;
  struct stat st {};
  ASSERT_EQ(stat(strCapture.c_str(), &st), 0);
  EXPECT_LE(st.st_size, 100 * 1024);

  // The reader finds exactly those records, every one whole, and that the host
  // could not close the capture: the records after them are lost.
  const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", strCapture});
  EXPECT_EQ(check.iStatus, 1) << check.strOut << check.strErr;
  EXPECT_NE(check.strOut.find(": " + strWhole + " records, all well-formed"), std::string::npos)
      << check.strOut;
  EXPECT_NE(check.strErr.find(": not closed by its host (no end entry)"), std::string::npos)
      << check.strErr;
}

// The limit falls just behind the first sensor's start line, between two entries
// that the writer takes in one batch, or between two batches: either way nothing
// is lost but what never reached the file.
TEST_F(ToolsTest, WriteThatFailsAtAnEntrysEndCutsNothing) {
  const char kPrlimit[] = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0)
    GTEST_SKIP() << "no " << kPrlimit << " to set the limit in bytes";
  const std::string strLine = "[OrvaneVC] Startup (Index: 1, AutoStart: 0)";
  const size_t cbLimit = 24 + 8 + 28 + strLine.size();  // the file header, the line's entry
  const std::string strCapture = Path("limited.orvcap");
  // The limit holds for every file the host writes: its text goes through a pipe.
  Process host({"/bin/sh", "-c",
                std::string("{ ") + kPrlimit + " --fsize=" + std::to_string(cbLimit) +
                    " -- \"$@\"; echo \"exit status $?\"; } 2>&1 | cat",
                "sh", ORVANE_HOST_PATH, "-o", strCapture, "-s", "1", "-s", "2", "-d", "0.3"},
               Env(), Path("host"));
  const Finished finished = host.Wait();
  EXPECT_NE(finished.strOut.find("exit status 1\n"), std::string::npos) << finished.strOut;
  EXPECT_NE(finished.strOut.find("orvane-host: cannot write capture file " + strCapture +
                                 ": File too large\n"),
            std::string::npos)
      << finished.strOut;
  EXPECT_NE(finished.strOut.find(": 0 records written, 0 refused"), std::string::npos)
      << finished.strOut;
  for (const char *pszLoss : {"cut short", "cut back"})
    EXPECT_EQ(finished.strOut.find(pszLoss), std::string::npos) << finished.strOut;
  const CaptureContents contents = ReadContents(strCapture);
  EXPECT_TRUE(contents.bWhole);
  ASSERT_EQ(contents.logLines.size(), 1u);
  EXPECT_EQ(contents.logLines[0].strText, strLine);
  EXPECT_EQ(ReadFile(strCapture).size(), cbLimit);
}

}  // namespace
}  // namespace toolstest
