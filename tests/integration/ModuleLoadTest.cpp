// Loading and unloading the real module, as a host does.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace {

using it::LoadedModule;

class ModuleLoadTest : public it::ModuleTest {};

TEST_F(ModuleLoadTest, ALoadedModuleAnswersVersionAndLoadAndUnloadsCleanly) {
  ASSERT_FALSE(LoadedModule::IsMapped());
  LoadDefault();
  EXPECT_TRUE(LoadedModule::IsMapped());
  EXPECT_EQ(Api().GetModuleVersion(), 3.0);
  unsigned char abyBuffer[16] = {};
  DWORD dwValue1 = 5;
  DWORD dwValue2 = 6;
  EXPECT_EQ(Api().Load(abyBuffer, &dwValue1, &dwValue2, 1), FALSE);
  EXPECT_EQ(Api().Load(nullptr, nullptr, nullptr, -1), FALSE);
  EXPECT_EQ(dwValue1, 5u);
  EXPECT_EQ(dwValue2, 6u);

  EXPECT_EQ(Unload(), 0);
  // Unmapped, so the next dlopen runs the module's start-up again.
  EXPECT_FALSE(LoadedModule::IsMapped());
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }));
}

TEST_F(ModuleLoadTest, TheVersionLineReachesAnInstalledLog) {
  LoadDefault();
  ASSERT_EQ(Start(1), TRUE);
  capture::Log::Take();
  EXPECT_EQ(Api().GetModuleVersion(), 3.0);
  const std::vector<capture::LogLine> lines = capture::Log::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].strText, "[OrvaneVC] GetModuleVersion(), Version is 3.00");
  EXPECT_EQ(lines[0].iLevel, 0);
  EXPECT_EQ(lines[0].iStatus, -1);
  EXPECT_EQ(lines[0].iCode, -1);
}

// Settings files are the Linux platform's registry.
#ifndef _WIN32
// A settings file that is no file: the load comes back at once and the first start
// names it and the defaults. Should a load hang, release frees it so that the test
// fails instead of hanging.
TEST_F(ModuleLoadTest, ASettingsFileThatWouldBlockDoesNotHoldUpTheLoad) {
  struct Special {
    const char *pszName;
    std::string strPath;
    std::function<void()> release;
  };
  std::vector<Special> specials;
  const std::string strFifo = testing::TempDir() + "orvane-fifo-" + std::to_string(getpid());
  std::remove(strFifo.c_str());
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  specials.push_back({"FIFO without a writer", strFifo,
                      [&strFifo] { close(open(strFifo.c_str(), O_WRONLY | O_NONBLOCK)); }});
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (fdMaster >= 0 && grantpt(fdMaster) == 0 && unlockpt(fdMaster) == 0) {
    specials.push_back({"terminal that never speaks", ptsname(fdMaster), [&fdMaster] {
                          close(fdMaster);
                          fdMaster = -1;
                        }});
  }
  specials.push_back({"folder", testing::TempDir(), [] {}});
  for (const Special &special : specials) {
    SCOPED_TRACE(special.pszName);
    setenv("ORVANE_REGISTRY", special.strPath.c_str(), 1);
    auto load = std::async(std::launch::async, [] { return std::make_unique<LoadedModule>(); });
    if (load.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      ADD_FAILURE() << "dlopen blocked on " << special.strPath;
      special.release();
    }
    m_pModule = load.get();
    ASSERT_TRUE(m_pModule->Ok()) << m_pModule->Error();
    EXPECT_EQ(Api().GetModuleVersion(), 3.0);
    ASSERT_EQ(Start(1), TRUE);
    const std::vector<std::string> lines = capture::Log::TakeTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[OrvaneVC] Settings from " + special.strPath +
                            " not used (not a regular file); using 127.0.0.1:3100.");
    EXPECT_EQ(Api().Shutdown(1), TRUE);
    EXPECT_EQ(Unload(), 0);
    capture::Log::Take();
  }
  if (fdMaster >= 0) close(fdMaster);
  std::remove(strFifo.c_str());
}
#endif

