// orvane-records: reads a capture file of orvane-host. A summary by default, one
// JSON object per record with --json, a structural check of every record with
// --check, a timeline of intervals, a picture of it, the frames as a pcap file;
// filters for all of them, and a file still being written followed as it grows.
#include <getopt.h>
#include <signal.h>

#include <chrono>
#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/Capture.h"
#include "tools/records/Filter.h"
#include "tools/records/Plot.h"
#include "tools/records/Sequence.h"
#include "tools/records/Timeline.h"
#include "tools/common/ToolSupport.h"
#ifdef ORVANE_HAVE_PCAP
#include "tools/records/PcapOut.h"
#endif

namespace {

using orvtools::CaptureEntry;
using orvtools::CaptureReader;
using orvtools::CaptureRecord;
using orvtools::Fault;
using orvtools::RecordView;
using orvtools::Segment;
using orvtools::Sequence;
using orvtools::UtcNanos;
using orvtools::UtcTime;

using orvtools::kExitOk;
using orvtools::Printf;
using orvtools::UsageError;

constexpr int kExitFault = orvtools::kExitFailure;  // a fault in the file, or it cannot be read
constexpr char kTool[] = "orvane-records";
constexpr UtcNanos kNanosPerSecond = 1000000000;
constexpr auto kFollowPoll = std::chrono::milliseconds(50);
// A version-2 capture ends with the entry its host writes when it closes it;
// without it the host did not finish (killed, a write error, still writing), and
// records it still held never reached the file.
constexpr char kUnclosed[] =
    "not closed by its host (no end entry): records may be missing at its end";

enum class Mode { kSummary, kJson, kCheck, kTimeline, kPlot, kPcap };

struct Options {
  Mode mode = Mode::kSummary;
  std::string strPath;
  std::string strOut;  // of --plot and --pcap
  UtcNanos llInterval = kNanosPerSecond;
  bool bCsv = false;
  bool bFollow = false;
  orvtools::Filter filter;
};

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [MODE] [FILTERS] [--follow] FILE\n"
      "Reads a capture file written by orvane-host (\"-\" reads standard input).\n"
      "\n"
      "Modes (one at most):\n"
      "  (no option)          summary: records and frames per queue and per sensor, time\n"
      "                       span, gaps in the vehicle's sequence numbers, malformed records\n"
      "  -j, --json           one JSON object per record, one per line\n"
      "  -c, --check          verify the structure of every record; stop at the first fault;\n"
      "                       fail a capture that its host did not close (no end entry)\n"
      "  -t, --timeline[=SECS]  one row per interval of SECS seconds (default 1): records\n"
      "                       and frames per queue, frames missing, the link's refused and\n"
      "                       foreign datagrams where the capture has them, the log lines\n"
      "      --csv            the timeline as comma-separated values\n"
      "  -p, --plot FILE.svg  a picture of the timeline as SVG (with --timeline's SECS)\n"
      "      --pcap OUT.pcap  the frames as UDP datagrams to the module's port, from the\n"
      "                       vehicle's address, at their arrival times\n"
      "Filters, for every mode:\n"
      "  -s, --sensor N       the records and log lines of sensor N only\n"
      "  -q, --queue 0|1      the records of one queue only\n"
      "      --from TIME      from this UTC time on, as the summary prints it\n"
      "                       (2025-01-10T14:03:22.517Z; the fraction and Z may go)\n"
      "      --to TIME        up to this UTC time, the whole of its last digit included\n"
      "  -n, --count N        the first N records that pass the other filters\n"
      "  -f, --follow         read the file while the host still writes it and print each\n"
      "                       record (--json, the default) or timeline row as it comes;\n"
      "                       ends on Ctrl-C or when the host closes the file\n"
      "  -h, --help           this text\n"
      "      --version        the tool's version and the module version it reads\n"
      "\n"
      "Exit status: 0 fine, 1 a fault in the file (a malformed record, in every mode) or\n"
      "the file cannot be read or written, 2 bad usage.\n",
      kTool);
}

enum LongOnly { kOptCsv = 256, kOptPcap, kOptFrom, kOptTo };

