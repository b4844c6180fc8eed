// The users page (search, sort, pages) and one user's page with its actions.
#include "ConsolePages.h"

#include "NameCase.h"
#include "ServiceCodes.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

const size_t kPageSize = 50;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Matches(const json& u, const std::string& lpLowerQuery) {
    if (lpLowerQuery.empty()) return true;
    for (const char* field : {"UserName", "UserDisplayName", "UserDisplayNameF", "EMail"})
        if (Lower(u.value(field, "")).find(lpLowerQuery) != std::string::npos) return true;
    return false;
}

// The key of a column; ties fall back to the user name.
std::string SortKey(const json& u, const std::string& lpSort) {
    if (lpSort == "display") return u.value("UserDisplayName", "");
    if (lpSort == "last") return u.value("ExtraInfo1", "");
    if (lpSort == "state") return u.value("LoginState", false) ? "0" : "1";
    if (lpSort == "authority") return std::to_string(u.value("UserAuthorityType", 2));
    return Lower(u.value("UserName", ""));
}

std::string UsersUrl(const std::string& q, bool bSeats, const std::string& sort,
                     const std::string& dir, size_t nPage) {
    return "/console/users?q=" + UrlEncode(q) + (bSeats ? "&seats=1" : "") + "&sort=" + sort +
           "&dir=" + dir + "&page=" + std::to_string(nPage);
}

json Choices(const CPage& p, const std::string& lpTextPrefix, std::initializer_list<int> values,
             int nSelected) {
    json rc = json::array();
    for (int v : values)
        rc.push_back({{"value", std::to_string(v)},
                      {"label", Text(p.m_eLang, lpTextPrefix + std::to_string(v))},
                      {"selected", v == nSelected}});
    return rc;
}

int FormNumber(const CPage& p, const std::string& lpName, int nDefault) {
    try {
        return std::stoi(p.Form(lpName));
    } catch (const std::exception&) {
        return nDefault;
    }
}

json UserView(const CPage& p, const json& u) {
    const int authority = u.value("UserAuthorityType", 2);
    return {
        {"key", u.value("UserKeyName", "")},
        {"user_name", u.value("UserName", "")},
        {"display_name", u.value("UserDisplayName", "")},
        {"reading", u.value("UserDisplayNameF", "")},
        {"email", u.value("EMail", "")},
        {"authority", Text(p.m_eLang, "authority_" + std::to_string(authority))},
        {"data_access",
         Text(p.m_eLang, "data_access_" + std::to_string(u.value("DataAccessAuthority", 2)))},
        {"last_login", ShortTime(u.value("ExtraInfo1", ""))},
        {"password_set", ShortTime(u.value("ExtraInfo2", ""))},
        {"logged_in", u.value("LoginState", false)},
        {"login_info", u.value("LoginInfo", "")},
        {"login_date", u.contains("LoginDate") && u["LoginDate"].is_string()
                           ? ShortTime(u["LoginDate"].get<std::string>())
                           : ""},
        {"locked", u.value("AccountLockFlag", false)},
        {"must_change", u.value("PasswordChangeRequestFlag", false)},
        {"idp_name_id", u.value("IdpNameId", "")},
        {"is_seat", u.value("ExtraInfo2", "").empty()},
        {"authorities", Choices(p, "authority_", {0, 1, 2}, authority)},
        {"data_accesses", Choices(p, "data_access_", {1, 2}, u.value("DataAccessAuthority", 2))}};
}

const json* FindByKey(const json& list, const std::string& lpKey) {
    for (const auto& u : list)
        if (!lpKey.empty() && u.value("UserKeyName", "") == lpKey) return &u;
    return nullptr;
}

