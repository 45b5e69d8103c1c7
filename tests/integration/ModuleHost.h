// A host for integration tests: loads the built liborvanevc.so with dlopen, as a
// real host does, and gives the tests what they need around it: a settings file
// named by ORVANE_REGISTRY, a free UDP port, a plain sender socket, bounded waits,
// and the process's thread count.
//
// Threads: a fixture is used from the test's thread; the module calls the record
// sink and the log callback (tests/support/Capture.h) from its own threads.
#ifndef ORVANE_TESTS_INTEGRATION_MODULEHOST_H
#define ORVANE_TESTS_INTEGRATION_MODULEHOST_H

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneVC.h"
#include "tests/support/Capture.h"
#include "tests/support/Frames.h"

// LeakSanitizer comes with AddressSanitizer, in GCC and in Clang builds.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_IT_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_IT_HAS_LSAN 1
#endif
#endif
#ifndef ORVANE_IT_HAS_LSAN
#define ORVANE_IT_HAS_LSAN 0
#endif
#if ORVANE_IT_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace it {

using testframes::Bytes;

constexpr std::chrono::milliseconds kPatience{2500};  // longest a test waits for an event
constexpr DWORD kLoopback = 0x7F000001;               // 127.0.0.1
constexpr DWORD kOtherLoopback = 0x7F000002;          // 127.0.0.2, also on lo
constexpr size_t kFrameLength = 128;                  // the only frame length the module takes
constexpr size_t kType1Frames = 25;                   // type-1 frames per record
constexpr size_t kType2Frames = 5;                    // type-2 frames per record
constexpr size_t kRecordOverhead = 100;               // record frame, frame-set header, trailer

// Polls pred until it holds or the patience is spent; returns its last value.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Threads of this process: the entries of /proc/self/task.
inline int ThreadCount() {
  DIR *pDir = opendir("/proc/self/task");
  if (pDir == nullptr) return -1;
  int iCount = 0;
  while (const dirent *pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] != '.') ++iCount;
  }
  closedir(pDir);
  return iCount;
}

inline sockaddr_in SocketAddress(DWORD dwAddress, unsigned short wPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wPort);
  addr.sin_addr.s_addr = htonl(dwAddress);
  return addr;
}

// A plain UDP socket bound to address:port (port 0: the kernel's choice), without
// reuse options, so binding fails while another socket holds the port.
class PlainSocket {
 public:
  PlainSocket(DWORD dwAddress, unsigned short wPort)
      : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr = SocketAddress(dwAddress, wPort);
    m_bBound = m_iFd >= 0 && bind(m_iFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    socklen_t cbAddr = sizeof addr;
    if (m_bBound && getsockname(m_iFd, reinterpret_cast<sockaddr *>(&addr), &cbAddr) == 0) {
      m_wPort = ntohs(addr.sin_port);
    }
  }
  ~PlainSocket() {
    if (m_iFd >= 0) close(m_iFd);
  }
  PlainSocket(const PlainSocket &) = delete;
  PlainSocket &operator=(const PlainSocket &) = delete;

  bool Bound() const { return m_bBound; }
  unsigned short Port() const { return m_wPort; }

