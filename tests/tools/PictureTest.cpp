// The picture of orvane-records --plot as a browser draws it: a capture of ten
// minutes of two sensors, written byte by byte (silences, the health reports of
// both sensors at the same moments and some close together, gaps, refused and
// foreign datagrams), drawn by a headless Chromium, whose boxes of what it drew
// the test reads back: no two texts overlap, every series stays inside its
// panel, the time axis ticks on whole minutes.
#include <cmath>

#include "tests/tools/CaptureFiles.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/common/CaptureFormat.h"

namespace toolstest {
namespace {

using Nanos = int64_t;
constexpr Nanos kSecond = 1000000000;
// 2026-03-14T09:26:53.589Z: no round time, so that the ticks must find theirs.
constexpr Nanos kStart = 1773480413LL * kSecond + 589000000;

std::string Le64(uint64_t qwValue) {
  return Le32(static_cast<uint32_t>(qwValue)) + Le32(static_cast<uint32_t>(qwValue >> 32));
}

void Append(std::string *pFile, const orvtools::Bytes &entry) {
  pFile->append(entry.begin(), entry.end());
}

// What a host would have written of a vehicle at 60 frames a second (two
// records of each queue a second) to two sensors.
class TwoSensorCapture {
 public:
  TwoSensorCapture() {
    Append(&m_strFile, orvtools::CaptureFileHeader());
    for (const int iSensor : {1, 2}) {
      Log(kStart - kSecond / 2, 1, -1, -1,
          "[OrvaneVC] Startup (Index: " + std::to_string(iSensor) + ", AutoStart: 0)");
    }
  }

  // One second of traffic from llAt; cSkipped type-1 sequence numbers lost in it.
  void Traffic(Nanos llAt, uint32_t cSkipped = 0) {
    m_dwSeq[0] += cSkipped;
    for (int iRecord = 0; iRecord < 4; ++iRecord) {
      const int iQueue = iRecord % 2;
      const uint32_t cFrames = iQueue == 0 ? 25 : 5;
      std::vector<uint32_t> seqs;
      for (uint32_t i = 0; i < cFrames; ++i) seqs.push_back(m_dwSeq[iQueue]++);
      m_qwFrames[iQueue] += cFrames;
      const Nanos llTime = llAt + iRecord * kSecond / 4 + 3000000;
      for (const int iSensor : {1, 2}) {
        std::string strRecord = RecordOf(iQueue, seqs, Tick(llTime), iSensor).substr(kRecordHeader);
        strRecord.replace(20, 8, Le64(static_cast<uint64_t>(llTime / kSecond)));
        strRecord.replace(28, 4, Le32(static_cast<uint32_t>(llTime % kSecond)));
        Append(&m_strFile,
               orvtools::RecordEntry(0, Tick(llTime), iSensor,
                                     reinterpret_cast<const unsigned char *>(strRecord.data()),
                                     static_cast<uint32_t>(strRecord.size())));
      }
    }
  }

  // The link's figures at llAt, after these more refused and foreign datagrams.
  void Statistics(Nanos llAt, uint64_t qwChecksum, uint64_t qwType, uint64_t qwForeign) {
    m_qwChecksum += qwChecksum;
    m_qwType += qwType;
    m_qwForeign += qwForeign;
    const uint64_t qwDatagrams =
        m_qwFrames[0] + m_qwFrames[1] + m_qwChecksum + m_qwType + m_qwForeign;
    std::string strStats = Le32(164) + Le32(0) + Le64(qwDatagrams) + Le64(m_qwFrames[0]) +
                           Le64(m_qwFrames[1]) + Le64(0) + Le64(0) + Le64(m_qwChecksum) +
                           Le64(m_qwType) + Le64(0) + Le64(m_qwForeign);
    strStats.resize(164, '\0');
    Append(&m_strFile, orvtools::StatisticsEntry(
                           Tick(llAt), llAt / kSecond, static_cast<uint32_t>(llAt % kSecond), 1,
                           reinterpret_cast<const unsigned char *>(strStats.data()),
                           static_cast<uint32_t>(strStats.size())));
  }

