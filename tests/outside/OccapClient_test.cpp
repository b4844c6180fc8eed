// The client library's substitute: the unconfigured backend, the scripted
// backend that tests install, and the process-wide backend switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "OccapClient.h"
#include "OccapScriptedBackend.h"
#include "VexoCUAErrorCatalogue.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// An ordinary exception of the kind a client library raises besides OccomException.
class InvalidOperationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shared authentication text for the calls that take one. The recorded form is compared with the
// literal "<auth/>" further down, in the argument check over all operations and in the password
// policy check, so the two must change together.
const OccomString kInfo(u"<auth/>");

// One row of the call table: the operation name as the backend records it, paired with a closure
// that makes the call. The tests match the name against recorded operations and known operations,
// so it has to be spelled exactly as the backend spells it.
struct CClientCall {
    const char* m_lpOperation;
    std::function<void()> m_call;  // makes a fresh client object and calls once
};

// Every client call, through the client objects, in the order of the backend interface.
std::vector<CClientCall> AllClientCalls() {
    // The order of the rows is checked: the names collected from this table must equal
    // KnownOperations() element by element. A new client call therefore needs a row here at the
    // same position as in the backend's own list, or ScriptedBackendKnowsEveryClientCall fails.
    return {
        {"Login",
         [] {
             // Login has ten text outputs and only eight variables here, so s[0] and s[1] are each
             // passed twice. That does not matter because the closure discards its outputs; which
             // value lands in which output is checked with separate variables in
             // ScriptedBackendRecordsArgumentsInOrder.
             OccomString s[8];
             OwccUsrUserAuthorityType a;
             OccomStringList w;
             int d;
             OwccUsrDataAccessAuthorityType da;
             OccapUserAuthentication().Login(u"g", u"u", u"p", OccomString(), u"", u"", u"", s[0],
                                             s[1], s[2], s[3], s[4], s[5], a, w, s[6], d, s[7], da,
                                             s[0], s[1]);
         }},
        {"LoginAndChangePassword",
         [] {
             OccomString s[8];
             OwccUsrUserAuthorityType a;
             OccomStringList w;
             int d;
             OwccUsrDataAccessAuthorityType da;
             OccapUserAuthentication().LoginAndChangePassword(
                 u"g", u"u", u"o", u"n", u"", u"", u"", u"", s[0], s[1], s[2], s[3], s[4], s[5], a,
                 w, s[6], d, s[7], da, s[0], s[1]);
         }},
        {"LoginBySSO",
         [] {
             // This variant has eleven text outputs, one more than Login, so the first three
             // variables are passed a second time.
             OccomString s[8];
             OwccUsrUserAuthorityType a;
             OccomStringList w;
             int d;
             OwccUsrDataAccessAuthorityType da;
             OccapUserAuthentication().LoginBySSO(u"g", u"saml", u"", u"", u"", u"", s[0], s[1],
                                                  s[2], s[3], s[4], s[5], a, w, s[6], d, s[7], da,
                                                  s[0], s[1], s[2]);
         }},
        {"Logout", [] { OccapUserAuthentication().Logout(kInfo); }},
        {"LogoutByForce", [] { OccapUserAuthentication().LogoutByForce(u"u", kInfo); }},
        {"CheckLogin",
         [] {
             TimeoutType t;
             int m;
             OccapUserAuthentication().CheckLogin(t, m, kInfo);
         }},
        {"ExistsLoginCacheInfo", [] { OccapUserAuthentication().ExistsLoginCacheInfo(); }},
        {"GetLoginCacheInfo",
         [] {
             // The cached variant has nine text outputs, so just s[0] is passed twice.
             OccomString s[8];
             OwccUsrUserAuthorityType a;
             OccomStringList w;
             int d;
             OwccUsrDataAccessAuthorityType da;
             OccapUserAuthentication().GetLoginCacheInfo(u"g", u"u", u"p", s[0], s[1], s[2], s[3],
                                                         s[4], s[5], a, w, s[6], d, s[7], da, s[0]);
         }},
        {"GetLoginCacheInfoBySSO",
         [] {
             OccomString s[8];
             OwccUsrUserAuthorityType a;
             OccomStringList w;
             int d;
             OwccUsrDataAccessAuthorityType da;
             OccapUserAuthentication().GetLoginCacheInfoBySSO(u"g", u"cert", u"saml", s[0], s[1],
                                                              s[2], s[3], s[4], s[5], a, w, s[6], d,
                                                              s[7], da, s[0]);
         }},
        {"GetUserListWithLoginState",
         [] {
             // The encryption key follows the authentication information in this call. That makes
             // it the exception to the rule that the authentication information comes last, and
             // the check over all operations skips it by name.
             std::optional<OccapUAUserListWithLoginState> list;
             OccapUserAuthentication().GetUserListWithLoginState(list, kInfo, {});
         }},
        {"GetUserList",
         [] {
             std::optional<OccapUAUserList> list;
             OccapUserAuthentication().GetUserList(list, kInfo);
         }},
        {"SetUserInfo",
         [] {
             OccapUserAuthentication().SetUserInfo(true, u"o", u"n", false, u"d", u"f", u"e", u"op",
                                                   u"np", OwccUsrUserAuthorityTypeGeneral,
                                                   OwccUsrDataAccessAuthorityTypeAll, true, false,
                                                   false, u"idp", OccomOptionalBool(true), kInfo);
         }},
        {"SetUserInfoBySSO",
         [] {
             OccapUserAuthentication().SetUserInfoBySSO(
                 true, u"o", u"n", false, u"d", u"f", u"e", u"op", u"np",
                 OwccUsrUserAuthorityTypeGeneral, OwccUsrDataAccessAuthorityTypeAll, true, false,
                 false, u"oldidp", u"newidp", OccomOptionalBool(false), kInfo);
         }},
        {"SetPassword",
         [] { OccapUserAuthentication().SetPassword(true, u"u", u"o", u"n", kInfo); }},
        {"InitializeUserInfo",
         [] { OccapUserAuthentication().InitializeUserInfo(u"o", u"n", kInfo); }},
        {"GetWorkgroupList",
         [] {
             std::optional<OccapUAWorkgroupList> list;
             OccapUserAuthentication().GetWorkgroupList(list, kInfo);
         }},
        {"GetWorkgroupListByUser",
         [] {
             std::optional<OccapUAWorkgroupList> list;
             OccapUserAuthentication().GetWorkgroupListByUser(u"u", list, kInfo);
         }},
        {"GetUserListByWorkgroupName",
         [] {
             std::optional<OccapUAUserList> list;
             OccapUserAuthentication().GetUserListByWorkgroupName(u"wg", list, kInfo);
         }},
        {"AddWorkgroup", [] { OccapUserAuthentication().AddWorkgroup(u"wg", u"d", kInfo); }},
        {"DeleteWorkgroupAll", [] { OccapUserAuthentication().DeleteWorkgroupAll(kInfo); }},
        {"DeleteWorkgroup", [] { OccapUserAuthentication().DeleteWorkgroup(u"wg", kInfo); }},
        {"AddWorkgroupUser",
         [] { OccapUserAuthentication().AddWorkgroupUser(u"wg", u"u", kInfo); }},
        {"DeleteWorkgroupUser",
         [] { OccapUserAuthentication().DeleteWorkgroupUser(u"wg", u"u", kInfo); }},
        {"DeleteWorkgroupUserFromAllWorkgroup",
         [] { OccapUserAuthentication().DeleteWorkgroupUserFromAllWorkgroup(u"u", kInfo); }},
        {"SetWorkgroupInfo",
         [] { OccapUserAuthentication().SetWorkgroupInfo(u"wg", u"d", kInfo); }},
        {"GetPasswordPolicy",
         [] {
             // The outputs start uninitialised, which is acceptable only because nothing in the
             // closure reads them: against the unconfigured backend the call throws before it
             // could deliver values.
             int a, b, c;
             bool n;
             OccomString e1, e2;
             OccapUserAuthentication().GetPasswordPolicy(a, b, c, n, e1, e2, kInfo);
         }},
        {"SetPasswordPolicy",
         [] {
             OccapUserAuthentication().SetPasswordPolicy(1, 2, 3, true, OccomString(), u"", kInfo);
         }},
        {"GetSSOSettingsByGroupName",
         [] {
             bool b;
             OccomString i, u, c;
             OccapUserAuthentication().GetSSOSettingsByGroupName(u"g", u"", u"", u"", u"", b, i, u,
                                                                 c);
         }},
        {"GetSSOSettings",
         [] {
             bool b;
             OccomString i, u, c;
             OccapUserAuthentication().GetSSOSettings(b, i, u, c, kInfo);
         }},
        {"SetSSOSettings",
         [] { OccapUserAuthentication().SetSSOSettings(true, u"i", u"u", u"c", kInfo); }},
        {"GetUserGrantAppServiceList",
         [] {
             std::optional<OccapUAUserGrantServiceList> list;
             OccapUserAuthentication().GetUserGrantAppServiceList(list, kInfo);
         }},
        {"GetUserGrantToolServiceList",
         [] {
             std::optional<OccapUAUserGrantServiceList> list;
             OccapUserAuthentication().GetUserGrantToolServiceList(list, kInfo);
         }},
        {"GetUserGrantService",
         [] {
             OccapUAUserGrantServiceAuthoritySetting s;
             OwccUsrUserAuthorityTypeList t;
             OccomStringList w, u;
             std::optional<OccapUAUserListWithUserGrantServiceAuthority> l;
             OccapUserAuthentication().GetUserGrantService(u"svc", s, t, w, u, l, kInfo);
         }},
        {"SetUserGrantService",
         [] {
             // The six empty lists are the lists of things to add and to delete; the call is
             // accepted with nothing in any of them. Filled lists are covered by the argument
             // recording test.
             OccapUserAuthentication().SetUserGrantService(
                 u"svc", OccapUAUserGrantServiceAuthoritySetting1, {}, {}, {}, {}, {}, {}, kInfo);
         }},
        {"GetDataAccessAuthority",
         [] {
             OwccUsrDataAccessAuthorityType d;
             OccapUserAuthentication().GetDataAccessAuthority(d, kInfo);
         }},
        {"GetLoginHistoryList", [] { OccapUserAuthentication().GetLoginHistoryList({}, kInfo); }},
        {"DeleteLoginHistory", [] { OccapUserAuthentication().DeleteLoginHistory({}, kInfo); }},
        {"InitializeUserInfoWithDetail",
         [] { OccapUserManage().InitializeUserInfoWithDetail(u"o", u"n", kInfo); }},
        {"UpdateUserInfoWithDetail",
         [] {
             OccapUserManage().UpdateUserInfoWithDetail(u"o", OccomString(), std::nullopt, false,
                                                        OccapUMKeldaUserDetail(), kInfo);
         }},
        {"ExportUserWithDetail", [] { OccapUserManage().ExportUserWithDetail({u"u"}, kInfo); }},
        {"ExportWorkgroupWithUsers",
         [] { OccapUserManage().ExportWorkgroupWithUsers({u"wg"}, kInfo); }},
    };
}

