#include "tools/host/HostRun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaneVC.h"
#include "hostutil/SensorData.h"
#include "hostutil/SystemTime.h"
#include "tools/common/CaptureFormat.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/Console.h"
#include "tools/host/HostPlatform.h"
#include "tools/host/HostReport.h"
#include "tools/host/HostSettings.h"
#include "tools/host/LinkFigures.h"
#include "tools/host/LinkWatch.h"
#include "tools/host/ModuleApi.h"
#include "tools/host/Recorder.h"

namespace orvhost {

namespace {

using orvtools::Failure;
using orvtools::kExitFailure;
using orvtools::kExitOk;
using orvtools::Printable;
using orvtools::Printf;

using Clock = std::chrono::steady_clock;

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
    WallClock(&qwSeconds, &dwNanoseconds);
    g_pRecorder->AddEntry(orvtools::LogLineEntry(dwTick, qwSeconds, dwNanoseconds, iLevel, iStatus,
                                                 iCode, pszText != nullptr ? pszText : ""));
  }
  if (g_pConsole != nullptr) g_pConsole->LogLine(iLevel, iStatus, iCode, pszText);
  return 1;
}

// The host's work once a second while it runs, and once more as it stops: the
// link's figures into the capture, the link watch, the status line and the
// status feed.
class Ticker {
 public:
  Ticker(const Options &options, const ModuleApi &api, const std::vector<int> &started,
         Recorder &recorder, Console &console, StatusFeed *pFeed, Clock::time_point start)
      : m_options(options),
        m_api(api),
        m_started(started),
        m_recorder(recorder),
        m_console(console),
        m_pFeed(pFeed),
        m_start(start),
        m_lastTick(start),
        m_before(recorder.Snapshot()),
        m_linkBefore(ReadLinkFigures(api, started)),
        m_watch(0, LocalIpv4Addresses()) {}

  Clock::time_point LastTick() const { return m_lastTick; }

  // A second's figures; bEnd: the last, before the sensors stop. The link's
  // figures read.
  LinkFigures Tick(Clock::time_point now, bool bEnd) {
    const Figures figures = m_recorder.Snapshot();
    const double dSeconds = std::chrono::duration<double>(now - m_lastTick).count();
    const double dUptime = std::chrono::duration<double>(now - m_start).count();
    const LinkFigures link = ReadLinkFigures(m_api, m_started);
    if (link.bKnown) RecordLinkFigures(m_recorder, m_started.front(), link);
    const std::string strLine = m_watch.Sample(dUptime, link);
    if (!strLine.empty()) m_console.LogLine(1, -1, -1, strLine.c_str());
    const std::map<int, bool> health = m_console.Health();
    if (!bEnd) {
      m_console.SetStatus(StatusLine(figures, m_before, dSeconds, health, m_options.sensors, link,
                                     m_linkBefore, m_watch.Notice()));
    }
    if (m_pFeed != nullptr) WriteFeed(figures, health, link, dUptime, dSeconds, bEnd);
    m_before = figures;
    m_linkBefore = link;
    m_lastTick = now;
    return link;
  }

 private:
  void WriteFeed(const Figures &figures, const std::map<int, bool> &health, const LinkFigures &link,
                 double dUptime, double dSeconds, bool bEnd) {
    StatusSample sample;
    WallClock(&sample.qwSeconds, &sample.dwNanoseconds);
    sample.dUptime = dUptime;
    sample.dInterval = dSeconds;
    sample.bEnd = bEnd;
    sample.pNow = &figures;
    sample.pBefore = &m_before;
    sample.pHealth = &health;
    sample.pSensors = &m_options.sensors;
    sample.pLink = &link;
    sample.bCapture = !m_options.strOut.empty();
    sample.strNotice = m_watch.Notice();
    m_pFeed->Write(StatusJson(sample));
  }

