// Fuzz target: the receive path, one input as a sequence of datagrams with
// arrival times, through CVehicleIF::ReceiveCallback over the fake utility library.
//
// Input: an optional 4-byte little-endian start tick, then events of
//   [control: 1 byte][length: 2 bytes LE][time step in ms: 2 bytes LE][length bytes]
// control & 3: 0 or 3 a datagram, 1 a datagram that keeps its own checksum, 2 an
// operation on the link (no bytes follow; length & 7 picks it: 0 Reset, 1 to 3
// toggle the subscription of sensor 0 to 2). A length beyond the input's end is
// cut to what is left. A datagram with control & 4 and a time step of 0 joins the
// one before it in one socket read, handed over at once through
// ReceiveBatchCallback, as the socket hands its reads to the module. control >> 3
// places a datagram's arrival within its millisecond (times 31250 ns), so the
// datagrams of one read arrive apart, and each record must carry its own first
// frame's arrival.
//
// Every record that reaches the sink is checked twice: on its own (size 100 + n *
// 128, record frame and frame-set header fields, every frame inside with a valid
// checksum and its queue's type, the trailer) and against a model of the
// reassembly that predicts, event by event, which records go to which sensor with
// which bytes. Any difference aborts with a message, which libFuzzer reports.
//
// Built with ORVANE_FUZZ_FIX_CHECKSUM, datagrams of 32 bytes or more get the right
// checksum written into them before delivery (unless control & 3 is 1), so the
// fuzzer gets past the check to the queues and records.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FakeHostUtil.h"
#include "hostutil/SensorData.h"
#include "hostutil/SystemTime.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"
#include "support/Frames.h"
#include "tests/support/TestAccess.h"

