// Users, workgroups, SSO settings, grants and rights, against a running
// vexo-authd.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

namespace vexoauthd::test {
namespace {

// The fixture and the isolation test both give ivan this password. Later steps log in with it
// again to prove that an account was, or was not, changed in between.
const char* const kUserPassword = "Us3r-Secret!";
// Quotes, a semicolon and SQL keywords are plain data here. Tests store such names, log in with
// them and expect them back unchanged, so splicing a name into SQL or JSON text would make them
// fail.
const char* const kNastyName = "O'Brien \"x\"; DROP TABLE users;--";
// Adds the LIKE wildcards % and _ and one backslash, written as two in the literal. Workgroup
// lookups must match the name exactly and not as a pattern.
const char* const kNastyWorkgroup = "Robert'); DELETE FROM workgroups; -- %_\\";

// Takes the user's current list entry, so a test overrides just the fields it is about. The tests
// pass true with the user's own password for self-service, and false with an empty old password
// for a change by the administrator.
json SetUserInfoBody(const json& e, bool bLoginUser, const std::string& lpOldPassword) {
    return SetUserInfoFrom(e, bLoginUser, lpOldPassword);
}

// GoogleTest builds a new fixture object for each test, so m_d and both tokens are set up again
// each time. No test may count on users, workgroups or settings that another test made.
class VexoAuthdAdmin : public ::testing::Test {
protected:
    // ivan has to exist before a token can be asked for in his name. The fatal ASSERT in SetUp
    // also keeps the test body from running when the service did not start.
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        m_d.AddUser("ivan", kUserPassword);
        m_strAdmin = m_d.AdminToken();
        // This leaves ivan logged in when the test body begins. Tests that reset his account must
        // log him out first, and the login-state test counts on this open session.
        m_strIvan = m_d.Token("ivan", kUserPassword);
    }
    // Asks the service again on each call, with the administrator's token. A json value taken
    // earlier keeps the old state, which lets a test compare a user before and after a change.
    json Users() { return m_d.Call("GetUserList", json::object(), m_strAdmin).m_body["UserList"]; }
    // Gives a null json value when no user has that name, so callers test for absence with
    // is_null().
    json User(const std::string& name) { return FindByName(Users(), name); }

