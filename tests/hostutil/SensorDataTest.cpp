#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Wait.h"
#include "c_api_test.h"
#include "hostutil/SensorData.h"

namespace {

using hostutil_test::WaitUntil;
using Bytes = std::vector<unsigned char>;

// A C++ sink that keeps what it is handed and answers as told.
struct Sink {
  enum Answer { kAccept, kRefuse, kThrow };
  Answer eAnswer = kAccept;                  // how the sink answers
  int iCalls = 0;                            // sink calls so far
  tagRECORDHEADER header{};                  // header of the last call
  const unsigned char *pbyRecord = nullptr;  // record pointer of the last call
  Bytes record;                              // record bytes of the last call

  static int Callback(void *pContext, const tagRECORDHEADER *pHeader,
                      const unsigned char *pbyRecord, uint32_t dwLength) {
    auto *self = static_cast<Sink *>(pContext);
    ++self->iCalls;
    self->header = *pHeader;
    self->pbyRecord = pbyRecord;
    self->record.assign(pbyRecord, pbyRecord + dwLength);
    if (self->eAnswer == kThrow) {
      throw std::runtime_error("refused");
    }
    return self->eAnswer == kAccept ? 1 : 0;
  }
};

class SensorDataTest : public ::testing::Test {
 protected:
  void SetUp() override { HostUtilSetRecordSink(nullptr, nullptr); }
  void TearDown() override { HostUtilSetRecordSink(nullptr, nullptr); }

