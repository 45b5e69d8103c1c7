#include "tools/dump/DumpRun.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/ToolSupport.h"
#include "tools/dump/DatagramLine.h"
#include "tools/dump/LiveCapture.h"
#include "tools/dump/PcapWriter.h"

namespace orvdump {

namespace {

using orvtools::Failure;
using orvtools::Printable;
using orvtools::Printf;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_iStopSignal = 0;  // the signal that ends the run; 0 before one

void OnStopSignal(int iSignal) { g_iStopSignal = iSignal; }

// SIGINT and SIGTERM blocked but while the run waits (ppoll unblocks them), so a
// signal ends the wait it comes in, or the next one: never lost between the check
// and the wait. The previous mask is given back at the end of scope.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &m_previous);
    m_waiting = m_previous;
    sigdelset(&m_waiting, SIGINT);
    sigdelset(&m_waiting, SIGTERM);
  }
  ~StopSignals() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // Waits until fd is readable, a signal comes, or the timeout (NULL: none) ends.
  void Wait(int iFd, const timespec *pTimeout) const {
    pollfd wait{iFd, POLLIN, 0};
    ppoll(&wait, 1, pTimeout, &m_waiting);
  }

 private:
  sigset_t m_previous;  // the mask before
  sigset_t m_waiting;   // the mask during a wait
};

// What the run saw, for the report at its end.
struct Tally {
  uint64_t qwDatagrams = 0;         // to the port, read whole
  uint64_t qwCauses[kCauses] = {};  // of them, by the module's verdict
  uint64_t qwShown = 0;             // of them, passed the filters
  uint64_t qwNotRead = 0;           // packets to the port that hold no whole datagram
};

class DumpLoop {
 public:
  DumpLoop(const Options &options, LiveCapture &capture, PcapWriter &writer, FILE *pLines)
      : m_options(options), m_capture(capture), m_writer(writer), m_pLines(pLines) {}

  // Until the count, the duration or a signal; the exit status.
  int Run() {
    const StopSignals signals;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(m_options.dDuration));
    const LiveCapture::PacketFn fnPacket = [this](const pcap_pkthdr &header,
                                                  const unsigned char *pbyPacket) {
      Take(header, pbyPacket);
    };
    std::string strError;
    while (g_iStopSignal == 0 && !Counted()) {
      timespec timeout{};
      const timespec *pTimeout = nullptr;
      if (m_options.dDuration > 0) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(nanos / 1000000000);
        timeout.tv_nsec = static_cast<long>(nanos % 1000000000);
        pTimeout = &timeout;
      }
      signals.Wait(m_capture.WaitHandle(), pTimeout);
      if (!m_capture.Dispatch(fnPacket, &strError)) {
        std::string strFlushError;
        Flush(&strFlushError);
        return Failure(kTool, "the capture on " + m_options.strInterface + " ended: " + strError);
      }
      if (!Flush(&strError)) return Failure(kTool, strError);
    }
    return orvtools::kExitOk;
  }

  const Tally &Figures() const { return m_tally; }

 private:
  bool Counted() const { return m_options.qwCount != 0 && m_tally.qwShown >= m_options.qwCount; }

  void Take(const pcap_pkthdr &header, const unsigned char *pbyPacket) {
    if (Counted()) {
      m_capture.Break();
      return;
    }
    orvtools::Datagram datagram;
    DatagramView view;
    if (orvtools::ReadDatagram(m_capture.Link(), pbyPacket, header.caplen, &datagram) !=
            orvtools::PacketKind::kDatagram ||
        datagram.wDstPort != m_options.wPort || !ViewDatagram(datagram, &view)) {
      ++m_tally.qwNotRead;
      return;
    }
    ++m_tally.qwDatagrams;
    ++m_tally.qwCauses[static_cast<int>(view.seen.verdict.eCause)];
    if (!m_options.filter.Passes(view.seen)) return;
    ++m_tally.qwShown;
    const std::string strLine = FormatLine(header.ts.tv_sec, m_capture.Nanoseconds(header), view);
    std::fputs(strLine.c_str(), m_pLines);
    if (m_writer.IsOpen()) m_writer.Write(header, pbyPacket);
  }

  // The lines and the file out, once per wake, so that a reader sees each datagram
  // at once without a write per line.
  bool Flush(std::string *pstrError) {
    if (std::fflush(m_pLines) != 0) {
      *pstrError = std::string("cannot write the lines: ") + std::strerror(errno);
      return false;
    }
    return !m_writer.IsOpen() || m_writer.Flush(pstrError);
  }

  const Options &m_options;  // what to show, and when to stop
  LiveCapture &m_capture;    // where the packets come from
  PcapWriter &m_writer;      // where the packets shown go, when open
  FILE *m_pLines;            // where the lines go
  Tally m_tally;             // so far
};

