// A vehicle interface of the test's own on the fake socket, with sensors to
// subscribe and a sink that keeps every record.
#ifndef ORVANE_TESTS_UNIT_LINKFIXTURE_H
#define ORVANE_TESTS_UNIT_LINKFIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "FakeHostUtil.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"
#include "support/Capture.h"
#include "support/Frames.h"
#include "tests/support/TestAccess.h"

class LinkFixture : public ::testing::Test {
 protected:
  static constexpr unsigned short kPort = 3100;

  void SetUp() override {
    fakehost::ResetAll();
    fakehost::SetTick(5000);
    m_pLink = std::make_unique<CVehicleIF>(kPort);
    ASSERT_TRUE(CTestAccess::HasSocket(*m_pLink));
  }
  void TearDown() override { m_pLink.reset(); }

  // Delivers a datagram through the socket at the given tick.
  void Send(const testframes::Bytes &frame, DWORD dwTick) {
    fakehost::SetTick(dwTick);
    ASSERT_TRUE(fakehost::Deliver(kPort, frame.data(), static_cast<DWORD>(frame.size())));
  }
  bool Process(const testframes::Bytes &frame, DWORD dwTick) {
    return m_pLink->ProcessFrame(frame.empty() ? nullptr : frame.data(),
                                 static_cast<DWORD>(frame.size()), dwTick);
  }
  // n valid frames of the type, 10 ms apart from dwStart, numbered from dwSeq.
  void SendRun(uint32_t dwType, int n, DWORD dwStart, uint32_t dwSeq = 0) {
    for (int i = 0; i < n; ++i) {
      Send(testframes::MakeFrame(dwType, dwSeq + static_cast<uint32_t>(i)),
           dwStart + 10 * static_cast<DWORD>(i));
    }
  }

  capture::RecordSink m_Sink;
  std::unique_ptr<CVehicleIF> m_pLink;
};

#endif  // ORVANE_TESTS_UNIT_LINKFIXTURE_H
