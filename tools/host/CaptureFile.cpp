/*
 * Opens, names and closes the files a capture is written to, and tells when one is full or its
 * time is up. OpenCapture builds a CaptureFiles for standard output or for a name pattern and
 * opens the first file; Next then closes the current file and opens the one CaptureNames names,
 * and Close ends the last. Full and Expired only answer, so the caller decides when to call Next.
 * Errors travel as text, an empty string meaning success.
 */
#include "tools/host/CaptureFile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/common/CaptureFormat.h"
#include "tools/common/ToolSupport.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

namespace {

using orvtools::Failure;

// A name longer than this from a pattern is no name: the pattern stays as it is.
constexpr size_t kMaxName = 4096;

std::string TimeName(const std::string &strPattern, const tm &local) {
  std::string strName(kMaxName, '\0');
  // strftime gives 0 when the result does not fit or is empty; the buffer's contents are then of
  // no use.
  const size_t cch = std::strftime(&strName[0], strName.size(), strPattern.c_str(), &local);
  if (cch == 0) return strPattern;
  strName.resize(cch);
  return strName;
}

tm LocalNow() {
  int64_t qwSeconds = 0;
  uint32_t dwNanoseconds = 0;
  WallClock(&qwSeconds, &dwNanoseconds);
  tm local{};
  if (!LocalParts(qwSeconds, &local)) local = tm{};
  return local;
}

std::string SystemReason() { return std::strerror(errno); }

}  // namespace

// m_strPattern is declared before m_bTimed and so is filled first; the parameter has been moved
// from by then. Without --file-seconds a '%' in FILE is plain text.
CaptureNames::CaptureNames(std::string strPattern, const Rotation &rotation)
    : m_strPattern(std::move(strPattern)),
      m_qwKeep(rotation.qwKeep),
      m_bTimed(rotation.dFileSeconds > 0 && m_strPattern.find('%') != std::string::npos) {}

std::string CaptureNames::Next(const tm &local) {
  const uint64_t qwSerial = m_qwOpened++;
  // Time names come before the numbered ones, so with a kept count too the names do not go round;
  // Open then removes the old files.
  if (m_bTimed) {
    std::string strBase = TimeName(m_strPattern, local);
    // A pattern coarser than the files' time gives a name twice: a number tells
    // them apart, so that no file of the run takes another's place.
    if (qwSerial > 0 && strBase == m_strLastBase) return strBase + std::to_string(++m_qwSameBase);
    m_strLastBase = strBase;
    m_qwSameBase = 0;
    return strBase;
  }
  if (m_qwKeep == 0) return qwSerial == 0 ? m_strPattern : m_strPattern + std::to_string(qwSerial);
  int cDigits = 0;
  // Counts the digits of N-1: N = 10 gives 1 (FILE0 to FILE9), N = 11 gives 2 (FILE00 to FILE10).
  // N = 1 gives none, so each file reuses the plain name and overwrites the last.
  for (uint64_t q = m_qwKeep - 1; q > 0; q /= 10) ++cDigits;
  if (cDigits == 0) return m_strPattern;
  return m_strPattern + orvtools::Printf("%0*" PRIu64, cDigits, qwSerial % m_qwKeep);
}

CaptureFiles::CaptureFiles(FILE *pStream, std::string strName, bool bOwned, orvtools::Bytes header)
    : m_names(std::string(), Rotation()),
      m_header(std::move(header)),
      m_bOwned(bOwned),
      m_pFile(pStream),
      m_strName(std::move(strName)) {}

CaptureFiles::CaptureFiles(std::string strPattern, const Rotation &rotation, orvtools::Bytes header)
    : m_rotation(rotation),
      m_names(std::move(strPattern), rotation),
      m_header(std::move(header)),
      m_bOwned(true) {}

CaptureFiles::~CaptureFiles() {
  if (m_pFile != nullptr && m_bOwned) std::fclose(m_pFile);
}