void Report(const Options &options, const Tally &tally, uint64_t qwDropped) {
  std::string strRefused;
  uint64_t qwRefused = 0;
  for (int i = 1; i < kCauses; ++i) {
    if (tally.qwCauses[i] == 0) continue;
    qwRefused += tally.qwCauses[i];
    strRefused += Printf("%s%" PRIu64 " %s", strRefused.empty() ? "" : ", ", tally.qwCauses[i],
                         CauseText(static_cast<Cause>(i)));
  }
  std::string strReport =
      Printf("%s: %" PRIu64 " datagrams to UDP port %u on %s, %" PRIu64 " shown: %" PRIu64
             " ok, %" PRIu64 " refused",
             kTool, tally.qwDatagrams, options.wPort, Printable(options.strInterface).c_str(),
             tally.qwShown, tally.qwCauses[static_cast<int>(Cause::kOk)], qwRefused);
  if (!strRefused.empty()) strReport += " (" + strRefused + ")";
  if (tally.qwNotRead != 0)
    strReport += Printf("; %" PRIu64 " packets not read (fragments or malformed)", tally.qwNotRead);
  strReport += Printf("; %" PRIu64 " dropped by the system\n", qwDropped);
  std::fputs(strReport.c_str(), stderr);
}

// The program's own path, for the command that gives it the capability.
std::string ProgramPath() {
  char szPath[4096];
  const ssize_t cch = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
  return cch > 0 ? std::string(szPath, static_cast<size_t>(cch)) : std::string(kTool);
}

int NoPermission(const Options &options, const std::string &strWhy) {
  std::fprintf(stderr,
               "%s: no permission to capture on %s (%s): it needs what tcpdump needs: run it "
               "as root, or give it the capability CAP_NET_RAW: setcap cap_net_raw=eip %s\n",
               kTool, Printable(options.strInterface).c_str(), Printable(strWhy).c_str(),
               Printable(ProgramPath()).c_str());
  return kExitNoPermission;
}

}  // namespace

int Run(const Options &options) {
  std::string strError;
  if (options.bListInterfaces) {
    std::string strList;
    if (!ListInterfaces(&strList, &strError))
      return Failure(kTool, "cannot list the interfaces: " + strError);
    std::fputs(strList.c_str(), stdout);
    return orvtools::kExitOk;
  }
  LiveCapture capture;
  switch (capture.Open(options.strInterface, options.wPort, &strError)) {
    case LiveCapture::Opened::kOk:
      break;
    case LiveCapture::Opened::kNoPermission:
      return NoPermission(options, strError);
    case LiveCapture::Opened::kFailed:
      return Failure(kTool, "cannot capture on " + options.strInterface + ": " + strError);
  }
  PcapWriter writer;
  if (!options.strWrite.empty() && !writer.Open(capture.Handle(), options.strWrite, &strError))
    return Failure(kTool, strError);
  // A pcap on standard output leaves standard error to the lines.
  FILE *pLines = options.strWrite == "-" ? stderr : stdout;
  std::fprintf(stderr, "%s: listening on %s (link type %s) for UDP port %u\n", kTool,
               Printable(options.strInterface).c_str(), capture.LinkName().c_str(), options.wPort);
  DumpLoop loop(options, capture, writer, pLines);
  const int iStatus = loop.Run();
  Report(options, loop.Figures(), capture.Dropped());
  return iStatus;
}

}  // namespace orvdump