CHttpAnswer ShowUser(const CPage& p, const std::string& lpKey, const json& extra, int nStatus) {
    CReply refusal;
    json list = ListUsers(p, true, &refusal);
    if (list.is_null()) return p.ShowRefusal(refusal);
    // Keys are looked up in the session's group only: another group's key is
    // simply not there.
    const json* u = FindByKey(list, lpKey);
    if (!u) return p.ShowError(404, "no_user");
    json d = p.Base("user_title");
    d.update(extra);
    d["user"] = UserView(p, *u);
    d["own"] = u->value("UserName", "") == p.m_signedIn->m_user.m_strUserName;
    CReply wg = p.Call("GetWorkgroupListByUser", {{"UserName", u->value("UserName", "")}});
    json groups = json::array();
    if (wg.m_nStatus == 200)
        for (const auto& w : wg.m_body.value("WorkgroupList", json::array()))
            groups.push_back({{"name", w.value("WorkgroupName", "")},
                              {"display_name", w.value("WorkgroupDisplayName", "")}});
    d["workgroups"] = groups;
    d["has_workgroups"] = !groups.empty();
    return p.Show("user", d, nStatus);
}

}  // namespace

CHttpAnswer UsersPage(CPage& p) {
    CReply refusal;
    json list = ListUsers(p, true, &refusal);
    if (list.is_null()) return p.ShowRefusal(refusal);
    const std::string q = p.Query("q");
    std::string sort = p.Query("sort");
    if (sort != "display" && sort != "last" && sort != "state" && sort != "authority")
        sort = "name";
    const std::string dir = p.Query("dir") == "desc" ? "desc" : "asc";
    const std::string lq = Lower(q);
    std::vector<const json*> rows;
    rows.reserve(list.size());
    const bool bSeats = p.Query("seats") == "1";
    for (const auto& u : list)
        if (Matches(u, lq) && (!bSeats || u.value("ExtraInfo2", "").empty())) rows.push_back(&u);
    std::vector<std::pair<std::string, const json*>> keyed;
    keyed.reserve(rows.size());
    for (const json* u : rows) keyed.emplace_back(SortKey(*u, sort), u);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return dir == "asc" ? a.first < b.first : b.first < a.first;
    });
    const size_t nPages = std::max<size_t>(1, (keyed.size() + kPageSize - 1) / kPageSize);
    size_t page = 1;
    try {
        page = std::clamp<size_t>(std::stoul(p.Query("page")), 1, nPages);
    } catch (const std::exception&) {
        page = 1;
    }
    json d = p.Base("users_title");
    json users = json::array();
    for (size_t i = (page - 1) * kPageSize; i < std::min(keyed.size(), page * kPageSize); ++i)
        users.push_back(UserView(p, *keyed[i].second));
    d["users"] = users;
    d["q"] = q;
    d["seats"] = bSeats;
    d["count"] = std::to_string(keyed.size());
    d["total"] = std::to_string(list.size());
    d["page"] = std::to_string(page);
    d["pages"] = std::to_string(nPages);
    if (page > 1) d["prev_url"] = UsersUrl(q, bSeats, sort, dir, page - 1);
    if (page < nPages) d["next_url"] = UsersUrl(q, bSeats, sort, dir, page + 1);
    json columns = json::array();
    for (const char* c : {"name", "display", "authority", "state", "last"}) {
        const bool bThis = sort == c;
        columns.push_back(
            {{"label", Text(p.m_eLang, std::string("column_") + c)},
             {"url", UsersUrl(q, bSeats, c, bThis && dir == "asc" ? "desc" : "asc", 1)},
             {"sorted", bThis ? (dir == "asc" ? "ascending" : "descending") : "none"},
             // What a phone can do without: shown from a tablet's width on.
             {"wide", std::string(c) == "authority" || std::string(c) == "last"}});
    }
    d["columns"] = columns;
    return p.Show("users", d);
}

CHttpAnswer UserPage(CPage& p) {
    json extra = json::object();
    const std::string done = p.Query("done");
    if (done == "lock" || done == "unlock" || done == "reset" || done == "logout" ||
        done == "details" || done == "initialize")
        extra["done"] = Text(p.m_eLang, "done_" + done);
    return ShowUser(p, p.Query("key"), extra, 200);
}

namespace {
// Thrown out of a transaction to undo it after a refused request.
struct CRefusedInside {};
}  // namespace

