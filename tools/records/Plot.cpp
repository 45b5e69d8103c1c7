#include "tools/records/Plot.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "tools/common/ToolSupport.h"

namespace orvtools {

namespace {

constexpr double kWidth = 1200, kHeight = 560;
constexpr double kLeft = 80, kRight = 240, kTop = 60, kBottom = 60;  // margins; legend right
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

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

// 1, 2 or 5 times a power of ten, at least dValue / cSteps.
double NiceStep(double dValue, int cSteps) {
  const double dRaw = std::max(dValue / cSteps, 1e-9);
  const double dPower = std::pow(10.0, std::floor(std::log10(dRaw)));
  for (const double dFactor : {1.0, 2.0, 5.0, 10.0}) {
    if (dFactor * dPower >= dRaw) return dFactor * dPower;
  }
  return 10 * dPower;
}

struct Series {
  const char *pszName;         // in the legend and the data's name
  const char *pszColour;       // the stroke
  const char *pszDash;         // its dash pattern; "" for a solid line
  std::vector<double> values;  // per second, one per row
};

class Picture {
 public:
  Picture(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval)
      : m_pTo(pTo), m_rows(rows), m_llInterval(llInterval) {
    m_llFrom = rows.empty() ? 0 : rows.front().llStart;
    m_llTo = rows.empty() ? llInterval : rows.back().llStart + llInterval;
  }

  void Write(const std::string &strTitle) {
    std::vector<Series> series = MakeSeries();
    double dMax = 1;
    for (const Series &s : series) {
      for (const double d : s.values) dMax = std::max(dMax, d);
    }
    dMax *= 1.1;  // room above the highest point
    const double dStep = NiceStep(dMax, 5);
    m_dTop = std::ceil(dMax / dStep) * dStep;
    std::fprintf(m_pTo,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%.0f\" y=\"24\" font-size=\"16\">%s</text>\n"
                 "<text x=\"%.0f\" y=\"44\" fill=\"#555\">%s to %s, per %s s</text>\n",
                 kWidth, kHeight, kWidth, kHeight, kLeft, XmlEscaped(strTitle).c_str(), kLeft,
                 UtcTime(m_llFrom, 3).c_str(), UtcTime(m_llTo, 3).c_str(),
                 Printf("%g", static_cast<double>(m_llInterval) / 1e9).c_str());
    Axes(dStep);
    for (const Series &s : series) Polyline(s);
    Gaps();
    HealthLines();
    Legend(series);
    std::fprintf(m_pTo, "</svg>\n");
  }

 private:
  double X(UtcNanos llTime) const {
    return kLeft + kPlotWidth * static_cast<double>(llTime - m_llFrom) /
                       static_cast<double>(std::max<UtcNanos>(1, m_llTo - m_llFrom));
  }
  double Y(double dValue) const { return kTop + kPlotHeight * (1 - dValue / m_dTop); }
  double Seconds() const { return static_cast<double>(m_llInterval) / 1e9; }

  std::vector<Series> MakeSeries() const {
    std::vector<Series> series = {{"queue 0 (type 1) frames/s", "#1f77b4", "", {}},
                                  {"queue 1 (type 2) frames/s", "#ff7f0e", "", {}}};
    const bool bStatistics = std::any_of(m_rows.begin(), m_rows.end(),
                                         [](const TimelineRow &r) { return r.bStatistics; });
    if (bStatistics) {
      series.push_back({"refused datagrams/s", "#d62728", "6 3", {}});
      series.push_back({"foreign datagrams/s", "#9467bd", "2 3", {}});
    }
    for (const TimelineRow &row : m_rows) {
      series[0].values.push_back(static_cast<double>(row.frames[0]) / Seconds());
      series[1].values.push_back(static_cast<double>(row.frames[1]) / Seconds());
    }
    if (!bStatistics) return series;
    // The figures come once a second, whatever the interval: what each adds is
    // spread over the intervals since the figures before, so a short interval
    // shows the rate, not a second's count in one row and nothing in the others.
    std::vector<double> refused(m_rows.size()), foreign(m_rows.size());
    for (const TimelineRow &row : m_rows) {
      for (const FiguresSpan &span : row.spans) Spread(span, &refused, &foreign);
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
      series[2].values.push_back(refused[i] / Seconds());
      series[3].values.push_back(foreign[i] / Seconds());
    }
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

  void Axes(double dStep) const {
    std::fprintf(m_pTo, "<g class=\"axes\" stroke=\"#ccc\">\n");
    for (double d = 0; d <= m_dTop + dStep / 2; d += dStep) {
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" stroke=\"none\" "
                   "fill=\"#333\">%g</text>\n",
                   kLeft, Y(d), kLeft + kPlotWidth, Y(d), kLeft - 6, Y(d) + 4, d);
    }
    const double dSpan = static_cast<double>(m_llTo - m_llFrom) / 1e9;
    const double dTick = NiceStep(dSpan, 8);
    const auto llTick = static_cast<UtcNanos>(dTick * 1e9);
    const UtcNanos llFirst = (m_llFrom + llTick - 1) / llTick * llTick;
    for (UtcNanos ll = llFirst; ll <= m_llTo; ll += llTick) {
      const std::string strTime = UtcTime(ll, dTick < 1 ? 1 : 0);
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" stroke=\"none\" "
                   "fill=\"#333\">%s</text>\n",
                   X(ll), kTop, X(ll), kTop + kPlotHeight, X(ll), kTop + kPlotHeight + 18,
                   XmlEscaped(strTime.substr(11)).c_str());
    }
    std::fprintf(m_pTo,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
                 "stroke=\"#888\"/>\n"
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" stroke=\"none\" "
                 "fill=\"#333\">time (UTC)</text>\n"
                 "<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\" "
                 "stroke=\"none\" fill=\"#333\">per second</text>\n</g>\n",
                 kLeft, kTop, kPlotWidth, kPlotHeight, kLeft + kPlotWidth / 2,
                 kTop + kPlotHeight + 40, kTop + kPlotHeight / 2);
  }