// Converts the UTF-16 error code to UTF-8 so that it can be compared with ordinary narrow
// literals, and so that a failed expectation prints readable text.
std::string CodeOf(const OccomException& e) {
    return AfxUnicodeToUtf8(e.ErrorCode.Value());
}

// A login answer in which each text differs from the others, so that two outputs delivered in the
// wrong order show up as a mismatch. The enum values and the day count also differ from what the
// calling test puts in its variables beforehand, so an output left unwritten is noticed too.
COccapLoginAnswer SampleLogin() {
    COccapLoginAnswer v;
    v.GroupKeyName = u"gk";
    v.GroupName = u"group";
    v.GroupDisplayName = u"Group";
    v.UserKeyName = u"uk";
    v.UserName = u"user";
    v.UserDisplayName = OccomString();  // a null text the caller reads as empty
    v.UserAuthorityType = OwccUsrUserAuthorityTypeAdministrator;
    v.WorkgroupKeyNames = {u"w1", u"w2"};
    v.LoginKey = u"lk";
    v.PasswordValidDays = 42;
    v.EncryptionKey = u"ZW5j";
    v.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    v.OrmeliEncryptionKey = u"b3Jt";
    v.IdpNameId = u"idp";
    v.AuthenticationInfo = u"<info/>";
    return v;
}

}  // namespace