// Returns kExitOk to run, another exit status to stop with (after --help: 0).
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  static const option kLong[] = {{"json", no_argument, nullptr, 'j'},
                                 {"check", no_argument, nullptr, 'c'},
                                 {"timeline", optional_argument, nullptr, 't'},
                                 {"csv", no_argument, nullptr, kOptCsv},
                                 {"plot", required_argument, nullptr, 'p'},
                                 {"pcap", required_argument, nullptr, kOptPcap},
                                 {"sensor", required_argument, nullptr, 's'},
                                 {"queue", required_argument, nullptr, 'q'},
                                 {"from", required_argument, nullptr, kOptFrom},
                                 {"to", required_argument, nullptr, kOptTo},
                                 {"count", required_argument, nullptr, 'n'},
                                 {"follow", no_argument, nullptr, 'f'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  std::vector<std::string> modes;
  bool bTimeline = false;
  orvtools::Filter &filter = pOptions->filter;
  auto setMode = [&](Mode mode, const char *pszName) {
    pOptions->mode = mode;
    modes.emplace_back(pszName);
  };
  const int iStatus = orvtools::ParseEachOption(
      kTool, argc, argv, "jct::p:s:q:n:fh", kLong, &PrintUsage, pbStop, [&](int iOpt) {
        long lValue = 0;
        uint64_t qwValue = 0;
        double dValue = 0;
        UtcNanos llTime = 0;
        UtcNanos llUnit = 0;
        switch (iOpt) {
          case 'j':
            setMode(Mode::kJson, "--json");
            return kExitOk;
          case 'c':
            setMode(Mode::kCheck, "--check");
            return kExitOk;
          case 't': {
            const char *pszSecs = optarg;
            // "--timeline 2 FILE": a number before the file is the interval.
            if (pszSecs == nullptr && optind < argc - 1 &&
                orvtools::ParseNumber(argv[optind], 0, DBL_MAX, &dValue))
              pszSecs = argv[optind++];
            if (pszSecs != nullptr) {
              if (!orvtools::ParseNumber(pszSecs, 1e-3, 86400, &dValue))
                return UsageError(kTool, std::string("--timeline takes seconds from 0.001 to 86400, not '") + pszSecs + "'");
              pOptions->llInterval = static_cast<UtcNanos>(dValue * 1e3 + 0.5) * 1000000;
            }
            bTimeline = true;
            return kExitOk;
          }
          case kOptCsv:
            pOptions->bCsv = true;
            return kExitOk;
          case 'p':
            setMode(Mode::kPlot, "--plot");
            pOptions->strOut = optarg;
            return kExitOk;
          case kOptPcap:
            setMode(Mode::kPcap, "--pcap");
            pOptions->strOut = optarg;
            return kExitOk;
          case 's':
            if (!orvtools::ParseInt(optarg, INT32_MIN, INT32_MAX, &lValue))
              return UsageError(kTool, std::string("--sensor takes a sensor index, not '") + optarg + "'");
            filter.sensor = static_cast<int32_t>(lValue);
            return kExitOk;
          case 'q':
            if (!orvtools::ParseInt(optarg, 0, 1, &lValue))
              return UsageError(kTool, std::string("--queue takes 0 or 1, not '") + optarg + "'");
            filter.queue = static_cast<int32_t>(lValue);
            return kExitOk;
          case kOptFrom:
          case kOptTo:
            if (!orvtools::ParseUtcTime(optarg, &llTime, &llUnit)) {
              return UsageError(kTool, Printf("%s takes a UTC time like 2025-01-10T14:03:22.517Z, not '%s'",
                                              iOpt == kOptFrom ? "--from" : "--to", optarg));
            }
            if (iOpt == kOptFrom) {
              filter.from = llTime;
            } else {
              filter.to = llTime + (llUnit - 1);
            }
            return kExitOk;
          case 'n':
            if (!orvtools::ParseUnsigned(optarg, 1, UINT64_MAX, &qwValue))
              return UsageError(kTool, std::string("--count takes a number of records from 1, not '") + optarg + "'");
            filter.count = qwValue;
            return kExitOk;
          case 'f':
            pOptions->bFollow = true;
            return kExitOk;
          default:
            return orvtools::kExitUsage;
        }
      });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (bTimeline && pOptions->mode != Mode::kPlot) setMode(Mode::kTimeline, "--timeline");
  if (pOptions->bCsv && !bTimeline) return UsageError(kTool, "--csv goes with --timeline");
  if (modes.size() > 1)
    return UsageError(kTool, modes[0] + " and " + modes[1] + " exclude each other");
  if (pOptions->bFollow && pOptions->mode == Mode::kSummary) pOptions->mode = Mode::kJson;
  if (pOptions->bFollow && pOptions->mode != Mode::kJson && pOptions->mode != Mode::kTimeline)
    return UsageError(kTool, "--follow goes with --json or --timeline");
  if (filter.from && filter.to && *filter.from > *filter.to)
    return UsageError(kTool, "--from is later than --to");
  if (optind == argc) return UsageError(kTool, "missing capture file");
  if (argc - optind > 1)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind + 1] + "'");
  pOptions->strPath = argv[optind];
  return kExitOk;
}

