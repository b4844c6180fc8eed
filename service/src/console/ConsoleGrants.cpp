// Service grants: the group's setting of each application and tool, its
// tiers, workgroups and users. A save sends only the differences to what
// the page showed (SetUserGrantService adds and removes).
#include "ConsolePages.h"
#include "ServiceCodes.h"

#include <algorithm>
#include <set>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

std::string GrantUrl(const std::string& lpKey) {
    return "/console/grant?key=" + UrlEncode(lpKey);
}

// Looks for the service among the applications, then among the tools, and stops at the first
// match. The caller must tell three results apart: null means a call was refused and pRefusal
// holds its reply, an empty object means no service has this key, and anything else is the
// service.
json FindService(const CPage& p, const std::string& lpKey, CReply* pRefusal) {
    for (const char* op : {"GetUserGrantAppServiceList", "GetUserGrantToolServiceList"}) {
        CReply r = p.Call(op, json::object());
        if (r.m_nStatus != 200) {
            *pRefusal = std::move(r);
            return nullptr;
        }
        for (const auto& s : r.m_body.value("ServiceList", json::array()))
            if (s.value("ServiceKeyName", "") == lpKey) return s;
    }
    return json::object();
}

// Turns a JSON array into a set for lookups; get throws when an element isn't of type T.
template <typename T>
std::set<T> SetOf(const json& a) {
    std::set<T> rc;
    for (const auto& v : a) rc.insert(v.get<T>());
    return rc;
}

// Draws the form from what the protocol answers now, not from what a caller already read, so after
// a refused save it shows the stored grants again. The caller's extra holds messages such as an
// error or the saved note.
CHttpAnswer ShowGrant(const CPage& p, const std::string& lpKey, const json& extra, int nStatus) {
    CReply refusal;
    json service = FindService(p, lpKey, &refusal);
    if (service.is_null()) return p.ShowRefusal(refusal);
    if (service.empty()) return p.ShowError(404, "no_service");
    CReply wg = p.Call("GetWorkgroupList", json::object());
    if (wg.m_nStatus != 200) return p.ShowRefusal(wg);
    json users = ListUsers(p, false, &refusal);
    if (users.is_null()) return p.ShowRefusal(refusal);
    json d = p.Base("grant_title");
    // Merged before the page's own keys are set, so those win if a name occurs in both.
    d.update(extra);
    d["key"] = lpKey;
    // A service without this field is shown with setting 3, here and in GrantsPage.
    const int setting = service.value("UgsAuthorityType", 3);
    json settings = json::array();
    for (int v : {1, 2, 3, 4})
        settings.push_back({{"value", std::to_string(v)},
                            {"label", Text(p.m_eLang, "grant_setting_" + std::to_string(v))},
                            {"selected", v == setting}});
    d["settings"] = settings;
    const auto tiers = SetOf<int>(service.value("UserAuthorityTypeList", json::array()));
    json tierRows = json::array();
    // Tiers and workgroups are listed in full with a flag for the granted ones, as they are drawn
    // as boxes to check; users are listed just when granted.
    for (int t : {0, 1, 2})
        tierRows.push_back({{"value", std::to_string(t)},
                            {"label", Text(p.m_eLang, "authority_" + std::to_string(t))},
                            {"on", tiers.count(t) > 0}});
    d["tiers"] = tierRows;
    const auto groups = SetOf<std::string>(service.value("WorkgroupKeyNameList", json::array()));
    json groupRows = json::array();
    for (const auto& w : wg.m_body.value("WorkgroupList", json::array()))
        groupRows.push_back({{"value", w.value("WorkgroupKeyName", "")},
                             {"label", w.value("WorkgroupName", "")},
                             {"on", groups.count(w.value("WorkgroupKeyName", "")) > 0}});
    d["workgroups"] = groupRows;
    const auto granted = SetOf<std::string>(service.value("UserKeyNameList", json::array()));
    json userRows = json::array();
    for (const auto& u : users)
        if (granted.count(u.value("UserKeyName", "")))
            userRows.push_back(
                {{"user_key", u.value("UserKeyName", "")}, {"user_name", u.value("UserName", "")}});
    d["users"] = userRows;
    return p.Show("grant", d, nStatus);
}

}  // namespace

// Lists applications first, then tools. A refusal of either call replaces the whole page, so a
// partial list is not shown.
CHttpAnswer GrantsPage(CPage& p) {
    json d = p.Base("grants_title");
    json rows = json::array();
    for (const char* op : {"GetUserGrantAppServiceList", "GetUserGrantToolServiceList"}) {
        CReply r = p.Call(op, json::object());
        if (r.m_nStatus != 200) return p.ShowRefusal(r);
        for (const auto& s : r.m_body.value("ServiceList", json::array())) {
            const int setting = s.value("UgsAuthorityType", 3);
            rows.push_back(
                {{"key", s.value("ServiceKeyName", "")},
                 {"url", GrantUrl(s.value("ServiceKeyName", ""))},
                 {"kind",
                  Text(p.m_eLang, std::string("grant_kind_") + (op[16] == 'A' ? "app" : "tool"))},
                 {"setting", Text(p.m_eLang, "grant_setting_" + std::to_string(setting))}});
        }
    }
    d["services"] = rows;
    d["none"] = rows.empty();
    return p.Show("grants", d);
}

