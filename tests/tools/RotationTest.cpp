// A capture in several files, as tcpdump's -C, -G and -W make them: by size, by
// time (named by strftime), the newest N kept. Each file is a whole capture that
// orvane-records checks on its own, and together they hold every record once,
// in order; a write error ends the run of files.
#include <regex>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string &strText, const std::string &strPart) {
  return strText.find(strPart) != std::string::npos;
}

class RotationTest : public ToolsTest {
 protected:
  // The names of the files in the test's folder that match, sorted.
  std::vector<std::string> Files(const std::string &strPattern) const {
    std::vector<std::string> names;
    const std::regex pattern(strPattern);
    for (const fs::directory_entry &entry : fs::directory_iterator(m_strDir)) {
      const std::string strName = entry.path().filename();
      if (std::regex_match(strName, pattern)) names.push_back(strName);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether the files hold the last record of so many cycles of the default mix.
  bool HoldLastRecord(const std::vector<std::string> &names, uint32_t dwCycles) const {
    for (const std::string &strName : names) {
      for (const Record &r : ReadContents(Path(strName)).records) {
        if (r.Queue() == 1 && r.Frames() == 5 &&
            r.Frame(0) == testframes::MakeFrame(2, 5 * (dwCycles - 1)))
          return true;
      }
    }
    return false;
  }

  // The vehicle's default mix for some cycles, into a host with these options;
  // the host stopped once the files matching strPattern hold every record.
  Finished RunCycles(const std::vector<std::string> &hostArgs, uint32_t dwCycles,
                     const std::string &strRate, const std::string &strPattern) const {
    auto pHost = StartHost(hostArgs);
    const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", strRate, "--count",
                                                       std::to_string(dwCycles * 30)});
    EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    EXPECT_TRUE(WaitUntil([&] { return HoldLastRecord(Files(strPattern), dwCycles); }))
        << "the files never held the last record";
    pHost->Signal(SIGINT);
    return pHost->Wait();
  }

  // A whole capture: the checker takes it alone, and it ends with its end entry.
  CaptureContents ExpectWhole(const std::string &strName) const {
    SCOPED_TRACE(strName);
    const Finished check = Run(ORVANE_RECORDS_PATH, {"--check", Path(strName)});
    EXPECT_EQ(check.iStatus, 0) << check.strOut << check.strErr;
    EXPECT_TRUE(Contains(check.strOut, " records, all well-formed")) << check.strOut;
    const CaptureContents contents = ReadContents(Path(strName));
    EXPECT_EQ(contents.dwVersion, 2u);
    EXPECT_EQ(contents.wPort, m_wPort);
    EXPECT_TRUE(contents.bEnded && contents.bWhole);
    return contents;
  }

  // The records of the files, each file whole, the files in the order of their
  // first records; files without a record left out.
  std::vector<Record> RecordsInOrder(const std::vector<std::string> &names) const {
    std::vector<std::vector<Record>> files;
    for (const std::string &strName : names) {
      std::vector<Record> records = ExpectWhole(strName).records;
      if (!records.empty()) files.push_back(std::move(records));
    }
    std::sort(files.begin(), files.end(),
              [](const auto &a, const auto &b) { return a.front().dwTick < b.front().dwTick; });
    std::vector<Record> all;
    for (const auto &records : files) all.insert(all.end(), records.begin(), records.end());
    return all;
  }

  // How many files the summary says the capture took.
  static long FilesOpened(const std::string &strSummary) {
    std::smatch match;
    if (!std::regex_search(strSummary, match, std::regex("; ([0-9]+) files, the last "))) return -1;
    return std::stol(match[1]);
  }
};

TEST_F(RotationTest, BySizeEachFileWholeAndNumberedAsTcpdumpDoes) {
  const Finished host = RunCycles({"-o", Path("size.orvcap"), "--file-size", "40k"}, 60, "5000",
                                  "size\\.orvcap[0-9]*");
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  const std::vector<std::string> names = Files("size\\.orvcap[0-9]*");
  ASSERT_GE(names.size(), 5u);
  // size.orvcap, then size.orvcap1, size.orvcap2, ..
  std::vector<std::string> inOrder;
  for (size_t i = 0; i < names.size(); ++i)
    inOrder.push_back("size.orvcap" + (i == 0 ? std::string() : std::to_string(i)));
  std::vector<Record> all;
  for (const std::string &strName : inOrder) {
    ASSERT_TRUE(fs::exists(Path(strName))) << strName;
    EXPECT_LE(fs::file_size(Path(strName)), 40u * 1024) << strName;
    const std::vector<Record> records = ExpectWhole(strName).records;
    all.insert(all.end(), records.begin(), records.end());
  }
  ExpectRecords(all, DefaultMixRecords(60), 1);
  EXPECT_EQ(FilesOpened(host.strOut), static_cast<long>(names.size())) << host.strOut;
  EXPECT_TRUE(Contains(host.strOut, " files, the last " + Path(inOrder.back()) + "\n"))
      << host.strOut;
}

