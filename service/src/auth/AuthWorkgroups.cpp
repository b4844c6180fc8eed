// CAuthService: the workgroups of a group and their members.
#include "AuthService.h"

#include "AnswerWriter.h"
#include "AuthRequestFields.h"
#include "ServiceCodes.h"
#include "Validation.h"

#include <set>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

// --- workgroups

namespace {
// Both OpAddWorkgroup and OpSetWorkgroupInfo go through this, so a display name meets the same
// rule whether it is new or changed.
void CheckWorkgroupDisplayName(const std::string& s) {
    if (!IsFreeText(s, kMaxDisplay)) Refuse(EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA);
}

// OpExportWorkgroupWithUsers splices the text of this object behind a member list, so it must stay
// an object with at least one field.
json WorkgroupJson(const CWorkgroupRow& w) {
    return json{{"WorkgroupKeyName", w.m_strKeyName},
                {"WorkgroupName", w.m_strName},
                {"WorkgroupDisplayName", w.m_strDisplayName}};
}
}  // namespace

json CAuthService::OpGetWorkgroupList(CCall& call) {
    std::vector<CWorkgroupRow> rows = m_store.ListWorkgroups(call.m_ctx.m_group.m_nId);
    // Refused on the row count, before a JSON tree is built for the rows.
    RefuseOverBound(rows.size());
    json list = json::array();
    for (const auto& w : rows) list.push_back(WorkgroupJson(w));
    return json{{"WorkgroupList", list}};
}

json CAuthService::OpGetWorkgroupListByUser(CCall& call) {
    CUserRow user = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    json list = json::array();
    for (const auto& w : m_store.ListWorkgroupsOfUser(user.m_nId)) list.push_back(WorkgroupJson(w));
    return json{{"WorkgroupList", list}};
}

json CAuthService::OpGetUserListByWorkgroupName(CCall& call) {
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    // The store counts first, so a list over the bound is refused before its members are loaded or
    // any text is written.
    RefuseOverBound(m_store.CountMembers(w.m_nId));
    CAnswerWriter out(call.m_strWrittenAnswer);
    out.Text("{\"UserList\":[");
    bool first = true;
    for (const auto& u : m_store.ListMembers(w.m_nId)) out.Element(UserJson(u), first);
    out.Text("]}");
    // The answer is already in m_strWrittenAnswer; the null stands for no tree to give back.
    return nullptr;
}

