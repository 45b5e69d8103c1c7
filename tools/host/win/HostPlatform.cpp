// winsock2.h before windows.h, which would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "tools/host/HostPlatform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "tools/common/ToolSupport.h"

namespace orvhost {

namespace {
// Set by the console's handler thread, waited for by the main thread.
HANDLE g_hStop = nullptr;

// The system calls this on a thread of its own, so it does no more than set the event. FALSE hands
// other events, such as the closing of the console, to the next handler, which by default ends the
// process.
BOOL WINAPI OnConsoleEvent(DWORD dwEvent) {
  if (dwEvent != CTRL_C_EVENT && dwEvent != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(g_hStop);
  return TRUE;
}

// Gives the system's message with its number, so 5 reads "Access is denied (error 5)". The inserts
// are ignored because no arguments are passed for them.
std::string SystemText(DWORD dwError) {
  char szText[512] = "";
  const DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, dwError, 0, szText, sizeof szText, nullptr);
  // FormatMessageA returns 0 when it has no text for the number; the string is then empty and the
  // result falls back to "error N".
  std::string strText(szText, cch);
  // System messages end in a full stop and a line break, which would split the sentence the
  // callers build around them.
  while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' ||
                              strText.back() == ' ' || strText.back() == '.'))
    strText.pop_back();
  return strText.empty() ? orvtools::Printf("error %lu", dwError)
                         : strText + orvtools::Printf(" (error %lu)", dwError);
}

// The folder keeps its trailing separator, so a file name can be appended directly. It is empty
// when the path cannot be had, and DefaultModulePath then yields the bare file name.
std::string SelfFolder() {
  char szSelf[MAX_PATH * 4];
  const DWORD cch = GetModuleFileNameA(nullptr, szSelf, sizeof szSelf);
  // A path that does not fit is cut and reported with the buffer's full size, so a count that
  // large means a truncated path and not a usable one.
  if (cch == 0 || cch >= sizeof szSelf) return std::string();
  const std::string strSelf(szSelf, cch);
  const size_t iSlash = strSelf.find_last_of("\\/");
  return iSlash == std::string::npos ? std::string() : strSelf.substr(0, iSlash + 1);
}
}  // namespace

const char kModuleFile[] = "orvanevc.dll";
const char kModuleHelp[] =
    "the module to load (default: orvanevc.dll next to\n"
    "                        orvane-host.exe)";
const char kStopHelp[] = "Ctrl-C (or Ctrl-Break)";
const char kSettingsHelp[] =
    "Settings (Address, Port) come from the registry, as the module reads them.\n";

std::string DefaultModulePath() { return SelfFolder() + kModuleFile; }

void *OpenLibrary(const std::string &strPath, std::string *pstrError) {
  // The altered search path finds hostutil.dll beside the module, wherever it is.
  HMODULE hLibrary = LoadLibraryExA(strPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The error is read straight after the failed load, before another call can replace it. On
  // success *pstrError stays as it was.
  if (hLibrary == nullptr) *pstrError = SystemText(GetLastError());
  return reinterpret_cast<void *>(hLibrary);
}

void *LibrarySymbol(void *pLibrary, const char *pszName) {
  // Null when the library exports no such name.
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(pLibrary), pszName));
}

void CloseLibrary(void *pLibrary) { FreeLibrary(static_cast<HMODULE>(pLibrary)); }

std::string SettingsSource(bool *pbEmptyVariable) {
  *pbEmptyVariable = false;
  return "the registry";
}

// This and SettingsFileKeys answer the same whatever they are passed, since the settings come from
// the registry and not from a file.
bool SettingsMissing(const std::string &) { return false; }

std::string SettingsFileKeys(const std::string &) { return std::string(); }

void CatchStopRequests() {
  // The event must exist before the handler is installed, because the handler sets it, and before
  // the first WaitForStop. It is a manual-reset event: once set it stays set, so each later wait
  // also returns true at once.
  g_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A process started with Ctrl-C turned off (a new process group) still stops on it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

bool WaitForStop(std::chrono::nanoseconds wait) {
  // Rounded up, so that a wait of 300 microseconds becomes 1 ms; rounded down it would be 0, and a
  // caller's loop would spin without waiting.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return WaitForSingleObject(g_hStop, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

// Tries the port by binding it and returns an empty string on success, otherwise a message for the
// user. The probe socket is closed before the return, so it does not itself keep the port from the
// module.
std::string CheckPortFree(uint16_t wPort) {
  WSADATA data;
  // Each successful WSAStartup needs one WSACleanup. A failed one needs none, hence the early
  // return here.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "cannot start Winsock";
  std::string strResult;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    strResult = "cannot open a UDP socket: " + SystemText(static_cast<DWORD>(WSAGetLastError()));
  } else {
    // As the module binds: no other socket may share the port.
    const BOOL bExclusive = TRUE;
    // This has to be set before bind to have an effect on it.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&bExclusive),
               sizeof bExclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      // Saved at once, since the calls that build the message may change the thread's last error.
      const int iError = WSAGetLastError();
      strResult = iError == WSAEADDRINUSE || iError == WSAEACCES
                      ? orvtools::Printf("UDP port %u is already in use by another program", wPort)
                      : orvtools::Printf("cannot bind UDP port %u: ", wPort) +
                            SystemText(static_cast<DWORD>(iError));
    }
    closesocket(s);
  }
  WSACleanup();
  return strResult;
}

