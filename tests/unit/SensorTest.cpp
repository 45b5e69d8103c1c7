/*
 * Pins down what the sensor base class does by itself: its defaults, comparisons, copying, the
 * results of its virtual bodies and its reference count. BaseSensor forwards each override to the
 * base body and opens protected members, so the tests see base behaviour without a real device.
 * The reference count is shared by all sensors of the process, whereas the other state belongs to
 * one object.
 */
#include <gtest/gtest.h>

#include "Sensor.h"

namespace {

// Takes every base body as it is, and opens the protected members to the test.
class BaseSensor : public CSensor {
 public:
  using CSensor::AddRef;
  using CSensor::CSensor;
  using CSensor::RefCount;
  using CSensor::ReleaseRef;
  using CSensor::operator=;
  // The base Startup leaves the started flag alone, so a test that needs a started sensor has to
  // set it here.
  void MarkStarted() { m_bStarted = true; }

  // The qualified call runs the base body directly; without the CSensor:: prefix this override
  // would call itself without end.
  bool Startup(const int &i, const DWORD &t, const unsigned int &d, const unsigned int &r,
               const int &a) override {
    return CSensor::Startup(i, t, d, r, a);
  }
  bool Shutdown() override { return CSensor::Shutdown(); }
  bool Load(unsigned char *p, DWORD *a, DWORD *b) override { return CSensor::Load(p, a, b); }
  bool SendCommand(int c, char *t) override { return CSensor::SendCommand(c, t); }
  bool RetrieveStatus(unsigned char *p, DWORD *a, DWORD *b, int *c) override {
    return CSensor::RetrieveStatus(p, a, b, c);
  }
  bool IsSensorHealthy() override { return CSensor::IsSensorHealthy(); }
  bool Reset() override { return CSensor::Reset(); }
  bool RouteMessage(const unsigned char *p, const DWORD &s, const DWORD &v) override {
    return CSensor::RouteMessage(p, s, v);
  }
  bool Identify(tagSENSORINFO *p) override { return CSensor::Identify(p); }
};

TEST(SensorTest, ConstructionDefaults) {
  const BaseSensor sensor;
  EXPECT_EQ(sensor.SensorIndex(), -1);
  EXPECT_EQ(sensor.DataReadyMessage(), 0xFFFFFFFFu);
  EXPECT_EQ(sensor.ReplyReadyMessage(), 0xFFFFFFFFu);
  EXPECT_EQ(sensor.NotifyThreadId(), 0xFFFFFFFFu);
  EXPECT_FALSE(sensor.IsStarted());
  EXPECT_FALSE(sensor.ActivateOnStartup());
  EXPECT_EQ(BaseSensor(4).SensorIndex(), 4);
}

TEST(SensorTest, OperatorsCompareIndicesAsSignedNumbers) {
  const BaseSensor none(-1);
  const BaseSensor zero(0);
  EXPECT_TRUE(zero == 0);
  EXPECT_FALSE(zero == -1);
  // Compared as unsigned numbers, -1 would become 4294967295 and sort after 0.
  EXPECT_TRUE(none < zero);
  EXPECT_FALSE(zero < none);
}

TEST(SensorTest, BaseStartupStoresParametersAndLeavesStartedAlone) {
  // The value 2 shows that anything other than 0 counts as a request to activate, not just 1.
  for (const int bActivate : {0, 1, 2}) {
    BaseSensor sensor;
    EXPECT_TRUE(sensor.Startup(3, 77, 100, 101, bActivate));
    EXPECT_EQ(sensor.SensorIndex(), 3);
    EXPECT_EQ(sensor.NotifyThreadId(), 77u);
    EXPECT_EQ(sensor.DataReadyMessage(), 100u);
    EXPECT_EQ(sensor.ReplyReadyMessage(), 101u);
    EXPECT_EQ(sensor.ActivateOnStartup(), bActivate != 0);
    EXPECT_FALSE(sensor.IsStarted());
  }
}

TEST(SensorTest, CopyIsNeverStartedAndAssignmentKeepsTheTargetsStartedFlag) {
  BaseSensor started(5);
  started.Startup(5, 9, 10, 11, 1);
  started.MarkStarted();
  const BaseSensor copy(started);
  // The copy takes over the index, the thread, the messages and the activation flag, but it has
  // not been started itself.
  EXPECT_FALSE(copy.IsStarted());
  EXPECT_EQ(copy.SensorIndex(), 5);
  EXPECT_EQ(copy.NotifyThreadId(), 9u);
  EXPECT_TRUE(copy.ActivateOnStartup());

  const BaseSensor stopped(8);
  started = stopped;
  // Assignment replaces the parameters with those of the stopped sensor, defaults included, while
  // the flag goes on describing the target's own state.
  EXPECT_TRUE(started.IsStarted());
  EXPECT_EQ(started.SensorIndex(), 8);
  EXPECT_FALSE(started.ActivateOnStartup());
  EXPECT_EQ(started.DataReadyMessage(), 0xFFFFFFFFu);
  BaseSensor &self = started;  // through a reference, so that no compiler warns of it
  started = self;
  EXPECT_EQ(started.SensorIndex(), 8);
}

TEST(SensorTest, BaseBodiesResults) {
  BaseSensor sensor(1);
  sensor.MarkStarted();
  unsigned char buffer[4] = {9, 9, 9, 9};
  DWORD dw1 = 7;
  DWORD dw2 = 7;
  int i = 7;
  // Status without a device means both lengths set to 0 and the last value to -1, with the buffer
  // left untouched. The null call below shows that each output is optional.
  EXPECT_TRUE(sensor.RetrieveStatus(buffer, &dw1, &dw2, &i));
  EXPECT_EQ(dw1, 0u);
  EXPECT_EQ(dw2, 0u);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_TRUE(sensor.RetrieveStatus(nullptr, nullptr, nullptr, nullptr));
  tagSENSORINFO info{};
  info.dwDeviceId = 123;
  EXPECT_FALSE(sensor.Identify(&info));
  EXPECT_EQ(info.dwDeviceId, 123u);
  EXPECT_TRUE(sensor.Load(nullptr, nullptr, nullptr));
  EXPECT_TRUE(sensor.SendCommand(1, nullptr));
  EXPECT_TRUE(sensor.IsSensorHealthy());
  EXPECT_TRUE(sensor.Reset());
  EXPECT_TRUE(sensor.RouteMessage(nullptr, 0, 0));
  EXPECT_TRUE(sensor.Shutdown());
  EXPECT_FALSE(sensor.IsStarted());
}

// Tests that ran earlier in the same process may have left references behind, so the count is
// first drained to 0 to give a known start.
TEST(SensorTest, ReleaseRefNeverGoesBelowZero) {
  while (BaseSensor::RefCount() > 0) BaseSensor::ReleaseRef();
  EXPECT_EQ(BaseSensor::ReleaseRef(), 0);
  EXPECT_EQ(BaseSensor::RefCount(), 0);
  EXPECT_EQ(BaseSensor::AddRef(), 1);
  EXPECT_EQ(BaseSensor::ReleaseRef(), 0);
}

}  // namespace
