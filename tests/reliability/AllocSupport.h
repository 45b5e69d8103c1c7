// What the allocation-failure tests share: a record sink and a log callback that
// do not allocate, so that every allocation the hook numbers is the module's (or
// the utility library's), and a call of an export that catches what crosses it.
// The sink keeps the records of one run of frames in fixed storage.
//
// Threads: the sink is called on the module's receive thread; the test reads it
// from its own thread, all under one mutex.
#ifndef ORVANE_TESTS_RELIABILITY_ALLOCSUPPORT_H
#define ORVANE_TESTS_RELIABILITY_ALLOCSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "RecordCheck.h"
#include "hostutil/SensorData.h"

class StillSink {
 public:
  static constexpr size_t kMost = 8;
  StillSink() { HostUtilSetRecordSink(&StillSink::Sink, this); }
  ~StillSink() { HostUtilSetRecordSink(nullptr, nullptr); }
  StillSink(const StillSink &) = delete;
  StillSink &operator=(const StillSink &) = delete;

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cRecords = 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cRecords;
  }
  // Records kept for the index.
  size_t CountFor(int iIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t c = 0;
    for (size_t i = 0; i < m_cRecords; ++i) c += m_aHeader[i].iSensorIndex == iIndex ? 1 : 0;
    return c;
  }
  // "" when record i is whole. Allocates: not while the hook is armed.
  std::string Check(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return rel::CheckRecord(m_aHeader[i], m_aabyRecord[i], m_aHeader[i].dwLength);
  }

 private:
  static int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                  uint32_t dwLength) {
    auto *self = static_cast<StillSink *>(pContext);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_cRecords == kMost || dwLength > sizeof self->m_aabyRecord[0]) return 0;
    self->m_aHeader[self->m_cRecords] = *pHeader;
    std::memcpy(self->m_aabyRecord[self->m_cRecords], pbyRecord, dwLength);
    ++self->m_cRecords;
    return 1;
  }

  std::mutex m_mutex;
  size_t m_cRecords = 0;
  tagRECORDHEADER m_aHeader[kMost] = {};
  unsigned char m_aabyRecord[kMost][100 + 25 * 128] = {};
};

// A log callback that only counts.
inline int QuietLog(int, int, int, const char *) {
  static std::atomic<int> s_iLines{0};
  ++s_iLines;
  return 1;
}

// Calls an export; an exception that crosses it fails the test and gives -1.
template <typename Fn>
int CallExport(const char *pszName, Fn fn) {
  try {
    return fn();
  } catch (...) {
    ADD_FAILURE() << pszName << " let an exception through";
    return -1;
  }
}

#endif  // ORVANE_TESTS_RELIABILITY_ALLOCSUPPORT_H