// The loopback address comes first and is returned even when Winsock or the name lookup fails, so
// the list is never empty.
std::vector<std::string> LocalIpv4Addresses() {
  std::vector<std::string> addresses{"127.0.0.1"};
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return addresses;
  char szHost[256] = "";
  addrinfo hints{};
  // Limiting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo *pList = nullptr;
  if (gethostname(szHost, sizeof szHost) == 0 &&
      getaddrinfo(szHost, nullptr, &hints, &pList) == 0) {
    for (const addrinfo *p = pList; p != nullptr; p = p->ai_next) {
      char szAddress[INET_ADDRSTRLEN] = "";
      const auto *pIn = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
      if (inet_ntop(AF_INET, &pIn->sin_addr, szAddress, sizeof szAddress) == nullptr) continue;
      // The host name may resolve to the loopback address or to one address several times; each is
      // listed once, in the order found.
      if (std::find(addresses.begin(), addresses.end(), szAddress) == addresses.end())
        addresses.emplace_back(szAddress);
    }
    freeaddrinfo(pList);
  }
  WSACleanup();
  return addresses;
}

bool IsTerminal(FILE *pFile) {
  // A console that takes the status line's escape sequences.
  HANDLE hOut = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
  DWORD dwMode = 0;
  // GetConsoleMode fails for files and pipes, which tells them from a console.
  if (hOut == INVALID_HANDLE_VALUE || !GetConsoleMode(hOut, &dwMode)) return false;
  // Not a pure query: where the escape sequences are off, this turns them on, and a console that
  // refuses counts as no terminal.
  return (dwMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(hOut, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t TerminalColumns(FILE *pFile) {
  HANDLE hOut = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(hOut, &info)) return 0;
  // Both edges belong to the window, hence the 1: Left 0 and Right 119 make 120 columns. The
  // window is measured, not the buffer, which may be wider.
  const int iColumns = info.srWindow.Right - info.srWindow.Left + 1;
  return iColumns > 0 ? static_cast<size_t>(iColumns) : 0;
}

void WallClock(int64_t *pqwSeconds, uint32_t *pdwNanoseconds) {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // 100-ns steps since 1601.
  const uint64_t qwSteps = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  constexpr uint64_t kStepsTo1970 = 116444736000000000ULL;
  // The subtraction is unsigned, so a clock set before 1970 is held at 0 instead of wrapping to a
  // huge time. A remainder of 12345678 steps gives 1 second and 234567800 nanoseconds.
  const uint64_t qwSince1970 = qwSteps > kStepsTo1970 ? qwSteps - kStepsTo1970 : 0;
  *pqwSeconds = static_cast<int64_t>(qwSince1970 / 10000000);
  *pdwNanoseconds = static_cast<uint32_t>(qwSince1970 % 10000000 * 100);
}

bool LocalParts(int64_t qwSeconds, tm *pParts) {
  const __time64_t t = qwSeconds;
  // The run time's buffer is per thread.
  const tm *pLocal = _localtime64(&t);
  // Null means a time the run time cannot convert; *pParts is then left untouched.
  if (pLocal == nullptr) return false;
  *pParts = *pLocal;
  return true;
}

void PrepareBinaryStream(FILE *pFile) {
  // In text mode each "\n" would be written as "\r\n", which would corrupt binary data and shift
  // its offsets.
  _setmode(_fileno(pFile), _O_BINARY);
  // The run time cannot drop a buffer, so the writes go out whole or not at all.
  setvbuf(pFile, nullptr, _IONBF, 0);
}

// Nothing to drop: PrepareBinaryStream left the stream without a buffer.
void DropBuffered(FILE *) {}

// No signal ends a process whose pipe's reader has gone.
bool WriteAndFlush(FILE *pFile, const std::string &strText) {
  return std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size() &&
         std::fflush(pFile) == 0;
}

uint64_t FileSizeLimit() { return UINT64_MAX; }

bool RegularFileSize(FILE *pFile, uint64_t *pqwSize) {
  struct _stat64 st {};
  // Pipes and consoles have no size to speak of and give false, with *pqwSize unchanged.
  if (_fstat64(_fileno(pFile), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  *pqwSize = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CutFile(FILE *pFile, uint64_t qwSize) {
  const int iFd = _fileno(pFile);
  // Changing the size does not move the file position. Without the seek, a write after a cut from
  // 100 to 60 bytes would land at 100 and leave a gap of zeros.
  return _chsize_s(iFd, static_cast<__int64>(qwSize)) == 0 &&
         _lseeki64(iFd, static_cast<__int64>(qwSize), SEEK_SET) >= 0;
}

}  // namespace orvhost