// Shows one service's form; done=1 is what GrantPost's redirect adds after a save.
CHttpAnswer GrantPage(CPage& p) {
    json extra = json::object();
    if (p.Query("done") == "1") extra["done"] = Text(p.m_eLang, "grant_saved");
    return ShowGrant(p, p.Query("key"), extra, 200);
}

// Reads the service's present grants, works out what to add and remove, and sends everything in
// one SetUserGrantService call. Each early return comes before that call, so a refused lookup or
// an unknown user name leaves the grants as they were.
CHttpAnswer GrantPost(CPage& p) {
    const std::string key = p.Form("key");
    CReply refusal;
    json service = FindService(p, key, &refusal);
    if (service.is_null()) return p.ShowRefusal(refusal);
    if (service.empty()) return p.ShowError(404, "no_service");
    // The checked boxes against what the service holds now.
    json addTiers = json::array(), delTiers = json::array();
    const auto tiers = SetOf<int>(service.value("UserAuthorityTypeList", json::array()));
    for (int t : {0, 1, 2}) {
        // Browsers leave unchecked boxes out of a form, so anything but "on" means unchecked. With
        // tiers 0 and 1 held and boxes 1 and 2 checked, tier 2 is added and tier 0 removed, while
        // tier 1 is not sent.
        const bool on = p.Form("tier" + std::to_string(t)) == "on";
        if (on && !tiers.count(t)) addTiers.push_back(t);
        if (!on && tiers.count(t)) delTiers.push_back(t);
    }
    json addGroups = json::array(), delGroups = json::array();
    const auto groups = SetOf<std::string>(service.value("WorkgroupKeyNameList", json::array()));
    CReply wg = p.Call("GetWorkgroupList", json::object());
    if (wg.m_nStatus != 200) return p.ShowRefusal(wg);
    // Walks the group's present workgroups, not the posted fields, so a posted key that isn't in
    // the list is ignored, and a granted key that isn't in it is left alone.
    for (const auto& w : wg.m_body.value("WorkgroupList", json::array())) {
        const std::string k = w.value("WorkgroupKeyName", "");
        const bool on = p.Form("wg_" + k) == "on";
        if (on && !groups.count(k)) addGroups.push_back(k);
        if (!on && groups.count(k)) delGroups.push_back(k);
    }
    json addUsers = json::array(), delUsers = json::array();
    if (!p.Form("remove_user").empty()) delUsers.push_back(p.Form("remove_user"));
    // The form takes a user's name but the protocol wants the key, so the name is looked up with
    // an exact, case-sensitive comparison.
    const std::string addName = p.Form("add_user");
    if (!addName.empty()) {
        json users = ListUsers(p, false, &refusal);
        if (users.is_null()) return p.ShowRefusal(refusal);
        std::string addKey;
        for (const auto& u : users)
            if (u.value("UserName", "") == addName) addKey = u.value("UserKeyName", "");
        // The other changes of the same form are dropped too, as nothing has been sent yet.
        if (addKey.empty()) return ShowGrant(p, key, {{"error", Text(p.m_eLang, "no_user")}}, 404);
        addUsers.push_back(addKey);
    }
    int setting = 3;
    try {
        // stoi throws on text that is no number and on one too large for an int; both end up as 0.
        setting = std::stoi(p.Form("setting"));
    } catch (const std::exception&) {
        setting = 0;  // refused by the protocol as out of its range
    }
    CReply r = p.Call("SetUserGrantService", {{"ServiceKeyName", key},
                                              {"UgsAuthorityType", setting},
                                              {"AddUserAuthorityTypeList", addTiers},
                                              {"DelUserAuthorityTypeList", delTiers},
                                              {"AddWorkgroupKeyNameList", addGroups},
                                              {"DelWorkgroupKeyNameList", delGroups},
                                              {"AddUserKeyNameList", addUsers},
                                              {"DelUserKeyNameList", delUsers}});
    if (r.m_nStatus != 200) return ShowGrant(p, key, RefusalText(p, r), r.m_nStatus);
    // A redirect after the post means that reloading the page doesn't send the form again.
    // GrantUrl already holds a query, so done is joined with &.
    return Redirect(GrantUrl(key) + "&done=1");
}

}  // namespace vexoauthd::console
