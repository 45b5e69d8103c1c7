// orvane-host: the reference host. Loads the module, starts sensors, writes every
// record it receives to a capture file, prints the module's log lines and, on a
// terminal, live figures; stops on Ctrl-C (SIGINT), SIGTERM or --duration.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneVC.h"
#include "hostutil/SensorData.h"
#include "hostutil/SystemTime.h"
#include "module/LinkSettings.h"
#include "sensors/Ipv4Address.h"
#include "tools/common/Capture.h"
#include "tools/host/HostPlatform.h"
#include "tools/common/ToolSupport.h"

namespace {

using orvtools::Failure;
using orvtools::kExitFailure;
using orvtools::kExitOk;
using orvtools::ParseInt;
using orvtools::ParseNumber;
using orvtools::ParseUnsigned;
using orvtools::Printable;
using orvtools::Printf;
using orvtools::UsageError;

constexpr char kTool[] = "orvane-host";
constexpr size_t kDefaultQueue = 1024;
constexpr uint64_t kMaxQueue = 1000000;
// Far beyond any run, and far below what the clock's nanoseconds can hold.
constexpr double kMinDuration = 0.001;
constexpr double kMaxDuration = 1e9;

using Clock = std::chrono::steady_clock;

struct Options {
  std::string strModule;
  std::string strOut;  // empty: records are counted, not stored
  std::vector<int> sensors;
  bool bAutostart = false;
  double dDuration = 0;  // seconds; 0: until a signal
  size_t cQueue = kDefaultQueue;
  std::string strWriteSettings;  // --write-settings: write this file and stop
  std::string strAddress = "127.0.0.1";  // for --write-settings
  long lPort = 3100;                     // for --write-settings
  bool bSettingsValue = false;           // --address or --port was given
};

enum LongOnly { kOptWriteSettings = 256, kOptAddress, kOptPort };

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [OPTION]...\n"
      "  or:  %s --write-settings FILE [--address ADDR] [--port PORT]\n"
      "Loads the OrvaneVC module, starts its sensors and writes every record they\n"
      "deliver to a capture file, until %s or --duration.\n"
      "\n"
      "  -m, --module PATH     %s\n"
      "  -o, --out FILE        write the records to this capture file (default: count only);\n"
      "                        - writes it to standard output, and the log lines, status\n"
      "                        and summary then go to standard error\n"
      "  -s, --sensor INDEX    start the sensor of this index, 1 to 2147483647 (this\n"
      "                        host's own rule); repeatable (default: 1)\n"
      "  -a, --autostart       start the sensors with their activate-on-startup flag set\n"
      "  -d, --duration SECS   stop after SECS seconds, 0.001 to 1000000000 (default: run\n"
      "                        until a signal)\n"
      "  -q, --queue RECORDS   records the capture writer may hold back, 1 to 1000000\n"
      "                        (default: %zu); a record that does not fit is refused and\n"
      "                        counted\n"
      "  -h, --help            this text\n"
      "      --version         this tool's version and the module version it is built for\n"
      "\n"
      "      --write-settings FILE  write a settings file that the module reads, then stop\n"
      "                        (- writes it to standard output), with:\n"
      "      --address ADDR    the vehicle computer's IPv4 address (default 127.0.0.1)\n"
      "      --port PORT       the UDP port to listen on, 1 to 65535 (default 3100)\n"
      "\n"
      "%s"
      "\n"
      "On a terminal the status line shows, once a second, the records per second of\n"
      "queue 0 and 1 and each sensor's health (s1 ok); with a module that reports its\n"
      "link, the datagrams refused (bad: e empty, s shorter than the header, c checksum,\n"
      "t unknown type, l wrong length), those of other senders than the Address with\n"
      "the latest of them, and the system's drops; then the records the capture queue\n"
      "refused (full). The summary lists every figure of the link.\n"
      "Exit status: 0 fine, 1 an error while running, 2 bad usage.\n",
      kTool, kTool, orvhost::kStopHelp, orvhost::kModuleHelp, kDefaultQueue, orvhost::kSettingsHelp);
}

