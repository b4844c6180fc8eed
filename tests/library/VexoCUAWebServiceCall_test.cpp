// The service gateway on its own: result conversion into the caller's arrays,
// the key bytes of the user list with login state, the SSO and policy
// operations, and the rules by which CheckLogin and Logout give up the
// session's records. Over the scripted client and a private session.
//
// This program brings its own factory (the library's is then not linked in),
// so that a test can make a shared-record component fail to be created, refuse
// its Delete, or fail a reader, and can see the order of the deletions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "OccapScriptedBackend.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUAValueRecords.h"
#include "VexoCUAWebServiceCall.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// What the test factory is told to do, and what it saw.
struct CFactoryScript {
    std::set<int> m_failCreate;    // ids whose creation returns FALSE
    std::set<int> m_refuseDelete;  // ids whose Delete returns FALSE and deletes nothing
    // Read by CProbeLoginUserMap::GetEncryptionKey. While it is true, the login-user record can
    // still be created and loaded and only the reading of its key fails, which singles out the
    // last of the three login-record failures of GetUserList.
    bool m_bEncryptionKeyFails = false;
    // A call is logged before the refusal is looked up, so a refused Delete appears here too. The
    // list therefore shows which deletions were tried; whether a record is really gone is asked
    // separately through the Has...Record helpers.
    std::vector<std::string> m_vcDeletes;  // "5", "14", "6" in the order of the calls

    // Assigning a default-made object clears both id sets, the key flag and the deletion log in
    // one step, so a field added later with a default value is reset as well.
    void Reset() { *this = CFactoryScript(); }
};
// One shared object, because the gateway reaches its components through the free function
// VexoCUACreateInstance, which has no parameter for a test's instructions. It outlives the single
// test, so the fixture resets it both before and after each one.
CFactoryScript g_factory;

// Wraps a real record class so that its Delete can be watched and refused. nId is the component
// id, used both as the log text and as the key into m_refuseDelete. Just the objects made by the
// factory below are of this kind; the plain map objects the fixture uses directly leave no log
// entry and cannot be refused.
template <class TMap, int nId>
class CProbeMap : public TMap {
public:
    // The order matters: log, then refuse, then delete. With CIDCUA_LOGINUSERMAP in m_refuseDelete
    // the log still gets "6", the caller gets FALSE, and the base class is never entered, so the
    // stored record survives.
    BOOL Delete() override {
        g_factory.m_vcDeletes.push_back(std::to_string(nId));
        if (g_factory.m_refuseDelete.count(nId)) return FALSE;
        return TMap::Delete();
    }
};

// Adds one more way to fail on top of the Delete probe, for the one component whose key reader the
// gateway depends on.
class CProbeLoginUserMap : public CProbeMap<CVexoCUALoginUserMap1, CIDCUA_LOGINUSERMAP> {
public:
    // On the scripted failure strValue is left untouched and FALSE is returned. Otherwise the real
    // reader runs, so tests that do not set the flag see the normal behaviour.
    BOOL GetEncryptionKey(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue) override {
        if (g_factory.m_bEncryptionKeyFails) return FALSE;
        return CVexoCUALoginUserMap1::GetEncryptionKey(pDocument, strValue);
    }
};

}  // namespace

// The classes the gateway creates, and nothing else.
BOOL VexoCUACreateInstance(CIDCUAUTHENTICATION id, CCommBaseClass** ppOut) {
    // An id listed in m_failCreate is turned away before the switch, and an id without a case ends
    // in default. Both return FALSE and leave *ppOut unwritten, so a caller has to test the result
    // before it uses the pointer.
    if (ppOut == nullptr || g_factory.m_failCreate.count(id)) return FALSE;
    switch (id) {
        // The template argument must be the same id as the case label. With a different one the
        // log and the refusal set would speak of another component than the one the gateway asked
        // for.
        case CIDCUA_AUTHENTICATIONMAP:
            *ppOut = new CProbeMap<CVexoCUAAuthenticationMap1, CIDCUA_AUTHENTICATIONMAP>();
            return TRUE;
        case CIDCUA_LOGINUSERMAP:
            *ppOut = new CProbeLoginUserMap();
            return TRUE;
        case CIDCUA_WEBSERVICECALL:
            *ppOut = new CVexoCUAWebServiceCall1();
            return TRUE;
        case CIDCUA_ORMELIENCRYPTIONKEYMAP:
            *ppOut =
                new CProbeMap<CVexoCUAOrmeliEncryptionKeyMap1, CIDCUA_ORMELIENCRYPTIONKEYMAP>();
            return TRUE;
        default:
            return FALSE;
    }
}

namespace {

const char kAuthenticationInfo[] = "auth-info-of-gw";
// The start of a general failure's message: the exception's type name, then " : ".
// ExpectGeneralError compares just this beginning, so the wording that follows the colon is not
// pinned by the tests.
const char kGeneralNoList[] = "invalid_argument : ";

// The second argument is the type that Add takes. As it is a non-const reference for the record
// types, Add needs a named object and not a temporary, which is why the fill helpers below build a
// local record first.
typedef CArray<CVexoCUAUser, CVexoCUAUser&> CUserArray;
typedef CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&> CLoginStateArray;
typedef CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>
    CGrantUserArray;
typedef CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> CWorkgroupArray;
typedef CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> CWorkgroupWithUsersArray;
typedef CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> CUserWithDetailArray;
typedef CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> CServiceArray;
// The enum is passed by value, unlike the records, so a constant can be added directly, as the
// grant service test does.
typedef CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> CAuthorityArray;
typedef CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> CHistoryArray;

// Fills an array with n records whose key name marks them as the caller's own.
template <class TArray>
void Prefill(TArray& rc, int n) {
    rc.RemoveAll();
    for (int i = 0; i < n; ++i) {
        // Indexing a non-const CArray yields a reference, so remove_reference is needed before a
        // local record can be declared. This lets one helper serve each record type that has a
        // UserKeyName; the records without that field have their own helpers below.
        typename std::remove_reference<decltype(rc[0])>::type record;
        record.UserKeyName = "old";
        rc.Add(record);
    }
}
void PrefillWorkgroups(CWorkgroupArray& rc, int n) {
    rc.RemoveAll();
    for (int i = 0; i < n; ++i) {
        CVexoCUAWorkgroup workgroup;
        workgroup.WorkgroupKeyName = "old";
        rc.Add(workgroup);
    }
}
void PrefillServices(CServiceArray& rc, int n) {
    rc.RemoveAll();
    for (int i = 0; i < n; ++i) {
        // The lists nested in the record stay empty here. A test that needs leftovers in them adds
        // them itself, as the one with the "stale" user key does.
        CVexoCUAUserGrantService service;
        service.ServiceKeyName = "old";
        rc.Add(service);
    }
}
void PrefillWorkgroupsWithUsers(CWorkgroupWithUsersArray& rc, int n) {
    rc.RemoveAll();
    for (int i = 0; i < n; ++i) {
        CVexoCUAWorkgroupWithUsers workgroup;
        workgroup.WorkgroupKeyName = "old";
        rc.Add(workgroup);
    }
}
void PrefillHistory(CHistoryArray& rc, int n) {
    rc.RemoveAll();
    for (int i = 0; i < n; ++i) {
        CVexoCUALoginHistoryInfo info;
        info.UserName = "old";
        // Set to type 2 although the tests that use this helper read back the user name and the
        // size of the array; the records stand for entries that the caller already had from an
        // earlier query.
        info.OperationType = CUA_OPERATION_TYPE2;
        rc.Add(info);
    }
}

// Both dates are valid and in order, so a history call made with this filter gets through to the
// client. The test for a bad filter starts from it and spoils one date, which leaves that date as
// the single cause of the failure.
CVexoCUALoginHistoryFilterCondition MakeFilter() {
    CVexoCUALoginHistoryFilterCondition filter;
    filter.DateStart = COleDateTime(2026, 12, 1, 0, 0, 0);
    filter.DateEnd = COleDateTime(2026, 12, 22, 0, 0, 0);
    filter.AccountType = CUA_ACCOUNT_TYPE1;
    return filter;
}

// The day is fixed at 22 December 2026 and just the time varies. The milliseconds are a parameter
// so that tests can show they are dropped: 14:30:15.750 has to arrive as 14:30:15, neither rounded
// up to 16 nor refused.
OccomDateTime MakeServiceDate(int nHour, int nMinute, int nSecond, int nMillisecond) {
    OccomDateTime dt;
    dt.Year = 2026;
    dt.Month = 12;
    dt.Day = 22;
    dt.Hour = nHour;
    dt.Minute = nMinute;
    dt.Second = nSecond;
    dt.Millisecond = nMillisecond;
    return dt;
}

// Holds the gateway under test with its scripted client and its session. The tests store records
// through plain map objects, let the gateway work through the probing factory, and then look at
// the records through plain objects again, so a scripted refusal never disturbs the preparation or
// the checks.
class GatewayTest : public ::testing::Test {
public:
    void SetUp() override { g_factory.Reset(); }
    // Also run in mid-test by LogOut, which means that a table row's factory script is gone after
    // it. The results of the three Delete calls are ignored because a test may have stored none of
    // the records or may already have removed them.
    void TearDown() override {
        g_factory.Reset();
        CVexoCUALoginUserMap1().Delete();
        CVexoCUAAuthenticationMap1().Delete();
        CVexoCUAOrmeliEncryptionKeyMap1().Delete();
    }

    COccapScriptedBackend& Backend() { return m_backend.Backend(); }

