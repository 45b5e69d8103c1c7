#include "tools/host/HostPlatform.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/ToolSupport.h"

namespace orvhost {

namespace {
constexpr char kDefaultRegistry[] = "/etc/orvane/registry.reg";
sigset_t g_stopSignals;

bool Exists(const std::string &strPath) { return access(strPath.c_str(), F_OK) == 0; }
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
  void *pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (pLibrary == nullptr) {
    const char *pszError = dlerror();
    *pstrError = pszError != nullptr ? pszError : "unknown error";
  }
  return pLibrary;
}

void *LibrarySymbol(void *pLibrary, const char *pszName) { return dlsym(pLibrary, pszName); }

void CloseLibrary(void *pLibrary) { dlclose(pLibrary); }

std::string SettingsSource(bool *pbEmptyVariable) {
  const char *pszFile = std::getenv("ORVANE_REGISTRY");
  *pbEmptyVariable = pszFile != nullptr && *pszFile == '\0';
  return pszFile != nullptr && *pszFile != '\0' ? pszFile : kDefaultRegistry;
}

bool SettingsMissing(const std::string &strSource) { return !Exists(strSource); }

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
  pthread_sigmask(SIG_BLOCK, &g_stopSignals, nullptr);
}

bool WaitForStop(std::chrono::nanoseconds wait) {
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
  return sigtimedwait(&g_stopSignals, nullptr, &timeout) >= 0;
}

std::string CheckPortFree(uint16_t wPort) {
  const int iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (iFd < 0) return std::string("cannot open a UDP socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const int iResult = bind(iFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  const int iError = errno;
  close(iFd);
  if (iResult == 0) return std::string();
  if (iError == EADDRINUSE)
    return orvtools::Printf("UDP port %u is already in use by another program", wPort);
  return orvtools::Printf("cannot bind UDP port %u: %s", wPort, std::strerror(iError));
}

bool IsTerminal(FILE *pFile) { return isatty(fileno(pFile)) == 1; }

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

void PrepareBinaryStream(FILE *) {}

void DropBuffered(FILE *pFile) { __fpurge(pFile); }

bool RegularFileSize(FILE *pFile, uint64_t *pqwSize) {
  struct stat st {};
  if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *pqwSize = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CutFile(FILE *pFile, uint64_t qwSize) {
  const int iFd = fileno(pFile);
  return ftruncate(iFd, static_cast<off_t>(qwSize)) == 0 &&
         lseek(iFd, static_cast<off_t>(qwSize), SEEK_SET) >= 0;
}

}  // namespace orvhost