// Numbers and pointers convert to bool implicitly, so a plain bool constructor would take 0 or a
// text literal as a flag. In calls with long runs of texts and flags, such as SetUserInfo, a
// shifted argument would then compile unnoticed; these assertions keep such conversions rejected.
static_assert(!std::is_constructible_v<OccomOptionalBool, int>);
static_assert(!std::is_constructible_v<OccomOptionalBool, const char*>);
static_assert(std::is_constructible_v<OccomOptionalBool, bool>);

// Pins down the difference between "no value" and "an empty or false value" that the rest of the
// interface relies on. A null text has a null c_str(), and it does not compare equal to an empty
// text.
TEST(OccapClient, ValueTypes) {
    EXPECT_TRUE(OccomString().IsNull());
    EXPECT_EQ(OccomString().c_str(), nullptr);
    EXPECT_FALSE(OccomString(u"").IsNull());
    EXPECT_FALSE(OccomString() == OccomString(u""));
    EXPECT_TRUE(OccomString(static_cast<const char16_t*>(nullptr)).IsNull());

    EXPECT_FALSE(OccomOptionalBool().HasValue());
    // With no value held, ValueOr gives back its fallback, here true. Below, a held false wins
    // over the same fallback, so absent and false can't be confused; Value() has no fallback and
    // throws when nothing is held.
    EXPECT_TRUE(OccomOptionalBool().ValueOr(true));
    EXPECT_THROW(OccomOptionalBool().Value(), std::logic_error);
    EXPECT_FALSE(OccomOptionalBool(false).ValueOr(true));
    EXPECT_FALSE(OccomOptionalBool(false) == OccomOptionalBool::Absent());

    EXPECT_FALSE(OccomOptionalDateTime().HasValue());
    EXPECT_THROW(OccomOptionalDateTime().Value(), std::logic_error);
    OccomDateTime dt;
    dt.Millisecond = 750;
    EXPECT_EQ(OccomOptionalDateTime(dt).Value().Millisecond, 750);
}

// The lists hand out an entry by copying its fields into the caller's variables. Valid indexes run
// from 0 to GetCount() - 1; anything else throws std::out_of_range.
TEST(OccapClient, ResultListsGiveTheirEntriesByIndex) {
    OccapUAWorkgroupList list;
    EXPECT_EQ(list.GetCount(), 0);
    list.Add({u"k0", u"n0", u"d0"});
    // The null name must come back as null and not as an empty text, which the IsNull check below
    // confirms.
    list.Add({u"k1", OccomString(), u"d1"});
    ASSERT_EQ(list.GetCount(), 2);
    OccomString k, n, d;
    list.GetListData(1, k, n, d);
    EXPECT_EQ(k.Value(), u"k1");
    EXPECT_TRUE(n.IsNull());
    EXPECT_EQ(d.Value(), u"d1");
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. The
    // negative index is tried separately because it must be rejected too, not converted to a large
    // unsigned position.
    EXPECT_THROW(list.GetListData(2, k, n, d), std::out_of_range);
    EXPECT_THROW(list.GetListData(-1, k, n, d), std::out_of_range);

    OccapUAUserGrantServiceListEntry entry;
    entry.ServiceKeyName = u"svc";
    entry.UserAuthorityTypeList = {OwccUsrUserAuthorityTypeIntermediate};
    // The entry's authority setting was never assigned, so the value read back below, Setting3, is
    // the default of a fresh entry.
    const OccapUAUserGrantServiceList services({entry});
    OccomString key;
    OccapUAUserGrantServiceAuthoritySetting setting;
    OwccUsrUserAuthorityTypeList types;
    // The leftover element shows that GetListData replaces the contents of an output list: the
    // entry has no workgroups, so "stale" must be gone afterwards. If it appended instead, a
    // caller reusing its variables in a loop would collect entries from earlier rows.
    OccomStringList workgroups{u"stale"}, users;
    services.GetListData(0, key, setting, types, workgroups, users);
    EXPECT_EQ(key.Value(), u"svc");
    EXPECT_EQ(setting, OccapUAUserGrantServiceAuthoritySetting3);
    EXPECT_THAT(types, ElementsAre(OwccUsrUserAuthorityTypeIntermediate));
    EXPECT_TRUE(workgroups.empty());
}

