#include "tools/records/Plot.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <optional>

#include "tools/common/ToolSupport.h"
#include "tools/records/Filter.h"

namespace orvtools {

namespace {

constexpr double kWidth = 1280;
constexpr double kLeft = 80, kRight = 300;  // margins: the value axes; the legend
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kBandTop = 56;        // below the title and its line: the health labels
constexpr double kLaneHeight = 16;     // one lane of health labels
constexpr int kMostLanes = 8;          // labels that find no room show as their lines alone
constexpr double kFramesHeight = 280;  // the frames' panel
constexpr double kStripHeight = 12;    // a sensor's strip of gaps
constexpr double kStripGap = 4;        // between strips
constexpr double kLinkHeight = 110;    // the link's panel
constexpr double kLabelFont = 11;
// Each label is drawn to this width per character (textLength), whatever the
// font, so that the layout's boxes are the drawn ones.
constexpr double kLabelAdvance = 0.55 * kLabelFont;
constexpr UtcNanos kSecond = 1000000000;

const char *const kQueueColours[2][4] = {{"#1f77b4", "#17becf", "#393b79", "#637939"},
                                         {"#ff7f0e", "#8c564b", "#e377c2", "#bcbd22"}};
const char *const kSensorDashes[4] = {"", "7 4", "2 3", "9 3 2 3"};
const char *const kNotResponding = "#d62728";
const char *const kResponding = "#2ca02c";

std::string XmlEscaped(const std::string &strText) {
  std::string strOut;
  for (const char c : strText) {
    switch (c) {
      case '&':
        strOut += "&amp;";
        break;
      case '<':
        strOut += "&lt;";
        break;
      case '>':
        strOut += "&gt;";
        break;
      case '"':
        strOut += "&quot;";
        break;
      default:
        // XML 1.0 has no place for the other control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') strOut += c;
    }
  }
  return strOut;
}

std::string DashAttribute(const char *pszDash) {
  return *pszDash ? Printf(" stroke-dasharray=\"%s\"", pszDash) : std::string();
}

// 1, 2 or 5 times a power of ten, at least dValue / cSteps.
double NiceStep(double dValue, int cSteps) {
  const double dRaw = std::max(dValue / cSteps, 1e-9);
  const double dPower = std::pow(10.0, std::floor(std::log10(dRaw)));
  for (const double dFactor : {1.0, 2.0, 5.0, 10.0}) {
    if (dFactor * dPower >= dRaw) return dFactor * dPower;
  }
  return 10 * dPower;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The time axis' step: a round length of time (a minute, not 100 s), the
// shortest that gives at most 12 ticks.
UtcNanos TickStep(UtcNanos llSpan) {
  static const UtcNanos kSteps[] = {
      kSecond / 1000,  kSecond / 500,  kSecond / 200,  kSecond / 100,   kSecond / 50,
      kSecond / 20,    kSecond / 10,   kSecond / 5,    kSecond / 2,     kSecond,
      2 * kSecond,     5 * kSecond,    10 * kSecond,   15 * kSecond,    30 * kSecond,
      60 * kSecond,    120 * kSecond,  300 * kSecond,  600 * kSecond,   900 * kSecond,
      1800 * kSecond,  3600 * kSecond, 7200 * kSecond, 10800 * kSecond, 21600 * kSecond,
      43200 * kSecond, 86400 * kSecond};
  for (const UtcNanos llStep : kSteps) {
    if (llSpan / llStep <= 12) return llStep;
  }
  const double dDays = NiceStep(static_cast<double>(llSpan) / (86400.0 * kSecond), 12);
  return static_cast<UtcNanos>(dDays) * 86400 * kSecond;
}

// A tick's text: as much of the time as the step needs.
std::string TickText(UtcNanos llTime, UtcNanos llStep) {
  if (llStep >= 86400 * kSecond) return UtcTime(llTime, 0).substr(0, 10);
  if (llStep >= 60 * kSecond) return UtcTime(llTime, 0).substr(11, 5);
  const int cDigits = IntervalDigits(llStep);
  const std::string strTime = UtcTime(llTime, cDigits);
  return strTime.substr(11, strTime.size() - 12);  // without the date and the Z
}

struct Series {
  std::string strName;            // in the legend and the data's name
  const char *pszColour;          // the stroke
  const char *pszDash;            // its dash pattern; "" for a solid line
  bool bLink;                     // on the link's scale, not the frames'
  std::optional<int32_t> sensor;  // whose frames
  std::vector<double> values;     // per second, one per row
};

// One scale's part of the picture.
struct Panel {
  const char *pszScale = "";  // "frames" or "link"
  double dTop = 0;            // its top edge
  double dHeight = 0;
  double dMax = 1;   // the value at its top
  double dStep = 1;  // between its grid lines

  double Y(double dValue) const { return dTop + dHeight * (1 - dValue / dMax); }
  double Bottom() const { return dTop + dHeight; }
  // A scale with room above the highest value and round steps.
  void Scale(double dHighest, int cSteps) {
    const double dRoom = std::max(1.0, dHighest) * 1.1;
    dStep = NiceStep(dRoom, cSteps);
    dMax = std::ceil(dRoom / dStep) * dStep;
  }
};

// A health report: a sensor's verdict turned.
struct Report {
  UtcNanos llTime;
  int32_t iSensor;
  bool bResponding;
  std::string strText;  // the log line
};

// The label over one or more reports of one verdict that came together: the
// health watch turns several sensors in one sample.
struct Label {
  UtcNanos llTime = 0;  // the first report's
  bool bResponding = false;
  std::vector<int32_t> sensors;
  std::string strText;  // as drawn
  double dLine = 0;     // where its lines stand
  double dFrom = 0;     // its box, left to right
  double dTo = 0;
  int iLane = -1;  // from the plot upwards; -1 where it found no room
};

class Picture {
 public:
  Picture(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval)
      : m_pTo(pTo), m_rows(rows), m_llInterval(llInterval) {
    m_llFrom = rows.empty() ? 0 : rows.front().llStart;
    m_llTo = rows.empty() ? llInterval : rows.back().llStart + llInterval;
    for (const TimelineRow &row : rows) {
      for (const auto &entry : row.sensors) m_sensors.push_back(entry.first);
      for (const TimelineLine &line : row.lines) {
        const std::optional<bool> verdict = HealthVerdict(line.strText);
        if (verdict) {
          m_reports.push_back(
              {line.llTime, LogLineSensor(line.strText).value_or(0), *verdict, line.strText});
        }
      }
    }
    std::sort(m_sensors.begin(), m_sensors.end());
    m_sensors.erase(std::unique(m_sensors.begin(), m_sensors.end()), m_sensors.end());
    m_bStatistics =
        std::any_of(rows.begin(), rows.end(), [](const TimelineRow &r) { return r.bStatistics; });
  }

  void Write(const std::string &strTitle) {
    const std::vector<Series> series = MakeSeries();
    const int cLanes = LayOutLabels();
    m_frames.pszScale = "frames";
    m_frames.dTop = kBandTop + cLanes * kLaneHeight + (cLanes > 0 ? 8 : 4);
    m_frames.dHeight = kFramesHeight;
    m_dStripsTop = m_frames.Bottom() + 12;
    const size_t cStrips = std::max<size_t>(1, m_sensors.size());
    double dBottom =
        m_dStripsTop + static_cast<double>(cStrips) * (kStripHeight + kStripGap) - kStripGap;
    if (m_bStatistics) {
      m_link.pszScale = "link";
      m_link.dTop = dBottom + 26;
      m_link.dHeight = kLinkHeight;
      dBottom = m_link.Bottom();
    }
    m_dBottom = dBottom;
    double dFrames = 0, dLink = 0;
    for (const Series &s : series) {
      double &dHighest = s.bLink ? dLink : dFrames;
      for (const double d : s.values) dHighest = std::max(dHighest, d);
    }
    m_frames.Scale(dFrames, 5);
    m_link.Scale(dLink, 3);
    // Room for the axis' texts, and for a legend of many sensors' series.
    const double dHeight =
        std::max(m_dBottom + 56, m_frames.dTop + 20 * static_cast<double>(series.size() + 4));
    std::fprintf(m_pTo,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%.0f\" y=\"24\" font-size=\"16\">%s</text>\n"
                 "<text x=\"%.0f\" y=\"44\" fill=\"#555\">%s to %s, per %s s%s</text>\n",
                 kWidth, dHeight, kWidth, dHeight, kLeft, XmlEscaped(strTitle).c_str(), kLeft,
                 UtcTime(m_llFrom, 3).c_str(), UtcTime(m_llTo, 3).c_str(),
                 Printf("%g", Seconds()).c_str(), SensorsNote().c_str());
    ValueAxis(m_frames, "frames per second");
    if (m_bStatistics) {
      ValueAxis(m_link, "datagrams/s");
      std::fprintf(m_pTo,
                   "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">the link: refused and foreign "
                   "datagrams per second</text>\n",
                   kLeft, m_link.dTop - 6);
    }
    TimeAxis();
    for (const Series &s : series) Polyline(s);
    Gaps();
    HealthLines();
    Labels();
    Legend(series);
    std::fprintf(m_pTo, "</svg>\n");
  }

 private:
  double X(UtcNanos llTime) const {
    return kLeft + kPlotWidth * static_cast<double>(llTime - m_llFrom) /
                       static_cast<double>(std::max<UtcNanos>(1, m_llTo - m_llFrom));
  }
  double Seconds() const { return static_cast<double>(m_llInterval) / 1e9; }
  bool Several() const { return m_sensors.size() > 1; }
  // The sensors that get series and strips: a capture of no record has none,
  // and its frames are drawn as zeros all the same.
  std::vector<std::optional<int32_t>> DrawnSensors() const {
    if (m_sensors.empty()) return {std::nullopt};
    return std::vector<std::optional<int32_t>>(m_sensors.begin(), m_sensors.end());
  }
  std::string SensorsNote() const {
    if (!Several()) return std::string();
    return Printf(", %zu sensors, each with its own series", m_sensors.size());
  }

  std::vector<Series> MakeSeries() const {
    std::vector<Series> series;
    const std::vector<std::optional<int32_t>> sensors = DrawnSensors();
    for (size_t k = 0; k < sensors.size(); ++k) {
      for (int q = 0; q < 2; ++q) {
        Series s{Printf("queue %d (type %d) frames/s", q, q + 1),
                 kQueueColours[q][k % 4],
                 kSensorDashes[k % 4],
                 false,
                 sensors[k],
                 {}};
        if (Several()) s.strName = Printf("sensor %" PRId32 ", ", *sensors[k]) + s.strName;
        for (const TimelineRow &row : m_rows) {
          const auto it = sensors[k] ? row.sensors.find(*sensors[k]) : row.sensors.end();
          const uint64_t qwFrames = it == row.sensors.end() ? 0 : it->second.frames[q];
          s.values.push_back(static_cast<double>(qwFrames) / Seconds());
        }
        series.push_back(std::move(s));
      }
    }
    if (!m_bStatistics) return series;
    // The figures come once a second, whatever the interval: what each adds is
    // spread over the intervals since the figures before, so a short interval
    // shows the rate, not a second's count in one row and nothing in the others.
    std::vector<double> refused(m_rows.size()), foreign(m_rows.size());
    for (const TimelineRow &row : m_rows) {
      for (const FiguresSpan &span : row.spans) Spread(span, &refused, &foreign);
    }
    Series r{"refused datagrams/s", kNotResponding, "", true, std::nullopt, {}};
    Series f{"foreign datagrams/s", "#9467bd", "5 3", true, std::nullopt, {}};
    for (size_t i = 0; i < m_rows.size(); ++i) {
      r.values.push_back(refused[i] / Seconds());
      f.values.push_back(foreign[i] / Seconds());
    }
    series.push_back(std::move(r));
    series.push_back(std::move(f));
    return series;
  }

  // Each row gets the share of the span that it overlaps; the share before the
  // first row (from figures that --from left out) is not drawn.
  void Spread(const FiguresSpan &span, std::vector<double> *pRefused,
              std::vector<double> *pForeign) const {
    const auto cRows = static_cast<int64_t>(m_rows.size());
    const UtcNanos llFrom = std::clamp(span.llFrom, m_llFrom, m_llTo);
    const UtcNanos llTo = std::clamp(span.llTo, m_llFrom, m_llTo);
    auto rowOf = [&](UtcNanos llTime) {
      return std::min<int64_t>((llTime - m_llFrom) / m_llInterval, cRows - 1);
    };
    const int64_t iLast = rowOf(llTo);
    if (span.llTo <= span.llFrom) {
      (*pRefused)[iLast] += static_cast<double>(span.qwRefused);
      (*pForeign)[iLast] += static_cast<double>(span.qwForeign);
      return;
    }
    // In unsigned arithmetic: exact for any two ordered times, which a double of
    // each is not.
    const double dLength =
        static_cast<double>(static_cast<uint64_t>(span.llTo) - static_cast<uint64_t>(span.llFrom));
    for (int64_t i = rowOf(llFrom); i <= iLast; ++i) {
      const UtcNanos llStart = m_rows[i].llStart;
      const double dShare =
          static_cast<double>(std::min(llStart + m_llInterval, llTo) - std::max(llStart, llFrom)) /
          dLength;
      (*pRefused)[i] += dShare * static_cast<double>(span.qwRefused);
      (*pForeign)[i] += dShare * static_cast<double>(span.qwForeign);
    }
  }

  // Groups the reports into labels and gives each a lane above the plot where
  // neither its box nor its leader line crosses another's; the lanes used.
  int LayOutLabels() {
    std::vector<Report> reports = m_reports;
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report &a, const Report &b) { return a.llTime < b.llTime; });
    for (const Report &report : reports) {
      if (!m_labels.empty() && m_labels.back().bResponding == report.bResponding &&
          report.llTime - m_labels.back().llTime < kSecond) {
        m_labels.back().sensors.push_back(report.iSensor);
        continue;
      }
      Label label;
      label.llTime = report.llTime;
      label.bResponding = report.bResponding;
      label.sensors.push_back(report.iSensor);
      m_labels.push_back(std::move(label));
    }
    constexpr double kPad = 6;        // between two labels of a lane
    constexpr double kLeaderPad = 2;  // between a leader and a label
    for (Label &label : m_labels) {
      std::string strWho;
      for (const int32_t iSensor : label.sensors) strWho += Printf(" s%" PRId32, iSensor);
      label.strText = UtcTime(label.llTime, 0).substr(11, 8) + strWho +
                      (label.bResponding ? " responding" : " not responding");
      const double dWidth = kLabelAdvance * static_cast<double>(label.strText.size());
      label.dLine = X(label.llTime);
      // Right of its line, also past the plot's edge: the legend starts lower.
      label.dFrom = std::min(label.dLine + 3, kWidth - 4 - dWidth);
      label.dTo = label.dFrom + dWidth;
    }
    // From the right: a label's leader runs down from its left end, where the
    // labels later in time, placed lower, leave it room.
    int cLanes = 0;
    for (size_t i = m_labels.size(); i-- > 0;) {
      Label &label = m_labels[i];
      for (int iLane = 0; iLane < kMostLanes && label.iLane < 0; ++iLane) {
        bool bFree = true;
        for (size_t j = i + 1; j < m_labels.size() && bFree; ++j) {
          const Label &other = m_labels[j];
          if (other.iLane < 0) continue;
          const bool bBoxes = other.dFrom < label.dTo + kPad && label.dFrom < other.dTo + kPad;
          // A leader runs from its label down through the lanes under it.
          const bool bOtherLeader = other.iLane > iLane && other.dLine > label.dFrom - kLeaderPad &&
                                    other.dLine < label.dTo + kLeaderPad;
          const bool bOwnLeader = other.iLane < iLane && label.dLine > other.dFrom - kLeaderPad &&
                                  label.dLine < other.dTo + kLeaderPad;
          bFree = !(other.iLane == iLane && bBoxes) && !bOtherLeader && !bOwnLeader;
        }
        if (bFree) label.iLane = iLane;
      }
      cLanes = std::max(cLanes, label.iLane + 1);
    }
    return cLanes;
  }