  // Both sensors' health reports, as the health watch writes them in one sample.
  void Health(Nanos llAt, bool bResponding) {
    for (const int iSensor : {1, 2}) {
      Log(llAt + iSensor * 300000, 2, bResponding ? 1 : 0, 2,
          std::to_string(iSensor) +
              (bResponding ? ", Sensor responding." : ", Sensor not responding."));
    }
  }

  std::string Finish() {
    Append(&m_strFile, orvtools::EndEntry());
    return m_strFile;
  }

 private:
  static uint32_t Tick(Nanos llTime) {
    return static_cast<uint32_t>((llTime - kStart) / 1000000 + 5000);
  }
  void Log(Nanos llAt, int32_t iLevel, int32_t iStatus, int32_t iCode, const std::string &strText) {
    Append(&m_strFile,
           orvtools::LogLineEntry(Tick(llAt), llAt / kSecond, static_cast<uint32_t>(llAt % kSecond),
                                  iLevel, iStatus, iCode, strText));
  }

  std::string m_strFile;
  uint32_t m_dwSeq[2] = {0, 0};     // the next sequence number per frame type
  uint64_t m_qwFrames[2] = {0, 0};  // the link's frames so far, per queue
  uint64_t m_qwChecksum = 0;        // refused for their checksum so far
  uint64_t m_qwType = 0;            // refused for their type so far
  uint64_t m_qwForeign = 0;         // from other senders so far
};

// Ten minutes with three silences, each noticed by the health watch for both
// sensors, a flap of a few seconds, a report at the right edge, gaps every 45 s,
// bad checksums, a burst of unknown types and one of foreign datagrams.
std::string TenMinutesOfTwoSensors(size_t *pcReports) {
  TwoSensorCapture capture;
  auto silent = [](int s) {
    return (s >= 120 && s < 160) || (s >= 300 && s < 330) || (s >= 450 && s < 480);
  };
  for (int s = 0; s < 600; ++s) {
    const Nanos llAt = kStart + s * kSecond;
    if (!silent(s)) capture.Traffic(llAt, s % 45 == 44 ? 3 : 0);
    capture.Statistics(llAt + 900000000, s >= 200 && s < 260 ? 3 : 0, s >= 230 && s < 240 ? 40 : 0,
                       s >= 500 && s < 520 ? 20 : 0);
  }
  const std::vector<std::pair<double, bool>> reports = {
      {145.2, false}, {185.2, true},  {325.2, false}, {355.2, true},  {475.2, false},
      {505.2, true},  {548.2, false}, {553.2, true},  {591.2, false}, {597.2, true}};
  for (const auto &[dSeconds, bResponding] : reports)
    capture.Health(kStart + static_cast<Nanos>(dSeconds * 1e9), bResponding);
  *pcReports = 2 * reports.size();
  return capture.Finish();
}

struct Box {
  double dLeft = 0, dTop = 0, dRight = 0, dBottom = 0;
  bool Overlaps(const Box &other) const {
    constexpr double kSlack = 0.01;
    return dLeft < other.dRight - kSlack && other.dLeft < dRight - kSlack &&
           dTop < other.dBottom - kSlack && other.dTop < dBottom - kSlack;
  }
  bool Holds(const Box &inner, double dSlack) const {
    return inner.dLeft >= dLeft - dSlack && inner.dRight <= dRight + dSlack &&
           inner.dTop >= dTop - dSlack && inner.dBottom <= dBottom + dSlack;
  }
};

std::ostream &operator<<(std::ostream &out, const Box &b) {
  return out << "[" << b.dLeft << ", " << b.dTop << " to " << b.dRight << ", " << b.dBottom << "]";
}

// What the browser drew, as svg_boxes.js writes it.
struct Drawn {
  Box svg;
  struct Text {
    Box box;
    bool bHealth;
    std::string strText;
  };
  std::vector<Text> texts;
  std::map<std::string, Box> panels;  // by scale
  struct Series {
    std::string strScale;
    Box points;
    size_t cPoints;
    std::string strName;
  };
  std::vector<Series> series;
  std::vector<std::pair<std::string, double>> ticks;  // UTC time, x
};

std::string HtmlUnescaped(std::string strText) {
  for (const auto &[strEntity, strChar] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}}) {
    for (size_t i = strText.find(strEntity); i != std::string::npos;
         i = strText.find(strEntity, i + strChar.size()))
      strText.replace(i, strEntity.size(), strChar);
  }
  return strText;
}

