// orvane-host: the reference host. Loads the module, starts sensors, writes every
// record it receives to a capture file, prints the module's log lines and, on a
// terminal, live figures; stops on Ctrl-C (SIGINT), SIGTERM or --duration.
//
// Its parts: HostOptions (the options), HostRun (one run) with ModuleApi (the
// module), HostSettings (its settings, as the module reads them), Console (the
// log lines and the status line), Recorder (the capture's writer thread),
// LinkFigures and HostReport (the link's figures, the status line, the summary),
// LinkWatch (a link on which nothing arrives) and StatusFeed (--status-json);
// CaptureFile opens the capture's files, SettingsFile writes --write-settings.
// The system's part is HostPlatform, one file per platform (posix/, win/).
#include <cstdio>
#include <memory>
#include <string>

#include "sensors/Ipv4Address.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/CaptureFile.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostPlatform.h"
#include "tools/host/HostRun.h"
#include "tools/host/HostSettings.h"
#include "tools/host/SettingsFile.h"
#include "tools/host/StatusFeed.h"

using orvhost::kTool;
using orvtools::Failure;
using orvtools::kExitFailure;
using orvtools::kExitOk;

int main(int argc, char **argv) {
  orvhost::CatchStopRequests();

  orvhost::Options options;
  bool bStop = false;
  const int iStatus = orvhost::ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
  if (!options.strWriteSettings.empty()) return orvhost::WriteSettingsFile(options);
  // Judged before any file is made: a capture that the wrong settings would leave
  // empty is not begun.
  const orvhost::Settings settings = orvhost::ReadSettings();
  const int iJudged = orvhost::JudgeSettings(settings, options.bDefaults);
  if (iJudged != kExitOk) return iJudged;
  // Where the log lines, the status line and the summary go: standard error when
  // the capture or the status feed takes standard output.
  FILE *pText = stdout;
  if (options.strOut == "-") {
    pText = stderr;
    setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
  } else if (options.strStatusJson == "-") {
    pText = stderr;
  } else {
    setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  std::unique_ptr<orvhost::StatusFeed> pFeed;
  if (!options.strStatusJson.empty()) {
    pFeed = std::make_unique<orvhost::StatusFeed>(options.strStatusJson);
    const std::string strError = pFeed->Open();
    if (!strError.empty())
      return Failure(kTool, "cannot write status file " + options.strStatusJson + ": " + strError);
  }
  std::unique_ptr<orvhost::CaptureFiles> pFiles;
  if (!options.strOut.empty()) {
    DWORD dwAddress = 0;
    // The link's address and port, so that readers can rebuild the datagrams.
    if (!orvane::ParseDottedIpv4(settings.link.strAddress, &dwAddress)) dwAddress = 0;
    pFiles = orvhost::OpenCapture(options, dwAddress, settings.Port());
    if (pFiles == nullptr) return kExitFailure;
  }
  int iResult = orvhost::RunHost(options, settings, pFiles.get(), pFeed.get(), pText);
  if (pFiles != nullptr) {
    const std::string strError = pFiles->Close();
    if (!strError.empty() && iResult == kExitOk)
      iResult = Failure(kTool, "cannot write capture file " + pFiles->Name() + ": " + strError);
  }
  if (pFeed != nullptr && !pFeed->Close() && iResult == kExitOk) iResult = kExitFailure;
  return iResult;
}