json CAuthService::OpAddWorkgroup(CCall& call) {
    RequireAdministrator(call);
    std::string name = Str(call.m_req, "WorkgroupName");
    std::string display = Str(call.m_req, "WorkgroupDisplayName");
    CheckWorkgroupName(name);
    CheckWorkgroupDisplayName(display);
    call.m_strEventDetail = "workgroup " + name + " added";
    CommitChange(call, [&] {
        // Looked up inside the transaction: of two administrators adding one name at once, the
        // second finds the first one's row and is refused.
        if (m_store.FindWorkgroupByName(call.m_ctx.m_group.m_nId, name))
            Refuse(EOWCC_WORKGROUP_ALREADY_EXIST);
        CWorkgroupRow w;
        w.m_nGroupId = call.m_ctx.m_group.m_nId;
        // OpSetWorkgroupInfo finds the row again by this key name, whatever the workgroup is
        // called by then.
        w.m_strKeyName = RandomKeyName();
        w.m_strName = name;
        w.m_strDisplayName = display;
        m_store.InsertWorkgroup(w);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupAll(CCall& call) {
    RequireAdministrator(call);
    call.m_strEventDetail = "every workgroup deleted";
    CommitChange(call, [&] { m_store.DeleteAllWorkgroups(call.m_ctx.m_group.m_nId); });
    return json::object();
}

json CAuthService::OpDeleteWorkgroup(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    call.m_strEventDetail = "workgroup " + w.m_strName + " deleted";
    // Deleted by id, so a rename since the lookup does not change which workgroup goes.
    CommitChange(call, [&] { m_store.DeleteWorkgroup(w.m_nId); });
    return json::object();
}

json CAuthService::OpAddWorkgroupUser(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "added to workgroup " + w.m_strName;
    CommitChange(call, [&] {
        // Tested in the same transaction as the insert, so two requests at once cannot both pass
        // and add the member twice.
        if (m_store.IsMember(w.m_nId, u.m_nId)) Refuse(EOWCC_WORKGROUPUSER_ALREADY_EXIST);
        m_store.AddMember(w.m_nId, u.m_nId);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupUser(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "removed from workgroup " + w.m_strName;
    CommitChange(call, [&] {
        // The user exists in the group here, but is no member of this workgroup; the same code
        // answers both cases.
        if (!m_store.IsMember(w.m_nId, u.m_nId)) Refuse(EOWCC_USER_NOT_FOUND);
        m_store.RemoveMember(w.m_nId, u.m_nId);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupUserFromAllWorkgroup(CCall& call) {
    RequireAdministrator(call);
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "removed from every workgroup";
    // Unlike OpDeleteWorkgroupUser, membership is not tested first, so a user in no workgroup is
    // not refused here.
    CommitChange(call, [&] { m_store.RemoveUserFromAllWorkgroups(u.m_nId); });
    return json::object();
}

json CAuthService::OpSetWorkgroupInfo(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    std::string display = Str(call.m_req, "NewWorkgroupDisplayName");
    CheckWorkgroupDisplayName(display);
    // On the workgroup as it is now: a rename or a removal made meanwhile holds.
    call.m_strEventDetail = "workgroup " + w.m_strName + " WorkgroupDisplayName";
    CommitChange(call, [&] {
        // Found by key name, not by the requested name, so a rename since the first lookup still
        // leads to the same row. Writing w back instead would put its older columns over newer
        // ones.
        auto stored = m_store.FindWorkgroupByKey(call.m_ctx.m_group.m_nId, w.m_strKeyName);
        if (!stored) Refuse(EOWCC_WORKGROUP_NOT_FOUND);
        stored->m_strDisplayName = display;
        m_store.UpdateWorkgroup(*stored);
    });
    return json::object();
}

json CAuthService::OpExportWorkgroupWithUsers(CCall& call) {
    std::vector<std::string> names = UniqueNames(StrList(call.m_req, "WorkgroupNameList"));
    const CGroupRow& group = call.m_ctx.m_group;
    // Bounds the lookups below, one for each name. An empty list passes and means every workgroup
    // of the group.
    RefuseOverBound(names.size());
    std::vector<CWorkgroupRow> rows;
    if (names.empty()) {
        rows = m_store.ListWorkgroups(group.m_nId);
    } else {
        std::set<int64_t> seen;
        for (const auto& n : names) {
            CWorkgroupRow w = FindWorkgroup(group.m_nId, n);
            // Names that lead to one workgroup give it once, at its first mention: ids 7, 9, 7
            // leave rows 7, 9.
            if (seen.insert(w.m_nId).second) rows.push_back(std::move(w));
        }
    }
    // Counted before anything is written: every workgroup and every member.
    size_t entries = rows.size();
    // Three workgroups with 10, 0 and 5 members count 3, then 13, 13 and 18. Checking at each step
    // stops the counting as soon as the bound is passed. A user in two workgroups counts twice, as
    // they are written twice.
    for (const auto& w : rows) {
        entries += m_store.CountMembers(w.m_nId);
        RefuseOverBound(entries);
    }
    CAnswerWriter out(call.m_strWrittenAnswer);
    out.Text("{\"WorkgroupWithUsersList\":[");
    bool firstGroup = true;
    for (const auto& w : rows) {
        if (!firstGroup) out.Text(",");
        firstGroup = false;
        // The members first, then the workgroup's own fields (the order of
        // the keys as one JSON object would give them).
        out.Text("{\"Users\":[");
        // Each member list needs a flag of its own; firstGroup only places the commas between
        // workgroups.
        bool first = true;
        for (const auto& u : m_store.ListMembers(w.m_nId)) out.Element(UserJson(u), first);
        // With the replace handler, invalid UTF-8 in a stored name becomes a replacement
        // character; the default handler would throw with the answer half written.
        std::string fields = WorkgroupJson(w).dump(-1, ' ', false, json::error_handler_t::replace);
        out.Text("],");
        // Dropping the opening brace joins the fields to the object begun with Users, and their
        // closing brace ends it: {"A":1} after {"Users":[], gives {"Users":[],"A":1}.
        out.Text(std::string_view(fields).substr(1));
    }
    out.Text("]}");
    return nullptr;
}

}  // namespace vexoauthd