  void ValueAxis(const Panel &panel, const char *pszTitle) const {
    std::fprintf(m_pTo, "<g class=\"axis\" data-scale=\"%s\" stroke=\"#ccc\">\n", panel.pszScale);
    for (double d = 0; d <= panel.dMax + panel.dStep / 2; d += panel.dStep) {
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" stroke=\"none\" "
                   "fill=\"#333\">%g</text>\n",
                   kLeft, panel.Y(d), kLeft + kPlotWidth, panel.Y(d), kLeft - 6, panel.Y(d) + 4, d);
    }
    std::fprintf(m_pTo,
                 "<text transform=\"translate(22 %.1f) rotate(-90)\" text-anchor=\"middle\" "
                 "stroke=\"none\" fill=\"#333\">%s</text>\n</g>\n"
                 "<rect class=\"panel\" data-scale=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                 "height=\"%.1f\" fill=\"none\" stroke=\"#888\"/>\n",
                 panel.dTop + panel.dHeight / 2, pszTitle, panel.pszScale, kLeft, panel.dTop,
                 kPlotWidth, panel.dHeight);
  }

  // Ticks on round times, a grid line each through every panel.
  void TimeAxis() const {
    const UtcNanos llStep = TickStep(m_llTo - m_llFrom);
    // By tick number: a time near the end of the clock's range must not overflow.
    const int64_t iLast = FloorDiv(m_llTo, llStep);
    for (int64_t i = FloorDiv(m_llFrom - 1, llStep) + 1; i <= iLast; ++i) {
      const UtcNanos ll = i * llStep;
      std::fprintf(m_pTo,
                   "<line class=\"tick\" data-time=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
                   "y2=\"%.1f\" stroke=\"#ccc\"/><text x=\"%.1f\" y=\"%.1f\" "
                   "text-anchor=\"middle\" fill=\"#333\">%s</text>\n",
                   UtcTime(ll, IntervalDigits(llStep)).c_str(), X(ll), m_frames.dTop, X(ll),
                   m_dBottom, X(ll), m_dBottom + 20, XmlEscaped(TickText(ll, llStep)).c_str());
    }
    std::fprintf(m_pTo,
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#333\">time "
                 "(UTC)</text>\n",
                 kLeft + kPlotWidth / 2, m_dBottom + 42);
  }