  void Polyline(const Series &s) const {
    std::string strPoints, strValues;
    for (size_t i = 0; i < s.values.size(); ++i) {
      const UtcNanos llMiddle = m_rows[i].llStart + m_llInterval / 2;
      strPoints += Printf("%s%.1f,%.1f", i ? " " : "", X(llMiddle), Y(s.values[i]));
      strValues += Printf("%s%.17g", i ? " " : "", s.values[i]);
    }
    std::fprintf(m_pTo,
                 "<polyline class=\"series\" data-name=\"%s\" data-values=\"%s\" fill=\"none\" "
                 "stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>\n",
                 s.pszName, strValues.c_str(), s.pszColour,
                 *s.pszDash ? Printf(" stroke-dasharray=\"%s\"", s.pszDash).c_str() : "",
                 strPoints.c_str());
  }

  // A gap in the sequence: a mark under the axis where frames went missing.
  void Gaps() const {
    for (const TimelineRow &row : m_rows) {
      if (row.qwMissing == 0) continue;
      const double x = X(row.llStart + m_llInterval / 2);
      std::fprintf(m_pTo,
                   "<path class=\"gap\" data-time=\"%s\" data-missing=\"%" PRIu64
                   "\" d=\"M%.1f %.1f l-5 9 h10 z\" fill=\"#d62728\"><title>%" PRIu64
                   " frames missing</title></path>\n",
                   UtcTime(row.llStart, IntervalDigits(m_llInterval)).c_str(), row.qwMissing, x,
                   kTop + kPlotHeight - 9, row.qwMissing);
    }
  }

  void HealthLines() const {
    for (const TimelineRow &row : m_rows) {
      for (const TimelineLine &line : row.lines) {
        const std::optional<bool> verdict = HealthVerdict(line.strText);
        if (!verdict) continue;
        const double x = X(line.llTime);
        const char *pszColour = *verdict ? "#2ca02c" : "#d62728";
        std::fprintf(m_pTo,
                     "<g class=\"health\" data-time=\"%s\" data-responding=\"%s\">"
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                     "stroke-dasharray=\"4 3\"/>"
                     "<text transform=\"translate(%.1f %.1f) rotate(-90)\" text-anchor=\"end\" "
                     "fill=\"%s\">%s %s</text></g>\n",
                     UtcTime(line.llTime, 3).c_str(), *verdict ? "true" : "false", x, kTop, x,
                     kTop + kPlotHeight, pszColour, x - 4, kTop + 6, pszColour,
                     UtcTime(line.llTime, 3).substr(11, 12).c_str(),
                     XmlEscaped(line.strText).c_str());
      }
    }
  }

  void Legend(const std::vector<Series> &series) const {
    double y = kTop + 10;
    const double x = kLeft + kPlotWidth + 16;
    for (const Series &s : series) {
      std::fprintf(m_pTo,
                   "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                   "stroke-width=\"2\"%s/><text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                   x, y, x + 24, y, s.pszColour,
                   *s.pszDash ? Printf(" stroke-dasharray=\"%s\"", s.pszDash).c_str() : "", x + 30,
                   y + 4, s.pszName);
      y += 20;
    }
    std::fprintf(m_pTo,
                 "<path d=\"M%.1f %.1f l-5 9 h10 z\" fill=\"#d62728\"/>"
                 "<text x=\"%.1f\" y=\"%.1f\">frames missing</text>\n",
                 x + 12, y - 5, x + 30, y + 4);
    y += 20;
    for (const bool bResponding : {false, true}) {
      const char *pszColour = bResponding ? "#2ca02c" : "#d62728";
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
  double m_dTop = 1;                       // the value at the top of the axis
};

}  // namespace

void WritePlot(FILE *pTo, const std::vector<TimelineRow> &rows, UtcNanos llInterval,
               const std::string &strTitle) {
  Picture(pTo, rows, llInterval).Write(strTitle);
}

}  // namespace orvtools