int ParseOption(int iOpt, Options *pOptions) {
  long lValue = 0;
  uint64_t qwValue = 0;
  switch (iOpt) {
    case 'm':
      pOptions->strModule = optarg;
      return kExitOk;
    case 'o':
      pOptions->strOut = optarg;
      return kExitOk;
    case 'a':
      pOptions->bAutostart = true;
      return kExitOk;
    case 's':
      if (!ParseInt(optarg, 1, INT32_MAX, &lValue)) {
        return UsageError(kTool, std::string("invalid sensor index '") + optarg +
                                     "' (1 to 2147483647, this host's own rule)");
      }
      if (std::count(pOptions->sensors.begin(), pOptions->sensors.end(), lValue) != 0) {
        return UsageError(kTool, Printf("sensor index %ld given twice", lValue));
      }
      pOptions->sensors.push_back(static_cast<int>(lValue));
      return kExitOk;
    case 'd':
      if (!ParseNumber(optarg, kMinDuration, kMaxDuration, &pOptions->dDuration)) {
        return UsageError(kTool, std::string("invalid duration '") + optarg +
                                     "' (seconds, 0.001 to 1000000000)");
      }
      return kExitOk;
    case 'q':
      if (!ParseUnsigned(optarg, 1, kMaxQueue, &qwValue)) {
        return UsageError(
            kTool, std::string("invalid queue size '") + optarg + "' (1 to 1000000 records)");
      }
      pOptions->cQueue = static_cast<size_t>(qwValue);
      return kExitOk;
    case kOptWriteSettings:
      if (*optarg == '\0') return UsageError(kTool, "--write-settings needs a file name");
      pOptions->strWriteSettings = optarg;
      return kExitOk;
    case kOptAddress: {
      DWORD dwAddress = 0;
      if (!orvane::ParseDottedIpv4(optarg, &dwAddress)) {
        return UsageError(kTool, std::string("invalid address '") + optarg +
                                     "' (a dotted IPv4 address, as the module takes it)");
      }
      pOptions->strAddress = optarg;
      pOptions->bSettingsValue = true;
      return kExitOk;
    }
    case kOptPort:
      if (!ParseInt(optarg, 1, 65535, &pOptions->lPort)) {
        return UsageError(kTool, std::string("invalid port '") + optarg + "' (1 to 65535)");
      }
      pOptions->bSettingsValue = true;
      return kExitOk;
    default:
      return orvtools::kExitUsage;
  }
}

int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  static const option kLong[] = {
      {"module", required_argument, nullptr, 'm'},   {"out", required_argument, nullptr, 'o'},
      {"sensor", required_argument, nullptr, 's'},   {"autostart", no_argument, nullptr, 'a'},
      {"duration", required_argument, nullptr, 'd'}, {"queue", required_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, orvtools::kVersionOption},
      {"write-settings", required_argument, nullptr, kOptWriteSettings},
      {"address", required_argument, nullptr, kOptAddress},
      {"port", required_argument, nullptr, kOptPort},
      {nullptr, 0, nullptr, 0}};
  const int iStatus = orvtools::ParseEachOption(
      kTool, argc, argv, "m:o:s:ad:q:h", kLong, &PrintUsage, pbStop,
      [pOptions](int iOpt) { return ParseOption(iOpt, pOptions); });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (optind < argc)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind] + "'");
  if (pOptions->bSettingsValue && pOptions->strWriteSettings.empty())
    return UsageError(kTool, "--address and --port go with --write-settings");
  if (pOptions->strModule.empty()) pOptions->strModule = orvhost::DefaultModulePath();
  if (pOptions->sensors.empty()) pOptions->sensors.push_back(1);
  return kExitOk;
}

// ---------------------------------------------------------------------------
// Settings, read with the module's own code, so that a failed start can be
// explained and the port checked before the module tries it.

struct Settings {
  std::string strFile;          // the file the registry functions read
  bool bEmptyVariable = false;  // ORVANE_REGISTRY is set but empty
  orvane::LinkSettings link;

  uint16_t Port() const { return orvane::LinkPort(link.dwPort); }
  std::string Describe() const {
    std::string strText =
        Printf("Address \"%s\", Port %" PRIu32, link.strAddress.c_str(), static_cast<uint32_t>(link.dwPort));
    if (link.dwPort > 0xFFFFu) strText += " (above 65535: refused)";
    if (link.bKeyOpened) return strText + " from " + strFile;
    return strText + " (defaults: " + strFile +
           (orvhost::SettingsMissing(strFile) ? " does not exist)" : " has no usable key)");
  }
  // One line on why the defaults, or some of them, stay; empty when nothing is amiss.
  std::string Warning() const {
    const std::string strWhere = "settings: " + strFile + ", key HKEY_USERS\\" +
                                 orvane::kLinkSettingsKey + ": ";
    if (!link.strUnusedFile.empty()) {
      return strWhere + "not used (" + link.strUnusedReason + "); the defaults stay: " +
             Printf("Address \"%s\", Port %" PRIu32, link.strAddress.c_str(), static_cast<uint32_t>(link.dwPort));
    }
    std::string strOdd;
    for (const std::string &strValue : link.wrongTypes) {
      strOdd += (strOdd.empty() ? "" : "; ") + strValue + ", so the default stays";
    }
    for (const std::string &strValue : link.oddValues) strOdd += (strOdd.empty() ? "" : "; ") + strValue;
    return strOdd.empty() ? std::string() : strWhere + strOdd;
  }
};

Settings ReadSettings() {
  Settings settings;
  settings.strFile = orvhost::SettingsSource(&settings.bEmptyVariable);
  settings.link = orvane::ReadLinkSettings();
  return settings;
}

void WarnAboutSettings(const Settings &settings) {
  if (settings.bEmptyVariable) {
    std::fprintf(stderr, "%s: warning: ORVANE_REGISTRY is empty, so taken as unset: settings from %s\n",
                 kTool, settings.strFile.c_str());
  }
  const std::string strWarning = settings.Warning();
  if (!strWarning.empty())
    std::fprintf(stderr, "%s: warning: %s\n", kTool, Printable(strWarning).c_str());
}

