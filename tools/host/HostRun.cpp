#include "tools/host/HostRun.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Waits for a stop request, redrawing the status line once a second and stopping at the deadline.
void RunUntilStopped(const Options &options, const ModuleApi &api, const std::vector<int> &started,
                     Recorder &recorder, Console &console) {
  const Clock::time_point start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.dDuration));
  Figures before = recorder.Snapshot();
  LinkFigures linkBefore = ReadLinkFigures(api, started);
  Clock::time_point lastTick = start;
  for (;;) {
    Clock::time_point wake = lastTick + std::chrono::seconds(1);
    if (options.dDuration > 0) wake = std::min(wake, deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(Clock::duration::zero(), wake - Clock::now()));
    if (WaitForStop(wait)) return;
    const Clock::time_point now = Clock::now();
    if (options.dDuration > 0 && now >= deadline) return;
    if (now - lastTick >= std::chrono::seconds(1)) {
      const Figures figures = recorder.Snapshot();
      const double dSeconds = std::chrono::duration<double>(now - lastTick).count();
      const LinkFigures link = ReadLinkFigures(api, started);
      if (link.bKnown) RecordLinkFigures(recorder, started.front(), link);
      console.SetStatus(StatusLine(figures, before, dSeconds, console.Health(), options.sensors,
                                   link, linkBefore));
      before = figures;
      linkBefore = link;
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

// The module loaded, its settings read and the port checked, the module's line
// written: kExitOk, or the exit status after the error message, with the module
// closed again.
int Prepare(const Options &options, void **ppModule, ModuleApi *pApi, Settings *pSettings) {
  const std::string strLoadError = LoadModule(options.strModule, ppModule, pApi);
  if (!strLoadError.empty()) return Failure(kTool, strLoadError);
  *pSettings = ReadSettings();
  const Settings &settings = *pSettings;
  WarnAboutSettings(settings);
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

int RunHost(const Options &options, FILE *pCapture, FILE *pText) {
  void *pModule = nullptr;
  ModuleApi api;
  Settings settings;
  const int iPrepared = Prepare(options, &pModule, &api, &settings);
  if (iPrepared != kExitOk) return iPrepared;

  Console console(pText, IsTerminal(pText));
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
  const std::string strLinkLine = OpenRecordsLine(link, recorder.Snapshot());
  for (const int iIndex : started) api.Shutdown(iIndex);
  g_pRecorder = nullptr;
  HostUtilSetRecordSink(nullptr, nullptr);
  const std::string strWriteError = recorder.Finish();
  g_pConsole = nullptr;
  CloseLibrary(pModule);
  if (!bStarted) return kExitFailure;
  PrintSummary(pText, recorder.Snapshot(), console.HealthChanges(), console.Health(), options,
               std::chrono::duration<double>(Clock::now() - start).count(), link, strLinkLine);
  if (!strWriteError.empty())
    return Failure(kTool, "cannot write capture file " + options.strOut + ": " + strWriteError);
  return kExitOk;
}

}  // namespace orvhost
