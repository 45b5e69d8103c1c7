// orvane-host's recorder in process, over real files and pipes: the entries in
// their order and bytes, the figures, the queue's bound while the writer is stuck,
// and every write error: a file size limit placed at each kind of spot in the
// file, and a device that takes nothing. After an error the file ends with its
// last whole entry, which the capture reader reads without a fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"
#include "tools/common/CaptureFormat.h"
#include "tools/common/CaptureReader.h"
#include "tools/host/Recorder.h"

namespace {

using orvhost::Figures;
using orvhost::Recorder;
using orvtools::Bytes;

constexpr size_t kHeader = 24;                    // the version-2 file header
constexpr size_t kEntryHead = 8 + 16;             // entry header and record header
constexpr uint32_t kFullRecord = 100 + 25 * 128;  // a queue-0 record of 25 frames
constexpr size_t kFullEntry = kEntryHead + kFullRecord;

// A record of cFrames frames of queue iQueue as the module lays it out: the frame
// count at byte 68, the queue at byte 76, and bytes that differ from record to
// record after them.
Bytes Record(uint32_t iQueue, uint32_t cFrames, unsigned char byFill) {
  Bytes record(100 + cFrames * 128, byFill);
  orvtools::PutLe32(&record[68], cFrames);
  orvtools::PutLe32(&record[76], iQueue);
  return record;
}

int Sink(Recorder &recorder, int iSensor, uint32_t dwTick, const Bytes &record) {
  tagRECORDHEADER header{};
  header.dwTime = dwTick;
  header.iSensorIndex = iSensor;
  header.dwLength = static_cast<uint32_t>(record.size());
  return Recorder::Sink(&recorder, &header, record.data(), header.dwLength);
}

Bytes LogLine(const std::string &strText) {
  return orvtools::LogLineEntry(7, 1700000000, 5, 1, -1, -1, strText);
}

std::string Text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// What the capture reader finds in a file: the records' ticks, the log lines'
// texts, and how the file ends.
struct ReadBack {
  std::vector<uint32_t> ticks;
  std::vector<std::string> lines;
  bool bFault = false;
  std::string strFault;
  bool bEnded = false;
};

ReadBack ReadCapture(const std::string &strPath) {
  ReadBack back;
  orvtools::CaptureReader reader;
  orvtools::Fault fault;
  if (!reader.Open(strPath, &fault)) {
    back.bFault = true;
    back.strFault = orvtools::Describe(fault);
    return back;
  }
  orvtools::CaptureEntry entry;
  for (;;) {
    const orvtools::CaptureReader::Result result = reader.NextEntry(&entry, &fault);
    if (result == orvtools::CaptureReader::Result::kEnd) break;
    if (result == orvtools::CaptureReader::Result::kFault) {
      back.bFault = true;
      back.strFault = orvtools::Describe(fault);
      break;
    }
    if (entry.dwType == orvtools::kEntryRecord) back.ticks.push_back(entry.record.dwTick);
    if (entry.dwType == orvtools::kEntryLogLine) back.lines.push_back(entry.log.strText);
  }
  back.bEnded = reader.Ended();
  return back;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the host does: past a file size limit a write fails, it does not kill.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &m_limit), 0);
    char szDir[] = "/tmp/recorder-test-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    m_strDir = szDir;
    m_strPath = m_strDir + "/capture.orv";
  }

  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &m_limit);
    std::remove(m_strPath.c_str());
    rmdir(m_strDir.c_str());
  }

  // The capture with its header, as the host opens it.
  FILE *OpenCapture() {
    FILE *pFile = std::fopen(m_strPath.c_str(), "wb");
    EXPECT_NE(pFile, nullptr);
    if (pFile == nullptr) return nullptr;
    const Bytes header = orvtools::CaptureFileHeader();
    EXPECT_EQ(std::fwrite(header.data(), 1, header.size(), pFile), header.size());
    EXPECT_EQ(std::fflush(pFile), 0);
    return pFile;
  }

  // No file this process writes grows past cbLimit bytes, until the test ends.
  void LimitFileSize(uint64_t cbLimit) {
    rlimit limit = m_limit;
    limit.rlim_cur = cbLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  uint64_t FileSize() const {
    struct stat st {};
    return stat(m_strPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  std::string FileBytes() const {
    std::string strBytes;
    FILE *pFile = std::fopen(m_strPath.c_str(), "rb");
    if (pFile == nullptr) return strBytes;
    char buffer[4096];
    for (size_t cb; (cb = std::fread(buffer, 1, sizeof buffer, pFile)) > 0;)
      strBytes.append(buffer, cb);
    std::fclose(pFile);
    return strBytes;
  }

  rlimit m_limit{};       // the process's file size limit before the test
  std::string m_strDir;   // the test's own folder
  std::string m_strPath;  // the capture in it
};

TEST_F(RecorderTest, EntriesReachTheFileInTheirOrderAndEndWithOneEndEntry) {
  FILE *pFile = OpenCapture();
  ASSERT_NE(pFile, nullptr);
  const Bytes first = Record(0, 25, 0xA1);
  const Bytes second = Record(1, 5, 0xB2);
  const Bytes line = LogLine("1, Sensor responding.");
  std::string strFinished;
  {
    Recorder recorder(pFile, 16);
    EXPECT_EQ(Sink(recorder, 1, 100, first), 1);
    recorder.AddEntry(line);
    EXPECT_EQ(Sink(recorder, 2, 200, second), 1);
    EXPECT_EQ(recorder.Finish(), "");
    // A second Finish changes nothing.
    EXPECT_EQ(recorder.Finish(), "");
    const Figures figures = recorder.Snapshot();
    EXPECT_EQ(figures.qwWritten, 2u);
    EXPECT_EQ(figures.qwRefused, 0u);
    EXPECT_EQ(figures.qwUnwritten, 0u);
  }
  ASSERT_EQ(std::fclose(pFile), 0);
  const std::string strExpected =
      Text(orvtools::CaptureFileHeader()) +
      Text(orvtools::RecordEntry(0, 100, 1, first.data(), static_cast<uint32_t>(first.size()))) +
      Text(line) +
      Text(orvtools::RecordEntry(0, 200, 2, second.data(), static_cast<uint32_t>(second.size()))) +
      Text(orvtools::EndEntry());
  EXPECT_EQ(FileBytes(), strExpected);
}

TEST_F(RecorderTest, CountsEveryRecordByQueueAndSensor) {
  // Without a file every record is taken and counted, whatever the queue's bound.
  Recorder recorder(nullptr, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sink(recorder, 1, 10, Record(0, 25, 1)), 1);
  EXPECT_EQ(Sink(recorder, 2, 11, Record(1, 5, 2)), 1);
  // Too short to hold its queue: counted apart, with no frames.
  EXPECT_EQ(Sink(recorder, 2, 12, Bytes(79, 0)), 1);
  recorder.AddEntry(LogLine("ignored"));
  EXPECT_EQ(recorder.Finish(), "");
  const Figures figures = recorder.Snapshot();
  ASSERT_EQ(figures.queues.size(), 3u);
  EXPECT_EQ(figures.queues.at(0).qwRecords, 3u);
  EXPECT_EQ(figures.queues.at(0).qwFrames, 75u);
  EXPECT_EQ(figures.queues.at(0).qwBytes, 3u * kFullRecord);
  EXPECT_EQ(figures.queues.at(1).qwRecords, 1u);
  EXPECT_EQ(figures.queues.at(1).qwFrames, 5u);
  EXPECT_EQ(figures.queues.at(-1).qwRecords, 1u);
  EXPECT_EQ(figures.queues.at(-1).qwFrames, 0u);
  EXPECT_EQ(figures.queues.at(-1).qwBytes, 79u);
  ASSERT_EQ(figures.sensors.size(), 2u);
  EXPECT_EQ(figures.sensors.at(1).qwRecords, 3u);
  EXPECT_EQ(figures.sensors.at(2).qwRecords, 2u);
  EXPECT_EQ(figures.sensors.at(2).qwFrames, 5u);
  EXPECT_EQ(figures.qwWritten + figures.qwRefused + figures.qwUnwritten, 0u);
}

TEST_F(RecorderTest, RefusesWhatDoesNotFitWhileTheWriterIsStuck) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe full to the last byte: the writer's first write waits until it is read.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  size_t cbFiller = 0;
  for (const char c = 'x'; write(fds[1], &c, 1) == 1;) ++cbFiller;
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  FILE *pFile = fdopen(fds[1], "wb");
  ASSERT_NE(pFile, nullptr);
  constexpr size_t kCapacity = 4;
  std::vector<Bytes> accepted;
  uint64_t qwRefused = 0;
  std::string strDrained;
  {
    Recorder recorder(pFile, kCapacity);
    // The writer takes at most one batch and waits with it, so the queue fills
    // within two of its bounds; every call returns at once meanwhile.
    for (unsigned char i = 0; i < 2 * kCapacity + 2; ++i) {
      const Bytes record = Record(0, 25, i);
      if (Sink(recorder, 1, i, record) == 1) {
        accepted.push_back(record);
      } else {
        ++qwRefused;
      }
    }
    EXPECT_GE(qwRefused, 1u);
    EXPECT_GE(accepted.size(), kCapacity);
    EXPECT_LE(accepted.size(), 2 * kCapacity);
    EXPECT_EQ(recorder.Snapshot().qwRefused, qwRefused);
    std::thread drain([&] {
      char buffer[4096];
      for (ssize_t cb; (cb = read(fds[0], buffer, sizeof buffer)) > 0;)
        strDrained.append(buffer, static_cast<size_t>(cb));
    });
    EXPECT_EQ(recorder.Finish(), "");
    const Figures figures = recorder.Snapshot();
    EXPECT_EQ(figures.qwWritten, accepted.size());
    EXPECT_EQ(figures.qwUnwritten, 0u);
    EXPECT_EQ(std::fclose(pFile), 0);
    drain.join();
  }
  close(fds[0]);
  std::string strExpected(cbFiller, 'x');
  for (const Bytes &record : accepted) {
    const uint32_t dwTick = record[100];  // its fill byte, the tick it was sunk with
    strExpected += Text(
        orvtools::RecordEntry(0, dwTick, 1, record.data(), static_cast<uint32_t>(record.size())));
  }
  strExpected += Text(orvtools::EndEntry());
  EXPECT_EQ(strDrained, strExpected);
}

// Where a file size limit stops the capture, and what the recorder says of it.
struct LimitCase {
  const char *pszName;
  size_t cbLimit;        // the limit, from the start of the file
  const char *pszError;  // what Finish returns
  uint32_t cWhole;       // records the file keeps whole
  size_t cbKept;         // the file's size afterwards
};

// The file is header, three records of 25 frames and a log line after the second:
// R1 R2 L R3, then the end entry.
constexpr size_t kLine = 8 + 28 + 3;  // the log line entry of "odd"
constexpr size_t kAfterR2 = kHeader + 2 * kFullEntry;
constexpr size_t kAfterL = kAfterR2 + kLine;
constexpr size_t kAfterR3 = kAfterL + kFullEntry;

void PrintTo(const LimitCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class RecorderLimitTest : public RecorderTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecorderLimitTest, KeepsTheWholeEntriesAndSaysWhatWasLost) {
  const LimitCase &c = GetParam();
  FILE *pFile = OpenCapture();
  ASSERT_NE(pFile, nullptr);
  LimitFileSize(c.cbLimit);
  std::string strError;
  Figures figures;
  {
    Recorder recorder(pFile, 16);
    EXPECT_EQ(Sink(recorder, 1, 1, Record(0, 25, 1)), 1);
    EXPECT_EQ(Sink(recorder, 1, 2, Record(0, 25, 2)), 1);
    recorder.AddEntry(LogLine("odd"));
    EXPECT_EQ(Sink(recorder, 1, 3, Record(0, 25, 3)), 1);
    strError = recorder.Finish();
    figures = recorder.Snapshot();
  }
  // The host learns of every loss from Finish: closing the file says nothing more.
  EXPECT_EQ(std::fclose(pFile), 0);
  EXPECT_EQ(strError, c.pszError);
  EXPECT_EQ(figures.qwWritten, c.cWhole);
  EXPECT_EQ(figures.qwUnwritten, 3 - c.cWhole);
  EXPECT_EQ(FileSize(), c.cbKept);
  const ReadBack back = ReadCapture(m_strPath);
  EXPECT_FALSE(back.bFault) << back.strFault;
  EXPECT_FALSE(back.bEnded);
  EXPECT_EQ(back.ticks.size(), c.cWhole);
  for (size_t i = 0; i < back.ticks.size(); ++i) EXPECT_EQ(back.ticks[i], i + 1);
}

std::string CutBackTo(uint32_t cRecords, size_t cbBytes) {
  return "; the file is cut back to its " + std::to_string(cRecords) + " whole records (" +
         std::to_string(cbBytes) + " bytes)";
}

const std::string kFirstCut =
    "File too large; record 1 cut short, 3224 of its 3324 bytes lost" + CutBackTo(0, kHeader);
const std::string kThirdInHeader =
    "File too large; record 3 cut short, 3320 of its 3324 bytes lost" + CutBackTo(2, kAfterL);
const std::string kLineCut =
    "File too large; a log or statistics entry cut short, 29 of its 39 "
    "bytes lost" +
    CutBackTo(2, kAfterR2);
const std::string kEndLost =
    "File too large; the end entry is lost; the file ends with its 3 "
    "whole records (" +
    std::to_string(kAfterR3) + " bytes)";

INSTANTIATE_TEST_SUITE_P(
    Limits, RecorderLimitTest,
    ::testing::Values(
        LimitCase{"InTheFirstRecord", kHeader + 100, kFirstCut.c_str(), 0, kHeader},
        LimitCase{"InALogLine", kAfterR2 + 10, kLineCut.c_str(), 2, kAfterR2},
        LimitCase{"InARecordsEntryHeader", kAfterL + 4, kThirdInHeader.c_str(), 2, kAfterL},
        // Nothing of the entry reached the file: nothing to cut, nothing to say of it.
        LimitCase{"AtAnEntrysStart", kAfterL, "File too large", 2, kAfterL},
        LimitCase{"AtTheEndEntry", kAfterR3, kEndLost.c_str(), 3, kAfterR3},
        LimitCase{"InTheEndEntry", kAfterR3 + 3, kEndLost.c_str(), 3, kAfterR3}),
    [](const ::testing::TestParamInfo<LimitCase> &param) { return param.param.pszName; });

TEST_F(RecorderTest, AfterAWriteErrorRecordsAreRefusedAndLinesDropped) {
  FILE *pFile = OpenCapture();
  ASSERT_NE(pFile, nullptr);
  LimitFileSize(kHeader + 100);
  Recorder recorder(pFile, 16);
  EXPECT_EQ(Sink(recorder, 1, 1, Record(0, 25, 1)), 1);
  ASSERT_TRUE(testsupport::PollUntil([&] { return recorder.Snapshot().qwUnwritten == 1; },
                                     std::chrono::milliseconds(5000),
                                     std::chrono::milliseconds(5)));
  EXPECT_EQ(Sink(recorder, 1, 2, Record(0, 25, 2)), 0);
  recorder.AddEntry(LogLine("after the error"));
  EXPECT_EQ(recorder.Finish(), kFirstCut);
  const Figures figures = recorder.Snapshot();
  EXPECT_EQ(figures.qwUnwritten, 2u);
  EXPECT_EQ(figures.qwWritten, 0u);
  EXPECT_EQ(figures.qwRefused, 0u);
  EXPECT_EQ(figures.queues.at(0).qwRecords, 2u);
  EXPECT_EQ(std::fclose(pFile), 0);
  EXPECT_EQ(FileSize(), kHeader);
  const ReadBack back = ReadCapture(m_strPath);
  EXPECT_FALSE(back.bFault) << back.strFault;
  EXPECT_TRUE(back.ticks.empty());
  EXPECT_TRUE(back.lines.empty());
}

TEST_F(RecorderTest, AStreamWithoutASizeSaysFromWhichRecordOnItIsLost) {
  // /dev/full takes nothing and has no size to count whole entries by.
  FILE *pFile = std::fopen("/dev/full", "wb");
  ASSERT_NE(pFile, nullptr);
  std::string strError;
  {
    Recorder recorder(pFile, 16);
    EXPECT_EQ(Sink(recorder, 1, 1, Record(0, 25, 1)), 1);
    EXPECT_EQ(Sink(recorder, 1, 2, Record(1, 5, 2)), 1);
    strError = recorder.Finish();
    const Figures figures = recorder.Snapshot();
    EXPECT_EQ(figures.qwWritten, 0u);
    EXPECT_EQ(figures.qwUnwritten, 2u);
  }
  EXPECT_EQ(strError, "No space left on device; record 1 and those after it are not written whole");
  EXPECT_EQ(std::fclose(pFile), 0);
}

}  // namespace
