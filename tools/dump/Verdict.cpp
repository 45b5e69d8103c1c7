/*
 * Sorts one datagram into a cause and then words that cause as text. Judge lets CNetworkFrame test
 * the bytes and asks its questions one after another, the first that fails giving the verdict;
 * VerdictText adds the number Judge stored, and CauseText supplies the bare words to it.
 */
#include "tools/dump/Verdict.h"

#include "OrvaneFrame.h"
#include "frames/NetworkFrame.h"

namespace orvdump {

Verdict Judge(const unsigned char *pbyData, size_t cbLength) {
  if (cbLength == 0) return {Cause::kEmpty, 0};
  // A UDP datagram is far shorter than a DWORD can count.
  const DWORD dwLength = static_cast<DWORD>(cbLength);
  const CNetworkFrame frame(pbyData, dwLength);
  if (!frame.IsValid()) {
    // IsValid gives no reason, so the length tells the two apart: below kFrameHeaderSize it is
    // kShort, otherwise the checksum. Zero bytes would count as kShort too, hence the earlier test
    // for empty.
    return {dwLength < kFrameHeaderSize ? Cause::kShort : Cause::kBadChecksum, 0};
  }
  const DWORD dwType = frame.GetType();
  if (dwType != ORVANE_FRAME_TYPE_1 && dwType != ORVANE_FRAME_TYPE_2) {
    return {Cause::kUnknownType, dwType};
  }
  if (dwLength != ORVANE_FRAME_LENGTH) return {Cause::kWrongLength, dwLength};
  return {Cause::kOk, dwType == ORVANE_FRAME_TYPE_1 ? 0u : 1u};
}

const char *CauseText(Cause eCause) {
  switch (eCause) {
    case Cause::kOk:
      return "ok";
    case Cause::kEmpty:
      return "empty";
    case Cause::kShort:
      return "shorter than its header";
    case Cause::kBadChecksum:
      return "bad checksum";
    case Cause::kUnknownType:
      return "unknown type";
    case Cause::kWrongLength:
      return "wrong length";
  }
  return "";
}

std::string VerdictText(const Verdict &verdict) {
  switch (verdict.eCause) {
    case Cause::kOk:
      return "ok queue " + std::to_string(verdict.dwValue);
    case Cause::kUnknownType:
    case Cause::kWrongLength:
      return std::string("refused: ") + CauseText(verdict.eCause) + " " +
             std::to_string(verdict.dwValue);
    default:
      return std::string("refused: ") + CauseText(verdict.eCause);
  }
}

}  // namespace orvdump