json UserRowToWrite(const CUserRow& u) {
    return {{"UserKeyName", u.m_strKeyName},
            {"UserName", u.m_strUserName},
            {"Password", ""},
            {"UserDisplayName", u.m_strDisplayName},
            {"UserDisplayNameF", u.m_strDisplayNameF},
            {"EMail", u.m_strEMail},
            {"UserAuthorityType", u.m_nAuthorityType},
            {"DataAccessAuthority", u.m_nDataAccessAuthority},
            {"NewDeviceNotificationFlag", u.m_bNewDeviceNotificationFlag},
            {"PasswordChangeRequestFlag", u.m_bPasswordChangeRequestFlag},
            {"AccountLockFlag", u.m_bAccountLockFlag},
            {"IdpNameId", u.m_strIdpNameId},
            {"AllowVantelAccountLoginFlag", u.m_bAllowVantelAccountLoginFlag}};
}

CHttpAnswer UserPost(CPage& p) {
    const std::string key = p.Form("key");
    const std::string action = p.Form("action");
    CAuthStore& store = p.m_console.Store();
    const int64_t groupId = p.m_signedIn->m_group.m_nId;
    // Keys are looked up in the session's group only.
    const std::optional<CUserRow> found = store.FindUserByKey(groupId, key);
    if (!found) return p.ShowError(404, "no_user");
    const std::string name = found->m_strUserName;
    CReply r;
    if (action == "lock" || action == "unlock" || action == "details") {
        // UpdateUserInfoWithDetail writes the whole user: the row is read and
        // written back in one transaction, so that a change another
        // administrator makes meanwhile is not undone.
        try {
            store.Transact([&] {
                const std::optional<CUserRow> now = store.FindUserByKey(groupId, key);
                if (!now) return;
                json user = UserRowToWrite(*now);
                if (action == "details") {
                    user["UserName"] = p.Form("user_name");
                    user["UserDisplayName"] = p.Form("display_name");
                    user["UserDisplayNameF"] = p.Form("reading");
                    user["EMail"] = p.Form("email");
                    user["IdpNameId"] = p.Form("idp_name_id");
                    user["UserAuthorityType"] = FormNumber(p, "authority", -1);
                    user["DataAccessAuthority"] = FormNumber(p, "data_access", -1);
                } else {
                    user["AccountLockFlag"] = action == "lock";
                }
                r = p.Call("UpdateUserInfoWithDetail",
                           {{"OldUserName", now->m_strUserName},
                            {"OldPassword", nullptr},
                            {"User", user},
                            {"UserKeyNameUpdateFlag", user["UserName"] != now->m_strUserName},
                            {"UserDetail", nullptr}});
                // A refused request may have written before its last check; its
                // own transaction is this one, so undo it here.
                if (r.m_nStatus != 200) throw CRefusedInside{};
            });
        } catch (const CRefusedInside&) {
            // r holds the refusal.
        }
    } else if (action == "reset") {
        if (p.Form("new_password") != p.Form("confirm_password"))
            return ShowUser(p, key, {{"error", Text(p.m_eLang, "passwords_differ")}}, 400);
        // An administrator's new password makes the user change it at the
        // next sign-in: the protocol's own rule of SetPassword.
        r = p.Call("SetPassword", {{"LoginUser", false},
                                   {"UserName", name},
                                   {"OldPassword", ""},
                                   {"NewPassword", p.Form("new_password")}});
    } else if (action == "initialize") {
        // A seat handed to a new person: the protocol's reset of a seat.
        r = p.Call("InitializeUserInfo",
                   {{"OldUserName", name}, {"NewUserName", p.Form("new_user_name")}});
    } else if (action == "logout") {
        r = p.Call("LogoutByForce", {{"UserName", name}});
    } else {
        return p.ShowError(400, "bad_form");
    }
    if (r.m_nStatus != 200) return ShowUser(p, key, RefusalText(p, r), r.m_nStatus);
    return Redirect("/console/user?key=" + UrlEncode(key) + "&done=" + action);
}

}  // namespace vexoauthd::console