std::string CaptureFiles::OpenFirst() {
  // No stream yet means the object was made from a pattern.
  if (m_pFile == nullptr) return Open(m_names.Next(LocalNow()));
  // A stream given.
  m_qwOpened = 1;
  m_opened = std::chrono::steady_clock::now();
  if (m_header.empty()) {
    // ftell gives -1 on a stream without a position, such as a pipe; the count then starts at 0.
    const long lAt = std::ftell(m_pFile);
    m_qwStartBytes = lAt > 0 ? static_cast<uint64_t>(lAt) : 0;
    return std::string();
  }
  PrepareBinaryStream(m_pFile);
  if (std::fwrite(m_header.data(), 1, m_header.size(), m_pFile) != m_header.size() ||
      std::fflush(m_pFile) != 0)
    return SystemReason();
  m_qwStartBytes = m_header.size();
  return std::string();
}

std::string CaptureFiles::Open(const std::string &strName) {
  m_strName = strName;
  FILE *pFile = std::fopen(strName.c_str(), "wb");
  if (pFile == nullptr) return SystemReason();
  PrepareBinaryStream(pFile);
  // The flush makes a file that cannot be written fail here, not at some later record.
  if (std::fwrite(m_header.data(), 1, m_header.size(), pFile) != m_header.size() ||
      std::fflush(pFile) != 0) {
    // The reason is read before fclose, which may change errno.
    std::string strReason = SystemReason();
    std::fclose(pFile);
    return strReason;
  }
  m_pFile = pFile;
  ++m_qwOpened;
  m_qwStartBytes = m_header.size();
  m_opened = std::chrono::steady_clock::now();
  if (m_rotation.qwKeep != 0) {
    // A name given again (FILE0 after FILE<N-1>) was just emptied: it is the newest.
    m_kept.erase(std::remove(m_kept.begin(), m_kept.end(), strName), m_kept.end());
    // With N = 3, FILE0 coming round again turns 0, 1, 2 into 1, 2, 0 and nothing is removed; time
    // names are new, so there the oldest file goes.
    m_kept.push_back(strName);
    // Only files of this run are removed; one already gone is no loss.
    while (m_kept.size() > m_rotation.qwKeep) {
      std::remove(m_kept.front().c_str());
      m_kept.pop_front();
    }
  }
  return std::string();
}

std::string CaptureFiles::CloseCurrent() {
  FILE *pFile = m_pFile;
  // Cleared first, because a stream may not be used after fclose even when that fails; the
  // destructor then has nothing to close twice. fclose writes out what is still buffered, so its
  // result matters.
  m_pFile = nullptr;
  if (pFile == nullptr || std::fclose(pFile) == 0) return std::string();
  return SystemReason();
}

std::string CaptureFiles::Next() {
  std::string strClosed = CloseCurrent();
  if (!strClosed.empty()) return strClosed;
  return Open(m_names.Next(LocalNow()));
}

std::string CaptureFiles::Close() {
  if (!m_bOwned) {
    m_pFile = nullptr;
    return std::string();
  }
  return CloseCurrent();
}

bool CaptureFiles::Full(uint64_t qwBytes, size_t cbEntry) const {
  // An exact fit is still allowed; a size of 0 means no limit.
  return m_rotation.qwFileBytes != 0 &&
         qwBytes + cbEntry + orvtools::kEntryHeaderSize > m_rotation.qwFileBytes;
}

bool CaptureFiles::Expired(std::chrono::steady_clock::time_point now) const {
  return m_rotation.dFileSeconds > 0 &&
         std::chrono::duration<double>(now - m_opened).count() >= m_rotation.dFileSeconds;
}

std::unique_ptr<CaptureFiles> OpenCapture(const Options &options, uint32_t dwAddress,
                                          uint16_t wPort) {
  orvtools::Bytes header = orvtools::CaptureFileHeader(dwAddress, wPort);
  // Standard output is passed as owned, so that Close closes it and reports a last write that
  // fails.
  std::unique_ptr<CaptureFiles> pFiles =
      options.strOut == "-"
          ? std::make_unique<CaptureFiles>(stdout, "-", true, std::move(header))
          : std::make_unique<CaptureFiles>(options.strOut, options.rotation, std::move(header));
  const std::string strError = pFiles->OpenFirst();
  if (!strError.empty()) {
    Failure(kTool, "cannot write capture file " + pFiles->Name() + ": " + strError);
    return nullptr;
  }
  return pFiles;
}

}  // namespace orvhost
