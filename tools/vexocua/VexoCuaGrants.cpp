// The grant commands: the group's services and who may use each.
#include "VexoCUAUserGrantServiceManage.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"
#include "VexoCuaNames.h"

namespace {

// CArray types with different argument types are unrelated to each other, so these have to match
// the arrays that the library's methods take by reference.
typedef CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> CServiceArray;
typedef CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> CAuthorityArray;

// Adds the tiers of every item to rc; one item can hold several. The first unknown part is
// reported as a usage error, sets nExit and ends the parse, leaving the earlier tiers in rc, so
// the caller must not use rc after false. On success nExit is untouched, and repeated tiers are
// added again.
bool ParseAuthorities(const std::vector<std::string>& rcItems, CAuthorityArray& rc, CVexoCuaIO& io,
                      int& nExit) {
    for (const auto& item : rcItems) {
        for (const auto& part : VexoCuaSplitList(item)) {
            const auto n = VexoCuaParseAuthority(part);
            if (!n) {
                nExit = VexoCuaUsage(io, "not an authority tier: '" + part +
                                             "' (administrator, intermediate or general)");
                return false;
            }
            rc.Add(*n);
        }
    }
    return true;
}

}  // namespace

int VexoCuaGrantsList(const CVexoCuaOptions& o, CVexoCuaIO& io, bool bTools) {
    int nExit = 0;
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    CServiceArray rcList;
    const BOOL bOk = bTools ? pGrants->GetUserGrantToolServiceList(rcList)
                            : pGrants->GetUserGrantAppServiceList(rcList);
    // Only the error stream is passed, not the failure itself, so this has to come directly after
    // the failed call, before another library call is made.
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    // The names are looked up only once the list has been read, so a failed read costs no lookup.
    // They are fetched for JSON too, which adds them beside the keys.
    VexoCuaPrintServices(io.m_out, o.m_bJson, rcList, VexoCuaNamesByKey(io));
    return VEXOCUA_EXIT_OK;
}

int VexoCuaGrantsShow(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    CVexoCUAUserGrantService service;
    // The key comes from the command line; the call below takes it and fills the remaining fields
    // of the same record, so the printer gets one complete service.
    service.ServiceKeyName = VexoCuaFromUtf8(o.m_grants.m_strService);
    CArray<CVexoCUAUserWithUserGrantServiceAuthority, CVexoCUAUserWithUserGrantServiceAuthority&>
        rcUsers;
    if (!pGrants->GetUserGrantService(service.ServiceKeyName, service.UgsAuthorityType,
                                      service.UserAuthorityTypeList, service.WorkgroupKeyNameList,
                                      service.UserKeyNameList, rcUsers)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    // The library fills a CArray while VexoCuaPrintServiceGrants takes a vector, hence the copy.
    std::vector<CVexoCUAUserWithUserGrantServiceAuthority> rc;
    for (INT_PTR i = 0; i < rcUsers.GetSize(); ++i) rc.push_back(rcUsers[i]);
    VexoCuaPrintServiceGrants(io.m_out, o.m_bJson, service, rc, VexoCuaNamesByKey(io));
    return VEXOCUA_EXIT_OK;
}

// Works from the options towards the library: setting, tiers, then names to keys, and only then
// the service object. A wrong option or an unknown name therefore ends the command before anything
// is written, and a single call makes all the changes.
int VexoCuaGrantsSet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& g = o.m_grants;
    int nExit = 0;
    // Checked here so that the second parse further down can be dereferenced without another test.
    if (g.m_strSetting && !VexoCuaParseGrantSetting(*g.m_strSetting)) {
        return VexoCuaUsage(io,
                            "--setting takes everyone, nobody, listed or listed-users (1 to "
                            "4), not '" +
                                *g.m_strSetting + "'");
    }
    CAuthorityArray rcAddTiers, rcDelTiers;
    if (!ParseAuthorities(g.m_rcAddAuthority, rcAddTiers, io, nExit) ||
        !ParseAuthorities(g.m_rcRemoveAuthority, rcDelTiers, io, nExit)) {
        return nExit;
    }
    CStringArray rcAddWg, rcDelWg, rcAddUser, rcDelUser;
    // The || stops at the first lookup that fails, so nExit and the message belong to that one.
    // Options that were not given are meant to leave their arrays empty.
    if (!VexoCuaWorkgroupKeysOf(g.m_rcAddWorkgroup, rcAddWg, io, nExit) ||
        !VexoCuaWorkgroupKeysOf(g.m_rcRemoveWorkgroup, rcDelWg, io, nExit) ||
        !VexoCuaUserKeysOf(g.m_rcAddUser, rcAddUser, io, nExit) ||
        !VexoCuaUserKeysOf(g.m_rcRemoveUser, rcDelUser, io, nExit)) {
        return nExit;
    }
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    const CString strService = VexoCuaFromUtf8(g.m_strService);
    // Only a starting value: the option replaces it, or the read below is given it to overwrite.
    CUA_UGS_AUTHORITY_TYPE nSetting = CUA_UGS_AUTHORITY_TYPE3;
    if (g.m_strSetting) {
        nSetting = static_cast<CUA_UGS_AUTHORITY_TYPE>(*VexoCuaParseGrantSetting(*g.m_strSetting));
    } else {
        // Keep the service's setting: read it first.
        CAuthorityArray rcTiers;
        // These lists are read because the call returns everything together. They are not passed
        // on, since the write takes only what to add and what to remove.
        CStringArray rcWg, rcUsers;
        CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>
            rcList;
        if (!pGrants->GetUserGrantService(strService, nSetting, rcTiers, rcWg, rcUsers, rcList)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
    }
    if (!pGrants->SetUserGrantService(strService, nSetting, rcAddTiers, rcDelTiers, rcAddWg,
                                      rcDelWg, rcAddUser, rcDelUser)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    return VexoCuaDone(io, o, "");
}
