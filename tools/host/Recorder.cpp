#include "tools/host/Recorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "tools/common/CaptureFormat.h"
#include "tools/common/RecordLayout.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

using orvtools::Printf;

Recorder::Recorder(FILE *pFile, size_t cCapacity)
    : m_pStream(pFile != nullptr ? std::make_unique<CaptureFiles>(pFile, "", false) : nullptr),
      m_pFiles(m_pStream.get()),
      m_cCapacity(cCapacity) {
  if (m_pFiles == nullptr) return;
  m_pFiles->OpenFirst();
  m_qwFileBytes = m_pFiles->StartBytes();
  m_figures.qwFiles = 1;
  m_writer = std::thread(&Recorder::WriterLoop, this);
}

Recorder::Recorder(CaptureFiles *pFiles, size_t cCapacity)
    : m_pFiles(pFiles), m_cCapacity(cCapacity) {
  if (m_pFiles == nullptr) return;
  m_qwFileBytes = m_pFiles->StartBytes();
  m_figures.strFile = m_pFiles->Name();
  m_figures.qwFiles = m_pFiles->Opened();
  m_writer = std::thread(&Recorder::WriterLoop, this);
}

Recorder::~Recorder() { Finish(); }

int Recorder::Sink(void *pContext, const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                   uint32_t dwLength) {
  return static_cast<Recorder *>(pContext)->Accept(*pHeader, pbyRecord, dwLength) ? 1 : 0;
}

std::string Recorder::Finish() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
  }
  m_wake.notify_all();
  if (m_writer.joinable()) {
    m_writer.join();
    if (!m_bFailed && !m_bEnded) WriteEndEntry();
    m_bEnded = true;
  }
  return m_strWriteError;
}

// Tells a reader that follows the file that nothing more comes. Its write can
// fail like any other (a full disk, a size limit): then stdio's copy is dropped
// and the file cut back to its whole entries, so that it ends as a capture its
// host did not close rather than inside an entry, and the loss is reported.
bool Recorder::WriteEndEntry() {
  FILE *pFile = m_pFiles->File();
  const orvtools::Bytes end = orvtools::EndEntry();
  if (std::fwrite(end.data(), 1, end.size(), pFile) == end.size() && std::fflush(pFile) == 0)
    return true;
  const int iError = errno;
  m_bFailed = true;
  DropBuffered(pFile);
  std::string strLoss = "; the end entry is lost";
  uint64_t qwSize = 0;
  if (RegularFileSize(pFile, &qwSize)) {
    const bool bWhole = qwSize == m_qwFileBytes || CutFile(pFile, m_qwFileBytes);
    strLoss +=
        bWhole ? Printf("; the file ends with its %" PRIu64 " whole records (%" PRIu64 " bytes)",
                        m_qwRecordsInFile, m_qwFileBytes)
               : std::string("; the file could not be cut back and ends inside it");
  }
  Fail(std::strerror(iError) + strLoss);
  return false;
}

// Between two entries, so that each file is a whole capture and no entry is split.
bool Recorder::Rotate() {
  if (!WriteEndEntry()) return false;
  const std::string strError = m_pFiles->Next();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_figures.strFile = m_pFiles->Name();
    m_figures.qwFiles = m_pFiles->Opened();
  }
  if (!strError.empty()) {
    m_bFailed = true;
    Fail(strError + "; the files before it are whole, and nothing after them is written");
    return false;
  }
  m_qwFileBytes = m_pFiles->StartBytes();
  m_qwRecordsInFile = 0;
  m_qwEntriesInFile = 0;
  return true;
}

void Recorder::Fail(const std::string &strError) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_strWriteError.empty()) m_strWriteError = strError;
}

Figures Recorder::Snapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_figures;
}

void Recorder::AddEntry(const orvtools::Bytes &entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pFiles == nullptr || m_bStopping || !m_strWriteError.empty()) return;
  m_pending.bytes.insert(m_pending.bytes.end(), entry.begin(), entry.end());
  m_pending.marks.push_back({entry.size(), false});
}

bool Recorder::Accept(const tagRECORDHEADER &header, const unsigned char *pbyRecord,
                      uint32_t dwLength) {
  const int iQueue =
      dwLength > orvtools::kFrameSetQueueAt + 3
          ? static_cast<int>(orvtools::GetLe32(pbyRecord + orvtools::kFrameSetQueueAt))
          : -1;
  const uint32_t dwFrames =
      iQueue >= 0 ? orvtools::GetLe32(pbyRecord + orvtools::kFrameSetCountAt) : 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_figures.queues[iQueue].Add(dwFrames, dwLength);
  m_figures.sensors[header.iSensorIndex].Add(dwFrames, dwLength);
  m_figures.sensorQueues[{header.iSensorIndex, iQueue}].Add(dwFrames, dwLength);
  if (m_pFiles == nullptr) return true;
  if (!m_strWriteError.empty()) {
    ++m_figures.qwUnwritten;
    return false;
  }
  if (m_pending.cRecords >= m_cCapacity) {
    ++m_figures.qwRefused;
    return false;
  }
  const size_t cbBefore = m_pending.bytes.size();
  orvtools::AppendRecordEntry(&m_pending.bytes, header.dwReserved, header.dwTime,
                              header.iSensorIndex, pbyRecord, dwLength);
  m_pending.marks.push_back({m_pending.bytes.size() - cbBefore, true});
  ++m_pending.cRecords;
  if (m_bWriterWaiting && m_pending.bytes.size() >= kBatchBytes) m_wake.notify_one();
  return true;
}

