#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FakeHostUtil.h"
#include "link/VehicleIF.h"
#include "sensors/VehicleSensor.h"
#include "support/Capture.h"
#include "support/Frames.h"
#include "tests/support/TestAccess.h"

namespace {

// Opens the sensor's protected operations to the test.
class Vehicle : public CVehicleSensor {
 public:
  using CVehicleSensor::CVehicleSensor;
  using CVehicleSensor::RefCount;
  // Passes the sensor's own index, 1 as thread, 2 and 3 as messages, and no activation.
  bool Start() { return Startup(SensorIndex(), 1, 2, 3, 0); }
};

class VehicleSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::ResetAll();
    fakehost::SetTick(10000);
    // An assertion here stops the test before its body runs, as leftover references would make the
    // next start join an old interface instead of creating one.
    ASSERT_EQ(Vehicle::RefCount(), 0);
    ASSERT_EQ(CTestAccess::VehicleIF(), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(Vehicle::RefCount(), 0);
    EXPECT_EQ(CTestAccess::VehicleIF(), nullptr);
    EXPECT_EQ(fakehost::SocketCount(), 0u);
  }
  // Five type 2 frames fill one record, so one call yields one record per subscribed sensor.
  static void SendRecord(unsigned short wPort) {
    for (uint32_t i = 0; i < 5; ++i) {
      const auto frame = testframes::MakeFrame(2, i);
      fakehost::Deliver(wPort, frame.data(), 128);
    }
  }
  capture::RecordSink m_Sink;
};

TEST_F(VehicleSensorTest, SetLinkStoresBothValuesAndJudgesThem) {
  struct Case {
    const char *pszAddress;
    unsigned short wPort;
    bool bResult;
  } cases[] = {
      {"127.0.0.1", 3100, true}, {"0.0.0.0", 1, true},     {"", 3100, false},
      {"127.0.0.1", 0, false},   {"localhost", 3100, false}, {"1.2.3", 3100, false},
      {"1.2.3.256", 3100, false}, {"1.2.3.4 ", 3100, false}, {"01.2.3.4", 3100, false},
      {"127.0.0.010", 3100, false}, {"127.0.0.00", 3100, false}, {"10.0.100.0", 3100, true},
      {"255.255.255.255", 3100, true},
  };
  for (const Case &c : cases) {
    Vehicle sensor(1);
    EXPECT_EQ(sensor.SetLink(c.pszAddress, c.wPort), c.bResult) << c.pszAddress << ":" << c.wPort;
    // Both values are stored even when SetLink answers false, so the result is a verdict and not a
    // sign that the old link was kept.
    EXPECT_EQ(CTestAccess::Address(sensor), c.pszAddress);
    EXPECT_EQ(CTestAccess::Port(sensor), c.wPort);
  }
}

TEST_F(VehicleSensorTest, DescribeWritesItsCodesEvenWithoutText) {
  Vehicle sensor(1);
  DWORD dwDevice = 0;
  DWORD dwCode = 0;
  EXPECT_FALSE(sensor.Describe(&dwDevice, &dwCode, nullptr));
  EXPECT_EQ(dwDevice, 11100u);
  EXPECT_EQ(dwCode, 5u);
  char szText[64];
  std::memset(szText, 'x', sizeof szText);
  EXPECT_TRUE(sensor.Describe(&dwDevice, &dwCode, szText));
  EXPECT_STREQ(szText, "Orvane VC");
  // The name takes 9 characters and the rest of the 64 bytes is zeroed, so a caller's buffer must
  // hold at least 64 bytes.
  for (size_t i = 9; i < 64; ++i) EXPECT_EQ(szText[i], 0) << i;
}

TEST_F(VehicleSensorTest, TheSharedInterfaceLivesFromTheFirstStartToTheLastRelease) {
  auto first = std::make_unique<Vehicle>(1);
  auto second = std::make_unique<Vehicle>(2);
  ASSERT_TRUE(first->SetLink("127.0.0.1", 4000));
  ASSERT_TRUE(second->SetLink("127.0.0.1", 4001));
  ASSERT_TRUE(first->Start());
  ASSERT_NE(CTestAccess::VehicleIF(), nullptr);
  EXPECT_EQ(CTestAccess::Port(*CTestAccess::VehicleIF()), 4000);
  EXPECT_EQ(fakehost::SocketSender(4000), fakehost::kLoopback);
  ASSERT_TRUE(second->Start());
  // The second sensor's own port 4001 is not opened: it joins the interface that the first start
  // made on 4000.
  EXPECT_FALSE(fakehost::HasSocket(4001));
  EXPECT_EQ(Vehicle::RefCount(), 2);
  EXPECT_TRUE(first->IsStarted());

  SendRecord(4000);
  // One record's worth of frames arrives, and each of the two subscribers gets it.
  EXPECT_EQ(m_Sink.Count(), 2u);

  EXPECT_TRUE(first->Shutdown());
  // Shutdown has already released the reference. If the destructor released another, the count
  // would fall to 0 and the interface would vanish under the second sensor.
  first.reset();  // a shut-down sensor gives nothing back twice
  EXPECT_EQ(Vehicle::RefCount(), 1);
  ASSERT_NE(CTestAccess::VehicleIF(), nullptr);
  m_Sink.Clear();
  SendRecord(4000);
  ASSERT_EQ(m_Sink.Count(), 1u);
  EXPECT_EQ(m_Sink.Records()[0].header.iSensorIndex, 2);

  EXPECT_TRUE(second->Shutdown());
  EXPECT_EQ(CTestAccess::VehicleIF(), nullptr);
  EXPECT_FALSE(fakehost::HasSocket(4000));
  second.reset();

  // A fresh start gets a fresh interface, on its own port.
  Vehicle third(3);
  ASSERT_TRUE(third.SetLink("127.0.0.1", 4001));
  ASSERT_TRUE(third.Start());
  EXPECT_EQ(CTestAccess::Port(*CTestAccess::VehicleIF()), 4001);
  EXPECT_EQ(CTestAccess::SubscriberIndices(*CTestAccess::VehicleIF()), std::vector<int>{3});
  // A value of 0 shows that nothing of the earlier interface's receive state was carried over.
  EXPECT_EQ(CTestAccess::LastReceive(*CTestAccess::VehicleIF()), 0u);
  third.Shutdown();
}

