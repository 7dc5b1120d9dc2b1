// Bar charts drawn by the server as SVG, through the template "_chart": every bar with its
// figure as a tooltip, the same figures in a table below the chart, the series told apart by
// fill and hatching so that they read in print and without colour.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "store/money.h"

namespace pages {

namespace charts {
struct Series {
  std::string name;
  std::vector<money::Rappen> values;  // one per label
};
// Bars standing side by side per label (months, age groups); `id` is unique on the page.
nlohmann::json columns(const std::string& id, const std::string& title, const std::string& labelHead,
                       const std::vector<std::string>& labels, const std::vector<Series>& series);
// One bar per label lying across (machines with long names).
nlohmann::json rows(const std::string& id, const std::string& title, const std::string& labelHead,
                    const std::vector<std::string>& labels, const Series& series);
}  // namespace charts
}  // namespace pages
