// The login-history commands: list and delete by filter.
#include <cmath>

#include "VexoCUALoginHistory.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"
#include "VexoCuaNames.h"

namespace {

// Fills c from the option texts: period, account type, then the user key exactly as given. Run
// UserKeyOfFilter after it, since that replaces a name left in UserKeyName by its key. On false
// nExit holds the usage status and c may be half filled.
bool MakeFilter(const CVexoCuaHistoryFilter& f, CVexoCUALoginHistoryFilterCondition& c,
                CVexoCuaIO& io, int& nExit) {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (f.m_strFrom.empty()) {
        // A COleDateTime counts days, with the time of day as the fraction, so floor gives
        // midnight. At 45000.75 (18:00) the start is 45000 - 30 = 44970.0, midnight thirty days
        // earlier.
        c.DateStart = COleDateTime(std::floor(static_cast<double>(now)) - 30.0);
    } else {
        const auto d = VexoCuaParseDate(f.m_strFrom, false);
        if (!d) {
            nExit =
                VexoCuaUsage(io, "--from takes YYYY-MM-DD[ hh:mm[:ss]], not '" + f.m_strFrom + "'");
            return false;
        }
        c.DateStart = *d;
    }
    if (f.m_strTo.empty()) {
        // The last second of today, so with both defaults the period covers 31 calendar days,
        // today included.
        c.DateEnd = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 23, 59, 59);
    } else {
        const auto d = VexoCuaParseDate(f.m_strTo, true);
        if (!d) {
            nExit = VexoCuaUsage(io, "--to takes YYYY-MM-DD[ hh:mm[:ss]], not '" + f.m_strTo + "'");
            return false;
        }
        c.DateEnd = *d;
    }
    // The comparison is exact. The option starts as "password", so leaving it out selects the
    // first type, while an empty text is refused.
    if (f.m_strAccount == "password" || f.m_strAccount == "1") {
        c.AccountType = CUA_ACCOUNT_TYPE1;
    } else if (f.m_strAccount == "sso" || f.m_strAccount == "2") {
        c.AccountType = CUA_ACCOUNT_TYPE2;
    } else {
        nExit = VexoCuaUsage(io, "--account takes password or sso");
        return false;
    }
    c.UserKeyName = VexoCuaFromUtf8(f.m_strUserKey);
    return true;
}

// --user-key takes the user's name as well.
bool UserKeyOfFilter(const CVexoCuaHistoryFilter& f, CVexoCUALoginHistoryFilterCondition& c,
                     CVexoCuaIO& io, int& nExit) {
    // An empty text or a key stays as MakeFilter stored it; only a name needs the group's list.
    if (f.m_strUserKey.empty() || VexoCuaLooksLikeKey(f.m_strUserKey)) return true;
    CStringArray rcKeys;
    if (!VexoCuaUserKeysOf({f.m_strUserKey}, rcKeys, io, nExit)) return false;
    c.UserKeyName = rcKeys[0];
    return true;
}

}  // namespace

int VexoCuaHistoryList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CVexoCUALoginHistoryFilterCondition filter;
    // The filter is settled before the history component is created, so a mistyped option ends
    // here with its own status.
    if (!MakeFilter(o.m_history.m_filter, filter, io, nExit) ||
        !UserKeyOfFilter(o.m_history.m_filter, filter, io, nExit))
        return nExit;
    CLPComm<CVexoCUALoginHistory1> pHistory;
    if (!VexoCuaCreate(CIDCUA_LOGINHISTORY, "CVexoCUALoginHistory1", pHistory, io, nExit))
        return nExit;
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> rcList;
    if (!pHistory->GetLoginHistoryList(filter, rcList)) return VexoCuaReportLibraryError(io.m_err);
    std::vector<CVexoCUALoginHistoryInfo> rc;
    for (INT_PTR i = 0; i < rcList.GetSize(); ++i) rc.push_back(rcList[i]);
    VexoCuaPrintHistory(io.m_out, o.m_bJson, rc);
    return VEXOCUA_EXIT_OK;
}

// Asks for --yes before it looks at the filter. Without filter options the defaults of MakeFilter
// apply, so it covers the password logins of that period and not the whole history.
int VexoCuaHistoryDelete(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    if (!o.m_history.m_bYes) return VexoCuaUsage(io, "deleting history needs --yes");
    CVexoCUALoginHistoryFilterCondition filter;
    if (!MakeFilter(o.m_history.m_filter, filter, io, nExit) ||
        !UserKeyOfFilter(o.m_history.m_filter, filter, io, nExit))
        return nExit;
    CLPComm<CVexoCUALoginHistory1> pHistory;
    if (!VexoCuaCreate(CIDCUA_LOGINHISTORY, "CVexoCUALoginHistory1", pHistory, io, nExit))
        return nExit;
    int nResult = 0;
    // nResult is only passed on to the output; the exit status depends on the call's return value
    // alone.
    if (!pHistory->DeleteLoginHistory(filter, nResult)) return VexoCuaReportLibraryError(io.m_err);
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, {{"Done", true}, {"Result", nResult}});
    } else {
        io.m_out << "Deleted (the service reports " << nResult << ").\n";
    }
    return VEXOCUA_EXIT_OK;
}