std::string LikelyCause(const Settings &settings) {
  DWORD dwAddress = 0;
  const orvane::LinkSettings &link = settings.link;
  if (link.strAddress.empty()) return "the Address setting is empty";
  if (!orvane::ParseDottedIpv4(link.strAddress, &dwAddress)) {
    return "the Address setting \"" + link.strAddress + "\" is not a dotted IPv4 address";
  }
  if (link.dwPort == 0) return "the Port setting is 0";
  if (settings.Port() == 0) {
    return Printf("the Port setting %" PRIu32 " is above 65535, which the module refuses",
                  static_cast<uint32_t>(link.dwPort));
  }
  return Printf("the module could not open UDP port %u (see its lines above)", settings.Port());
}

// ---------------------------------------------------------------------------
// Figures, kept by the record sink and the log callback.

struct Counts {
  uint64_t qwRecords = 0;
  uint64_t qwFrames = 0;
  uint64_t qwBytes = 0;
  void Add(uint64_t qwRecordFrames, uint64_t qwRecordBytes) {
    ++qwRecords;
    qwFrames += qwRecordFrames;
    qwBytes += qwRecordBytes;
  }
};

struct Figures {
  std::map<int, Counts> queues;   // by queue number; -1 for records too short to tell
  std::map<int, Counts> sensors;  // by sensor index
  uint64_t qwRefused = 0;         // the capture queue was full
  uint64_t qwUnwritten = 0;       // lost to a write error
  uint64_t qwWritten = 0;
};

// Entries waiting for the writer, back to back in one buffer, so that the sink
// copies each record once and the writer hands the whole batch to one write.
struct Batch {
  struct Mark {
    size_t cb;     // the entry's size in bytes
    bool bRecord;  // a record, not a log line or statistics
  };
  orvtools::Bytes bytes;
  std::vector<Mark> marks;  // one per entry, in order
  size_t cRecords = 0;      // marks with bRecord
  void Clear() {
    bytes.clear();
    marks.clear();
    cRecords = 0;
  }
};

