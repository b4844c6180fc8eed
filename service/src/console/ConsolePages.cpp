/*
 * Serves sign-in, sign-out, the language switch, the home page and the user's own account, and
 * holds the table that ties every console path to its function. Logins and password changes go
 * through CPage::Call, and the reply's status decides what follows: success leads to a redirect or
 * a notice, a refusal shows the same form again with its reason. History, user count and chart are
 * read from the store directly. The sign-in forms share one form token, kept in a cookie until a
 * password login succeeds. RefusalText and ShortTime serve the other console pages too.
 */
#include "ConsolePages.h"

#include "ConsoleChart.h"
#include "ConsoleRefusal.h"
#include "ConsoleView.h"
#include "ServiceCodes.h"
#include "TimeText.h"

#include <algorithm>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// The same token goes into the form's "csrf" and the sign-in cookie, so the two agree. A token
// that the browser already holds is used again, and a form opened earlier still matches the
// cookie. A missing token, or one longer than 64 characters, is replaced, and only then is the
// cookie set.
CHttpAnswer SignInForm(const CPage& p, json d, int nStatus) {
    CHttpAnswer a;
    std::string token = CookieValue(p.m_req, kSignInCookie);
    const bool bNew = token.empty() || token.size() > 64;
    if (bNew) token = RandomToken();
    d["csrf"] = token;
    // Group and user come from the posted form unless the caller has set them, so a refused login
    // keeps what was typed. The passwords are not copied into d.
    if (!d.contains("group")) d["group"] = p.Form("group");
    if (!d.contains("user")) d["user"] = p.Form("user");
    a = p.Show(d.value("change", false) ? "change_password" : "sign_in", d, nStatus);
    if (bNew) a.m_rcHeaders.emplace_back("Set-Cookie", SetCookie(kSignInCookie, token));
    return a;
}

// A login refused: the wait of the throttle, a password to change, or the
// service's own words.
CHttpAnswer LoginRefused(const CPage& p, const CReply& r, bool bChanging) {
    json d = p.Base(bChanging ? "change_title" : "sign_in_title");
    // These two codes are a step of the login and not an error: they return early with status 200,
    // a notice and the change form, even when the refused call was itself a password change.
    if (r.m_strCode == "EOWCC_MUST_CHANGE_PASSOWRD" ||
        r.m_strCode == "EOWCC_PASSWORD_EXPIRY_MONTH_OVER") {
        d["change"] = true;
        d["notice"] =
            Text(p.m_eLang,
                 r.m_strCode == "EOWCC_MUST_CHANGE_PASSOWRD" ? "must_change" : "password_expired");
        return SignInForm(p, d, 200);
    }
    d["change"] = bChanging;
    d.update(RefusalText(p, r));
    // A wait of 30 in English reads "Too many failed sign-ins: wait 30 seconds before you try
    // again."
    if (r.m_nRetryAfterSeconds > 0) {
        d["wait"] = Text(p.m_eLang, "throttle_wait_before") +
                    std::to_string(r.m_nRetryAfterSeconds) + Text(p.m_eLang, "throttle_wait_after");
    }
    return SignInForm(p, d, r.m_nStatus);
}

// Both ways to log in with a password end here, and only with a reply of status 200, whose body
// carries the session token.
CHttpAnswer SignedInNow(const CReply& r) {
    CHttpAnswer a = Redirect("/console/");
    a.m_rcHeaders.emplace_back("Set-Cookie",
                               SetCookie(kSessionCookie, r.m_body.value("SessionToken", "")));
    // The form token ends with the sign-in; the next sign-in form makes a new one.
    a.m_rcHeaders.emplace_back("Set-Cookie", ClearCookie(kSignInCookie));
    return a;
}

// The filter takes one account type, so each type is read on its own and the rows are merged
// afterwards. nFrom and nTo are in seconds.
json HistoryRows(CAuthStore& store, int64_t nGroupId, const std::string& lpUserKey, int64_t nFrom,
                 int64_t nTo) {
    json rows = json::array();
    for (int account : {ACCOUNT_PASSWORD, ACCOUNT_SSO}) {
        CHistoryFilter f{nFrom, nTo, account, lpUserKey};
        for (const auto& h : store.ListHistory(nGroupId, f))
            rows.push_back({{"at", ShortTime(h.m_nAt)},
                            {"sort", h.m_nAt},
                            {"login", h.m_nOperationType == HISTORY_LOGIN},
                            {"computer", h.m_strComputerName},
                            {"address", h.m_strIpAddress}});
    }
    // Newest first across both account types. The order uses the raw seconds in "sort", because
    // "at" is cut to minutes; rows of the same second have no fixed order.
    std::sort(rows.begin(), rows.end(),
              [](const json& a, const json& b) { return a["sort"] > b["sort"]; });
    return rows;
}