void Recorder::WriterLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  Batch writing;
  for (;;) {
    m_bWriterWaiting = true;
    m_wake.wait_for(lock, kFlushEvery,
                    [this] { return m_bStopping || m_pending.bytes.size() >= kBatchBytes; });
    m_bWriterWaiting = false;
    if (m_pending.marks.empty()) {
      if (m_bStopping) return;
      continue;
    }
    // The emptied batch goes back with its buffers, so none is allocated again.
    std::swap(writing, m_pending);
    lock.unlock();
    const size_t cWritten = WriteBatch(writing);
    lock.lock();
    // The figures count records; the log lines among the entries do not count.
    for (size_t i = 0; i < writing.marks.size(); ++i) {
      if (!writing.marks[i].bRecord) continue;
      ++(i < cWritten ? m_figures.qwWritten : m_figures.qwUnwritten);
    }
    writing.Clear();
  }
}

size_t Recorder::WriteBatch(const Batch &batch) {
  if (m_bFailed) return 0;
  if (m_qwEntriesInFile > 0 && m_pFiles->Expired(std::chrono::steady_clock::now()) && !Rotate())
    return 0;
  size_t iFirst = 0;
  size_t cbAt = 0;  // the batch's bytes before entry iFirst
  while (iFirst < batch.marks.size()) {
    // The entries that fit the current file: one at least where it holds none.
    size_t iEnd = iFirst;
    size_t cb = 0;
    while (iEnd < batch.marks.size() &&
           (!m_pFiles->Full(m_qwFileBytes + cb, batch.marks[iEnd].cb) ||
            (iEnd == iFirst && m_qwEntriesInFile == 0))) {
      cb += batch.marks[iEnd++].cb;
    }
    if (iEnd == iFirst) {
      if (!Rotate()) return iFirst;
      continue;
    }
    const size_t cWritten = WriteRun(batch, iFirst, iEnd, cbAt, cb);
    if (cWritten < iEnd - iFirst) return iFirst + cWritten;
    iFirst = iEnd;
    cbAt += cb;
  }
  return iFirst;
}

size_t Recorder::WriteRun(const Batch &batch, size_t iFirst, size_t iEnd, size_t cbAt, size_t cb) {
  FILE *pFile = m_pFiles->File();
  // Flushed at the end of each run, so that a reader sees whole records soon.
  if (std::fwrite(batch.bytes.data() + cbAt, 1, cb, pFile) == cb && std::fflush(pFile) == 0) {
    for (size_t i = iFirst; i < iEnd; ++i) Wrote(batch.marks[i]);
    return iEnd - iFirst;
  }
  const int iError = errno;
  m_bFailed = true;
  std::string strLoss;
  const size_t cWhole = CutBack(batch, iFirst, iEnd, &strLoss);
  Fail(std::strerror(iError) + strLoss);
  return cWhole;
}

void Recorder::Wrote(const Batch::Mark &mark) {
  m_qwFileBytes += mark.cb;
  ++m_qwEntriesInFile;
  if (mark.bRecord) ++m_qwRecordsInFile;
}

// After a failed write: how many entries of the run reached the file whole, read
// from its size, since stdio may have passed on part of any of them. The file is
// cut back to the last whole entry, and what stdio still holds is dropped, so the
// file stays readable. *pstrLoss says what was lost.
size_t Recorder::CutBack(const Batch &batch, size_t iFirst, size_t iEnd, std::string *pstrLoss) {
  FILE *pFile = m_pFiles->File();
  DropBuffered(pFile);
  uint64_t qwSize = 0;
  if (!RegularFileSize(pFile, &qwSize)) {
    *pstrLoss = Printf("; record %" PRIu64 " and those after it are not written whole",
                       m_qwRecordsInFile + 1);
    return 0;
  }
  size_t i = iFirst;
  while (i < iEnd && m_qwFileBytes + batch.marks[i].cb <= qwSize) Wrote(batch.marks[i++]);
  if (i < iEnd && qwSize > m_qwFileBytes) {
    const Batch::Mark &cut = batch.marks[i];
    const uint64_t qwKept = qwSize - m_qwFileBytes;
    const std::string strWhat = cut.bRecord ? Printf("record %" PRIu64, m_qwRecordsInFile + 1)
                                            : std::string("a log or statistics entry");
    *pstrLoss = Printf("; %s cut short, %" PRIu64 " of its %zu bytes lost", strWhat.c_str(),
                       static_cast<uint64_t>(cut.cb) - qwKept, cut.cb);
    const bool bCut = CutFile(pFile, m_qwFileBytes);
    *pstrLoss +=
        bCut ? Printf("; the file is cut back to its %" PRIu64 " whole records (%" PRIu64 " bytes)",
                      m_qwRecordsInFile, m_qwFileBytes)
             : std::string("; the file could not be cut back and ends inside it");
  }
  return i - iFirst;
}

}  // namespace orvhost