// The record sink's side: counts every record, queues it for the writer thread,
// refuses what does not fit so that the receive thread never waits for the disk.
class Recorder {
 public:
  Recorder(FILE *pFile, size_t cCapacity) : m_pFile(pFile), m_cCapacity(cCapacity) {
    if (m_pFile == nullptr) return;
    const long lAt = std::ftell(m_pFile);
    m_qwFileBytes = lAt > 0 ? static_cast<uint64_t>(lAt) : 0;
    m_writer = std::thread(&Recorder::WriterLoop, this);
  }
  ~Recorder() { Finish(); }
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  static int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                  uint32_t dwLength) {
    return static_cast<Recorder *>(pContext)->Accept(*pHeader, pbyRecord, dwLength) ? 1 : 0;
  }

  // Waits for the writer to store what it holds; the write error, if one came.
  std::string Finish() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
      m_writer.join();
      // Tells a reader that follows the file that nothing more comes.
      const orvtools::Bytes end = orvtools::EndEntry();
      if (!m_bFailed && !m_bEnded && std::fwrite(end.data(), 1, end.size(), m_pFile) == end.size())
        std::fflush(m_pFile);
      m_bEnded = true;
    }
    return m_strWriteError;
  }

  Figures Snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_figures;
  }

  // Log lines and the link's figures join the records in the order they come;
  // they are few, so the capture queue's bound does not apply to them.
  void AddEntry(const orvtools::Bytes &entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pFile == nullptr || m_bStopping || !m_strWriteError.empty()) return;
    m_pending.bytes.insert(m_pending.bytes.end(), entry.begin(), entry.end());
    m_pending.marks.push_back({entry.size(), false});
  }

 private:
  // A writer that finds less waits this long for more, so that a flood goes out in
  // large writes and a trickle still reaches the file soon.
  static constexpr size_t kBatchBytes = size_t{256} << 10;
  static constexpr std::chrono::milliseconds kFlushEvery{20};

  bool Accept(const tagRECORDHEADER &header, const unsigned char *pbyRecord, uint32_t dwLength) {
    const int iQueue =
        dwLength > orvtools::kFrameSetQueueAt + 3
            ? static_cast<int>(orvtools::GetLe32(pbyRecord + orvtools::kFrameSetQueueAt))
            : -1;
    const uint32_t dwFrames =
        iQueue >= 0 ? orvtools::GetLe32(pbyRecord + orvtools::kFrameSetCountAt) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_figures.queues[iQueue].Add(dwFrames, dwLength);
    m_figures.sensors[header.iSensorIndex].Add(dwFrames, dwLength);
    if (m_pFile == nullptr) return true;
    if (!m_strWriteError.empty()) {
      ++m_figures.qwUnwritten;
      return false;
    }
    if (m_pending.cRecords >= m_cCapacity) {
      ++m_figures.qwRefused;
      return false;
    }
    const size_t cbBefore = m_pending.bytes.size();
    orvtools::AppendRecordEntry(&m_pending.bytes, header.dwReserved, header.dwTime,
                                header.iSensorIndex, pbyRecord, dwLength);
    m_pending.marks.push_back({m_pending.bytes.size() - cbBefore, true});
    ++m_pending.cRecords;
    if (m_bWriterWaiting && m_pending.bytes.size() >= kBatchBytes) m_wake.notify_one();
    return true;
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Batch writing;
    for (;;) {
      m_bWriterWaiting = true;
      m_wake.wait_for(lock, kFlushEvery,
                      [this] { return m_bStopping || m_pending.bytes.size() >= kBatchBytes; });
      m_bWriterWaiting = false;
      if (m_pending.marks.empty()) {
        if (m_bStopping) return;
        continue;
      }
      // The emptied batch goes back with its buffers, so none is allocated again.
      std::swap(writing, m_pending);
      lock.unlock();
      const size_t cWritten = WriteBatch(writing);
      lock.lock();
      // The figures count records; the log lines among the entries do not count.
      for (size_t i = 0; i < writing.marks.size(); ++i) {
        if (!writing.marks[i].bRecord) continue;
        ++(i < cWritten ? m_figures.qwWritten : m_figures.qwUnwritten);
      }
      writing.Clear();
    }
  }

  // Entries written whole; stops at the first error, which it keeps.
  size_t WriteBatch(const Batch &batch) {
    if (m_bFailed) return 0;
    // Flushed at the end of each batch, so that a reader sees whole records soon.
    if (std::fwrite(batch.bytes.data(), 1, batch.bytes.size(), m_pFile) == batch.bytes.size() &&
        std::fflush(m_pFile) == 0) {
      for (const Batch::Mark &mark : batch.marks) Wrote(mark);
      return batch.marks.size();
    }
    const int iError = errno;
    m_bFailed = true;
    std::string strLoss;
    const size_t cWhole = CutBack(batch, &strLoss);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strWriteError = std::strerror(iError) + strLoss;
    return cWhole;
  }

  void Wrote(const Batch::Mark &mark) {
    m_qwFileBytes += mark.cb;
    if (mark.bRecord) ++m_qwRecordsInFile;
  }

  // After a failed write: how many entries of the batch reached the file whole, read
  // from its size, since stdio may have passed on part of any of them. The file is
  // cut back to the last whole entry, and what stdio still holds is dropped, so the
  // file stays readable. *pstrLoss says what was lost.
  size_t CutBack(const Batch &batch, std::string *pstrLoss) {
    orvhost::DropBuffered(m_pFile);
    uint64_t qwSize = 0;
    if (!orvhost::RegularFileSize(m_pFile, &qwSize)) {
      *pstrLoss = Printf("; record %" PRIu64 " and those after it are not written whole",
                         m_qwRecordsInFile + 1);
      return 0;
    }
    size_t cWhole = 0;
    while (cWhole < batch.marks.size() && m_qwFileBytes + batch.marks[cWhole].cb <= qwSize) {
      Wrote(batch.marks[cWhole++]);
    }
    if (cWhole < batch.marks.size() && qwSize > m_qwFileBytes) {
      const Batch::Mark &cut = batch.marks[cWhole];
      const uint64_t qwKept = qwSize - m_qwFileBytes;
      const std::string strWhat = cut.bRecord ? Printf("record %" PRIu64, m_qwRecordsInFile + 1)
                                              : std::string("a log or statistics entry");
      *pstrLoss = Printf("; %s cut short, %" PRIu64 " of its %zu bytes lost", strWhat.c_str(),
                         static_cast<uint64_t>(cut.cb) - qwKept, cut.cb);
      const bool bCut = orvhost::CutFile(m_pFile, m_qwFileBytes);
      *pstrLoss += bCut ? Printf("; the file is cut back to its %" PRIu64
                                 " whole records (%" PRIu64 " bytes)",
                                 m_qwRecordsInFile, m_qwFileBytes)
                        : std::string("; the file could not be cut back and ends inside it");
    }
    return cWhole;
  }

  FILE *m_pFile;
  const size_t m_cCapacity;  // records m_pending may hold
  std::mutex m_mutex;        // everything below but the writer's own and m_writer
  std::condition_variable m_wake;
  Batch m_pending;                // entries for the writer
  bool m_bWriterWaiting = false;  // the writer waits for more
  bool m_bStopping = false;
  bool m_bFailed = false;           // a write failed; the writer's own
  uint64_t m_qwFileBytes = 0;       // bytes of the file in whole entries; the writer's own
  uint64_t m_qwRecordsInFile = 0;   // records among them; the writer's own
  bool m_bEnded = false;            // the end entry is written; Finish's own
  std::string m_strWriteError;
  Figures m_figures;
  std::thread m_writer;
};

// Where the log lines, the status line and the summary go: standard error when the
// capture takes standard output.
FILE *g_pText = stdout;

// ---------------------------------------------------------------------------
// The console: log lines with a time stamp and their level, and on a terminal a
// status line redrawn in place. The module calls the log callback from its own
// threads, so every output goes through one lock.

class Console {
 public:
  explicit Console(bool bTerminal) : m_bTerminal(bTerminal) {}

  void LogLine(int iLevel, int iStatus, int iCode, const char *pszText) {
    // Nothing the module says may move the cursor or ring the bell.
    const std::string strText = Printable(pszText != nullptr ? pszText : "");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (iLevel == 2 && iCode == 2) NoteHealth(iStatus, strText);
    ClearStatus();
    std::fprintf(g_pText, "%s L%d %s\n", TimeStamp().c_str(), iLevel, strText.c_str());
    DrawStatus();
    std::fflush(g_pText);
  }