namespace {

#ifdef ORVANE_FUZZ_FIX_CHECKSUM
constexpr bool kFixChecksum = true;
#else
constexpr bool kFixChecksum = false;
#endif

constexpr unsigned short kPort = 3100;
constexpr size_t kFrameLength = 128;
constexpr size_t kOverhead = 100;  // record frame 64, frame-set header 32, trailer 4
constexpr DWORD kMaxSpan = 1000;   // ms after a record's first frame that still wait
constexpr DWORD kFramesPerRecord[2] = {25, 5};
constexpr int kSensorIndex[3] = {5, -1, 2};  // sensors 0..2; subscribed in index order

using testframes::Bytes;
using testframes::GetLe32;

[[noreturn]] void Fail(const char *pszWhat, long lDetail = 0) {
  std::fprintf(stderr, "fuzz_receive: %s (%ld)\n", pszWhat, lDetail);
  std::abort();
}

void Check(bool bOk, const char *pszWhat, long lDetail = 0) {
  if (!bOk) Fail(pszWhat, lDetail);
}

uint16_t GetLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct SinkRecord {
  tagRECORDHEADER header;
  Bytes bytes;
};

std::vector<SinkRecord> &SinkRecords() {
  static std::vector<SinkRecord> records;
  return records;
}

int Sink(void * /*pContext*/, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
         uint32_t dwLength) {
  Check(pHeader != nullptr && pbyRecord != nullptr, "sink given NULL");
  SinkRecords().push_back(SinkRecord{*pHeader, Bytes(pbyRecord, pbyRecord + dwLength)});
  return 1;
}

// The record on its own: sizes, fields, frames.
void CheckStructure(const SinkRecord &rec) {
  const Bytes &b = rec.bytes;
  const size_t cb = b.size();
  Check(rec.header.dwReserved == 0, "header reserved field");
  Check(rec.header.dwLength == cb, "header length differs from the bytes", static_cast<long>(cb));
  Check(cb > kOverhead && (cb - kOverhead) % kFrameLength == 0, "record size is not 100 + n*128",
        static_cast<long>(cb));
  const DWORD n = static_cast<DWORD>((cb - kOverhead) / kFrameLength);
  const unsigned char *p = b.data();
  Check(GetLe16(p + 0) == 4 && GetLe16(p + 2) == 60, "record frame version or data offset");
  Check(GetLe32(p + 4) == 0x0000FFFFu, "record frame sync word");
  Check(GetLe32(p + 8) == cb, "record frame size field", static_cast<long>(GetLe32(p + 8)));
  for (size_t i = 12; i < 20; ++i) Check(p[i] == 0, "record frame reserved bytes 12..19");
  // The precise time falls within the tick's millisecond.
  tagTIMEZQ zq{};
  CSystemTime::TimeStampToZqTime(rec.header.dwTime, &zq);
  int64_t llSeconds;
  std::memcpy(&llSeconds, p + 20, sizeof llSeconds);
  const int64_t llInto = (llSeconds - zq.llSeconds) * 1000000000 +
                         (static_cast<int64_t>(GetLe32(p + 28)) - zq.dwNanoseconds);
  Check(llInto >= 0 && llInto < 1000000, "record time outside its tick's millisecond",
        static_cast<long>(llInto));
  Check(GetLe32(p + 32) == 3100 && GetLe32(p + 36) == 11100, "record type or device id");
  for (size_t i = 40; i < 64; ++i) Check(p[i] == 0, "record frame reserved bytes 40..63");
  const unsigned char *s = p + 64;
  Check(GetLe32(s + 0) == rec.header.dwTime, "frame-set time differs from the header's");
  Check(GetLe32(s + 4) == n, "frame-set frame count", static_cast<long>(GetLe32(s + 4)));
  Check(GetLe32(s + 8) == kFrameLength, "frame-set frame length");
  const uint32_t uQueue = GetLe32(s + 12);
  Check(uQueue <= 1, "frame-set queue number", static_cast<long>(uQueue));
  Check(n >= 1 && n <= kFramesPerRecord[uQueue], "frame count beyond the queue's record",
        static_cast<long>(n));
  for (size_t i = 16; i < 32; ++i) Check(p[64 + i] == 0, "frame-set reserved bytes");
  for (DWORD i = 0; i < n; ++i) {
    const unsigned char *f = p + 96 + i * kFrameLength;
    Check(GetLe32(f + 8) == uQueue + 1, "frame of another type in the record",
          static_cast<long>(i));
    Check(testframes::ReferenceChecksum(f + 32, kFrameLength - 32) == GetLe32(f + 26),
          "frame with a wrong checksum in the record", static_cast<long>(i));
  }
  Check(GetLe32(p + cb - 4) == 0, "record trailer");
}

// What the module should do, kept independently of it.
class Model {
 public:
  struct Expected {
    int iSensorIndex;
    DWORD dwTime;
    Bytes bytes;
  };

  Model() { m_bSubscribed[0] = m_bSubscribed[2] = true; }

  void Datagram(const unsigned char *p, size_t cb, DWORD dwTime, DWORD dwNsIntoTick) {
    if (cb < 32) return;
    if (testframes::ReferenceChecksum(p + 32, cb - 32) != GetLe32(p + 26)) return;
    const uint32_t uType = GetLe32(p + 8);
    if (uType != 1 && uType != 2) return;
    Queue &q = m_queue[uType - 1];
    if (cb != kFrameLength) {
      q = Queue();
      return;
    }
    if (q.dwCount == 0) {
      q.dwFirst = dwTime;
      q.dwFirstNs = dwNsIntoTick;
    }
    q.frames.insert(q.frames.end(), p, p + cb);
    ++q.dwCount;
    if (q.dwCount >= kFramesPerRecord[uType - 1] ||
        static_cast<DWORD>(dwTime - q.dwFirst) > kMaxSpan) {
      Publish(q, static_cast<int>(uType - 1));
      q = Queue();
    }
  }
  void Reset() {
    m_queue[0] = Queue();
    m_queue[1] = Queue();
  }
  void Toggle(int iSensor) { m_bSubscribed[iSensor] = !m_bSubscribed[iSensor]; }
  bool Subscribed(int iSensor) const { return m_bSubscribed[iSensor]; }
  std::vector<Expected> Take() {
    std::vector<Expected> v;
    v.swap(m_expected);
    return v;
  }

 private:
  struct Queue {
    DWORD dwCount = 0;
    DWORD dwFirst = 0;
    DWORD dwFirstNs = 0;  // the first frame's arrival, ns into its tick
    Bytes frames;
  };

