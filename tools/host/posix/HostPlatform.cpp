/*
 * Gives the host its system services on POSIX: finding and loading the module, describing its
 * settings file, waiting for a stop request, checking the network, and handling terminals, clocks
 * and output files. Most functions stand alone and hand failure back as false, an empty result or
 * a message. The stop functions are tied together by g_stopSignals, which CatchStopRequests fills
 * and blocks before WaitForStop can use it. The file functions complement each other after a
 * failed write: DropBuffered empties the stdio buffer, and CutFile then shortens the file itself.
 */
#include "tools/host/HostPlatform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/RegFile.h"
#include "tools/common/ToolSupport.h"

namespace orvhost {

namespace {
constexpr char kDefaultRegistry[] = "/etc/orvane/registry.reg";
// Filled by CatchStopRequests before other threads start, and only read afterwards.
sigset_t g_stopSignals;

// As the registry stand-in reads it.
constexpr size_t kMaxSettingsBytes = size_t{16} << 20;
// How much of a settings file a line lists.
constexpr size_t kKeysListed = 4;
constexpr size_t kValuesListed = 6;

bool Exists(const std::string &strPath) { return access(strPath.c_str(), F_OK) == 0; }

// The whole of a regular file of at most kMaxSettingsBytes, opened without
// blocking, as the registry stand-in reads it; false for anything else.
bool ReadSettingsFile(const std::string &strPath, std::vector<unsigned char> *pData) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat check below
  // then rejects it as not a regular file.
  const int iFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (iFd < 0) return false;
  struct stat st {};
  bool bRead = fstat(iFd, &st) == 0 && S_ISREG(st.st_mode) &&
               static_cast<unsigned long long>(st.st_size) <= kMaxSettingsBytes;
  // The file may grow after fstat, so the limit is also checked while reading. The loop can pass
  // it by at most one buffer, and the return then gives false. Data is appended, so the caller
  // passes an empty vector, and on false it may hold a part of the file.
  while (bRead && pData->size() <= kMaxSettingsBytes) {
    unsigned char buffer[65536];
    const ssize_t cb = read(iFd, buffer, sizeof buffer);
    if (cb == 0) break;
    if (cb < 0 && errno == EINTR) continue;
    if (cb < 0) bRead = false;
    if (cb > 0) pData->insert(pData->end(), buffer, buffer + cb);
  }
  close(iFd);
  return bRead && pData->size() <= kMaxSettingsBytes;
}

// "HKEY_USERS\.default\software": the root as the registry editor writes it.
std::string KeyName(const std::string &strFolded) {
  std::string strName = strFolded;
  // Without a backslash find returns npos, and min turns that into the full length: the whole name
  // is then the root.
  const size_t cRoot = std::min(strName.find('\\'), strName.size());
  std::transform(strName.begin(), strName.begin() + static_cast<std::ptrdiff_t>(cRoot),
                 strName.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return strName;
}

// The default value has an empty name and is shown as "@", as in registry files. Eight values are
// listed as six names and " and 2 more".
std::string ValueNames(const orvane::RegValues &values) {
  if (values.empty()) return " (no values)";
  std::string strNames;
  size_t cListed = 0;
  for (const auto &entry : values) {
    if (cListed == kValuesListed) {
      strNames += orvtools::Printf(" and %zu more", values.size() - cListed);
      break;
    }
    strNames += (cListed++ == 0 ? "" : ", ") + (entry.first.empty() ? "@" : entry.first);
  }
  return " (values: " + strNames + ")";
}
}  // namespace

const char kModuleFile[] = "liborvanevc.so";
const char kModuleHelp[] =
    "the module to load (default: liborvanevc.so next to orvane-host,\n"
    "                        else in " ORVANE_INSTALLED_MODULE_DIR " from there)";
const char kStopHelp[] = "SIGINT (Ctrl-C), SIGTERM";
const char kSettingsHelp[] =
    "Settings (Address, Port) come from the registry file named by ORVANE_REGISTRY,\n"
    "else /etc/orvane/registry.reg, as the module reads them.\n";

std::string DefaultModulePath() {
  char szSelf[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t cb = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
  if (cb <= 0) return kModuleFile;
  std::string strSelf(szSelf, static_cast<size_t>(cb));
  const size_t iSlash = strSelf.rfind('/');
  if (iSlash == std::string::npos) return kModuleFile;
  const std::string strBeside = strSelf.substr(0, iSlash + 1) + kModuleFile;
  if (Exists(strBeside)) return strBeside;
  // Installed, the tools sit in bin/ and the module in lib/.
  return strSelf.substr(0, iSlash + 1) + ORVANE_INSTALLED_MODULE_DIR + "/" + kModuleFile;
}

void *OpenLibrary(const std::string &strPath, std::string *pstrError) {
  // RTLD_NOW resolves the module's functions here, so a missing one is an error at load and not at
  // its first call. RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded
  // later.
  void *pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pLibrary == nullptr) {
    const char *pszError = dlerror();
    *pstrError = pszError != nullptr ? pszError : "unknown error";
  }
  return pLibrary;
}

void *LibrarySymbol(void *pLibrary, const char *pszName) { return dlsym(pLibrary, pszName); }

void CloseLibrary(void *pLibrary) { dlclose(pLibrary); }

// An empty variable counts as unset and selects the default file; the flag lets the caller tell
// this from a variable that is not there.
std::string SettingsSource(bool *pbEmptyVariable) {
  const char *pszFile = std::getenv("ORVANE_REGISTRY");
  *pbEmptyVariable = pszFile != nullptr && *pszFile == '\0';
  return pszFile != nullptr && *pszFile != '\0' ? pszFile : kDefaultRegistry;
}

bool SettingsMissing(const std::string &strSource) { return !Exists(strSource); }

// An empty result means that the file could not be read or parsed, which differs from the text for
// a file without keys. With five keys, four are listed, followed by " and 1 more".
std::string SettingsFileKeys(const std::string &strFile) {
  std::vector<unsigned char> data;
  orvane::RegFileContents contents;
  if (!ReadSettingsFile(strFile, &data) ||
      !orvane::ParseRegFile(data.data(), data.size(), contents))
    return std::string();
  const auto &keys = contents.keys;
  if (keys.empty()) return "the file holds no key";
  std::string strList = keys.size() == 1
                            ? "the file holds the key "
                            : orvtools::Printf("the file holds %zu keys: ", keys.size());
  size_t cListed = 0;
  for (const auto &entry : keys) {
    if (cListed == kKeysListed) {
      strList += orvtools::Printf(" and %zu more", keys.size() - cListed);
      break;
    }
    strList += (cListed++ == 0 ? "" : "; ") + KeyName(entry.first) + ValueNames(entry.second);
  }
  return strList;
}

void CatchStopRequests() {
  // Blocked before any thread exists, so that every thread the module starts
  // inherits the mask and the signals wait for sigtimedwait on this thread.
  sigemptyset(&g_stopSignals);
  // A shell starts background jobs with SIGINT ignored; this host still stops on it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // A file size limit then fails the write with EFBIG, which the recorder handles.
  signal(SIGXFSZ, SIG_IGN);
  sigaddset(&g_stopSignals, SIGINT);
  sigaddset(&g_stopSignals, SIGTERM);
  // From here a stop request stays pending until WaitForStop takes it, so one that comes during
  // start-up is not lost.
  pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);
}

