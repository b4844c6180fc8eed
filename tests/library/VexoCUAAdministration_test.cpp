// The administration classes: users, workgroups, group settings, grants and
// login history, over the scripted client backend and a private session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "OccapScriptedBackend.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAComponent.h"
#include "VexoCUAGroupPasswordPolicy.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCUALoginHistory.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUAUserGrantServiceManage.h"
#include "VexoCUAUserInfo.h"
#include "VexoCUAUserInfoChange.h"
#include "VexoCUAUserList.h"
#include "VexoCUAUserListWithLoginState.h"
#include "VexoCUAUserManage.h"
#include "VexoCUAValueRecords.h"
#include "VexoCUAWorkgroupManage.h"
#include "VexoCUALogin.h"
#include "VexoCUAWebServiceCall.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// LogIn stores this text in the authentication record, and ArgumentCases expects it back as the
// authenticationInfo argument. The two must share this constant, because the argument checks
// compare the text exactly.
const char kAuthenticationInfo[] = "auth-info-of-this-login";
// The file part that an error carries when the gateway refuses or fails. The component's own
// checks report the component's file instead, so comparing this text shows which layer stopped an
// operation even where both use the same code.
const char kGatewayFile[] = "VexoCUAuthentication\\VexoCUAWebServiceCall";

typedef CArray<CVexoCUAUser, CVexoCUAUser&> CUserArray;
typedef CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> CWorkgroupArray;
typedef CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> CWorkgroupWithUsersArray;
typedef CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> CUserWithDetailArray;
typedef CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> CServiceArray;
typedef CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> CAuthorityArray;
typedef CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>
    CGrantUserArray;
typedef CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> CHistoryArray;

OccomString U(const char16_t* lpsz) {
    return OccomString(lpsz);
}

// A component of class id, created through the factory as applications do.
template <class T>
struct CComponent {
    // Creation fills m_p through the factory, and the constructor throws when nothing came back or
    // the object is of another class. FactoryCreatesEveryAdministrationClass relies on that throw;
    // elsewhere it ends the test before a wrong pointer is used.
    explicit CComponent(CIDCUAUTHENTICATION id) {
        VexoCUACreateInstance(id, m_p);
        if (m_p.IsNull() || dynamic_cast<T*>(m_p.Get()) == nullptr)
            throw std::runtime_error("factory does not create the class");
    }
    // The static_cast is valid because the constructor has already proved the type with
    // dynamic_cast. As in a chain like CComponent<T>(id)->Operation(), a temporary CComponent
    // lives until the end of the full expression, so the component outlasts the call made on it.
    T* operator->() const { return static_cast<T*>(m_p.Get()); }
    CLPComm<CCommBaseClass> m_p;
};

// UserKeyName stays unset on purpose: the login history case expects it to arrive as (null). The
// two dates differ in day and time, so swapped start and end dates would show, and account kind 2
// must arrive as 1.
CVexoCUALoginHistoryFilterCondition MakeFilter() {
    CVexoCUALoginHistoryFilterCondition filter;
    filter.DateStart = COleDateTime(2026, 12, 1, 8, 30, 0);
    filter.DateEnd = COleDateTime(2026, 12, 22, 17, 0, 15);
    filter.AccountType = CUA_ACCOUNT_TYPE2;
    return filter;
}

// The values are picked to show conversion and omission. NewDeviceNotificationFlag is 7 and must
// arrive as true, while the two ExtraInfo texts have no counterpart in kUserText. TRUE and FALSE
// are mixed among the neighbouring flags so that some exchanges of fields become visible.
CVexoCUAUser MakeUser() {
    CVexoCUAUser user;
    user.UserKeyName = "ukey9";
    user.UserName = "user09";
    user.Password = "new-secret";
    user.UserDisplayName = "User Nine";
    user.UserDisplayNameF = "user nine";
    user.EMail = "user09@example.test";
    user.UserAuthorityType = CUA_USERAUTORITY_INTERMEDIATE;
    user.ExtraInfo1 = "never-sent-1";
    user.ExtraInfo2 = "never-sent-2";
    user.DataAccessAuthority = CUA_DATAACCESS_ALL;
    user.NewDeviceNotificationFlag = 7;
    user.PasswordChangeRequestFlag = FALSE;
    user.AccountLockFlag = TRUE;
    user.IdpNameId = "idp-9";
    user.AllowVantelAccountLoginFlag = FALSE;
    return user;
}

// MakeUser's record as the scripted backend writes it down. It is compared as one string, so field
// order, separators and converted values all count: CUA_USERAUTORITY_INTERMEDIATE reads 1 and the
// flag 7 reads true. A change in MakeUser needs the same change here.
const char kUserText[] =
    "{UserKeyName=ukey9;UserName=user09;Password=new-secret;UserDisplayName=User Nine;"
    "UserDisplayNameF=user nine;EMail=user09@example.test;UserAuthorityType=1;"
    "DataAccessAuthority=1;NewDeviceNotificationFlag=true;PasswordChangeRequestFlag=false;"
    "AccountLockFlag=true;IdpNameId=idp-9;AllowVantelAccountLoginFlag=false}";

// RecordsHandedToUserManagementStayTheCallersOwn also relies on the unknown UserType: 3 goes out
// as 8, so a conversion done in the caller's record instead of in a copy would be seen there.
CVexoCUAUserDetail MakeDetail() {
    CVexoCUAUserDetail detail;
    detail.OfficeID = "office-1";
    detail.UserType = static_cast<VexoCUATaxAccountantType>(3);  // unknown: sent as 8
    detail.EtaxUserID = "etax-1";
    detail.LtaxUserID = "ltax-1";
    detail.UserRegistrationNo = "reg-1";
    return detail;
}

const char kDetailText[] =
    "{OfficeID=office-1;UserType=8;EtaxUserID=etax-1;LtaxUserID=ltax-1;UserRegistrationNo=reg-1}";

// "name=text" for every recorded argument, in order.
std::vector<std::string> ArgsOf(const COccapRecordedCall& call) {
    std::vector<std::string> vc;
    // Name and value are joined into one string so that a single ElementsAreArray comparison
    // checks the names, the converted values, their order and their number together.
    for (const COccapRecordedArg& arg : call.m_vcArgs)
        vc.push_back(arg.m_strName + "=" + arg.m_strText);
    return vc;
}

// The fixture gives a test its own session and a scripted backend, and starts without a login. Two
// separate session records make up a login: the login-user record, which the components' local
// checks read, and the authentication record, which the gateway needs. LogIn writes both and
// StoreLoginUser only the first, so a test can build the half-way state too.
class CAdministrationTest : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the session directory still
    // exists while LogOut deletes the records in it.
    void TearDown() override { LogOut(); }

    COccapScriptedBackend& Backend() { return m_backend.Backend(); }

    // What a login leaves behind: the login-user record and the
    // authentication settings record of this session.
    void LogIn(const char* lpUserName = "user01",
               CUA_USERAUTORITY_TYPE eAuthorityType = CUA_USERAUTORITY_ADMINISTRATOR) {
        // An ASSERT inside a helper leaves only that helper. If storing the login user fails, the
        // failure is recorded, but LogIn still goes on to the authentication record and the test
        // goes on after LogIn.
        StoreLoginUser(lpUserName, eAuthorityType);
        CComponent<CVexoCUAAuthenticationMap1> pAuthentication(CIDCUA_AUTHENTICATIONMAP);
        ASSERT_TRUE(pAuthentication->SetAuthenticationInfo(kAuthenticationInfo));
    }
    // The record outlives the component that writes it: pLoginUser is released on return, and
    // later components read the same record from the session. The fixed names are expected values
    // elsewhere: SetLoginUserInfoRewritesOnlyTheNamesGivenAndAsksNoService looks for group01,
    // ukey1, User One and wg-1.
    void StoreLoginUser(const char* lpUserName, CUA_USERAUTORITY_TYPE eAuthorityType) {
        CComponent<CVexoCUALoginUserMap1> pLoginUser(CIDCUA_LOGINUSERMAP);
        CStringArray vcWorkgroups;
        vcWorkgroups.Add("wg-1");
        ASSERT_TRUE(pLoginUser->StoreLoginUserInfo(
            FALSE, "gkey", "group01", "Group One", "ukey1", lpUserName, "User One", "login-key",
            eAuthorityType, vcWorkgroups, 90, "", CUA_DATAACCESS_ALL, ""));
    }
    // The results of both deletions are ignored because a record may not be there: many tests
    // never log in, and some have already logged out when TearDown calls this again.
    void LogOut() {
        CComponent<CVexoCUALoginUserMap1> pLoginUser(CIDCUA_LOGINUSERMAP);
        pLoginUser->Delete();
        CComponent<CVexoCUAAuthenticationMap1> pAuthentication(CIDCUA_AUTHENTICATIONMAP);
        pAuthentication->Delete();
    }

    // The session's login-user record as it stands.
    struct CRecord {
        // Must be checked before the other members. When the record cannot be loaded, ReadRecord
        // sets this to FALSE and returns without touching the rest, so a reused CRecord would
        // still show the values of the previous read.
        BOOL m_bExists = FALSE;
        CString m_strGroupName, m_strUserKeyName, m_strUserName, m_strUserDisplayName;
        CUA_USERAUTORITY_TYPE m_eAuthorityType = CUA_USERAUTORITY_GENERAL;
        CStringArray m_vcWorkgroups;
    };
    // Reads the record through a new component, so the values come from the session and not from
    // the object under test. Callers may pass the same CRecord again: the workgroup list is
    // expected to hold one entry after each repeated read, so it has to be replaced and not
    // appended to.
    void ReadRecord(CRecord& record) {
        CComponent<CVexoCUALoginUserMap1> pLoginUser(CIDCUA_LOGINUSERMAP);
        CLPComm<CCommTDCDocument1> pDocument;
        record.m_bExists = pLoginUser->LoadDocument(pDocument);
        if (!record.m_bExists) return;
        pLoginUser->GetGroupName(pDocument, record.m_strGroupName);
        pLoginUser->GetUserKeyName(pDocument, record.m_strUserKeyName);
        pLoginUser->GetUserName(pDocument, record.m_strUserName);
        pLoginUser->GetUserDisplayName(pDocument, record.m_strUserDisplayName);
        pLoginUser->GetUserAuthorityType(pDocument, record.m_eAuthorityType);
        pLoginUser->GetWorkgroupKeyNameList(pDocument, record.m_vcWorkgroups);
    }

    // Compares the whole current error: module, file, message and code. A null lpCode does not
    // mean that the code is ignored; it demands that the error has none. The expected message is
    // written in UTF-8 here and converted by VexoCUAAnsi, because the stored message is compared
    // in that converted form.
    void ExpectError(const char* lpCode, const char* lpUtf8Message, const char* lpFile) {
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(error.m_strModule, "VexoCUAuthentication");
        EXPECT_EQ(error.m_strFile, lpFile);
        EXPECT_EQ(error.m_strMessage, VexoCUAAnsi(lpUtf8Message));
        if (lpCode) {
            EXPECT_TRUE(error.m_bHasCode);
            EXPECT_EQ(error.m_strCode, lpCode);
        } else {
            EXPECT_FALSE(error.m_bHasCode) << error.m_strCode;
        }
    }

    // Memory-backed, private XDG_RUNTIME_DIR: no test shares a record with another.
    CVexoCUASessionDir m_session;
    // Declared after m_session and therefore destroyed before it, so the session directory is
    // there for the whole life of the scripted backend.
    COccapScriptedBackendScope m_backend;
};

