// The host's capture writer. The record sink's side counts every record and
// queues it for a writer thread of the recorder's own, which writes the queued
// entries to the capture file in batches; a record that does not fit in the
// queue is refused and counted, so that the module's receive thread never waits
// for the disk. Where the capture is split into files (CaptureFiles), the writer
// ends a file with its end entry and opens the next between two entries: before
// an entry that would take the file beyond its size, or once its time is up.
// After a write error the file is cut back to its last whole entry, so that it
// stays readable, the error is kept for Finish, no further file is opened, and
// every later record is refused and counted as not written.
//
// Thread rules: Sink runs on the module's receive thread, AddEntry on the log
// callback's threads and the main thread, Snapshot on any; each takes m_mutex
// briefly. The writer thread holds m_mutex only to swap a batch and to count;
// it writes without it. Construction and Finish on the thread that owns the
// recorder, Finish after the sink is removed.
#ifndef ORVANE_TOOLS_HOST_RECORDER_H
#define ORVANE_TOOLS_HOST_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostutil/SensorData.h"
#include "tools/common/LittleEndian.h"
#include "tools/host/CaptureFile.h"

namespace orvhost {

// Records, frames and bytes of one queue or one sensor.
struct Counts {
  uint64_t qwRecords = 0;  // records the sink received
  uint64_t qwFrames = 0;   // their frames, by their frame counts
  uint64_t qwBytes = 0;    // their lengths
  void Add(uint64_t qwRecordFrames, uint64_t qwRecordBytes) {
    ++qwRecords;
    qwFrames += qwRecordFrames;
    qwBytes += qwRecordBytes;
  }
};

// What the recorder counted: every record the sink received, and what became of it.
struct Figures {
  std::map<int, Counts> queues;   // by queue number, of every sensor; -1: too short to tell
  std::map<int, Counts> sensors;  // by sensor index
  // By sensor index and queue: every sensor gets every record, so with several
  // the queues' figures count each record once per sensor.
  std::map<std::pair<int, int>, Counts> sensorQueues;
  uint64_t qwRefused = 0;    // the capture queue was full
  uint64_t qwUnwritten = 0;  // lost to a write error
  uint64_t qwWritten = 0;    // reached the file whole
  std::string strFile;   // the capture file written to, or the one that failed; "" without
  uint64_t qwFiles = 0;  // capture files opened
};

class Recorder {
 public:
  // pFile: the capture, open for writing at the end of its header, the caller's,
  // and open until Finish; NULL counts the records and stores none. cCapacity:
  // records the queue may hold. Starts the writer thread when there is a file.
  Recorder(FILE *pFile, size_t cCapacity);
  // pFiles: the capture's files, the first one open (OpenCapture), the caller's;
  // the writer's alone until Finish, which leaves the last file open. NULL counts
  // the records and stores none.
  Recorder(CaptureFiles *pFiles, size_t cCapacity);
  // Counts the records and stores none.
  Recorder(std::nullptr_t, size_t cCapacity) : Recorder(static_cast<FILE *>(nullptr), cCapacity) {}
  // Finishes.
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // The record sink (HostUtilSetRecordSink) with the recorder as its context: 1
  // when the record is counted and queued (or counted, without a file), 0 when it
  // is refused (the queue is full, or a write failed).
  static int Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                  uint32_t dwLength);

  // Waits for the writer to store what it holds, then ends the capture with its
  // end entry unless a write failed; the write error, if one came ("" if none),
  // the end entry's own included. Later calls return the same.
  std::string Finish();

  // The figures so far.
  Figures Snapshot();

  // Log lines and the link's figures join the records in the order they come;
  // they are few, so the capture queue's bound does not apply to them. Ignored
  // without a file, once Finish has begun, or after a write error.
  void AddEntry(const orvtools::Bytes &entry);

 private:
  // Entries waiting for the writer, back to back in one buffer, so that the sink
  // copies each record once and the writer hands the whole batch to one write.
  struct Batch {
    struct Mark {
      size_t cb;     // the entry's size in bytes
      bool bRecord;  // a record, not a log line or statistics
    };
    orvtools::Bytes bytes;    // the entries, back to back
    std::vector<Mark> marks;  // one per entry, in order
    size_t cRecords = 0;      // marks with bRecord
    void Clear() {
      bytes.clear();
      marks.clear();
      cRecords = 0;
    }
  };

  // A writer that finds less waits this long for more, so that a flood goes out in
  // large writes and a trickle still reaches the file soon.
  static constexpr size_t kBatchBytes = size_t{256} << 10;
  static constexpr std::chrono::milliseconds kFlushEvery{20};

  // Sink's work: counts the record, and queues it when there is room.
  bool Accept(const tagRECORDHEADER &header, const unsigned char *pbyRecord, uint32_t dwLength);
  // The writer thread: takes the queued batch, writes it, counts what reached the file.
  void WriterLoop();
  // Entries written whole; stops at the first error, which it keeps.
  size_t WriteBatch(const Batch &batch);
  // The entries [iFirst, iEnd) of the batch, cb bytes from byte cbAt, to the
  // current file: how many reached it whole; stops at an error, which it keeps.
  size_t WriteRun(const Batch &batch, size_t iFirst, size_t iEnd, size_t cbAt, size_t cb);
  // An entry reached the file whole.
  void Wrote(const Batch::Mark &mark);
  // After a failed write of the entries [iFirst, iEnd): how many of them reached
  // the file whole, the file cut back to them; *pstrLoss says what was lost.
  size_t CutBack(const Batch &batch, size_t iFirst, size_t iEnd, std::string *pstrLoss);
  // The end entry of the current file; false after a failed write, which is kept
  // as the write error.
  bool WriteEndEntry();
  // The current file ended and the next one opened; false after an error, kept.
  bool Rotate();
  // Keeps the first write error.
  void Fail(const std::string &strError);

  std::unique_ptr<CaptureFiles> m_pStream;  // the stream given to the first constructor
  CaptureFiles *m_pFiles;                   // the capture; NULL when records are only counted
  const size_t m_cCapacity;                 // records m_pending may hold
  std::mutex m_mutex;                       // everything below but the writer's own and m_writer
  std::condition_variable m_wake;           // wakes the writer: a full batch, or Finish
  Batch m_pending;                          // entries for the writer
  bool m_bWriterWaiting = false;            // the writer waits for more
  bool m_bStopping = false;        // Finish has begun: the writer empties the queue and ends
  bool m_bFailed = false;          // a write failed; the writer's own
  uint64_t m_qwFileBytes = 0;      // bytes of the current file in whole entries; the writer's own
  uint64_t m_qwRecordsInFile = 0;  // records among them; the writer's own
  uint64_t m_qwEntriesInFile = 0;  // entries among them; the writer's own
  bool m_bEnded = false;           // Finish has written the end entry, or given up; its own
  std::string m_strWriteError;     // the first write error and what it cost; "" if none
  Figures m_figures;               // what the sink and the writer counted
  std::thread m_writer;            // the writer thread; not started without a file
};

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_RECORDER_H
