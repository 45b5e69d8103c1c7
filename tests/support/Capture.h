// A record sink and a log callback that keep what they get.
#ifndef ORVANE_TESTS_SUPPORT_CAPTURE_H
#define ORVANE_TESTS_SUPPORT_CAPTURE_H

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostutil/SensorData.h"

namespace capture {

// Keeps copies of records and log lines under a lock, so a test can read them while other threads
// deliver more. Records reach the RecordSink object through the context pointer it registered,
// while log lines go to one static list that outlives any test. Reading records leaves them in
// place; taking log lines empties the list.
struct Record {
  tagRECORDHEADER header;
  std::vector<unsigned char> bytes;
};

// Installs itself as the record sink for its lifetime.
class RecordSink {
 public:
  RecordSink() { HostUtilSetRecordSink(&RecordSink::Sink, this); }
  ~RecordSink() { HostUtilSetRecordSink(nullptr, nullptr); }
  RecordSink(const RecordSink &) = delete;
  RecordSink &operator=(const RecordSink &) = delete;

  // Records written for these sensor indices are refused.
  void Refuse(int iSensorIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused.insert(iSensorIndex);
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
  }
  // Drops the stored records only; refused sensor indices stay refused.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
  }

 private:
  static int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                  uint32_t dwLength) {
    auto *self = static_cast<RecordSink *>(pContext);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // A refused record returns 0 before it is stored, so Count() does not include it.
    if (self->m_refused.count(pHeader->iSensorIndex) != 0) return 0;
    self->m_records.push_back(Record{*pHeader, std::vector<unsigned char>(pbyRecord, pbyRecord + dwLength)});
    return 1;
  }

  std::mutex m_mutex;
  std::vector<Record> m_records;
  std::set<int> m_refused;
};

struct LogLine {
  int iLevel;
  int iStatus;
  int iCode;
  std::string strText;
};

// One process-wide log, since the module's callback is a plain function.
class Log {
 public:
  // pszText must not be null, since a std::string is built from it.
  static int Callback(int iLevel, int iStatus, int iCode, const char *pszText) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(LogLine{iLevel, iStatus, iCode, pszText});
    return 1;
  }
  static std::vector<LogLine> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<LogLine> lines;
    // Swapping empties the shared list under the lock: after two callbacks, Take() returns two
    // lines and the next call none.
    lines.swap(Lines());
    return lines;
  }
  // Drains the log through Take(), so the levels, statuses and codes of those lines are lost.
  static std::vector<std::string> TakeTexts() {
    std::vector<std::string> texts;
    for (const LogLine &l : Take()) texts.push_back(l.strText);
    return texts;
  }

 private:
  static std::mutex &Mutex() {
    static std::mutex m;
    return m;
  }
  // Callers hold Mutex() while they use the returned reference.
  static std::vector<LogLine> &Lines() {
    static std::vector<LogLine> v;
    return v;
  }
};

}  // namespace capture

#endif  // ORVANE_TESTS_SUPPORT_CAPTURE_H