int FileError(const std::string &strPath, const Fault &fault) {
  return orvtools::Failure(kTool, strPath + ": " + orvtools::Describe(fault));
}

std::string JsonEscape(const std::string &strText) {
  std::string strOut;
  for (const char c : strText) {
    if (c == '"' || c == '\\') {
      strOut += '\\';
      strOut += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char szEscape[8];
      std::snprintf(szEscape, sizeof szEscape, "\\u%04x", static_cast<unsigned>(c));
      strOut += szEscape;
    } else {
      strOut += c;
    }
  }
  return strOut;
}

void PrintJson(const CaptureRecord &record, const std::optional<Fault> &fault) {
  std::printf("{\"record\":%" PRIu64 ",\"offset\":%" PRIu64 ",\"sensor\":%" PRId32
              ",\"tick\":%" PRIu32 ",\"size\":%" PRIu32,
              record.qwNumber, record.qwOffset, record.iSensorIndex, record.dwTick,
              record.dwLength);
  RecordView view{};
  if (orvtools::ViewRecord(record, &view)) {
    std::printf(",\"time\":\"%s\",\"queue\":%" PRId32 ",\"frames\":%" PRIu32
                ",\"frame_length\":%" PRIu32,
                orvtools::UtcTime(view.llSeconds, view.dwNanoseconds, 9).c_str(), view.iQueue, view.dwFrames,
                view.dwFrameLength);
    const uint32_t cFrames = orvtools::FramesPresent(record, view);
    std::string strTypes, strSums, strSeqs;
    for (uint32_t i = 0; i < cFrames; ++i) {
      const unsigned char *pFrame = orvtools::FrameAt(record, i, view.dwFrameLength);
      const char *pszComma = i == 0 ? "" : ",";
      const bool bSumOk = orvtools::GetLe32(pFrame + orvtools::kFrameChecksumAt) ==
                          orvtools::FrameChecksum(pFrame + orvtools::kFrameHeaderSize,
                                                  view.dwFrameLength - orvtools::kFrameHeaderSize);
      strTypes += pszComma + std::to_string(orvtools::GetLe32(pFrame + orvtools::kFrameTypeAt));
      strSums += std::string(pszComma) + (bSumOk ? "true" : "false");
      strSeqs += pszComma + std::to_string(orvtools::GetLe32(pFrame + orvtools::kFrameSeqAt));
    }
    std::printf(",\"types\":[%s],\"checksums_ok\":[%s],\"seq\":[%s]", strTypes.c_str(),
                strSums.c_str(), strSeqs.c_str());
  }
  if (fault) {
    std::printf(",\"well_formed\":false,\"fault\":\"%s\"}\n",
                JsonEscape(orvtools::Describe(*fault)).c_str());
  } else {
    std::printf(",\"well_formed\":true}\n");
  }
}

struct Tally {
  uint64_t qwRecords = 0;
  uint64_t qwFrames = 0;
};