TEST_F(RotationTest, BySizeTheNewestKeptInTurn) {
  const Finished host = RunCycles({"-o", Path("ring.orvcap"), "-C", "40k", "-W", "3"}, 60, "5000",
                                  "ring\\.orvcap[0-9]*");
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  EXPECT_EQ(Files("ring\\.orvcap[0-9]*"),
            (std::vector<std::string>{"ring.orvcap0", "ring.orvcap1", "ring.orvcap2"}));
  EXPECT_GT(FilesOpened(host.strOut), 3) << host.strOut;
  EXPECT_TRUE(Contains(host.strOut, ", the newest 3 kept\n")) << host.strOut;
  // The newest records, whole, each once, in order, up to the last one sent.
  const std::vector<Record> kept = RecordsInOrder({"ring.orvcap0", "ring.orvcap1", "ring.orvcap2"});
  const std::vector<ExpectedRecord> all = DefaultMixRecords(60);
  ASSERT_LT(kept.size(), all.size());
  ExpectRecords(kept, std::vector<ExpectedRecord>(all.end() - kept.size(), all.end()), 1);
}

TEST_F(RotationTest, ByTimeNamedByTheTimeEachFileOpens) {
  const Finished host = RunCycles({"-o", Path("t-%H%M%S.orvcap"), "--file-seconds", "0.5"}, 66,
                                  "1000", "t-[0-9]{6}\\.orvcap[0-9]*");
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  const std::vector<std::string> names = Files("t-[0-9]{6}\\.orvcap[0-9]*");
  EXPECT_GE(names.size(), 4u);
  // No name taken twice: a second file within one second gets a number.
  EXPECT_EQ(FilesOpened(host.strOut), static_cast<long>(names.size())) << host.strOut;
  ExpectRecords(RecordsInOrder(names), DefaultMixRecords(66), 1);
}

TEST_F(RotationTest, ByTimeTheNewestKept) {
  const Finished host = RunCycles({"-o", Path("k-%H%M%S.orvcap"), "-G", "0.5", "-W", "2"}, 66,
                                  "1000", "k-[0-9]{6}\\.orvcap[0-9]*");
  ASSERT_EQ(host.iStatus, 0) << host.strErr;
  const std::vector<std::string> names = Files("k-[0-9]{6}\\.orvcap[0-9]*");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_GE(FilesOpened(host.strOut), 4) << host.strOut;
  const std::vector<Record> kept = RecordsInOrder(names);
  const std::vector<ExpectedRecord> all = DefaultMixRecords(66);
  ASSERT_LT(kept.size(), all.size());
  ExpectRecords(kept, std::vector<ExpectedRecord>(all.end() - kept.size(), all.end()), 1);
}

// A size per file beyond what the process may write would fail at the limit.
TEST_F(RotationTest, AFileSizeAboveTheFileSizeLimitIsRefused) {
  Process host({"/bin/sh", "-c",
                std::string("ulimit -f 100 && exec ") + ORVANE_HOST_PATH + " -o " +
                    Path("big.orvcap") + " --file-size 1"},
               Env(), Path("host"));
  const Finished finished = host.Wait();
  EXPECT_EQ(finished.iStatus, 2);
  // The shell's blocks are of 512 or 1024 bytes.
  EXPECT_TRUE(std::regex_search(
      finished.strErr,
      std::regex("^orvane-host: --file-size of 1000000 bytes is above this process's file size "
                 "limit, (51200|102400) bytes \\(ulimit -f\\): the file would fail there\n")))
      << finished.strErr;
  EXPECT_FALSE(fs::exists(Path("big.orvcap")));
}

// A write error in a file ends the capture there: the file is cut back to its
// whole records, and no later file is begun.
TEST_F(RotationTest, AWriteErrorEndsTheRunOfFiles) {
  const std::string strCommand = std::string("ulimit -f 40 && exec ") + ORVANE_HOST_PATH + " -o " +
                                 Path("cut.orvcap") + " -G 0.5";
  Process host({"/bin/sh", "-c", strCommand}, Env(), Path("host"));
  ASSERT_TRUE(host.WaitForErr("listening on UDP port")) << host.Err();
  const Finished vehicle =
      Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "5000", "--count", "3000"});
  ASSERT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
  std::this_thread::sleep_for(Ms(1200));
  host.Signal(SIGINT);
  const Finished finished = host.Wait();
  EXPECT_EQ(finished.iStatus, 1) << finished.strErr;
  EXPECT_TRUE(std::regex_search(finished.strErr,
                                std::regex("cannot write capture file " + Path("cut.orvcap") +
                                           ": File too large; record [0-9]+ cut short")))
      << finished.strErr;
  EXPECT_EQ(Files("cut\\.orvcap[0-9]*"), std::vector<std::string>{"cut.orvcap"});
  EXPECT_LE(fs::file_size(Path("cut.orvcap")), 40u * 1024);
  const CaptureContents contents = ReadContents(Path("cut.orvcap"));
  EXPECT_TRUE(contents.bWhole);
  EXPECT_FALSE(contents.bEnded);
  EXPECT_FALSE(contents.records.empty());
}

}  // namespace
}  // namespace toolstest