TEST_F(VehicleSensorTest, AStartThatFailsAfterItsReferenceGivesItBackOnDestruction) {
  Vehicle holder(2);
  ASSERT_TRUE(holder.Start());
  // With a reference held and no interface, a further start takes its reference,
  // finds nothing to subscribe to, and fails.
  CTestAccess::DestroyVehicleIF();
  auto sensor = std::make_unique<Vehicle>(1);
  EXPECT_FALSE(sensor->Start());
  EXPECT_FALSE(sensor->IsStarted());
  EXPECT_EQ(Vehicle::RefCount(), 2);
  sensor.reset();
  EXPECT_EQ(Vehicle::RefCount(), 1);
  holder.Shutdown();
}

TEST_F(VehicleSensorTest, ResetFollowsThePort) {
  Vehicle sensor(1);
  ASSERT_TRUE(sensor.Start());
  fakehost::BlockPort(3100, true);
  EXPECT_FALSE(sensor.Reset());
  EXPECT_FALSE(sensor.IsSensorHealthy());
  // A failed Reset puts the health count straight to 5, where the sensor reports itself unhealthy;
  // the successful Reset below brings it back to 0.
  EXPECT_EQ(CTestAccess::HealthCount(CTestAccess::HealthState(sensor)), 5);
  fakehost::BlockPort(3100, false);
  EXPECT_TRUE(sensor.Reset());
  EXPECT_TRUE(sensor.IsSensorHealthy());
  EXPECT_EQ(CTestAccess::HealthCount(CTestAccess::HealthState(sensor)), 0);
  SendRecord(3100);
  EXPECT_EQ(m_Sink.Count(), 1u);
  sensor.Shutdown();
  EXPECT_FALSE(sensor.Reset());  // no interface: unhealthy at once
  EXPECT_FALSE(sensor.IsSensorHealthy());
}

TEST_F(VehicleSensorTest, AStartOnATakenPortStillStarts) {
  fakehost::BlockPort(3100, true);
  Vehicle sensor(1);
  EXPECT_TRUE(sensor.Start());
  // The interface exists without a socket, so a successful start does not prove that frames can
  // arrive.
  EXPECT_FALSE(CTestAccess::HasSocket(*CTestAccess::VehicleIF()));
  sensor.Shutdown();
}

TEST_F(VehicleSensorTest, WriteRecordEdges) {
  Vehicle sensor(5);
  const unsigned char record[4] = {1, 2, 3, 4};
  // An empty record succeeds without reaching the sink, while a null pointer with a length of 4 is
  // refused.
  EXPECT_TRUE(sensor.WriteRecord(nullptr, 0, 1));
  EXPECT_FALSE(sensor.WriteRecord(nullptr, 4, 1));
  EXPECT_EQ(m_Sink.Count(), 0u);
  EXPECT_TRUE(sensor.WriteRecord(record, 4, 77));
  m_Sink.Refuse(5);
  EXPECT_FALSE(sensor.WriteRecord(record, 4, 78));
  const auto records = m_Sink.Records();
  // The refused write left no record, so just the one with tick 77 is here.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header.dwTime, 77u);
  EXPECT_EQ(records[0].header.iSensorIndex, 5);
  EXPECT_EQ(records[0].header.dwLength, 4u);
}

TEST_F(VehicleSensorTest, UnsupportedOperationsAnswerFalse) {
  Vehicle sensor(1);
  CSensor &base = sensor;
  (void)base;
  DWORD a = 9;
  DWORD b = 9;
  int c = 9;
  // The base class answers true here. The vehicle sensor answers false but still sets the outputs
  // to 0, 0 and -1.
  EXPECT_FALSE(sensor.RetrieveStatus(nullptr, &a, &b, &c));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, -1);
  EXPECT_FALSE(sensor.RetrieveStatus(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(sensor.Load(nullptr, nullptr, nullptr));
  EXPECT_FALSE(sensor.SendCommand(1, nullptr));
  EXPECT_FALSE(sensor.RouteMessage(nullptr, 0, 0));
  tagSENSORINFO info{};
  EXPECT_FALSE(sensor.Identify(&info));
}

}  // namespace