class Summary {
 public:
  void Add(const CaptureRecord &record, const std::optional<Fault> &fault) {
    ++m_qwRecords;
    m_qwBytes += record.dwLength;
    if (fault) {
      if (m_qwMalformed++ == 0) m_strFirstFault = orvtools::Describe(*fault);
      return;
    }
    RecordView view{};
    orvtools::ViewRecord(record, &view);
    AddTime(view);
    for (Tally *pTally : {&m_queues[view.iQueue], &m_sensors[record.iSensorIndex]}) {
      ++pTally->qwRecords;
      pTally->qwFrames += view.dwFrames;
    }
    Sequence &seq = m_sequences[{record.iSensorIndex, view.iQueue + 1}];
    for (uint32_t i = 0; i < view.dwFrames; ++i) {
      seq.Add(orvtools::GetLe32(orvtools::FrameAt(record, i, view.dwFrameLength) +
                                orvtools::kFrameSeqAt));
    }
  }

  // bUnclosed: the file ended without the end entry of its version.
  void Print(const std::string &strPath, uint32_t dwVersion, bool bUnclosed) const {
    std::printf("%s: capture format %" PRIu32 ", %" PRIu64 " records, %" PRIu64
                " bytes of records\n",
                orvtools::Printable(strPath).c_str(), dwVersion, m_qwRecords, m_qwBytes);
    if (m_bTimed) {
      // In unsigned arithmetic: the difference of any two times fits, their
      // signed difference need not.
      const uint64_t qwSeconds =
          static_cast<uint64_t>(m_last.first) - static_cast<uint64_t>(m_first.first);
      const double dSpan =
          static_cast<double>(qwSeconds) +
          (static_cast<double>(m_last.second) - static_cast<double>(m_first.second)) / 1e9;
      std::printf("time: %s to %s (%.3f s)\n", orvtools::UtcTime(m_first.first, m_first.second, 3).c_str(),
                  orvtools::UtcTime(m_last.first, m_last.second, 3).c_str(), dSpan);
    }
    for (const auto &[iQueue, tally] : m_queues) {
      std::printf("queue %" PRId32 " (type %" PRId32 "): %" PRIu64 " records, %" PRIu64 " frames\n",
                  iQueue, iQueue + 1, tally.qwRecords, tally.qwFrames);
    }
    for (const auto &[iSensor, tally] : m_sensors) {
      std::printf("sensor %" PRId32 ": %" PRIu64 " records, %" PRIu64 " frames\n", iSensor,
                  tally.qwRecords, tally.qwFrames);
    }
    for (const auto &[key, seq] : m_sequences) PrintSequence(key.first, key.second, seq);
    std::printf("malformed records: %" PRIu64 "%s%s\n", m_qwMalformed,
                m_qwMalformed ? ", the first at " : "", m_strFirstFault.c_str());
    if (bUnclosed) std::printf("%s\n", kUnclosed);
  }

 private:
  using Time = std::pair<int64_t, uint32_t>;

  void AddTime(const RecordView &view) {
    const Time t{view.llSeconds, view.dwNanoseconds};
    if (!m_bTimed || t < m_first) m_first = t;
    if (!m_bTimed || t > m_last) m_last = t;
    m_bTimed = true;
  }

  static std::string Losses(const Segment &seg) {
    if (seg.qwGaps == 0 && seg.qwBackwards == 0) return "no gaps";
    return Printf("%" PRIu64 " gaps, %" PRIu64 " frames missing, %" PRIu64 " out of order",
                  seg.qwGaps, seg.qwMissing, seg.qwBackwards);
  }

  static void PrintSequence(int32_t iSensor, int32_t iType, const Sequence &seq) {
    std::printf("sequence of sensor %" PRId32 ", type %" PRId32 ": ", iSensor, iType);
    if (seq.segments.size() == 1) {
      const Segment &seg = seq.segments.front();
      std::printf("%" PRIu32 " to %" PRIu32 ", %s\n", seg.dwFirst, seg.dwLast, Losses(seg).c_str());
      return;
    }
    Segment total;
    for (const Segment &seg : seq.segments) {
      total.qwGaps += seg.qwGaps;
      total.qwMissing += seg.qwMissing;
      total.qwBackwards += seg.qwBackwards;
    }
    std::printf("%zu segments (the vehicle restarted), %s\n", seq.segments.size(),
                Losses(total).c_str());
    for (size_t i = 0; i < seq.segments.size(); ++i) {
      const Segment &seg = seq.segments[i];
      std::printf("  segment %zu: %" PRIu32 " to %" PRIu32 ", %s\n", i + 1, seg.dwFirst,
                  seg.dwLast, Losses(seg).c_str());
    }
  }

