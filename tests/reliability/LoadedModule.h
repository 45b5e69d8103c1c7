// What the reliability tests over the real module share: the module loaded with
// dlopen as a host loads it, a settings file on a free port, a loopback sender
// that floods the port, a structural check of records, counts of the process's
// threads and file descriptors, and a watchdog that ends a deadlocked test.
//
// Threads: a LoadedModule is driven from test threads; the record sink and the log
// callback are called on the module's threads.
#ifndef ORVANE_TESTS_RELIABILITY_LOADEDMODULE_H
#define ORVANE_TESTS_RELIABILITY_LOADEDMODULE_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "OrvaneVC.h"
#include "RecordCheck.h"
#include "hostutil/SensorData.h"
#include "support/Frames.h"
#include "support/Loopback.h"
#include "support/ModuleLoader.h"
#include "support/ProcessCounts.h"
#include "support/Settings.h"
#include "support/Wait.h"

namespace rel {

using testframes::Bytes;
using Clock = std::chrono::steady_clock;
using testsupport::FdCount;
using testsupport::FreeUdpPort;
using testsupport::kLoopback;
using testsupport::PlainSocket;
using testsupport::SocketAddress;
using testsupport::ThreadBaseline;
using testsupport::ThreadCount;

// Polls pred every millisecond until it holds or patience has passed.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds patience = std::chrono::milliseconds(3000)) {
  return testsupport::PollUntil(std::move(pred), patience, std::chrono::milliseconds(1));
}

// Waits briefly for the thread count to come back: a joined thread may linger in
// /proc for a moment after join has returned.
inline bool ThreadsBackTo(int iCount) {
  return WaitUntil([iCount] { return ThreadCount() <= iCount; }, std::chrono::milliseconds(2000));
}

// Writes a settings file for 127.0.0.1 and the port, and names it in
// ORVANE_REGISTRY, which the module reads when it is loaded.
inline void WriteSettings(unsigned short wPort, const std::string &strName) {
  const std::string strPath =
      testing::TempDir() + strName + "-" + std::to_string(getpid()) + ".reg";
  testsupport::WriteSettings(strPath,
                             testsupport::AddressLine("127.0.0.1") + testsupport::PortLine(wPort));
  setenv("ORVANE_REGISTRY", strPath.c_str(), 1);
}

// Removes the settings file that WriteSettings wrote, and its name from the
// environment.
inline void ForgetSettings() {
  if (const char *pszPath = getenv("ORVANE_REGISTRY")) std::remove(pszPath);
  unsetenv("ORVANE_REGISTRY");
}

// The module loaded with dlopen, its exports resolved; a failure to load fails
// the test.
class LoadedModule : public testsupport::ModuleLoader {
 public:
  bool Load() {
    if (Open()) return true;
    ADD_FAILURE() << (IsOpen() ? "" : "dlopen: ") << Error();
    return false;
  }
  // True when the module was loaded and is gone from the process afterwards.
  bool Unload() {
    if (!IsOpen()) return false;
    const bool bClosed = Close() == 0;
    return bClosed && !IsMapped();
  }

  BOOL Start(int iIndex, LOGCALLBACK pfnLog, tagSENSORINFO *pInfo = nullptr) const {
    tagSENSORINFO info{};
    tagSENSORINFO *p = pInfo != nullptr ? pInfo : &info;
    p->iIndex = iIndex;
    return Startup(p, 7, 100, 101, pfnLog, 0);
  }
};

// A frame whose payload carries a sequence number and two stamps after it.
inline Bytes StampedFrame(uint32_t dwType, uint32_t dwSeq, uint32_t dwStampA, uint32_t dwStampB) {
  Bytes frame = testframes::MakeFrame(dwType, dwSeq);
  testframes::PutLe32(frame, 36, dwStampA);
  testframes::PutLe32(frame, 40, dwStampB);
  testframes::FixChecksum(frame);
  return frame;
}

// Floods a port on 127.0.0.1 from a thread of its own with valid frames, type 1
// and type 2 in turn (four type-1 frames to one type-2), each made by the frame
// function from its type and sequence number.
class Flood {
 public:
  using FrameFn = std::function<Bytes(uint32_t dwType, uint32_t dwSeq)>;

  explicit Flood(unsigned short wPort, FrameFn fnFrame = nullptr)
      : m_wPort(wPort), m_fnFrame(std::move(fnFrame)) {
    if (!m_fnFrame) m_fnFrame = [](uint32_t t, uint32_t s) { return testframes::MakeFrame(t, s); };
    m_iFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_thread = std::thread([this] { Run(); });
  }
  ~Flood() { Stop(); }
  Flood(const Flood &) = delete;
  Flood &operator=(const Flood &) = delete;

  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_iFd >= 0) close(m_iFd);
    m_iFd = -1;
  }
  uint64_t Sent() const { return m_qwSent; }

 private:
  void Run() {
    const sockaddr_in to = SocketAddress(kLoopback, m_wPort);
    uint32_t dwSeq = 0;
    while (!m_bStop) {
      // Bursts with a short pause, so the flood saturates the receiver without
      // taking a whole core from the threads under test.
      for (int i = 0; i < 64 && !m_bStop; ++i, ++dwSeq) {
        const Bytes frame = m_fnFrame(dwSeq % 5 == 4 ? 2 : 1, dwSeq);
        if (sendto(m_iFd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                   sizeof to) == static_cast<ssize_t>(frame.size())) {
          ++m_qwSent;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  const unsigned short m_wPort;
  FrameFn m_fnFrame;
  int m_iFd = -1;
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_qwSent{0};
  std::thread m_thread;
};

// Ends the process with a message when it is not disarmed in time: a deadlock
// fails the test instead of hanging it. describe() adds what the test was doing.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string strWhat,
           std::function<std::string()> describe = nullptr)
      : m_strWhat(std::move(strWhat)), m_describe(std::move(describe)) {
    m_thread = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_cv.wait_for(lock, limit, [this] { return m_bDone; })) {
        std::fprintf(stderr, "WATCHDOG: %s did not finish within %lld s: deadlock?\n%s\n",
                     m_strWhat.c_str(), static_cast<long long>(limit.count()),
                     m_describe ? m_describe().c_str() : "");
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

 private:
  std::string m_strWhat;
  std::function<std::string()> m_describe;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bDone = false;
  std::thread m_thread;
};

}  // namespace rel

#endif  // ORVANE_TESTS_RELIABILITY_LOADEDMODULE_H