// dlopen's flags: Linux.
#ifndef _WIN32
// Two copies of the module in one process (the same file under another name), the
// first loaded RTLD_GLOBAL: each keeps its own sensors and counts, opens its own
// port and delivers its own records.
TEST_F(ModuleLoadTest, TwoCopiesInOneProcessKeepApart) {
  const std::string strCopy =
      testing::TempDir() + "liborvanevc-copy-" + std::to_string(getpid()) + ".so";
  std::filesystem::copy_file(ORVANE_MODULE_PATH, strCopy,
                             std::filesystem::copy_options::overwrite_existing);
  unsigned short wSecondPort = it::FreeUdpPort();
  while (wSecondPort == m_wPort) wSecondPort = it::FreeUdpPort();
  const std::string strSecondSettings = testsupport::SettingsPath() + ".second";

  testsupport::WriteSettings(testsupport::SettingsPath(), it::AddressLine("127.0.0.1") + it::PortLine(m_wPort));
  setenv("ORVANE_REGISTRY", testsupport::SettingsPath().c_str(), 1);
  testsupport::ModuleLoader first;
  ASSERT_TRUE(first.Open(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL)) << first.Error();
  testsupport::WriteSettings(strSecondSettings, it::AddressLine("127.0.0.1") + it::PortLine(wSecondPort));
  setenv("ORVANE_REGISTRY", strSecondSettings.c_str(), 1);
  testsupport::ModuleLoader second;
  ASSERT_TRUE(second.Open(strCopy.c_str(), RTLD_NOW | RTLD_LOCAL)) << second.Error();

  tagSENSORINFO info1 = it::SensorInfo(1);
  tagSENSORINFO info2 = it::SensorInfo(2);
  ASSERT_EQ(first.Startup(&info1, 7, 100, 101, &capture::Log::Callback, 0), TRUE);
  ASSERT_EQ(second.Startup(&info2, 7, 100, 101, &capture::Log::Callback, 0), TRUE);
  const it::PlainSocket vehicle(it::kLoopback, 0);
  ASSERT_TRUE(vehicle.SendFrames(m_wPort, 2, it::kType2Frames));
  ASSERT_TRUE(vehicle.SendFrames(wSecondPort, 2, it::kType2Frames));
  ASSERT_TRUE(WaitForRecords(2));
  std::vector<int> indices;
  for (const capture::Record &record : m_sink.Records()) {
    indices.push_back(record.header.iSensorIndex);
  }
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(indices, (std::vector<int>{1, 2}));

  EXPECT_EQ(first.Shutdown(1), TRUE);
  EXPECT_EQ(second.Shutdown(2), TRUE);
  EXPECT_EQ(second.Close(), 0);
  EXPECT_EQ(first.Close(), 0);
  std::remove(strCopy.c_str());
  std::remove(strSecondSettings.c_str());
}
#endif

// Each cycle starts a sensor, so the socket and the sentinel come and go with the
// module; every other cycle unloads without shutting it down.
TEST_F(ModuleLoadTest, LoadsAndUnloadsRepeatedlyInOneProcess) {
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    LoadDefault();
    ASSERT_EQ(Api().GetModuleVersion(), 3.0);
    ASSERT_EQ(Api().Load(nullptr, nullptr, nullptr, 0), FALSE);
    ASSERT_EQ(Start(i), TRUE);
    if (i % 2 == 0) {
      ASSERT_EQ(Api().Shutdown(i), TRUE);
    }
#ifdef _WIN32
    // The module keeps itself loaded while the sensor runs; the host that loads it
    // again finds the same module, shuts the sensor down, and then it goes.
    if (i % 2 != 0) {
      ASSERT_EQ(Unload(), 0);
      ASSERT_TRUE(LoadedModule::IsMapped());
      LoadDefault();
      ASSERT_EQ(Api().Shutdown(i), TRUE);
    }
#endif
    ASSERT_EQ(Unload(), 0);
    ASSERT_FALSE(LoadedModule::IsMapped());
    // The port is free again at once: the module closed its socket on the way out.
    ASSERT_TRUE(it::PortIsFree(m_wPort));
#ifdef _WIN32
    // Wine keeps a worker thread of its own from the first cycle on; what the
    // module starts must not add to it.
    if (i == 0) m_iThreadsBeforeLoad = it::ThreadCount();
#endif
  }
  EXPECT_TRUE(it::WaitUntil([&] { return it::ThreadCount() == m_iThreadsBeforeLoad; }))
      << it::ThreadCount() << " threads, " << m_iThreadsBeforeLoad << " before the load";
}

// A start refused for its settings leaves nothing of the module running, so the
// host's unload unloads it, with or without a shutdown after the refusal, and the
// corrected settings are read at the next load.
TEST_F(ModuleLoadTest, AFailedStartupPinsNothingAndTheNextLoadReadsTheCorrectedSettings) {
  for (const bool bShutdown : {false, true}) {
    SCOPED_TRACE(bShutdown ? "with a shutdown after the failure" : "without a shutdown");
    LoadWith(it::AddressLine("vehicle.local") + it::PortLine(m_wPort));
    ASSERT_EQ(Start(1), FALSE);
    if (bShutdown) {
      EXPECT_EQ(Api().Shutdown(1), FALSE);
    }
    ASSERT_EQ(Unload(), 0);
    EXPECT_FALSE(LoadedModule::IsMapped()) << "the failed start pinned the module";

    LoadDefault();
    ASSERT_EQ(Start(1), TRUE) << "the settings of the first load are still in force";
    ORVANE_LINK_STATISTICS stats{};
    stats.cbSize = sizeof stats;
    ASSERT_EQ(Api().GetLinkStatistics(1, &stats), TRUE);
    EXPECT_EQ(stats.dwAddress, 0x7F000001u);
    EXPECT_EQ(stats.wPort, m_wPort);
    ASSERT_EQ(Api().Shutdown(1), TRUE);
    ASSERT_EQ(Unload(), 0);
    EXPECT_FALSE(LoadedModule::IsMapped());
  }
}

// A host that loads and unloads the module again and again must not grow: the
// module gives back at unload what it took at load. Only a leak checker sees it.
TEST_F(ModuleLoadTest, UnloadingGivesBackWhatLoadingTook) {
#if !ORVANE_TEST_HAS_LSAN
  GTEST_SKIP() << "needs LeakSanitizer, as in an AddressSanitizer build";
#else
  // With settings to read, as every host has.
  testsupport::UseSettings(it::AddressLine("127.0.0.1") + it::PortLine(m_wPort));
  void *pHandle = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pHandle, nullptr);
  ASSERT_EQ(dlclose(pHandle), 0);
  ASSERT_FALSE(LoadedModule::IsMapped());
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
      << "memory allocated by the module at load outlives its unload (report above)";
#endif
}

}  // namespace
