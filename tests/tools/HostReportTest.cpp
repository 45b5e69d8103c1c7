// What orvane-host tells of its figures, from figures made up for each case: the
// status line with one sensor and with several, with and without the link's
// statistics, and the summary's per-queue lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tools/host/HostReport.h"

namespace {

using orvhost::Counts;
using orvhost::Figures;
using orvhost::LinkFigures;

// What the recorder counts of cRecords records of each queue handed to each sensor.
Figures Received(const std::vector<int> &sensors, uint64_t cRecords) {
  Figures figures;
  for (const int iSensor : sensors) {
    for (uint64_t i = 0; i < cRecords; ++i) {
      for (const auto &[iQueue, qwFrames] : {std::pair<int, uint64_t>{0, 25}, {1, 5}}) {
        const uint64_t qwBytes = 100 + 128 * qwFrames;
        figures.queues[iQueue].Add(qwFrames, qwBytes);
        figures.sensors[iSensor].Add(qwFrames, qwBytes);
        figures.sensorQueues[{iSensor, iQueue}].Add(qwFrames, qwBytes);
      }
    }
  }
  return figures;
}

// The link's statistics after cRecords records of each queue.
LinkFigures Link(uint64_t cRecords) {
  LinkFigures link;
  link.bKnown = true;
  link.stats.cbSize = sizeof link.stats;
  link.stats.ullRecords[0] = cRecords;
  link.stats.ullRecords[1] = cRecords;
  link.stats.ullFrames[0] = 25 * cRecords;
  link.stats.ullFrames[1] = 5 * cRecords;
  return link;
}

struct StatusCase {
  const char *pszName;
  std::vector<int> sensors;
  bool bLink;      // the module reports the link's figures
  bool bRefusals;  // some refused and foreign datagrams, and records the queue refused
  const char *pszLine;
};

void PrintTo(const StatusCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class StatusLineTest : public ::testing::TestWithParam<StatusCase> {};

// Two seconds in which each sensor got 20 records of each queue, and the link
// built them once: 10 a second, whatever the number of sensors.
TEST_P(StatusLineTest, RatesComeOncePerLinkOrPerSensorAndTotalsAreSaidToBe) {
  const StatusCase &c = GetParam();
  const Figures before = Received(c.sensors, 100);
  Figures now = Received(c.sensors, 120);
  LinkFigures linkBefore = c.bLink ? Link(100) : LinkFigures();
  LinkFigures link = c.bLink ? Link(120) : LinkFigures();
  if (c.bRefusals) {
    now.qwRefused = 3;
    link.stats.ullBadChecksum = 12;
    link.stats.ullUnknownType = 4;
    link.stats.ullForeign = 7;
    link.stats.dwLastForeignSender = 0x0A000007;
  }
  const std::map<int, bool> health = {{2, false}};
  EXPECT_EQ(orvhost::StatusLine(now, before, 2.0, health, c.sensors, link, linkBefore), c.pszLine);
}

const StatusCase kStatusCases[] = {
    {"OneSensor",
     {1},
     true,
     false,
     "q0 10.0 q1 10.0 rec/s  s1 ok  total bad 0 foreign 0 drops 0 full 0"},
    {"OneSensorRefusals",
     {1},
     true,
     true,
     "q0 10.0 q1 10.0 rec/s  s1 ok  total bad c12 t4 foreign 7 10.0.0.7 drops 0 full 3"},
    {"OneSensorNoLink", {1}, false, false, "q0 10.0 q1 10.0 rec/s  s1 ok  total full 0"},
    {"TwoSensorsTheLinksRate",
     {1, 2},
     true,
     false,
     "link q0 10.0 q1 10.0 rec/s  s1 ok  s2 NOT responding  total bad 0 foreign 0 drops 0 full 0"},
    {"TwoSensorsNoLinkTheFirstSensorsRate",
     {3, 2},
     false,
     false,
     "s3 q0 10.0 q1 10.0 rec/s  s3 ok  s2 NOT responding  total full 0"},
};

INSTANTIATE_TEST_SUITE_P(Host, StatusLineTest, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &param) {
                           return param.param.pszName;
                         });

std::string Summary(const Figures &figures, const std::vector<int> &sensors) {
  orvhost::Options options;
  options.sensors = sensors;
  FILE *pText = std::tmpfile();
  EXPECT_NE(pText, nullptr);
  if (pText == nullptr) return std::string();
  orvhost::PrintSummary(pText, figures, {}, {}, options, 1.0, Link(2), "");
  std::string strText(static_cast<size_t>(std::ftell(pText)), '\0');
  std::rewind(pText);
  EXPECT_EQ(std::fread(strText.data(), 1, strText.size(), pText), strText.size());
  std::fclose(pText);
  return strText;
}

TEST(HostSummaryTest, OneSensorHasItsQueuesAndSeveralEachTheirOwn) {
  const std::string strOne = Summary(Received({1}, 2), {1});
  EXPECT_NE(strOne.find("\n  queue 0: 2 records, 50 frames, 6600 bytes\n"
                        "  queue 1: 2 records, 10 frames, 1480 bytes\n"
                        "  sensor 1: 4 records, 60 frames, 8080 bytes"),
            std::string::npos)
      << strOne;
  // Two sensors: no queue's figures over both, which would count each frame twice.
  const std::string strTwo = Summary(Received({1, 2}, 2), {1, 2});
  EXPECT_NE(strTwo.find("\n  sensor 1, queue 0: 2 records, 50 frames, 6600 bytes\n"
                        "  sensor 1, queue 1: 2 records, 10 frames, 1480 bytes\n"
                        "  sensor 2, queue 0: 2 records, 50 frames, 6600 bytes\n"
                        "  sensor 2, queue 1: 2 records, 10 frames, 1480 bytes\n"
                        "  sensor 1: 4 records, 60 frames, 8080 bytes"),
            std::string::npos)
      << strTwo;
  EXPECT_EQ(strTwo.find("  queue 0:"), std::string::npos) << strTwo;
  EXPECT_NE(strTwo.find("  link: 0 datagrams; frames 50 / 10 (queue 0 / 1)\n"), std::string::npos)
      << strTwo;
}

}  // namespace