  uint64_t m_qwRecords = 0;
  uint64_t m_qwBytes = 0;
  uint64_t m_qwMalformed = 0;
  std::string m_strFirstFault;
  bool m_bTimed = false;
  Time m_first{};
  Time m_last{};
  std::map<int32_t, Tally> m_queues;
  std::map<int32_t, Tally> m_sensors;
  std::map<std::pair<int32_t, int32_t>, Sequence> m_sequences;  // by sensor, frame type
};


volatile sig_atomic_t g_bStop = 0;

void OnStop(int) { g_bStop = 1; }

// Ctrl-C ends a follow at the next poll: no restart, so a wait ends at once.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  for (const int iSignal : {SIGINT, SIGTERM}) sigaction(iSignal, &action, nullptr);
}

// What the timeline's rows go to: the terminal's table or CSV, or the rows kept
// for the picture.
class RowSink {
 public:
  explicit RowSink(const Options &options)
      : m_options(options), m_writer(stdout, options.llInterval, options.bCsv) {}

  void Row(const orvtools::TimelineRow &row) {
    if (m_options.mode == Mode::kPlot) {
      m_rows.push_back(row);
      return;
    }
    m_writer.Row(row);
    if (m_options.bFollow) std::fflush(stdout);
  }

  const std::vector<orvtools::TimelineRow> &Rows() const { return m_rows; }

 private:
  const Options &m_options;
  orvtools::TimelineWriter m_writer;
  std::vector<orvtools::TimelineRow> m_rows;
};

std::string BaseName(const std::string &strPath) {
  const size_t i = strPath.find_last_of('/');
  return i == std::string::npos ? strPath : strPath.substr(i + 1);
}

