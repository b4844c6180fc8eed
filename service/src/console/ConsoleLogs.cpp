// The login history and the group's security events, with filters and CSV.
#include "ConsoleCsv.h"
#include "ConsolePages.h"
#include "SecurityEvents.h"
#include "ServiceCodes.h"
#include "TimeText.h"

#include <algorithm>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// Limits the tables on the pages; the CSV downloads hold every entry found.
const size_t kShownRows = 500;
const int64_t kDay = 86400;

// A date of the filter form (YYYY-MM-DD) as the start of that day, UTC.
bool DayStart(const std::string& lpDay, int64_t& nAt) {
    // The length check keeps out longer text that would still parse once the time is added.
    return lpDay.size() == 10 && ParseUtc(lpDay + "T00:00:00Z", nAt);
}

// The name goes between quotes unescaped, so it must not contain a quote itself.
CHttpAnswer Csv(const std::string& lpName, std::string strBody) {
    CHttpAnswer a = Page(200, std::move(strBody), "text/csv; charset=utf-8");
    a.m_rcHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + lpName + "\"");
    return a;
}

}  // namespace

CHttpAnswer HistoryPage(CPage& p) {
    const int64_t now = NowSeconds();
    std::string from = p.Query("from"), to = p.Query("to");
    int64_t nFrom = 0, nTo = 0;
    // Each end falls back on its own: a missing or unreadable start becomes 29 days before today,
    // and such an end becomes today. The text is rewritten along with the number, so the form and
    // the CSV link show the range really used.
    if (!DayStart(from, nFrom)) {
        nFrom = (now / kDay - 29) * kDay;
        from = FormatUtc(nFrom).substr(0, 10);
    }
    if (!DayStart(to, nTo)) {
        nTo = now / kDay * kDay;
        to = FormatUtc(nTo).substr(0, 10);
    }
    // Anything but 1, a missing value included, selects password logins.
    const int account = p.Query("account") == "1" ? ACCOUNT_SSO : ACCOUNT_PASSWORD;
    const std::string userName = p.Query("user");
    json req{{"DateStart", FormatUtc(nFrom)},
             {"DateEnd", FormatUtc(nTo + kDay - 1)},
             {"AccountType", account},
             {"UserKeyName", nullptr}};
    // UserKeyName stays null when no user is asked for, which is different from the empty key set
    // below for a name that isn't found.
    json d = p.Base("history_title");
    if (!userName.empty()) {
        CReply refusal;
        json list = ListUsers(p, false, &refusal);
        if (list.is_null()) return p.ShowRefusal(refusal);
        req["UserKeyName"] = "";  // a name of no user matches no entry
        for (const auto& u : list)
            if (u.value("UserName", "") == userName)
                req["UserKeyName"] = u.value("UserKeyName", "");
    }
    CReply r = p.Call("GetLoginHistoryList", req);
    // A refusal is shown as a message on the history page itself, so the filter form stays usable.
    if (r.m_nStatus != 200) d.update(RefusalText(p, r));
    const json entries =
        r.m_nStatus == 200 ? r.m_body.value("LoginHistoryList", json::array()) : json::array();
    if (p.Query("format") == "csv") {
        std::string csv = CsvLine({"OperationDate", "UserName", "UserDisplayName", "OperationType",
                                   "ComputerName", "IpAddress"});
        for (const auto& e : entries)
            csv += CsvLine({e.value("OperationDate", ""), e.value("UserName", ""),
                            e.value("UserDisplayName", ""),
                            e.value("OperationType", 0) == HISTORY_LOGIN ? "login" : "logout",
                            e.value("ComputerName", ""), e.value("IpAddress", "")});
        return Csv("login-history.csv", std::move(csv));
    }
    json rows = json::array();
    // Walks from the end of the list, so of 800 entries the last 500 are shown, last one first,
    // while the count still says 800 and more is true.
    for (auto it = entries.rbegin(); it != entries.rend() && rows.size() < kShownRows; ++it)
        rows.push_back({{"at", ShortTime(it->value("OperationDate", ""))},
                        {"user_name", it->value("UserName", "")},
                        {"display_name", it->value("UserDisplayName", "")},
                        {"login", it->value("OperationType", 0) == HISTORY_LOGIN},
                        {"computer", it->value("ComputerName", "")},
                        {"address", it->value("IpAddress", "")}});
    d["rows"] = rows;
    d["count"] = std::to_string(entries.size());
    d["more"] = entries.size() > kShownRows;
    d["from"] = from;
    d["to"] = to;
    d["user"] = userName;
    d["sso"] = account == ACCOUNT_SSO;
    // The link repeats the filters of this page. The user name is encoded because a & in it would
    // otherwise start a new parameter.
    d["csv_url"] = "/console/history?format=csv&from=" + from + "&to=" + to +
                   "&account=" + std::to_string(account) + "&user=" + UrlEncode(userName);
    return p.Show("history", d);
}

