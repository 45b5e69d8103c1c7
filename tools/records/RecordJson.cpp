/*
 * Prints a record's JSON object in pieces straight to standard output: header fields first, then
 * block fields and per-frame arrays if the record can be viewed, and the verdict last. Both
 * verdict branches close the object and end the line, so a damaged record still gives one whole
 * line, merely without the keys that could not be read.
 */
#include "tools/records/RecordJson.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/common/RecordLayout.h"
#include "tools/records/UtcTime.h"

namespace orvrecords {

using orvtools::CaptureRecord;
using orvtools::Fault;
using orvtools::RecordView;

namespace {

std::string JsonEscape(const std::string &strText) {
  std::string strOut;
  for (const char c : strText) {
    if (c == '"' || c == '\\') {
      strOut += '\\';
      strOut += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char szEscape[8];
      // The value is below 0x20 here, so the escape takes six characters and a terminator, within
      // the eight of the buffer.
      std::snprintf(szEscape, sizeof szEscape, "\\u%04x", static_cast<unsigned>(c));
      strOut += szEscape;
    } else {
      strOut += c;
    }
  }
  return strOut;
}

}  // namespace

void PrintJson(const CaptureRecord &record, const std::optional<Fault> &fault) {
  std::printf("{\"record\":%" PRIu64 ",\"offset\":%" PRIu64 ",\"sensor\":%" PRId32
              ",\"tick\":%" PRIu32 ",\"size\":%" PRIu32,
              record.qwNumber, record.qwOffset, record.iSensorIndex, record.dwTick,
              record.dwLength);
  RecordView view{};
  if (orvtools::ViewRecord(record, &view)) {
    std::printf(",\"time\":\"%s\",\"queue\":%" PRId32 ",\"frames\":%" PRIu32
                ",\"frame_length\":%" PRIu32,
                orvtools::UtcTime(view.llSeconds, view.dwNanoseconds, 9).c_str(), view.iQueue,
                view.dwFrames, view.dwFrameLength);
    // The arrays get this many elements, while "frames" above is the view's own count, so the two
    // are separate figures.
    const uint32_t cFrames = orvtools::FramesPresent(record, view);
    std::string strTypes, strSums, strSeqs;
    for (uint32_t i = 0; i < cFrames; ++i) {
      const unsigned char *pFrame = orvtools::FrameAt(record, i, view.dwFrameLength);
      const char *pszComma = i == 0 ? "" : ",";
      // The checksum is computed over the bytes after the frame header only; the type and sequence
      // number printed beside it are not covered.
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

}  // namespace orvrecords