  void Publish(const Queue &q, int iQueue) {
    Bytes rec(kOverhead + q.frames.size(), 0);
    auto put16 = [&rec](size_t off, uint16_t v) {
      rec[off] = static_cast<unsigned char>(v);
      rec[off + 1] = static_cast<unsigned char>(v >> 8);
    };
    put16(0, 4);
    put16(2, 60);
    testframes::PutLe32(rec, 4, 0x0000FFFFu);
    testframes::PutLe32(rec, 8, static_cast<uint32_t>(rec.size()));
    tagTIMEZQ zq{};
    CSystemTime::TimeStampToZqTime(q.dwFirst, &zq);
    std::memcpy(&rec[20], &zq.llSeconds, sizeof zq.llSeconds);
    testframes::PutLe32(rec, 28, zq.dwNanoseconds + q.dwFirstNs);
    testframes::PutLe32(rec, 32, 3100);
    testframes::PutLe32(rec, 36, 11100);
    testframes::PutLe32(rec, 64, q.dwFirst);
    testframes::PutLe32(rec, 68, q.dwCount);
    testframes::PutLe32(rec, 72, static_cast<uint32_t>(kFrameLength));
    testframes::PutLe32(rec, 76, static_cast<uint32_t>(iQueue));
    std::memcpy(&rec[96], q.frames.data(), q.frames.size());
    // Subscribers in ascending order of index.
    int order[3] = {1, 2, 0};  // indices -1, 2, 5
    for (int iSensor : order) {
      if (m_bSubscribed[iSensor])
        m_expected.push_back(Expected{kSensorIndex[iSensor], q.dwFirst, rec});
    }
  }