TEST(OccapClient, UnconfiguredBackendFailsEveryCallSayingNoServiceIsConfigured) {
    COccapBackendScope scope(nullptr);  // the unconfigured backend, whatever was installed
    for (const CClientCall& c : AllClientCalls()) {
        SCOPED_TRACE(c.m_lpOperation);
        const std::string strOperation = c.m_lpOperation;
        if (strOperation == "ExistsLoginCacheInfo") {
            EXPECT_FALSE(OccapUserAuthentication().ExistsLoginCacheInfo());
            continue;
        }
        // No service, so no login cache either.
        const std::string strExpected =
            (strOperation == "GetLoginCacheInfo" || strOperation == "GetLoginCacheInfoBySSO")
                ? "EOCCAP_ULC_NOT_FOUND"
                : "EOCCAP_SERVICE_NOT_CONFIGURED";
        try {
            c.m_call();
            ADD_FAILURE() << "the call succeeded";
        } catch (const OccomException& e) {
            EXPECT_EQ(CodeOf(e), strExpected);
            EXPECT_THAT(AfxUnicodeToUtf8(e.ErrorMessage.Value()),
                        HasSubstr("no authentication service"));
        }
    }
}

TEST(OccapClient, UnconfiguredBackendKeepsTheNetworkCodeAndTellsTheCause) {
    COccapBackendScope scope(nullptr);
    try {
        OccapUserAuthentication().Logout(kInfo);
        FAIL() << "the call succeeded";
    } catch (const OccomException& e) {
        // The code stays the network rule's (the cache offer goes by it); the
        // message is the cause, not the network's text.
        CString strCode, strMessage;
        EXPECT_TRUE(SetCommError(e, FALSE, strCode, strMessage));
        EXPECT_EQ(strCode, "EVX124");
        EXPECT_THAT(std::string(strMessage.GetString()),
                    HasSubstr("(no authentication service is configured in this process)"));
        EXPECT_THAT(
            std::string(strMessage.GetString()),
            Not(HasSubstr(AfxUtf8ToAnsi("インターネットへの接続に失敗しました。").GetString())));
        EXPECT_TRUE(SetCommError(e, TRUE, strCode, strMessage));
        EXPECT_EQ(strCode, "EVX123");
    }
}

// Checks the table and the scripted backend against each other in both directions. Each client
// call must reach the backend as exactly one operation of the same name, and the backend must not
// know an operation that the table lacks.
TEST(OccapClient, ScriptedBackendKnowsEveryClientCall) {
    COccapScriptedBackendScope backend;
    std::vector<std::string> vcExpected;
    for (const CClientCall& c : AllClientCalls()) {
        SCOPED_TRACE(c.m_lpOperation);
        vcExpected.push_back(c.m_lpOperation);
        // Without clearing, the record would grow with each row and the comparison with a single
        // name below would fail from the second row on.
        backend->ClearCalls();
        // Nothing has been scripted, so this also shows that each operation succeeds by default.
        EXPECT_NO_THROW(c.m_call());
        EXPECT_THAT(backend->OperationNames(), ElementsAre(c.m_lpOperation));
        const std::vector<COccapRecordedCall> calls = backend->Calls();
        // This has to be an ASSERT: the lines below index calls[0], which would be out of bounds
        // if nothing had been recorded.
        ASSERT_EQ(calls.size(), 1u);
        // Every call that carries the authentication information carries it last.
        if (calls[0].HasArg("authenticationInfo") &&
            calls[0].m_strOperation != "GetUserListWithLoginState") {
            EXPECT_EQ(calls[0].ArgNames().back(), "authenticationInfo");
            EXPECT_EQ(calls[0].Arg("authenticationInfo"), "<auth/>");
        }
    }
    // Compares order as well as content, so a row in the wrong place fails here even if each
    // single call above passed.
    EXPECT_EQ(COccapScriptedBackend::KnownOperations(), vcExpected);
}