// Reads the events straight from the store, not through a protocol call as HistoryPage does, so
// limiting them to the signed-in group happens here, through the filter.
CHttpAnswer EventsPage(CPage& p) {
    const CGroupRow& g = p.m_signedIn->m_group;
    CSecurityEventFilter f;
    // The group's own rows, as `vexo-authd events --group` shows them.
    f.m_strGroupName = g.m_strName;
    const std::string kind = p.Query("kind"), user = p.Query("user");
    bool bKnownKind = false;
    // A kind that isn't in the list is ignored, not searched for: the page then shows every kind
    // and selects the empty choice.
    for (const auto& k : SecurityEventKinds()) bKnownKind = bKnownKind || k == kind;
    if (bKnownKind) f.m_strKind = kind;
    if (!user.empty()) f.m_strUserName = user;
    int days = 30;
    try {
        // 0 becomes 1 and 1000 becomes 366; text that isn't a number, or is too large for an int,
        // gives 30.
        days = std::clamp(std::stoi(p.Query("days")), 1, 366);
    } catch (const std::exception&) {
        days = 30;
    }
    // Counts back from this moment, not from midnight, so 1 day means the last 24 hours.
    f.m_nSince = NowSeconds() - int64_t{days} * kDay;
    std::vector<CSecurityEventRow> events = p.m_console.Store().ListSecurityEvents(f);
    if (p.Query("format") == "csv") {
        std::string csv = CsvLine({"at", "kind", "user", "address", "reason", "actor", "detail"});
        for (const auto& e : events)
            csv += CsvLine({FormatUtc(e.m_nAt), e.m_strKind, e.m_strUserName, e.m_strAddress,
                            e.m_strReason, e.m_strActor, e.m_strDetail});
        return Csv("security-events.csv", std::move(csv));
    }
    json d = p.Base("events_title");
    json rows = json::array();
    // Taken from the end of the list, as in HistoryPage, up to the same limit.
    for (auto it = events.rbegin(); it != events.rend() && rows.size() < kShownRows; ++it)
        rows.push_back({{"at", ShortTime(it->m_nAt)},
                        {"kind", it->m_strKind},
                        {"user_name", it->m_strUserName},
                        {"address", it->m_strAddress},
                        {"reason", it->m_strReason},
                        {"actor", it->m_strActor},
                        {"detail", it->m_strDetail}});
    json kinds = json::array();
    kinds.push_back(
        {{"value", ""}, {"label", Text(p.m_eLang, "all_kinds")}, {"selected", !bKnownKind}});
    for (const auto& k : SecurityEventKinds())
        kinds.push_back({{"value", k}, {"label", k}, {"selected", k == kind}});
    d["rows"] = rows;
    d["count"] = std::to_string(events.size());
    d["more"] = events.size() > kShownRows;
    d["kinds"] = kinds;
    d["user"] = user;
    d["days"] = std::to_string(days);
    // Carries the values after checking, so an unknown kind is left empty and days is the clamped
    // number.
    d["csv_url"] = "/console/events?format=csv&kind=" + UrlEncode(bKnownKind ? kind : "") +
                   "&user=" + UrlEncode(user) + "&days=" + std::to_string(days);
    return p.Show("events", d);
}

}  // namespace vexoauthd::console
