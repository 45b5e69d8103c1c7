#include "tools/common/RecordLayout.h"

#include <cinttypes>
#include <string>
#include <utility>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

// Checks one record field by field, in the order of the bytes, so that the first
// fault reported is the one with the lowest offset.
class RecordChecker {
 public:
  explicit RecordChecker(const CaptureRecord &record) : m_record(record) {}

  std::optional<Fault> Run() {
    if (m_record.dwReserved != 0) {
      return HeaderFault(
          0, Printf("record header word 0 is %" PRIu32 ", expected 0", m_record.dwReserved));
    }
    const uint32_t n = m_record.dwLength;
    if (n < kRecordOverhead + kFrameLength || (n - kRecordOverhead) % kFrameLength != 0) {
      return HeaderFault(12,
                         Printf("record length %" PRIu32 " is not 100 + n * 128 with n >= 1", n));
    }
    if (auto fault = CheckRecordFrame()) return fault;
    if (auto fault = CheckFrameSetHeader()) return fault;
    if (auto fault = CheckFrames()) return fault;
    return Expect32(n - 4, 0, "trailer");
  }

 private:
  const unsigned char *At(size_t cbOffset) const { return m_record.bytes.data() + cbOffset; }

  Fault HeaderFault(size_t cbField, std::string strWhat) const {
    return Fault{m_record.qwNumber, m_record.qwOffset + cbField, std::move(strWhat)};
  }
  Fault RecordFault(size_t cbOffset, std::string strWhat) const {
    return Fault{m_record.qwNumber, m_record.qwOffset + kRecordHeaderSize + cbOffset,
                 std::move(strWhat)};
  }

  std::optional<Fault> Expect16(size_t cbOffset, uint16_t wExpected, const char *pszField) const {
    const uint16_t wValue = GetLe16(At(cbOffset));
    if (wValue == wExpected) return std::nullopt;
    return RecordFault(cbOffset, Printf("%s is %u, expected %u", pszField, wValue, wExpected));
  }
  std::optional<Fault> Expect32(size_t cbOffset, uint32_t dwExpected, const char *pszField) const {
    const uint32_t dwValue = GetLe32(At(cbOffset));
    if (dwValue == dwExpected) return std::nullopt;
    return RecordFault(
        cbOffset, Printf("%s is %" PRIu32 ", expected %" PRIu32, pszField, dwValue, dwExpected));
  }
  std::optional<Fault> ExpectZeros(size_t cbFrom, size_t cbTo) const {
    for (size_t i = cbFrom; i < cbTo; ++i) {
      if (*At(i) != 0)
        return RecordFault(i, Printf("reserved byte %zu is 0x%02x, expected 0", i, *At(i)));
    }
    return std::nullopt;
  }

  std::optional<Fault> CheckRecordFrame() const {
    if (auto f = Expect16(kRecordVersionAt, kRecordVersion, "record frame version")) return f;
    if (auto f = Expect16(kRecordDataOffsetAt, kRecordDataOffset, "data offset")) return f;
    const uint32_t dwSync = GetLe32(At(kRecordSyncAt));
    if (dwSync != kRecordSync) {
      return RecordFault(
          kRecordSyncAt,
          Printf("sync word is 0x%08" PRIx32 ", expected 0x%08" PRIx32, dwSync, kRecordSync));
    }
    if (auto f = Expect32(kRecordSizeAt, m_record.dwLength, "record size")) return f;
    if (auto f = ExpectZeros(12, kRecordTimeAt)) return f;
    const int64_t llSeconds = GetLe64(At(kRecordTimeAt));
    if (llSeconds < 0 || llSeconds >= kEndOfYear9999) {
      return RecordFault(
          kRecordTimeAt,
          Printf("time %" PRId64 " s since 1970 is outside the years 1970 to 9999", llSeconds));
    }
    const uint32_t dwNanoseconds = GetLe32(At(kRecordTimeAt + 8));
    if (dwNanoseconds >= 1000000000u) {
      return RecordFault(kRecordTimeAt + 8,
                         Printf("time nanoseconds %" PRIu32 " exceed a second", dwNanoseconds));
    }
    if (auto f = Expect32(kRecordTypeAt, kRecordType, "record type")) return f;
    if (auto f = Expect32(kRecordDeviceAt, kDeviceId, "device identifier")) return f;
    return ExpectZeros(40, kFrameSetTickAt);
  }