// Needs CatchStopRequests first. Splits the wait into seconds and nanoseconds: 1.5 s becomes 1 and
// 500000000. A timeout makes sigtimedwait return -1, hence false, and so does an interruption by
// another signal, which can end the wait early.
bool WaitForStop(std::chrono::nanoseconds wait) {
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
  return sigtimedwait(&g_stopSignals, nullptr, &timeout) >= 0;
}

// Tries the port by binding a socket to it on all local addresses and closing it again, so the
// answer holds for the moment of the call and the port is left free for the module.
std::string CheckPortFree(uint16_t wPort) {
  const int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (iFd < 0) return std::string("cannot open a UDP socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const int iResult = bind(iFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  // Kept before close, which may change errno.
  const int iError = errno;
  close(iFd);
  if (iResult == 0) return std::string();
  if (iError == EADDRINUSE)
    return orvtools::Printf("UDP port %u is already in use by another program", wPort);
  return orvtools::Printf("cannot bind UDP port %u: %s", wPort, std::strerror(iError));
}

std::vector<std::string> LocalIpv4Addresses() {
  std::vector<std::string> addresses;
  ifaddrs *pList = nullptr;
  if (getifaddrs(&pList) != 0) return addresses;
  for (const ifaddrs *p = pList; p != nullptr; p = p->ifa_next) {
    // An interface can come without an address, so the null check has to be first. Loopback is not
    // filtered out.
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_UP) == 0)
      continue;
    char szAddress[INET_ADDRSTRLEN] = "";
    const auto *pIn = reinterpret_cast<const sockaddr_in *>(p->ifa_addr);
    if (inet_ntop(AF_INET, &pIn->sin_addr, szAddress, sizeof szAddress) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), szAddress) == addresses.end())
      addresses.emplace_back(szAddress);
  }
  freeifaddrs(pList);
  return addresses;
}