// ---------------------------------------------------------------------------
// The factory

TEST_F(CAdministrationTest, FactoryCreatesEveryAdministrationClass) {
    // Nobody is logged in here, so the first Refresh of the two list classes fails during
    // creation. The factory must deliver the object all the same, and CComponent would throw if it
    // did not. The braces create a temporary that is released at the end of the statement.
    EXPECT_NO_THROW(CComponent<CVexoCUAUserList1>{CIDCUA_USERLIST});
    EXPECT_NO_THROW(CComponent<CVexoCUAUserInfoChange1>{CIDCUA_USERINFOCHANGE});
    EXPECT_NO_THROW(CComponent<CVexoCUAWorkgroupManage1>{CIDCUA_WORKGROUPMANAGE});
    EXPECT_NO_THROW(CComponent<CVexoCUAUserListWithLoginState1>{CIDCUA_USERLISTWITHLOGINSTATE});
    EXPECT_NO_THROW(CComponent<CVexoCUAGroupPasswordPolicy1>{CIDCUA_GROUPPASSWORDPOLICY});
    EXPECT_NO_THROW(CComponent<CVexoCUAUserGrantServiceManage1>{CIDCUA_USERGRANTSERVICEMANAGE});
    EXPECT_NO_THROW(CComponent<CVexoCUAUserInfo1>{CIDCUA_USERINFO});
    EXPECT_NO_THROW(CComponent<CVexoCUALoginHistory1>{CIDCUA_LOGINHISTORY});
    EXPECT_NO_THROW(CComponent<CVexoCUAUserManage1>{CIDCUA_USERMANAGE});
    EXPECT_NO_THROW(CComponent<CVexoCUAGroupSSOSettings1>{CIDCUA_GROUPSSOSETTINGS});
}

// The two lists hold a cache and cannot be copied; the others copy their base part.
static_assert(!std::is_copy_constructible_v<CVexoCUAUserList1>);
// Construction and assignment are asserted separately because each can be enabled without the
// other. These are compile-time checks: making a list copyable stops the build of this test
// instead of failing a run.
static_assert(!std::is_copy_assignable_v<CVexoCUAUserList1>);
static_assert(!std::is_copy_constructible_v<CVexoCUAUserListWithLoginState1>);
static_assert(!std::is_copy_assignable_v<CVexoCUAUserListWithLoginState1>);

// Checks that the reference count belongs to the object and is not copied with the contents. The
// objects are made with new and ended only through Release, so a count that is one too low or too
// high leads to a use after the end or to a leak, which a memory checker can report even though
// the expectations here pass.
template <class T>
void ExpectSeparateCopies() {
    static_assert(std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>);
    T* pSource = new T();
    T* pCopy = new T(*pSource);
    EXPECT_NE(pCopy, pSource);
    // The target gets a second reference before the assignment so that its count, 2, differs from
    // the source's 1. Had the assignment copied the count, the first of the two releases below
    // would already end the target and the second would touch a dead object.
    T* pTarget = new T();
    pTarget->AddRef();
    EXPECT_EQ(&(*pTarget = *pSource), pTarget);
    // Each holds its own count: the source's release ends only the source,
    // and the assignment kept the target's two references.
    pSource->Release();
    // The source is gone at this point. Releasing the copy afterwards shows that it neither shares
    // the source's count nor depends on the source being alive.
    pCopy->Release();
    pTarget->Release();
    pTarget->Release();
}

// A plain TEST without the fixture, since the components are only built, copied and released and
// no operation runs. The two list classes cannot be added here: the static_assert in
// ExpectSeparateCopies would stop the build.
TEST(VexoCUAAdministrationCopyTest, CopiesAreSeparateComponents) {
    ExpectSeparateCopies<CVexoCUAUserInfo1>();
    ExpectSeparateCopies<CVexoCUAUserInfoChange1>();
    ExpectSeparateCopies<CVexoCUAUserManage1>();
    ExpectSeparateCopies<CVexoCUAWorkgroupManage1>();
    ExpectSeparateCopies<CVexoCUAGroupPasswordPolicy1>();
    ExpectSeparateCopies<CVexoCUAGroupSSOSettings1>();
    ExpectSeparateCopies<CVexoCUAUserGrantServiceManage1>();
    ExpectSeparateCopies<CVexoCUALoginHistory1>();
}

// ---------------------------------------------------------------------------
// Without a login: every operation that needs the service stops before the client.

struct CNotLoggedInCase {
    // Shown by SCOPED_TRACE when a check fails. The cases share one loop and one source position,
    // so without this name a failure could not be traced to its operation.
    const char* m_lpName;
    // Runs the operation on a fresh component. Outputs start with one element;
    // nOutputSize receives the list output's size afterwards.
    std::function<BOOL(INT_PTR& nOutputSize)> m_run;
    // 0 means that the operation empties the caller's array before the gateway refuses, 1 that the
    // element put there beforehand is still present. Both behaviours exist among the classes and
    // callers can see the difference, so the table fixes it for each operation. With -1 the case
    // does not write nOutputSize, and the test's starting value remains.
    INT_PTR m_nExpectedOutputSize;  // -1: no list output
    // The refusal is the component's own (a local check) or the gateway's.
    const char* m_lpFile;
};

template <class TArray>
void PutOne(TArray& rcArray) {
    // One default element is enough to tell an array that was emptied, size 0, from one that was
    // left alone, size 1. Starting from an empty array, the two would look the same.
    rcArray.SetSize(1);
}