  // Steps, not slopes: each row's value holds over its whole interval.
  void Polyline(const Series &s) const {
    const Panel &panel = s.bLink ? m_link : m_frames;
    std::string strPoints, strValues;
    for (size_t i = 0; i < s.values.size(); ++i) {
      const double y = panel.Y(s.values[i]);
      strPoints += Printf("%s%.1f,%.1f %.1f,%.1f", i ? " " : "", X(m_rows[i].llStart), y,
                          X(m_rows[i].llStart + m_llInterval), y);
      strValues += Printf("%s%.17g", i ? " " : "", s.values[i]);
    }
    std::fprintf(m_pTo,
                 "<polyline class=\"series\" data-name=\"%s\" data-scale=\"%s\"%s "
                 "data-values=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"%s\"%s "
                 "points=\"%s\"/>\n",
                 s.strName.c_str(), panel.pszScale,
                 s.sensor ? Printf(" data-sensor=\"%" PRId32 "\"", *s.sensor).c_str() : "",
                 strValues.c_str(), s.pszColour, *s.pszDash ? "1.5" : "2",
                 DashAttribute(s.pszDash).c_str(), strPoints.c_str());
  }

  // A strip per sensor under the frames, a mark in it for each interval in which
  // frames went missing, so that marks never cover a series.
  void Gaps() const {
    const std::vector<std::optional<int32_t>> sensors = DrawnSensors();
    for (size_t k = 0; k < sensors.size(); ++k) {
      const double y = m_dStripsTop + static_cast<double>(k) * (kStripHeight + kStripGap);
      std::fprintf(m_pTo,
                   "<rect class=\"strip\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                   "fill=\"#f4f4f4\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" "
                   "font-size=\"%.0f\" fill=\"#333\">%s</text>\n",
                   kLeft, y, kPlotWidth, kStripHeight, kLeft - 6, y + kStripHeight - 2, kLabelFont,
                   Several() ? Printf("s%" PRId32 " missing", *sensors[k]).c_str() : "missing");
      if (!sensors[k]) continue;
      for (const TimelineRow &row : m_rows) {
        const auto it = row.sensors.find(*sensors[k]);
        if (it == row.sensors.end() || it->second.qwMissing == 0) continue;
        const uint64_t qwMissing = it->second.qwMissing;
        const double x = X(row.llStart);
        const double dWidth = std::max(2.0, X(row.llStart + m_llInterval) - x);
        std::fprintf(m_pTo,
                     "<rect class=\"gap\" data-sensor=\"%" PRId32
                     "\" data-time=\"%s\" "
                     "data-missing=\"%" PRIu64
                     "\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                     "height=\"%.1f\" fill=\"%s\"><title>%" PRIu64
                     " frames missing</title></rect>\n",
                     *sensors[k], UtcTime(row.llStart, IntervalDigits(m_llInterval)).c_str(),
                     qwMissing, std::min(x, kLeft + kPlotWidth - dWidth), y, dWidth, kStripHeight,
                     kNotResponding, qwMissing);
      }
    }
  }