// Reads m_signedIn without a check, so only pages that require a signed-in user may call it. The
// history covers the last 30 days, 30 * 86400 = 2592000 seconds back from now.
json AccountOf(const CPage& p) {
    const CUserRow& u = p.m_signedIn->m_user;
    const int64_t now = NowSeconds();
    json d = p.Base("account_title");
    d["user"] = {{"user_name", u.m_strUserName},
                 {"display_name", u.m_strDisplayName},
                 {"email", u.m_strEMail},
                 {"authority", Text(p.m_eLang, "authority_" + std::to_string(u.m_nAuthorityType))},
                 {"last_login", ShortTime(u.m_nLastLoginAt)},
                 {"password_set", ShortTime(u.m_nPasswordChangedAt)}};
    // One's own history: the protocol gives the history to administrators
    // only, so the console reads the user's own rows, and no one else's.
    d["history"] = HistoryRows(p.m_console.Store(), u.m_nGroupId, u.m_strKeyName,
                               now - int64_t{30} * 86400, now);
    return d;
}

}  // namespace

json RefusalText(const CPage& p, const CReply& r) {
    return RefusalLines(p.m_eLang, r.m_strCode);
}

std::string ShortTime(const std::string& lpIso) {
    // The date is characters 0 to 9 and the time 11 to 15, so 16 characters are needed; a shorter
    // text is returned as it is.
    if (lpIso.size() < 16) return lpIso;
    return lpIso.substr(0, 10) + " " + lpIso.substr(11, 5);
}

// Zero or a negative time means no time and gives an empty text, not a date in 1970.
std::string ShortTime(int64_t nSeconds) {
    return nSeconds > 0 ? ShortTime(FormatUtc(nSeconds)) : "";
}

json ListUsers(const CPage& p, bool bLoginState, CReply* pRefusal) {
    CReply r = bLoginState ? p.Call("GetUserListWithLoginState",
                                    {{"EncryptionKey", "AAAAAAAAAAAAAAAAAAAAAA=="}})
                           : p.Call("GetUserList", json::object());
    // *pRefusal is written only on this path, so a caller tests the result for null before reading
    // it.
    if (r.m_nStatus != 200) {
        *pRefusal = std::move(r);
        return nullptr;
    }
    return std::move(r.m_body["UserList"]);
}

CHttpAnswer SignInPage(CPage& p) {
    return SignInForm(p, p.Base("sign_in_title"), 200);
}

CHttpAnswer SignInPost(CPage& p) {
    CReply r = p.Call("Login", {{"GroupName", p.Form("group")},
                                {"UserName", p.Form("user")},
                                {"Password", p.Form("password")},
                                {"ComputerName", kConsoleComputerName}});
    if (r.m_nStatus == 200) return SignedInNow(r);
    return LoginRefused(p, r, false);
}

CHttpAnswer ChangeAtSignInPost(CPage& p) {
    // Compared before the call, so a mistyped new password changes nothing and does not count as a
    // login attempt.
    if (p.Form("new_password") != p.Form("confirm_password")) {
        json d = p.Base("change_title");
        d["change"] = true;
        d["error"] = Text(p.m_eLang, "passwords_differ");
        return SignInForm(p, d, 400);
    }
    CReply r = p.Call("LoginAndChangePassword", {{"GroupName", p.Form("group")},
                                                 {"UserName", p.Form("user")},
                                                 {"OldPassword", p.Form("password")},
                                                 {"NewPassword", p.Form("new_password")},
                                                 {"ComputerName", kConsoleComputerName}});
    if (r.m_nStatus == 200) return SignedInNow(r);
    return LoginRefused(p, r, true);
}

CHttpAnswer SignOutPost(CPage& p) {
    // The reply is not looked at: the browser's cookie is cleared and the sign-in page follows
    // even if Logout is refused.
    p.Call("Logout", json::object());
    CHttpAnswer a = Redirect("/console/sign-in");
    a.m_rcHeaders.emplace_back("Set-Cookie", ClearCookie(kSessionCookie));
    return a;
}