  const Options &m_options;
  const ModuleApi &m_api;
  const std::vector<int> &m_started;  // the sensors started, in order
  Recorder &m_recorder;
  Console &m_console;
  StatusFeed *const m_pFeed;        // NULL without --status-json
  const Clock::time_point m_start;  // when the sensors started
  Clock::time_point m_lastTick;     // the latest tick, or the start
  Figures m_before;                 // the recorder's figures at the latest tick
  LinkFigures m_linkBefore;         // the link's figures at the latest tick
  LinkWatch m_watch;                // on seconds since m_start
};

// Waits for a stop request, ticking once a second and stopping at the deadline.
void RunUntilStopped(const Options &options, Ticker &ticker, Clock::time_point start) {
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.dDuration));
  for (;;) {
    Clock::time_point wake = ticker.LastTick() + std::chrono::seconds(1);
    if (options.dDuration > 0) wake = std::min(wake, deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(Clock::duration::zero(), wake - Clock::now()));
    if (WaitForStop(wait)) return;
    const Clock::time_point now = Clock::now();
    if (options.dDuration > 0 && now >= deadline) return;
    if (now - ticker.LastTick() >= std::chrono::seconds(1)) ticker.Tick(now, false);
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

// The module loaded and the port checked, the module's line written: kExitOk,
// or the exit status after the error message, with the module closed again.
int Prepare(const Options &options, const Settings &settings, void **ppModule, ModuleApi *pApi) {
  const std::string strLoadError = LoadModule(options.strModule, ppModule, pApi);
  if (!strLoadError.empty()) return Failure(kTool, strLoadError);
  if (settings.Port() != 0) {
    const std::string strPortError = CheckPortFree(settings.Port());
    if (!strPortError.empty()) {
      CloseLibrary(*ppModule);
      return Failure(kTool, strPortError + "; settings: " + settings.Describe());
    }
  }
  std::fprintf(stderr, "%s: %s\n", kTool,
               Printable("module " + options.strModule +
                         Printf(", version %.2f; settings: ", pApi->GetModuleVersion()) +
                         settings.Describe())
                   .c_str());
  return kExitOk;
}

}  // namespace

int RunHost(const Options &options, const Settings &settings, CaptureFiles *pFiles,
            StatusFeed *pFeed, FILE *pText) {
  void *pModule = nullptr;
  ModuleApi api;
  const int iPrepared = Prepare(options, settings, &pModule, &api);
  if (iPrepared != kExitOk) return iPrepared;

  Console console(pText, IsTerminal(pText));
  g_pConsole = &console;
  Recorder recorder(pFiles, options.cQueue);
  g_pRecorder = &recorder;
  HostUtilSetRecordSink(&Recorder::Sink, &recorder);
  const Clock::time_point start = Clock::now();
  std::vector<int> started;
  const bool bStarted = StartSensors(api, options, settings, &started);
  LinkFigures link;
  if (bStarted) {
    std::fprintf(stderr, "%s: listening on UDP port %u for %zu sensor(s); Ctrl-C stops\n", kTool,
                 settings.Port(), started.size());
    Ticker ticker(options, api, started, recorder, console, pFeed, start);
    RunUntilStopped(options, ticker, start);
    console.EndStatus();
    // Read before the last Shutdown takes the link away.
    link = ticker.Tick(Clock::now(), true);
  }
  const std::string strLinkLine = OpenRecordsLine(link, recorder.Snapshot());
  for (const int iIndex : started) api.Shutdown(iIndex);
  g_pRecorder = nullptr;
  HostUtilSetRecordSink(nullptr, nullptr);
  const std::string strWriteError = recorder.Finish();
  g_pConsole = nullptr;
  CloseLibrary(pModule);
  if (!bStarted) return kExitFailure;
  const Figures figures = recorder.Snapshot();
  PrintSummary(pText, figures, console.HealthChanges(), console.Health(), options,
               std::chrono::duration<double>(Clock::now() - start).count(), link, strLinkLine);
  if (!strWriteError.empty())
    return Failure(kTool, "cannot write capture file " + figures.strFile + ": " + strWriteError);
  return kExitOk;
}

}  // namespace orvhost