  void SetStatus(const std::string &strStatus) {
    if (!m_bTerminal) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearStatus();
    m_strStatus = strStatus;
    DrawStatus();
    std::fflush(g_pText);
  }

  void EndStatus() { SetStatus(std::string()); }

  std::map<int, bool> Health() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_healthy;
  }
  std::map<int, int> HealthChanges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
  }

 private:
  static std::string TimeStamp() {
    int64_t qwSeconds = 0;
    uint32_t dwNanoseconds = 0;
    orvhost::WallClock(&qwSeconds, &dwNanoseconds);
    tm parts{};
    char szDate[32] = "";
    if (orvhost::LocalParts(qwSeconds, &parts))
      std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &parts);
    return Printf("%s.%03ld", szDate, static_cast<long>(dwNanoseconds / 1000000));
  }

  // A health report is "<index>, Sensor responding." or "... not responding.".
  void NoteHealth(int iStatus, const std::string &strText) {
    const int iIndex = std::atoi(strText.c_str());
    const bool bHealthy = iStatus == 1;
    auto it = m_healthy.find(iIndex);
    if (it == m_healthy.end() || it->second != bHealthy) ++m_changes[iIndex];
    m_healthy[iIndex] = bHealthy;
  }

  void ClearStatus() {
    if (m_bTerminal && !m_strStatus.empty()) std::fputs("\r\033[K", g_pText);
  }
  // Cut to the terminal's width, so that it never wraps and "\r" returns to its
  // start; the last column stays free, where some terminals wrap at once.
  void DrawStatus() {
    if (!m_bTerminal || m_strStatus.empty()) return;
    const size_t cWidth = orvhost::TerminalColumns(g_pText);
    const size_t cColumns = cWidth > 1 ? cWidth : 80;
    std::fputs(m_strStatus.substr(0, cColumns - 1).c_str(), g_pText);
  }

  const bool m_bTerminal;
  std::mutex m_mutex;
  std::string m_strStatus;        // shown on the terminal's last line
  std::map<int, bool> m_healthy;  // by sensor index, from the health reports
  std::map<int, int> m_changes;   // health reports that changed a verdict
};

// The log callback has no context argument. Both are set before the first
// Startup and cleared after the last Shutdown, so no module thread sees them change.
Console *g_pConsole = nullptr;
Recorder *g_pRecorder = nullptr;

int LogCallback(int iLevel, int iStatus, int iCode, const char *pszText) {
  if (g_pRecorder != nullptr) {
    // The tick of the records' clock, so that lines and records sort together.
    const uint32_t dwTick = CSystemTime::GetTickCount();
    int64_t qwSeconds = 0;
    uint32_t dwNanoseconds = 0;
    orvhost::WallClock(&qwSeconds, &dwNanoseconds);
    g_pRecorder->AddEntry(orvtools::LogLineEntry(dwTick, qwSeconds, dwNanoseconds, iLevel,
                                                 iStatus, iCode, pszText != nullptr ? pszText : ""));
  }
  if (g_pConsole != nullptr) g_pConsole->LogLine(iLevel, iStatus, iCode, pszText);
  return 1;
}

// ---------------------------------------------------------------------------
// The module.

struct ModuleApi {
  decltype(&::Startup) Startup = nullptr;
  decltype(&::Shutdown) Shutdown = nullptr;
  decltype(&::GetModuleVersion) GetModuleVersion = nullptr;
  decltype(&::GetLinkStatistics) GetLinkStatistics = nullptr;  // NULL for a module without it
};

template <typename Fn>
bool Resolve(void *pHandle, const char *pszName, Fn *ppfn) {
  // Both systems guarantee that an export's address converts to a function pointer.
  *ppfn = reinterpret_cast<Fn>(orvhost::LibrarySymbol(pHandle, pszName));
  return *ppfn != nullptr;
}

// The loaded module, or an error text.
std::string LoadModule(const std::string &strPath, void **ppHandle, ModuleApi *pApi) {
  std::string strError;
  *ppHandle = orvhost::OpenLibrary(strPath, &strError);
  if (*ppHandle == nullptr) return "cannot load module " + strPath + ": " + strError;
  const char *pszMissing = !Resolve(*ppHandle, "Startup", &pApi->Startup)     ? "Startup"
                           : !Resolve(*ppHandle, "Shutdown", &pApi->Shutdown) ? "Shutdown"
                           : !Resolve(*ppHandle, "GetModuleVersion", &pApi->GetModuleVersion)
                               ? "GetModuleVersion"
                               : nullptr;
  if (pszMissing == nullptr) {
    Resolve(*ppHandle, "GetLinkStatistics", &pApi->GetLinkStatistics);
    return std::string();
  }
  orvhost::CloseLibrary(*ppHandle);
  *ppHandle = nullptr;
  return "module " + strPath + " is not an OrvaneVC module: it has no export " + pszMissing;
}

// The link's figures, when the module reports them.
struct LinkFigures {
  bool bKnown = false;  // the module has the export and answered
  ORVANE_LINK_STATISTICS stats{};
};

LinkFigures ReadLinkFigures(const ModuleApi &api, const std::vector<int> &started) {
  LinkFigures link;
  if (api.GetLinkStatistics == nullptr || started.empty()) return link;
  link.stats.cbSize = sizeof link.stats;
  link.bKnown = api.GetLinkStatistics(started.front(), &link.stats) == TRUE;
  return link;
}

