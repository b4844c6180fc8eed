// An application outside the tree: it links the installed library and calls
// every public operation once, with nobody logged in in its private session,
// so every exported name it needs must be there.
#include <VexoCUAuthentication.h>

#include <cstdio>

namespace {

// Failed expectations are counted, not fatal, so one run reports them all.
int g_nFailures = 0;

// A server operation without a login: FALSE with EVX110.
void ExpectNotLoggedIn(const char* lpName, BOOL bResult) {
    // The call under test ran while this function's arguments were evaluated, so the error info
    // read here is what it left behind.
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    // Both halves matter: a FALSE with another code, such as a network failure, counts as
    // unexpected too.
    if (bResult || info.m_strCode != "EVX110") {
        std::printf("%s: result %d, code '%s'\n", lpName, bResult, info.m_strCode.GetString());
        ++g_nFailures;
    }
}

// Looks at the result alone, for calls that succeed without a login or whose code is not pinned
// down here.
void Expect(const char* lpName, bool bOk) {
    if (!bOk) {
        std::printf("%s: unexpected result\n", lpName);
        ++g_nFailures;
    }
}

}  // namespace

// The call's own source text becomes the name in the report; the call itself is evaluated once, as
// the second argument.
#define NOT_LOGGED_IN(call) ExpectNotLoggedIn(#call, call)