Drawn ParseDrawn(const std::string &strDom) {
  Drawn drawn;
  const size_t iFrom = strDom.find("<pre id=\"boxes\">");
  const size_t iTo = strDom.find("</pre>", iFrom);
  EXPECT_NE(iFrom, std::string::npos) << strDom.substr(0, 2000);
  if (iFrom == std::string::npos || iTo == std::string::npos) return drawn;
  const std::string strBoxes = HtmlUnescaped(strDom.substr(iFrom + 16, iTo - iFrom - 16));
  for (const std::string &strLine : Lines(strBoxes)) {
    std::istringstream in(strLine);
    std::string strKind;
    in >> strKind;
    auto box = [&] {
      Box b;
      in >> b.dLeft >> b.dTop >> b.dRight >> b.dBottom;
      return b;
    };
    auto rest = [&] {
      std::string s;
      std::getline(in >> std::ws, s);
      return s;
    };
    if (strKind == "svg") {
      drawn.svg = box();
    } else if (strKind == "text") {
      Drawn::Text t;
      t.box = box();
      std::string strWhich;
      in >> strWhich;
      t.bHealth = strWhich == "health";
      t.strText = rest();
      drawn.texts.push_back(t);
    } else if (strKind == "panel") {
      std::string strScale;
      in >> strScale;
      drawn.panels[strScale] = box();
    } else if (strKind == "series") {
      Drawn::Series s;
      in >> s.strScale;
      s.points = box();
      in >> s.cPoints;
      s.strName = rest();
      drawn.series.push_back(s);
    } else if (strKind == "tick") {
      std::string strTime;
      double x = 0;
      in >> strTime >> x;
      drawn.ticks.emplace_back(strTime, x);
    }
  }
  return drawn;
}

class PictureTest : public ToolsTest {
 protected:
  // The picture of the capture, as a browser draws it.
  Drawn DrawInBrowser(const std::string &strSvg) const {
    std::string strPicture = ReadFile(strSvg);
    strPicture.erase(0, strPicture.find("<svg"));  // the page's own XML declaration goes
    const std::string strPage = Path("page.html");
    WriteFile(strPage,
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>body "
              "{ margin: 0 }</style></head><body>\n" +
                  strPicture + "<pre id=\"boxes\"></pre>\n<script>\n" +
                  ReadFile(std::string(ORVANE_SOURCE_DIR) + "/tests/tools/svg_boxes.js") +
                  "</script></body></html>\n");
    // As root, Chromium runs only without its sandbox; the page is the test's own.
    const Finished browser = Spawn(m_strBrowser,
                                   {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--user-data-dir=" + Path("browser"), "--window-size=1400,1000",
                                    "--dump-dom", "file://" + strPage},
                                   "chromium")
                                 ->Wait(Ms(60000));
    EXPECT_EQ(browser.iStatus, 0) << browser.strErr;
    return ParseDrawn(browser.strOut);
  }

  std::string m_strBrowser;
};