  Queue m_queue[2];
  bool m_bSubscribed[3] = {};
  std::vector<Expected> m_expected;
};

void Compare(Model &model) {
  const std::vector<Model::Expected> expected = model.Take();
  std::vector<SinkRecord> got;
  got.swap(SinkRecords());
  Check(got.size() == expected.size(), "records delivered differ in number from the model",
        static_cast<long>(got.size()) - static_cast<long>(expected.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    CheckStructure(got[i]);
    Check(got[i].header.iSensorIndex == expected[i].iSensorIndex, "record for the wrong sensor",
          got[i].header.iSensorIndex);
    Check(got[i].header.dwTime == expected[i].dwTime, "record time differs from the model");
    Check(got[i].bytes == expected[i].bytes, "record bytes differ from the model",
          static_cast<long>(i));
  }
}

}  // namespace

// One link and its sensors for the whole run: building the interface maps two
// large queue buffers, which would cost more than the input. Each input starts it
// afresh with Reset (empty queues and record buffer, no arrival, a new socket) and
// the starting set of subscribers.
namespace {
struct Bench {
  CVehicleIF link{kPort};
  CVehicleSensor sensors[3] = {CVehicleSensor(kSensorIndex[0]), CVehicleSensor(kSensorIndex[1]),
                               CVehicleSensor(kSensorIndex[2])};
};

Bench *g_pBench = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  HostUtilSetRecordSink(&Sink, nullptr);
  g_pBench = new Bench;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData) {
  SinkRecords().clear();
  size_t pos = 0;
  DWORD dwTick = 0;
  if (cbData >= 4) {
    dwTick = GetLe32(pData);
    pos = 4;
  }
  fakehost::SetTick(dwTick);

  CVehicleIF &link = g_pBench->link;
  CVehicleSensor *sensors = g_pBench->sensors;
  Check(link.Reset(), "the link did not open its socket");
  Check(CTestAccess::FrameQueue(link, 0).GetFrameCount() == 0 &&
            CTestAccess::FrameQueue(link, 1).GetFrameCount() == 0,
        "Reset left frames in a queue");
  Model model;
  for (int i = 0; i < 3; ++i) {
    link.Unsubscribe(&sensors[i]);
    if (model.Subscribed(i)) Check(link.Subscribe(&sensors[i]), "Subscribe failed");
  }

  // The datagrams of one read, handed over together once the read is complete.
  std::vector<std::unique_ptr<unsigned char[]>> read;
  std::vector<DWORD> readLengths;
  std::vector<DWORD> readNs;
  const auto HandOver = [&]() {
    if (read.empty()) return;
    std::vector<const unsigned char *> pointers;
    for (const auto &datagram : read) pointers.push_back(datagram.get());
    const DWORD dwCount = static_cast<DWORD>(read.size());
    // A datagram alone at the start of its millisecond takes the per-datagram
    // callback, whose time is the tick's.
    if (dwCount == 1 && readNs[0] == 0) {
      Check(CVehicleIF::ReceiveCallback(&link, pointers[0], readLengths[0], dwTick),
            "ReceiveCallback returned false for a valid context");
    } else {
      std::vector<tagUDPARRIVAL> arrivals(dwCount);
      for (DWORD i = 0; i < dwCount; ++i) {
        CSystemTime::TimeStampToZqTime(dwTick, &arrivals[i].time);
        arrivals[i].time.dwNanoseconds += readNs[i];
        arrivals[i].dwTick = dwTick;
      }
      Check(CVehicleIF::ReceiveBatchCallback(&link, pointers.data(), readLengths.data(),
                                             arrivals.data(), dwCount),
            "ReceiveBatchCallback returned false for a valid context");
    }
    for (DWORD i = 0; i < dwCount; ++i) {
      model.Datagram(pointers[i], readLengths[i], dwTick, readNs[i]);
    }
    read.clear();
    readLengths.clear();
    readNs.clear();
    Check(CTestAccess::LastReceive(link) == dwTick, "the arrival time was not stored");
    Check(!link.IsSilent(), "the link is silent right after a datagram");
    Check(CTestAccess::RecordBuffer(link) != nullptr &&
              CTestAccess::RecordBuffer(link)->GetLength() == 0,
          "the record buffer is not empty between datagrams");
    Compare(model);
  };

  while (pos + 5 <= cbData) {
    const unsigned uControl = pData[pos] & 3u;
    const DWORD dwNsIntoTick = static_cast<DWORD>(pData[pos] >> 3) * 31250u;
    const bool bSameRead = (pData[pos] & 4u) != 0 && GetLe16(pData + pos + 3) == 0;
    size_t cb = GetLe16(pData + pos + 1);
    const DWORD dwStep = GetLe16(pData + pos + 3);
    pos += 5;
    if (uControl == 2 || !bSameRead) HandOver();
    dwTick += dwStep;
    fakehost::SetTick(dwTick);
    if (uControl == 2) {
      const unsigned uOp = static_cast<unsigned>(cb) & 7u;
      if (uOp == 0) {
        const DWORD dwBefore = CTestAccess::LastReceive(link);
        Check(link.Reset(), "Reset could not reopen the socket");
        model.Reset();
        Check(CTestAccess::LastReceive(link) == dwBefore, "Reset changed the arrival time");
      } else if (uOp <= 3) {
        const int iSensor = static_cast<int>(uOp) - 1;
        if (model.Subscribed(iSensor)) {
          link.Unsubscribe(&sensors[iSensor]);
        } else {
          Check(link.Subscribe(&sensors[iSensor]), "Subscribe failed");
        }
        model.Toggle(iSensor);
      }
      Compare(model);
      continue;
    }
    if (cb > cbData - pos) cb = cbData - pos;
    // Each datagram in a block of its own size, so a read past its end is caught.
    std::unique_ptr<unsigned char[]> datagram(new unsigned char[cb]);
    if (cb != 0) std::memcpy(datagram.get(), pData + pos, cb);
    pos += cb;
    if (kFixChecksum && uControl != 1 && cb >= 32) {
      const uint32_t uSum = testframes::ReferenceChecksum(datagram.get() + 32, cb - 32);
      for (int i = 0; i < 4; ++i)
        datagram[26 + static_cast<size_t>(i)] = static_cast<unsigned char>(uSum >> (8 * i));
    }
    read.push_back(std::move(datagram));
    readLengths.push_back(static_cast<DWORD>(cb));
    readNs.push_back(dwNsIntoTick);
  }
  HandOver();
  return 0;
}