std::string DropsText(uint64_t qwDrops) {
  return qwDrops == ~uint64_t{0} ? std::string("unknown") : std::to_string(qwDrops);
}

// What matters most comes first: the console cuts the line at its width.
std::string StatusLine(const Figures &now, const Figures &before, double dSeconds,
                       const std::map<int, bool> &health, const std::vector<int> &sensors,
                       const LinkFigures &link) {
  std::string strLine;
  for (int iQueue = 0; iQueue < 2; ++iQueue) {
    const auto itNow = now.queues.find(iQueue);
    const auto itBefore = before.queues.find(iQueue);
    const uint64_t qwNow = itNow == now.queues.end() ? 0 : itNow->second.qwRecords;
    const uint64_t qwBefore = itBefore == before.queues.end() ? 0 : itBefore->second.qwRecords;
    strLine += Printf("q%d %.1f ", iQueue, static_cast<double>(qwNow - qwBefore) / dSeconds);
  }
  strLine += "rec/s";
  for (const int iSensor : sensors) {
    const auto it = health.find(iSensor);
    const bool bHealthy = it == health.end() || it->second;
    strLine += Printf("  s%d %s", iSensor, bHealthy ? "ok" : "NOT responding");
  }
  if (link.bKnown) {
    const ORVANE_LINK_STATISTICS &s = link.stats;
    strLine += Printf("  bad e%" PRIu64 " s%" PRIu64 " c%" PRIu64 " t%" PRIu64 " l%" PRIu64
                      "  foreign %" PRIu64,
                      s.ullEmpty, s.ullShort, s.ullBadChecksum, s.ullUnknownType, s.ullWrongLength,
                      s.ullForeign);
    if (s.dwLastForeignSender != 0) {
      strLine += " " + orvane::FormatDottedIpv4(s.dwLastForeignSender);
    }
    strLine += "  drops " + DropsText(s.ullKernelDrops);
  }
  return strLine + Printf("  full %" PRIu64, now.qwRefused);
}

void PrintLinkSummary(const LinkFigures &link) {
  if (!link.bKnown) return;
  const ORVANE_LINK_STATISTICS &s = link.stats;
  std::fprintf(g_pText, "  link: %" PRIu64 " datagrams; frames %" PRIu64 " / %" PRIu64
               " (queue 0 / 1)\n", s.ullDatagrams, s.ullFrames[0], s.ullFrames[1]);
  std::fprintf(g_pText, "  link refused: %" PRIu64 " empty, %" PRIu64 " shorter than the header, %"
               PRIu64 " bad checksum, %" PRIu64 " unknown type, %" PRIu64 " wrong length\n",
               s.ullEmpty, s.ullShort, s.ullBadChecksum, s.ullUnknownType, s.ullWrongLength);
  std::fprintf(g_pText, "  link foreign: %" PRIu64 " from other senders than the Address%s\n",
               s.ullForeign,
               s.dwLastForeignSender == 0
                   ? ""
                   : (", the latest " + orvane::FormatDottedIpv4(s.dwLastForeignSender)).c_str());
  std::fprintf(g_pText, "  link records: %" PRIu64 " / %" PRIu64 " (queue 0 / 1), of them closed by "
               "the span %" PRIu64 " / %" PRIu64 "; %" PRIu64 " frames discarded; %" PRIu64
               " writes refused\n", s.ullRecords[0], s.ullRecords[1], s.ullRecordsBySpan[0],
               s.ullRecordsBySpan[1], s.ullFramesDiscarded, s.ullRecordsRefused);
  std::fprintf(g_pText, "  link system: %s dropped; receive buffer %lu bytes; latest datagram at "
               "tick %lu\n", DropsText(s.ullKernelDrops).c_str(),
               static_cast<unsigned long>(s.dwReceiveBuffer),
               static_cast<unsigned long>(s.dwLastDatagramTick));
}

// The frames the link took that no record carried when the sensors stopped: they
// go with the sensors. Read just before they stop, from the link's statistics;
// empty where the module keeps none.
std::string OpenRecordsLine(const LinkFigures &link, Recorder &recorder) {
  if (!link.bKnown) return std::string();
  const ORVANE_LINK_STATISTICS &stats = link.stats;
  // Every sensor gets every record; the one that got most saw them all.
  uint64_t qwCarried = 0;
  for (const auto &entry : recorder.Snapshot().sensors) {
    qwCarried = std::max(qwCarried, entry.second.qwFrames);
  }
  const uint64_t qwTaken = stats.ullFrames[0] + stats.ullFrames[1];
  const uint64_t qwGone = qwCarried + stats.ullFramesDiscarded;
  return Printf("  link frames: %" PRIu64 " taken, %" PRIu64 " carried by records, %" PRIu64
                " discarded, %" PRIu64 " in records still open when the sensors stopped\n",
                qwTaken, qwCarried, stats.ullFramesDiscarded,
                qwTaken > qwGone ? qwTaken - qwGone : 0);
}