  // A line through every panel for each report, its log line as its title.
  void HealthLines() const {
    for (const Report &report : m_reports) {
      const double x = X(report.llTime);
      std::fprintf(m_pTo,
                   "<g class=\"health\" data-time=\"%s\" data-sensor=\"%" PRId32
                   "\" data-responding=\"%s\"><title>%s %s</title>"
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                   "stroke-dasharray=\"4 3\"/></g>\n",
                   UtcTime(report.llTime, 3).c_str(), report.iSensor,
                   report.bResponding ? "true" : "false", UtcTime(report.llTime, 3).c_str(),
                   XmlEscaped(report.strText).c_str(), x, m_frames.dTop, x, m_dBottom,
                   report.bResponding ? kResponding : kNotResponding);
    }
  }

  void Labels() const {
    for (const Label &label : m_labels) {
      if (label.iLane < 0) continue;
      const char *pszColour = label.bResponding ? kResponding : kNotResponding;
      const double dBaseline = m_frames.dTop - 8 - label.iLane * kLaneHeight;
      std::fprintf(m_pTo,
                   "<g class=\"health-label\" data-time=\"%s\"><line x1=\"%.1f\" y1=\"%.1f\" "
                   "x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/><text x=\"%.1f\" y=\"%.1f\" "
                   "font-size=\"%.0f\" textLength=\"%.1f\" lengthAdjust=\"spacingAndGlyphs\" "
                   "fill=\"%s\">%s</text></g>\n",
                   UtcTime(label.llTime, 3).c_str(), label.dLine, dBaseline - 4, label.dLine,
                   m_frames.dTop, pszColour, label.dFrom, dBaseline, kLabelFont,
                   label.dTo - label.dFrom, pszColour, XmlEscaped(label.strText).c_str());
    }
  }

