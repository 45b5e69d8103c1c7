// The public headers as a C99 host and a frame builder use them: every PFN_ type
// resolves its export, the frame layout is the module's, and the public checksum
// gives the worked examples and agrees with the module's own check.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "OrvaneVC.h"
#include "frames/NetworkFrame.h"
#include "frames/Record.h"
#include "headers_c99.h"

namespace {

// The 96 zero bytes must give a nonzero sum, so a checksum that merely added the byte values would
// fail here. A null payload of length 0 is allowed and gives 0.
TEST(PublicHeaders, ChecksumGivesTheWorkedExamples) {
  const unsigned char abc[] = {0x61, 0x62, 0x63};
  const std::vector<unsigned char> zeros(96, 0);
  struct Case {
    const unsigned char *pbyPayload;
    size_t cbPayload;
    uint32_t dwSum;
  } const cases[] = {{abc, 3, 413u}, {zeros.data(), zeros.size(), 12771u}, {nullptr, 0, 0u}};
  for (const Case &c : cases) EXPECT_EQ(C99FrameChecksum(c.pbyPayload, c.cbPayload), c.dwSum);
}

TEST(PublicHeaders, CLaysTheLinkStatisticsOutAsCxxDoes) {
  size_t layout[8];
  C99LinkStatisticsLayout(layout);
  const size_t expected[8] = {sizeof(ORVANE_LINK_STATISTICS),
                              ORVANE_LINK_STATISTICS_MIN_SIZE,
                              offsetof(ORVANE_LINK_STATISTICS, ullDatagrams),
                              offsetof(ORVANE_LINK_STATISTICS, dwLastForeignSender),
                              offsetof(ORVANE_LINK_STATISTICS, ullKernelDrops),
                              offsetof(ORVANE_LINK_STATISTICS, ullRecordsRefused),
                              offsetof(ORVANE_LINK_STATISTICS, dwReceiveBuffer),
                              ORVANE_LINK_STATISTICS_FIELDS_SIZE};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(layout[i], expected[i]) << "entry " << i;
  EXPECT_EQ(layout[1], 16u);
  EXPECT_EQ(layout[7], 164u);
}

// The record layout a C host reads, on a record laid out by the module.
TEST(PublicHeaders, CReadsTheRecordFieldsTheModuleWrites) {
  static_assert(ORVANE_RECORD_OVERHEAD == orvane::kRecordOverhead, "record overhead");
  std::vector<unsigned char> record(ORVANE_RECORD_OVERHEAD + 3 * ORVANE_FRAME_LENGTH, 0);
  tagFRAMESETHEADER set{};
  set.dwFrameCount = 3;
  set.iQueueNumber = 1;
  std::memcpy(&record[ORVANE_RECORD_FRAME_SIZE], &set, sizeof set);
  uint32_t dwQueue = 0;
  uint32_t dwFrames = 0;
  C99RecordFields(record.data(), &dwQueue, &dwFrames);
  EXPECT_EQ(dwQueue, 1u);
  EXPECT_EQ(dwFrames, 3u);
}

TEST(PublicHeaders, AFrameBuiltFromTheHeaderPassesTheModulesCheck) {
  unsigned int layout[8];
  C99FrameLayout(layout);
  const unsigned int expected[8] = {32, 128, 96, 8, 26, 32, 1, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(layout[i], expected[i]) << "entry " << i;

  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    unsigned char frame[128];
    for (unsigned char &b : frame) b = static_cast<unsigned char>(rng());
    const uint32_t dwSum = C99FrameChecksum(frame + layout[5], layout[2]);
    for (unsigned i = 0; i < 4; ++i)
      frame[layout[4] + i] = static_cast<unsigned char>(dwSum >> (8 * i));
    EXPECT_TRUE(CNetworkFrame(frame, 128).IsValid()) << "round " << round;
    frame[100] ^= 1;
    EXPECT_FALSE(CNetworkFrame(frame, 128).IsValid()) << "round " << round;
  }
}

TEST(PublicHeaders, TheReadmesFrameBuilderMakesFramesTheModuleTakes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    unsigned char payload[96];
    for (unsigned char &b : payload) b = static_cast<unsigned char>(rng());
    unsigned char frame[128];
    BuildOrvaneFrame(frame, payload);
    const CNetworkFrame check(frame, 128);
    EXPECT_TRUE(check.IsValid()) << "round " << round;
    EXPECT_EQ(check.GetType(), 1u);
    EXPECT_EQ(std::memcmp(frame + 32, payload, 96), 0);
  }
}

TEST(PublicHeaders, EveryExportResolvesThroughItsType) {
  void *hModule = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hModule, nullptr) << dlerror();
  double dVersion = 0;
  // One for each LOOK_UP in C99LookUpExports; -1 would mean that a call through a pointer gave an
  // unexpected answer.
  EXPECT_EQ(C99LookUpExports(hModule, &dVersion), 11);
  EXPECT_EQ(dVersion, 3.0);
  dlclose(hModule);
}

}  // namespace
