// orvane-host: the reference host. Loads the module, starts sensors, writes every
// record it receives to a capture file, prints the module's log lines and, on a
// terminal, live figures; stops on Ctrl-C (SIGINT), SIGTERM or --duration.
//
// Its parts: HostOptions (the options), HostRun (one run) with ModuleApi (the
// module), HostSettings (its settings, as the module reads them), Console (the
// log lines and the status line), Recorder (the capture's writer thread) and
// LinkFigures and HostReport (the link's figures, the status line, the summary);
// CaptureFile opens the capture, SettingsFile writes --write-settings. The
// system's part is HostPlatform, one file per platform (posix/, win/).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/ToolSupport.h"
#include "tools/host/CaptureFile.h"
#include "tools/host/HostOptions.h"
#include "tools/host/HostPlatform.h"
#include "tools/host/HostRun.h"
#include "tools/host/SettingsFile.h"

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
  // Where the log lines, the status line and the summary go: standard error when
  // the capture takes standard output.
  FILE *pText = stdout;
  if (options.strOut == "-") {
    pText = stderr;
    setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
  } else {
    setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  FILE *pCapture = nullptr;
  if (!options.strOut.empty()) {
    pCapture = orvhost::OpenCapture(options.strOut);
    if (pCapture == nullptr) return kExitFailure;
  }
  int iResult = orvhost::RunHost(options, pCapture, pText);
  if (pCapture != nullptr && std::fclose(pCapture) != 0 && iResult == kExitOk) {
    iResult =
        Failure(kTool, "cannot write capture file " + options.strOut + ": " + std::strerror(errno));
  }
  return iResult;
}
