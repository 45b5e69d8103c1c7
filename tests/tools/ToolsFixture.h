// Runs the three tools as a user does: separate processes, real sockets, a
// settings file named by ORVANE_REGISTRY, every output in a folder of the test's
// own. Every wait is bounded; a child that outlives its bound is killed.
#ifndef ORVANE_TESTS_TOOLS_TOOLSFIXTURE_H
#define ORVANE_TESTS_TOOLS_TOOLSFIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Frames.h"
#include "tests/support/Loopback.h"
#include "tests/support/Settings.h"
#include "tests/support/Wait.h"

extern char **environ;

namespace toolstest {

using testframes::Bytes;
using testsupport::AddressLine;
using testsupport::FreeUdpPort;
using testsupport::PortLine;
using Ms = std::chrono::milliseconds;

constexpr Ms kPatience{8000};  // longest a test waits for one event
constexpr size_t kCaptureHeader = 16;
constexpr size_t kRecordHeader = 16;
constexpr size_t kFrameLength = 128;

inline std::string ReadFile(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string &strPath, const std::string &strBytes) {
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strBytes;
}

inline std::vector<std::string> Lines(const std::string &strText) {
  std::vector<std::string> lines;
  std::istringstream in(strText);
  for (std::string strLine; std::getline(in, strLine);) lines.push_back(strLine);
  return lines;
}

inline std::string Le32(uint32_t dwValue) {
  std::string strBytes(4, '\0');
  for (int i = 0; i < 4; ++i) strBytes[i] = static_cast<char>(dwValue >> (8 * i));
  return strBytes;
}

template <typename Pred>
bool WaitUntil(Pred pred, Ms patience = kPatience) {
  return testsupport::PollUntil(std::move(pred), patience, Ms(5));
}

struct Finished {
  int iStatus = -1;  // exit status; -1 when killed or not finished in time
  std::string strOut;
  std::string strErr;
  long lMaxRssKb = 0;  // the child's peak resident memory
};

// A child process whose standard output and error go to files.
class Process {
 public:
  Process(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
          const std::string &strOutBase)
      : m_strOut(strOutBase + ".out"), m_strErr(strOutBase + ".err") {
    const std::vector<std::string> envText = Environment(env);
    std::vector<char *> argv = Pointers(args);
    std::vector<char *> envp = Pointers(envText);
    const int iOut = open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int iErr = open(m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      dup2(iOut, STDOUT_FILENO);
      dup2(iErr, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(iOut);
    close(iErr);
  }
  ~Process() {
    if (m_pid > 0 && !m_bReaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  std::string Out() const { return ReadFile(m_strOut); }
  std::string Err() const { return ReadFile(m_strErr); }

  bool WaitForErr(const std::string &strText, Ms patience = kPatience) const {
    return WaitUntil([&] { return Err().find(strText) != std::string::npos || Exited(); },
                     patience) &&
           Err().find(strText) != std::string::npos;
  }

  void Signal(int iSignal) const { kill(m_pid, iSignal); }
  pid_t Pid() const { return m_pid; }

  // Waits for the exit; kills the child once the patience is spent.
  Finished Wait(Ms patience = kPatience) {
    Finished finished;
    int iWaitStatus = 0;
    const bool bExited = WaitUntil([&] { return Reap(&iWaitStatus); }, patience);
    if (!bExited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &iWaitStatus, 0);
      m_bReaped = true;
    } else if (WIFEXITED(iWaitStatus)) {
      finished.iStatus = WEXITSTATUS(iWaitStatus);
    }
    finished.strOut = Out();
    finished.strErr = Err();
    finished.lMaxRssKb = m_lMaxRssKb;
    return finished;
  }

 private:
  static std::vector<std::string> Environment(const std::map<std::string, std::string> &env) {
    std::vector<std::string> text;
    for (char **pp = environ; *pp != nullptr; ++pp) {
      const std::string strEntry = *pp;
      if (env.count(strEntry.substr(0, strEntry.find('='))) == 0) text.push_back(strEntry);
    }
    for (const auto &[strName, strValue] : env) text.push_back(strName + "=" + strValue);
    return text;
  }
  static std::vector<char *> Pointers(const std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (const std::string &s : texts) pointers.push_back(const_cast<char *>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }
  bool Reap(int *piStatus) {
    if (m_bReaped) return true;
    rusage usage{};
    if (wait4(m_pid, piStatus, WNOHANG, &usage) != m_pid) return false;
    m_lMaxRssKb = usage.ru_maxrss;
    m_bReaped = true;
    return true;
  }
  bool Exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_pid;
  }

  std::string m_strOut;
  std::string m_strErr;
  pid_t m_pid = -1;
  bool m_bReaped = false;
  long m_lMaxRssKb = 0;
};

// One record of a capture file, read by the test on its own terms.
struct Record {
  size_t cbOffset;  // of its record header in the file
  uint32_t dwReserved;
  uint32_t dwTick;
  int32_t iSensor;
  Bytes bytes;

  uint32_t Word(size_t cbAt) const { return testframes::GetLe32(bytes.data() + cbAt); }
  uint32_t Frames() const { return Word(68); }
  int Queue() const { return static_cast<int>(Word(76)); }
  Bytes Frame(uint32_t i) const {
    const auto *p = bytes.data() + 96 + i * kFrameLength;
    return Bytes(p, p + kFrameLength);
  }
};

// One line of the host's log in a capture.
struct LogEntry {
  uint32_t dwTick;
  int64_t llSeconds;
  uint32_t dwNanoseconds;
  int32_t iLevel;
  int32_t iStatus;
  int32_t iCode;
  std::string strText;
};

// What a capture file holds, read by the test on its own terms: version 1 is the
// record headers and records; version 2 typed entries, each with its length.
struct CaptureContents {
  uint32_t dwVersion = 0;
  uint32_t dwAddress = 0;  // version 2 only
  uint32_t wPort = 0;      // version 2 only
  std::vector<Record> records;
  std::vector<LogEntry> logLines;
  std::vector<Bytes> statistics;  // the bodies of the statistics entries
  size_t cbRecords = 0;           // record headers and records
  bool bEnded = false;            // the end entry came
  bool bWhole = true;             // the file ends where an entry ends
};

inline CaptureContents ParseCapture(const std::string &strFile) {
  CaptureContents contents;
  const auto *p = reinterpret_cast<const unsigned char *>(strFile.data());
  if (strFile.size() < kCaptureHeader || strFile.substr(0, 8) != "ORVCAP01") {
    contents.bWhole = false;
    return contents;
  }
  contents.dwVersion = testframes::GetLe32(p + 8);
  size_t cbAt = testframes::GetLe32(p + 12);
  if (contents.dwVersion == 2 && cbAt >= 24 && strFile.size() >= 24) {
    contents.dwAddress = testframes::GetLe32(p + 16);
    contents.wPort = static_cast<uint32_t>(p[20] | p[21] << 8);
  }
  auto addRecord = [&](size_t cbRecord, size_t cbEnd) {
    if (cbRecord + kRecordHeader > cbEnd) return false;
    const uint32_t dwLength = testframes::GetLe32(p + cbRecord + 12);
    if (cbRecord + kRecordHeader + dwLength > cbEnd) return false;
    Record record{cbRecord,
                  testframes::GetLe32(p + cbRecord),
                  testframes::GetLe32(p + cbRecord + 4),
                  static_cast<int32_t>(testframes::GetLe32(p + cbRecord + 8)),
                  Bytes(p + cbRecord + kRecordHeader, p + cbRecord + kRecordHeader + dwLength)};
    contents.records.push_back(std::move(record));
    contents.cbRecords += kRecordHeader + dwLength;
    return true;
  };
  while (cbAt < strFile.size() && !contents.bEnded) {
    if (contents.dwVersion == 1) {
      if (!addRecord(cbAt, strFile.size())) break;
      cbAt += kRecordHeader + contents.records.back().bytes.size();
      continue;
    }
    if (cbAt + 8 > strFile.size()) break;
    const uint32_t dwType = testframes::GetLe32(p + cbAt);
    const size_t cbBody = testframes::GetLe32(p + cbAt + 4);
    const size_t cbBodyAt = cbAt + 8;
    if (cbBodyAt + cbBody > strFile.size()) break;
    const unsigned char *b = p + cbBodyAt;
    if (dwType == 1 && !addRecord(cbBodyAt, cbBodyAt + cbBody)) break;
    if (dwType == 2 && cbBody >= 28) {
      contents.logLines.push_back(
          {testframes::GetLe32(b), static_cast<int64_t>(testframes::GetLe32(b + 4) |
                                                        uint64_t{testframes::GetLe32(b + 8)} << 32),
           testframes::GetLe32(b + 12), static_cast<int32_t>(testframes::GetLe32(b + 16)),
           static_cast<int32_t>(testframes::GetLe32(b + 20)),
           static_cast<int32_t>(testframes::GetLe32(b + 24)),
           std::string(reinterpret_cast<const char *>(b + 28), cbBody - 28)});
    }
    if (dwType == 3) contents.statistics.emplace_back(b, b + cbBody);
    if (dwType == 4) contents.bEnded = true;
    cbAt = cbBodyAt + cbBody;
  }
  contents.bWhole = cbAt == strFile.size();
  return contents;
}

inline CaptureContents ReadContents(const std::string &strPath) {
  return ParseCapture(ReadFile(strPath));
}

// The records of a capture file the host wrote; a failure when its framing is off.
inline std::vector<Record> ReadCapture(const std::string &strPath) {
  const CaptureContents contents = ReadContents(strPath);
  EXPECT_EQ(contents.dwVersion, 2u);
  EXPECT_TRUE(contents.bWhole) << "the capture ends inside an entry";
  return contents.records;
}

// What the module makes of the vehicle's default mix (25:5, five type-1 frames
// then one type-2 frame, sequence numbers per type from 0): per cycle of 30
// frames, a 25-frame record of queue 0 and then a 5-frame record of queue 1.
struct ExpectedRecord {
  int iQueue;
  uint32_t dwFirstSeq;
  uint32_t dwFrames;
};

inline std::vector<ExpectedRecord> DefaultMixRecords(uint32_t dwCycles) {
  std::vector<ExpectedRecord> expected;
  for (uint32_t c = 0; c < dwCycles; ++c) {
    expected.push_back({0, 25 * c, 25});
    expected.push_back({1, 5 * c, 5});
  }
  return expected;
}

// The frames the vehicle sends for cycles of its default mix, in order.
inline std::vector<Bytes> DefaultMixFrames(uint32_t dwCycles) {
  std::vector<Bytes> frames;
  uint32_t dwSeq[2] = {0, 0};
  for (uint32_t i = 0; i < dwCycles * 30; ++i) {
    const uint32_t dwType = i % 6 == 5 ? 2 : 1;
    frames.push_back(testframes::MakeFrame(dwType, dwSeq[dwType - 1]++));
  }
  return frames;
}

// Every record as expected: framing, record frame, frame-set header, trailer, and
// the frames byte for byte as the vehicle built them.
inline void ExpectRecords(const std::vector<Record> &records,
                          const std::vector<ExpectedRecord> &expected, int iSensor) {
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const Record &r = records[i];
    const ExpectedRecord &e = expected[i];
    ASSERT_EQ(r.bytes.size(), 100 + e.dwFrames * kFrameLength);
    EXPECT_EQ(r.dwReserved, 0u);
    EXPECT_EQ(r.iSensor, iSensor);
    EXPECT_EQ(r.Word(0), 0x003C0004u);  // version 4, data offset 60
    EXPECT_EQ(r.Word(4), 0x0000FFFFu);
    EXPECT_EQ(r.Word(8), r.bytes.size());
    EXPECT_EQ(r.Word(32), 3100u);
    EXPECT_EQ(r.Word(36), 11100u);
    EXPECT_EQ(r.Word(64), r.dwTick);
    EXPECT_EQ(r.Frames(), e.dwFrames);
    EXPECT_EQ(r.Word(72), kFrameLength);
    EXPECT_EQ(r.Queue(), e.iQueue);
    EXPECT_EQ(r.Word(r.bytes.size() - 4), 0u);
    for (uint32_t f = 0; f < e.dwFrames; ++f) {
      EXPECT_EQ(r.Frame(f),
                testframes::MakeFrame(static_cast<uint32_t>(e.iQueue + 1), e.dwFirstSeq + f))
          << "frame " << f + 1;
    }
  }
}

// Records by queue: each record's frames, in order.
inline std::map<int, std::vector<std::vector<Bytes>>> ByQueue(const std::vector<Record> &records) {
  std::map<int, std::vector<std::vector<Bytes>>> byQueue;
  for (const Record &r : records) {
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < r.Frames(); ++i) frames.push_back(r.Frame(i));
    byQueue[r.Queue()].push_back(std::move(frames));
  }
  return byQueue;
}

// The sequence numbers of each queue's records, which a failure can print.
inline std::map<int, std::vector<std::vector<uint32_t>>> Seqs(const std::vector<Record> &records) {
  std::map<int, std::vector<std::vector<uint32_t>>> byQueue;
  for (const Record &r : records) {
    std::vector<uint32_t> seqs;
    for (uint32_t i = 0; i < r.Frames(); ++i)
      seqs.push_back(testframes::GetLe32(r.Frame(i).data() + 32));
    byQueue[r.Queue()].push_back(std::move(seqs));
  }
  return byQueue;
}

// The fixture: a folder, a free port and a settings file for it.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strTemplate = testing::TempDir() + "orvane-tools-XXXXXX";
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    m_strDir = strTemplate;
    m_wPort = FreeUdpPort();
    ASSERT_NE(m_wPort, 0);
    WriteSettings(AddressLine("127.0.0.1") + PortLine(m_wPort));
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(m_strDir);
  }

