/*
 * Counts a group's logins and failed logins per UTC day over 30 days and turns the counts into bar
 * geometry, date labels and a summary line. Logins come from the login history and failures from
 * the security events, each sorted into an array indexed by days since the start of the window.
 * Both series share one scale, so their bars can be compared with each other.
 */
#include "ConsoleChart.h"

#include "SecurityEvents.h"
#include "TimeText.h"

#include <algorithm>
#include <array>

namespace vexoauthd::console {

namespace {

constexpr int kDays = 30;
constexpr int64_t kDay = 86400;
constexpr int kWidth = 600, kHeight = 160, kBottom = 140, kTop = 10;

}  // namespace

nlohmann::json LoginChart(CAuthStore& store, const CGroupRow& group, int64_t nNow, ELang eLang) {
    // Midnight UTC 29 days before today: when now falls in day 100, first is the start of day 71,
    // index 0 is day 71 and index 29 is today.
    const int64_t first = (nNow / kDay - (kDays - 1)) * kDay;
    std::array<int, kDays> logins{}, failed{};
    // A history filter names one account type, so the history is read once for each and both add
    // to the same counts.
    for (int account : {ACCOUNT_PASSWORD, ACCOUNT_SSO}) {
        CHistoryFilter f{first, nNow, account, std::nullopt};
        for (const auto& h : store.ListHistory(group.m_nId, f))
            if (h.m_nOperationType == HISTORY_LOGIN && h.m_nAt >= first)
                ++logins[static_cast<size_t>((h.m_nAt - first) / kDay)];
    }
    CSecurityEventFilter ef;
    ef.m_strGroupName = group.m_strName;
    ef.m_strKind = kEventLoginFailed;
    ef.m_nSince = first;
    for (const auto& e : store.ListSecurityEvents(ef))
        if (e.m_nAt >= first && e.m_nAt <= nNow)
            ++failed[static_cast<size_t>((e.m_nAt - first) / kDay)];
    // The 1 keeps the scale's divisor above zero when nothing happened in the window.
    const int top = std::max({1, *std::max_element(logins.begin(), logins.end()),
                              *std::max_element(failed.begin(), failed.end())});
    // A slot is 600 / 30 = 20 wide and a bar (20 - 4) / 2 = 8, so day 0 has bars at x 2 and 10 and
    // a gap of 2 on each side.
    const int slot = kWidth / kDays, bar = (slot - 4) / 2;
    // Multiplies before dividing, as n / top would round down to 0 or 1: with top 4, one login
    // gives 130 / 4 = 32.
    auto height = [&](int n) { return n * (kBottom - kTop) / top; };
    nlohmann::json bars = nlohmann::json::array(), labels = nlohmann::json::array();
    int totalLogins = 0, totalFailed = 0;
    for (int i = 0; i < kDays; ++i) {
        const std::string day = FormatUtc(first + i * kDay).substr(0, 10);
        const int x = i * slot + 2;
        const int hl = height(logins[i]), hf = height(failed[i]);
        // SVG's y grows downwards, so a bar starts its own height above the base line.
        bars.push_back({{"x", std::to_string(x)},
                        {"y", std::to_string(kBottom - hl)},
                        {"h", std::to_string(hl)},
                        {"w", std::to_string(bar)},
                        {"kind", "logins"},
                        {"tip", day + ": " + std::to_string(logins[i])}});
        bars.push_back({{"x", std::to_string(x + bar)},
                        {"y", std::to_string(kBottom - hf)},
                        {"h", std::to_string(hf)},
                        {"w", std::to_string(bar)},
                        {"kind", "failed"},
                        {"tip", day + ": " + std::to_string(failed[i])}});
        // Weekly labels counted back from today, the last one ending at the edge.
        if ((kDays - 1 - i) % 7 == 0) {
            // Labels fall on i = 1, 8, 15, 22 and 29; the last is anchored by its end so that it
            // doesn't run past the edge.
            const bool bLast = i == kDays - 1;
            labels.push_back({{"x", std::to_string(bLast ? kWidth : x)},
                              {"anchor", bLast ? "end" : "start"},
                              {"text", day.substr(5)}});
        }
        totalLogins += logins[i];
        totalFailed += failed[i];
    }
    return {{"width", std::to_string(kWidth)},
            {"height", std::to_string(kHeight)},
            {"label_y", std::to_string(kHeight - 4)},
            {"bars", bars},
            {"labels", labels},
            {"max", std::to_string(top)},
            {"summary", Text(eLang, "chart_logins") + ": " + std::to_string(totalLogins) + ", " +
                            Text(eLang, "chart_failed") + ": " + std::to_string(totalFailed)}};
}

}  // namespace vexoauthd::console