std::vector<CNotLoggedInCase> NotLoggedInCases() {
    // The cases that expect these files are refused by a local check on the login-user record,
    // before the gateway is reached. InitializeUserInfoWithDetail also belongs to user management
    // but expects the gateway's file, because it makes no such check of its own.
    const char* lpInfoChange = "VexoCUAuthentication\\VexoCUAUserInfoChange";
    const char* lpUserManage = "VexoCUAuthentication\\VexoCUAUserManage";
    return {
        {"UserList.Refresh",
         [](INT_PTR& n) {
             CComponent<CVexoCUAUserList1> p(CIDCUA_USERLIST);
             // Set after the component exists, because creating a list already runs a Refresh that
             // fails with the same EVX110. Only with another error in between does the later check
             // prove that the explicit Refresh reported the refusal itself.
             VexoCUASetMarkerError();
             BOOL b = p->Refresh();
             // A list component has no output array, so its size is read through GetListCount. The
             // count starts at -1 so that the expected 0 must have been written by that call.
             int nCount = -1;
             p->GetListCount(nCount);
             n = nCount;
             return b;
         },
         0, kGatewayFile},
        {"UserListWithLoginState.Refresh",
         [](INT_PTR& n) {
             // Same order as for the plain user list: create, set the marker, then Refresh, so
             // that the error examined afterwards is not the one left behind by the creation.
             CComponent<CVexoCUAUserListWithLoginState1> p(CIDCUA_USERLISTWITHLOGINSTATE);
             VexoCUASetMarkerError();
             BOOL b = p->Refresh();
             int nCount = -1;
             p->GetListCount(nCount);
             n = nCount;
             return b;
         },
         0, kGatewayFile},
        {"UserInfo.GetDataAccessAuthority",
         [](INT_PTR&) {
             CUA_DATAACCESS_AUTHORITY e = CUA_DATAACCESS_ALL;
             return CComponent<CVexoCUAUserInfo1>(CIDCUA_USERINFO)->GetDataAccessAuthority(e);
         },
         -1, kGatewayFile},
        {"UserInfoChange.SetUserInfo",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserInfoChange1>(CIDCUA_USERINFOCHANGE)
                 ->SetUserInfo("user01", "user01", FALSE, "d", "f", "e", "o", "n",
                               CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_LIMITED, FALSE, FALSE,
                               FALSE, "", TRUE);
         },
         -1, lpInfoChange},
        {"UserInfoChange.SetUserInfoBySSO",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserInfoChange1>(CIDCUA_USERINFOCHANGE)
                 ->SetUserInfoBySSO("user01", "user01", FALSE, "d", "f", "e", "o", "n",
                                    CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_LIMITED, FALSE, FALSE,
                                    FALSE, "old-idp", "new-idp", TRUE);
         },
         -1, lpInfoChange},
        {"UserInfoChange.SetPassword",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserInfoChange1>(CIDCUA_USERINFOCHANGE)
                 ->SetPassword("old", "new");
         },
         -1, lpInfoChange},
        {"UserInfoChange.InitializeUserInfo",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserInfoChange1>(CIDCUA_USERINFOCHANGE)
                 ->InitializeUserInfo("user01", "user02");
         },
         -1, lpInfoChange},
        {"UserManage.UpdateUserInfoWithDetail",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)
                 ->UpdateUserInfoWithDetail("user09", "old", MakeUser(), FALSE, MakeDetail());
         },
         -1, lpUserManage},
        {"UserManage.UpdateUserInfo",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)
                 ->UpdateUserInfo("user09", "old", MakeUser(), FALSE);
         },
         -1, lpUserManage},
        {"UserManage.UpdateUserDetailInfo",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)
                 ->UpdateUserDetailInfo("user09", MakeDetail());
         },
         -1, lpUserManage},
        {"UserManage.InitializeUserInfoWithDetail",
         [](INT_PTR&) {
             return CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)
                 ->InitializeUserInfoWithDetail("user09", "user10");
         },
         -1, kGatewayFile},
        {"UserManage.GetUserListWithDetail(names)",
         [](INT_PTR& n) {
             // The name list is filled so that this case is a request for one user and not for all
             // of them. The output is expected to be emptied although the request is refused, as
             // in the overload without names.
             CStringArray vcNames;
             vcNames.Add("user09");
             CUserWithDetailArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)
                          ->GetUserListWithDetail(vcNames, rc);
             n = rc.GetSize();
             return b;
         },
         0, kGatewayFile},
        {"UserManage.GetUserListWithDetail",
         [](INT_PTR& n) {
             CUserWithDetailArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE)->GetUserListWithDetail(rc);
             n = rc.GetSize();
             return b;
         },
         0, kGatewayFile},
        {"WorkgroupManage.GetWorkgroupList",
         [](INT_PTR& n) {
             // Unlike the lists with details or users, the three plain listing operations of this
             // class leave the caller's element in place when they are refused: the expected size
             // is 1.
             CWorkgroupArray rc;
             PutOne(rc);
             BOOL b =
                 CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)->GetWorkgroupList(rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"WorkgroupManage.GetWorkgroupListByUser",
         [](INT_PTR& n) {
             CWorkgroupArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                          ->GetWorkgroupListByUser("user01", rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"WorkgroupManage.GetUserListByWorkgroup",
         [](INT_PTR& n) {
             CUserArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                          ->GetUserListByWorkgroup("wg-1", rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"WorkgroupManage.AddWorkgroup",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->AddWorkgroup("wg-1", "Workgroup 1");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.DeleteWorkgroupAll",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->DeleteWorkgroupAll();
         },
         -1, kGatewayFile},
        {"WorkgroupManage.DeleteWorkgroup",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->DeleteWorkgroup("wg-1");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.AddWorkgroupUser",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->AddWorkgroupUser("wg-1", "user01");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.DeleteWorkgroupUser",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->DeleteWorkgroupUser("wg-1", "user01");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.DeleteWorkgroupUserFromAllWorkgroup",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->DeleteWorkgroupUserFromAllWorkgroup("user01");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.SetWorkgroupInfo",
         [](INT_PTR&) {
             return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                 ->SetWorkgroupInfo("wg-1", "Renamed");
         },
         -1, kGatewayFile},
        {"WorkgroupManage.GetWorkgroupListWithUsers(names)",
         [](INT_PTR& n) {
             // The two listings with users expect size 0, while the plain workgroup listings above
             // expect 1. The same class has both behaviours, so they cannot be treated alike when
             // its code is changed.
             CStringArray vcNames;
             vcNames.Add("wg-1");
             CWorkgroupWithUsersArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                          ->GetWorkgroupListWithUsers(vcNames, rc);
             n = rc.GetSize();
             return b;
         },
         0, kGatewayFile},
        {"WorkgroupManage.GetWorkgroupListWithUsers",
         [](INT_PTR& n) {
             CWorkgroupWithUsersArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE)
                          ->GetWorkgroupListWithUsers(rc);
             n = rc.GetSize();
             return b;
         },
         0, kGatewayFile},
        {"GroupPasswordPolicy.GetPasswordPolicy",
         [](INT_PTR&) {
             int a = 0, b = 0, c = 0, d = 0;
             CString e1, e2;
             return CComponent<CVexoCUAGroupPasswordPolicy1>(CIDCUA_GROUPPASSWORDPOLICY)
                 ->GetPasswordPolicy(a, b, c, d, e1, e2);
         },
         -1, kGatewayFile},
        {"GroupPasswordPolicy.SetPasswordPolicy",
         [](INT_PTR&) {
             return CComponent<CVexoCUAGroupPasswordPolicy1>(CIDCUA_GROUPPASSWORDPOLICY)
                 ->SetPasswordPolicy(3, 6, 5, 1, "a@example.test", nullptr);
         },
         -1, kGatewayFile},
        {"GroupSSOSettings.GetSSOSettings",
         [](INT_PTR&) {
             CVexoCUAIdpData idp;
             return CComponent<CVexoCUAGroupSSOSettings1>(CIDCUA_GROUPSSOSETTINGS)
                 ->GetSSOSettings(idp);
         },
         -1, kGatewayFile},
        {"GroupSSOSettings.SetSSOSettings",
         [](INT_PTR&) {
             CVexoCUAIdpData idp;
             idp.UseSSO = TRUE;
             return CComponent<CVexoCUAGroupSSOSettings1>(CIDCUA_GROUPSSOSETTINGS)
                 ->SetSSOSettings(idp);
         },
         -1, kGatewayFile},
        {"UserGrantServiceManage.GetUserGrantAppServiceList",
         [](INT_PTR& n) {
             CServiceArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAUserGrantServiceManage1>(CIDCUA_USERGRANTSERVICEMANAGE)
                          ->GetUserGrantAppServiceList(rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"UserGrantServiceManage.GetUserGrantToolServiceList",
         [](INT_PTR& n) {
             CServiceArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUAUserGrantServiceManage1>(CIDCUA_USERGRANTSERVICEMANAGE)
                          ->GetUserGrantToolServiceList(rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"UserGrantServiceManage.GetUserGrantService",
         [](INT_PTR& n) {
             // The operation has five outputs, but only the size of the user list is reported
             // back. The setting, the authority types and the two name lists are not examined in
             // this case.
             CUA_UGS_AUTHORITY_TYPE eSetting = CUA_UGS_AUTHORITY_TYPE1;
             CAuthorityArray rcTypes;
             CStringArray rcWorkgroups, rcUsers;
             CGrantUserArray rcUserList;
             PutOne(rcUserList);
             BOOL b = CComponent<CVexoCUAUserGrantServiceManage1>(CIDCUA_USERGRANTSERVICEMANAGE)
                          ->GetUserGrantService("svc", eSetting, rcTypes, rcWorkgroups, rcUsers,
                                                rcUserList);
             n = rcUserList.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"UserGrantServiceManage.SetUserGrantService",
         [](INT_PTR&) {
             CAuthorityArray vcAdd, vcDel;
             CStringArray vcAddWg, vcDelWg, vcAddUser, vcDelUser;
             return CComponent<CVexoCUAUserGrantServiceManage1>(CIDCUA_USERGRANTSERVICEMANAGE)
                 ->SetUserGrantService("svc", CUA_UGS_AUTHORITY_TYPE2, vcAdd, vcDel, vcAddWg,
                                       vcDelWg, vcAddUser, vcDelUser);
         },
         -1, kGatewayFile},
        {"LoginHistory.GetLoginHistoryList",
         [](INT_PTR& n) {
             // The array is expected to keep its element on refusal. That fits the rule checked
             // further down, that login history entries are appended to what the caller already
             // has.
             CHistoryArray rc;
             PutOne(rc);
             BOOL b = CComponent<CVexoCUALoginHistory1>(CIDCUA_LOGINHISTORY)
                          ->GetLoginHistoryList(MakeFilter(), rc);
             n = rc.GetSize();
             return b;
         },
         1, kGatewayFile},
        {"LoginHistory.DeleteLoginHistory",
         [](INT_PTR&) {
             int nResult = -1;
             return CComponent<CVexoCUALoginHistory1>(CIDCUA_LOGINHISTORY)
                 ->DeleteLoginHistory(MakeFilter(), nResult);
         },
         -1, kGatewayFile},
    };
}

// Runs the whole table with no session records at all. Three things must hold together: the
// operation returns FALSE, the error has code EVX110 with the expected file, and the scripted
// client has recorded no call. The last one shows that the refusal is decided locally and does not
// come back from the service.
TEST_F(CAdministrationTest, WithoutLoginEveryServiceOperationFailsWithEVX110BeforeTheClient) {
    for (const CNotLoggedInCase& c : NotLoggedInCases()) {
        SCOPED_TRACE(c.m_lpName);
        // Calls are cleared for each case, so a stray client call is charged to the operation that
        // made it and does not also fail the cases after it.
        Backend().ClearCalls();
        // Every case ends with the same EVX110, so an operation that returned FALSE without
        // setting an error could pass on the error of the case before. Putting the marker error in
        // place first prevents that.
        VexoCUASetMarkerError();
        // Matches the -1 in the table: a case without a list output never assigns this variable,
        // and the comparison at the end of the loop then holds by itself.
        INT_PTR nOutputSize = -1;
        EXPECT_FALSE(c.m_run(nOutputSize));
        ExpectError("EVX110", "ログインされていません。", c.m_lpFile);
        EXPECT_THAT(Backend().OperationNames(), IsEmpty());
        EXPECT_EQ(nOutputSize, c.m_nExpectedOutputSize);
    }
}

// The same SetPassword and UpdateUserDetailInfo calls appear in NotLoggedInCases, where the
// components' own files are reported. With the login-user record present, the code and message
// stay the same and only the file changes to the gateway's, which proves that the refusal has
// moved one layer down.
TEST_F(CAdministrationTest, ALoginUserRecordWithoutAuthenticationRecordIsNoLoginForTheService) {
    // The local checks pass, the gateway's does not.
    StoreLoginUser("user01", CUA_USERAUTORITY_ADMINISTRATOR);
    CComponent<CVexoCUAUserInfoChange1> pChange(CIDCUA_USERINFOCHANGE);
    EXPECT_FALSE(pChange->SetPassword("old", "new"));
    ExpectError("EVX110", "ログインされていません。", kGatewayFile);
    CComponent<CVexoCUAUserManage1> pManage(CIDCUA_USERMANAGE);
    EXPECT_FALSE(pManage->UpdateUserDetailInfo("user09", MakeDetail()));
    ExpectError("EVX110", "ログインされていません。", kGatewayFile);
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());
}

TEST_F(CAdministrationTest, ListsCreatedWithoutLoginExistEmptyAndFillAfterALogin) {
    // The marker comes before the creation this time, because the error left by the list's first
    // Refresh is itself what the next check looks at.
    VexoCUASetMarkerError();
    CComponent<CVexoCUAUserList1> pList(CIDCUA_USERLIST);
    ExpectError("EVX110", "ログインされていません。", kGatewayFile);
    CComponent<CVexoCUAUserListWithLoginState1> pStateList(CIDCUA_USERLISTWITHLOGINSTATE);
    // Reset only once. The first GetListCount has to turn -1 into 0, so an untouched output cannot
    // pass for an empty list; the list with login state is then read into the same variable.
    int nCount = -1;
    EXPECT_TRUE(pList->GetListCount(nCount));
    EXPECT_EQ(nCount, 0);
    EXPECT_TRUE(pStateList->GetListCount(nCount));
    EXPECT_EQ(nCount, 0);
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());

    // Logging in does not fill the existing lists. They keep what their last Refresh left, so both
    // need an explicit Refresh below before the count becomes 1.
    LogIn();
    OccapUAUserListEntry entry;
    entry.UserName = U(u"user01");
    // The answers are scripted before Refresh is called, since Refresh is what asks the client for
    // them. The objects refreshed are the ones created without a login, which shows that a failed
    // first Refresh does not make a list unusable.
    Backend().Answer("GetUserList", OccapUAUserList({entry}));
    OccapUAUserListWithLoginStateEntry stateEntry;
    stateEntry.UserName = U(u"user01");
    Backend().Answer("GetUserListWithLoginState", OccapUAUserListWithLoginState({stateEntry}));
    EXPECT_TRUE(pList->Refresh());
    EXPECT_TRUE(pList->GetListCount(nCount));
    EXPECT_EQ(nCount, 1);
    EXPECT_TRUE(pStateList->Refresh());
    EXPECT_TRUE(pStateList->GetListCount(nCount));
    EXPECT_EQ(nCount, 1);
}

// ---------------------------------------------------------------------------
// What reaches the client, in order and converted.

struct CArgumentCase {
    const char* m_lpName;
    std::function<BOOL()> m_run;
    // The client operation, which is not always named like the component's method. UpdateUserInfo
    // and UpdateUserDetailInfo both go out as UpdateUserInfoWithDetail, and GetUserListWithDetail
    // goes out as ExportUserWithDetail.
    const char* m_lpOperation;
    // Three notations must be kept apart: nothing after the equals sign is an empty string, (null)
    // is a string that is not there, and (absent) is a whole record that is left out.
    // UpdateUserInfo with a null old password records an empty one, while UpdateUserDetailInfo,
    // which has no old password, records (null) and an absent user.
    std::vector<std::string> m_vcArgs;  // "name=text" in order
};

// These cases need a complete login as user01. The loginUser argument is derived from that name,
// and without the authentication record the gateway would stop the calls. No answers are scripted
// for them, so they also rely on the backend's unscripted answers counting as success.
std::vector<CArgumentCase> ArgumentCases() {
    // Expected as the last argument in nearly all cases. The exceptions are the list with login
    // state, where another argument follows it, and GetSSOSettingsByGroupName, which does not send
    // it because it works without a login.
    const std::string A = std::string("authenticationInfo=") + kAuthenticationInfo;
    // Each call of such a helper creates a fresh component, so no case inherits state from
    // another. The cases capture the helpers by value with [=]: the table is returned and run
    // after this function has ended, and captures by reference would then refer to dead locals.
    auto UserManage = [] { return CComponent<CVexoCUAUserManage1>(CIDCUA_USERMANAGE); };
    auto Workgroups = [] { return CComponent<CVexoCUAWorkgroupManage1>(CIDCUA_WORKGROUPMANAGE); };
    auto Grants = [] {
        return CComponent<CVexoCUAUserGrantServiceManage1>(CIDCUA_USERGRANTSERVICEMANAGE);
    };
    auto History = [] { return CComponent<CVexoCUALoginHistory1>(CIDCUA_LOGINHISTORY); };
    auto Policy = [] {
        return CComponent<CVexoCUAGroupPasswordPolicy1>(CIDCUA_GROUPPASSWORDPOLICY);
    };
    auto Sso = [] { return CComponent<CVexoCUAGroupSSOSettings1>(CIDCUA_GROUPSSOSETTINGS); };
    auto InfoChange = [] { return CComponent<CVexoCUAUserInfoChange1>(CIDCUA_USERINFOCHANGE); };
    return {
        // Creating a list runs its first Refresh.
        {"UserList (creation)",
         [] {
             // GetListCount is there only to give the case a BOOL result. The expected single
             // GetUserList call comes from the creation, so the count must be served from the
             // list's cache; a second request would break the check for exactly one operation.
             int nCount = -1;
             return CComponent<CVexoCUAUserList1>(CIDCUA_USERLIST)->GetListCount(nCount);
         },
         "GetUserList",
         {A}},
        {"UserListWithLoginState (creation)",
         [] {
             int nCount = -1;
             return CComponent<CVexoCUAUserListWithLoginState1>(CIDCUA_USERLISTWITHLOGINSTATE)
                 ->GetListCount(nCount);
         },
         "GetUserListWithLoginState",
         {A, "encryptionKey=00000000000000000000000000000000"}},
        {"UserInfo.GetDataAccessAuthority",
         [] {
             CUA_DATAACCESS_AUTHORITY e = CUA_DATAACCESS_LIMITED;
             return CComponent<CVexoCUAUserInfo1>(CIDCUA_USERINFO)->GetDataAccessAuthority(e);
         },
         "GetDataAccessAuthority",
         {A}},
        // The logged-in user is user01: the comparison ignores letter case.
        {"UserInfoChange.SetUserInfo(logged-in user)",
         [=] {
             // Shows the conversions in one call: the flags 3 and 7 arrive as true, the unknown
             // authority type 5 as 2, the data access value 0 as 2, and the null mail address as
             // an empty string. USER01 matches the login name user01, so loginUser is true, yet
             // the old name is sent with the capitals it was given.
             return InfoChange()->SetUserInfo(
                 "USER01", "user01-new", 3, "Disp", "disp-f", nullptr, "old-pw", "new-pw",
                 static_cast<CUA_USERAUTORITY_TYPE>(5), static_cast<CUA_DATAACCESS_AUTHORITY>(0), 7,
                 FALSE, TRUE, "idp-new", FALSE);
         },
         "SetUserInfo",
         {"loginUser=true", "oldUserName=USER01", "newUserName=user01-new",
          "userKeyNameUpdateFlag=true", "newUserDisplayName=Disp", "newUserDisplayNameF=disp-f",
          "newEMail=", "oldPassword=old-pw", "newPassword=new-pw", "newUserAuthorityType=2",
          "newDataAccessAuthority=2", "newNewDeviceNotificationFlag=true",
          "newPasswordChangeRequestFlag=false", "newAccountLockFlag=true", "newIdpNameId=idp-new",
          "newAllowVantelAccountLoginFlag=false", A}},
        {"UserInfoChange.SetUserInfo(other user)",
         [=] {
             // The counterpart to the case above: user02 is not the logged-in user, so loginUser
             // is false. Known values keep their meaning, with the intermediate type going out as
             // 1 and full data access as 1, and the flag values are mostly the reverse of the
             // previous case.
             return InfoChange()->SetUserInfo("user02", "user02", FALSE, "", "", "m@x", "", "",
                                              CUA_USERAUTORITY_INTERMEDIATE, CUA_DATAACCESS_ALL,
                                              FALSE, 1, FALSE, "", TRUE);
         },
         "SetUserInfo",
         {"loginUser=false", "oldUserName=user02", "newUserName=user02",
          "userKeyNameUpdateFlag=false",
          "newUserDisplayName=", "newUserDisplayNameF=", "newEMail=m@x",
          "oldPassword=", "newPassword=", "newUserAuthorityType=1", "newDataAccessAuthority=1",
          "newNewDeviceNotificationFlag=false", "newPasswordChangeRequestFlag=true",
          "newAccountLockFlag=false", "newIdpNameId=", "newAllowVantelAccountLoginFlag=true", A}},
        {"UserInfoChange.SetUserInfoBySSO",
         [=] {
             // The old and the new provider name ID lie next to each other and have the same type,
             // so an exchange would compile. Different texts make it visible. The last flag is 9
             // and must arrive as true.
             return InfoChange()->SetUserInfoBySSO("User01", "user01", TRUE, "Disp", "disp-f",
                                                   "u@x", "", "", CUA_USERAUTORITY_ADMINISTRATOR,
                                                   CUA_DATAACCESS_LIMITED, TRUE, TRUE, FALSE,
                                                   "idp-old", "idp-new", 9);
         },
         "SetUserInfoBySSO",
         {"loginUser=true", "oldUserName=User01", "newUserName=user01",
          "userKeyNameUpdateFlag=true", "newUserDisplayName=Disp", "newUserDisplayNameF=disp-f",
          "newEMail=u@x", "oldPassword=", "newPassword=", "newUserAuthorityType=0",
          "newDataAccessAuthority=2", "newNewDeviceNotificationFlag=true",
          "newPasswordChangeRequestFlag=true", "newAccountLockFlag=false", "oldIdpNameId=idp-old",
          "newIdpNameId=idp-new", "newAllowVantelAccountLoginFlag=true", A}},
        {"UserInfoChange.SetPassword",
         [=] { return InfoChange()->SetPassword("old-pw", "new-pw"); },
         "SetPassword",
         {"loginUser=true", "userName=user01", "oldPassword=old-pw", "newPassword=new-pw", A}},
        {"UserInfoChange.InitializeUserInfo",
         [=] { return InfoChange()->InitializeUserInfo("user05", "user06"); },
         "InitializeUserInfo",
         {"oldUserName=user05", "newUserName=user06", A}},
        {"UserManage.UpdateUserInfoWithDetail",
         [=] {
             // The key name flag is given as 2 and must arrive as true. It is sent between the
             // user record and the detail record although the method takes the flag before the
             // detail too, so the expected list follows the client's order, with the
             // authentication text at the end.
             return UserManage()->UpdateUserInfoWithDetail("user09", "old-pw", MakeUser(), 2,
                                                           MakeDetail());
         },
         "UpdateUserInfoWithDetail",
         {"oldUserName=user09", "oldPassword=old-pw", std::string("user=") + kUserText,
          "userKeyNameUpdateFlag=true", std::string("userDetail=") + kDetailText, A}},
        {"UserManage.UpdateUserInfo",
         [=] { return UserManage()->UpdateUserInfo("user09", nullptr, MakeUser(), FALSE); },
         "UpdateUserInfoWithDetail",
         {"oldUserName=user09", "oldPassword=", std::string("user=") + kUserText,
          "userKeyNameUpdateFlag=false", "userDetail=(absent)", A}},
        {"UserManage.UpdateUserDetailInfo",
         [=] { return UserManage()->UpdateUserDetailInfo("user09", MakeDetail()); },
         "UpdateUserInfoWithDetail",
         {"oldUserName=user09", "oldPassword=(null)", "user=(absent)",
          "userKeyNameUpdateFlag=false", std::string("userDetail=") + kDetailText, A}},
        {"UserManage.InitializeUserInfoWithDetail",
         [=] { return UserManage()->InitializeUserInfoWithDetail("user09", "user10"); },
         "InitializeUserInfoWithDetail",
         {"oldUserName=user09", "newUserName=user10", A}},
        {"UserManage.GetUserListWithDetail(names)",
         [=] {
             // Two names are used so that the order within the list is checked as well as its
             // contents.
             CStringArray vcNames;
             vcNames.Add("user09");
             vcNames.Add("user10");
             CUserWithDetailArray rc;
             return UserManage()->GetUserListWithDetail(vcNames, rc);
         },
         "ExportUserWithDetail",
         {"userNameList=[user09,user10]", A}},
        // All users: the same request as an empty name list.
        {"UserManage.GetUserListWithDetail",
         [=] {
             CUserWithDetailArray rc;
             return UserManage()->GetUserListWithDetail(rc);
         },
         "ExportUserWithDetail",
         {"userNameList=[]", A}},
        {"WorkgroupManage.GetWorkgroupList",
         [=] {
             // The backend has no scripted workgroups, so rc serves only as the output parameter
             // here. What these listing cases check is the request; the returned contents are not
             // looked at.
             CWorkgroupArray rc;
             return Workgroups()->GetWorkgroupList(rc);
         },
         "GetWorkgroupList",
         {A}},
        {"WorkgroupManage.GetWorkgroupListByUser",
         [=] {
             CWorkgroupArray rc;
             return Workgroups()->GetWorkgroupListByUser("user03", rc);
         },
         "GetWorkgroupListByUser",
         {"userName=user03", A}},
        {"WorkgroupManage.GetUserListByWorkgroup",
         [=] {
             // The component's GetUserListByWorkgroup reaches the client as
             // GetUserListByWorkgroupName, and the argument is sent under the name workgroupName.
             CUserArray rc;
             return Workgroups()->GetUserListByWorkgroup("wg-3", rc);
         },
         "GetUserListByWorkgroupName",
         {"workgroupName=wg-3", A}},
        {"WorkgroupManage.AddWorkgroup",
         [=] { return Workgroups()->AddWorkgroup("wg-4", "Workgroup Four"); },
         "AddWorkgroup",
         {"workgroupName=wg-4", "workgroupDisplayName=Workgroup Four", A}},
        {"WorkgroupManage.DeleteWorkgroupAll",
         [=] { return Workgroups()->DeleteWorkgroupAll(); },
         "DeleteWorkgroupAll",
         {A}},
        {"WorkgroupManage.DeleteWorkgroup",
         [=] { return Workgroups()->DeleteWorkgroup("wg-5"); },
         "DeleteWorkgroup",
         {"workgroupName=wg-5", A}},
        {"WorkgroupManage.AddWorkgroupUser",
         [=] { return Workgroups()->AddWorkgroupUser("wg-6", "user06"); },
         "AddWorkgroupUser",
         {"workgroupName=wg-6", "userName=user06", A}},
        {"WorkgroupManage.DeleteWorkgroupUser",
         [=] { return Workgroups()->DeleteWorkgroupUser("wg-7", "user07"); },
         "DeleteWorkgroupUser",
         {"workgroupName=wg-7", "userName=user07", A}},
        {"WorkgroupManage.DeleteWorkgroupUserFromAllWorkgroup",
         [=] { return Workgroups()->DeleteWorkgroupUserFromAllWorkgroup("user08"); },
         "DeleteWorkgroupUserFromAllWorkgroup",
         {"userName=user08", A}},
        {"WorkgroupManage.SetWorkgroupInfo",
         [=] { return Workgroups()->SetWorkgroupInfo("wg-9", nullptr); },
         "SetWorkgroupInfo",
         {"workgroupName=wg-9", "newWorkgroupDisplayName=", A}},
        {"WorkgroupManage.GetWorkgroupListWithUsers(names)",
         [=] {
             CStringArray vcNames;
             vcNames.Add("wg-1");
             vcNames.Add("wg-2");
             CWorkgroupWithUsersArray rc;
             return Workgroups()->GetWorkgroupListWithUsers(vcNames, rc);
         },
         "ExportWorkgroupWithUsers",
         {"workgroupNameList=[wg-1,wg-2]", A}},
        {"WorkgroupManage.GetWorkgroupListWithUsers",
         [=] {
             // No names are passed at all, and the client must still receive an empty list rather
             // than an absent one. That is the same request an empty CStringArray would give in
             // the overload with names.
             CWorkgroupWithUsersArray rc;
             return Workgroups()->GetWorkgroupListWithUsers(rc);
         },
         "ExportWorkgroupWithUsers",
         {"workgroupNameList=[]", A}},
        {"GroupPasswordPolicy.GetPasswordPolicy",
         [=] {
             int a = 0, b = 0, c = 0, d = 0;
             CString e1, e2;
             return Policy()->GetPasswordPolicy(a, b, c, d, e1, e2);
         },
         "GetPasswordPolicy",
         {A}},
        // A null address is absent, an empty one is empty.
        {"GroupPasswordPolicy.SetPasswordPolicy(null, empty)",
         [=] { return Policy()->SetPasswordPolicy(3, 6, 5, 9, nullptr, ""); },
         "SetPasswordPolicy",
         {"passwordHistoryCount=3", "passwordExpiryMonth=6", "accountLockInputErrorCount=5",
          "newDeviceNotification=true", "newDeviceNotificationEmail1=(null)",
          "newDeviceNotificationEmail2=", A}},
        {"GroupPasswordPolicy.SetPasswordPolicy(text, null)",
         [=] { return Policy()->SetPasswordPolicy(99, 0, -1, 0, "a@x", nullptr); },
         "SetPasswordPolicy",
         {"passwordHistoryCount=99", "passwordExpiryMonth=0", "accountLockInputErrorCount=-1",
          "newDeviceNotification=false", "newDeviceNotificationEmail1=a@x",
          "newDeviceNotificationEmail2=(null)", A}},
        {"GroupSSOSettings.GetSSOSettingsByGroupName",
         [=] {
             // The group name and four proxy settings are all plain texts in a row, so each gets a
             // value of its own to reveal an exchange. There is no authentication text at the end,
             // since this request is made before anybody is logged in.
             CVexoCUAIdpData idp;
             return Sso()->GetSSOSettingsByGroupName("group07", idp, "proxy.test:8080",
                                                     "proxy-user", "proxy-pw", "proxy-domain");
         },
         "GetSSOSettingsByGroupName",
         {"groupName=group07", "proxyAddress=proxy.test:8080", "proxyUserName=proxy-user",
          "proxyPassword=proxy-pw", "proxyDomain=proxy-domain"}},
        {"GroupSSOSettings.GetSSOSettings",
         [=] {
             CVexoCUAIdpData idp;
             return Sso()->GetSSOSettings(idp);
         },
         "GetSSOSettings",
         {A}},
        {"GroupSSOSettings.SetSSOSettings",
         [=] {
             CVexoCUAIdpData idp;
             // Any nonzero value counts as on: 5 must arrive as useSSO=true and not as a number.
             idp.UseSSO = 5;
             idp.Issuer = "issuer-1";
             idp.Url = "https://idp.test/sso";
             idp.CertKey = "cert-key";
             return Sso()->SetSSOSettings(idp);
         },
         "SetSSOSettings",
         {"useSSO=true", "issuer=issuer-1", "url=https://idp.test/sso", "certKey=cert-key", A}},
        {"UserGrantServiceManage.GetUserGrantAppServiceList",
         [=] {
             CServiceArray rc;
             return Grants()->GetUserGrantAppServiceList(rc);
         },
         "GetUserGrantAppServiceList",
         {A}},
        {"UserGrantServiceManage.GetUserGrantToolServiceList",
         [=] {
             CServiceArray rc;
             return Grants()->GetUserGrantToolServiceList(rc);
         },
         "GetUserGrantToolServiceList",
         {A}},
        {"UserGrantServiceManage.GetUserGrantService",
         [=] {
             // The setting and the four containers are outputs only. The request carries nothing
             // but the service key name and the authentication text.
             CUA_UGS_AUTHORITY_TYPE eSetting = CUA_UGS_AUTHORITY_TYPE1;
             CAuthorityArray rcTypes;
             CStringArray rcWorkgroups, rcUsers;
             CGrantUserArray rcUserList;
             return Grants()->GetUserGrantService("svc-1", eSetting, rcTypes, rcWorkgroups, rcUsers,
                                                  rcUserList);
         },
         "GetUserGrantService",
         {"serviceKeyName=svc-1", A}},
        // Each of the six lists in its place; unknown tiers and settings fall back.
        {"UserGrantServiceManage.SetUserGrantService",
         [=] {
             // The administrator type goes out as 0, the intermediate type as 1 and the unknown
             // type 9 as 2, which gives [0,2] for the types to add and [1] for those to delete.
             // The unknown setting 7 becomes 3. Add and delete lists have different contents, so
             // exchanging two of them would be noticed.
             CAuthorityArray vcAdd, vcDel;
             vcAdd.Add(CUA_USERAUTORITY_ADMINISTRATOR);
             vcAdd.Add(static_cast<CUA_USERAUTORITY_TYPE>(9));
             vcDel.Add(CUA_USERAUTORITY_INTERMEDIATE);
             CStringArray vcAddWg, vcDelWg, vcAddUser, vcDelUser;
             vcAddWg.Add("wg-add");
             vcDelWg.Add("wg-del-1");
             vcDelWg.Add("wg-del-2");
             vcAddUser.Add("user-add");
             vcDelUser.Add("user-del");
             return Grants()->SetUserGrantService("svc-2", static_cast<CUA_UGS_AUTHORITY_TYPE>(7),
                                                  vcAdd, vcDel, vcAddWg, vcDelWg, vcAddUser,
                                                  vcDelUser);
         },
         "SetUserGrantService",
         {"serviceKeyName=svc-2", "ugsSetting=3", "addUserAuthorityTypeList=[0,2]",
          "delUserAuthorityTypeList=[1]", "addWorkgroupKeyNameList=[wg-add]",
          "delWorkgroupKeyNameList=[wg-del-1,wg-del-2]", "addUserKeyNameList=[user-add]",
          "delUserKeyNameList=[user-del]", A}},
        {"UserGrantServiceManage.SetUserGrantService(empty lists)",
         [=] {
             // Nothing is added to the six lists. They must still arrive as empty lists, written
             // [], and not be left out. The setting is a known one this time and arrives as 4, in
             // contrast to the fallback to 3 in the case above.
             CAuthorityArray vcAdd, vcDel;
             CStringArray vcAddWg, vcDelWg, vcAddUser, vcDelUser;
             return Grants()->SetUserGrantService("svc-3", CUA_UGS_AUTHORITY_TYPE4, vcAdd, vcDel,
                                                  vcAddWg, vcDelWg, vcAddUser, vcDelUser);
         },
         "SetUserGrantService",
         {"serviceKeyName=svc-3", "ugsSetting=4", "addUserAuthorityTypeList=[]",
          "delUserAuthorityTypeList=[]", "addWorkgroupKeyNameList=[]", "delWorkgroupKeyNameList=[]",
          "addUserKeyNameList=[]", "delUserKeyNameList=[]", A}},
        // Account kind 2 is the service's 1; an empty user key is absent (all users).
        {"LoginHistory.GetLoginHistoryList",
         [=] {
             // Starts empty because only the request matters here. How answers are added to an
             // array that already has entries is checked in
             // GetLoginHistoryListAppendsAndAnAbsentAnswerLeavesTheArray.
             CHistoryArray rc;
             return History()->GetLoginHistoryList(MakeFilter(), rc);
         },
         "GetLoginHistoryList",
         {"condition={DateStart=2026-12-01 08:30:00.000;DateEnd=2026-12-22 17:00:15.000;"
          "AccountType=1;UserKeyName=(null)}",
          A}},
        // A default filter's dates are day 0; kinds other than 2 are the service's 0.
        {"LoginHistory.DeleteLoginHistory",
         [=] {
             // The dates are left as constructed, and they count as valid: they are sent as
             // 1899-12-30 at midnight, the zero of COleDateTime. Only a null or invalid status
             // makes a date fail. The user key is filled here, so it arrives as text and not as
             // (null).
             CVexoCUALoginHistoryFilterCondition filter;
             filter.AccountType = static_cast<CUA_ACCOUNT_TYPE>(3);
             filter.UserKeyName = "ukey4";
             int nResult = 0;
             return History()->DeleteLoginHistory(filter, nResult);
         },
         "DeleteLoginHistory",
         {"condition={DateStart=1899-12-30 00:00:00.000;DateEnd=1899-12-30 00:00:00.000;"
          "AccountType=0;UserKeyName=ukey4}",
          A}},
    };
}

TEST_F(CAdministrationTest, EveryOperationHandsItsArgumentsToTheClientInOrderAndConverted) {
    // One login serves the whole table. The name and the administrator type both matter: several
    // cases expect loginUser=true for user01, and the user management updates refuse anyone who is
    // not an administrator.
    LogIn("user01", CUA_USERAUTORITY_ADMINISTRATOR);
    for (const CArgumentCase& c : ArgumentCases()) {
        SCOPED_TRACE(c.m_lpName);
        Backend().ClearCalls();
        EXPECT_TRUE(c.m_run());
        // ElementsAre with one name demands exactly one client call, so a repeated or additional
        // request fails too. It is an ASSERT because the next line reads that operation's last
        // call, which must exist; a failure here ends the remaining cases as well.
        ASSERT_THAT(Backend().OperationNames(), ElementsAre(c.m_lpOperation));
        EXPECT_THAT(ArgsOf(Backend().LastCall(c.m_lpOperation)), ElementsAreArray(c.m_vcArgs));
    }
}

// The gateway has to convert values before sending: the flag 7 becomes true and the user type 3
// becomes 8. These checks hold only if that happens in a copy, so a caller can pass the same
// record again and still find its own values in it.
TEST_F(CAdministrationTest, RecordsHandedToUserManagementStayTheCallersOwn) {
    LogIn();
    CVexoCUAUser user = MakeUser();
    CVexoCUAUserDetail detail = MakeDetail();
    CComponent<CVexoCUAUserManage1> p(CIDCUA_USERMANAGE);
    EXPECT_TRUE(p->UpdateUserInfoWithDetail("user09", "old", user, TRUE, detail));
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
    EXPECT_EQ(user.NewDeviceNotificationFlag, 7);
    EXPECT_EQ(user.Password, "new-secret");
    EXPECT_EQ(detail.UserType, static_cast<VexoCUATaxAccountantType>(3));
}

// ---------------------------------------------------------------------------
// Rules that would break without anyone noticing.

TEST_F(CAdministrationTest, GetLoginHistoryListAppendsAndAnAbsentAnswerLeavesTheArray) {
    LogIn();
    OwccLoginHistoryInfo first, second;
    first.UserName = U(u"user01");
    // The numbering is shifted between the two sides: the service's OwccOperationType1 must come
    // out as CUA_OPERATION_TYPE2. The second entry has the unknown value 5, which must fall back
    // to CUA_OPERATION_TYPE1.
    first.OperationType = OwccOperationType1;
    second.UserName = U(u"user02");
    second.OperationType = static_cast<OwccOperationType>(5);
    Backend().Answer("GetLoginHistoryList", OwccLoginHistoryInfoList{first, second});

    CComponent<CVexoCUALoginHistory1> p(CIDCUA_LOGINHISTORY);
    CHistoryArray rc;
    // An entry of the caller's that has to survive at index 0. With the two scripted entries
    // behind it the size becomes 3, and a second identical call brings it to 5, because the
    // operation neither clears the array nor drops duplicates.
    CVexoCUALoginHistoryInfo kept;
    kept.UserName = "kept";
    rc.Add(kept);
    ASSERT_TRUE(p->GetLoginHistoryList(MakeFilter(), rc));
    ASSERT_EQ(rc.GetSize(), 3);
    EXPECT_EQ(rc[0].UserName, "kept");
    EXPECT_EQ(rc[1].UserName, "user01");
    EXPECT_EQ(rc[1].OperationType, CUA_OPERATION_TYPE2);
    EXPECT_EQ(rc[2].UserName, "user02");
    EXPECT_EQ(rc[2].OperationType, CUA_OPERATION_TYPE1);

    ASSERT_TRUE(p->GetLoginHistoryList(MakeFilter(), rc));
    ASSERT_EQ(rc.GetSize(), 5);
    EXPECT_EQ(rc[3].UserName, "user01");
    EXPECT_EQ(rc[4].UserName, "user02");

    // An answer without a list is a success here and adds nothing, so the size stays 5. The user
    // list treats the same situation as a failure, as
    // UserListIsEmptyAfterAFailedRefreshAndIndexesAreChecked shows; the two must not be unified by
    // accident.
    Backend().Answer("GetLoginHistoryList", std::optional<OwccLoginHistoryInfoList>());
    EXPECT_TRUE(p->GetLoginHistoryList(MakeFilter(), rc));
    EXPECT_EQ(rc.GetSize(), 5);
}

TEST_F(CAdministrationTest, AFilterDateThatIsNotValidFailsWithTheGeneralMessageAndNoCode) {
    LogIn();
    // Both dates are tried with both bad states, because each date is converted by itself and a
    // check on only one of them would otherwise go unnoticed.
    struct {
        const char* m_lpName;
        bool m_bStart;
        COleDateTime::DateTimeStatus m_status;
    } cases[] = {
        {"DateStart null", true, COleDateTime::null},
        {"DateStart invalid", true, COleDateTime::invalid},
        {"DateEnd null", false, COleDateTime::null},
        {"DateEnd invalid", false, COleDateTime::invalid},
    };
    CComponent<CVexoCUALoginHistory1> p(CIDCUA_LOGINHISTORY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpName);
        // Built anew in each round so that exactly one date is bad. With a shared filter, the
        // status set in an earlier round would remain and hide which date caused the failure.
        CVexoCUALoginHistoryFilterCondition filter = MakeFilter();
        (c.m_bStart ? filter.DateStart : filter.DateEnd).SetStatus(c.m_status);
        Backend().ClearCalls();

        CHistoryArray rc;
        // Set again before each of the two operations, since both fail in the same way and the
        // second could otherwise pass on the error of the first.
        VexoCUASetMarkerError();
        EXPECT_FALSE(p->GetLoginHistoryList(filter, rc));
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(error.m_strFile, kGatewayFile);
        EXPECT_FALSE(error.m_bHasCode) << error.m_strCode;
        // Only the separator is checked and not the full text, so the wording on either side of it
        // is left open. The exact parts are the gateway's file and the missing code.
        EXPECT_THAT(error.m_strMessage, HasSubstr(" : "));
        EXPECT_EQ(rc.GetSize(), 0);

        // A value that no successful call is expected to produce by chance. It must still be 42
        // afterwards, which shows that a failed deletion does not write its result.
        int nResult = 42;
        VexoCUASetMarkerError();
        EXPECT_FALSE(p->DeleteLoginHistory(filter, nResult));
        error = VexoCUAGetError();
        EXPECT_EQ(error.m_strFile, kGatewayFile);
        EXPECT_FALSE(error.m_bHasCode) << error.m_strCode;
        EXPECT_THAT(error.m_strMessage, HasSubstr(" : "));
        EXPECT_EQ(nResult, 42);

        // Checked once after both operations: the bad date stops them while the request is being
        // prepared, although the login is complete and the client could be reached.
        EXPECT_THAT(Backend().OperationNames(), IsEmpty());
    }
}

TEST_F(CAdministrationTest, OnlyAnAdministratorMayUpdateUsersAndTheRefusalAsksNoService) {
    // The third value, 7, is not a known type. It must be refused like the two lower ones, so the
    // check has to ask for the administrator type and not exclude certain others.
    for (CUA_USERAUTORITY_TYPE eType : {CUA_USERAUTORITY_INTERMEDIATE, CUA_USERAUTORITY_GENERAL,
                                        static_cast<CUA_USERAUTORITY_TYPE>(7)}) {
        SCOPED_TRACE(static_cast<int>(eType));
        LogIn("user02", eType);
        Backend().ClearCalls();
        CComponent<CVexoCUAUserManage1> p(CIDCUA_USERMANAGE);
        const char* lpFile = "VexoCUAuthentication\\VexoCUAUserManage";

        // The refusal carries EVX117 and the component's own file, which means it is decided from
        // the login-user record before the gateway is involved. All three update operations are
        // tried, since each has to make the check.
        EXPECT_FALSE(p->UpdateUserInfoWithDetail("user09", "old", MakeUser(), TRUE, MakeDetail()));
        ExpectError("EVX117", "無効な操作です。", lpFile);
        EXPECT_FALSE(p->UpdateUserInfo("user09", "old", MakeUser(), TRUE));
        ExpectError("EVX117", "無効な操作です。", lpFile);
        EXPECT_FALSE(p->UpdateUserDetailInfo("user09", MakeDetail()));
        ExpectError("EVX117", "無効な操作です。", lpFile);
        EXPECT_THAT(Backend().OperationNames(), IsEmpty());

        // Listing and reset are the service's decision.
        CUserWithDetailArray rc;
        // The same component and the same login succeed here, and the calls appear in the client's
        // record in this order. A check for administrators placed in front of the whole class
        // would break these two operations.
        EXPECT_TRUE(p->GetUserListWithDetail(rc));
        EXPECT_TRUE(p->InitializeUserInfoWithDetail("user09", "user10"));
        EXPECT_THAT(Backend().OperationNames(),
                    ElementsAre("ExportUserWithDetail", "InitializeUserInfoWithDetail"));
        // Removes both records before the next round stores a login with another type, so that no
        // round can read the type of the one before.
        LogOut();
    }
}

TEST_F(CAdministrationTest, ALoginRecordWithoutAuthorityTypeCountsAsNoLogin) {
    LogIn();
    // Replace the record by one that names a user but no authority type.
    {
        // The inner block releases this component before the components under test read the
        // record. Only the login-user record is replaced; the authentication record written by
        // LogIn stays, and the SetPassword call at the end needs it to get past the gateway.
        CComponent<CVexoCUALoginUserMap1> pLoginUser(CIDCUA_LOGINUSERMAP);
        ASSERT_TRUE(pLoginUser->Delete());
        ASSERT_TRUE(pLoginUser->Create(0, 400));
        // A record written by hand, because StoreLoginUserInfo always takes an authority type. It
        // contains just the group name and the user name.
        const std::string strRecord = VexoCUAMakeTagString(
            "LoginUserInfo", {{"cache", "0"}}, {{"GroupName", "group01"}, {"UserName", "user01"}});
        ASSERT_TRUE(pLoginUser->OpenWrite(strRecord.c_str()));
    }
    // The missing type must give EVX110, not logged in, and not the EVX117 that a known but
    // insufficient type gives. Falling back to a default type when the entry is missing would
    // change the code reported here.
    CComponent<CVexoCUAUserManage1> p(CIDCUA_USERMANAGE);
    EXPECT_FALSE(p->UpdateUserDetailInfo("user09", MakeDetail()));
    ExpectError("EVX110", "ログインされていません。", "VexoCUAuthentication\\VexoCUAUserManage");
    // The self-service changes need the user name only.
    CComponent<CVexoCUAUserInfoChange1> pChange(CIDCUA_USERINFOCHANGE);
    EXPECT_TRUE(pChange->SetPassword("old", "new"));
    EXPECT_THAT(Backend().OperationNames(), ElementsAre("SetPassword"));
}

TEST_F(CAdministrationTest, SetLoginUserInfoRewritesOnlyTheNamesGivenAndAsksNoService) {
    // The intermediate type is used on purpose: it differs from the default in CRecord and from
    // the one in LogIn, so finding it in the record after every rewrite shows that it was
    // preserved.
    LogIn("user01", CUA_USERAUTORITY_INTERMEDIATE);
    CComponent<CVexoCUAUserInfoChange1> p(CIDCUA_USERINFOCHANGE);

    // A rename on the service does not touch the session's record.
    EXPECT_TRUE(p->SetUserInfo("user01", "renamed", FALSE, "Renamed One", "", "", "", "",
                               CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_ALL, FALSE, FALSE, FALSE,
                               "", TRUE));
    // The successful rename must leave the record at user01. Bringing the session up to date is a
    // separate step, which the caller makes through SetLoginUserInfo.
    CRecord record;
    ReadRecord(record);
    EXPECT_EQ(record.m_strUserName, "user01");
    Backend().ClearCalls();

    // The rows build on one another, because the record is not restored between them. After the
    // first row the user name is renamed and stays so through the two rows that give neither name;
    // the last row sets both back. Reordering the rows means working out the expected values
    // again.
    struct {
        const char* m_lpName;
        const char* m_lpUserName;
        const char* m_lpDisplayName;
        const char* m_lpExpectedUserName;
        const char* m_lpExpectedDisplayName;
    } cases[] = {
        {"user name only", "renamed", "", "renamed", "User One"},
        {"display name only", "", "Renamed One", "renamed", "Renamed One"},
        {"neither", "", "", "renamed", "Renamed One"},
        {"neither, null", nullptr, nullptr, "renamed", "Renamed One"},
        {"both", "user01", "User One", "user01", "User One"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpName);
        EXPECT_TRUE(p->SetLoginUserInfo(c.m_lpUserName, c.m_lpDisplayName));
        // Read back from the session after every call. Besides the two names, the checks cover the
        // group, the user key, the authority type and the workgroup, since a rewrite of the record
        // could lose any of them.
        ReadRecord(record);
        ASSERT_TRUE(record.m_bExists);
        EXPECT_EQ(record.m_strUserName, c.m_lpExpectedUserName);
        EXPECT_EQ(record.m_strUserDisplayName, c.m_lpExpectedDisplayName);
        EXPECT_EQ(record.m_strGroupName, "group01");
        EXPECT_EQ(record.m_strUserKeyName, "ukey1");
        EXPECT_EQ(record.m_eAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
        ASSERT_EQ(record.m_vcWorkgroups.GetSize(), 1);
        EXPECT_EQ(record.m_vcWorkgroups[0], "wg-1");
    }
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());

    // Without a record there is nothing to rewrite, so the call fails and must not create one. The
    // error comes from the component itself and has a message but no code, unlike the EVX110 that
    // the service operations report.
    LogOut();
    EXPECT_FALSE(p->SetLoginUserInfo("anyone", "Anyone"));
    ExpectError(nullptr, "共有メモリからユーザ情報が取得できませんでした。",
                "VexoCUAuthentication\\VexoCUAUserInfoChange");
}

TEST_F(CAdministrationTest, SSOSettingsByGroupNameNeedNoLoginAndAnUndeliveredAnswerIsEVX109) {
    COccapSSOSettingsAnswer answer;
    answer.UseSSO = true;
    answer.Issuer = U(u"issuer-7");
    answer.Url = U(u"https://idp.test/7");
    answer.CertKey = U(u"cert-7");
    // Answers a single call, so the second request in this test gets the undelivered answer
    // scripted further down and not this one.
    Backend().AnswerOnce("GetSSOSettingsByGroupName", answer);

    CComponent<CVexoCUAGroupSSOSettings1> p(CIDCUA_GROUPSSOSETTINGS);
    CVexoCUAIdpData idp;
    // The four proxy settings are null here and empty strings in the later call; both forms are
    // accepted, and the request reaches the client either way.
    ASSERT_TRUE(p->GetSSOSettingsByGroupName("group07", idp, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(idp.UseSSO, 1);
    EXPECT_EQ(idp.Issuer, "issuer-7");
    EXPECT_EQ(idp.Url, "https://idp.test/7");
    EXPECT_EQ(idp.CertKey, "cert-7");

    // The ordinary GetSSOSettings still needs a login. It is called on the same component, so the
    // exemption belongs to the operation by group name and not to the class.
    EXPECT_FALSE(p->GetSSOSettings(idp));
    ExpectError("EVX110", "ログインされていません。", kGatewayFile);

    COccapSSOSettingsAnswer undelivered;
    // The call itself succeeds, but the answer is marked as not delivered. That must turn into a
    // failure with EVX109, and nothing from the answer may reach idp: it keeps UseSSO 1 and
    // issuer-7 from the first call, although this answer carries other values.
    undelivered.Delivered = false;
    undelivered.UseSSO = false;
    undelivered.Issuer = U(u"must-not-arrive");
    Backend().AnswerOnce("GetSSOSettingsByGroupName", undelivered);
    EXPECT_FALSE(p->GetSSOSettingsByGroupName("group08", idp, "", "", "", ""));
    ExpectError("EVX109", "利用権限のないサービスです。", kGatewayFile);
    EXPECT_EQ(idp.UseSSO, 1);
    EXPECT_EQ(idp.Issuer, "issuer-7");
    // Two entries for three calls on the component: GetSSOSettings was refused before the client,
    // while the undelivered request did go out.
    EXPECT_THAT(Backend().OperationNames(),
                ElementsAre("GetSSOSettingsByGroupName", "GetSSOSettingsByGroupName"));
}

TEST_F(CAdministrationTest, UserListIsEmptyAfterAFailedRefreshAndIndexesAreChecked) {
    LogIn();
    OccapUAUserListEntry first, second;
    first.UserName = U(u"user01");
    second.UserName = U(u"user02");
    // A lasting answer, in contrast to the ones scripted with Once below. It serves the Refresh
    // during creation and each refill in the loop, both of which must produce two entries.
    Backend().Answer("GetUserList", OccapUAUserList({first, second}));

    CComponent<CVexoCUAUserList1> p(CIDCUA_USERLIST);
    int nCount = -1;
    EXPECT_TRUE(p->GetListCount(nCount));
    ASSERT_EQ(nCount, 2);
    CVexoCUAUser user;
    EXPECT_TRUE(p->GetListData(1, user));
    EXPECT_EQ(user.UserName, "user02");
    // The nearest values outside the valid range 0 to 1. The output record must remain untouched
    // in both cases, and the error names the list's own file because no service is involved.
    for (int nIndex : {-1, 2}) {
        SCOPED_TRACE(nIndex);
        CVexoCUAUser untouched;
        untouched.UserName = "untouched";
        EXPECT_FALSE(p->GetListData(nIndex, untouched));
        ExpectError(nullptr, "配列インデックス値が正しくありません。",
                    "VexoCUAuthentication\\VexoCUAUserList");
        EXPECT_EQ(untouched.UserName, "untouched");
    }

    // The order matters: the logout comes last because it lasts, and the Refresh at the start of a
    // further round would fail after it. The two failures before it affect one call only, after
    // which the lasting answer applies again.
    struct {
        const char* m_lpName;
        std::function<void()> m_script;
    } failures[] = {
        {"service error", [&] { Backend().FailWithCodeOnce("GetUserList", "EOWCC_SERVER_ERROR"); }},
        {"absent list",
         [&] { Backend().AnswerOnce("GetUserList", std::optional<OccapUAUserList>()); }},
        {"no login", [&] { LogOut(); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.m_lpName);
        // Refills the list so that the count is known to be 2 before the failure. Otherwise an
        // empty list left over from the previous round would satisfy the check below without
        // proving anything.
        ASSERT_TRUE(p->Refresh());
        ASSERT_TRUE(p->GetListCount(nCount));
        ASSERT_EQ(nCount, 2);
        f.m_script();
        EXPECT_FALSE(p->Refresh());
        EXPECT_TRUE(p->GetListCount(nCount));
        // A failed Refresh must not leave the old users behind. GetListCount itself still succeeds
        // and reports 0, and even index 0 is then out of range.
        EXPECT_EQ(nCount, 0);
        EXPECT_FALSE(p->GetListData(0, user));
    }
}

TEST_F(CAdministrationTest, UserListWithLoginStateIsEmptyAfterAFailedRefresh) {
    LogIn();
    OccapUAUserListWithLoginStateEntry entry;
    entry.UserName = U(u"user01");
    entry.LoginState = true;
    entry.LoginInfo = U(u"on pc-1");
    // The last field, 250, has no counterpart in the expected COleDateTime below: the date is
    // compared to the second, so the fraction must be dropped and not rounded into the time.
    entry.LoginDate = OccomDateTime{2026, 12, 22, 9, 15, 30, 250};
    Backend().Answer("GetUserListWithLoginState", OccapUAUserListWithLoginState({entry}));

    CComponent<CVexoCUAUserListWithLoginState1> p(CIDCUA_USERLISTWITHLOGINSTATE);
    int nCount = -1;
    EXPECT_TRUE(p->GetListCount(nCount));
    ASSERT_EQ(nCount, 1);
    CVexoCUAUserWithLoginState user;
    ASSERT_TRUE(p->GetListData(0, user));
    EXPECT_EQ(user.UserName, "user01");
    // The service's true must arrive as the number 1, since the field is a BOOL and callers may
    // compare it with TRUE.
    EXPECT_EQ(user.LoginState, 1);
    EXPECT_EQ(user.LoginInfo, "on pc-1");
    EXPECT_EQ(user.LoginDate, COleDateTime(2026, 12, 22, 9, 15, 30));
    // With one entry, index 1 is the first one out of range. The file in the error is this class's
    // own and not that of the plain user list, so the two classes report separately.
    EXPECT_FALSE(p->GetListData(1, user));
    ExpectError(nullptr, "配列インデックス値が正しくありません。",
                "VexoCUAuthentication\\VexoCUAUserListWithLoginState");

    Backend().FailWithCodeOnce("GetUserListWithLoginState", "EOWCC_SERVER_ERROR");
    EXPECT_FALSE(p->Refresh());
    EXPECT_TRUE(p->GetListCount(nCount));
    EXPECT_EQ(nCount, 0);
}

// ---------------------------------------------------------------------------
// The interface's slot order.

// On the Itanium C++ ABI (g++ and clang on Linux) a pointer to a virtual member
// function holds 1 + the byte offset of its vtable entry (a non-virtual one
// holds an even function address), so the slot of every virtual can be read
// without calling it. The virtual destructor takes the first two entries
// (complete and deleting destructor); AddRef is therefore entry 2, and a
// class's own operations start at entry 6.
template <class TMemberFunction>
long VtableSlot(TMemberFunction pmf) {
    // Both halves of the pointer are needed for the layout below. On a platform with another
    // representation the build stops here, instead of reading slots out of unrelated bytes.
    static_assert(sizeof(pmf) == 2 * sizeof(void*), "Itanium member-function pointer expected");
    // Mirrors the two words of the member-function pointer. The second word, the adjustment of
    // this, is not evaluated; it is there so that the structure has the size that memcpy copies.
    struct {
        std::uintptr_t m_nPtr;
        std::ptrdiff_t m_nAdj;
    } rep;
    // Copies the bytes, since a member-function pointer cannot be converted to an integer by a
    // cast, and reading it through a pointer to another type would be undefined.
    std::memcpy(&rep, &pmf, sizeof rep);
    if ((rep.m_nPtr & 1) == 0) return -1;  // not virtual
    // With 8-byte pointers, AddRef at entry 2 is held as 1 + 16 = 17, and (17 - 1) / 8 gives 2
    // again. The first operation of a class, at entry 6, is held as 49.
    return static_cast<long>((rep.m_nPtr - 1) / sizeof(void*));
}

// A virtual added by a derived class lands in the first free entry: it tells
// how many entries the class itself has.
template <class T>
struct CNextSlotProbe : T {
    // The name must not match a virtual function of T, or this would override that function's
    // entry instead of taking a new one. For the login history class, with operations at 6 and 7,
    // it lands at 8.
    virtual void NextSlot() {}
};
// Complements the list of known operations: a virtual function that was added to the class but not
// to the test's list moves this number up, even when all the listed ones are still in place.
template <class T>
long NextFreeSlot() {
    return VtableSlot(&CNextSlotProbe<T>::NextSlot);
}

// Taken through T and not through the common base class, so the result describes the component as
// its callers see it. A virtual function inserted in front of these four would move them away from
// 2 to 5.
template <class T>
std::vector<long> BaseSlots() {
    return {VtableSlot(&T::AddRef), VtableSlot(&T::Release), VtableSlot(&T::SetCommErrorInfo),
            VtableSlot(&T::ClearCommErrorInfo)};
}

// The protected operations, reached through a derived class.
struct CInfoChangeProbe : CVexoCUAUserInfoChange1 {
    // A protected member can only be named for a member pointer through the derived class, hence
    // CInfoChangeProbe in the expression. No object is made; the function inherits its entry from
    // the base, so the slot read is the one in the real class.
    static long GetLoginUserNameSlot() { return VtableSlot(&CInfoChangeProbe::GetLoginUserName); }
};
struct CUserManageProbe : CVexoCUAUserManage1 {
    // Works like CInfoChangeProbe. GetLoginUserName takes a slot although callers cannot use it,
    // so leaving it out would make the next free slot appear one too high.
    static long GetLoginUserNameSlot() { return VtableSlot(&CUserManageProbe::GetLoginUserName); }
};

typedef CVexoCUAWebServiceCall1 G;

// The gateway's whole interface, in the order the login session and the
// administration classes rely on.
std::vector<long> GatewaySlots() {
    // GetUserList exists twice and differs only in the array type, so a cast has to select each
    // overload. Their order is part of the check: the one with login states is ninth in the list
    // and belongs in slot 14, and the plain one follows in slot 15.
    typedef CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&> CLoginStateUsers;
    typedef CArray<CVexoCUAUser, CVexoCUAUser&> CUsers;
    return {VtableSlot(&G::Login),
            VtableSlot(&G::LoginAndChangePassword),
            VtableSlot(&G::LoginBySSO),
            VtableSlot(&G::Logout),
            VtableSlot(&G::LogoutByForce),
            VtableSlot(&G::CheckLogin),
            VtableSlot(&G::CacheLogin),
            VtableSlot(&G::CacheLoginBySSO),
            VtableSlot(static_cast<BOOL (G::*)(CLoginStateUsers&)>(&G::GetUserList)),
            VtableSlot(static_cast<BOOL (G::*)(CUsers&)>(&G::GetUserList)),
            VtableSlot(&G::SetUserInfo),
            VtableSlot(&G::SetUserInfoBySSO),
            VtableSlot(&G::SetPassword),
            VtableSlot(&G::InitializeUserInfo),
            VtableSlot(&G::GetWorkgroupList),
            VtableSlot(&G::GetWorkgroupListByUser),
            VtableSlot(&G::GetUserListByWorkgroup),
            VtableSlot(&G::AddWorkgroup),
            VtableSlot(&G::DeleteWorkgroupAll),
            VtableSlot(&G::DeleteWorkgroup),
            VtableSlot(&G::AddWorkgroupUser),
            VtableSlot(&G::DeleteWorkgroupUser),
            VtableSlot(&G::DeleteWorkgroupUserFromAllWorkgroup),
            VtableSlot(&G::SetWorkgroupInfo),
            VtableSlot(&G::GetPasswordPolicy),
            VtableSlot(&G::SetPasswordPolicy),
            VtableSlot(&G::GetSSOSettingsByGroupName),
            VtableSlot(&G::GetSSOSettings),
            VtableSlot(&G::SetSSOSettings),
            VtableSlot(&G::GetUserGrantAppServiceList),
            VtableSlot(&G::GetUserGrantToolServiceList),
            VtableSlot(&G::GetUserGrantService),
            VtableSlot(&G::SetUserGrantService),
            VtableSlot(&G::GetDataAccessAuthority),
            VtableSlot(&G::GetLoginHistoryList),
            VtableSlot(&G::DeleteLoginHistory),
            VtableSlot(&G::UpdateUserInfoWithDetail),
            VtableSlot(&G::UpdateUserInfo),
            VtableSlot(&G::UpdateUserDetailInfo),
            VtableSlot(&G::InitializeUserInfoWithDetail),
            VtableSlot(&G::GetWorkgroupListWithUsers),
            VtableSlot(&G::GetUserListWithDetail)};
}

struct CSlotCase {
    const char* m_lpClass;
    // The four operations that the classes share, which must stay in front of a class's own ones;
    // each own slot is counted from there.
    std::vector<long> m_vcBaseSlots;
    std::vector<long> m_vcOwnSlots;  // in the interface's order
    // Should be 6 plus the number of own slots. Together with the list above it shows that the
    // class has no virtual functions beyond those listed.
    long m_nNextFreeSlot;
};

// Code built against these interfaces calls a virtual function by its table entry and not by its
// name. If an operation were moved or inserted, such a caller would reach a different one without
// any error from compiler or linker. A new operation therefore belongs at the end, both in the
// class and in its list here.
TEST(VexoCUAAdministrationSlotTest, EveryClassKeepsItsOperationsInTheirSlots) {
    typedef CVexoCUAUserManage1 M;
    typedef CVexoCUAWorkgroupManage1 W;
    // Overloaded operations need a cast to the exact signature, because their name alone does not
    // say which one is meant. For both GetUserListWithDetail and GetWorkgroupListWithUsers, the
    // overload that takes names comes before the one without.
    const std::vector<CSlotCase> cases = {
        {"CVexoCUAUserList1",
         BaseSlots<CVexoCUAUserList1>(),
         {VtableSlot(&CVexoCUAUserList1::GetListCount), VtableSlot(&CVexoCUAUserList1::GetListData),
          VtableSlot(&CVexoCUAUserList1::Refresh)},
         NextFreeSlot<CVexoCUAUserList1>()},
        {"CVexoCUAUserListWithLoginState1",
         BaseSlots<CVexoCUAUserListWithLoginState1>(),
         {VtableSlot(&CVexoCUAUserListWithLoginState1::GetListCount),
          VtableSlot(&CVexoCUAUserListWithLoginState1::GetListData),
          VtableSlot(&CVexoCUAUserListWithLoginState1::Refresh)},
         NextFreeSlot<CVexoCUAUserListWithLoginState1>()},
        {"CVexoCUAUserInfo1",
         BaseSlots<CVexoCUAUserInfo1>(),
         {VtableSlot(&CVexoCUAUserInfo1::GetDataAccessAuthority)},
         NextFreeSlot<CVexoCUAUserInfo1>()},
        {"CVexoCUAUserInfoChange1",
         BaseSlots<CVexoCUAUserInfoChange1>(),
         {VtableSlot(&CVexoCUAUserInfoChange1::SetUserInfo),
          VtableSlot(&CVexoCUAUserInfoChange1::SetUserInfoBySSO),
          VtableSlot(&CVexoCUAUserInfoChange1::SetLoginUserInfo),
          VtableSlot(&CVexoCUAUserInfoChange1::SetPassword),
          VtableSlot(&CVexoCUAUserInfoChange1::InitializeUserInfo),
          CInfoChangeProbe::GetLoginUserNameSlot()},
         NextFreeSlot<CVexoCUAUserInfoChange1>()},
        {"CVexoCUAUserManage1",
         BaseSlots<M>(),
         {VtableSlot(&M::UpdateUserInfoWithDetail), VtableSlot(&M::UpdateUserInfo),
          VtableSlot(&M::UpdateUserDetailInfo), VtableSlot(&M::InitializeUserInfoWithDetail),
          VtableSlot(static_cast<BOOL (M::*)(const CStringArray&, CUserWithDetailArray&)>(
              &M::GetUserListWithDetail)),
          VtableSlot(static_cast<BOOL (M::*)(CUserWithDetailArray&)>(&M::GetUserListWithDetail)),
          CUserManageProbe::GetLoginUserNameSlot()},
         NextFreeSlot<M>()},
        {"CVexoCUAWorkgroupManage1",
         BaseSlots<W>(),
         {VtableSlot(&W::GetWorkgroupList), VtableSlot(&W::GetWorkgroupListByUser),
          VtableSlot(&W::GetUserListByWorkgroup), VtableSlot(&W::AddWorkgroup),
          VtableSlot(&W::DeleteWorkgroupAll), VtableSlot(&W::DeleteWorkgroup),
          VtableSlot(&W::AddWorkgroupUser), VtableSlot(&W::DeleteWorkgroupUser),
          VtableSlot(&W::DeleteWorkgroupUserFromAllWorkgroup), VtableSlot(&W::SetWorkgroupInfo),
          VtableSlot(static_cast<BOOL (W::*)(const CStringArray&, CWorkgroupWithUsersArray&)>(
              &W::GetWorkgroupListWithUsers)),
          VtableSlot(
              static_cast<BOOL (W::*)(CWorkgroupWithUsersArray&)>(&W::GetWorkgroupListWithUsers))},
         NextFreeSlot<W>()},
        // Its two operations are plain member functions: no slot of their own.
        {"CVexoCUAGroupPasswordPolicy1",
         BaseSlots<CVexoCUAGroupPasswordPolicy1>(),
         {VtableSlot(&CVexoCUAGroupPasswordPolicy1::GetPasswordPolicy),
          VtableSlot(&CVexoCUAGroupPasswordPolicy1::SetPasswordPolicy)},
         NextFreeSlot<CVexoCUAGroupPasswordPolicy1>()},
        {"CVexoCUAGroupSSOSettings1",
         BaseSlots<CVexoCUAGroupSSOSettings1>(),
         {VtableSlot(&CVexoCUAGroupSSOSettings1::GetSSOSettingsByGroupName),
          VtableSlot(&CVexoCUAGroupSSOSettings1::GetSSOSettings),
          VtableSlot(&CVexoCUAGroupSSOSettings1::SetSSOSettings)},
         NextFreeSlot<CVexoCUAGroupSSOSettings1>()},
        {"CVexoCUAUserGrantServiceManage1",
         BaseSlots<CVexoCUAUserGrantServiceManage1>(),
         {VtableSlot(&CVexoCUAUserGrantServiceManage1::GetUserGrantAppServiceList),
          VtableSlot(&CVexoCUAUserGrantServiceManage1::GetUserGrantToolServiceList),
          VtableSlot(&CVexoCUAUserGrantServiceManage1::GetUserGrantService),
          VtableSlot(&CVexoCUAUserGrantServiceManage1::SetUserGrantService)},
         NextFreeSlot<CVexoCUAUserGrantServiceManage1>()},
        {"CVexoCUALogin1",
         BaseSlots<CVexoCUALogin1>(),
         {VtableSlot(&CVexoCUALogin1::Login), VtableSlot(&CVexoCUALogin1::LoginAndChangePassword),
          VtableSlot(&CVexoCUALogin1::LoginBySSO), VtableSlot(&CVexoCUALogin1::Logout),
          VtableSlot(&CVexoCUALogin1::LogoutByForce), VtableSlot(&CVexoCUALogin1::IsLogin),
          VtableSlot(&CVexoCUALogin1::CacheLogin), VtableSlot(&CVexoCUALogin1::CacheLoginBySSO)},
         NextFreeSlot<CVexoCUALogin1>()},
        {"CVexoCUAWebServiceCall1", BaseSlots<G>(), GatewaySlots(), NextFreeSlot<G>()},
        {"CVexoCUALoginHistory1",
         BaseSlots<CVexoCUALoginHistory1>(),
         {VtableSlot(&CVexoCUALoginHistory1::GetLoginHistoryList),
          VtableSlot(&CVexoCUALoginHistory1::DeleteLoginHistory)},
         NextFreeSlot<CVexoCUALoginHistory1>()},
    };
    for (const CSlotCase& c : cases) {
        SCOPED_TRACE(c.m_lpClass);
        EXPECT_THAT(c.m_vcBaseSlots, ElementsAre(2, 3, 4, 5));
        // This class is expected to give -1 for both operations, the value VtableSlot returns for
        // a function that is not virtual, and to leave entry 6 free. Making the two virtual would
        // fail here, and so would making another class's operations plain.
        const bool bPlainMembers = std::string(c.m_lpClass) == "CVexoCUAGroupPasswordPolicy1";
        std::vector<long> vcExpected;
        // The expected numbers are derived from the position in the list: the three operations of
        // the user list must be at 6, 7 and 8. For that reason the list has to follow the
        // interface's order and may have no gaps.
        for (size_t i = 0; i < c.m_vcOwnSlots.size(); ++i)
            vcExpected.push_back(bPlainMembers ? -1 : static_cast<long>(6 + i));
        EXPECT_THAT(c.m_vcOwnSlots, ElementsAreArray(vcExpected));
        // For the user list this gives 6 + 3 = 9. The class with plain members stays at 6 although
        // its list has two entries, since neither of them takes up a slot.
        EXPECT_EQ(c.m_nNextFreeSlot,
                  bPlainMembers ? 6 : static_cast<long>(6 + c.m_vcOwnSlots.size()));
    }
}

}  // namespace