    CAuthd m_d;
    std::string m_strAdmin;
    std::string m_strIvan;
};

// The caller's tier must be judged before the request's content. Workgroup "w" and service
// "app.one" do not exist in this test, yet the answer has to be the refusal and not a not-found
// code.
TEST_F(VexoAuthdAdmin, GeneralUserIsRefusedEveryAdministration) {
    json any = json::object();
    // The range from 2000 to 2999 takes in the present whenever the test runs, so the dates give
    // no reason of their own for a refusal.
    json filter = {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2999-01-01T00:00:00Z"},
                   {"AccountType", 0},
                   {"UserKeyName", nullptr}};
    // LoginUser is false in the SetUserInfo and SetPassword bodies, which makes them changes to
    // somebody else. With true, SetUserInfo is self-service, which the next test shows to be open
    // to ivan.
    struct {
        const char* op;
        json body;
    } cases[] = {
        {"SetUserInfo", SetUserInfoBody(User("seat001"), false, "")},
        {"SetPassword",
         {{"LoginUser", false},
          {"UserName", "seat001"},
          {"OldPassword", ""},
          {"NewPassword", "Given-Pass-1"}}},
        {"InitializeUserInfo", {{"OldUserName", "seat001"}, {"NewUserName", "x1"}}},
        {"InitializeUserInfoWithDetail", {{"OldUserName", "seat001"}, {"NewUserName", "x1"}}},
        {"UpdateUserInfoWithDetail",
         {{"OldUserName", "seat001"},
          {"OldPassword", nullptr},
          {"User", nullptr},
          {"UserKeyNameUpdateFlag", false},
          {"UserDetail", nullptr}}},
        {"ExportUserWithDetail", {{"UserNameList", json::array()}}},
        {"AddWorkgroup", {{"WorkgroupName", "w"}, {"WorkgroupDisplayName", ""}}},
        {"DeleteWorkgroupAll", any},
        {"DeleteWorkgroup", {{"WorkgroupName", "w"}}},
        {"AddWorkgroupUser", {{"WorkgroupName", "w"}, {"UserName", "ivan"}}},
        {"DeleteWorkgroupUser", {{"WorkgroupName", "w"}, {"UserName", "ivan"}}},
        {"DeleteWorkgroupUserFromAllWorkgroup", {{"UserName", "ivan"}}},
        {"SetWorkgroupInfo", {{"WorkgroupName", "w"}, {"NewWorkgroupDisplayName", "x"}}},
        {"SetPasswordPolicy",
         {{"PasswordHistoryCount", 0},
          {"PasswordExpiryMonth", 0},
          {"AccountLockInputErrorCount", 0},
          {"NewDeviceNotification", false},
          {"NewDeviceNotificationEmail1", nullptr},
          {"NewDeviceNotificationEmail2", nullptr}}},
        {"SetSSOSettings", {{"UseSSO", false}, {"Issuer", ""}, {"Url", ""}, {"CertKey", ""}}},
        {"SetUserGrantService",
         {{"ServiceKeyName", "app.one"},
          {"UgsAuthorityType", 1},
          {"AddUserAuthorityTypeList", json::array()},
          {"DelUserAuthorityTypeList", json::array()},
          {"AddWorkgroupKeyNameList", json::array()},
          {"DelWorkgroupKeyNameList", json::array()},
          {"AddUserKeyNameList", json::array()},
          {"DelUserKeyNameList", json::array()}}},
        {"GetLoginHistoryList", filter},
        {"DeleteLoginHistory", filter},
        {"LogoutByForce", {{"UserName", kAdmin}}},
    };
    for (const auto& c : cases) {
        // The checks in this loop do not end the test on failure, so one run reports each
        // operation that is wrongly open, and the trace says which one it was.
        SCOPED_TRACE(c.op);
        CAnswer a = m_d.Call(c.op, c.body, m_strIvan);
        EXPECT_EQ(403, a.m_nStatus);
        EXPECT_EQ("EOWCC_INVALID_OPERATION", a.Code());
    }
    // Reading stays open to every user of the group.
    for (const char* op : {"GetUserList", "GetWorkgroupList", "GetPasswordPolicy", "GetSSOSettings",
                           "GetUserGrantAppServiceList", "GetDataAccessAuthority", "CheckLogin"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(200, m_d.Call(op, any, m_strIvan).m_nStatus);
    }
    // This scale is not that of UserAuthorityType: the administrator reads 1 here, while the tier
    // granted to administrators in ServiceGrants is 0.
    EXPECT_EQ(2, m_d.Call("GetDataAccessAuthority", any, m_strIvan).m_body["DataAccessAuthority"]);
    EXPECT_EQ(1, m_d.Call("GetDataAccessAuthority", any, m_strAdmin).m_body["DataAccessAuthority"]);
}

// After one change succeeds, the refusals start from copies of that accepted body with one aspect
// altered, so each error code can be traced to that alteration. The cases for another user and for
// the administrator build their own bodies.
TEST_F(VexoAuthdAdmin, SelfServiceChangesOnlyWhatAUserMayChange) {
    // Kept from before the changes, because its UserKeyName is compared again after the rename.
    json me = User("ivan");
    json body = SetUserInfoBody(me, true, kUserPassword);
    body["NewUserDisplayName"] = "Ivan \"the\" Great";
    body["NewEMail"] = "ivan@example.com";
    CAnswer a = m_d.Call("SetUserInfo", body, m_strIvan);
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    // Read back through the user list and not from the reply, so the change must really be stored,
    // with its quotes intact.
    EXPECT_EQ("Ivan \"the\" Great", User("ivan")["UserDisplayName"]);

    json wrong = body;
    wrong["OldPassword"] = "Not-Mine-1";
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", m_d.Call("SetUserInfo", wrong, m_strIvan).Code());
    // The old password is still the right one here, so the refusal can only come from the attempt
    // to move to tier 0.
    json promote = body;
    promote["NewUserAuthorityType"] = 0;
    EXPECT_EQ("EOWCC_INVALID_OPERATION", m_d.Call("SetUserInfo", promote, m_strIvan).Code());
    // The body describes seat001 but claims to be the logged-in user. The claim must agree with
    // the token's own user, and ivan's correct password does not make up for it.
    json other = SetUserInfoBody(User("seat001"), true, kUserPassword);
    EXPECT_EQ("EOWCC_INVALID_OPERATION", m_d.Call("SetUserInfo", other, m_strIvan).Code());
    json badMail = body;
    badMail["NewEMail"] = "ivan at example";
    EXPECT_EQ("EOWCC_INVALID_EMAIL_DATA", m_d.Call("SetUserInfo", badMail, m_strIvan).Code());
    // The update flag is set together with the new name, as in the rename below. The leading space
    // must be refused and not silently trimmed.
    json badName = body;
    badName["UserKeyNameUpdateFlag"] = true;
    badName["NewUserName"] = " padded";
    EXPECT_EQ("EOWCC_INVALID_USERNAME_DATA", m_d.Call("SetUserInfo", badName, m_strIvan).Code());
    json badDisplay = body;
    badDisplay["NewUserDisplayName"] = "line\nbreak";
    EXPECT_EQ("EOWCC_INVALID_USERDISPLAYNAME_DATA",
              m_d.Call("SetUserInfo", badDisplay, m_strIvan).Code());
    // This fixes only that 200 characters are too many. It does not say where the limit lies, so a
    // changed limit below 200 would go unnoticed here.
    json badF = body;
    badF["NewUserDisplayNameF"] = std::string(200, 'k');
    EXPECT_EQ("EOWCC_INVALID_USERDISPLAYNAME_F_DATA",
              m_d.Call("SetUserInfo", badF, m_strIvan).Code());

    // The first attempt uses a name that is taken and must leave ivan as he was, because the
    // second attempt with "ivan2" is sent on the same token and has to succeed.
    json rename = body;
    rename["UserKeyNameUpdateFlag"] = true;
    rename["NewUserName"] = kAdmin;
    EXPECT_EQ("EOWCC_USER_ALREADY_EXIST", m_d.Call("SetUserInfo", rename, m_strIvan).Code());
    rename["NewUserName"] = "ivan2";
    ASSERT_EQ(200, m_d.Call("SetUserInfo", rename, m_strIvan).m_nStatus);
    // The key stays the same when the name changes. Grants and login history filters refer to
    // users by this key, so a new key would cut a renamed user off from them.
    EXPECT_EQ(me["UserKeyName"], User("ivan2")["UserKeyName"]);
    EXPECT_EQ(200, m_d.Login("ivan2", kUserPassword).m_nStatus);

    // The administrator cannot demote themselves, the last administrator.
    json self = SetUserInfoBody(User(kAdmin), false, "");
    self["NewUserAuthorityType"] = 2;
    EXPECT_EQ("EOWCC_NOCHANGE_USERAUTHORITYTYPE", m_d.Call("SetUserInfo", self, m_strAdmin).Code());
}

// Both change requests judge a new password against the name the change gives,
// and look the user up before they read the parts of the change.
TEST_F(VexoAuthdAdmin, ChangeRequestsCheckTheNewPasswordAgainstTheNewName) {
    // The name doubles as the password, so it has to pass as a password otherwise: 14 characters
    // with both cases, a digit and hyphens. It differs from the old name "ivan", so a check
    // against the old name would let it through.
    const std::string newName = "Ivan-Renamed-7";
    json set = SetUserInfoBody(User("ivan"), false, "");
    set["UserKeyNameUpdateFlag"] = true;
    set["NewUserName"] = newName;
    set["NewPassword"] = newName;
    // This request carries the user as a nested object with UserName and Password, where
    // SetUserInfo has NewUserName and NewPassword at the top level. Both forms must reach the same
    // rule.
    json user = UserObjectFrom(User("ivan"));
    user["UserName"] = newName;
    user["Password"] = newName;
    json update = {{"OldUserName", "ivan"},
                   {"OldPassword", nullptr},
                   {"User", user},
                   {"UserKeyNameUpdateFlag", true},
                   {"UserDetail", nullptr}};
    // Two things are wrong at once: the user does not exist and the tier is a string. The expected
    // code tells which is looked at first, since reading the tier first would give another error.
    json ghost = update;
    ghost["OldUserName"] = "ghost";
    ghost["User"]["UserAuthorityType"] = "not a number";
    struct {
        const char* op;
        json body;
        const char* code;
    } cases[] = {
        {"SetUserInfo", set, "EOWCC_PASSWORD_SAME_AS_USERNAME"},
        {"UpdateUserInfoWithDetail", update, "EOWCC_PASSWORD_SAME_AS_USERNAME"},
        {"UpdateUserInfoWithDetail", ghost, "EOWCC_USER_NOT_FOUND"},
    };
    for (const auto& c : cases) {
        // UpdateUserInfoWithDetail appears twice in the table, so the operation alone would not
        // tell the two cases apart. The expected code is added to the trace.
        SCOPED_TRACE(c.op + std::string(" ") + c.code);
        EXPECT_EQ(c.code, m_d.Call(c.op, c.body, m_strAdmin).Code());
    }
    // A refused change must not be applied in part: the rename sent along with the bad password
    // has not happened either.
    EXPECT_FALSE(User("ivan").is_null());
}

// The steps build on each other: seat001 becomes kNastyName, and ivan becomes ivan-b and then
// ivan-c. A step added in between has to use the name that holds at that point.
TEST_F(VexoAuthdAdmin, AdministratorManagesSeatsAndDetails) {
    // A seat has no password until the administrator gives one.
    ASSERT_EQ(200, m_d.Call("InitializeUserInfo",
                            {{"OldUserName", "seat001"}, {"NewUserName", kNastyName}}, m_strAdmin)
                       .m_nStatus);
    json seat = User(kNastyName);
    ASSERT_FALSE(seat.is_null());
    EXPECT_EQ(kNastyName, seat["UserName"]);
    // The flag is already set by the reset, before any password exists, so the first password
    // given will have to be replaced by the user.
    EXPECT_EQ(true, seat["PasswordChangeRequestFlag"]);
    ASSERT_EQ(200, m_d.Call("SetPassword",
                            {{"LoginUser", false},
                             {"UserName", kNastyName},
                             {"OldPassword", ""},
                             {"NewPassword", "Given-Pass-1"}},
                            m_strAdmin)
                       .m_nStatus);
    // The password is right, but one given by the administrator does not open a session.
    // LoginAndChangePassword takes both passwords and changes and logs in at once, which is why
    // the reset after it finds the seat in use.
    EXPECT_EQ("EOWCC_MUST_CHANGE_PASSOWRD", m_d.Login(kNastyName, "Given-Pass-1").Code());
    CAnswer cl = m_d.Call("LoginAndChangePassword", {{"GroupName", kGroup},
                                                     {"UserName", kNastyName},
                                                     {"OldPassword", "Given-Pass-1"},
                                                     {"NewPassword", "Own-Pass-22"},
                                                     {"ComputerName", "PC-9"}});
    ASSERT_EQ(200, cl.m_nStatus) << cl.m_body.dump();
    EXPECT_EQ(kNastyName, cl.m_body["UserName"]);

    // A seat in use cannot be reset.
    EXPECT_EQ("EOWCC_STILL_LOGIN",
              m_d.Call("InitializeUserInfo", {{"OldUserName", kNastyName}, {"NewUserName", "x"}},
                       m_strAdmin)
                  .Code());
    // The administrator is logged in too, yet the code is not EOWCC_STILL_LOGIN. The ban on
    // resetting this account therefore comes before the check for an open session.
    EXPECT_EQ(
        "EOWCC_INVALID_OPERATION",
        m_d.Call("InitializeUserInfo", {{"OldUserName", kAdmin}, {"NewUserName", "x"}}, m_strAdmin)
            .Code());
    EXPECT_EQ("EOWCC_USER_ALREADY_EXIST",
              m_d.Call("InitializeUserInfo", {{"OldUserName", "seat002"}, {"NewUserName", "ivan"}},
                       m_strAdmin)
                  .Code());
    EXPECT_EQ(
        "EOWCC_USER_NOT_FOUND",
        m_d.Call("InitializeUserInfo", {{"OldUserName", "ghost"}, {"NewUserName", "x"}}, m_strAdmin)
            .Code());

    // The tax-accountant detail and its rules.
    json detail = {{"OfficeID", "12345"},
                   {"UserType", 2},
                   {"EtaxUserID", "E-1"},
                   {"LtaxUserID", "L-1"},
                   {"UserRegistrationNo", "R-100"}};
    // A null user or detail leaves that part as it is. For example, ivan's OfficeID "12345" is
    // stored with a null user, survives the later call with a null detail, and is still there in
    // the export after the first reset.
    auto update = [&](const std::string& name, const json& user, const json& d) {
        return m_d.Call("UpdateUserInfoWithDetail",
                        {{"OldUserName", name},
                         {"OldPassword", nullptr},
                         {"User", user},
                         {"UserKeyNameUpdateFlag", false},
                         {"UserDetail", d}},
                        m_strAdmin);
    };
    ASSERT_EQ(200, update("ivan", nullptr, detail).m_nStatus);
    json badOffice = detail;
    badOffice["OfficeID"] = "12a";
    EXPECT_EQ("EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID", update("ivan", nullptr, badOffice).Code());
    json badType = detail;
    // 3 is refused although 2 is accepted and a cleared detail reads 8, so the allowed values are
    // not one unbroken range.
    badType["UserType"] = 3;
    EXPECT_EQ("EOWCAP_MDB_TAXACC_INVALID_PARAMETER", update("ivan", nullptr, badType).Code());
    // seat002 sends the very detail that ivan already holds. All five fields are equal, so this
    // shows that a copy is refused but not which field has to be unique.
    EXPECT_EQ("EOWCAP_MDB_TAXACC_INSERT_DUPLICATE", update("seat002", nullptr, detail).Code());

    // In nlohmann json the inner braces make an array with one element, so this asks for exactly
    // one user.
    CAnswer ex = m_d.Call("ExportUserWithDetail", {{"UserNameList", {"ivan"}}}, m_strAdmin);
    ASSERT_EQ(200, ex.m_nStatus);
    ASSERT_EQ(1u, ex.m_body["UserWithDetailList"].size());
    const json& iv = ex.m_body["UserWithDetailList"][0];
    EXPECT_EQ("12345", iv["OfficeID"]);
    EXPECT_EQ(2, iv["UserType"]);
    EXPECT_EQ("R-100", iv["UserRegistrationNo"]);
    // The key itself must be missing. An empty or masked password field would fail this check.
    EXPECT_FALSE(iv.contains("Password"));
    // An empty name list means every user of the group and not none, so the export is as long as
    // the user list.
    EXPECT_EQ(Users().size(),
              m_d.Call("ExportUserWithDetail", {{"UserNameList", json::array()}}, m_strAdmin)
                  .m_body["UserWithDetailList"]
                  .size());
    EXPECT_EQ("EOWCC_USER_NOT_FOUND",
              m_d.Call("ExportUserWithDetail", {{"UserNameList", {"ghost"}}}, m_strAdmin).Code());

    // IdP name ids are unique within the group.
    json u = UserObjectFrom(User("ivan"));
    // The name id belongs to the user part of the request and not to the detail, which decides
    // what a plain reset clears further down.
    u["IdpNameId"] = "ivan@idp";
    ASSERT_EQ(200, update("ivan", u, nullptr).m_nStatus);
    json s2 = UserObjectFrom(User("seat002"));
    s2["IdpNameId"] = "ivan@idp";
    EXPECT_EQ("EOWCC_IDPNAMEID_ALREADY_EXIST", update("seat002", s2, nullptr).Code());
    // The hex escape ends before the letter i, which is no hex digit, so the string holds a single
    // control byte between "bad" and "id".
    s2["IdpNameId"] = "bad\x01id";
    EXPECT_EQ("EOWCC_INVALID_IDPNAMEID_DATA", update("seat002", s2, nullptr).Code());

    // InitializeUserInfoWithDetail clears the detail too; InitializeUserInfo keeps it.
    m_d.Call("Logout", json::object(), m_strIvan);
    ASSERT_EQ(200, m_d.Call("InitializeUserInfo",
                            {{"OldUserName", "ivan"}, {"NewUserName", "ivan-b"}}, m_strAdmin)
                       .m_nStatus);
    json kept = m_d.Call("ExportUserWithDetail", {{"UserNameList", {"ivan-b"}}}, m_strAdmin)
                    .m_body["UserWithDetailList"][0];
    EXPECT_EQ("12345", kept["OfficeID"]);
    // The "ivan@idp" stored above is gone while the office number stayed: a plain reset clears
    // what belongs to the user and leaves the detail.
    EXPECT_EQ("", kept["IdpNameId"]);
    // The reset drops the password as well, so the one that worked until now is answered as a
    // wrong password.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", m_d.Login("ivan-b", kUserPassword).Code());
    ASSERT_EQ(200, m_d.Call("InitializeUserInfoWithDetail",
                            {{"OldUserName", "ivan-b"}, {"NewUserName", "ivan-c"}}, m_strAdmin)
                       .m_nStatus);
    json cleared = m_d.Call("ExportUserWithDetail", {{"UserNameList", {"ivan-c"}}}, m_strAdmin)
                       .m_body["UserWithDetailList"][0];
    EXPECT_EQ("", cleared["OfficeID"]);
    // A cleared type reads back as 8 and not as null or 0. A number in this field is therefore no
    // sign that a detail has been stored.
    EXPECT_EQ(8, cleared["UserType"]);
}

// Length is counted after base64 decoding: "AAAA" gives 3 bytes and is refused, while 24
// characters ending in two pad signs give 6 * 3 - 2 = 16 bytes and are accepted.
TEST_F(VexoAuthdAdmin, UserListWithLoginStateNeedsASixteenByteKey) {
    auto call = [&](const std::string& key) {
        return m_d.Call("GetUserListWithLoginState", {{"EncryptionKey", key}}, m_strAdmin);
    };
    EXPECT_EQ("EOWCC_INVALID_DATA", call("AAAA").Code());
    EXPECT_EQ("EOWCC_INVALID_DATA", call("not base64!").Code());
    CAnswer a = call("AAAAAAAAAAAAAAAAAAAAAA==");  // 16 zero bytes
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    json ivan = FindByName(a.m_body["UserList"], "ivan");
    EXPECT_EQ(true, ivan["LoginState"]);
    // This test passes no computer name. The value comes from the login behind ivan's token in
    // SetUp.
    EXPECT_EQ("PC-1", ivan["LoginInfo"]);
    // The final Z marks the time as UTC. Reading it as a string throws on null, so a logged-in
    // user must have a login date.
    EXPECT_EQ('Z', ivan["LoginDate"].get<std::string>().back());
    json seat = FindByName(a.m_body["UserList"], "seat001");
    EXPECT_EQ(false, seat["LoginState"]);
    EXPECT_TRUE(seat["LoginDate"].is_null());
    EXPECT_FALSE(seat.contains("Password"));
    ASSERT_EQ(200, m_d.Call("Logout", json::object(), m_strIvan).m_nStatus);
    // The list is fetched again after the logout, so the state has to follow the session at once.
    EXPECT_EQ(false, FindByName(call("AAAAAAAAAAAAAAAAAAAAAA==").m_body["UserList"],
                                "ivan")["LoginState"]);
}

TEST_F(VexoAuthdAdmin, WorkgroupsAndMembers) {
    // Sends with the administrator's token. The calls that go through m_d directly with ivan's
    // token show that a general user may read memberships.
    auto call = [&](const char* op, const json& body) { return m_d.Call(op, body, m_strAdmin); };
    ASSERT_EQ(200, call("AddWorkgroup", {{"WorkgroupName", kNastyWorkgroup},
                                         {"WorkgroupDisplayName", "Sales \"EU\""}})
                       .m_nStatus);
    ASSERT_EQ(
        200,
        call("AddWorkgroup", {{"WorkgroupName", "dev"}, {"WorkgroupDisplayName", ""}}).m_nStatus);
    EXPECT_EQ(
        "EOWCC_WORKGROUP_ALREADY_EXIST",
        call("AddWorkgroup", {{"WorkgroupName", "dev"}, {"WorkgroupDisplayName", ""}}).Code());
    EXPECT_EQ("EOWCC_INVALID_WORKGROUPNAME_DATA",
              call("AddWorkgroup", {{"WorkgroupName", ""}, {"WorkgroupDisplayName", ""}}).Code());
    EXPECT_EQ(
        "EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA",
        call("AddWorkgroup", {{"WorkgroupName", "x"}, {"WorkgroupDisplayName", "a\tb"}}).Code());

    // The order matters because entry 0 is used again below. The awkward name was created first
    // and also sorts before "dev" by byte value, as 'R' is less than 'd', so either order
    // satisfies the test.
    json list = call("GetWorkgroupList", json::object()).m_body["WorkgroupList"];
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(kNastyWorkgroup, list[0]["WorkgroupName"]);
    EXPECT_EQ("Sales \"EU\"", list[0]["WorkgroupDisplayName"]);

    ASSERT_EQ(200,
              call("AddWorkgroupUser", {{"WorkgroupName", kNastyWorkgroup}, {"UserName", "ivan"}})
                  .m_nStatus);
    ASSERT_EQ(200,
              call("AddWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "ivan"}}).m_nStatus);
    EXPECT_EQ("EOWCC_WORKGROUPUSER_ALREADY_EXIST",
              call("AddWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "ivan"}}).Code());
    EXPECT_EQ("EOWCC_WORKGROUP_NOT_FOUND",
              call("AddWorkgroupUser", {{"WorkgroupName", "nope"}, {"UserName", "ivan"}}).Code());
    EXPECT_EQ("EOWCC_USER_NOT_FOUND",
              call("AddWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "ghost"}}).Code());

    EXPECT_EQ(2u, m_d.Call("GetWorkgroupListByUser", {{"UserName", "ivan"}}, m_strIvan)
                      .m_body["WorkgroupList"]
                      .size());
    json members =
        m_d.Call("GetUserListByWorkgroupName", {{"WorkgroupName", kNastyWorkgroup}}, m_strIvan)
            .m_body["UserList"];
    ASSERT_EQ(1u, members.size());
    EXPECT_EQ("ivan", members[0]["UserName"]);
    // The login reports the workgroups of the user.
    CAnswer login = m_d.Login("ivan", kUserPassword);
    EXPECT_EQ(2u, login.m_body["WorkgroupKeyNames"].size());
    // The login reports keys and not names, in the same order as the workgroup list, so its first
    // key is that of entry 0.
    EXPECT_EQ(list[0]["WorkgroupKeyName"], login.m_body["WorkgroupKeyNames"][0]);

    ASSERT_EQ(200, call("SetWorkgroupInfo",
                        {{"WorkgroupName", "dev"}, {"NewWorkgroupDisplayName", "Development"}})
                       .m_nStatus);
    json exported = call("ExportWorkgroupWithUsers", {{"WorkgroupNameList", {"dev"}}})
                        .m_body["WorkgroupWithUsersList"];
    ASSERT_EQ(1u, exported.size());
    EXPECT_EQ("Development", exported[0]["WorkgroupDisplayName"]);
    ASSERT_EQ(1u, exported[0]["Users"].size());
    // As with the user export, an empty name list selects everything, here both workgroups.
    EXPECT_EQ(2u, call("ExportWorkgroupWithUsers", {{"WorkgroupNameList", json::array()}})
                      .m_body["WorkgroupWithUsersList"]
                      .size());
    // One unknown name fails the whole request. "dev" exists, but the caller gets an error and not
    // a shorter list.
    EXPECT_EQ("EOWCC_WORKGROUP_NOT_FOUND",
              call("ExportWorkgroupWithUsers", {{"WorkgroupNameList", {"dev", "nope"}}}).Code());

    ASSERT_EQ(
        200,
        call("DeleteWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "ivan"}}).m_nStatus);
    // ivan still exists as a user. Here the code means that he is not a member of this workgroup,
    // which is also the answer to removing him twice.
    EXPECT_EQ("EOWCC_USER_NOT_FOUND",
              call("DeleteWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "ivan"}}).Code());
    // He is still in the other workgroup at this point, so the call has one membership left to
    // remove.
    ASSERT_EQ(200, call("DeleteWorkgroupUserFromAllWorkgroup", {{"UserName", "ivan"}}).m_nStatus);
    EXPECT_EQ(
        0u, call("GetWorkgroupListByUser", {{"UserName", "ivan"}}).m_body["WorkgroupList"].size());
    ASSERT_EQ(200, call("DeleteWorkgroup", {{"WorkgroupName", "dev"}}).m_nStatus);
    EXPECT_EQ("EOWCC_WORKGROUP_NOT_FOUND",
              call("DeleteWorkgroup", {{"WorkgroupName", "dev"}}).Code());
    // Deleting "dev" left one of the two workgroups, so this call has something to delete before
    // the list is expected to be empty.
    ASSERT_EQ(200, call("DeleteWorkgroupAll", json::object()).m_nStatus);
    EXPECT_EQ(0u, call("GetWorkgroupList", json::object()).m_body["WorkgroupList"].size());
}

TEST_F(VexoAuthdAdmin, SsoSettingsAreStoredAndDelivered) {
    // Sent without a token, since a client needs these settings before it can log in. A group with
    // nothing stored answers 200 with Delivered false, while an unknown group is an error.
    CAnswer none = m_d.Call("GetSSOSettingsByGroupName", {{"GroupName", kGroup}});
    ASSERT_EQ(200, none.m_nStatus);
    EXPECT_EQ(false, none.m_body["Delivered"]);
    EXPECT_EQ("EOWCC_GROUP_NOT_FOUND",
              m_d.Call("GetSSOSettingsByGroupName", {{"GroupName", "nope"}}).Code());
    // The same response is sent again once settings are stored and then gets
    // EOWCC_INVALID_SAML_RESPONSE_DATA. Whether SSO is available is thus decided before the
    // response is judged.
    EXPECT_EQ("EOWCC_SSO_UNAVAILABLE", m_d.Call("LoginBySSO", {{"GroupName", kGroup},
                                                               {"SamlResponse", "PHNhbWw+"},
                                                               {"ComputerName", "PC-1"}})
                                           .Code());

    CTestIdp idp;
    ASSERT_TRUE(idp.Ready());
    // A body that is accepted as it stands. Each case below spoils one field of a copy, so the
    // code expected belongs to that field.
    json good = {{"UseSSO", true},
                 {"Issuer", "https://idp.example.com/meta"},
                 {"Url", "https://idp.example.com/sso"},
                 {"CertKey", idp.CertPem()}};
    struct {
        const char* field;
        const char* value;
        const char* code;
    } cases[] = {
        {"Issuer", "has space", "EOWCC_INVALID_ISSUER_DATA"},
        {"Url", "http://plain.example.com", "EOWCC_INVALID_URL_DATA"},
        {"Url", "https://x y", "EOWCC_INVALID_URL_DATA"},
        {"CertKey", "not*base64", "EOWCC_INVALID_CERTKEY_DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        json bad = good;
        bad[c.field] = c.value;
        EXPECT_EQ(c.code, m_d.Call("SetSSOSettings", bad, m_strAdmin).Code());
    }
    ASSERT_EQ(200, m_d.Call("SetSSOSettings", good, m_strAdmin).m_nStatus);
    CAnswer got = m_d.Call("GetSSOSettingsByGroupName", {{"GroupName", kGroup}});
    EXPECT_EQ(true, got.m_body["Delivered"]);
    EXPECT_EQ(good["Url"], got.m_body["Url"]);
    EXPECT_EQ(good["CertKey"], got.m_body["CertKey"]);
    CAnswer mine = m_d.Call("GetSSOSettings", json::object(), m_strIvan);
    EXPECT_EQ(good["Issuer"], mine.m_body["Issuer"]);
    EXPECT_EQ(true, mine.m_body["UseSSO"]);

    // An empty response, and XML that is no SAML response ("<saml>").
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE_DATA",
              m_d.Call("LoginBySSO",
                       {{"GroupName", kGroup}, {"SamlResponse", ""}, {"ComputerName", "PC-1"}})
                  .Code());
    EXPECT_EQ(
        "EOWCC_INVALID_SAML_RESPONSE_DATA",
        m_d.Call("LoginBySSO",
                 {{"GroupName", kGroup}, {"SamlResponse", "PHNhbWw+"}, {"ComputerName", "PC-1"}})
            .Code());

    // With SSO on, a user without the Vantel-account permission must use it.
    json u = UserObjectFrom(User("ivan"));
    u["AllowVantelAccountLoginFlag"] = false;
    ASSERT_EQ(200, m_d.Call("UpdateUserInfoWithDetail",
                            {{"OldUserName", "ivan"},
                             {"OldPassword", nullptr},
                             {"User", u},
                             {"UserKeyNameUpdateFlag", false},
                             {"UserDetail", nullptr}},
                            m_strAdmin)
                       .m_nStatus);
    // The password is checked first. Only a caller who knows it learns that SSO is required, while
    // a wrong one gets the usual EOWCC_INVALID_PASSWORD.
    EXPECT_EQ("EOWCC_MUST_USE_SSO", m_d.Login("ivan", kUserPassword).Code());
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", m_d.Login("ivan", "Wrong-Pass-1").Code());

    // SetUserInfoBySSO proves the old IdP name id instead of a password; a
    // password session may not use it on itself (it would skip the password).
    json bySso = SetUserInfoBody(User("ivan"), true, "");
    bySso["OldIdpNameID"] = "";
    bySso["NewUserDisplayName"] = "Ivan by SSO";
    EXPECT_EQ("EOWCC_INVALID_OPERATION", m_d.Call("SetUserInfoBySSO", bySso, m_strIvan).Code());
    // From here on the administrator changes another user. Even then the old name id has to match
    // the stored one: "someone-else" is refused, and the same body passes once the id agrees.
    bySso["LoginUser"] = false;
    bySso["OldIdpNameID"] = "someone-else";
    EXPECT_EQ("EOWCC_INVALID_IDPNAMEID_DATA",
              m_d.Call("SetUserInfoBySSO", bySso, m_strAdmin).Code());
    bySso["OldIdpNameID"] = "";
    ASSERT_EQ(200, m_d.Call("SetUserInfoBySSO", bySso, m_strAdmin).m_nStatus);
    EXPECT_EQ("Ivan by SSO", User("ivan")["UserDisplayName"]);
    // Switching SSO off keeps the stored settings, so Delivered stays true: it tells that settings
    // exist and not that SSO is in use.
    json off = good;
    off["UseSSO"] = false;
    ASSERT_EQ(200, m_d.Call("SetSSOSettings", off, m_strAdmin).m_nStatus);
    EXPECT_EQ("EOWCC_SSO_UNAVAILABLE", m_d.Call("SetUserInfoBySSO", bySso, m_strAdmin).Code());
    EXPECT_EQ(true,
              m_d.Call("GetSSOSettingsByGroupName", {{"GroupName", kGroup}}).m_body["Delivered"]);
    // ivan's account login flag is still false, but it only counts while SSO is on, so his
    // password opens a session again.
    EXPECT_EQ(200, m_d.Login("ivan", kUserPassword).m_nStatus);
}

TEST_F(VexoAuthdAdmin, ServiceGrants) {
    // Services are registered by command and not through a request. The kind decides the list:
    // app.one must show up only among the apps and tool.one only among the tools.
    ASSERT_EQ(0, m_d.Command({"add-service", "--key", "app.one", "--kind", "app"}));
    ASSERT_EQ(0, m_d.Command({"add-service", "--key", "tool.one", "--kind", "tool"}));
    ASSERT_EQ(200, m_d.Call("AddWorkgroup",
                            {{"WorkgroupName", "dev"}, {"WorkgroupDisplayName", ""}}, m_strAdmin)
                       .m_nStatus);
    ASSERT_EQ(200, m_d.Call("AddWorkgroupUser", {{"WorkgroupName", "dev"}, {"UserName", "seat002"}},
                            m_strAdmin)
                       .m_nStatus);
    std::string wgKey = m_d.Call("GetWorkgroupList", json::object(), m_strAdmin)
                            .m_body["WorkgroupList"][0]["WorkgroupKeyName"];
    std::string ivanKey = User("ivan")["UserKeyName"];

    json apps =
        m_d.Call("GetUserGrantAppServiceList", json::object(), m_strIvan).m_body["ServiceList"];
    ASSERT_EQ(1u, apps.size());
    EXPECT_EQ("app.one", apps[0]["ServiceKeyName"]);
    // A newly added service already has type 3, so the first SetUserGrantService below changes the
    // grants and not the type.
    EXPECT_EQ(3, apps[0]["UgsAuthorityType"]);
    json tools =
        m_d.Call("GetUserGrantToolServiceList", json::object(), m_strIvan).m_body["ServiceList"];
    ASSERT_EQ(1u, tools.size());
    EXPECT_EQ("tool.one", tools[0]["ServiceKeyName"]);

    // The lists are changes and not the full state: Add entries join what is stored and Del
    // entries leave it. Tier, workgroup and user each get one entry, so each way to a grant can be
    // checked by itself.
    json set = {{"ServiceKeyName", "app.one"},        {"UgsAuthorityType", 3},
                {"AddUserAuthorityTypeList", {0}},    {"DelUserAuthorityTypeList", json::array()},
                {"AddWorkgroupKeyNameList", {wgKey}}, {"DelWorkgroupKeyNameList", json::array()},
                {"AddUserKeyNameList", {ivanKey}},    {"DelUserKeyNameList", json::array()}};
    ASSERT_EQ(200, m_d.Call("SetUserGrantService", set, m_strAdmin).m_nStatus);
    CAnswer g = m_d.Call("GetUserGrantService", {{"ServiceKeyName", "app.one"}}, m_strIvan);
    ASSERT_EQ(200, g.m_nStatus);
    EXPECT_EQ(json({0}), g.m_body["UserAuthorityTypeList"]);
    EXPECT_EQ(json({wgKey}), g.m_body["WorkgroupKeyNameList"]);
    EXPECT_EQ(json({ivanKey}), g.m_body["UserKeyNameList"]);
    const json& users = g.m_body["UserList"];
    EXPECT_EQ(true, FindByName(users, kAdmin)["UserGrantServiceAuthority"]);     // by tier
    EXPECT_EQ(true, FindByName(users, "seat002")["UserGrantServiceAuthority"]);  // by workgroup
    EXPECT_EQ(true, FindByName(users, "ivan")["UserGrantServiceAuthority"]);     // by name
    // seat001 fits none of the three grants, which shows that the list reports the outcome for
    // each user and does not simply say yes to all.
    EXPECT_EQ(false, FindByName(users, "seat001")["UserGrantServiceAuthority"]);

    // Sends type 4 with empty Add lists and removes just ivan's own entry. He has no other grant,
    // being neither in tier 0 nor in "dev", so his authority must end.
    json only = set;
    only["UgsAuthorityType"] = 4;
    only["AddUserAuthorityTypeList"] = json::array();
    only["AddWorkgroupKeyNameList"] = json::array();
    only["AddUserKeyNameList"] = json::array();
    only["DelUserKeyNameList"] = {ivanKey};
    ASSERT_EQ(200, m_d.Call("SetUserGrantService", only, m_strAdmin).m_nStatus);
    g = m_d.Call("GetUserGrantService", {{"ServiceKeyName", "app.one"}}, m_strIvan);
    EXPECT_EQ(4, g.m_body["UgsAuthorityType"]);
    EXPECT_EQ(false, FindByName(g.m_body["UserList"], "ivan")["UserGrantServiceAuthority"]);

    EXPECT_EQ("EOWCC_SERVICE_NOT_FOUND",
              m_d.Call("GetUserGrantService", {{"ServiceKeyName", "app.none"}}, m_strIvan).Code());
    // A key with a space and a quote is refused for its form, whereas "app.none" is well formed
    // and merely unknown. The two get different codes.
    EXPECT_EQ("EOWCC_INVALID_SERVICEKEYNAME_DATA",
              m_d.Call("GetUserGrantService", {{"ServiceKeyName", "a b'"}}, m_strIvan).Code());
    json badUser = set;
    badUser["AddUserKeyNameList"] = {"00000000000000000000000000000000"};
    EXPECT_EQ("EOWCC_USER_NOT_FOUND", m_d.Call("SetUserGrantService", badUser, m_strAdmin).Code());
    json badWg = set;
    badWg["AddWorkgroupKeyNameList"] = {"nope"};
    EXPECT_EQ("EOWCC_WORKGROUP_NOT_FOUND",
              m_d.Call("SetUserGrantService", badWg, m_strAdmin).Code());
    json badTier = set;
    // Tiers are fixed values and not stored entries, so an unknown one is invalid data and not
    // something that was not found.
    badTier["AddUserAuthorityTypeList"] = {7};
    EXPECT_EQ("EOWCC_INVALID_DATA", m_d.Call("SetUserGrantService", badTier, m_strAdmin).Code());
}

// Uses its own service in place of the fixture, because it needs administrators of two groups.
// Both callers hold the highest tier in their group, so what is refused to B is refused because of
// the group and not for lack of rights.
TEST(VexoAuthdIsolation, OneGroupCannotSeeOrChangeAnother) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("ivan", kUserPassword);
    const std::string groupB = "Tenant 'B'; DELETE FROM tenants; --";
    d.AddGroup(groupB, "bossb", "B0ss-Secret!");
    std::string a = d.AdminToken();
    CAnswer bLogin = d.Login("bossb", "B0ss-Secret!", groupB);
    ASSERT_EQ(200, bLogin.m_nStatus) << bLogin.m_body.dump();
    EXPECT_EQ(groupB, bLogin.m_body["GroupName"]);
    std::string b = bLogin.m_body["SessionToken"];
    ASSERT_EQ(200,
              d.Call("AddWorkgroup", {{"WorkgroupName", "a-team"}, {"WorkgroupDisplayName", ""}}, a)
                  .m_nStatus);
    json aUsers = d.Call("GetUserList", json::object(), a).m_body["UserList"];
    // Fetched with A's token, since B cannot list ivan. B then sends this real key in its own
    // requests, to show that knowing a key of another group gives no access.
    std::string ivanKey = FindByName(aUsers, "ivan")["UserKeyName"];

    json bUsers = d.Call("GetUserList", json::object(), b).m_body["UserList"];
    EXPECT_TRUE(FindByName(bUsers, "ivan").is_null());
    EXPECT_TRUE(FindByName(bUsers, kAdmin).is_null());
    EXPECT_EQ(0u, d.Call("GetWorkgroupList", json::object(), b).m_body["WorkgroupList"].size());

    // The answer is the same as for a user who does not exist, and not a refusal, so B cannot
    // learn from it which names the other group has.
    EXPECT_EQ("EOWCC_USER_NOT_FOUND", d.Call("SetPassword",
                                             {{"LoginUser", false},
                                              {"UserName", "ivan"},
                                              {"OldPassword", ""},
                                              {"NewPassword", "Taken-Over-1"}},
                                             b)
                                          .Code());
    EXPECT_EQ("EOWCC_USER_NOT_FOUND", d.Call("LogoutByForce", {{"UserName", "ivan"}}, b).Code());
    EXPECT_EQ(
        "EOWCC_USER_NOT_FOUND",
        d.Call("InitializeUserInfo", {{"OldUserName", "ivan"}, {"NewUserName", "mine"}}, b).Code());
    // bossb is a user of B itself, so the workgroup is the only part of the request that belongs
    // to the other group.
    EXPECT_EQ(
        "EOWCC_WORKGROUP_NOT_FOUND",
        d.Call("AddWorkgroupUser", {{"WorkgroupName", "a-team"}, {"UserName", "bossb"}}, b).Code());
    json filter = {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2999-01-01T00:00:00Z"},
                   {"AccountType", 0},
                   {"UserKeyName", ivanKey}};
    // Makes the one history record that the next checks are about, so it has to come first. B sees
    // 0 records and deletes 0, and A still finds its 1 afterwards.
    ASSERT_EQ(200, d.Login("ivan", kUserPassword).m_nStatus);
    EXPECT_EQ(0u, d.Call("GetLoginHistoryList", filter, b).m_body["LoginHistoryList"].size());
    EXPECT_EQ(0, d.Call("DeleteLoginHistory", filter, b).m_body["Result"]);
    EXPECT_EQ(1u, d.Call("GetLoginHistoryList", filter, a).m_body["LoginHistoryList"].size());
    // The service is added without naming a group. B's request therefore gets past the service and
    // fails on the foreign user key, which is what is being tested.
    ASSERT_EQ(0, d.Command({"add-service", "--key", "app.one", "--kind", "app"}));
    EXPECT_EQ("EOWCC_USER_NOT_FOUND", d.Call("SetUserGrantService",
                                             {{"ServiceKeyName", "app.one"},
                                              {"UgsAuthorityType", 3},
                                              {"AddUserAuthorityTypeList", json::array()},
                                              {"DelUserAuthorityTypeList", json::array()},
                                              {"AddWorkgroupKeyNameList", json::array()},
                                              {"DelWorkgroupKeyNameList", json::array()},
                                              {"AddUserKeyNameList", {ivanKey}},
                                              {"DelUserKeyNameList", json::array()}},
                                             b)
                                          .Code());
    // A's user still logs in with the old password.
    EXPECT_EQ(200, d.Login("ivan", kUserPassword).m_nStatus);
    // And the same user name in both groups is two users.
    d.AddUser("ivan", "Other-Ivan-1", "general", false, groupB);
    // Without a group argument the login goes to the first group, where the password of B's ivan
    // must not work. With groupB the same name and password succeed.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Login("ivan", "Other-Ivan-1").Code());
    EXPECT_EQ(200, d.Login("ivan", "Other-Ivan-1", groupB).m_nStatus);
}

}  // namespace
}  // namespace vexoauthd::test