  CPLCWriteSensorData m_writer;  // the channel under test
};

TEST_F(SensorDataTest, SinkReceivesExactlyWhatIsWritten) {
  for (const DWORD dwLength : {0u, 1u, 4096u}) {
    SCOPED_TRACE(dwLength);
    Sink sink;
    HostUtilSetRecordSink(&Sink::Callback, &sink);
    Bytes record(dwLength);
    for (DWORD i = 0; i < dwLength; ++i) {
      record[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    const tagRECORDHEADER header{0, 0xDEADBEEF, 7, dwLength};
    EXPECT_TRUE(m_writer.Write(&header, record.data(), dwLength));
    EXPECT_EQ(sink.iCalls, 1);
    EXPECT_EQ(std::memcmp(&sink.header, &header, sizeof header), 0);
    EXPECT_EQ(sink.pbyRecord, record.data()) << "the record was copied on its way";
    EXPECT_EQ(sink.record, record);
  }
}

TEST_F(SensorDataTest, WriteFailsWhenTheRecordDoesNotReachTheHost) {
  struct Case {
    const char *name;
    bool bInstall;         // whether a sink is installed
    Sink::Answer eAnswer;  // its answer
    bool bHeader;          // whether a header is passed
    bool bRecord;          // whether record bytes are passed (3 bytes are claimed)
    int iSinkCalls;        // calls the sink should see
  };
  const Case kCases[] = {
      {"no sink", false, Sink::kAccept, true, true, 0},
      {"refusing sink", true, Sink::kRefuse, true, true, 1},
      {"throwing sink", true, Sink::kThrow, true, true, 1},
      {"no header", true, Sink::kAccept, false, true, 0},
      {"no record bytes", true, Sink::kAccept, true, false, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    sink.eAnswer = c.eAnswer;
    HostUtilSetRecordSink(c.bInstall ? &Sink::Callback : nullptr, &sink);
    const Bytes record = {1, 2, 3};
    const tagRECORDHEADER header{0, 1, 0, 3};
    EXPECT_FALSE(
        m_writer.Write(c.bHeader ? &header : nullptr, c.bRecord ? record.data() : nullptr, 3));
    EXPECT_EQ(sink.iCalls, c.iSinkCalls);
  }
}

TEST_F(SensorDataTest, RemovedSinkIsNotCalled) {
  Sink sink;
  HostUtilSetRecordSink(&Sink::Callback, &sink);
  const tagRECORDHEADER header{};
  ASSERT_TRUE(m_writer.Write(&header, nullptr, 0));
  HostUtilSetRecordSink(nullptr, nullptr);
  EXPECT_FALSE(m_writer.Write(&header, nullptr, 0));
  EXPECT_EQ(sink.iCalls, 1);
}

// A sink that holds the caller until released.
struct BlockingSink {
  std::mutex mutex;            // guards the two below
  std::condition_variable cv;  // signals bEntered and bRelease
  bool bEntered = false;       // the sink has been called
  bool bRelease = false;       // the sink may return

  static int Callback(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
    auto *self = static_cast<BlockingSink *>(pContext);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->bEntered = true;
    self->cv.notify_all();
    self->cv.wait(lock, [&] { return self->bRelease; });
    return 1;
  }
};

TEST_F(SensorDataTest, RemovingTheSinkWaitsForARunningCall) {
  BlockingSink sink;
  HostUtilSetRecordSink(&BlockingSink::Callback, &sink);
  std::atomic<bool> bWritten{false};
  std::thread writer([&] {
    const tagRECORDHEADER header{};
    bWritten = m_writer.Write(&header, nullptr, 0);
  });
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.cv.wait_for(lock, hostutil_test::kPatience, [&] { return sink.bEntered; }));
  }
  std::atomic<bool> bRemoved{false};
  std::thread remover([&] {
    HostUtilSetRecordSink(nullptr, nullptr);
    bRemoved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(bRemoved.load()) << "removal returned while the sink was running";
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.bRelease = true;
  }
  sink.cv.notify_all();
  writer.join();
  remover.join();
  EXPECT_TRUE(bWritten.load());
  EXPECT_TRUE(bRemoved.load());
}

// A sink that, at its third record, installs another sink or removes itself.
struct HandingOverSink {
  int iCalls = 0;                          // records this sink was handed
  HOSTUTIL_RECORD_SINK pfnNext = nullptr;  // what it installs at its third; NULL removes
  void *pNextContext = nullptr;            // the next sink's context

  static int Callback(void *pContext, const tagRECORDHEADER *, const unsigned char *, uint32_t) {
    auto *self = static_cast<HandingOverSink *>(pContext);
    if (++self->iCalls == 3) HostUtilSetRecordSink(self->pfnNext, self->pNextContext);
    return 1;
  }
};

// The writes run on a thread of their own: a sink that waits for itself would
// hang it, and the test aborts rather than hang too.
TEST_F(SensorDataTest, ASinkReplacesOrRemovesItselfFromInsideItsCallWithoutWaiting) {
  for (const bool bRemove : {false, true}) {
    SCOPED_TRACE(bRemove ? "removes itself" : "hands over");
    Sink next;
    HandingOverSink first;
    if (!bRemove) {
      first.pfnNext = &Sink::Callback;
      first.pNextContext = &next;
    }
    HostUtilSetRecordSink(&HandingOverSink::Callback, &first);
    std::vector<bool> results;
    std::atomic<bool> bDone{false};
    std::thread writer([&] {
      const tagRECORDHEADER header{};
      for (int i = 0; i < 5; ++i) results.push_back(m_writer.Write(&header, nullptr, 0));
      bDone = true;
    });
    if (!WaitUntil([&] { return bDone.load(); })) {
      std::fprintf(stderr, "a sink that changed the sink from inside its call hangs\n");
      std::abort();
    }
    writer.join();
    EXPECT_EQ(first.iCalls, 3);
    EXPECT_EQ(next.iCalls, bRemove ? 0 : 2);
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, !bRemove, !bRemove}));
  }
}

TEST_F(SensorDataTest, SinkInstalledFromCReceivesRecords) {
  const Bytes record = {10, 20, 30, 40};
  const tagRECORDHEADER header{0, 1234, 3, 4};
  for (const int iAccept : {1, 0}) {
    SCOPED_TRACE(iAccept);
    CApiInstallSink(iAccept);
    EXPECT_EQ(m_writer.Write(&header, record.data(), 4), iAccept != 0);
    EXPECT_EQ(CApiSinkCalls(), 1);
    EXPECT_EQ(CApiLastTime(), 1234u);
    EXPECT_EQ(CApiLastSensorIndex(), 3);
    EXPECT_EQ(CApiLastLength(), 4u);
    EXPECT_EQ(CApiLastByteSum(), 100u);
  }
  CApiRemoveSink();
  EXPECT_FALSE(m_writer.Write(&header, record.data(), 4));
  EXPECT_EQ(CApiSinkCalls(), 1);
}

}  // namespace
