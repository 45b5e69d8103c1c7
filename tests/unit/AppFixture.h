// A module object of the test's own, over the fake utility library.
#ifndef ORVANE_TESTS_UNIT_APPFIXTURE_H
#define ORVANE_TESTS_UNIT_APPFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <memory>

#include "FakeHostUtil.h"
#include "module/DriverApp.h"
#include "platform/WinApp.h"
#include "support/Capture.h"
#include "support/Settings.h"

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::ResetAll();
    fakehost::SetTick(100000);
    capture::Log::Take();
    // The key without values: the defaults, from a file that was used.
    ReloadWithSettings("");
  }
  void TearDown() override {
    m_pLifetime.reset();
    m_pApp.reset();
    testsupport::ForgetSettings();
  }

  // Unloads the module object and loads a new one over these value lines in the
  // module's key.
  void ReloadWithSettings(const std::string &strValues) {
    m_pLifetime.reset();
    m_pApp.reset();
    testsupport::UseSettings(strValues);
    m_pApp = std::make_unique<CDriverApp>();
    m_pLifetime = std::make_unique<CModuleLifetime>(*m_pApp);
  }

  static tagSENSORINFO Info(int iIndex, int bActivate = 0) {
    tagSENSORINFO info{};
    info.iIndex = iIndex;
    info.bActivateOnStartup = bActivate;
    return info;
  }
  // Starts a sensor with the test log callback; the record is the caller's.
  static BOOL Start(tagSENSORINFO &info) {
    return ::Startup(&info, 7, 100, 101, &capture::Log::Callback, 0);
  }
  static BOOL Start(int iIndex) {
    tagSENSORINFO info = Info(iIndex);
    return Start(info);
  }

  std::unique_ptr<CDriverApp> m_pApp;
  std::unique_ptr<CModuleLifetime> m_pLifetime;
};

#endif  // ORVANE_TESTS_UNIT_APPFIXTURE_H
