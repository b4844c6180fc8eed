// The home page's picture: logins and failed logins per day, 30 days, as SVG.
#pragma once

#include "ConsoleText.h"
#include "Store.h"

#include <nlohmann/json.hpp>

namespace vexoauthd::console {

// The chart's parts for chart.mustache: bars, axis labels and its summary.
nlohmann::json LoginChart(CAuthStore& store, const CGroupRow& group, int64_t nNow, ELang eLang);

}  // namespace vexoauthd::console
