// orvane-records: reads a capture file of orvane-host. A summary by default, one
// JSON object per record with --json, a structural check of every record with
// --check.
#include <getopt.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/Capture.h"
#include "tools/ToolSupport.h"

namespace {

using orvtools::CaptureReader;
using orvtools::CaptureRecord;
using orvtools::Fault;
using orvtools::RecordView;

using orvtools::kExitOk;
using orvtools::Printf;
using orvtools::UsageError;

constexpr int kExitFault = orvtools::kExitFailure;  // a fault in the file, or it cannot be read
constexpr char kTool[] = "orvane-records";

enum class Mode { kSummary, kJson, kCheck };

struct Options {
  Mode mode = Mode::kSummary;
  std::string strPath;
};

void PrintUsage(FILE *pTo) {
  std::fprintf(
      pTo,
      "Usage: %s [--json | --check] FILE\n"
      "Reads a capture file written by orvane-host (\"-\" reads standard input).\n"
      "\n"
      "  (no option)  summary: records and frames per queue and per sensor, time span,\n"
      "               gaps in the vehicle's sequence numbers, malformed records\n"
      "  -j, --json   one JSON object per record, one per line\n"
      "  -c, --check  verify the structure of every record; stop at the first fault\n"
      "  -h, --help   this text\n"
      "      --version  the tool's version and the module version it reads\n"
      "\n"
      "Exit status: 0 fine, 1 a fault in the file (a malformed record, in every mode) or\n"
      "the file cannot be read, 2 bad usage.\n",
      kTool);
}

// Returns kExitOk to run, another exit status to stop with (after --help: 0).
int ParseOptions(int argc, char **argv, Options *pOptions, bool *pbStop) {
  static const option kLong[] = {{"json", no_argument, nullptr, 'j'},
                                 {"check", no_argument, nullptr, 'c'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, orvtools::kVersionOption},
                                 {nullptr, 0, nullptr, 0}};
  bool bJson = false;
  bool bCheck = false;
  const int iStatus =
      orvtools::ParseEachOption(argc, argv, ":jch", kLong, &PrintUsage, pbStop, [&](int iOpt) {
        switch (iOpt) {
          case 'j':
            bJson = true;
            return kExitOk;
          case 'c':
            bCheck = true;
            return kExitOk;
          default:
            // The whole argument, also for a short option among others ("-jx").
            return UsageError(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
        }
      });
  if (iStatus != kExitOk || *pbStop) return iStatus;
  if (bJson && bCheck) return UsageError(kTool, "--json and --check exclude each other");
  if (optind == argc) return UsageError(kTool, "missing capture file");
  if (argc - optind > 1)
    return UsageError(kTool, std::string("unexpected argument '") + argv[optind + 1] + "'");
  pOptions->mode = bJson ? Mode::kJson : bCheck ? Mode::kCheck : Mode::kSummary;
  pOptions->strPath = argv[optind];
  return kExitOk;
}

int FileError(const std::string &strPath, const Fault &fault) {
  std::fprintf(stderr, "%s: %s: %s\n", kTool, strPath.c_str(), orvtools::Describe(fault).c_str());
  return kExitFault;
}

// "2025-01-10T14:03:22.517Z" with cDigits digits of the second's fraction.
std::string UtcTime(int64_t llSeconds, uint32_t dwNanoseconds, int cDigits) {
  const auto t = static_cast<time_t>(llSeconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char szDate[32];
  std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &parts);
  uint32_t dwFraction = dwNanoseconds;
  for (int i = cDigits; i < 9; ++i) dwFraction /= 10;
  char szTime[64];
  std::snprintf(szTime, sizeof szTime, "%s.%0*" PRIu32 "Z", szDate, cDigits, dwFraction);
  return szTime;
}

// The frames of a record that lie wholly inside it, also for a damaged record.
uint32_t FramesPresent(const CaptureRecord &record, const RecordView &view) {
  const uint32_t L = view.dwFrameLength;
  if (L < orvtools::kFrameSeqAt + 4 || record.dwLength < orvtools::kRecordOverhead) return 0;
  const uint32_t dwRoom = static_cast<uint32_t>((record.dwLength - orvtools::kRecordOverhead) / L);
  return view.dwFrames < dwRoom ? view.dwFrames : dwRoom;
}

std::string JsonEscape(const std::string &strText) {
  std::string strOut;
  for (const char c : strText) {
    // These two need only a backslash in front. The cast in the next test matters where char is
    // signed: a UTF-8 byte would be negative, hence below 0x20, and be escaped wrongly.
    if (c == '"' || c == '\\') {
      strOut += '\\';
      strOut += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape takes six characters and the final zero, so eight bytes are enough.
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
                UtcTime(view.llSeconds, view.dwNanoseconds, 9).c_str(), view.iQueue, view.dwFrames,
                view.dwFrameLength);
    const uint32_t cFrames = FramesPresent(record, view);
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

// A stretch of the vehicle's sequence numbers without a restart.
struct Segment {
  uint32_t dwFirst = 0;
  uint32_t dwLast = 0;
  uint64_t qwGaps = 0;
  uint64_t qwMissing = 0;
  uint64_t qwBackwards = 0;  // repeated or earlier than the one before
};

// The vehicle's sequence numbers of one frame type as one sensor received them.
// A number that falls back to 0, or further back than reordering on the way can
// explain, is a vehicle that restarted: it opens a new segment, so that the
// losses of each run are counted against that run.
struct Sequence {
  static constexpr uint32_t kReorderWindow = 1024;

  std::vector<Segment> segments;

  void Add(uint32_t dwSeq) {
    if (segments.empty() || StartsOver(segments.back(), dwSeq)) {
      segments.push_back(Segment{dwSeq, dwSeq, 0, 0, 0});
      return;
    }
    Segment &seg = segments.back();
    if (dwSeq == seg.dwLast + 1) {
      seg.dwLast = dwSeq;
    } else if (dwSeq > seg.dwLast) {
      ++seg.qwGaps;
      seg.qwMissing += dwSeq - seg.dwLast - 1;
      seg.dwLast = dwSeq;
    } else {
      ++seg.qwBackwards;
    }
  }

 private:
  static bool StartsOver(const Segment &seg, uint32_t dwSeq) {
    if (dwSeq >= seg.dwLast) return false;
    return dwSeq == 0 || seg.dwLast - dwSeq > kReorderWindow;
  }
};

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
      // Only the first fault's text is kept. A malformed record counts in the record and byte
      // totals but in no queue, sensor, time span or sequence: with 10 records of which 2 are
      // malformed, the queue lines add up to 8.
      if (m_qwMalformed++ == 0) m_strFirstFault = orvtools::Describe(*fault);
      return;
    }
    RecordView view{};
    // The result is not tested because a record that reaches this line has passed CheckRecord.
    orvtools::ViewRecord(record, &view);
    AddTime(view);
    // Each record is counted twice, once by queue and once by sensor. The maps create a zeroed
    // Tally on first use, so Print lists only queues and sensors that occurred.
    for (Tally *pTally : {&m_queues[view.iQueue], &m_sensors[record.iSensorIndex]}) {
      ++pTally->qwRecords;
      pTally->qwFrames += view.dwFrames;
    }
    // Frames are numbered separately per sensor and frame type, and the type is the queue number
    // plus one. Mixing two streams in one Sequence would show gaps that are not there.
    Sequence &seq = m_sequences[{record.iSensorIndex, view.iQueue + 1}];
    for (uint32_t i = 0; i < view.dwFrames; ++i) {
      seq.Add(orvtools::GetLe32(orvtools::FrameAt(record, i, view.dwFrameLength) +
                                orvtools::kFrameSeqAt));
    }
  }

  void Print(const std::string &strPath, uint32_t dwVersion) const {
    std::printf("%s: capture format %" PRIu32 ", %" PRIu64 " records, %" PRIu64
                " bytes of records\n",
                strPath.c_str(), dwVersion, m_qwRecords, m_qwBytes);
    if (m_bTimed) {
      const double dSpan =
          static_cast<double>(m_last.first - m_first.first) +
          (static_cast<double>(m_last.second) - static_cast<double>(m_first.second)) / 1e9;
      std::printf("time: %s to %s (%.3f s)\n", UtcTime(m_first.first, m_first.second, 3).c_str(),
                  UtcTime(m_last.first, m_last.second, 3).c_str(), dSpan);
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
  }

 private:
  using Time = std::pair<int64_t, uint32_t>;

  // Keeps the earliest and the latest time, not those of the first and last record, so records out
  // of time order do not shorten the span. The pair compares seconds first, then nanoseconds.
  // m_bTimed makes the first record set both ends; the zero defaults would otherwise count as a
  // time.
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
    // Only the three loss counters are added up. First and last numbers have no meaning across
    // segments, so they are printed per segment below.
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

int Run(const Options &options) {
  CaptureReader reader;
  Fault fault;
  if (!reader.Open(options.strPath, &fault)) return FileError(options.strPath, fault);
  Summary summary;
  CaptureRecord record;
  uint64_t qwRecords = 0;
  uint64_t qwMalformed = 0;
  std::string strFirstFault;
  for (;;) {
    const CaptureReader::Result result = reader.Next(&record, &fault);
    if (result == CaptureReader::Result::kEnd) break;
    if (result == CaptureReader::Result::kFault) {
      if (options.mode == Mode::kSummary) summary.Print(options.strPath, reader.Version());
      return FileError(options.strPath, fault);
    }
    ++qwRecords;
    const std::optional<Fault> recordFault = orvtools::CheckRecord(record);
    if (recordFault && qwMalformed++ == 0) strFirstFault = orvtools::Describe(*recordFault);
    if (options.mode == Mode::kJson) {
      PrintJson(record, recordFault);
    } else if (options.mode == Mode::kSummary) {
      summary.Add(record, recordFault);
    } else if (recordFault) {
      return FileError(options.strPath, *recordFault);
    }
  }
  if (options.mode == Mode::kSummary) summary.Print(options.strPath, reader.Version());
  if (qwMalformed > 0) {
    std::fprintf(stderr, "%s: %s: %" PRIu64 " malformed record%s, the first at %s\n", kTool,
                 options.strPath.c_str(), qwMalformed, qwMalformed == 1 ? "" : "s",
                 strFirstFault.c_str());
    return kExitFault;
  }
  if (options.mode == Mode::kCheck) {
    std::printf("%s: %" PRIu64 " records, all well-formed\n", options.strPath.c_str(), qwRecords);
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  bool bStop = false;
  const int iStatus = ParseOptions(argc, argv, &options, &bStop);
  if (iStatus != kExitOk || bStop) return iStatus;
  return Run(options);
}