void PrintSummary(const Figures &figures, const std::map<int, int> &changes,
                  const std::map<int, bool> &health, const Options &options, double dSeconds,
                  const LinkFigures &link, const std::string &strLinkLine) {
  std::fprintf(g_pText, "%s: summary after %.1f s\n", kTool, dSeconds);
  for (const auto &[iQueue, counts] : figures.queues) {
    std::fprintf(g_pText, "  queue %d: %" PRIu64 " records, %" PRIu64 " frames, %" PRIu64 " bytes\n", iQueue,
                counts.qwRecords, counts.qwFrames, counts.qwBytes);
  }
  for (const int iSensor : options.sensors) {
    const auto it = figures.sensors.find(iSensor);
    const Counts counts = it == figures.sensors.end() ? Counts{} : it->second;
    const auto itChanges = changes.find(iSensor);
    const auto itHealth = health.find(iSensor);
    std::fprintf(g_pText, "  sensor %d: %" PRIu64 " records, %" PRIu64 " frames, %" PRIu64
                " bytes, %d health changes, %s\n",
                iSensor, counts.qwRecords, counts.qwFrames, counts.qwBytes,
                itChanges == changes.end() ? 0 : itChanges->second,
                itHealth == health.end() || itHealth->second ? "responding" : "not responding");
  }
  PrintLinkSummary(link);
  std::fputs(strLinkLine.c_str(), g_pText);
  if (options.strOut.empty()) {
    std::fprintf(g_pText, "  capture: none (no --out)\n");
    return;
  }
  std::fprintf(g_pText, "  capture %s: %" PRIu64 " records written, %" PRIu64
              " refused (queue full), %" PRIu64 " not written (write error)\n",
              Printable(options.strOut == "-" ? "standard output" : options.strOut).c_str(),
              figures.qwWritten, figures.qwRefused, figures.qwUnwritten);
}

// The figures join the capture, so that a reader sees them beside the records.
void RecordLinkFigures(Recorder &recorder, int iIndex, const LinkFigures &link) {
  int64_t qwSeconds = 0;
  uint32_t dwNanoseconds = 0;
  orvhost::WallClock(&qwSeconds, &dwNanoseconds);
  recorder.AddEntry(orvtools::StatisticsEntry(
      CSystemTime::GetTickCount(), qwSeconds, dwNanoseconds, iIndex,
      reinterpret_cast<const unsigned char *>(&link.stats), sizeof link.stats));
}

// The capture's readers decode the structure by these offsets.
static_assert(offsetof(ORVANE_LINK_STATISTICS, ullEmpty) == orvtools::kLinkRefusedAt[0] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullShort) == orvtools::kLinkRefusedAt[1] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullBadChecksum) == orvtools::kLinkRefusedAt[2] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullUnknownType) == orvtools::kLinkRefusedAt[3] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullWrongLength) == orvtools::kLinkRefusedAt[4] &&
                  offsetof(ORVANE_LINK_STATISTICS, ullForeign) == orvtools::kLinkForeignAt,
              "statistics layout");

// Waits for a stop request, redrawing the status line once a second and stopping at the deadline.
void RunUntilStopped(const Options &options, const ModuleApi &api,
                     const std::vector<int> &started, Recorder &recorder, Console &console) {
  const Clock::time_point start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.dDuration));
  Figures before = recorder.Snapshot();
  Clock::time_point lastTick = start;
  for (;;) {
    Clock::time_point wake = lastTick + std::chrono::seconds(1);
    if (options.dDuration > 0) wake = std::min(wake, deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(Clock::duration::zero(), wake - Clock::now()));
    if (orvhost::WaitForStop(wait)) return;
    const Clock::time_point now = Clock::now();
    if (options.dDuration > 0 && now >= deadline) return;
    if (now - lastTick >= std::chrono::seconds(1)) {
      const Figures figures = recorder.Snapshot();
      const double dSeconds = std::chrono::duration<double>(now - lastTick).count();
      const LinkFigures link = ReadLinkFigures(api, started);
      if (link.bKnown) RecordLinkFigures(recorder, started.front(), link);
      console.SetStatus(
          StatusLine(figures, before, dSeconds, console.Health(), options.sensors, link));
      before = figures;
      lastTick = now;
    }
  }
}

// Starts every sensor; false after a failed start, explained.
bool StartSensors(const ModuleApi &api, const Options &options, const Settings &settings,
                  std::vector<int> *pStarted) {
  for (const int iIndex : options.sensors) {
    tagSENSORINFO info{};
    info.iIndex = iIndex;
    info.bActivateOnStartup = options.bAutostart ? 1 : 0;
    // Shut down later also when the start fails: the module counts every start.
    pStarted->push_back(iIndex);
    if (api.Startup(&info, 0, 0, 0, &LogCallback, 0) != TRUE) {
      Failure(kTool, Printf("Startup of sensor %d failed; settings: ", iIndex) +
                         settings.Describe() + "; likely cause: " + LikelyCause(settings));
      return false;
    }
  }
  return true;
}