  void Legend(const std::vector<Series> &series) const {
    double y = m_frames.dTop + 10;
    const double x = kLeft + kPlotWidth + 16;
    for (const Series &s : series) {
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                   "stroke-width=\"2\"%s/><text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                   x, y, x + 24, y, s.pszColour, DashAttribute(s.pszDash).c_str(), x + 30, y + 4,
                   s.strName.c_str());
      y += 20;
    }
    std::fprintf(m_pTo,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"6\" height=\"%.0f\" fill=\"%s\"/>"
                 "<text x=\"%.1f\" y=\"%.1f\">frames missing</text>\n",
                 x + 9, y - kStripHeight / 2, kStripHeight, kNotResponding, x + 30, y + 4);
    y += 20;
    for (const bool bResponding : {false, true}) {
      const char *pszColour = bResponding ? kResponding : kNotResponding;
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                   "stroke-dasharray=\"4 3\"/><text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                   x + 12, y - 8, x + 12, y + 8, pszColour, x + 30, y + 4,
                   bResponding ? "sensor responding" : "sensor not responding");
      y += 20;
    }
  }

  FILE *m_pTo;                             // where the SVG goes
  const std::vector<TimelineRow> &m_rows;  // the timeline, one row per interval
  UtcNanos m_llInterval;                   // the rows' length
  UtcNanos m_llFrom = 0;                   // the time at the left edge
  UtcNanos m_llTo = 0;                     // the time at the right edge
  std::vector<int32_t> m_sensors;          // the rows' sensors, ascending
  bool m_bStatistics = false;              // the capture has the link's figures
  std::vector<Report> m_reports;           // the health reports, in capture order
  std::vector<Label> m_labels;             // their labels, in time order
  Panel m_frames;                          // the frames per second
  Panel m_link;                            // the link's datagrams, when known
  double m_dStripsTop = 0;                 // the first strip of gaps
  double m_dBottom = 0;                    // the lowest panel's bottom edge
};

}  // namespace

void WritePlot(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval,
               const std::string &strTitle) {
  Picture(pTo, rows, llInterval).Write(strTitle);
}

}  // namespace orvtools