  std::optional<Fault> CheckFrameSetHeader() const {
    if (auto f = Expect32(kFrameSetTickAt, m_record.dwTick, "frame-set tick")) return f;
    const auto dwFrames =
        static_cast<uint32_t>((m_record.dwLength - kRecordOverhead) / kFrameLength);
    if (auto f = Expect32(kFrameSetCountAt, dwFrames, "frame count")) return f;
    if (auto f = Expect32(kFrameSetLengthAt, kFrameLength, "frame length")) return f;
    const uint32_t dwQueue = GetLe32(At(kFrameSetQueueAt));
    if (dwQueue > 1) {
      return RecordFault(kFrameSetQueueAt,
                         Printf("queue number %" PRIu32 " is neither 0 nor 1", dwQueue));
    }
    if (dwFrames > kQueueFrames[dwQueue]) {
      return RecordFault(kFrameSetCountAt, Printf("%" PRIu32 " frames exceed the %" PRIu32
                                                  " of a queue-%" PRIu32 " record",
                                                  dwFrames, kQueueFrames[dwQueue], dwQueue));
    }
    return ExpectZeros(80, kRecordFramesAt);
  }

  std::optional<Fault> CheckFrames() const {
    const uint32_t dwFrames = GetLe32(At(kFrameSetCountAt));
    const uint32_t dwType = GetLe32(At(kFrameSetQueueAt)) + 1;
    for (uint32_t i = 0; i < dwFrames; ++i) {
      const size_t cbFrame = kRecordFramesAt + i * kFrameLength;
      const uint32_t dwFrameType = GetLe32(At(cbFrame + kFrameTypeAt));
      if (dwFrameType != dwType) {
        return RecordFault(cbFrame + kFrameTypeAt, Printf("frame %" PRIu32 " has type %" PRIu32
                                                          ", its queue takes type %" PRIu32,
                                                          i + 1, dwFrameType, dwType));
      }
      const uint32_t dwStored = GetLe32(At(cbFrame + kFrameChecksumAt));
      const uint32_t dwSum =
          FrameChecksum(At(cbFrame + kFrameHeaderSize), kFrameLength - kFrameHeaderSize);
      if (dwStored != dwSum) {
        return RecordFault(cbFrame + kFrameChecksumAt,
                           Printf("frame %" PRIu32 " checksum is 0x%08" PRIx32
                                  ", its payload sums to 0x%08" PRIx32,
                                  i + 1, dwStored, dwSum));
      }
    }
    return std::nullopt;
  }

  const CaptureRecord &m_record;  // the record checked, the caller's
};

}  // namespace

std::optional<Fault> CheckRecord(const CaptureRecord &record) {
  return RecordChecker(record).Run();
}

bool ViewRecord(const CaptureRecord &record, RecordView *pView) {
  if (record.bytes.size() < kRecordFramesAt) return false;
  const unsigned char *p = record.bytes.data();
  pView->llSeconds = GetLe64(p + kRecordTimeAt);
  pView->dwNanoseconds = GetLe32(p + kRecordTimeAt + 8);
  pView->dwTick = GetLe32(p + kFrameSetTickAt);
  pView->dwFrames = GetLe32(p + kFrameSetCountAt);
  pView->dwFrameLength = GetLe32(p + kFrameSetLengthAt);
  pView->iQueue = static_cast<int32_t>(GetLe32(p + kFrameSetQueueAt));
  return true;
}

uint32_t FramesPresent(const CaptureRecord &record, const RecordView &view) {
  const uint32_t L = view.dwFrameLength;
  const size_t cbKept = record.bytes.size();
  if (L < kFrameSeqAt + 4 || cbKept < kRecordOverhead) return 0;
  const auto dwRoom = static_cast<uint32_t>((cbKept - kRecordOverhead) / L);
  return view.dwFrames < dwRoom ? view.dwFrames : dwRoom;
}

const unsigned char *FrameAt(const CaptureRecord &record, uint32_t dwIndex,
                             uint32_t dwFrameLength) {
  return record.bytes.data() + kRecordFramesAt + static_cast<size_t>(dwIndex) * dwFrameLength;
}

}  // namespace orvtools