int RunHost(const Options &options, FILE *pCapture) {
  void *pModule = nullptr;
  ModuleApi api;
  const std::string strLoadError = LoadModule(options.strModule, &pModule, &api);
  if (!strLoadError.empty()) return Failure(kTool, strLoadError);
  const Settings settings = ReadSettings();
  WarnAboutSettings(settings);
  if (settings.Port() != 0) {
    const std::string strPortError = orvhost::CheckPortFree(settings.Port());
    if (!strPortError.empty()) {
      orvhost::CloseLibrary(pModule);
      return Failure(kTool, strPortError + "; settings: " + settings.Describe());
    }
  }
  std::fprintf(stderr, "%s: %s\n", kTool,
               Printable("module " + options.strModule +
                         Printf(", version %.2f; settings: ", api.GetModuleVersion()) +
                         settings.Describe())
                   .c_str());

  Console console(orvhost::IsTerminal(g_pText));
  g_pConsole = &console;
  Recorder recorder(pCapture, options.cQueue);
  g_pRecorder = &recorder;
  HostUtilSetRecordSink(&Recorder::Sink, &recorder);
  const Clock::time_point start = Clock::now();
  std::vector<int> started;
  const bool bStarted = StartSensors(api, options, settings, &started);
  if (bStarted) {
    std::fprintf(stderr, "%s: listening on UDP port %u for %zu sensor(s); Ctrl-C stops\n", kTool,
                 settings.Port(), started.size());
    RunUntilStopped(options, api, started, recorder, console);
    console.EndStatus();
  }
  // Read before the last Shutdown takes the link away.
  const LinkFigures link = bStarted ? ReadLinkFigures(api, started) : LinkFigures();
  if (link.bKnown) RecordLinkFigures(recorder, started.front(), link);
  const std::string strLinkLine = OpenRecordsLine(link, recorder);
  for (const int iIndex : started) api.Shutdown(iIndex);
  g_pRecorder = nullptr;
  HostUtilSetRecordSink(nullptr, nullptr);
  const std::string strWriteError = recorder.Finish();
  g_pConsole = nullptr;
  orvhost::CloseLibrary(pModule);
  if (!bStarted) return kExitFailure;
  PrintSummary(recorder.Snapshot(), console.HealthChanges(), console.Health(), options,
               std::chrono::duration<double>(Clock::now() - start).count(), link, strLinkLine);
  if (!strWriteError.empty())
    return Failure(kTool, "cannot write capture file " + options.strOut + ": " + strWriteError);
  return kExitOk;
}

// --write-settings: a file in the registry editor's format, CRLF like its exports.
int WriteSettingsFile(const Options &options) {
  const std::string strText = Printf(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; OrvaneVC link settings, written by %s --write-settings: the vehicle computer's\r\n"
      "; IPv4 address and the UDP port the module listens on.\r\n"
      "[HKEY_USERS\\%s]\r\n\"Address\"=\"%s\"\r\n\"Port\"=dword:%08lx\r\n",
      kTool, orvane::kLinkSettingsKey, options.strAddress.c_str(), options.lPort);
  const std::string &strPath = options.strWriteSettings;
  FILE *pFile = strPath == "-" ? stdout : std::fopen(strPath.c_str(), "wb");
  if (pFile != nullptr) orvhost::PrepareBinaryStream(pFile);
  const bool bWritten = pFile != nullptr &&
                        std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size() &&
                        std::fflush(pFile) == 0;
  const int iError = errno;
  const bool bClosed = pFile == nullptr || pFile == stdout || std::fclose(pFile) == 0;
  if (!bWritten || !bClosed) {
    return Failure(kTool, "cannot write settings file " + strPath + ": " + std::strerror(iError));
  }
  return kExitOk;
}

// The capture file with its header written, or NULL after an error message.
FILE *OpenCapture(const std::string &strPath) {
  FILE *pFile = strPath == "-" ? stdout : std::fopen(strPath.c_str(), "wb");
  if (pFile == nullptr) {
    Failure(kTool, "cannot write capture file " + strPath + ": " + std::strerror(errno));
    return nullptr;
  }
  orvhost::PrepareBinaryStream(pFile);
  // The link's address and port, so that readers can rebuild the datagrams.
  const Settings settings = ReadSettings();
  DWORD dwAddress = 0;
  if (!orvane::ParseDottedIpv4(settings.link.strAddress, &dwAddress)) dwAddress = 0;
  const orvtools::Bytes header = orvtools::CaptureFileHeader(dwAddress, settings.Port());
  if (std::fwrite(header.data(), 1, header.size(), pFile) != header.size() ||
      std::fflush(pFile) != 0) {
    Failure(kTool, "cannot write capture file " + strPath + ": " + std::strerror(errno));
    std::fclose(pFile);
    return nullptr;
  }
  return pFile;
}

}  // namespace

int main(int argc, char **argv) {
  orvhost::CatchStopRequests();

  Options options;
  bool bStop = false;
  const int iStatus = ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
  if (!options.strWriteSettings.empty()) return WriteSettingsFile(options);
  if (options.strOut == "-") {
    g_pText = stderr;
    setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
  } else {
    setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  FILE *pCapture = nullptr;
  if (!options.strOut.empty()) {
    pCapture = OpenCapture(options.strOut);
    if (pCapture == nullptr) return kExitFailure;
  }
  int iResult = RunHost(options, pCapture);
  if (pCapture != nullptr && std::fclose(pCapture) != 0 && iResult == kExitOk) {
    iResult =
        Failure(kTool, "cannot write capture file " + options.strOut + ": " + std::strerror(errno));
  }
  return iResult;
}
