/*
 * Checks that a sensor list keeps its entries in the order they were added, accepts one index
 * twice, and deletes its sensors on destruction unless Clear has dropped them before.
 */
#include <gtest/gtest.h>

#include "FakeHostUtil.h"
#include "module/SensorCalls.h"
#include "module/SensorList.h"
#include "sensors/VehicleSensor.h"
#include "tests/support/TestAccess.h"

namespace {

TEST(SensorListTest, LookupTakesTheEarliestEntryAndRemoveUncoversTheNext) {
  CSensorList list;
  EXPECT_EQ(list.Lookup(1), nullptr);
  CVehicleSensor *pFirst = list.Add(1);
  CVehicleSensor *pOther = list.Add(2);
  CVehicleSensor *pSecond = list.Add(1);
  ASSERT_NE(pFirst, nullptr);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_EQ(list.Indices(), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(list.Lookup(1), pFirst);
  EXPECT_EQ(list.Lookup(2), pOther);
  EXPECT_TRUE(list.Remove(1));
  EXPECT_EQ(list.Lookup(1), pSecond);
  EXPECT_FALSE(list.Remove(7));
  EXPECT_TRUE(list.Remove(1));
  EXPECT_TRUE(list.Remove(2));
  EXPECT_TRUE(list.Indices().empty());
  EXPECT_NE(list.Add(3), nullptr);
  EXPECT_EQ(list.Indices(), std::vector<int>{3});
}

TEST(SensorListTest, DestructionDeletesStartedSensorsWithoutShuttingThemDown) {
  fakehost::ResetAll();
  {
    CSensorList list;
    for (int i : {4, 5}) {
      CVehicleSensor *p = list.Add(i);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(CSensorCalls::Startup(*p, i, 0, 0, 0, 0));
    }
    // Two started sensors share one link and so one socket. That it is gone after the scope shows
    // that deleting a started sensor gives its reference back.
    ASSERT_EQ(fakehost::SocketCount(), 1u);
  }
  EXPECT_EQ(fakehost::SocketCount(), 0u);
  EXPECT_EQ(CTestAccess::VehicleIF(), nullptr);
}

TEST(SensorListTest, ClearDropsEntriesWithoutDeleting) {
  CSensorList list;
  CVehicleSensor *p = list.Add(1);
  list.Clear();
  EXPECT_EQ(list.Lookup(1), nullptr);
  // After Clear the sensor belongs to the caller again; had Clear deleted it, this line would
  // delete it twice.
  delete p;
}

}  // namespace