TEST(OccapClient, ScriptedBackendRecordsArgumentsInOrder) {
    COccapScriptedBackendScope backend;
    backend->Answer("Login", SampleLogin());

    OccomString groupKeyName, groupName, groupDisplayName, userKeyName, userName, userDisplayName,
        loginKey, encryptionKey, ormeliKey, info;
    OwccUsrUserAuthorityType authority = OwccUsrUserAuthorityTypeGeneral;
    OccomStringList workgroups;
    int nDays = 0;
    OwccUsrDataAccessAuthorityType dataAccess = OwccUsrDataAccessAuthorityTypeLimited;
    // The proxy address is null while the proxy user name is empty. The pair is chosen to check
    // that the record keeps the two apart.
    OccapUserAuthentication().Login(u"grp", u"usr", u"pw", OccomString(), u"", u"ppw", u"dom",
                                    groupKeyName, groupName, groupDisplayName, userKeyName,
                                    userName, userDisplayName, authority, workgroups, loginKey,
                                    nDays, encryptionKey, dataAccess, ormeliKey, info);

    // Only the inputs are recorded. Login takes many more parameters, but the outputs don't appear
    // among the argument names, so seven entries remain.
    const COccapRecordedCall call = backend->LastCall("Login");
    EXPECT_THAT(call.ArgNames(), ElementsAre("groupName", "userName", "password", "proxyAddress",
                                             "proxyUserName", "proxyPassword", "proxyDomain"));
    // Null and empty texts stay apart.
    EXPECT_THAT(call.ArgTexts(), ElementsAre("grp", "usr", "pw", "(null)", "", "ppw", "dom"));
    // The text form alone can't prove a null, since a real text could also read "(null)". The
    // typed value settles it.
    EXPECT_TRUE(call.Value<OccomString>("proxyAddress").IsNull());
    EXPECT_FALSE(call.Value<OccomString>("proxyUserName").IsNull());

    EXPECT_EQ(groupKeyName.Value(), u"gk");
    EXPECT_EQ(groupName.Value(), u"group");
    EXPECT_EQ(groupDisplayName.Value(), u"Group");
    EXPECT_EQ(userKeyName.Value(), u"uk");
    EXPECT_EQ(userName.Value(), u"user");
    EXPECT_TRUE(userDisplayName.IsNull());
    EXPECT_EQ(authority, OwccUsrUserAuthorityTypeAdministrator);
    EXPECT_THAT(workgroups, ElementsAre(OccomString(u"w1"), OccomString(u"w2")));
    EXPECT_EQ(loginKey.Value(), u"lk");
    EXPECT_EQ(nDays, 42);
    EXPECT_EQ(encryptionKey.Value(), u"ZW5j");
    EXPECT_EQ(dataAccess, OwccUsrDataAccessAuthorityTypeAll);
    EXPECT_EQ(ormeliKey.Value(), u"b3Jt");
    EXPECT_EQ(info.Value(), u"<info/>");

    // Records, lists, optional values and key bytes have a text form of their own.
    OccapUMKeldaUser user;
    user.UserName = u"u1";
    user.AllowVantelAccountLoginFlag = OccomOptionalBool(true);
    // The user is given and the user detail is absent, so that one call shows both states of an
    // optional record. The absent one is written "(absent)", which differs from the "(null)" of a
    // null text.
    OccapUserManage().UpdateUserInfoWithDetail(u"old", OccomString(), user, true, std::nullopt,
                                               kInfo);
    const COccapRecordedCall update = backend->LastCall("UpdateUserInfoWithDetail");
    EXPECT_THAT(update.Arg("user"), HasSubstr("UserName=u1;"));
    // Fields are written as name=value, separated by semicolons and enclosed in braces. The
    // closing brace directly after true shows that this flag is the last field of the record.
    EXPECT_THAT(update.Arg("user"), HasSubstr("AllowVantelAccountLoginFlag=true}"));
    EXPECT_EQ(update.Arg("userDetail"), "(absent)");
    EXPECT_EQ(update.Arg("oldPassword"), "(null)");
    EXPECT_EQ(update.Arg("userKeyNameUpdateFlag"), "true");
    // The typed value is asked for with its optional wrapper, matching the type of the parameter
    // and not just the record inside it.
    EXPECT_EQ(update.Value<std::optional<OccapUMKeldaUser>>("user"), user);

    OccapUserAuthentication().SetUserGrantService(
        u"svc", OccapUAUserGrantServiceAuthoritySetting2,
        {OwccUsrUserAuthorityTypeAdministrator, OwccUsrUserAuthorityTypeGeneral}, {},
        {u"wg", OccomString()}, {}, {}, {}, kInfo);
    const COccapRecordedCall grant = backend->LastCall("SetUserGrantService");
    EXPECT_EQ(grant.Arg("ugsSetting"), "2");
    // Enum values are recorded as their numbers, so Administrator and General appear as 0 and 2.
    // Lists use square brackets and commas, an empty list is "[]", and a null text inside a list
    // keeps its own "(null)" mark.
    EXPECT_EQ(grant.Arg("addUserAuthorityTypeList"), "[0,2]");
    EXPECT_EQ(grant.Arg("delUserAuthorityTypeList"), "[]");
    EXPECT_EQ(grant.Arg("addWorkgroupKeyNameList"), "[wg,(null)]");

    // The key is written as two lowercase hex digits per byte in index order: key[0] = 0xab gives
    // the leading "ab" and key[15] = 0x01 gives the closing "01", with its leading zero kept.
    OccapEncryptionKeyBytes key{};
    key[0] = 0xab;
    key[15] = 0x01;
    std::optional<OccapUAUserListWithLoginState> list;
    OccapUserAuthentication().GetUserListWithLoginState(list, kInfo, key);
    EXPECT_EQ(backend->LastCall("GetUserListWithLoginState").Arg("encryptionKey"),
              "ab000000000000000000000000000001");

    OwcapLoginHistoryFilterCondition condition;
    // Only the year and the milliseconds are set. The rest comes from the defaults, so DateStart
    // reads 2024-01-01 00:00:00.005 with the milliseconds padded to three digits, and the
    // untouched DateEnd reads as the first day of year 1.
    condition.DateStart.Year = 2024;
    condition.DateStart.Millisecond = 5;
    OccapUserAuthentication().DeleteLoginHistory(condition, kInfo);
    EXPECT_EQ(backend->LastCall("DeleteLoginHistory").Arg("condition"),
              "{DateStart=2024-01-01 00:00:00.005;DateEnd=0001-01-01 00:00:00.000;"
              "AccountType=0;UserKeyName=(null)}");

    // A null address travels as absent, an empty one as empty.
    OccapUserAuthentication().SetPasswordPolicy(3, 6, 5, true, OccomString(), u"", kInfo);
    const COccapRecordedCall policy = backend->LastCall("SetPasswordPolicy");
    EXPECT_THAT(policy.ArgTexts(), ElementsAre("3", "6", "5", "true", "(null)", "", "<auth/>"));
    EXPECT_TRUE(policy.Value<OccomString>("newDeviceNotificationEmail1").IsNull());
    EXPECT_FALSE(policy.Value<OccomString>("newDeviceNotificationEmail2").IsNull());

    // A mistyped argument name, or an operation that was not called, throws instead of giving an
    // empty result. A test that asks the wrong question therefore fails rather than passing by
    // accident.
    EXPECT_THROW(call.Arg("nonexistent"), std::out_of_range);
    EXPECT_THROW(backend->LastCall("Logout"), std::out_of_range);
}