    // What an online login leaves: the login-user record (with the user's key
    // text as given), the authentication settings record and the key record.
    void LogIn(const char* lpEncryptionKey = "") {
        // A failed ASSERT inside a helper leaves just that helper: LogIn would go on after a
        // failure in StoreLoginUser, and a test would go on after a failure in LogIn. The failure
        // is still reported, but later ones in the same test may merely follow from it.
        StoreLoginUser(lpEncryptionKey);
        ASSERT_TRUE(CVexoCUAAuthenticationMap1().SetAuthenticationInfo(kAuthenticationInfo));
        // The key text is empty, yet the record exists. HasKeyRecord asks whether the record can
        // be opened and does not look at its text, so this is enough to tell later whether the
        // record was deleted.
        ASSERT_TRUE(CVexoCUAOrmeliEncryptionKeyMap1().SetOrmeliEncryptionKey(""));
    }
    // Separate from LogIn because a login without the authentication settings record is a state of
    // its own: the Logout test uses it for its rows without an online login. The name "user01"
    // stored here is the one LogoutByForce must recognise as the own user.
    void StoreLoginUser(const char* lpEncryptionKey) {
        CStringArray vcWorkgroups;
        vcWorkgroups.Add("wg-1");
        ASSERT_TRUE(CVexoCUALoginUserMap1().StoreLoginUserInfo(
            FALSE, "gkey", "group01", "Group One", "ukey1", "user01", "User One", "login-key",
            CUA_USERAUTORITY_ADMINISTRATOR, vcWorkgroups, 90, lpEncryptionKey, CUA_DATAACCESS_ALL,
            ""));
    }
    // Gives up the records again between the rows of a table.
    void LogOut() { TearDown(); }

    // Loads through a plain map object and not through the factory, so the answer is about the
    // stored record even while the factory is told to refuse or fail that component.
    static bool HasLoginUserRecord() {
        CVexoCUALoginUserMap1 map;
        CLPComm<CCommTDCDocument1> document;
        return map.LoadDocument(document) != FALSE;
    }
    static bool HasAuthenticationRecord() {
        CString strText;
        return CVexoCUAAuthenticationMap1().GetAuthenticationInfo(strText) != FALSE;
    }
    static bool HasKeyRecord() {
        CString strText;
        return CVexoCUAOrmeliEncryptionKeyMap1().OpenRead(strText) != FALSE;
    }

    // Compares the whole error record, so it must follow directly on the call it checks, before
    // another operation can replace it. A null lpCode demands that no code was recorded; it does
    // not mean that the code is ignored.
    static void ExpectError(const char* lpCode, const char* lpUtf8Message) {
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(error.m_strModule, "VexoCUAuthentication");
        EXPECT_EQ(error.m_strFile, "VexoCUAuthentication\\VexoCUAWebServiceCall");
        // The expected text is written in UTF-8 in this source, while the recorded message is in
        // the ANSI code page, so it is converted before the comparison. The Japanese messages
        // would not match without that.
        EXPECT_EQ(error.m_strMessage, VexoCUAAnsi(lpUtf8Message));
        EXPECT_EQ(error.m_bHasCode, lpCode != nullptr) << error.m_strCode;
        if (lpCode) {
            EXPECT_EQ(error.m_strCode, lpCode);
        }
    }
    // A failure outside the client's own: the exception's type name first, no code.
    static void ExpectGeneralError(const char* lpPrefix) {
        // Takes the same snapshot as ExpectError but compares a prefix, for messages whose tail
        // comes from an exception raised inside the conversion.
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(error.m_strFile, "VexoCUAuthentication\\VexoCUAWebServiceCall");
        EXPECT_THAT(error.m_strMessage, StartsWith(lpPrefix));
        EXPECT_FALSE(error.m_bHasCode) << error.m_strCode;
    }

