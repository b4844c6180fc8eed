// The workgroup commands: list, members, add, rename, delete and membership.
#include "VexoCUAWorkgroupManage.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"
#include "VexoCuaNames.h"

namespace {

// The second template argument is the type CArray uses to pass elements in, here a non-const
// reference, so calls such as Add need a named object and won't accept a temporary.
typedef CArray<CVexoCUAUser, CVexoCUAUser&> CUserArray;
typedef CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> CWorkgroupArray;
typedef CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> CWorkgroupUsersArray;

}  // namespace

// Runs in one of two modes: with --with-users the names filter goes to GetWorkgroupListWithUsers,
// otherwise a plain list is fetched, optionally for one user. The manager object is created first,
// so a creation failure is reported before any usage error.
int VexoCuaWorkgroupsList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& w = o.m_workgroupsList;
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    if (w.m_bWithUsers) {
        CStringArray rcNames;
        VexoCuaToStringArray(w.m_rcNames, rcNames);
        CWorkgroupUsersArray rcList;
        if (!pManage->GetWorkgroupListWithUsers(rcNames, rcList)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        VexoCuaPrintWorkgroupsWithUsers(io.m_out, o.m_bJson, rcList);
        return VEXOCUA_EXIT_OK;
    }
    if (!w.m_rcNames.empty()) return VexoCuaUsage(io, "--name goes with --with-users");
    CWorkgroupArray rcList;
    std::string strUser;
    // The helper runs even when no user was given, but the choice below tests the original option,
    // not strUser. Without a user GetWorkgroupList is called; with "ann" it is
    // GetWorkgroupListByUser, using whatever name the helper left in strUser.
    if (!VexoCuaUserNameOf(w.m_strUser, strUser, io, nExit)) return nExit;
    const BOOL bOk = w.m_strUser.empty()
                         ? pManage->GetWorkgroupList(rcList)
                         : pManage->GetWorkgroupListByUser(VexoCuaFromUtf8(strUser), rcList);
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    VexoCuaPrintWorkgroups(io.m_out, o.m_bJson, rcList);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaWorkgroupsMembers(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    CUserArray rcUsers;
    std::string strWorkgroup;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strWorkgroup, io, nExit))
        return nExit;
    if (!pManage->GetUserListByWorkgroup(VexoCuaFromUtf8(strWorkgroup), rcUsers)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    std::vector<CVexoCUAUser> rc;
    // The printer is given a std::vector while the library fills a CArray, so the elements are
    // copied across in order. An empty workgroup gives an empty vector, which is still printed and
    // counts as success.
    for (INT_PTR i = 0; i < rcUsers.GetSize(); ++i) rc.push_back(rcUsers[i]);
    VexoCuaPrintUsers(io.m_out, o.m_bJson, rc);
    return VEXOCUA_EXIT_OK;
}

namespace {

// One workgroup operation and its outcome.
template <class F>
int WorkgroupCall(const CVexoCuaOptions& o, CVexoCuaIO& io, F fnCall) {
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    // fnCall runs here, before this function returns, which is why callers can capture their local
    // CString variables by reference. A false or zero result becomes a library error.
    if (!fnCall(pManage)) return VexoCuaReportLibraryError(io.m_err);
    return VexoCuaDone(io, o, "");
}

}  // namespace

int VexoCuaWorkgroupsAdd(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const CString strName = VexoCuaFromUtf8(o.m_workgroup.m_strWorkgroup);
    // An empty display name falls back to the workgroup name: "sales" alone is added as "sales"
    // with display name "sales".
    const CString strDisplay = o.m_workgroup.m_strDisplayName.empty()
                                   ? strName
                                   : VexoCuaFromUtf8(o.m_workgroup.m_strDisplayName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->AddWorkgroup(strName, strDisplay); });
}

int VexoCuaWorkgroupsRename(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::string strGiven;
    int nExit = 0;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strGiven, io, nExit)) return nExit;
    const CString strName = VexoCuaFromUtf8(strGiven);
    const CString strDisplay = VexoCuaFromUtf8(o.m_workgroup.m_strDisplayName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->SetWorkgroupInfo(strName, strDisplay); });
}

int VexoCuaWorkgroupsDelete(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    // The --all case is settled first, so the empty-name test below applies to single deletes
    // only. Without --yes it returns before WorkgroupCall, and no manager object is created.
    if (o.m_workgroup.m_bAll) {
        if (!o.m_workgroup.m_bYes) {
            return VexoCuaUsage(io, "--all deletes every workgroup of the group: add --yes");
        }
        return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroupAll(); });
    }
    if (o.m_workgroup.m_strWorkgroup.empty()) {
        return VexoCuaUsage(io, "name the workgroup to delete (or give --all --yes)");
    }
    std::string strGiven;
    int nExit = 0;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strGiven, io, nExit)) return nExit;
    const CString strName = VexoCuaFromUtf8(strGiven);
    return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroup(strName); });
}

int VexoCuaWorkgroupsAddMember(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::string strWorkgroup, strUserName;
    int nExit = 0;
    // The || stops at the first failure, so the user is not looked at when the workgroup name
    // fails, and nExit holds the code of the step that failed.
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strWorkgroup, io, nExit) ||
        !VexoCuaUserNameOf(o.m_workgroup.m_strUser, strUserName, io, nExit))
        return nExit;
    const CString strName = VexoCuaFromUtf8(strWorkgroup);
    const CString strUser = VexoCuaFromUtf8(strUserName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->AddWorkgroupUser(strName, strUser); });
}

int VexoCuaWorkgroupsRemoveMember(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    // Copied because the options are const and the names are rewritten in place below.
    std::vector<std::string> rc = o.m_workgroup.m_rcNames;
    int nExit = 0;
    // The user is the last name in both forms: "sales ann" and, with --all-workgroups, "ann". The
    // empty test must come first, since back() on an empty vector is undefined. Input and output
    // are the same string, so the helper has to cope with that.
    if (!rc.empty() && !VexoCuaUserNameOf(rc.back(), rc.back(), io, nExit)) return nExit;
    // Only with two names is rc[0] a workgroup; with one name it is the user already handled
    // above.
    if (rc.size() == 2 && !VexoCuaWorkgroupNameOf(rc[0], rc[0], io, nExit)) return nExit;
    if (o.m_workgroup.m_bAll) {
        if (rc.size() != 1) return VexoCuaUsage(io, "--all-workgroups takes the user name alone");
        const CString strUser = VexoCuaFromUtf8(rc[0]);
        return WorkgroupCall(
            o, io, [&](auto& p) { return p->DeleteWorkgroupUserFromAllWorkgroup(strUser); });
    }
    // Zero, one, or three or more names end here, so rc[0] and rc[1] both exist below.
    if (rc.size() != 2) {
        return VexoCuaUsage(io, "give the workgroup and the user (or --all-workgroups USER)");
    }
    const CString strName = VexoCuaFromUtf8(rc[0]);
    const CString strUser = VexoCuaFromUtf8(rc[1]);
    return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroupUser(strName, strUser); });
}