  // To 127.0.0.1, where the module's socket listens.
  bool SendTo(unsigned short wPort, const Bytes &bytes) const {
    const sockaddr_in to = SocketAddress(kLoopback, wPort);
    return sendto(m_iFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  // Frames seq, seq + 1, ... of one type; false when one could not be sent.
  bool SendFrames(unsigned short wPort, DWORD dwType, size_t cFrames, DWORD dwFirstSeq = 0) const {
    for (size_t i = 0; i < cFrames; ++i) {
      if (!SendTo(wPort, testframes::MakeFrame(dwType, dwFirstSeq + static_cast<DWORD>(i)))) {
        return false;
      }
    }
    return true;
  }

 private:
  int m_iFd;                   // the socket; -1 when it could not be made
  bool m_bBound = false;       // bind succeeded
  unsigned short m_wPort = 0;  // the port bound
};

// A UDP port that was free a moment ago. Distinct per test, since each test
// process asks the kernel for one of its own.
inline unsigned short FreeUdpPort() {
  const PlainSocket probe(0, 0);
  return probe.Port();
}

// True when a plain socket can bind the port on every interface now, that is,
// when no socket holds it.
inline bool PortIsFree(unsigned short wPort) { return PlainSocket(0, wPort).Bound(); }

// The ten exports, looked up in the loaded module.
struct ModuleApi {
  decltype(&::Startup) Startup = nullptr;
  decltype(&::Shutdown) Shutdown = nullptr;
  decltype(&::Identify) Identify = nullptr;
  decltype(&::Load) Load = nullptr;
  decltype(&::GetModuleVersion) GetModuleVersion = nullptr;
  decltype(&::SendCommand) SendCommand = nullptr;
  decltype(&::RetrieveStatus) RetrieveStatus = nullptr;
  decltype(&::RouteMessage) RouteMessage = nullptr;
  decltype(&::ResetSensor) ResetSensor = nullptr;
  decltype(&::IsSensorHealthy) IsSensorHealthy = nullptr;
};

inline void *OpenModule() { return dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }

// One dlopen of the module; dlclose on Close or destruction.
class LoadedModule {
 public:
  LoadedModule() : m_pHandle(OpenModule()) {
    if (m_pHandle == nullptr) {
      const char *pszError = dlerror();
      m_strError = pszError != nullptr ? pszError : "dlopen failed";
      return;
    }
    Resolve("Startup", m_api.Startup);
    Resolve("Shutdown", m_api.Shutdown);
    Resolve("Identify", m_api.Identify);
    Resolve("Load", m_api.Load);
    Resolve("GetModuleVersion", m_api.GetModuleVersion);
    Resolve("SendCommand", m_api.SendCommand);
    Resolve("RetrieveStatus", m_api.RetrieveStatus);
    Resolve("RouteMessage", m_api.RouteMessage);
    Resolve("ResetSensor", m_api.ResetSensor);
    Resolve("IsSensorHealthy", m_api.IsSensorHealthy);
  }
  ~LoadedModule() { Close(); }
  LoadedModule(const LoadedModule &) = delete;
  LoadedModule &operator=(const LoadedModule &) = delete;

  // Loaded and every export found; otherwise Error() says why not.
  bool Ok() const { return m_pHandle != nullptr && m_strError.empty(); }
  const std::string &Error() const { return m_strError; }
  const ModuleApi &Api() const { return m_api; }

  // dlclose's result: 0 on success. Nothing to close gives 0 too.
  int Close() {
    if (m_pHandle == nullptr) return 0;
    const int iResult = dlclose(m_pHandle);
    m_pHandle = nullptr;
    m_api = ModuleApi{};
    return iResult;
  }

  // True while the module is mapped into the process, by anyone's dlopen.
  static bool IsMapped() {
    void *pHandle = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (pHandle == nullptr) return false;
    dlclose(pHandle);
    return true;
  }

 private:
  template <typename Fn>
  void Resolve(const char *pszName, Fn &pfn) {
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    pfn = reinterpret_cast<Fn>(dlsym(m_pHandle, pszName));
    if (pfn == nullptr && m_strError.empty()) m_strError = std::string("no export ") + pszName;
  }

  void *m_pHandle;         // from dlopen; NULL when closed or not loaded
  ModuleApi m_api;         // the exports; all NULL while closed
  std::string m_strError;  // why the module is not usable; empty when it is
};

// Prints a case by its name, so test listings show that rather than raw bytes.
template <typename Case>
void PrintCaseName(const Case &c, std::ostream *pOut) {
  *pOut << c.pszName;
}

// Names a parameterised test after its case's pszName.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &param) {
  return param.param.pszName;
}

// A registry file holding these value lines in the module's key.
inline void WriteSettings(const std::string &strPath, const std::string &strValues) {
  std::ofstream(strPath, std::ios::binary | std::ios::trunc)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
      << strValues;
}

inline std::string AddressLine(const std::string &strAddress) {
  return "\"Address\"=\"" + strAddress + "\"\r\n";
}

inline std::string PortLine(DWORD dwPort) {
  char szLine[32];
  std::snprintf(szLine, sizeof szLine, "\"Port\"=dword:%08x\r\n", dwPort);
  return szLine;
}

inline tagSENSORINFO SensorInfo(int iIndex, int bActivateOnStartup = 0) {
  tagSENSORINFO info{};
  info.iIndex = iIndex;
  info.bActivateOnStartup = bActivateOnStartup;
  return info;
}

// The fixture: a free port, a settings file for it, the record sink and the log
// installed, and the module loaded by the test with the settings it wants.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer runtime may start a helper thread of its own at the process's
    // first thread creation; let that happen before the count is taken.
    std::thread([] {}).join();
    m_iThreadsBeforeLoad = ThreadCount();
    m_wPort = FreeUdpPort();
    ASSERT_NE(m_wPort, 0);
    // One file per test process: ctest runs the tests as parallel processes.
    m_strSettingsPath = testing::TempDir() + "orvane-it-" + std::to_string(getpid()) + ".reg";
    capture::Log::Take();
  }

  void TearDown() override {
    Unload();
    unsetenv("ORVANE_REGISTRY");
    std::remove(m_strSettingsPath.c_str());
    capture::Log::Take();
  }

  // Loads the module over these settings (by default: loopback sender, the free
  // port). The settings are read once, at load.
  void LoadWith(const std::string &strValues) {
    Unload();
    WriteSettings(m_strSettingsPath, strValues);
    setenv("ORVANE_REGISTRY", m_strSettingsPath.c_str(), 1);
    m_pModule = std::make_unique<LoadedModule>();
    ASSERT_TRUE(m_pModule->Ok()) << m_pModule->Error();
  }
  void LoadDefault() { LoadWith(AddressLine("127.0.0.1") + PortLine(m_wPort)); }

  // dlclose's result; 0 when nothing was loaded.
  int Unload() {
    if (!m_pModule) return 0;
    const int iResult = m_pModule->Close();
    m_pModule.reset();
    return iResult;
  }

  const ModuleApi &Api() const { return m_pModule->Api(); }

  BOOL Start(tagSENSORINFO &info) const {
    return Api().Startup(&info, 7, 100, 101, &capture::Log::Callback, 0);
  }
  BOOL Start(int iIndex) const {
    tagSENSORINFO info = SensorInfo(iIndex);
    return Start(info);
  }

  // Waits until the sink holds at least cRecords records.
  bool WaitForRecords(size_t cRecords) {
    return WaitUntil([&] { return m_sink.Count() >= cRecords; });
  }

  int m_iThreadsBeforeLoad = 0;             // /proc/self/task entries before any dlopen
  unsigned short m_wPort = 0;               // the test's own UDP port
  std::string m_strSettingsPath;            // the registry file of this test process
  capture::RecordSink m_sink;               // every record the module writes
  std::unique_ptr<LoadedModule> m_pModule;  // NULL while unloaded
};

}  // namespace it

#endif  // ORVANE_TESTS_INTEGRATION_MODULEHOST_H
