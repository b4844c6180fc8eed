// Workgroups: the list with a form to add one, and one workgroup with its
// members, its display name and its deletion.
#include "ConsolePages.h"
#include "ServiceCodes.h"

namespace vexoauthd::console {

using nlohmann::json;

namespace {

std::string WorkgroupUrl(const std::string& lpName) {
    return "/console/workgroup?name=" + UrlEncode(lpName);
}

CHttpAnswer ShowWorkgroups(const CPage& p, const json& extra, int nStatus) {
    CReply r = p.Call("GetWorkgroupList", json::object());
    if (r.m_nStatus != 200) return p.ShowRefusal(r);
    json d = p.Base("workgroups_title");
    d.update(extra);
    json rows = json::array();
    for (const auto& w : r.m_body.value("WorkgroupList", json::array()))
        rows.push_back({{"name", w.value("WorkgroupName", "")},
                        {"display_name", w.value("WorkgroupDisplayName", "")},
                        {"url", WorkgroupUrl(w.value("WorkgroupName", ""))}});
    d["workgroups"] = rows;
    return p.Show("workgroups", d, nStatus);
}

CHttpAnswer ShowWorkgroup(const CPage& p, const std::string& lpName, const json& extra,
                          int nStatus) {
    CReply list = p.Call("GetWorkgroupList", json::object());
    if (list.m_nStatus != 200) return p.ShowRefusal(list);
    json found;
    for (const auto& w : list.m_body.value("WorkgroupList", json::array()))
        if (w.value("WorkgroupName", "") == lpName) found = w;
    if (found.is_null()) return p.ShowError(404, "no_workgroup");
    CReply members = p.Call("GetUserListByWorkgroupName", {{"WorkgroupName", lpName}});
    if (members.m_nStatus != 200) return p.ShowRefusal(members);
    json d = p.Base("workgroup_title");
    d.update(extra);
    d["name"] = lpName;
    d["display_name"] = found.value("WorkgroupDisplayName", "");
    json rows = json::array();
    for (const auto& u : members.m_body.value("UserList", json::array()))
        rows.push_back({{"user_name", u.value("UserName", "")},
                        {"display_name", u.value("UserDisplayName", "")},
                        {"key", u.value("UserKeyName", "")}});
    d["members"] = rows;
    d["count"] = std::to_string(rows.size());
    return p.Show("workgroup", d, nStatus);
}

}  // namespace

CHttpAnswer WorkgroupsPage(CPage& p) {
    json extra = json::object();
    if (p.Query("done") == "deleted") extra["done"] = Text(p.m_eLang, "workgroup_deleted");
    return ShowWorkgroups(p, extra, 200);
}

CHttpAnswer WorkgroupsPost(CPage& p) {
    const std::string name = p.Form("name");
    CReply r = p.Call("AddWorkgroup",
                      {{"WorkgroupName", name}, {"WorkgroupDisplayName", p.Form("display_name")}});
    if (r.m_nStatus != 200) return ShowWorkgroups(p, RefusalText(p, r), r.m_nStatus);
    return Redirect(WorkgroupUrl(name) + "&done=added");
}

CHttpAnswer WorkgroupPage(CPage& p) {
    json extra = json::object();
    const std::string done = p.Query("done");
    if (done == "added" || done == "member_added" || done == "member_removed" || done == "renamed")
        extra["done"] = Text(p.m_eLang, "workgroup_" + done);
    return ShowWorkgroup(p, p.Query("name"), extra, 200);
}

CHttpAnswer WorkgroupPost(CPage& p) {
    const std::string name = p.Form("name"), action = p.Form("action");
    CReply r;
    std::string done;
    if (action == "add_member" || action == "remove_member") {
        r = p.Call(action == "add_member" ? "AddWorkgroupUser" : "DeleteWorkgroupUser",
                   {{"WorkgroupName", name}, {"UserName", p.Form("user")}});
        done = action == "add_member" ? "member_added" : "member_removed";
    } else if (action == "rename") {
        r = p.Call("SetWorkgroupInfo",
                   {{"WorkgroupName", name}, {"NewWorkgroupDisplayName", p.Form("display_name")}});
        done = "renamed";
    } else if (action == "delete") {
        r = p.Call("DeleteWorkgroup", {{"WorkgroupName", name}});
        if (r.m_nStatus == 200) return Redirect("/console/workgroups?done=deleted");
    } else {
        return p.ShowError(400, "bad_form");
    }
    if (r.m_nStatus != 200) return ShowWorkgroup(p, name, RefusalText(p, r), r.m_nStatus);
    return Redirect(WorkgroupUrl(name) + "&done=" + done);
}

}  // namespace vexoauthd::console