CHttpAnswer LanguagePage(CPage& p) {
    // Every value except "ja" means English, so the cookie holds one of the two values that
    // LanguageOf accepts.
    const std::string to = p.Query("to") == "ja" ? "ja" : "en";
    std::string back = p.Query("back");
    // Only a page of the console: the switch must not redirect elsewhere.
    if (back.rfind("/console/", 0) != 0 || back.find("//") != std::string::npos ||
        back.find('\\') != std::string::npos)
        back = "/console/";
    CHttpAnswer a = Redirect(back);
    a.m_rcHeaders.emplace_back("Set-Cookie", SetCookie(kLanguageCookie, to, int64_t{365} * 86400));
    return a;
}

CHttpAnswer HomePage(CPage& p) {
    // Users who are not administrators get their own account as the home page; group name, user
    // count and chart are for administrators.
    if (!p.m_signedIn->IsAdministrator()) return p.Show("account", AccountOf(p));
    const CGroupRow& g = p.m_signedIn->m_group;
    json d = p.Base("home_title");
    d["group_name"] = g.m_strName;
    d["user_count"] = std::to_string(p.m_console.Store().CountUsers(g.m_nId));
    d["chart"] = LoginChart(p.m_console.Store(), g, NowSeconds(), p.m_eLang);
    return p.Show("home", d);
}

CHttpAnswer OwnPasswordPost(CPage& p) {
    // Built first because every outcome shows the account page again, with an error, a refusal or
    // the notice of success.
    json d = AccountOf(p);
    if (p.Form("new_password") != p.Form("confirm_password")) {
        d["error"] = Text(p.m_eLang, "passwords_differ");
        return p.Show("account", d, 400);
    }
    CReply r = p.Call("SetPassword", {{"LoginUser", true},
                                      {"UserName", p.m_signedIn->m_user.m_strUserName},
                                      {"OldPassword", p.Form("password")},
                                      {"NewPassword", p.Form("new_password")}});
    if (r.m_nStatus != 200) {
        d.update(RefusalText(p, r));
        return p.Show("account", d, r.m_nStatus);
    }
    d["done"] = Text(p.m_eLang, "password_changed");
    return p.Show("account", d);
}

// Paths are relative to /console/, and the empty one is the home page. GET and POST of one path
// are separate rows with their own access. HomePage and OwnPasswordPost use m_signedIn unchecked,
// so their rows must keep an access that requires a signed-in user. The table is built at the
// first call and lives until the program ends.
const std::vector<SPageRoute>& PageTable() {
    static const std::vector<SPageRoute> table{
        {"GET", "sign-in", EAccess::kAnyone, SignInPage},
        {"POST", "sign-in", EAccess::kAnyone, SignInPost},
        {"POST", "sign-in/change", EAccess::kAnyone, ChangeAtSignInPost},
        {"GET", "lang", EAccess::kAnyone, LanguagePage},
        {"GET", "sso/start", EAccess::kAnyone, SsoStartPage},
        {"POST", "sso/acs", EAccess::kIdentityProvider, SsoAcsPost},
        {"POST", "sign-out", EAccess::kUser, SignOutPost},
        {"GET", "", EAccess::kUser, HomePage},
        {"POST", "account/password", EAccess::kUser, OwnPasswordPost},
        {"GET", "users", EAccess::kAdministrator, UsersPage},
        {"GET", "user", EAccess::kAdministrator, UserPage},
        {"POST", "user", EAccess::kAdministrator, UserPost},
        {"GET", "users.csv", EAccess::kAdministrator, UsersCsvPage},
        {"GET", "import", EAccess::kAdministrator, ImportPage},
        {"POST", "import", EAccess::kAdministrator, ImportPost},
        {"GET", "workgroups", EAccess::kAdministrator, WorkgroupsPage},
        {"POST", "workgroups", EAccess::kAdministrator, WorkgroupsPost},
        {"GET", "workgroup", EAccess::kAdministrator, WorkgroupPage},
        {"POST", "workgroup", EAccess::kAdministrator, WorkgroupPost},
        {"GET", "history", EAccess::kAdministrator, HistoryPage},
        {"GET", "events", EAccess::kAdministrator, EventsPage},
        {"GET", "sso", EAccess::kAdministrator, SsoPage},
        {"POST", "sso", EAccess::kAdministrator, SsoPost},
        {"GET", "grants", EAccess::kAdministrator, GrantsPage},
        {"GET", "grant", EAccess::kAdministrator, GrantPage},
        {"POST", "grant", EAccess::kAdministrator, GrantPost},
        {"GET", "policy", EAccess::kAdministrator, PolicyPage},
        {"POST", "policy", EAccess::kAdministrator, PolicyPost},
    };
    return table;
}

}  // namespace vexoauthd::console
