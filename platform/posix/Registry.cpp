#include "platform/Registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/RegFile.h"

// What a key handle points to: a copy of the key taken when it was opened.
struct HKEY__ {
  std::string strPath;       // full path, folded, e.g. "hkey_users\.default"
  orvane::RegValues values;  // the key's values as the file held them then
  REGSAM samGranted = 0;     // the access asked for and granted
};

namespace {

constexpr LONG kErrorOutOfMemory = 14;  // ERROR_OUTOFMEMORY
constexpr std::size_t kMaxFileBytes = 16u << 20;
const char kTooLarge[] = "larger than 16 MiB";
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;
const char kDefaultFile[] = "/etc/orvane/registry.reg";

// The live handles. Every use of a handle looks it up here under the lock first,
// so a stale or foreign handle is never dereferenced.
struct HandleTable {
  std::mutex mutex;
  std::map<HKEY, std::unique_ptr<HKEY__>> handles;  // guarded by mutex
  std::string strProblemFile;    // the file the latest open could not use; guarded by mutex
  std::string strProblemReason;  // why; empty when the latest open used its file. mutex
};

HandleTable &Handles() {
  // A plain static: a heap table that is never freed would be lost at every unload
  // of the module. Keys are opened and closed while the module loads, never during
  // static destruction.
  static HandleTable table;
  return table;
}

const char *RootName(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return "hkey_classes_root";
  if (hKey == HKEY_CURRENT_USER) return "hkey_current_user";
  if (hKey == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
  if (hKey == HKEY_USERS) return "hkey_users";
  if (hKey == HKEY_CURRENT_CONFIG) return "hkey_current_config";
  return nullptr;
}

// bNamed tells a file that the user named from the default one.
std::string RegistryFilePath(bool &bNamed) {
  const char *pszPath = std::getenv("ORVANE_REGISTRY");
  bNamed = pszPath != nullptr && *pszPath != '\0';
  return bNamed ? pszPath : kDefaultFile;
}

// The settings file opened for one look, without blocking: a FIFO without a writer
// or a terminal opens at once and is then refused by its type. Closed on destruction.
class ScopedFd {
 public:
  ScopedFd(const std::string &strPath, int iFlags)
      : m_fd(::open(strPath.c_str(), iFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
  ~ScopedFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ScopedFd(const ScopedFd &) = delete;
  ScopedFd &operator=(const ScopedFd &) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;  // the descriptor; -1 when the open failed
};

std::string SystemReason(int iErrno) { return std::generic_category().message(iErrno); }

// Reads the whole file, up to kMaxFileBytes. Only a regular file is read; anything
// else counts as no registry. strReason says why on failure.
LONG ReadRegistryFile(const std::string &strPath, std::vector<unsigned char> &data,
                      std::string &strReason) {
  const ScopedFd file(strPath, O_RDONLY);
  if (file.Get() < 0) {
    const int iErrno = errno;
    if (iErrno == ENOENT) {
      strReason = "no such file";
      return ERROR_FILE_NOT_FOUND;
    }
    strReason = "cannot be read: " + SystemReason(iErrno);
    return iErrno == EACCES || iErrno == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    strReason = "not a regular file";
    return ERROR_FILE_NOT_FOUND;
  }
  // The size is checked again while reading: the file may grow in between.
  if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
    strReason = kTooLarge;
    return ERROR_FILE_NOT_FOUND;
  }
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  while (data.size() <= kMaxFileBytes) {
    const std::size_t cbOld = data.size();
    data.resize(cbOld + kChunk);
    const ssize_t cb = ::read(file.Get(), data.data() + cbOld, kChunk);
    const int iErrno = errno;
    data.resize(cbOld + (cb > 0 ? static_cast<std::size_t>(cb) : 0));
    if (cb == 0) break;
    if (cb < 0 && iErrno != EINTR) {
      strReason = "cannot be read: " + SystemReason(iErrno);
      return ERROR_FILE_NOT_FOUND;
    }
  }
  if (data.size() > kMaxFileBytes) {
    strReason = kTooLarge;
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

bool OpensForWriting(const std::string &strPath) { return ScopedFd(strPath, O_WRONLY).Get() >= 0; }

// Parent keys exist implicitly, so a prefix of any section exists too.
bool KeyExists(const orvane::RegFileContents &contents, const std::string &strPath) {
  if (contents.keys.count(strPath) != 0) return true;
  const std::string strPrefix = strPath + '\\';
  const auto it = contents.keys.lower_bound(strPrefix);
  return it != contents.keys.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0;
}

// The folded path of a root or of a handle opened earlier.
LONG BasePath(HKEY hKey, std::string &strPath) {
  if (const char *pszRoot = RootName(hKey)) {
    strPath = pszRoot;
    return ERROR_SUCCESS;
  }
  HandleTable &table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.handles.find(hKey);
  if (it == table.handles.end()) return ERROR_INVALID_HANDLE;
  strPath = it->second->strPath;
  return ERROR_SUCCESS;
}

// Reads the file afresh and copies the key into a new handle.
LONG OpenKeyFromFile(const std::string &strFile, const std::string &strPath, bool bIsRoot,
                     REGSAM samDesired, PHKEY phkResult, std::string &strReason) {
  std::vector<unsigned char> data;
  const LONG lRead = ReadRegistryFile(strFile, data, strReason);
  if (lRead != ERROR_SUCCESS) return lRead;
  orvane::RegFileContents contents;
  if (!orvane::ParseRegFile(data.data(), data.size(), contents)) {
    strReason = "not a registry file";
    return ERROR_FILE_NOT_FOUND;
  }
  if (!bIsRoot && !KeyExists(contents, strPath)) {
    strReason = "no such key";
    return ERROR_FILE_NOT_FOUND;
  }
  // Checked last, as the system does: a missing key is not found whatever was asked.
  if ((samDesired & kWriteRights) != 0 && !OpensForWriting(strFile)) {
    strReason = "not writable";
    return ERROR_ACCESS_DENIED;
  }
  auto pKey = std::make_unique<HKEY__>();
  pKey->strPath = strPath;
  pKey->samGranted = samDesired;
  const auto itKey = contents.keys.find(strPath);
  if (itKey != contents.keys.end()) pKey->values = std::move(itKey->second);
  HandleTable &table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  *phkResult = pKey.get();
  table.handles[pKey.get()] = std::move(pKey);
  return ERROR_SUCCESS;
}

LONG OpenKey(const std::string &strPath, bool bIsRoot, REGSAM samDesired, PHKEY phkResult) {
  bool bNamed = false;
  const std::string strFile = RegistryFilePath(bNamed);
  std::string strReason;
  const LONG lResult =
      OpenKeyFromFile(strFile, strPath, bIsRoot, samDesired, phkResult, strReason);
  // No settings file at the default place is the usual case, not a problem.
  if (!bNamed && lResult == ERROR_FILE_NOT_FOUND && strReason == "no such file") {
    strReason.clear();
  }
  HandleTable &table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.strProblemFile = strReason.empty() ? std::string() : strFile;
  table.strProblemReason = strReason;
  return lResult;
}

LONG CopyValue(const orvane::RegValue &value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType != nullptr) *lpType = value.dwType;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  const DWORD cbNeeded = static_cast<DWORD>(value.data.size());
  const DWORD cbGiven = *lpcbData;
  *lpcbData = cbNeeded;
  if (lpData == nullptr) return ERROR_SUCCESS;
  if (cbGiven < cbNeeded) return ERROR_MORE_DATA;
  if (cbNeeded != 0) std::memcpy(lpData, value.data.data(), cbNeeded);
  return ERROR_SUCCESS;
}

LONG QueryKey(const HKEY__ &key, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
              LPBYTE lpData, LPDWORD lpcbData) {
  if ((key.samGranted & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto it = key.values.find(orvane::RegFoldCase(lpValueName != nullptr ? lpValueName : ""));
  if (it == key.values.end()) return ERROR_FILE_NOT_FOUND;
  return CopyValue(it->second, lpType, lpData, lpcbData);
}

// A root queried directly: open it for the one query, as the system does.
LONG QueryRoot(HKEY hRoot, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
               LPDWORD lpcbData) {
  HKEY hKey = nullptr;
  const LONG lOpen = RegOpenKeyExA(hRoot, nullptr, 0, KEY_QUERY_VALUE, &hKey);
  if (lOpen != ERROR_SUCCESS) return lOpen;
  const LONG lQuery = RegQueryValueExA(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
  RegCloseKey(hKey);
  return lQuery;
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  try {
    std::string strPath;
    const LONG lBase = BasePath(hKey, strPath);
    if (lBase != ERROR_SUCCESS) return lBase;
    const bool bSelf = lpSubKey == nullptr || *lpSubKey == '\0';
    if (!bSelf) strPath += '\\' + orvane::RegFoldCase(lpSubKey);
    return OpenKey(strPath, bSelf && RootName(hKey) != nullptr, samDesired, phkResult);
  } catch (const std::bad_alloc &) {
    return kErrorOutOfMemory;
  }
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (RootName(hKey) != nullptr) {
    return QueryRoot(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
  }
  try {
    HandleTable &table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.handles.find(hKey);
    if (it == table.handles.end()) return ERROR_INVALID_HANDLE;
    return QueryKey(*it->second, lpValueName, lpReserved, lpType, lpData, lpcbData);
  } catch (const std::bad_alloc &) {
    return kErrorOutOfMemory;
  }
}

LONG RegCloseKey(HKEY hKey) {
  if (RootName(hKey) != nullptr) return ERROR_SUCCESS;
  HandleTable &table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.handles.erase(hKey) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace orvane {

bool RegLastOpenProblem(std::string &strFile, std::string &strReason) {
  HandleTable &table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.strProblemReason.empty()) return false;
  strFile = table.strProblemFile;
  strReason = table.strProblemReason;
  return true;
}

std::string RegSource() {
  bool bNamed = false;
  return RegistryFilePath(bNamed);
}

}  // namespace orvane
