// A host for integration tests: loads the built liborvanevc.so with dlopen, as a
// real host does, and gives the tests what they need around it: the settings it
// reads (tests/support/Settings.h), a free UDP port, a plain sender socket, bounded waits,
// and the process's thread count. The pieces that other suites use too live in
// tests/support; the names here are the ones the integration tests are written in.
//
// Threads: a fixture is used from the test's thread; the module calls the record
// sink and the log callback (tests/support/Capture.h) from its own threads.
#ifndef ORVANE_TESTS_INTEGRATION_MODULEHOST_H
#define ORVANE_TESTS_INTEGRATION_MODULEHOST_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OrvaneVC.h"
#include "tests/support/Capture.h"
#include "tests/support/Frames.h"
#include "tests/support/LeakCheck.h"
#include "tests/support/Loopback.h"
#include "tests/support/ModuleLoader.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/Settings.h"
#include "tests/support/Wait.h"

namespace it {

using testframes::Bytes;
using testsupport::AddressLine;
using testsupport::FreeUdpPort;
using testsupport::kLoopback;
using testsupport::kOtherLoopback;
using testsupport::ModuleApi;
using testsupport::PlainSocket;
using testsupport::PortIsFree;
using testsupport::PortLine;
using testsupport::ThreadCount;

constexpr std::chrono::milliseconds kPatience{2500};  // longest a test waits for an event
constexpr size_t kFrameLength = 128;                  // the only frame length the module takes
constexpr size_t kType1Frames = 25;                   // type-1 frames per record
constexpr size_t kType2Frames = 5;                    // type-2 frames per record
constexpr size_t kRecordOverhead = 100;               // record frame, frame-set header, trailer

// Polls pred until it holds or the patience is spent; returns its last value.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds patience = kPatience) {
  return testsupport::PollUntil(std::move(pred), patience, std::chrono::milliseconds(2));
}

// One dlopen of the module, made on construction; Ok() when it is usable.
class LoadedModule : public testsupport::ModuleLoader {
 public:
  LoadedModule() { Open(); }

  // Loaded and every export found; otherwise Error() says why not.
  bool Ok() const { return IsOpen() && Error().empty(); }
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

inline tagSENSORINFO SensorInfo(int iIndex, int bActivateOnStartup = 0) {
  tagSENSORINFO info{};
  info.iIndex = iIndex;
  info.bActivateOnStartup = bActivateOnStartup;
  return info;
}

// A vehicle on its own thread, sending type-1 frames to the port until destroyed.
class StreamingVehicle {
 public:
  explicit StreamingVehicle(unsigned short wPort)
      : m_thread([this, wPort] {
          const PlainSocket socket(it::kLoopback, 0);
          for (DWORD dwSeq = 0; !m_bStop.load(); ++dwSeq) {
            socket.SendTo(wPort, testframes::MakeFrame(1, dwSeq));
            // A steady stream rather than a flood, so a sanitized build keeps up.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~StreamingVehicle() { Stop(); }
  StreamingVehicle(const StreamingVehicle &) = delete;
  StreamingVehicle &operator=(const StreamingVehicle &) = delete;

  void Stop() {
    m_bStop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_bStop{false};  // set by the owner to end the stream
  std::thread m_thread;              // sends until m_bStop
};

// The fixture: a free port, a settings file for it, the record sink and the log
// installed, and the module loaded by the test with the settings it wants.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_iThreadsBeforeLoad = testsupport::ThreadBaseline();
    m_wPort = FreeUdpPort();
    ASSERT_NE(m_wPort, 0);
    capture::Log::Take();
  }

  void TearDown() override {
#ifdef _WIN32
    // On Windows the module stays loaded while a sensor runs (the unload rule of
    // the README), so a test that leaves sensors started would hand them to the
    // next: they are shut down first, as a Windows host does.
    if (m_pModule) {
      for (int iIndex : StartedIndices()) Api().Shutdown(iIndex);
    }
#endif
    Unload();
    testsupport::ForgetSettings();
    capture::Log::Take();
  }

  // Loads the module over these settings (by default: loopback sender, the free
  // port). The settings are read once, at load.
  void LoadWith(const std::string &strValues) {
    Unload();
    testsupport::UseSettings(strValues);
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

  // Any thread.
  BOOL Start(tagSENSORINFO &info) {
    const BOOL bResult = Api().Startup(&info, 7, 100, 101, &capture::Log::Callback, 0);
    std::lock_guard<std::mutex> lock(m_startedMutex);
    m_started.insert(info.iIndex);
    return bResult;
  }
  std::set<int> StartedIndices() {
    std::lock_guard<std::mutex> lock(m_startedMutex);
    return m_started;
  }
  BOOL Start(int iIndex) {
    tagSENSORINFO info = SensorInfo(iIndex);
    return Start(info);
  }

  // Waits until the sink holds at least cRecords records.
  bool WaitForRecords(size_t cRecords) {
    return WaitUntil([&] { return m_sink.Count() >= cRecords; });
  }

  int m_iThreadsBeforeLoad = 0;             // /proc/self/task entries before any dlopen
  unsigned short m_wPort = 0;               // the test's own UDP port
  capture::RecordSink m_sink;               // every record the module writes
  std::unique_ptr<LoadedModule> m_pModule;  // NULL while unloaded
  std::mutex m_startedMutex;                // guards m_started
  std::set<int> m_started;                  // every index Start was called with
};

}  // namespace it

#endif  // ORVANE_TESTS_INTEGRATION_MODULEHOST_H
