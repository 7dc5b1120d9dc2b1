/*
 * Turns labelled series of money amounts into JSON for drawing bar charts, with positions and
 * sizes already worked out and written as text. columns makes grouped upright bars with a grid and
 * a legend; rows makes lying bars for a single series. Both scale the amounts in francs so that
 * zero is always within the range, and both attach the same figures as a table. A series shorter
 * than the labels counts as 0 where values are missing.
 */
#include "pages/charts.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "store/format.h"

namespace pages {

using nlohmann::json;

namespace charts {
namespace {
std::string chf(money::Rappen v) { return fmtx::chf(money::chf(v)); }

// A step for the value axis: 1, 2 or 5 times a power of ten, about four steps over the range.
double niceStep(double range) {
  // A range of 12000 gives raw 3000 and power 1000; 1000 and 2000 are too small, so the step is
  // 5000. A range of 0 gives 1, as it has no logarithm.
  if (range <= 0) return 1;
  double raw = range / 4, power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

// Whole francs for the axis: "12'000".
std::string axisLabel(double francs) {
  // Drops the last three characters, so fmtx::chf must end in a separator and two decimals.
  std::string s = fmtx::chf(francs);
  return s.substr(0, s.size() - 3);
}

// One decimal is kept: 151.33 becomes 151.3.
std::string px(double v) { return fmtx::num(std::round(v * 10) / 10); }

// The table under a chart: a head, one row per label, the series' sums in the foot.
json table(const std::string& labelHead, const std::vector<std::string>& labels, const std::vector<Series>& series) {
  json head = json::array({labelHead});
  for (auto& s : series) head.push_back(s.name);
  json body = json::array();
  for (size_t i = 0; i < labels.size(); ++i) {
    json cells = json::array();
    for (auto& s : series) cells.push_back(chf(i < s.values.size() ? s.values[i] : 0));
    body.push_back({{"Label", labels[i]}, {"Cells", cells}});
  }
  json foot = json::array();
  for (auto& s : series) {
    money::Rappen sum = 0;
    for (auto v : s.values) sum = money::add(sum, v);
    foot.push_back(chf(sum));
  }
  return {{"Head", head}, {"Body", body}, {"Foot", foot}};
}
}  // namespace

json columns(const std::string& id, const std::string& title, const std::string& labelHead,
             const std::vector<std::string>& labels, const std::vector<Series>& series) {
  const double width = 720, height = 260, left = 70, right = 10, top = 14, bottom = 40;
  // Starting both at 0 keeps the zero line on the chart even when all values lie on one side of
  // it.
  double hi = 0, lo = 0;
  for (auto& s : series)
    for (auto v : s.values) {
      hi = std::max(hi, money::chf(v));
      lo = std::min(lo, money::chf(v));
    }
  double step = niceStep(hi - lo);
  // Both ends move outwards to a multiple of the step: values from -1000 to 12300 give step 5000
  // and an axis from -5000 to 15000.
  hi = std::ceil(hi / step) * step;
  lo = std::floor(lo / step) * step;
  // With nothing but zeros the axis would have no length, and y would divide by zero.
  if (hi == lo) hi = lo + step;
  double plot = height - top - bottom;
  // Larger amounts lie higher, so at a smaller y. On an axis from 0 to 15000 the plot is 206 high:
  // 15000 lies at 14, 5000 at 151.3 and 0 at 220.
  auto y = [&](double francs) { return top + (hi - francs) / (hi - lo) * plot; };

  json grid = json::array();
  // The half step of slack keeps the top line when repeated adding ends slightly above hi.
  for (double v = lo; v <= hi + step / 2; v += step)
    grid.push_back({{"Y", px(y(v))}, {"TextY", px(y(v) + 4)}, {"Label", axisLabel(v)}, {"Zero", v == 0}});
  // Twelve labels share 640, so each group gets 53.3; two series then give bars of 21.3, centred
  // in the group. The lower bound of 1 avoids dividing by zero without labels or series.
  double group = (width - left - right) / std::max<size_t>(1, labels.size());
  double bar = std::min(28.0, group * 0.8 / std::max<size_t>(1, series.size()));
  json bars = json::array(), xlabels = json::array();
  for (size_t i = 0; i < labels.size(); ++i) {
    double start = left + group * i + (group - bar * series.size()) / 2;
    for (size_t s = 0; s < series.size(); ++s) {
      money::Rappen v = i < series[s].values.size() ? series[s].values[i] : 0;
      // a is the value's end of the bar and b the zero line. The smaller one is the top edge, so
      // negative bars hang below zero. Any amount other than 0 is at least 1 high, so it remains
      // visible.
      double a = y(money::chf(v)), b = y(0);
      bars.push_back({{"X", px(start + bar * s)},
                      {"Y", px(std::min(a, b))},
                      {"W", px(bar - 2)},
                      {"H", px(std::max(std::abs(b - a), v != 0 ? 1.0 : 0.0))},
                      {"Class", "bar s" + std::to_string(s)},
                      {"Hatch", s == 1},
                      {"Tip", labels[i] + " " + series[s].name + ": CHF " + chf(v)}});
    }
    xlabels.push_back({{"X", px(left + group * i + group / 2)}, {"Y", px(height - bottom + 16)}, {"Text", labels[i]}});
  }
  json legend = json::array();
  // Entries stand 150 apart whatever the length of their names: at 70, 220, 370.
  for (size_t s = 0; s < series.size(); ++s)
    legend.push_back({{"X", px(left + 150 * s)}, {"TextX", px(left + 150 * s + 18)}, {"Y", px(height - 14)},
                      {"TextY", px(height - 4)}, {"Class", "bar s" + std::to_string(s)}, {"Hatch", s == 1},
                      {"Text", series[s].name}});
  return {{"Id", id},
          {"Title", title},
          {"W", px(width)},
          {"H", px(height)},
          {"Left", px(left)},
          {"Right", px(width - right)},
          {"Grid", grid},
          {"Bars", bars},
          {"XLabels", xlabels},
          {"Legend", legend},
          {"Table", table(labelHead, labels, series)}};
}

json rows(const std::string& id, const std::string& title, const std::string& labelHead,
          const std::vector<std::string>& labels, const Series& series) {
  const double width = 720, left = 220, right = 110, line = 24, top = 6;
  // The height grows with the labels, 252 for ten of them, and leaves room for one line when there
  // are none.
  double height = top * 2 + line * std::max<size_t>(1, labels.size());
  double hi = 0, lo = 0;
  for (auto v : series.values) {
    hi = std::max(hi, money::chf(v));
    lo = std::min(lo, money::chf(v));
  }
  // Keeps x from dividing by zero when there are no values or only zeros.
  if (hi == lo) hi = lo + 1;
  double plot = width - left - right;
  // With amounts from 0 to 1000 over a plot of 390, 500 lies at 415. The range is not rounded to
  // steps, as no grid is drawn here.
  auto x = [&](double francs) { return left + (francs - lo) / (hi - lo) * plot; };
  json bars = json::array(), ylabels = json::array(), values = json::array();
  for (size_t i = 0; i < labels.size(); ++i) {
    money::Rappen v = i < series.values.size() ? series.values[i] : 0;
    double a = x(money::chf(v)), b = x(0), rowY = top + line * i;
    // long names are cut on screen; the table below has them whole
    std::string name = fmtx::charCount(labels[i]) > 30 ? fmtx::firstChars(labels[i], 28) + "…" : labels[i];
    bars.push_back({{"X", px(std::min(a, b))},
                    {"Y", px(rowY + 3)},
                    {"W", px(std::max(std::abs(a - b), v != 0 ? 1.0 : 0.0))},
                    {"H", px(line - 6)},
                    {"Class", "bar s0"},
                    {"Tip", labels[i] + ": CHF " + chf(v)}});
    ylabels.push_back({{"X", px(left - 8)}, {"Y", px(rowY + line / 2 + 4)}, {"Text", name}});
    // The figure stands right of the bar's right end, which for a negative amount is the zero
    // line.
    values.push_back({{"X", px(std::max(a, b) + 6)}, {"Y", px(rowY + line / 2 + 4)}, {"Text", chf(v)}});
  }
  return {{"Id", id},
          {"Title", title},
          {"W", px(width)},
          {"H", px(height)},
          {"Bars", bars},
          {"YLabels", ylabels},
          {"Values", values},
          {"Table", table(labelHead, labels, {series})}};
}
}  // namespace charts
}  // namespace pages