bool IsTerminal(FILE *pFile) { return isatty(fileno(pFile)) == 1; }

// 0 means that the width is not known, as when the stream is not a terminal.
size_t TerminalColumns(FILE *pFile) {
  winsize size{};
  return ioctl(fileno(pFile), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void WallClock(int64_t *pqwSeconds, uint32_t *pdwNanoseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *pqwSeconds = now.tv_sec;
  *pdwNanoseconds = static_cast<uint32_t>(now.tv_nsec);
}

bool LocalParts(int64_t qwSeconds, tm *pParts) {
  const time_t t = static_cast<time_t>(qwSeconds);
  return localtime_r(&t, pParts) != nullptr;
}

// POSIX streams make no difference between text and binary, so there is nothing to switch.
void PrepareBinaryStream(FILE *) {}

void DropBuffered(FILE *pFile) { __fpurge(pFile); }

bool WriteAndFlush(FILE *pFile, const std::string &strText) {
  // Blocked for this thread while it writes: a closed pipe then fails the write
  // with EPIPE instead of ending the process.
  sigset_t pipe;
  sigset_t before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size() &&
                        std::fflush(pFile) == 0;
  // The sigtimedwait loop below ends by failing and so overwrites errno. The write's own error is
  // put back before the return because callers such as StatusFeed::Write report it.
  const int iError = errno;
  // The signal the failed write raised waits: taken here, it never arrives.
  if (!bWritten && sigismember(&before, SIGPIPE) == 0) {
    // A zero timeout only polls. This is skipped when the caller already had SIGPIPE blocked,
    // since a pending signal may then be the caller's own.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
  }
  // Comes after the pending signal is taken; unblocking earlier would deliver it and could end the
  // process.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = iError;
  return bWritten;
}

// No limit, or one that cannot be read, becomes the largest value, so that a caller can compare
// sizes without a special case.
uint64_t FileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// The size is what the system holds; bytes still in the stdio buffer are not in it. On false,
// *pqwSize is left as it was.
bool RegularFileSize(FILE *pFile, uint64_t *pqwSize) {
  struct stat st {};
  if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *pqwSize = static_cast<uint64_t>(st.st_size);
  return true;
}

// ftruncate does not move the file offset. After a cut from 1000 to 900 bytes, a write at the old
// offset would leave 100 zero bytes between, hence the seek. The stdio buffer is not touched here,
// so it has to be emptied beforehand.
bool CutFile(FILE *pFile, uint64_t qwSize) {
  const int iFd = fileno(pFile);
  return ftruncate(iFd, static_cast<off_t>(qwSize)) == 0 &&
         lseek(iFd, static_cast<off_t>(qwSize), SEEK_SET) >= 0;
}

}  // namespace orvhost