int main() {
    // Starting from null shows that a refused id leaves no component behind.
    CCommBaseClass* pComponent = nullptr;
    Expect("unknown id", !VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(0), &pComponent) &&
                             pComponent == nullptr);
    // Ids 1 to 17 must each yield a component. The holder is declared inside the loop, so the test
    // of p cannot pass on an instance from the id before.
    for (int nId = 1; nId <= 17; ++nId) {
        CLPComm<CCommBaseClass> p;
        Expect("factory", VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(nId), p) && p);
    }

    // These two are reused as output arguments throughout; the texts they receive are not
    // examined.
    CString strText;
    int nValue = 0;
    Expect("authentication info", !VexoCUAGetAuthenticationInfo(strText));

    // Session classes.
    CVexoCUALogin1 login;
    // Copy construction and assignment are separate members, so both are used to make the program
    // need both. The same pair follows for the other classes and the user record.
    CVexoCUALogin1 loginCopy(login);
    loginCopy = login;
    int bCanTryCacheLogin = 0;
    CString strIdp;
    CUA_TIMEOUT_TYPE eType = CUA_TIMEOUT_TYPE0;
    long nMinutes = 0;
    // The three logins are checked for failure only. They do not go through NOT_LOGGED_IN because
    // a login is not itself refused for lack of one.
    Expect("Login", !login.Login("group", "user", "password", bCanTryCacheLogin, "", "", "", ""));
    Expect("LoginAndChangePassword",
           !login.LoginAndChangePassword("group", "user", "old", "new", "", "", "", ""));
    Expect("LoginBySSO",
           !login.LoginBySSO("group", "response", strIdp, bCanTryCacheLogin, "", "", "", ""));
    // Logging out with nobody logged in must also return FALSE, but without a claim about the
    // code; the two calls after it must give EVX110.
    Expect("Logout", !login.Logout());
    NOT_LOGGED_IN(login.LogoutByForce("user"));
    NOT_LOGGED_IN(login.IsLogin(eType, nMinutes));
    // Neither cache login may succeed after the failed logins above.
    Expect("CacheLogin", !login.CacheLogin());
    Expect("CacheLoginBySSO", !login.CacheLoginBySSO("certificate"));

    CVexoCUALoginUserInfo1 userInfo;
    CStringArray texts;
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_ADMINISTRATOR;
    CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_ALL;
    CCommBpEncryptionKey key;
    // Local calls succeed without a login: Initialize comes first, then Refresh, and only IsLogin
    // tells that nobody is there.
    Expect("Initialize", userInfo.Initialize() && userInfo.Refresh() && !userInfo.IsLogin());
    // Eleven getters must succeed even with nobody logged in. The chain stops at the first FALSE,
    // so one report may hide getters that were not called.
    Expect("getters",
           userInfo.GetGroupKeyName(strText) && userInfo.GetGroupName(strText) &&
               userInfo.GetGroupDisplayName(strText) && userInfo.GetUserName(strText) &&
               userInfo.GetUserDisplayName(strText) && userInfo.GetUserAuthorityType(eAuthority) &&
               userInfo.GetUserKeyName(strText) && userInfo.GetLoginKey(strText) &&
               userInfo.GetWorkgroupKeyNameList(texts) && userInfo.GetPasswordValidDays(nValue) &&
               userInfo.GetDataAccessAuthority(eDataAccess));
    // Unlike the getters above, the two key calls must fail without a login.
    Expect("keys", !userInfo.GetEncryptionKey(key) && !userInfo.GetOrmeliEncryptionKey(key));
    Expect("flags", !userInfo.IsCacheLogin() && !userInfo.CanAccessToAllData());

    CVexoCUAAuthenticationInfo1 authentication;
    CVexoCUAAuthenticationInfo1 authenticationCopy(authentication);
    authenticationCopy = authentication;
    // Reading the proxy settings needs no login either, so the whole chain must succeed.
    Expect("proxy settings", authentication.Initialize() && authentication.Refresh() &&
                                 authentication.GetProxyAddress(strText) &&
                                 authentication.GetProxyDomain(strText) &&
                                 authentication.GetProxyUserName(strText) &&
                                 authentication.GetProxyPassword(strText));

    // Administration classes and records.
    CVexoCUAUser user;
    CVexoCUAUser userCopy(user);
    userCopy = user;
    CVexoCUAUserWithLoginState userWithLoginState;
    CVexoCUAUserDetail detail;
    // The record arrays take their elements by reference, while the array of authority types
    // further down takes the enum by value.
    CArray<CVexoCUAUser, CVexoCUAUser&> users;
    CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> usersWithDetail;
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> workgroups;
    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> workgroupsWithUsers;
    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> services;
    CArray<CVexoCUAUserWithUserGrantServiceAuthority, CVexoCUAUserWithUserGrantServiceAuthority&>
        grantedUsers;
    CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> authorities;
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> history;
    CVexoCUAIdpData idp{};
    // One condition serves both login history calls at the end.
    CVexoCUALoginHistoryFilterCondition condition{};
    condition.AccountType = CUA_ACCOUNT_TYPE1;

    CVexoCUAUserList1 userList;
    NOT_LOGGED_IN(userList.Refresh());
    // After the refused Refresh the list is still usable: its count is 0, and index 0 is already
    // out of range.
    Expect("user list",
           userList.GetListCount(nValue) && nValue == 0 && !userList.GetListData(0, user));
    CVexoCUAUserListWithLoginState1 loginStateList;
    NOT_LOGGED_IN(loginStateList.Refresh());
    Expect("login state list", loginStateList.GetListCount(nValue) && nValue == 0 &&
                                   !loginStateList.GetListData(0, userWithLoginState));

    CVexoCUAUserInfo1 info;
    CVexoCUAUserInfo1 infoCopy(info);
    infoCopy = info;
    // The method of the same name on CVexoCUALoginUserInfo1 succeeded above; this one needs a
    // login.
    NOT_LOGGED_IN(info.GetDataAccessAuthority(eDataAccess));

    CVexoCUAUserInfoChange1 change;
    CVexoCUAUserInfoChange1 changeCopy(change);
    changeCopy = change;
    NOT_LOGGED_IN(change.SetUserInfo("old", "new", FALSE, "display", "reading", "mail@example.test",
                                     "old", "new", CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_LIMITED,
                                     FALSE, FALSE, FALSE, "", TRUE));
    // Where SetUserInfo takes one identity text, here an empty one, this takes an old and a new
    // one.
    NOT_LOGGED_IN(change.SetUserInfoBySSO("old", "new", FALSE, "display", "reading",
                                          "mail@example.test", "old", "new",
                                          CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_LIMITED, FALSE,
                                          FALSE, FALSE, "idp-old", "idp-new", TRUE));
    // A local rewrite of the record: without one it fails with its own message, no code.
    Expect("SetLoginUserInfo",
           !change.SetLoginUserInfo("new", "display") && CCommBaseClass::m_ErrorCode.IsNull());
    // The code was just checked to be empty, so the EVX110 expected here must come from this call.
    NOT_LOGGED_IN(change.SetPassword("old", "new"));
    NOT_LOGGED_IN(change.InitializeUserInfo("old", "new"));

    CVexoCUAUserManage1 manage;
    CVexoCUAUserManage1 manageCopy(manage);
    manageCopy = manage;
    NOT_LOGGED_IN(manage.UpdateUserInfoWithDetail("old", "password", user, FALSE, detail));
    NOT_LOGGED_IN(manage.UpdateUserInfo("old", "password", user, FALSE));
    NOT_LOGGED_IN(manage.UpdateUserDetailInfo("user", detail));
    NOT_LOGGED_IN(manage.InitializeUserInfoWithDetail("old", "new"));
    // Two overloads, with and without a list of names, are separate exported functions, so each is
    // called. GetWorkgroupListWithUsers below is covered the same way.
    NOT_LOGGED_IN(manage.GetUserListWithDetail(texts, usersWithDetail));
    NOT_LOGGED_IN(manage.GetUserListWithDetail(usersWithDetail));

    CVexoCUAWorkgroupManage1 workgroupManage;
    CVexoCUAWorkgroupManage1 workgroupManageCopy(workgroupManage);
    workgroupManageCopy = workgroupManage;
    NOT_LOGGED_IN(workgroupManage.GetWorkgroupList(workgroups));
    NOT_LOGGED_IN(workgroupManage.GetWorkgroupListByUser("user", workgroups));
    NOT_LOGGED_IN(workgroupManage.GetUserListByWorkgroup("workgroup", users));
    NOT_LOGGED_IN(workgroupManage.AddWorkgroup("workgroup", "display"));
    NOT_LOGGED_IN(workgroupManage.DeleteWorkgroupAll());
    NOT_LOGGED_IN(workgroupManage.DeleteWorkgroup("workgroup"));
    NOT_LOGGED_IN(workgroupManage.AddWorkgroupUser("workgroup", "user"));
    NOT_LOGGED_IN(workgroupManage.DeleteWorkgroupUser("workgroup", "user"));
    NOT_LOGGED_IN(workgroupManage.DeleteWorkgroupUserFromAllWorkgroup("user"));
    NOT_LOGGED_IN(workgroupManage.SetWorkgroupInfo("workgroup", "display"));
    NOT_LOGGED_IN(workgroupManage.GetWorkgroupListWithUsers(texts, workgroupsWithUsers));
    NOT_LOGGED_IN(workgroupManage.GetWorkgroupListWithUsers(workgroupsWithUsers));

    CVexoCUAGroupPasswordPolicy1 policy;
    CVexoCUAGroupPasswordPolicy1 policyCopy(policy);
    policyCopy = policy;
    int nHistory = 0, nExpiry = 0, nLock = 0, nNotify = 0;
    CString strMail1, strMail2;
    NOT_LOGGED_IN(policy.GetPasswordPolicy(nHistory, nExpiry, nLock, nNotify, strMail1, strMail2));
    // A null second mail address must compile as an argument, and the answer must still be EVX110.
    NOT_LOGGED_IN(policy.SetPasswordPolicy(3, 6, 5, 1, "a@example.test", nullptr));

    CVexoCUAGroupSSOSettings1 sso;
    CVexoCUAGroupSSOSettings1 ssoCopy(sso);
    ssoCopy = sso;
    NOT_LOGGED_IN(sso.GetSSOSettings(idp));
    NOT_LOGGED_IN(sso.SetSSOSettings(idp));
    // Needs no login: with no service configured here it fails on the network.
    Expect("GetSSOSettingsByGroupName",
           !sso.GetSSOSettingsByGroupName("group", idp, "", "", "", ""));

    CVexoCUAUserGrantServiceManage1 grants;
    CVexoCUAUserGrantServiceManage1 grantsCopy(grants);
    grantsCopy = grants;
    CUA_UGS_AUTHORITY_TYPE eGrant = CUA_UGS_AUTHORITY_TYPE3;
    NOT_LOGGED_IN(grants.GetUserGrantAppServiceList(services));
    NOT_LOGGED_IN(grants.GetUserGrantToolServiceList(services));
    // The one text array stands in for two parameters, as its contents are not examined; the
    // setter below passes it four times.
    NOT_LOGGED_IN(
        grants.GetUserGrantService("service", eGrant, authorities, texts, texts, grantedUsers));
    NOT_LOGGED_IN(grants.SetUserGrantService("service", eGrant, authorities, authorities, texts,
                                             texts, texts, texts));

    CVexoCUALoginHistory1 loginHistory;
    CVexoCUALoginHistory1 loginHistoryCopy(loginHistory);
    loginHistoryCopy = loginHistory;
    NOT_LOGGED_IN(loginHistory.GetLoginHistoryList(condition, history));
    NOT_LOGGED_IN(loginHistory.DeleteLoginHistory(condition, nValue));

    std::printf("consumer: %d unexpected results\n", g_nFailures);
    // The status is 0 or 1 rather than the count, because systems that keep only eight bits of it
    // would show 256 failures as success.
    return g_nFailures == 0 ? 0 : 1;
}