UtcNanos NowUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return orvtools::ToNanos(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

int WritePicture(const Options &options, const std::vector<orvtools::TimelineRow> &rows) {
  FILE *pOut = std::fopen(options.strOut.c_str(), "w");
  if (pOut == nullptr) {
    return orvtools::Failure(kTool,
                             "cannot write " + options.strOut + ": " + std::strerror(errno));
  }
  orvtools::WritePlot(pOut, rows, options.llInterval, BaseName(options.strPath));
  const bool bWritten = std::ferror(pOut) == 0;
  if (std::fclose(pOut) != 0 || !bWritten)
    return orvtools::Failure(kTool, "cannot write " + options.strOut);
  std::printf("%s: wrote %s: %zu intervals of %g s\n", kTool, orvtools::Printable(options.strOut).c_str(),
              rows.size(), static_cast<double>(options.llInterval) / 1e9);
  return kExitOk;
}

int Run(const Options &options) {
  CaptureReader reader;
  orvtools::Timeline *pTimeline = nullptr;  // set once the timeline exists
  if (options.bFollow) {
    InstallStopHandlers();
    reader.Follow([&pTimeline] {
      if (g_bStop) return false;
      std::this_thread::sleep_for(kFollowPoll);
      if (pTimeline != nullptr) pTimeline->Tick(NowUtc());
      return g_bStop == 0;
    });
  }
  Fault fault;
  if (!reader.Open(options.strPath, &fault)) {
    if (options.bFollow && g_bStop) return kExitOk;
    return FileError(options.strPath, fault);
  }
#ifdef ORVANE_HAVE_PCAP
  orvtools::PcapOut pcap(reader.VehicleAddress(), reader.Port());
#endif
  orvtools::Filter filter = options.filter;
  Summary summary;
  RowSink rows(options);
  orvtools::Timeline timeline(options.llInterval, options.bFollow,
                              [&](const orvtools::TimelineRow &row) { rows.Row(row); });
  const bool bTimeline = options.mode == Mode::kTimeline || options.mode == Mode::kPlot;
  if (bTimeline) pTimeline = &timeline;
  CaptureEntry entry;
  // Read to the end of the file without the end entry that version 2 closes with.
  const auto unclosed = [&reader] {
    return reader.Version() == orvtools::kCaptureVersion && !reader.Ended();
  };
  bool bUnclosed = false;
  uint64_t qwRecords = 0;
  uint64_t qwMalformed = 0;
  std::string strFirstFault;
  while (!filter.Done()) {
    const CaptureReader::Result result = reader.NextEntry(&entry, &fault);
    if (result == CaptureReader::Result::kEnd) {
      bUnclosed = unclosed();
      break;
    }
    if (result == CaptureReader::Result::kFault) {
      // Ctrl-C while the writer was inside an entry.
      if (options.bFollow && g_bStop) break;
      if (options.mode == Mode::kSummary)
        summary.Print(options.strPath, reader.Version(), unclosed());
      return FileError(options.strPath, fault);
    }
    if (!filter.Keep(entry)) {
      if (bTimeline && entry.dwType == orvtools::kEntryStatistics) timeline.Baseline(entry.statistics);
      continue;
    }
    if (entry.dwType != orvtools::kEntryRecord) {
      if (bTimeline) timeline.Add(entry);
      continue;
    }
    const CaptureRecord &record = entry.record;
    ++qwRecords;
    const std::optional<Fault> recordFault = orvtools::CheckRecord(record);
    if (recordFault && qwMalformed++ == 0) strFirstFault = orvtools::Describe(*recordFault);
    switch (options.mode) {
      case Mode::kJson:
        PrintJson(record, recordFault);
        if (options.bFollow) std::fflush(stdout);
        break;
      case Mode::kSummary:
        summary.Add(record, recordFault);
        break;
      case Mode::kCheck:
        if (recordFault) return FileError(options.strPath, *recordFault);
        break;
      case Mode::kTimeline:
      case Mode::kPlot:
        // A malformed record's counts cannot be trusted; it fails the run below.
        if (!recordFault) timeline.Add(entry);
        break;
      case Mode::kPcap:
#ifdef ORVANE_HAVE_PCAP
        if (!recordFault) pcap.Add(record);
#endif
        break;
    }
  }
  int iStatus = kExitOk;
  if (bTimeline && !options.bFollow && timeline.Rows() > orvtools::Timeline::kMostRows) {
    return orvtools::Failure(
        kTool, options.strPath +
                   Printf(": the capture spans %" PRIu64 " intervals of %g s, more than %" PRIu64
                          "; give --timeline a longer interval, or --from and --to",
                          timeline.Rows(),
                      static_cast<double>(options.llInterval) / 1e9,
                      orvtools::Timeline::kMostRows));
  }
  if (bTimeline) timeline.Finish();
  if (options.mode == Mode::kSummary) summary.Print(options.strPath, reader.Version(), bUnclosed);
  if (options.mode == Mode::kPlot) iStatus = WritePicture(options, rows.Rows());
#ifdef ORVANE_HAVE_PCAP
  if (options.mode == Mode::kPcap) {
    uint64_t qwDatagrams = 0;
    const std::string strError = pcap.Write(options.strOut, &qwDatagrams);
    if (!strError.empty()) return orvtools::Failure(kTool, strError);
    std::printf("%s: wrote %s: %" PRIu64 " datagrams to port %u%s%s\n", kTool,
                orvtools::Printable(options.strOut).c_str(), qwDatagrams, reader.Port(),
                pcap.Note().empty() ? "" : ", ", pcap.Note().c_str());
  }
#endif
  if (qwMalformed > 0) {
    return orvtools::Failure(kTool, options.strPath + ": " +
                                        Printf("%" PRIu64 " malformed record%s, the first at ",
                                               qwMalformed, qwMalformed == 1 ? "" : "s") +
                                        strFirstFault);
  }
  if (options.mode == Mode::kCheck) {
    std::printf("%s: %" PRIu64 " records, all well-formed\n",
                orvtools::Printable(options.strPath).c_str(), qwRecords);
    if (bUnclosed) return orvtools::Failure(kTool, options.strPath + ": " + kUnclosed);
  }
  return iStatus;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  bool bStop = false;
  const int iStatus = ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
#ifndef ORVANE_HAVE_PCAP
  if (options.mode == Mode::kPcap)
    return UsageError(kTool, "--pcap is not available: built without libpcap");
#endif
  return Run(options);
}