TEST(OccapClient, ScriptedBackendAnswersOnceThenStanding) {
    COccapScriptedBackendScope backend;
    // The standing answer is set first and the single-use one second, yet the single-use answer is
    // served first. The three calls give false, true, true: the first uses up the false, and the
    // standing true then stays in force.
    backend->Answer("ExistsLoginCacheInfo", true);
    backend->AnswerOnce("ExistsLoginCacheInfo", false);
    OccapUserAuthentication client;
    EXPECT_FALSE(client.ExistsLoginCacheInfo());
    EXPECT_TRUE(client.ExistsLoginCacheInfo());
    EXPECT_TRUE(client.ExistsLoginCacheInfo());

    // The failure is used up by the first Logout. No standing answer was set for it, so the second
    // Logout falls back to the default success.
    backend->FailWithCodeOnce("Logout", "EOWCC_NOT_LOGIN", "not logged in");
    try {
        client.Logout(kInfo);
        ADD_FAILURE() << "the call succeeded";
    } catch (const OccomException& e) {
        EXPECT_EQ(CodeOf(e), "EOWCC_NOT_LOGIN");
        EXPECT_EQ(e.ErrorMessage.Value(), u"not logged in");
    }
    EXPECT_NO_THROW(client.Logout(kInfo));

    // A standing failure, an ordinary exception of a custom type, then success again.
    backend->Fail("DeleteWorkgroupAll", InvalidOperationException("abc"));
    // The exception must arrive with its own type, not reduced to std::runtime_error, and the
    // second call shows that a standing failure isn't used up.
    EXPECT_THROW(client.DeleteWorkgroupAll(kInfo), InvalidOperationException);
    EXPECT_THROW(client.DeleteWorkgroupAll(kInfo), InvalidOperationException);
    backend->Succeed("DeleteWorkgroupAll");
    EXPECT_NO_THROW(client.DeleteWorkgroupAll(kInfo));
    // Two failed calls and one successful one. Succeed changes the answer but leaves the count and
    // the record alone.
    EXPECT_EQ(backend->CallCount("DeleteWorkgroupAll"), 3u);

    // Failed calls are recorded like the others.
    EXPECT_THAT(backend->OperationNames(),
                ElementsAre("ExistsLoginCacheInfo", "ExistsLoginCacheInfo", "ExistsLoginCacheInfo",
                            "Logout", "Logout", "DeleteWorkgroupAll", "DeleteWorkgroupAll",
                            "DeleteWorkgroupAll"));
}