    // Members are constructed in the order of their declaration and destroyed in reverse. The
    // session and the scripted client are thus in place before the gateway exists and are still
    // there when it is destroyed; reordering these lines would change that.
    CVexoCUASessionDir m_session;
    COccapScriptedBackendScope m_backend;
    CVexoCUAWebServiceCall1 m_gateway;
};

// ---------------------------------------------------------------------------
// The list operations that replace the caller's array: zero entries empty it,
// an absent list fails with the general message and leaves it alone.

TEST_F(GatewayTest, ReplacingListsAreEmptiedByZeroEntriesAndUntouchedWhenTheListIsAbsent) {
    // The two answers look alike to a caller but are told apart here: a list with no entries is a
    // result and empties the array, while no list at all is a failure and must not cost the caller
    // the records it had.
    LogIn();
    struct Case {
        const char* m_lpName;
        // Scripts the client's answer: an empty list (true) or no list (false).
        std::function<void(COccapScriptedBackend&, bool)> m_answer;
        // Calls the operation on an array of three of the caller's records;
        // returns the result and the array's size and whether the first is still the caller's.
        std::function<BOOL(CVexoCUAWebServiceCall1&, INT_PTR&, bool&)> m_call;
    };
    // Each row pairs the script for the client with the matching gateway call, because the record
    // and list types differ from one operation to the next. The name under which the client's
    // answer is scripted can differ from the gateway's: GetUserListByWorkgroup is answered under
    // GetUserListByWorkgroupName.
    const Case kCases[] = {
        {"GetUserList (login state)",
         [](COccapScriptedBackend& b, bool bEmpty) {
             // The empty list is wrapped in an optional explicitly, since both branches of the
             // conditional need a common type and nullopt alone does not name one.
             b.Answer("GetUserListWithLoginState",
                      bEmpty ? std::optional<OccapUAUserListWithLoginState>(
                                   OccapUAUserListWithLoginState())
                             : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CLoginStateArray rc;
             Prefill(rc, 3);
             BOOL b = gw.GetUserList(rc);
             nSize = rc.GetSize();
             // The size is tested first so that element 0 of an emptied array is not read. After a
             // successful call nSize is 0 and bOld is false.
             bOld = nSize > 0 && rc[0].UserKeyName == "old";
             return b;
         }},
        {"GetUserList (users)",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer("GetUserList",
                      bEmpty ? std::optional<OccapUAUserList>(OccapUAUserList()) : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CUserArray rc;
             Prefill(rc, 3);
             BOOL b = gw.GetUserList(rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].UserKeyName == "old";
             return b;
         }},
        {"GetUserListByWorkgroup",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer("GetUserListByWorkgroupName",
                      bEmpty ? std::optional<OccapUAUserList>(OccapUAUserList()) : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CUserArray rc;
             Prefill(rc, 3);
             BOOL b = gw.GetUserListByWorkgroup("wg", rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].UserKeyName == "old";
             return b;
         }},
        {"GetWorkgroupList",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer("GetWorkgroupList",
                      bEmpty ? std::optional<OccapUAWorkgroupList>(OccapUAWorkgroupList())
                             : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CWorkgroupArray rc;
             PrefillWorkgroups(rc, 3);
             BOOL b = gw.GetWorkgroupList(rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].WorkgroupKeyName == "old";
             return b;
         }},
        {"GetWorkgroupListByUser",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer("GetWorkgroupListByUser",
                      bEmpty ? std::optional<OccapUAWorkgroupList>(OccapUAWorkgroupList())
                             : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CWorkgroupArray rc;
             PrefillWorkgroups(rc, 3);
             BOOL b = gw.GetWorkgroupListByUser("user01", rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].WorkgroupKeyName == "old";
             return b;
         }},
        {"GetUserGrantAppServiceList",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer(
                 "GetUserGrantAppServiceList",
                 bEmpty ? std::optional<OccapUAUserGrantServiceList>(OccapUAUserGrantServiceList())
                        : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CServiceArray rc;
             PrefillServices(rc, 3);
             BOOL b = gw.GetUserGrantAppServiceList(rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].ServiceKeyName == "old";
             return b;
         }},
        {"GetUserGrantToolServiceList",
         [](COccapScriptedBackend& b, bool bEmpty) {
             b.Answer(
                 "GetUserGrantToolServiceList",
                 bEmpty ? std::optional<OccapUAUserGrantServiceList>(OccapUAUserGrantServiceList())
                        : std::nullopt);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CServiceArray rc;
             PrefillServices(rc, 3);
             BOOL b = gw.GetUserGrantToolServiceList(rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].ServiceKeyName == "old";
             return b;
         }},
        {"GetUserGrantService (its user list)",
         [](COccapScriptedBackend& b, bool bEmpty) {
             COccapUserGrantServiceAnswer answer;
             // The default answer already serves as the empty case. For the absent case just the
             // user list is taken away and the other parts stay, so the failure can be put down to
             // that list alone.
             if (!bEmpty) answer.UserList = std::nullopt;
             b.Answer("GetUserGrantService", answer);
         },
         [](CVexoCUAWebServiceCall1& gw, INT_PTR& nSize, bool& bOld) {
             CGrantUserArray rc;
             Prefill(rc, 3);
             CUA_UGS_AUTHORITY_TYPE nSetting = CUA_UGS_AUTHORITY_TYPE1;
             CAuthorityArray vcTypes;
             CStringArray vcWorkgroups, vcUsers;
             BOOL b = gw.GetUserGrantService("svc", nSetting, vcTypes, vcWorkgroups, vcUsers, rc);
             nSize = rc.GetSize();
             bOld = nSize > 0 && rc[0].UserKeyName == "old";
             return b;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        // Neither 0 nor 3, the two sizes expected below, so a row whose call forgot to report the
        // size would be noticed.
        INT_PTR nSize = -1;
        bool bOld = false;

        // Clears the script of the previous row or half-row, so an answer left over for the same
        // operation cannot decide this one.
        Backend().Reset();
        c.m_answer(Backend(), true);
        EXPECT_TRUE(c.m_call(m_gateway, nSize, bOld));
        EXPECT_EQ(nSize, 0);

        Backend().Reset();
        c.m_answer(Backend(), false);
        EXPECT_FALSE(c.m_call(m_gateway, nSize, bOld));
        ExpectGeneralError(kGeneralNoList);
        // Size and first record are both checked: an array that was emptied and refilled, or cut
        // short, would fail one of the two.
        EXPECT_EQ(nSize, 3);
        EXPECT_TRUE(bOld);
    }
}

// The exports and the history accept an absent answer as success.
TEST_F(GatewayTest, AbsentResultsOfTheExportsAndTheHistoryAreSuccess) {
    LogIn();
    Backend().Answer("ExportUserWithDetail", std::optional<OccapUMKeldaUserWithDetailList>());
    Backend().Answer("ExportWorkgroupWithUsers", std::optional<OccapUMWorkgroupWithUsersList>());
    Backend().Answer("GetLoginHistoryList", std::optional<OwccLoginHistoryInfoList>());

    CStringArray vcNames;
    vcNames.Add("a");
    CUserWithDetailArray vcDetails;
    // Two default records are enough here, since the test looks just at the count: 2 before the
    // call, 0 after it.
    vcDetails.SetSize(2);
    EXPECT_TRUE(m_gateway.GetUserListWithDetail(vcNames, vcDetails));
    EXPECT_EQ(vcDetails.GetSize(), 0);  // emptied first

    CWorkgroupWithUsersArray vcWorkgroups;
    PrefillWorkgroupsWithUsers(vcWorkgroups, 2);
    EXPECT_TRUE(m_gateway.GetWorkgroupListWithUsers(vcNames, vcWorkgroups));
    EXPECT_EQ(vcWorkgroups.GetSize(), 0);

    CHistoryArray vcHistory;
    PrefillHistory(vcHistory, 2);
    EXPECT_TRUE(m_gateway.GetLoginHistoryList(MakeFilter(), vcHistory));
    // The history is the one operation here that adds to the caller's array, so an absent answer
    // adds nothing and the two old records remain, whereas the two exports above have already
    // emptied theirs.
    ASSERT_EQ(vcHistory.GetSize(), 2);  // left as it was
    EXPECT_EQ(vcHistory[1].UserName, "old");

    // Zero entries: the same outcomes.
    Backend().Answer("ExportUserWithDetail", OccapUMKeldaUserWithDetailList());
    Backend().Answer("ExportWorkgroupWithUsers", OccapUMWorkgroupWithUsersList());
    // vcHistory is not filled again before its second call. It still holds the two records from
    // above, and adding zero entries keeps it at 2.
    Backend().Answer("GetLoginHistoryList", OwccLoginHistoryInfoList());
    vcDetails.SetSize(2);
    EXPECT_TRUE(m_gateway.GetUserListWithDetail(vcNames, vcDetails));
    EXPECT_EQ(vcDetails.GetSize(), 0);
    PrefillWorkgroupsWithUsers(vcWorkgroups, 2);
    EXPECT_TRUE(m_gateway.GetWorkgroupListWithUsers(vcNames, vcWorkgroups));
    EXPECT_EQ(vcWorkgroups.GetSize(), 0);
    // Success with nothing added, so from the array alone a caller cannot tell an absent history
    // from an empty one.
    EXPECT_TRUE(m_gateway.GetLoginHistoryList(MakeFilter(), vcHistory));
    EXPECT_EQ(vcHistory.GetSize(), 2);
}

// ---------------------------------------------------------------------------
// Each converter over entries with values absent, and over full ones.

TEST_F(GatewayTest, UserListEntriesWithAbsentValuesGetEmptyTextsAndDefaults) {
    LogIn();
    OccapUAUserList list;
    list.Add(OccapUAUserListEntry());  // every text null, the Vantel flag absent
    OccapUAUserListEntry full;
    full.UserKeyName = u"k2";
    full.UserName = u"n2";
    full.UserDisplayName = u"表示";
    full.UserDisplayNameF = u"f2";
    full.EMail = u"e2";
    // A value outside the known range. The conversion does not fail on it but falls back to the
    // general authority, the lower choice; the data access value 0 below likewise falls back to
    // limited access.
    full.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(7);
    full.ExtraInfo1 = u"x1";
    full.ExtraInfo2 = u"x2";
    full.DataAccessAuthority = static_cast<OwccUsrDataAccessAuthorityType>(0);
    full.NewDeviceNotificationFlag = true;
    full.PasswordChangeRequestFlag = true;
    full.AccountLockFlag = true;
    full.IdpNameId = u"idp2";
    // The explicit false is what makes this entry differ from the first one, where the flag is
    // absent. Absent has to give 1 and false has to give 0, so the converter may not treat the two
    // alike.
    full.AllowVantelAccountLoginFlag = false;
    list.Add(full);
    Backend().Answer("GetUserList", list);
    Backend().Answer("GetUserListByWorkgroupName", list);

    // Both operations share the entry conversion's expected outcome, so the same list is scripted
    // for both and the checks run twice.
    for (int nOperation = 0; nOperation < 2; ++nOperation) {
        SCOPED_TRACE(nOperation == 0 ? "GetUserList" : "GetUserListByWorkgroup");
        CUserArray rc;
        // Five old records against two new entries: a result of 2 proves replacement, while
        // appending would give 7 and overwriting in place would leave 5.
        Prefill(rc, 5);
        ASSERT_TRUE(nOperation == 0 ? m_gateway.GetUserList(rc)
                                    : m_gateway.GetUserListByWorkgroup("wg", rc));
        ASSERT_EQ(rc.GetSize(), 2);  // replaced, not appended
        const CVexoCUAUser& a = rc[0];
        EXPECT_EQ(a.UserKeyName, "");
        EXPECT_EQ(a.UserName, "");
        EXPECT_EQ(a.ExtraInfo1, "");
        EXPECT_EQ(a.IdpNameId, "");
        EXPECT_EQ(a.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
        EXPECT_EQ(a.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
        EXPECT_EQ(a.NewDeviceNotificationFlag, 0);
        EXPECT_EQ(a.AllowVantelAccountLoginFlag, 1);  // absent: allowed
        const CVexoCUAUser& b = rc[1];
        EXPECT_EQ(b.UserKeyName, "k2");
        EXPECT_EQ(b.UserDisplayName.str(), VexoCUAAnsi("表示"));
        EXPECT_EQ(b.UserDisplayNameF, "f2");
        EXPECT_EQ(b.EMail, "e2");
        EXPECT_EQ(b.ExtraInfo1, "x1");
        EXPECT_EQ(b.ExtraInfo2, "x2");
        // The record has a password field, but these entries supply none, so it must stay empty
        // and not take over a neighbouring text.
        EXPECT_EQ(b.Password, "");
        EXPECT_EQ(b.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
        EXPECT_EQ(b.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
        EXPECT_EQ(b.NewDeviceNotificationFlag, 1);
        EXPECT_EQ(b.PasswordChangeRequestFlag, 1);
        EXPECT_EQ(b.AccountLockFlag, 1);
        EXPECT_EQ(b.IdpNameId, "idp2");
        EXPECT_EQ(b.AllowVantelAccountLoginFlag, 0);
    }
}

TEST_F(GatewayTest, LoginStateEntriesConvertTheirDateAndLeaveTheTwoFlagsAtZero) {
    LogIn();
    OccapUAUserListWithLoginState list;
    list.Add(OccapUAUserListWithLoginStateEntry());  // null texts, no date, no Vantel flag
    OccapUAUserListWithLoginStateEntry full;
    full.UserKeyName = u"k2";
    full.UserName = u"n2";
    full.UserAuthorityType = OwccUsrUserAuthorityTypeIntermediate;
    full.LoginState = true;
    full.LoginInfo = u"info";
    full.ExtraInfo1 = u"x1";
    full.ExtraInfo2 = u"x2";
    full.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    full.AccountLockFlag = true;
    // The date is optional in the entry, unlike the texts, which are merely null when missing. The
    // 750 milliseconds are there to be lost in the conversion.
    full.LoginDate = OccomOptionalDateTime(MakeServiceDate(14, 30, 15, 750));
    full.IdpNameId = u"idp2";
    full.AllowVantelAccountLoginFlag = true;
    list.Add(full);
    Backend().Answer("GetUserListWithLoginState", list);

    CLoginStateArray rc;
    Prefill(rc, 4);
    ASSERT_TRUE(m_gateway.GetUserList(rc));
    ASSERT_EQ(rc.GetSize(), 2);
    const CVexoCUAUserWithLoginState& a = rc[0];
    EXPECT_EQ(a.UserKeyName, "");
    EXPECT_EQ(a.LoginInfo, "");
    EXPECT_EQ(a.LoginState, 0);
    // A missing date must be recognisable by its status. The numeric value is checked as well,
    // because 0.0 on its own would also be a real date for COleDateTime, so callers have to ask
    // for the status.
    EXPECT_EQ(a.LoginDate.GetStatus(), COleDateTime::null);
    EXPECT_EQ(static_cast<double>(a.LoginDate), 0.0);
    EXPECT_EQ(a.AllowVantelAccountLoginFlag, 1);
    const CVexoCUAUserWithLoginState& b = rc[1];
    EXPECT_EQ(b.UserName, "n2");
    EXPECT_EQ(b.UserAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
    EXPECT_EQ(b.LoginState, 1);
    EXPECT_EQ(b.LoginInfo, "info");
    EXPECT_EQ(b.ExtraInfo1, "x1");
    EXPECT_EQ(b.ExtraInfo2, "x2");
    EXPECT_EQ(b.DataAccessAuthority, CUA_DATAACCESS_ALL);
    EXPECT_EQ(b.AccountLockFlag, 1);
    // These two flags exist in the caller's record, but this entry is not given them, so they stay
    // at 0 even for a user whose other flags are set.
    EXPECT_EQ(b.NewDeviceNotificationFlag, 0);
    EXPECT_EQ(b.PasswordChangeRequestFlag, 0);
    EXPECT_EQ(b.LoginDate, COleDateTime(2026, 12, 22, 14, 30, 15));
    EXPECT_EQ(b.IdpNameId, "idp2");
    EXPECT_EQ(b.AllowVantelAccountLoginFlag, 1);
    EXPECT_EQ(b.Password, "");
}

TEST_F(GatewayTest, GrantServiceReplacesEveryOutputAndItsUsersKeepTheirDefaults) {
    LogIn();
    COccapUserGrantServiceAnswer answer;
    answer.UgsSetting = static_cast<OccapUAUserGrantServiceAuthoritySetting>(0);  // becomes 3
    answer.UserAuthorityTypeList = {OwccUsrUserAuthorityTypeAdministrator,
                                    static_cast<OwccUsrUserAuthorityType>(9)};
    // A null name in the list is converted to an empty text and not skipped: two names go in and
    // two come out.
    answer.WorkgroupKeyNameList = {u"wg1", OccomString()};
    answer.UserKeyNameList = {};
    OccapUAUserListWithUserGrantServiceAuthority users;
    users.Add(OccapUAUserListWithUserGrantServiceAuthorityEntry());
    OccapUAUserListWithUserGrantServiceAuthorityEntry full;
    full.UserKeyName = u"k2";
    full.EMail = u"e2";
    full.UserAuthorityType = OwccUsrUserAuthorityTypeAdministrator;
    full.UserGrantServiceAuthority = true;
    full.ExtraInfo1 = u"x1";
    full.ExtraInfo2 = u"x2";
    full.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    users.Add(full);
    answer.UserList = users;
    Backend().Answer("GetUserGrantService", answer);

    CUA_UGS_AUTHORITY_TYPE nSetting = CUA_UGS_AUTHORITY_TYPE1;
    CAuthorityArray vcTypes;
    // Every output starts longer than what the client delivers, or non-empty where the client
    // delivers nothing: 4 authorities become 2, 3 workgroups become 2, 1 user key becomes 0, 5
    // users become 2. Leftovers of any of them would show in the sizes.
    for (int i = 0; i < 4; ++i) vcTypes.Add(CUA_USERAUTORITY_INTERMEDIATE);
    CStringArray vcWorkgroups, vcUsers;
    vcWorkgroups.Add("old1");
    vcWorkgroups.Add("old2");
    vcWorkgroups.Add("old3");
    vcUsers.Add("old");
    CGrantUserArray rc;
    Prefill(rc, 5);
    ASSERT_TRUE(m_gateway.GetUserGrantService("svc", nSetting, vcTypes, vcWorkgroups, vcUsers, rc));
    EXPECT_EQ(nSetting, CUA_UGS_AUTHORITY_TYPE3);
    ASSERT_EQ(vcTypes.GetSize(), 2);
    EXPECT_EQ(vcTypes[0], CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(vcTypes[1], CUA_USERAUTORITY_GENERAL);
    ASSERT_EQ(vcWorkgroups.GetSize(), 2);
    EXPECT_EQ(vcWorkgroups[0], "wg1");
    EXPECT_EQ(vcWorkgroups[1], "");
    EXPECT_EQ(vcUsers.GetSize(), 0);
    ASSERT_EQ(rc.GetSize(), 2);
    EXPECT_EQ(rc[0].UserKeyName, "");
    EXPECT_EQ(rc[0].UserGrantServiceAuthority, 0);
    EXPECT_EQ(rc[0].AllowVantelAccountLoginFlag, 1);
    const CVexoCUAUserWithUserGrantServiceAuthority& b = rc[1];
    EXPECT_EQ(b.UserKeyName, "k2");
    EXPECT_EQ(b.EMail, "e2");
    EXPECT_EQ(b.UserAuthorityType, CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(b.UserGrantServiceAuthority, 1);
    EXPECT_EQ(b.ExtraInfo1, "x1");
    EXPECT_EQ(b.ExtraInfo2, "x2");
    EXPECT_EQ(b.DataAccessAuthority, CUA_DATAACCESS_ALL);
    // The scripted entry sets no identity provider name and no Vantel flag, so the caller's record
    // shows its own starting values here: an empty text and 1, meaning allowed.
    EXPECT_EQ(b.IdpNameId, "");
    EXPECT_EQ(b.AllowVantelAccountLoginFlag, 1);
    EXPECT_EQ(b.NewDeviceNotificationFlag, 0);
    EXPECT_EQ(b.Password, "");
    EXPECT_EQ(Backend().LastCall("GetUserGrantService").Arg("serviceKeyName"), "svc");
}

TEST_F(GatewayTest, GrantServiceListsReplaceTheArrayEntryByEntry) {
    LogIn();
    OccapUAUserGrantServiceList list;
    list.Add(OccapUAUserGrantServiceListEntry());  // null key name, nothing granted
    OccapUAUserGrantServiceListEntry full;
    full.ServiceKeyName = u"svc2";
    // 0 is not a known setting and turns into type 3, the same outcome as for the first entry,
    // whose setting was left at its default.
    full.UgsAuthoritySetting = static_cast<OccapUAUserGrantServiceAuthoritySetting>(0);
    full.UserAuthorityTypeList = {OwccUsrUserAuthorityTypeIntermediate,
                                  static_cast<OwccUsrUserAuthorityType>(5)};
    full.WorkgroupKeyNameList = {u"wg1"};
    full.UserKeyNameList = {u"u1", u"u2"};
    list.Add(full);
    Backend().Answer("GetUserGrantAppServiceList", list);
    Backend().Answer("GetUserGrantToolServiceList", list);

    for (int nOperation = 0; nOperation < 2; ++nOperation) {
        SCOPED_TRACE(nOperation == 0 ? "applications" : "tools");
        CServiceArray rc;
        PrefillServices(rc, 5);
        // Index 1 is the place the full entry will take. If the converter reused the old record
        // and merely added to its nested lists, the user keys would come to three, "stale", "u1"
        // and "u2", and not to two.
        rc[1].UserKeyNameList.Add("stale");
        ASSERT_TRUE(nOperation == 0 ? m_gateway.GetUserGrantAppServiceList(rc)
                                    : m_gateway.GetUserGrantToolServiceList(rc));
        ASSERT_EQ(rc.GetSize(), 2);  // five before, two after
        EXPECT_EQ(rc[0].ServiceKeyName, "");
        EXPECT_EQ(rc[0].UgsAuthorityType, CUA_UGS_AUTHORITY_TYPE3);
        EXPECT_EQ(rc[0].UserAuthorityTypeList.GetSize(), 0);
        EXPECT_EQ(rc[0].WorkgroupKeyNameList.GetSize(), 0);
        EXPECT_EQ(rc[0].UserKeyNameList.GetSize(), 0);
        const CVexoCUAUserGrantService& b = rc[1];
        EXPECT_EQ(b.ServiceKeyName, "svc2");
        EXPECT_EQ(b.UgsAuthorityType, CUA_UGS_AUTHORITY_TYPE3);
        ASSERT_EQ(b.UserAuthorityTypeList.GetSize(), 2);
        EXPECT_EQ(b.UserAuthorityTypeList[0], CUA_USERAUTORITY_INTERMEDIATE);
        EXPECT_EQ(b.UserAuthorityTypeList[1], CUA_USERAUTORITY_GENERAL);
        ASSERT_EQ(b.WorkgroupKeyNameList.GetSize(), 1);
        EXPECT_EQ(b.WorkgroupKeyNameList[0], "wg1");
        ASSERT_EQ(b.UserKeyNameList.GetSize(), 2);  // nothing of the stale entry
        EXPECT_EQ(b.UserKeyNameList[0], "u1");
        EXPECT_EQ(b.UserKeyNameList[1], "u2");
    }
}

TEST_F(GatewayTest, WorkgroupListsTakeTheThreeTextsInOrder) {
    LogIn();
    OccapUAWorkgroupList list;
    list.Add(OccapUAWorkgroupListEntry());
    // The texts are given by position, in the order key name, name, display name. Three different
    // values make an exchange of two fields in the conversion visible.
    list.Add(OccapUAWorkgroupListEntry{u"wk", u"wn", u"ワーク"});
    Backend().Answer("GetWorkgroupList", list);
    Backend().Answer("GetWorkgroupListByUser", list);
    for (int nOperation = 0; nOperation < 2; ++nOperation) {
        SCOPED_TRACE(nOperation);
        CWorkgroupArray rc;
        PrefillWorkgroups(rc, 4);
        // The null user name is passed in the second round, for GetWorkgroupListByUser; it must
        // not stop the call, and what the client received for it is checked after the loop.
        ASSERT_TRUE(nOperation == 0 ? m_gateway.GetWorkgroupList(rc)
                                    : m_gateway.GetWorkgroupListByUser(nullptr, rc));
        ASSERT_EQ(rc.GetSize(), 2);
        EXPECT_EQ(rc[0].WorkgroupKeyName, "");
        EXPECT_EQ(rc[0].WorkgroupName, "");
        EXPECT_EQ(rc[0].WorkgroupDisplayName, "");
        EXPECT_EQ(rc[1].WorkgroupKeyName, "wk");
        EXPECT_EQ(rc[1].WorkgroupName, "wn");
        EXPECT_EQ(rc[1].WorkgroupDisplayName.str(), VexoCUAAnsi("ワーク"));
    }
    // A null user name reaches the client as an empty text.
    EXPECT_EQ(Backend().LastCall("GetWorkgroupListByUser").Arg("userName"), "");
}

TEST_F(GatewayTest, WorkgroupsWithUsersConvertTheirMembersAndFailWholeOnAMissingMemberList) {
    LogIn();
    OccapUMKeldaUser member;
    member.UserKeyName = u"k1";
    member.UserName = u"n1";
    // The exported user carries a password. The text is there to prove that the gateway does not
    // hand it on: the converted record must have an empty one.
    member.Password = u"never";
    member.UserAuthorityType = OccapUMUserAuthorityTypeAdministrator;
    member.DataAccessAuthority = static_cast<OccapUMDataAccessAuthorityType>(0);
    member.NewDeviceNotificationFlag = true;
    member.IdpNameId = u"idp1";
    member.AllowVantelAccountLoginFlag = false;
    OccapUMWorkgroupWithUsers empty;  // null texts, members present but none
    // A member list that is present but empty is valid and gives a workgroup with no users. The
    // broken case further down has no list at all, and that is treated as a failure.
    empty.Users = OccapUMKeldaUserList();
    OccapUMWorkgroupWithUsers filled;
    filled.WorkgroupKeyName = u"wk";
    filled.WorkgroupName = u"wn";
    filled.WorkgroupDisplayName = u"wd";
    filled.Users = OccapUMKeldaUserList{OccapUMKeldaUser(), member};
    Backend().Answer("ExportWorkgroupWithUsers", OccapUMWorkgroupWithUsersList{empty, filled});

    CStringArray vcNames;
    vcNames.Add("wn");
    vcNames.Add("other");
    CWorkgroupWithUsersArray rc;
    PrefillWorkgroupsWithUsers(rc, 3);
    ASSERT_TRUE(m_gateway.GetWorkgroupListWithUsers(vcNames, rc));
    // The scripted client records a list as its names in brackets, separated by commas, so one
    // comparison covers both the order and the completeness of what was sent.
    EXPECT_EQ(Backend().LastCall("ExportWorkgroupWithUsers").Arg("workgroupNameList"),
              "[wn,other]");
    ASSERT_EQ(rc.GetSize(), 2);
    EXPECT_EQ(rc[0].WorkgroupKeyName, "");
    EXPECT_EQ(rc[0].Users.GetSize(), 0);
    EXPECT_EQ(rc[1].WorkgroupKeyName, "wk");
    EXPECT_EQ(rc[1].WorkgroupName, "wn");
    EXPECT_EQ(rc[1].WorkgroupDisplayName, "wd");
    ASSERT_EQ(rc[1].Users.GetSize(), 2);
    const CVexoCUAUser& a = rc[1].Users[0];
    EXPECT_EQ(a.UserKeyName, "");
    EXPECT_EQ(a.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
    EXPECT_EQ(a.AllowVantelAccountLoginFlag, 1);
    const CVexoCUAUser& b = rc[1].Users[1];
    EXPECT_EQ(b.UserKeyName, "k1");
    EXPECT_EQ(b.UserName, "n1");
    EXPECT_EQ(b.Password, "");
    EXPECT_EQ(b.ExtraInfo1, "");
    EXPECT_EQ(b.ExtraInfo2, "");
    EXPECT_EQ(b.UserAuthorityType, CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(b.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
    EXPECT_EQ(b.NewDeviceNotificationFlag, 1);
    EXPECT_EQ(b.IdpNameId, "idp1");
    EXPECT_EQ(b.AllowVantelAccountLoginFlag, 0);

    // The second workgroup comes without its member list: the general message,
    // and no half-filled list.
    OccapUMWorkgroupWithUsers broken = filled;
    // The faulty workgroup comes second on purpose: the first one has been converted without
    // trouble by then, and it must still not reach the caller. The array ends at 0 and not at 1,
    // and the three old records are gone too, since it is emptied before the call.
    broken.Users.reset();
    Backend().Answer("ExportWorkgroupWithUsers", OccapUMWorkgroupWithUsersList{filled, broken});
    PrefillWorkgroupsWithUsers(rc, 3);
    EXPECT_FALSE(m_gateway.GetWorkgroupListWithUsers(vcNames, rc));
    ExpectGeneralError(kGeneralNoList);
    EXPECT_EQ(rc.GetSize(), 0);
}

TEST_F(GatewayTest, UsersWithDetailConvertEveryFieldAndAbsentValues) {
    LogIn();
    OccapUMKeldaUserWithDetail full;
    full.UserKeyName = u"k";
    full.UserName = u"n";
    full.UserDisplayName = u"d";
    full.UserDisplayNameF = u"f";
    full.EMail = u"e";
    // 4 is outside the known authorities and comes out as value 2, the same as for the bare entry
    // below. This record has its own enums, so the expected values are written as numbers cast to
    // those types.
    full.UserAuthorityType = static_cast<OccapUMUserAuthorityType>(4);
    full.DataAccessAuthority = OccapUMDataAccessAuthorityTypeAll;
    full.NewDeviceNotificationFlag = true;
    full.PasswordChangeRequestFlag = false;
    full.AccountLockFlag = true;
    full.IdpNameId = u"idp";
    full.AllowVantelAccountLoginFlag = false;
    full.OfficeID = u"office";
    // 3 has no counterpart of its own and becomes the "other" type, while type 4 in the second
    // entry is known and is kept. The gap lies between valid values, so a simple range check would
    // not do.
    full.UserType = static_cast<OccapUMTaxAccountantType>(3);
    full.EtaxUserID = u"etax";
    full.LtaxUserID = u"ltax";
    full.UserRegistrationNo = u"reg";
    OccapUMKeldaUserWithDetail bare;  // null texts, no Vantel flag
    bare.UserType = OccapUMTaxAccountantType4;
    Backend().Answer("ExportUserWithDetail", OccapUMKeldaUserWithDetailList{full, bare});

    CStringArray vcNames;
    CUserWithDetailArray rc;
    rc.SetSize(5);
    ASSERT_TRUE(m_gateway.GetUserListWithDetail(vcNames, rc));
    // An empty list of names is still sent, as an empty list, and the call is not left out; the
    // entries that the client returns for it are taken as usual.
    EXPECT_EQ(Backend().LastCall("ExportUserWithDetail").Arg("userNameList"), "[]");
    ASSERT_EQ(rc.GetSize(), 2);
    const CVexoCUAUserWithDetail& a = rc[0];
    EXPECT_EQ(a.UserKeyName, "k");
    EXPECT_EQ(a.UserName, "n");
    EXPECT_EQ(a.UserDisplayName, "d");
    EXPECT_EQ(a.UserDisplayNameF, "f");
    EXPECT_EQ(a.EMail, "e");
    EXPECT_EQ(a.UserAuthorityType, VexoCUAUserAuthorityType(2));
    EXPECT_EQ(a.DataAccessAuthority, VexoCUADataAccessAuthority(1));
    EXPECT_EQ(a.NewDeviceNotificationFlag, 1);
    EXPECT_EQ(a.PasswordChangeRequestFlag, 0);
    EXPECT_EQ(a.AccountLockFlag, 1);
    EXPECT_EQ(a.IdpNameId, "idp");
    EXPECT_EQ(a.AllowVantelAccountLoginFlag, 0);
    EXPECT_EQ(a.OfficeID, "office");
    EXPECT_EQ(a.UserType, VexoCUATaxAccountantTypeOther);
    EXPECT_EQ(a.EtaxUserID, "etax");
    EXPECT_EQ(a.LtaxUserID, "ltax");
    EXPECT_EQ(a.UserRegistrationNo, "reg");
    const CVexoCUAUserWithDetail& b = rc[1];
    EXPECT_EQ(b.UserKeyName, "");
    EXPECT_EQ(b.OfficeID, "");
    EXPECT_EQ(b.UserType, VexoCUATaxAccountantType4);
    EXPECT_EQ(b.UserAuthorityType, VexoCUAUserAuthorityType(2));
    EXPECT_EQ(b.DataAccessAuthority, VexoCUADataAccessAuthority(2));
    EXPECT_EQ(b.AllowVantelAccountLoginFlag, 1);
}

TEST_F(GatewayTest, LoginHistoryIsAppendedEntryByEntry) {
    LogIn();
    OwccLoginHistoryInfo full;
    full.OperationDate = MakeServiceDate(9, 5, 7, 999);
    full.UserName = u"n";
    full.UserDisplayName = u"d";
    // The two enums do not run in step: the client's type 1 must arrive as the caller's type 2.
    // The unknown 5 of the second entry falls back to the caller's type 1, so a plain cast would
    // get both wrong.
    full.OperationType = OwccOperationType1;
    full.ComputerName = u"pc";
    full.IpAddress = u"10.0.0.1";
    OwccLoginHistoryInfo bare;  // null texts, an unknown operation
    bare.OperationType = static_cast<OwccOperationType>(5);
    Backend().Answer("GetLoginHistoryList", OwccLoginHistoryInfoList{full, bare});

    CHistoryArray rc;
    PrefillHistory(rc, 1);
    ASSERT_TRUE(m_gateway.GetLoginHistoryList(MakeFilter(), rc));
    // The same query is made twice into one array: 1 old record, then 2 and again 2 entries, makes
    // 5. Callers that want just the latest result have to empty the array themselves.
    ASSERT_TRUE(m_gateway.GetLoginHistoryList(MakeFilter(), rc));
    ASSERT_EQ(rc.GetSize(), 5);
    EXPECT_EQ(rc[0].UserName, "old");
    // The full entries stand at 1 and 3, each followed by its bare partner at 2 and 4. The 999
    // milliseconds of the full one must not push its time on from 9:05:07 to 9:05:08.
    for (int i : {1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rc[i].OperationDate, COleDateTime(2026, 12, 22, 9, 5, 7));
        EXPECT_EQ(rc[i].UserName, "n");
        EXPECT_EQ(rc[i].UserDisplayName, "d");
        EXPECT_EQ(rc[i].OperationType, CUA_OPERATION_TYPE2);
        EXPECT_EQ(rc[i].ComputerName, "pc");
        EXPECT_EQ(rc[i].IpAddress, "10.0.0.1");
        EXPECT_EQ(rc[i + 1].UserName, "");
        EXPECT_EQ(rc[i + 1].IpAddress, "");
        EXPECT_EQ(rc[i + 1].OperationType, CUA_OPERATION_TYPE1);
    }
}

// The arrays that are emptied first stay empty on every failure; a history
// filter that is not valid fails before the client is reached.
TEST_F(GatewayTest, EmptiedFirstOutputsStayEmptyOnEveryFailure) {
    CStringArray vcNames;
    CUserWithDetailArray vcDetails;
    CWorkgroupWithUsersArray vcWorkgroups;
    // No login.
    vcDetails.SetSize(2);
    PrefillWorkgroupsWithUsers(vcWorkgroups, 2);
    // Without an authentication record the gateway stops before the client, yet the caller's array
    // is already empty by then. This is the reverse of the replacing lists above, which keep the
    // old records on failure.
    EXPECT_FALSE(m_gateway.GetUserListWithDetail(vcNames, vcDetails));
    ExpectError("EVX110", "ログインされていません。");
    EXPECT_FALSE(m_gateway.GetWorkgroupListWithUsers(vcNames, vcWorkgroups));
    ExpectError("EVX110", "ログインされていません。");
    EXPECT_EQ(vcDetails.GetSize(), 0);
    EXPECT_EQ(vcWorkgroups.GetSize(), 0);
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());

    // A service failure.
    LogIn();
    // The service's own "not logged in" code leads to the same EVX110 and the same message as the
    // missing local record above, so a caller handles the two cases in one way.
    Backend().FailWithCode("ExportUserWithDetail", "EOWCC_NOT_LOGIN");
    Backend().FailWithCode("ExportWorkgroupWithUsers", "EOWCC_NOT_LOGIN");
    vcDetails.SetSize(2);
    PrefillWorkgroupsWithUsers(vcWorkgroups, 2);
    EXPECT_FALSE(m_gateway.GetUserListWithDetail(vcNames, vcDetails));
    ExpectError("EVX110", "ログインされていません。");
    EXPECT_FALSE(m_gateway.GetWorkgroupListWithUsers(vcNames, vcWorkgroups));
    EXPECT_EQ(vcDetails.GetSize(), 0);
    EXPECT_EQ(vcWorkgroups.GetSize(), 0);

    // A filter date that is not valid: general message, no client call.
    Backend().ClearCalls();
    CVexoCUALoginHistoryFilterCondition filter = MakeFilter();
    // COleDateTime keeps its status apart from its value, so the date is spoiled through the
    // status alone. Both history operations have to look at it before they convert the date for
    // the client.
    filter.DateEnd.SetStatus(COleDateTime::null);
    CHistoryArray vcHistory;
    PrefillHistory(vcHistory, 1);
    EXPECT_FALSE(m_gateway.GetLoginHistoryList(filter, vcHistory));
    ExpectGeneralError("invalid_argument : ");
    // Neither 0 nor a likely count, so a gateway that cleared or set the output before checking
    // the filter would be noticed.
    int nDeleted = 77;
    EXPECT_FALSE(m_gateway.DeleteLoginHistory(filter, nDeleted));
    ExpectGeneralError("invalid_argument : ");
    EXPECT_EQ(nDeleted, 77);
    EXPECT_EQ(vcHistory.GetSize(), 1);
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());
}

// ---------------------------------------------------------------------------
// The user list with login state: its key bytes and its own three failures.

TEST_F(GatewayTest, UserListWithLoginStateSendsTheKeyOnlyWhenItIsSixteenBytes) {
    // The stored key is Base64 text. Four characters carry three bytes and each "=" takes one
    // away: 20 characters give 15 bytes, 24 with one "=" give 17, and 24 with two give 16. The
    // rows thus sit one byte below, one above and exactly at the required length.
    struct Case {
        const char* m_lpName;
        const char* m_lpStoredKey;
        const char* m_lpExpectedHex;
    };
    const char* const kZeros = "00000000000000000000000000000000";
    const Case kCases[] = {
        {"empty", "", kZeros},
        {"15 bytes", "AAECAwQFBgcICQoLDA0O", kZeros},
        {"17 bytes", "AAECAwQFBgcICQoLDA0ODxA=", kZeros},
        {"not Base64", "!!not-base64!!", kZeros},
        {"16 bytes", "ZGVmZ2hpamtsbW5vcHFycw==", "6465666768696a6b6c6d6e6f70717273"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        LogIn(c.m_lpStoredKey);
        Backend().ClearCalls();
        CLoginStateArray rc;
        // The call has to succeed in every row. A stored key of the wrong length, or one that is
        // not Base64 at all, is not an error for this operation; what changes is the argument the
        // client receives.
        ASSERT_TRUE(m_gateway.GetUserList(rc));
        COccapRecordedCall call = Backend().LastCall("GetUserListWithLoginState");
        // The client records the key as hexadecimal text, two digits for each byte, so a full key
        // of 16 bytes shows as 32 digits.
        EXPECT_EQ(call.Arg("encryptionKey"), c.m_lpExpectedHex);
        EXPECT_EQ(call.Arg("authenticationInfo"), kAuthenticationInfo);
        LogOut();
    }
}

TEST_F(GatewayTest, UserListWithLoginStateFailsOnTheLoginRecordBeforeTheClient) {
    struct Case {
        const char* m_lpName;
        // The step that prepares the row gets the fixture as an argument because the table is
        // built from lambdas that capture nothing.
        std::function<void(GatewayTest&)> m_setUp;
        const char* m_lpMessage;
    };
    const Case kCases[] = {
        {"record component cannot be created",
         [](GatewayTest& t) {
             t.LogIn();
             g_factory.m_failCreate.insert(CIDCUA_LOGINUSERMAP);
         },
         "ログインユーザ情報インスタンスを生成できません。"},
        {"no login-user record",
         [](GatewayTest&) {
             // The authentication record alone is stored, so the gateway takes the session as
             // logged in and goes on until it needs the login-user record. With neither record it
             // would already fail with EVX110.
             ASSERT_TRUE(CVexoCUAAuthenticationMap1().SetAuthenticationInfo(kAuthenticationInfo));
         },
         "共有メモリからログイン情報を取得できませんでした。"},
        {"key cannot be read",
         [](GatewayTest& t) {
             // A well-formed key of 16 bytes is stored, so the failure can come just from the
             // reader that is told to refuse and not from the text.
             t.LogIn("ZGVmZ2hpamtsbW5vcHFycw==");
             g_factory.m_bEncryptionKeyFails = true;
         },
         "共有メモリから特殊暗号化キーが取得できませんでした。"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        c.m_setUp(*this);
        Backend().ClearCalls();
        CLoginStateArray rc;
        Prefill(rc, 2);
        EXPECT_FALSE(m_gateway.GetUserList(rc));
        ExpectError(nullptr, c.m_lpMessage);
        // These failures come before the array is touched, and also before the client is asked,
        // which the empty list of operations below confirms.
        EXPECT_EQ(rc.GetSize(), 2);
        EXPECT_THAT(Backend().OperationNames(), IsEmpty());
        LogOut();
    }
}

// ---------------------------------------------------------------------------
// Group settings.

TEST_F(GatewayTest, SSOSettingsByGroupNameNeedNoLoginAndKeepTheRecordOnRefusal) {
    COccapSSOSettingsAnswer answer;
    // LogIn has not been called in this test, so this whole first part runs with no session
    // records. It is the query a client makes before it can log in, and it is answered by the
    // group name alone.
    answer.UseSSO = true;
    answer.Issuer = u"issuer";
    answer.Url = OccomString();  // null: an empty text
    answer.CertKey = u"cert";
    Backend().Answer("GetSSOSettingsByGroupName", answer);

    CVexoCUAIdpData idp;
    // 7 is neither 0 nor 1, so the expected 1 must have been written by the gateway. The same goes
    // for the old address, which the client's null text has to replace with an empty one.
    idp.UseSSO = 7;
    idp.Url = "old-url";
    ASSERT_TRUE(m_gateway.GetSSOSettingsByGroupName("group01", idp, "proxy.local", "puser", "ppass",
                                                    nullptr));
    // The list must match in length as well as in order: group, proxy address, proxy user, proxy
    // password, proxy domain. There is no authentication text among them, unlike in the calls that
    // need a login, and the null domain arrives as an empty text.
    EXPECT_THAT(Backend().LastCall("GetSSOSettingsByGroupName").ArgTexts(),
                ElementsAre("group01", "proxy.local", "puser", "ppass", ""));
    EXPECT_EQ(idp.UseSSO, 1);
    EXPECT_EQ(idp.Issuer, "issuer");
    EXPECT_EQ(idp.Url, "");
    EXPECT_EQ(idp.CertKey, "cert");

    // Not delivered: EVX109 and the caller's record as it was.
    answer.Delivered = false;
    // The client's answer still carries settings when it reports them as not delivered. The issuer
    // is changed so that a gateway which copied first and checked afterwards would be caught with
    // this text in the caller's record.
    answer.Issuer = u"not-for-you";
    Backend().Answer("GetSSOSettingsByGroupName", answer);
    CVexoCUAIdpData kept;
    kept.UseSSO = 5;
    kept.Issuer = "mine";
    kept.Url = "mine-url";
    kept.CertKey = "mine-cert";
    EXPECT_FALSE(m_gateway.GetSSOSettingsByGroupName("group01", kept, "", "", "", ""));
    ExpectError("EVX109", "利用権限のないサービスです。");
    EXPECT_EQ(kept.UseSSO, 5);
    EXPECT_EQ(kept.Issuer, "mine");
    EXPECT_EQ(kept.Url, "mine-url");
    EXPECT_EQ(kept.CertKey, "mine-cert");

    // The network failure is told as without a proxy, even though one was given.
    Backend().FailWithCode("GetSSOSettingsByGroupName", "EOCCOM_NETWORK_PROTOCOL_ERROR");
    EXPECT_FALSE(
        m_gateway.GetSSOSettingsByGroupName("group01", kept, "proxy.local", "pu", "pp", "pd"));
    ExpectError("EVX124", "インターネットへの接続に失敗しました。");
    EXPECT_EQ(kept.Issuer, "mine");

    // The settings of the current login need one.
    Backend().ClearCalls();
    // The counterpart without a group name takes the group from the login, so it is refused
    // locally here and the client is not called.
    EXPECT_FALSE(m_gateway.GetSSOSettings(kept));
    ExpectError("EVX110", "ログインされていません。");
    EXPECT_THAT(Backend().OperationNames(), IsEmpty());
}

TEST_F(GatewayTest, SetPasswordPolicySendsANullAddressAsAbsentAndAnEmptyOneAsEmpty) {
    LogIn();
    struct Case {
        const char* m_lpEmail1;
        const char* m_lpEmail2;
        int m_nNotification;
        const char* m_lpExpected1;
        const char* m_lpExpected2;
        const char* m_lpExpectedFlag;
    };
    // The flag is true for every value other than 0, as the rows with 5 and -1 show. The addresses
    // keep the difference between null and empty, unlike most texts of the gateway; the client
    // records a null one as "(null)".
    const Case kCases[] = {
        {nullptr, "", 0, "(null)", "", "false"},
        {"", nullptr, 5, "", "(null)", "true"},
        {"a@example.test", "b@example.test", -1, "a@example.test", "b@example.test", "true"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.m_lpExpected1) + "/" + c.m_lpExpected2);
        // The three numbers are deliberately odd: 999, -3 and 0 must arrive unchanged, which shows
        // that the gateway checks no range and leaves the judgement to the service.
        ASSERT_TRUE(
            m_gateway.SetPasswordPolicy(999, -3, 0, c.m_nNotification, c.m_lpEmail1, c.m_lpEmail2));
        EXPECT_THAT(Backend().LastCall("SetPasswordPolicy").ArgTexts(),
                    ElementsAre("999", "-3", "0", c.m_lpExpectedFlag, c.m_lpExpected1,
                                c.m_lpExpected2, kAuthenticationInfo));
    }
}

TEST_F(GatewayTest, GetPasswordPolicyGivesTheFlagAsOneOrZeroAndNullAddressesAsEmpty) {
    LogIn();
    for (bool bNotification : {true, false}) {
        SCOPED_TRACE(bNotification);
        COccapPasswordPolicyAnswer answer;
        answer.PasswordHistoryCount = 4;
        answer.PasswordExpiryMonth = 6;
        answer.AccountLockInputErrorCount = 8;
        answer.NewDeviceNotification = bNotification;
        answer.NewDeviceNotificationEmail1 = u"first@example.test";
        answer.NewDeviceNotificationEmail2 = OccomString();
        Backend().Answer("GetPasswordPolicy", answer);
        // The flag starts at 42, which is neither of the two values it may end with, and the texts
        // start non-empty, so each output is seen to have been written.
        int nHistory = -1, nExpiry = -1, nLock = -1, nNotification = 42;
        CString strEmail1 = "x", strEmail2 = "y";
        ASSERT_TRUE(m_gateway.GetPasswordPolicy(nHistory, nExpiry, nLock, nNotification, strEmail1,
                                                strEmail2));
        EXPECT_EQ(nHistory, 4);
        EXPECT_EQ(nExpiry, 6);
        EXPECT_EQ(nLock, 8);
        EXPECT_EQ(nNotification, bNotification ? 1 : 0);
        EXPECT_EQ(strEmail1, "first@example.test");
        EXPECT_EQ(strEmail2, "");
    }

    // The counts are the client's to fill: what it wrote before failing stays;
    // the converted values are not written.
    COccapPasswordPolicyAnswer partial;
    partial.PasswordHistoryCount = 11;
    partial.PasswordExpiryMonth = 12;
    partial.AccountLockInputErrorCount = 13;
    partial.NewDeviceNotification = true;
    partial.NewDeviceNotificationEmail1 = u"late";
    // Fills the client's outputs first and throws afterwards. This separates the outputs that the
    // client writes straight into the caller's variables from those the gateway converts after the
    // client has returned.
    Backend().AnswerThenFail("GetPasswordPolicy", partial,
                             OccomException(u"EOWCC_INTERNAL_SERVER_ERROR", u""));
    // After the failure the counts must read 11, 12 and 13, while 42, "x" and "y" survive. A
    // caller may therefore not take the counts for valid when the result is FALSE.
    int nHistory = 0, nExpiry = 0, nLock = 0, nNotification = 42;
    CString strEmail1 = "x", strEmail2 = "y";
    EXPECT_FALSE(
        m_gateway.GetPasswordPolicy(nHistory, nExpiry, nLock, nNotification, strEmail1, strEmail2));
    ExpectError("EVX138", "サーバ処理でエラーが発生");
    EXPECT_EQ(nHistory, 11);
    EXPECT_EQ(nExpiry, 12);
    EXPECT_EQ(nLock, 13);
    EXPECT_EQ(nNotification, 42);
    EXPECT_EQ(strEmail1, "x");
    EXPECT_EQ(strEmail2, "y");
}

// ---------------------------------------------------------------------------
// Texts and failures of the frame.

TEST_F(GatewayTest, NullTextsTravelAsEmptyBothWays) {
    LogIn();
    ASSERT_TRUE(m_gateway.AddWorkgroup(nullptr, nullptr));
    EXPECT_THAT(Backend().LastCall("AddWorkgroup").ArgTexts(),
                ElementsAre("", "", kAuthenticationInfo));
    // The first argument travels as a truth value and is recorded as "true". The null texts become
    // empty ones while the last text passes as given, so the positions cannot have been mixed up.
    ASSERT_TRUE(m_gateway.SetPassword(TRUE, nullptr, nullptr, "new"));
    EXPECT_THAT(Backend().LastCall("SetPassword").ArgTexts(),
                ElementsAre("true", "", "", "new", kAuthenticationInfo));

    COccapSSOSettingsAnswer answer;  // every text null
    Backend().Answer("GetSSOSettings", answer);
    CVexoCUAIdpData idp;
    idp.Issuer = "old";
    idp.Url = "old";
    idp.CertKey = "old";
    ASSERT_TRUE(m_gateway.GetSSOSettings(idp));
    EXPECT_EQ(idp.UseSSO, 0);
    EXPECT_EQ(idp.Issuer, "");
    EXPECT_EQ(idp.Url, "");
    EXPECT_EQ(idp.CertKey, "");
}

TEST_F(GatewayTest, AnOrdinaryExceptionGivesItsTypeAndMessageWithoutCode) {
    LogIn();
    struct Case {
        const char* m_lpOperation;
        std::function<BOOL(CVexoCUAWebServiceCall1&)> m_call;
    };
    // The rows cover operations that return different kinds of output, one that needs no login and
    // two that may delete records, to show that they treat an unexpected exception alike.
    const Case kCases[] = {
        {"AddWorkgroup", [](CVexoCUAWebServiceCall1& gw) { return gw.AddWorkgroup("w", "d"); }},
        {"GetUserList",
         [](CVexoCUAWebServiceCall1& gw) {
             CUserArray rc;
             return gw.GetUserList(rc);
         }},
        {"GetDataAccessAuthority",
         [](CVexoCUAWebServiceCall1& gw) {
             CUA_DATAACCESS_AUTHORITY n = CUA_DATAACCESS_ALL;
             return gw.GetDataAccessAuthority(n);
         }},
        {"GetSSOSettingsByGroupName",
         [](CVexoCUAWebServiceCall1& gw) {
             CVexoCUAIdpData idp;
             return gw.GetSSOSettingsByGroupName("g", idp, "", "", "", "");
         }},
        {"UpdateUserDetailInfo",
         [](CVexoCUAWebServiceCall1& gw) {
             return gw.UpdateUserDetailInfo("u", CVexoCUAUserDetail());
         }},
        {"CheckLogin",
         [](CVexoCUAWebServiceCall1& gw) {
             CUA_TIMEOUT_TYPE type = CUA_TIMEOUT_TYPE0;
             long nMinutes = 0;
             // CheckLogin may give up the session's records, but for certain service codes only.
             // An ordinary exception is not among them, and the check after the loop relies on
             // that.
             return gw.CheckLogin(&type, &nMinutes);
         }},
        {"LogoutByForce", [](CVexoCUAWebServiceCall1& gw) { return gw.LogoutByForce("x"); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpOperation);
        // One gateway operation is called differently on the client. Scripting the failure under
        // the gateway's name would leave the real client call without it. The pointer stays valid
        // because it refers to a literal or to the table, not to the temporary string used for the
        // comparison.
        const char* lpClientOperation = std::string(c.m_lpOperation) == "UpdateUserDetailInfo"
                                            ? "UpdateUserInfoWithDetail"
                                            : c.m_lpOperation;
        Backend().Reset();
        Backend().Fail(lpClientOperation, std::runtime_error("boom"));
        EXPECT_FALSE(c.m_call(m_gateway));
        ExpectError(nullptr, "runtime_error : boom");
        Backend().Reset();
        // A second exception type shows that the name comes from the exception actually thrown:
        // out_of_range must appear, not a common base class and not the runtime_error from before.
        Backend().Fail(lpClientOperation, std::out_of_range("index 3"));
        EXPECT_FALSE(c.m_call(m_gateway));
        ExpectError(nullptr, "out_of_range : index 3");
    }
    // Neither left the records: an ordinary failure is not a logout.
    EXPECT_TRUE(HasLoginUserRecord());
    EXPECT_TRUE(HasAuthenticationRecord());
}

// ---------------------------------------------------------------------------
// Giving up the session's records.

TEST_F(GatewayTest, CheckLoginOutOfHoursDeletesInOrderAndStopsAtTheFirstRefusal) {
    struct Case {
        const char* m_lpName;
        const char* m_lpServiceCode;
        int m_nFailCreate;    // 0: none; created normally until the client call
        int m_nRefuseDelete;  // 0: none
        std::vector<std::string> m_vcDeletes;
        const char* m_lpCode;
        const char* m_lpMessage;
        bool m_bKeyStays, m_bLoginUserStays;
    };
    // The deletions go authentication "5", key "14", login user "6", and each component is created
    // just before its own deletion. "key component" shows it: "5" is already logged when the key's
    // creation fails. A refused Delete ends the sequence but keeps the service's code and message,
    // whereas a failed creation ends it with its own message and no code.
    const Case kCases[] = {
        {"closed",
         "EOWCC_SERVICE_CLOSED",
         0,
         0,
         {"5", "14", "6"},
         "EVX107",
         "サービス時間外です。",
         false,
         false},
        {"maintenance",
         "EOWCC_ON_MAINTENANCE",
         0,
         0,
         {"5", "14", "6"},
         "EVX108",
         "メンテナンス時間中です。",
         false,
         false},
        {"authentication record not ours",
         "EOWCC_ON_MAINTENANCE",
         0,
         CIDCUA_AUTHENTICATIONMAP,
         {"5"},
         "EVX108",
         "メンテナンス時間中です。",
         true,
         true},
        {"key record not ours",
         "EOWCC_ON_MAINTENANCE",
         0,
         CIDCUA_ORMELIENCRYPTIONKEYMAP,
         {"5", "14"},
         "EVX108",
         "メンテナンス時間中です。",
         true,
         true},
        {"login-user record not ours",
         "EOWCC_SERVICE_CLOSED",
         0,
         CIDCUA_LOGINUSERMAP,
         {"5", "14", "6"},
         "EVX107",
         "サービス時間外です。",
         false,
         true},
        {"authentication component",
         "EOWCC_ON_MAINTENANCE",
         CIDCUA_AUTHENTICATIONMAP,
         0,
         {},
         nullptr,
         "認証情報インスタンスを生成できません。",
         true,
         true},
        {"key component",
         "EOWCC_ON_MAINTENANCE",
         CIDCUA_ORMELIENCRYPTIONKEYMAP,
         0,
         {"5"},
         nullptr,
         "オルメリVantel共通暗号化キーインスタンスを生成できません。",
         true,
         true},
        {"login-user component",
         "EOWCC_ON_MAINTENANCE",
         CIDCUA_LOGINUSERMAP,
         0,
         {"5", "14"},
         nullptr,
         "ログインユーザ情報インスタンスを生成できません。",
         false,
         true},
        {"another failure",
         "EOWCC_NOT_LOGIN",
         0,
         0,
         {},
         "EVX110",
         "ログインされていません。",
         true,
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        LogIn();
        g_factory.Reset();
        Backend().Reset();
        if (c.m_nRefuseDelete) g_factory.m_refuseDelete.insert(c.m_nRefuseDelete);
        // The value is copied so that the hook holds its own number and does not depend on the
        // loop variable.
        const int nFailCreate = c.m_nFailCreate;
        // The failure is switched on when the client is called, because the gateway needs
        // components earlier too. Set from the start, it could stop CheckLogin before the service
        // had answered, and the deletions would never be reached.
        Backend().SetHook([nFailCreate](const COccapRecordedCall&) {
            if (nFailCreate) g_factory.m_failCreate.insert(nFailCreate);
        });
        Backend().FailWithCode("CheckLogin", c.m_lpServiceCode);
        CUA_TIMEOUT_TYPE type = CUA_TIMEOUT_TYPE1;
        long nMinutes = 99;
        EXPECT_FALSE(m_gateway.CheckLogin(&type, &nMinutes));
        EXPECT_EQ(g_factory.m_vcDeletes, c.m_vcDeletes);
        ExpectError(c.m_lpCode, c.m_lpMessage);
        // On failure neither output is written, so the 99 minutes set before the call are still
        // there.
        EXPECT_EQ(type, CUA_TIMEOUT_TYPE1);
        EXPECT_EQ(nMinutes, 99);
        g_factory.Reset();
        // Derived from the row and not stored in it: "5" comes first in every non-empty list, so
        // the authentication record is left when nothing was tried or when its own deletion was
        // refused. For "key component" the list is {"5"} with no refusal, so it must be gone.
        EXPECT_EQ(HasAuthenticationRecord(),
                  c.m_vcDeletes.empty() || c.m_nRefuseDelete == CIDCUA_AUTHENTICATIONMAP);
        EXPECT_EQ(HasKeyRecord(), c.m_bKeyStays);
        EXPECT_EQ(HasLoginUserRecord(), c.m_bLoginUserStays);
        LogOut();
    }
}

TEST_F(GatewayTest, LogoutResultNeedsTheServiceAndAllThreeComponents) {
    struct Case {
        const char* m_lpName;
        bool m_bOnlineLogin;      // else only the login-user and key records (a cache login)
        const char* m_lpFailure;  // null: the service logs out; "!": an ordinary exception
        int m_nFailCreate;        // from the deletions on
        int m_nRefuseDelete;
        BOOL m_bResult;
        std::vector<std::string> m_vcDeletes;
        const char* m_lpCode;  // expected record; both null: nothing recorded
        const char* m_lpMessage;
    };
    // Unlike CheckLogin, a refused Delete changes nothing here. What decides is the service: after
    // it has logged out, a failed creation stops the sequence and is reported; after a refusal or
    // without a login, the sequence skips that component, goes on with the rest and keeps the
    // earlier error, if any. With the key component failing this gives {"5"} in the first case and
    // {"5", "6"} in the second.
    const Case kCases[] = {
        {"plain", true, nullptr, 0, 0, TRUE, {"5", "14", "6"}, nullptr, nullptr},
        {"Delete results are ignored",
         true,
         nullptr,
         0,
         CIDCUA_AUTHENTICATIONMAP,
         TRUE,
         {"5", "14", "6"},
         nullptr,
         nullptr},
        {"service refuses",
         true,
         "EOWCC_NOT_LOGIN",
         0,
         0,
         FALSE,
         {"5", "14", "6"},
         "EVX110",
         "ログインされていません。"},
        {"ordinary exception",
         true,
         "!",
         0,
         0,
         FALSE,
         {"5", "14", "6"},
         nullptr,
         "runtime_error : boom"},
        {"no authentication record",
         false,
         nullptr,
         0,
         0,
         FALSE,
         {"5", "14", "6"},
         nullptr,
         nullptr},
        {"key component after a service logout",
         true,
         nullptr,
         CIDCUA_ORMELIENCRYPTIONKEYMAP,
         0,
         FALSE,
         {"5"},
         nullptr,
         "オルメリVantel共通暗号化キーインスタンスを生成できません。"},
        {"login-user component after a service logout",
         true,
         nullptr,
         CIDCUA_LOGINUSERMAP,
         0,
         FALSE,
         {"5", "14"},
         nullptr,
         "ログインユーザ情報インスタンスを生成できません。"},
        {"authentication component after a service logout",
         true,
         nullptr,
         CIDCUA_AUTHENTICATIONMAP,
         0,
         FALSE,
         {},
         nullptr,
         "認証情報インスタンスを生成できません。"},
        {"key component after a refusal goes on",
         true,
         "EOWCC_NOT_LOGIN",
         CIDCUA_ORMELIENCRYPTIONKEYMAP,
         0,
         FALSE,
         {"5", "6"},
         "EVX110",
         "ログインされていません。"},
        {"authentication component without a login goes on",
         false,
         nullptr,
         CIDCUA_AUTHENTICATIONMAP,
         0,
         FALSE,
         {"14", "6"},
         nullptr,
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        if (c.m_bOnlineLogin) {
            LogIn();
        } else {
            // With no authentication record the gateway has nothing to identify itself with
            // towards the service. The local records must be cleared all the same, and the result
            // is FALSE with no error recorded.
            StoreLoginUser("");
            ASSERT_TRUE(CVexoCUAOrmeliEncryptionKeyMap1().SetOrmeliEncryptionKey(""));
        }
        g_factory.Reset();
        Backend().Reset();
        if (c.m_nRefuseDelete) g_factory.m_refuseDelete.insert(c.m_nRefuseDelete);
        if (c.m_lpFailure == nullptr)
            Backend().Succeed("Logout");
        else if (std::string(c.m_lpFailure) == "!")
            Backend().Fail("Logout", std::runtime_error("boom"));
        else
            Backend().FailWithCode("Logout", c.m_lpFailure);
        const int nFailCreate = c.m_nFailCreate;
        // The hook runs on a client call, and without an online login there is none, so for those
        // rows the failing creation has to be set directly or it would never take effect.
        if (c.m_bOnlineLogin) {
            Backend().SetHook([nFailCreate](const COccapRecordedCall&) {
                if (nFailCreate) g_factory.m_failCreate.insert(nFailCreate);
            });
        } else if (nFailCreate) {
            g_factory.m_failCreate.insert(nFailCreate);
        }
        // Plants a recognisable error so that "nothing recorded" can be checked. Without it, an
        // error left by an earlier row could not be told from one that this call recorded.
        VexoCUASetMarkerError();

        EXPECT_EQ(m_gateway.Logout(), c.m_bResult);
        // Without an online login the service must not be called at all, not even with an empty
        // authentication text.
        EXPECT_EQ(Backend().CallCount("Logout"), c.m_bOnlineLogin ? 1u : 0u);
        EXPECT_EQ(g_factory.m_vcDeletes, c.m_vcDeletes);
        if (c.m_lpCode == nullptr && c.m_lpMessage == nullptr)
            EXPECT_TRUE(VexoCUAIsMarkerError());
        else
            ExpectError(c.m_lpCode, c.m_lpMessage);
        g_factory.Reset();
        // An id counts as deleted if it was tried and not refused. In the row where "5" is
        // refused, the log holds "5" but the record must remain. A row without a refusal has 0
        // there, which equals none of the three ids.
        const auto deleted = [&c](const char* lpId) {
            for (const std::string& str : c.m_vcDeletes)
                if (str == lpId && std::to_string(c.m_nRefuseDelete) != lpId) return true;
            return false;
        };
        EXPECT_EQ(HasLoginUserRecord(), !deleted("6"));
        EXPECT_EQ(HasKeyRecord(), !deleted("14"));
        // The rows without an online login never had this record, so its absence there says
        // nothing about a deletion.
        EXPECT_EQ(HasAuthenticationRecord(), c.m_bOnlineLogin && !deleted("5"));
        LogOut();
    }
}

TEST_F(GatewayTest, LogoutByForceOfTheOwnUserDeletesKeyThenLoginUserThenAuthentication) {
    LogIn();
    // The name equals the one LogIn stored, which makes this a logout of the own session; the
    // records are given up after the service has agreed.
    ASSERT_TRUE(m_gateway.LogoutByForce("user01"));
    // A different order from CheckLogin and Logout: here the authentication record goes last,
    // after the key and the login user.
    EXPECT_EQ(g_factory.m_vcDeletes, (std::vector<std::string>{"14", "6", "5"}));
    EXPECT_FALSE(HasLoginUserRecord());
    EXPECT_FALSE(HasAuthenticationRecord());
    EXPECT_FALSE(HasKeyRecord());
    Backend().Reset();

    // A component that cannot be created after the service call: its message.
    struct Case {
        int m_nFailCreate;
        std::vector<std::string> m_vcDeletes;
        const char* m_lpMessage;
    };
    // The login-user and key components are both created before the first deletion, since the
    // failure of either leaves the log empty. The authentication component is created after those
    // two deletions, so its failure comes too late to keep the key and login-user records. A
    // caller that gets FALSE may thus find the session intact or half cleared.
    const Case kCases[] = {
        {CIDCUA_LOGINUSERMAP, {}, "ログインユーザ情報インスタンスを生成できません。"},
        {CIDCUA_ORMELIENCRYPTIONKEYMAP,
         {},
         "オルメリVantel共通暗号化キーインスタンスを生成できません。"},
        {CIDCUA_AUTHENTICATIONMAP, {"14", "6"}, "認証情報インスタンスを生成できません。"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_nFailCreate);
        LogIn();
        g_factory.Reset();
        const int nFailCreate = c.m_nFailCreate;
        // Switched on during the client call, so the gateway can still read the records it needs
        // to reach the service, and the failure falls on the creations that follow it.
        Backend().SetHook([nFailCreate](const COccapRecordedCall&) {
            g_factory.m_failCreate.insert(nFailCreate);
        });
        EXPECT_FALSE(m_gateway.LogoutByForce("user01"));
        ExpectError(nullptr, c.m_lpMessage);
        // Compares what was tried with the row's list. These rows refuse no Delete, so the entries
        // listed are also the records that are gone.
        EXPECT_EQ(g_factory.m_vcDeletes, c.m_vcDeletes);
        EXPECT_EQ(Backend().CallCount("LogoutByForce"), 1u);  // the service logout stays
        Backend().Reset();
        LogOut();
    }
}

}  // namespace