TEST_F(PictureTest, TenMinutesOfTwoSensorsInABrowser) {
#ifndef ORVANE_CHROMIUM
  GTEST_SKIP() << "chromium not found when the build was configured: the picture is not "
                  "checked in a browser (Debian: apt-get install chromium)";
#else
  m_strBrowser = ORVANE_CHROMIUM;
  if (access(m_strBrowser.c_str(), X_OK) != 0)
    GTEST_SKIP() << m_strBrowser << " is gone since the build was configured: the picture is "
                 << "not checked in a browser";
  size_t cReports = 0;
  const std::string strCapture = Path("ten-minutes.orvcap");
  WriteFile(strCapture, TenMinutesOfTwoSensors(&cReports));
  const std::string strSvg = Path("ten-minutes.svg");
  const Finished plot = Run(ORVANE_RECORDS_PATH, {"--plot", strSvg, strCapture});
  ASSERT_EQ(plot.iStatus, 0) << plot.strErr;
  const Drawn drawn = DrawInBrowser(strSvg);

  // Every text inside the picture, and no two overlapping: not the labels of
  // the two sensors' reports of one moment, not those of a flap 5 s long.
  ASSERT_GT(drawn.texts.size(), 20u);
  size_t cHealthLabels = 0;
  for (size_t i = 0; i < drawn.texts.size(); ++i) {
    const Drawn::Text &a = drawn.texts[i];
    if (a.bHealth) ++cHealthLabels;
    EXPECT_TRUE(drawn.svg.Holds(a.box, 0.5)) << a.strText << " " << a.box;
    for (size_t j = i + 1; j < drawn.texts.size(); ++j) {
      const Drawn::Text &b = drawn.texts[j];
      EXPECT_FALSE(a.box.Overlaps(b.box))
          << "'" << a.strText << "' " << a.box << " and '" << b.strText << "' " << b.box;
    }
  }
  // The reports of both sensors in one sample share one label.
  EXPECT_EQ(cHealthLabels, cReports / 2);

  // One series per sensor and queue on the frames' scale, the refused and the
  // foreign datagrams on the link's own; each stepping over every interval.
  ASSERT_EQ(drawn.panels.count("frames"), 1u);
  ASSERT_EQ(drawn.panels.count("link"), 1u);
  const Box &frames = drawn.panels.at("frames");
  const Box &link = drawn.panels.at("link");
  EXPECT_LE(frames.dBottom, link.dTop) << "the panels overlap";
  std::map<std::string, std::string> scales;
  for (const Drawn::Series &s : drawn.series) {
    scales[s.strName] = s.strScale;
    ASSERT_EQ(drawn.panels.count(s.strScale), 1u) << s.strName;
    EXPECT_TRUE(drawn.panels.at(s.strScale).Holds(s.points, 0.1))
        << s.strName << ": points " << s.points << " outside " << drawn.panels.at(s.strScale);
    EXPECT_GE(s.cPoints, 2u * 600u) << s.strName;
  }
  EXPECT_EQ(scales,
            (std::map<std::string, std::string>{{"sensor 1, queue 0 (type 1) frames/s", "frames"},
                                                {"sensor 1, queue 1 (type 2) frames/s", "frames"},
                                                {"sensor 2, queue 0 (type 1) frames/s", "frames"},
                                                {"sensor 2, queue 1 (type 2) frames/s", "frames"},
                                                {"refused datagrams/s", "link"},
                                                {"foreign datagrams/s", "link"}}));

  // Ticks on the whole minutes of the ten, at their places on a linear axis.
  ASSERT_GE(drawn.ticks.size(), 9u);
  ASSERT_LE(drawn.ticks.size(), 11u);
  const double dSpan = drawn.ticks.back().second - drawn.ticks.front().second;
  const double cSteps = static_cast<double>(drawn.ticks.size() - 1);
  for (size_t i = 0; i < drawn.ticks.size(); ++i) {
    const std::string &strTime = drawn.ticks[i].first;
    SCOPED_TRACE(strTime);
    EXPECT_EQ(strTime.size(), 20u);
    EXPECT_EQ(strTime.substr(16), ":00Z") << "not a whole minute";
    if (i > 0) {
      EXPECT_EQ(std::stoi(strTime.substr(14, 2)),
                (std::stoi(drawn.ticks[i - 1].first.substr(14, 2)) + 1) % 60);
    }
    EXPECT_NEAR(drawn.ticks[i].second,
                drawn.ticks.front().second + dSpan * static_cast<double>(i) / cSteps, 0.15);
    EXPECT_GE(drawn.ticks[i].second, frames.dLeft);
    EXPECT_LE(drawn.ticks[i].second, frames.dRight);
  }
#endif
}

}  // namespace
}  // namespace toolstest