TEST(OccapClient, ScriptedBackendDefaultsAndListAnswers) {
    COccapScriptedBackendScope backend;
    OccapUserAuthentication client;

    // Unscripted list calls deliver an empty list, not an absent one.
    std::optional<OccapUAUserList> list;
    // The variable starts out absent, so having a value afterwards proves that the call wrote to
    // it.
    client.GetUserList(list, kInfo);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_TRUE(client.GetLoginHistoryList({}, kInfo).has_value());
    EXPECT_EQ(client.DeleteLoginHistory({}, kInfo), 0);

    // A list may be given with or without its optional wrapper; absent is explicit.
    OccapUAUserListEntry entry;
    entry.UserName = u"u1";
    // Single-use answers queue up and are served in the order they were added: the next call gets
    // the list with one entry, and the one after that gets the absent list.
    backend->AnswerOnce("GetUserList", OccapUAUserList({entry}));
    backend->AnswerOnce("GetUserList", std::optional<OccapUAUserList>());
    client.GetUserList(list, kInfo);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->GetCount(), 1);
    // The variable still holds the list from the previous call, so this also shows that an absent
    // answer clears what was there.
    client.GetUserList(list, kInfo);
    EXPECT_FALSE(list.has_value());

    backend->Answer("ExportWorkgroupWithUsers", std::optional<OccapUMWorkgroupWithUsersList>());
    EXPECT_FALSE(OccapUserManage().ExportWorkgroupWithUsers({}, kInfo).has_value());

    COccapSSOSettingsAnswer sso;
    // Delivered becomes the return value of the call and does not hold back the other outputs: the
    // call returns false, yet the issuer is written. The flag starts as true so that the false
    // from the answer is visible as a write.
    sso.Delivered = false;
    sso.Issuer = u"issuer";
    backend->Answer("GetSSOSettingsByGroupName", sso);
    bool bUseSSO = true;
    OccomString issuer, url, cert;
    EXPECT_FALSE(
        client.GetSSOSettingsByGroupName(u"g", u"", u"", u"", u"", bUseSSO, issuer, url, cert));
    EXPECT_FALSE(bUseSSO);
    EXPECT_EQ(issuer.Value(), u"issuer");

    // Mistakes in the script surface in the test, not as a failing call.
    EXPECT_THROW(backend->Answer("GetUserList", 3), std::invalid_argument);
    EXPECT_THROW(backend->Answer("Logout", true), std::invalid_argument);
    EXPECT_THROW(backend->Answer("NoSuchCall", true), std::invalid_argument);
    EXPECT_THROW(backend->FailWithCode("NoSuchCall", "X"), std::invalid_argument);
}

TEST(OccapClient, ScriptedBackendCanWriteOutputsBeforeFailing) {
    COccapScriptedBackendScope backend;
    COccapPasswordPolicyAnswer policy;
    policy.PasswordHistoryCount = 5;
    policy.PasswordExpiryMonth = 6;
    policy.AccountLockInputErrorCount = 7;
    // Scripts a call that fills its outputs and then throws, for testing callers that might use
    // values from a call that failed.
    backend->AnswerThenFail("GetPasswordPolicy", policy,
                            OccomException(u"EOWCC_INTERNAL_SERVER_ERROR", u"late"));
    int nHistory = 0, nExpiry = 0, nLock = 0;
    // Starts as true because the answer leaves its notification flag at the default false. Reading
    // false afterwards shows that this output was written as well.
    bool bNotify = true;
    OccomString e1, e2;
    EXPECT_THROW(OccapUserAuthentication().GetPasswordPolicy(nHistory, nExpiry, nLock, bNotify, e1,
                                                             e2, kInfo),
                 OccomException);
    EXPECT_EQ(nHistory, 5);
    EXPECT_EQ(nExpiry, 6);
    EXPECT_EQ(nLock, 7);
    EXPECT_FALSE(bNotify);

    // A plain failure writes nothing.
    backend->FailWithCode("CheckLogin", "EOWCC_ON_MAINTENANCE");
    // Both variables get recognisable starting values, 9 and -1. Finding them unchanged after the
    // exception proves that this kind of failure leaves the outputs alone.
    TimeoutType type = static_cast<TimeoutType>(9);
    int nMinutes = -1;
    EXPECT_THROW(OccapUserAuthentication().CheckLogin(type, nMinutes, kInfo), OccomException);
    EXPECT_EQ(static_cast<int>(type), 9);
    EXPECT_EQ(nMinutes, -1);
}

TEST(OccapClient, HookSeesTheCallBeforeItIsAnswered) {
    COccapScriptedBackendScope backend;
    std::vector<std::string> vcSeen;
    // The hook receives the call with its arguments already recorded. It notes the call before it
    // throws, so the failing call appears in the list too, and its exception reaches the caller
    // unchanged.
    backend->SetHook([&](const COccapRecordedCall& call) {
        vcSeen.push_back(call.m_strOperation + ":" + call.Arg("userName"));
        if (call.Arg("userName") == "boom") throw InvalidOperationException("from hook");
    });
    OccapUserAuthentication client;
    client.LogoutByForce(u"alice", kInfo);
    EXPECT_THROW(client.LogoutByForce(u"boom", kInfo), InvalidOperationException);
    EXPECT_THAT(vcSeen, ElementsAre("LogoutByForce:alice", "LogoutByForce:boom"));
    // Reset drops the recorded calls and the hook together. The next call uses the name that made
    // the hook throw, so it would fail if the hook were still installed.
    backend->Reset();
    EXPECT_TRUE(backend->Calls().empty());
    client.LogoutByForce(u"boom", kInfo);  // the hook is gone
}