  void WriteSettings(const std::string &strValues) const {
    testsupport::WriteSettings(SettingsPath(), strValues);
  }
  std::string SettingsPath() const { return m_strDir + "/settings.reg"; }
  std::string Path(const std::string &strName) const { return m_strDir + "/" + strName; }
  std::string To() const { return "127.0.0.1:" + std::to_string(m_wPort); }
  std::map<std::string, std::string> Env() const { return {{"ORVANE_REGISTRY", SettingsPath()}}; }

  std::unique_ptr<Process> Spawn(const std::string &strTool, std::vector<std::string> args,
                                 const std::string &strName) const {
    args.insert(args.begin(), strTool);
    return std::make_unique<Process>(args, Env(),
                                     Path(strName + "-" + std::to_string(m_cSpawned++)));
  }
  Finished Run(const std::string &strTool, const std::vector<std::string> &args) const {
    return Spawn(strTool, args, "run")->Wait();
  }

  // A host that has started its sensors and listens.
  std::unique_ptr<Process> StartHost(const std::vector<std::string> &args) const {
    auto pHost = Spawn(ORVANE_HOST_PATH, args, "host");
    EXPECT_TRUE(pHost->WaitForErr("listening on UDP port")) << pHost->Err();
    return pHost;
  }

  // Waits until the capture holds cbRecords bytes of record headers and records,
  // then stops the host.
  Finished StopHostAfter(Process &host, const std::string &strCapture, size_t cbRecords,
                         int iSignal = SIGINT) const {
    const bool bComplete =
        WaitUntil([&] { return ReadContents(strCapture).cbRecords >= cbRecords; });
    EXPECT_TRUE(bComplete) << "the capture did not reach " << cbRecords << " bytes of records";
    host.Signal(iSignal);
    return host.Wait();
  }

  // The vehicle's default mix for some cycles, live into a host; the capture's path.
  std::string LiveRun(uint32_t dwCycles, const std::string &strCapture) const {
    auto pHost = StartHost({"--out", strCapture});
    const Finished vehicle = Run(ORVANE_VEHICLE_PATH, {"--to", To(), "--rate", "2000", "--count",
                                                       std::to_string(dwCycles * 30)});
    EXPECT_EQ(vehicle.iStatus, 0) << vehicle.strErr;
    const Finished host = StopHostAfter(*pHost, strCapture, dwCycles * (3316 + 756));
    EXPECT_EQ(host.iStatus, 0) << host.strErr;
    return strCapture;
  }

  std::string m_strDir;
  unsigned short m_wPort = 0;
  mutable int m_cSpawned = 0;
};

}  // namespace toolstest

#endif  // ORVANE_TESTS_TOOLS_TOOLSFIXTURE_H