// A client object picks its backend when it is constructed, not at each call. Code that holds on
// to a client therefore doesn't notice a later switch, and a test has to install its backend
// before the client is made.
TEST(OccapClient, ClientObjectsKeepTheBackendTheyWereMadeWith) {
    COccapScriptedBackendScope first;
    first->Answer("ExistsLoginCacheInfo", true);
    OccapUserAuthentication client;
    {
        COccapScriptedBackendScope second;
        EXPECT_TRUE(client.ExistsLoginCacheInfo());                      // still the first backend
        // The second backend has no script for this operation and gives the default false, while
        // the first was told to answer true. The result alone shows which of the two was asked.
        EXPECT_FALSE(OccapUserAuthentication().ExistsLoginCacheInfo());  // a new object: second
        EXPECT_EQ(second->CallCount("ExistsLoginCacheInfo"), 1u);
    }
    // Only the call through the old client counts here; the one through the new object went to the
    // second backend.
    EXPECT_EQ(first->CallCount("ExistsLoginCacheInfo"), 1u);
    // The second scope put the first backend back.
    EXPECT_EQ(OccapGetClientBackend().get(), first.Shared().get());
}

TEST(OccapClient, ScopesRestoreThePreviousBackend) {
    const std::shared_ptr<OccapClientBackend> pBefore = OccapGetClientBackend();
    // The getter gives an object even though this test has installed nothing yet. ASSERT is used
    // because the later comparisons would mean little with a null pointer.
    ASSERT_NE(pBefore, nullptr);
    {
        COccapScriptedBackendScope outer;
        EXPECT_EQ(OccapGetClientBackend().get(), outer.Shared().get());
        {
            // Passing null selects the unconfigured backend and does not leave the process without
            // one, so the getter still returns an object, different from the outer one.
            COccapBackendScope inner(nullptr);
            EXPECT_NE(OccapGetClientBackend(), nullptr);
            EXPECT_NE(OccapGetClientBackend().get(), outer.Shared().get());
            EXPECT_FALSE(OccapUserAuthentication().ExistsLoginCacheInfo());
        }
        EXPECT_EQ(OccapGetClientBackend().get(), outer.Shared().get());
    }
    // Scopes undo themselves in reverse order: leaving the inner one brings back the outer
    // backend, and leaving the outer one brings back whatever was installed before the test.
    EXPECT_EQ(OccapGetClientBackend(), pBefore);
    // Setting returns the backend it replaces.
    auto pScripted = std::make_shared<COccapScriptedBackend>();
    EXPECT_EQ(OccapSetClientBackend(pScripted), pBefore);
    // Besides checking the return value, this puts the earlier backend back. The switch is
    // process-wide and no scope guards these two lines, so otherwise the scripted backend would
    // stay installed for later tests.
    EXPECT_EQ(OccapSetClientBackend(pBefore), pScripted);
}

// One thread keeps switching the process-wide backend while four others make clients and call
// through them. The counts at the end must agree, which shows that each call was answered by one
// whole backend and that none was lost or counted twice.
TEST(OccapClient, BackendSwapIsSafeWhileOtherThreadsCall) {
    // The swapping thread changes the backend without restoring it, so this scope is what brings
    // back the earlier one when the test ends.
    COccapBackendScope restore(nullptr);
    constexpr int kCallers = 4;
    constexpr int kCallsPerCaller = 400;
    constexpr int kSwaps = 400;
    // The vector holds a reference to each backend for the whole test. They outlive their time as
    // the installed backend, and their call counts can still be read after the threads have
    // finished.
    std::vector<std::shared_ptr<COccapScriptedBackend>> vcBackends;
    for (int i = 0; i < 3; ++i) {
        vcBackends.push_back(std::make_shared<COccapScriptedBackend>());
        vcBackends.back()->Answer("ExistsLoginCacheInfo", true);
    }
    std::atomic<int> nFromScripted{0};
    std::atomic<int> nFromUnconfigured{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kSwaps; ++i) {
            // Every fourth swap selects the unconfigured backend, 100 of the 400; the others
            // rotate through the three scripted ones. For i = 0 to 7 the sequence is 0, 1, 2,
            // none, 1, 2, 0, none.
            if (i % 4 == 3) {
                OccapSetClientBackend(nullptr);
            } else {
                OccapSetClientBackend(vcBackends[static_cast<size_t>(i) % vcBackends.size()]);
            }
        }
    });
    for (int t = 0; t < kCallers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsPerCaller; ++i) {
                // The client is made inside the loop because it keeps the backend it was
                // constructed with. A single client per thread would stay with one backend and
                // never meet a swap.
                OccapUserAuthentication client;
                if (client.ExistsLoginCacheInfo()) {
                    ++nFromScripted;
                } else {
                    ++nFromUnconfigured;
                }
            }
        });
    }
    // All threads must be joined before the counts are read, and before the locals they capture by
    // reference go out of scope.
    for (std::thread& thread : threads) thread.join();

    size_t nRecorded = 0;
    for (const auto& pBackend : vcBackends)
        nRecorded += pBackend->CallCount("ExistsLoginCacheInfo");
    // Four callers with 400 calls each make 1600 answers, and each answer raised exactly one of
    // the two counters. How they divide depends on thread timing, so only the sum is checked.
    EXPECT_EQ(nFromScripted + nFromUnconfigured, kCallers * kCallsPerCaller);
    // Every call answered true was recorded by exactly one scripted backend.
    EXPECT_EQ(nRecorded, static_cast<size_t>(nFromScripted.load()));
}
