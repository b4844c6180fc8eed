// Logins, sessions, time-outs, lockout, password rules and service states,
// against a running vexo-authd.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace vexoauthd::test {
namespace {

// The password for the tests' ordinary users. It has 12 characters with both letter cases, a digit
// and symbols, so it passes the length and character rules; a refusal of it elsewhere comes from
// the history, forced-change, expiry or lock rules.
const char* const kUserPassword = "Us3r-Secret!";

// Each call sends the whole policy, so a count or flag a test does not mean to change must be
// passed again or it falls back to the argument given here. The address parameters are json so
// that a caller can pass nullptr, which keeps the stored address, while the default empty string
// clears it.
void SetPolicy(CAuthd& d, const std::string& token, int nHistory, int nExpiry, int nLock,
               bool bNotify = false, const json& email1 = "", const json& email2 = "") {
    CAnswer a = d.Call("SetPasswordPolicy",
                       {{"PasswordHistoryCount", nHistory},
                        {"PasswordExpiryMonth", nExpiry},
                        {"AccountLockInputErrorCount", nLock},
                        {"NewDeviceNotification", bNotify},
                        {"NewDeviceNotificationEmail1", email1},
                        {"NewDeviceNotificationEmail2", email2}},
                       token);
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
    // reports its own later failures as well.
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
}

// Returns the number of bytes that padded, standard-alphabet Base64 decodes to, or 0 when it is
// malformed. Callers compare with a positive size, so an empty string and a bad one both fail the
// check.
size_t Base64Bytes(const std::string& s) {
    // Decoded data is shorter than its Base64 text, so a buffer as long as the text is large
    // enough: 16 bytes come from 24 characters.
    std::vector<unsigned char> out(s.size());
    size_t n = 0;
    // With no end pointer given, libsodium refuses text that it could not read to the end, so
    // trailing garbage counts as malformed too.
    if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return 0;
    return n;
}

TEST(VexoAuthdLogin, LoginReturnsTheUserSessionAndKeys) {
    CAuthd d;
    // Without a running server the checks below would only report a row of confusing failures, so
    // the test ends here.
    ASSERT_TRUE(d.Started());
    CAnswer a = d.Login(kAdmin, kAdminPassword);
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    const json& b = a.m_body;
    EXPECT_EQ(kGroup, b["GroupName"]);
    EXPECT_EQ(kGroup, b["GroupDisplayName"]);
    EXPECT_EQ(32u, b["GroupKeyName"].get<std::string>().size());
    EXPECT_EQ(kAdmin, b["UserName"]);
    EXPECT_EQ(0, b["UserAuthorityType"]);
    EXPECT_EQ(1, b["DataAccessAuthority"]);
    EXPECT_TRUE(b["WorkgroupKeyNames"].is_array());
    // No expiry was set for this store, and -1 stands for that. With an expiry of one month, the
    // forced-change test expects 27 days or more in the same field.
    EXPECT_EQ(-1, b["PasswordValidDays"]);
    EXPECT_EQ(16u, Base64Bytes(b["EncryptionKey"]));
    EXPECT_EQ(16u, Base64Bytes(b["ProductEncryptionKey"]));
    // 256 bits in unpadded URL-safe Base64.
    EXPECT_GE(b["SessionToken"].get<std::string>().size(), 43u);
    EXPECT_FALSE(b["LoginKey"].get<std::string>().empty());

    // Two logins get different tokens but the same product key.
    CAnswer a2 = d.Login(kAdmin, kAdminPassword);
    ASSERT_EQ(200, a2.m_nStatus);
    // The token belongs to one session and must differ, while the two encryption keys must be the
    // same at each login, or data encrypted in one session could not be read in the next.
    EXPECT_NE(b["SessionToken"], a2.m_body["SessionToken"]);
    EXPECT_EQ(b["ProductEncryptionKey"], a2.m_body["ProductEncryptionKey"]);
    EXPECT_EQ(b["EncryptionKey"], a2.m_body["EncryptionKey"]);

    CAnswer c = d.Call("CheckLogin", json::object(), b["SessionToken"]);
    ASSERT_EQ(200, c.m_nStatus);
    // 0 says that the idle limit is the one that will end the session first; the absolute time-out
    // test gets 1 when the other limit is nearer.
    EXPECT_EQ(0, c.m_body["TimeoutType"]);
    // Whole minutes left of the 30-minute idle limit; a busy machine may have
    // let a second or more pass since the login.
    EXPECT_GE(c.m_body["TimeoutMinutes"].get<int>(), 29);
    EXPECT_LE(c.m_body["TimeoutMinutes"].get<int>(), 30);
}

// The whole bodies are compared, not just the codes, so that no message or extra field lets a
// caller find out which user names exist.
TEST(VexoAuthdLogin, UnknownUserAndWrongPasswordLookAlike) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    CAnswer unknown = d.Login("nobody", kAdminPassword);
    CAnswer wrong = d.Login(kAdmin, "Wrong-Passw0rd");
    CAnswer seat = d.Login("seat001", "Anything-1");  // a seat without a password
    EXPECT_EQ(401, unknown.m_nStatus);
    EXPECT_EQ(unknown.m_nStatus, wrong.m_nStatus);
    EXPECT_EQ(unknown.m_body, wrong.m_body);
    EXPECT_EQ(unknown.m_body, seat.m_body);
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", wrong.Code());

    // A group name is treated differently from a user name: an unknown one is reported openly,
    // with its own code and 404.
    CAnswer group = d.Login(kAdmin, kAdminPassword, "No Such Group");
    EXPECT_EQ("EOWCC_GROUP_NOT_FOUND", group.Code());
    EXPECT_EQ(404, group.m_nStatus);
}

// The administrator's token is taken before the failures and reused for the unlock, so the test
// covers a lock that is lifted while the service runs.
TEST(VexoAuthdLogin, LockoutAfterThePolicyCountAndUnlockByAdministrator) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("alice", kUserPassword);
    std::string admin = d.AdminToken();
    SetPolicy(d, admin, 0, 0, 3);

    // Three failures reach the count of 3, yet the third answer is the same as the first: the
    // caller is not told that the account has just been locked.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Login("alice", "Wrong-1x").Code());
    // The right password now learns of the lock; a wrong one still learns nothing.
    EXPECT_EQ("EOWCC_LOCKED_ACCOUNT", d.Login("alice", kUserPassword).Code());
    // Telling of the lock only to someone who knows the password keeps a guesser from learning
    // that the account exists or that the guesses had an effect.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Login("alice", "Wrong-1x").Code());

    CAnswer list = d.Call("GetUserList", json::object(), admin);
    json alice = FindByName(list.m_body["UserList"], "alice");
    EXPECT_EQ(true, alice["AccountLockFlag"]);

    // The update takes a full user object, so it is built from the current list entry and only the
    // lock flag is changed; the other fields go back as they were.
    json user = UserObjectFrom(alice);
    user["AccountLockFlag"] = false;
    CAnswer up = d.Call("UpdateUserInfoWithDetail",
                        {{"OldUserName", "alice"},
                         {"OldPassword", nullptr},
                         {"User", user},
                         {"UserKeyNameUpdateFlag", false},
                         {"UserDetail", nullptr}},
                        admin);
    ASSERT_EQ(200, up.m_nStatus) << up.m_body.dump();
    EXPECT_EQ(200, d.Login("alice", kUserPassword).m_nStatus);
    // The count starts again after the unlock.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Login("alice", "Wrong-1x").Code());
    // Had the earlier failures still counted, the single wrong password above would have reached 3
    // again and this login would be refused.
    EXPECT_EQ(200, d.Login("alice", kUserPassword).m_nStatus);
}

// The samples are chosen to break one rule at a time, so that the code in the answer shows which
// rule refused them.
TEST(VexoAuthdLogin, EachPasswordRuleHasItsCode) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("bob", kUserPassword);
    // A lock count of 0 keeps the wrong old password further down from having a part in the
    // result; the history of 2 is what the last steps need.
    SetPolicy(d, d.AdminToken(), 2, 0, 0);
    std::string token = d.Token("bob", kUserPassword);
    // The first two hold non-ASCII letters and a tab. "Sh0rt!" mixes four kinds of character but
    // has only 6. "alllowercase" and "ALLUPPER1234" are both 12 long but have one and two kinds.
    // The last is the user's current password, which breaks nothing but the history rule.
    struct {
        const char* password;
        const char* code;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F-Gott-1", "EOWCC_INVALID_PASSWORD_DATA"},
        {"Tab\tIn-Side1", "EOWCC_INVALID_PASSWORD_DATA"},
        {"Sh0rt!", "EOWCC_PASSWORD_LENGTH_ERROR"},
        {"alllowercase", "EOWCC_PASSWORD_COMPLEXITY_ERROR"},
        {"ALLUPPER1234", "EOWCC_PASSWORD_COMPLEXITY_ERROR"},
        {kUserPassword, "EOWCC_PASSWORD_HISTORY_ERROR"},
    };
    // A refused change leaves the password as it was, so each case can give the same old password.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        CAnswer a = d.Call("SetPassword",
                           {{"LoginUser", true},
                            {"UserName", "bob"},
                            {"OldPassword", kUserPassword},
                            {"NewPassword", c.password}},
                           token);
        EXPECT_EQ(400, a.m_nStatus);
        EXPECT_EQ(c.code, a.Code());
    }
    // The user name as password (letter case does not matter).
    d.AddUser("Carol-Name1", kUserPassword);
    // The lower-case form of this name has letters, a digit and a hyphen, three kinds of character
    // where "ALLUPPER1234" has two, so it is the name rule that answers and not the complexity
    // rule.
    std::string carol = d.Token("Carol-Name1", kUserPassword);
    EXPECT_EQ("EOWCC_PASSWORD_SAME_AS_USERNAME", d.Call("SetPassword",
                                                        {{"LoginUser", true},
                                                         {"UserName", "Carol-Name1"},
                                                         {"OldPassword", kUserPassword},
                                                         {"NewPassword", "carol-name1"}},
                                                        carol)
                                                     .Code());
    // A valid session is not enough to set a new password: the old one is checked as well, and a
    // wrong one gives the same code as a failed login.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Call("SetPassword",
                                               {{"LoginUser", true},
                                                {"UserName", "bob"},
                                                {"OldPassword", "Not-The-0ld"},
                                                {"NewPassword", "Fresh-Pass-2"}},
                                               token)
                                            .Code());

    // History of 2: the last two passwords are refused, the third is allowed again.
    auto change = [&](const std::string& from, const std::string& to) {
        // The same token serves for all the changes, so this also shows that the session which
        // changes its password stays logged in.
        return d.Call(
            "SetPassword",
            {{"LoginUser", true}, {"UserName", "bob"}, {"OldPassword", from}, {"NewPassword", to}},
            token);
    };
    ASSERT_EQ(200, change(kUserPassword, "Second-Pass-2").m_nStatus);
    // The current password counts as one of the two. After the first change they are Second-Pass-2
    // and the original, so the original is refused; after the next they are Third-Pass-3 and
    // Second-Pass-2, so the original is free again.
    EXPECT_EQ("EOWCC_PASSWORD_HISTORY_ERROR", change("Second-Pass-2", kUserPassword).Code());
    ASSERT_EQ(200, change("Second-Pass-2", "Third-Pass-3").m_nStatus);
    EXPECT_EQ(200, change("Third-Pass-3", kUserPassword).m_nStatus);
    EXPECT_EQ(200, d.Login("bob", kUserPassword).m_nStatus);
}

// A user in either state cannot log in, hence has no token for SetPassword. LoginAndChangePassword
// is the way out: it takes the old password in place of a token.
TEST(VexoAuthdLogin, ForcedAndExpiredPasswordsChangeThroughThePasswordChangeLogin) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("dave", kUserPassword, "general", /*bMustChange=*/true);
    EXPECT_EQ("EOWCC_MUST_CHANGE_PASSOWRD", d.Login("dave", kUserPassword).Code());
    auto changeLogin = [&](const std::string& user, const std::string& from,
                           const std::string& to) {
        return d.Call("LoginAndChangePassword", {{"GroupName", kGroup},
                                                 {"UserName", user},
                                                 {"OldPassword", from},
                                                 {"NewPassword", to},
                                                 {"ComputerName", "PC-1"}});
    };
    // The change login checks the old password and applies the password rules like SetPassword.
    // Neither refusal here uses up the pending change, as the proper call that follows still
    // succeeds with the original password.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", changeLogin("dave", "Wrong-Pass-1", "New-Pass-11").Code());
    EXPECT_EQ("EOWCC_PASSWORD_LENGTH_ERROR", changeLogin("dave", kUserPassword, "Ab1!").Code());
    CAnswer ok = changeLogin("dave", kUserPassword, "New-Pass-11");
    ASSERT_EQ(200, ok.m_nStatus) << ok.m_body.dump();
    // The change counts as a login too: the answer carries a session token, so the client need not
    // log in again.
    EXPECT_FALSE(ok.m_body["SessionToken"].get<std::string>().empty());
    EXPECT_EQ(200, d.Login("dave", "New-Pass-11").m_nStatus);
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", d.Login("dave", kUserPassword).Code());

    // Expiry: one month, and a password set long ago.
    SetPolicy(d, d.AdminToken(), 0, 1, 0);
    CAnswer fresh = d.Login("dave", "New-Pass-11");
    ASSERT_EQ(200, fresh.m_nStatus);
    // The shortest month has 28 days, and part of the first day may already be gone when whole
    // days are counted, so 27 is the lowest value that can be right.
    EXPECT_GE(fresh.m_body["PasswordValidDays"].get<int>(), 27);
    // The command ages the password in the store, since the test cannot wait a month; the running
    // service must notice it at the next login.
    ASSERT_EQ(0, d.Command({"expire-password", "--group", kGroup, "--user-name", "dave"}));
    EXPECT_EQ("EOWCC_PASSWORD_EXPIRY_MONTH_OVER", d.Login("dave", "New-Pass-11").Code());
    // The password itself was right, so the status is 403 and not the 401 of a failed login.
    EXPECT_EQ(403, d.Login("dave", "New-Pass-11").m_nStatus);
    ASSERT_EQ(200, changeLogin("dave", "New-Pass-11", "Newer-Pass-22").m_nStatus);
    // Changing the password also starts a new validity period; otherwise this login would be
    // refused as expired again.
    EXPECT_EQ(200, d.Login("dave", "Newer-Pass-22").m_nStatus);
}

TEST(VexoAuthdLogin, PolicyCountsOverTheLimitsAreRefused) {
    CAuthd d(
        "policy_max_history_count = 5\npolicy_max_expiry_months = 6\npolicy_max_lock_count = 7");
    ASSERT_TRUE(d.Started());
    std::string admin = d.AdminToken();
    // Each of the first three rows goes one over a single limit: 6 against 5, 7 against 6 and 8
    // against 7. The last row sits exactly on all three and must be accepted; its empty code is
    // what Code() returns for a body without one. It has to stay last, because the stored policy
    // is read back after the loop.
    struct {
        int history, expiry, lock;
        const char* code;
    } cases[] = {
        {6, 0, 0, "EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW"},
        {0, 7, 0, "EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW"},
        {0, 0, 8, "EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW"},
        {-1, 0, 0, "EOWCC_INVALID_DATA"},
        {5, 6, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CAnswer a = d.Call("SetPasswordPolicy",
                           {{"PasswordHistoryCount", c.history},
                            {"PasswordExpiryMonth", c.expiry},
                            {"AccountLockInputErrorCount", c.lock},
                            {"NewDeviceNotification", false},
                            {"NewDeviceNotificationEmail1", nullptr},
                            {"NewDeviceNotificationEmail2", nullptr}},
                           admin);
        EXPECT_EQ(c.code, a.Code());
    }
    CAnswer p = d.Call("GetPasswordPolicy", json::object(), admin);
    EXPECT_EQ(5, p.m_body["PasswordHistoryCount"]);
    EXPECT_EQ(6, p.m_body["PasswordExpiryMonth"]);
    EXPECT_EQ(7, p.m_body["AccountLockInputErrorCount"]);

    // An absent address keeps the stored one, an empty one clears it.
    SetPolicy(d, admin, 0, 0, 0, true, "ops@example.com", "sec@example.com");
    // Here nullptr becomes a JSON null, which is how a request leaves the first address alone; the
    // second is really sent as an empty string.
    SetPolicy(d, admin, 0, 0, 0, true, nullptr, "");
    p = d.Call("GetPasswordPolicy", json::object(), admin);
    EXPECT_EQ("ops@example.com", p.m_body["NewDeviceNotificationEmail1"]);
    EXPECT_EQ("", p.m_body["NewDeviceNotificationEmail2"]);
    EXPECT_EQ(true, p.m_body["NewDeviceNotification"]);
    EXPECT_EQ("EOWCC_INVALID_EMAIL_DATA", d.Call("SetPasswordPolicy",
                                                 {{"PasswordHistoryCount", 0},
                                                  {"PasswordExpiryMonth", 0},
                                                  {"AccountLockInputErrorCount", 0},
                                                  {"NewDeviceNotification", true},
                                                  {"NewDeviceNotificationEmail1", "not an address"},
                                                  {"NewDeviceNotificationEmail2", nullptr}},
                                                 admin)
                                              .Code());
}

// A refusal over a limit of the settings names the limits the service runs
// with; other refusals keep their two fields.
TEST(VexoAuthdLogin, RefusalsOverALimitNameTheServicesLimits) {
    // The limits are set in the configuration so that the answers can be compared with known
    // numbers; the user's password below must therefore have at least 12 characters.
    CAuthd d(
        "password_min_length = 12\npassword_max_length = 64\npolicy_max_history_count = 5\n"
        "policy_max_expiry_months = 6\npolicy_max_lock_count = 7");
    ASSERT_TRUE(d.Started());
    d.AddUser("erin", "Er1n-Long-Secret!");
    const std::string erin = d.Token("erin", "Er1n-Long-Secret!");
    const std::string admin = d.AdminToken();
    auto policy = [&](int nHistory, int nExpiry, int nLock) {
        return d.Call("SetPasswordPolicy",
                      {{"PasswordHistoryCount", nHistory},
                       {"PasswordExpiryMonth", nExpiry},
                       {"AccountLockInputErrorCount", nLock},
                       {"NewDeviceNotification", false},
                       {"NewDeviceNotificationEmail1", nullptr},
                       {"NewDeviceNotificationEmail2", nullptr}},
                      admin);
    };
    auto password = [&](const std::string& strNew) {
        return d.Call("SetPassword",
                      {{"LoginUser", true},
                       {"UserName", "erin"},
                       {"OldPassword", "Er1n-Long-Secret!"},
                       {"NewPassword", strNew}},
                      erin);
    };
    // The requests are sent while this array is being filled, in the order of its rows, and the
    // loop only examines the answers. All of them are refusals, so erin's old password still holds
    // for the second password row.
    struct {
        const char* what;
        CAnswer answer;
        const char* code;
        json limits;  // null: none
    } cases[] = {
        {"too short",
         password("Sh0rt-Pass!"),
         "EOWCC_PASSWORD_LENGTH_ERROR",
         {{"password_min_length", 12}, {"password_max_length", 64}}},
        {"history",
         policy(6, 0, 0),
         "EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW",
         {{"policy_max_history_count", 5}}},
        {"expiry",
         policy(0, 7, 0),
         "EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW",
         {{"policy_max_expiry_months", 6}}},
        {"lock count",
         policy(0, 0, 8),
         "EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW",
         {{"policy_max_lock_count", 7}}},
        {"another rule", password("lowercase-only-long"), "EOWCC_PASSWORD_COMPLEXITY_ERROR",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, c.answer.Code()) << c.answer.m_body.dump();
        if (c.limits.is_null()) {
            EXPECT_FALSE(c.answer.m_body.contains("limits")) << c.answer.m_body.dump();
            // The field must be left out altogether, not sent as null or empty: a plain refusal
            // has exactly two fields.
            EXPECT_EQ(2u, c.answer.m_body.size()) << c.answer.m_body.dump();
        } else {
            // value() gives null when the field is missing, so that case shows up as a mismatch
            // with the body printed. Comparing whole objects also catches a limit that has nothing
            // to do with the refusal.
            EXPECT_EQ(c.limits, c.answer.m_body.value("limits", json())) << c.answer.m_body.dump();
        }
    }
}

// The absolute limit is set far away at an hour, so that only the idle limit of 3 seconds can end
// the session.
TEST(VexoAuthdLogin, IdleTimeoutEndsTheSession) {
    CAuthd d("session_idle_timeout_seconds = 3\nsession_absolute_timeout_seconds = 3600");
    ASSERT_TRUE(d.Started());
    std::string token = d.AdminToken();
    CAnswer c = d.Call("CheckLogin", json::object(), token);
    ASSERT_EQ(200, c.m_nStatus);
    EXPECT_EQ(0, c.m_body["TimeoutType"]);
    // The time left is rounded down to whole minutes, so less than 60 seconds gives 0 although the
    // session is still valid.
    EXPECT_EQ(0, c.m_body["TimeoutMinutes"]);
    // This waits 1.5 seconds beyond the limit without any call in between, since a request would
    // count as activity and renew the idle time.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    CAnswer a = d.Call("GetUserList", json::object(), token);
    EXPECT_EQ(401, a.m_nStatus);
    EXPECT_EQ("EOWCC_NOT_LOGIN", a.Code());
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), token).Code());
}

// The reverse of the idle test: the idle limit is an hour, so a session that ends within seconds
// can only have met the absolute limit.
TEST(VexoAuthdLogin, AbsoluteTimeoutEndsAnActiveSession) {
    CAuthd d("session_idle_timeout_seconds = 3600\nsession_absolute_timeout_seconds = 3");
    ASSERT_TRUE(d.Started());
    std::string token = d.AdminToken();
    CAnswer c = d.Call("CheckLogin", json::object(), token);
    ASSERT_EQ(200, c.m_nStatus);
    EXPECT_EQ(1, c.m_body["TimeoutType"]);
    // Activity does not extend the absolute limit.
    bool ended = false;
    // Polls every quarter of a second for at least 15 seconds before giving up, which leaves a
    // slow machine room beyond the 3-second limit. The calls are themselves the activity that must
    // not prolong the session.
    for (int i = 0; i < 60 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ended = d.Call("GetUserList", json::object(), token).Code() == "EOWCC_NOT_LOGIN";
    }
    EXPECT_TRUE(ended);
}

TEST(VexoAuthdLogin, LogoutAndForcedLogout) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("erin", kUserPassword);
    d.AddUser("frank", kUserPassword);
    std::string admin = d.AdminToken();
    std::string erin = d.Token("erin", kUserPassword);
    std::string frank = d.Token("frank", kUserPassword);

    EXPECT_EQ(200, d.Call("Logout", json::object(), erin).m_nStatus);
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("GetUserList", json::object(), erin).Code());
    // Logging out twice is an error and not a silent success, because the token no longer names a
    // session.
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("Logout", json::object(), erin).Code());
    // A known user without a session and an unknown user get different codes; only erin's logout
    // above makes her the first case.
    EXPECT_EQ("EOWCC_SPECIFIED_USER_NOT_LOGIN",
              d.Call("LogoutByForce", {{"UserName", "erin"}}, admin).Code());
    EXPECT_EQ("EOWCC_USER_NOT_FOUND",
              d.Call("LogoutByForce", {{"UserName", "ghost"}}, admin).Code());
    // A general user may end only their own sessions.
    EXPECT_EQ("EOWCC_INVALID_OPERATION",
              d.Call("LogoutByForce", {{"UserName", kAdmin}}, frank).Code());
    EXPECT_EQ(200, d.Call("LogoutByForce", {{"UserName", "frank"}}, admin).m_nStatus);
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), frank).Code());
    // The forced logout ended the earlier session, so frank needs a new one to show that he may
    // end his own.
    std::string frank2 = d.Token("frank", kUserPassword);
    EXPECT_EQ(200, d.Call("LogoutByForce", {{"UserName", "frank"}}, frank2).m_nStatus);
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), frank2).Code());

    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("GetUserList", json::object(), "").Code());
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("GetUserList", json::object(), "forged-token").Code());
}

// Both states are changed by commands on the store while the service runs, and must take effect at
// the next request. Unlike a change of the group's state, they only suspend sessions: the token
// from the start works again afterwards.
TEST(VexoAuthdLogin, MaintenanceAndServiceHours) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    std::string token = d.AdminToken();
    ASSERT_EQ(0, d.Command({"maintenance", "on"}));
    CAnswer m = d.Login(kAdmin, kAdminPassword);
    EXPECT_EQ(503, m.m_nStatus);
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", m.Code());
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", d.Call("CheckLogin", json::object(), token).Code());
    ASSERT_EQ(0, d.Command({"maintenance", "off"}));
    EXPECT_EQ(200, d.Call("CheckLogin", json::object(), token).m_nStatus);

    // A window of one hour that starts two hours from now.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Gives a full hour as text and wraps past midnight: 23 + 2 is 25, which becomes "01:00". An
    // hour in the past is written as + 23, because a negative remainder would not wrap.
    auto hhmm = [](int h) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d:00", h % 24);
        return std::string(buf);
    };
    // The hours are in UTC. At 15:20 the window is 17:00 to 18:00, more than an hour away, so the
    // result holds even if the clock reaches the next hour during the test.
    ASSERT_EQ(0, d.Command({"service-hours", "--from", hhmm(utc.tm_hour + 2), "--to",
                            hhmm(utc.tm_hour + 3)}));
    EXPECT_EQ("EOWCC_SERVICE_CLOSED", d.Login(kAdmin, kAdminPassword).Code());
    EXPECT_EQ("EOWCC_SERVICE_CLOSED", d.Call("GetUserList", json::object(), token).Code());
    // A window around now, crossing midnight when it has to.
    ASSERT_EQ(0, d.Command({"service-hours", "--from", hhmm(utc.tm_hour + 23), "--to",
                            hhmm(utc.tm_hour + 2)}));
    // At 15:20 the window is 14:00 to 17:00. At 00:20 it is 23:00 to 02:00, where the start is
    // later than the end and the service must take it as running over midnight.
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    ASSERT_EQ(0, d.Command({"service-hours", "--always"}));
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
}

// A group that stops being active ends its sessions: they do not come back
// when it is active again.
TEST(VexoAuthdLogin, InactiveAndMergedGroups) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    struct {
        const char* state;
        const char* code;
    } cases[] = {{"inactive", "EOWCC_INACTIVE_GROUP"}, {"merged", "EOWCC_MERGED_GROUP"}};
    // Each round takes a token while the group is active and must make it active again at the end,
    // or the next round could not log in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        std::string token = d.AdminToken();
        ASSERT_EQ(0, d.Command({"set-group-state", "--group", kGroup, "--state", c.state}));
        EXPECT_EQ(c.code, d.Login(kAdmin, kAdminPassword).Code());
        // The old session is gone rather than blocked, so its token gets the ordinary answer for
        // no login, while a new login is told the group's state.
        EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("GetUserList", json::object(), token).Code());
        // This call carries no token, so it can report the state of the group directly.
        EXPECT_EQ(c.code, d.Call("GetSSOSettingsByGroupName", {{"GroupName", kGroup}}).Code());
        ASSERT_EQ(0, d.Command({"set-group-state", "--group", kGroup, "--state", "active"}));
        EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("GetUserList", json::object(), token).Code());
        EXPECT_EQ(200, d.Call("GetUserList", json::object(), d.AdminToken()).m_nStatus);
    }
}

TEST(VexoAuthdLogin, NewDeviceLoginQueuesANotification) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("gina", kUserPassword);
    std::string admin = d.AdminToken();
    SetPolicy(d, admin, 0, 0, 0, true, "ops@example.com", "");
    json gina = FindByName(d.Call("GetUserList", json::object(), admin).m_body["UserList"], "gina");
    json user = UserObjectFrom(gina);
    // A notification needs both switches: the policy's, set above with an address, and this one on
    // the user. The administrator's login at the end covers a user without it.
    user["NewDeviceNotificationFlag"] = true;
    ASSERT_EQ(200, d.Call("UpdateUserInfoWithDetail",
                          {{"OldUserName", "gina"},
                           {"OldPassword", nullptr},
                           {"User", user},
                           {"UserKeyNameUpdateFlag", false},
                           {"UserDetail", nullptr}},
                          admin)
                       .m_nStatus);
    // Draining prints the queued messages and removes them, so each call returns just what was
    // queued since the one before. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    auto outbox = [&] {
        std::string out;
        EXPECT_EQ(0, d.Command({"outbox", "--drain"}, &out));
        return out;
    };
    // Empties the queue first, so that what is found below can only come from the logins that
    // follow.
    outbox();
    ASSERT_EQ(200, d.Login("gina", kUserPassword, kGroup, "GINA-LAPTOP").m_nStatus);
    std::string first = outbox();
    EXPECT_NE(std::string::npos, first.find("ops@example.com"));
    EXPECT_NE(std::string::npos, first.find("GINA-LAPTOP"));
    EXPECT_EQ(std::string::npos, first.find(kUserPassword));
    // The computer name is known for this user since the login before, so nothing is queued;
    // another name counts as a new device again.
    ASSERT_EQ(200, d.Login("gina", kUserPassword, kGroup, "GINA-LAPTOP").m_nStatus);
    EXPECT_EQ("", outbox());
    ASSERT_EQ(200, d.Login("gina", kUserPassword, kGroup, "GINA-DESKTOP").m_nStatus);
    EXPECT_NE(std::string::npos, outbox().find("GINA-DESKTOP"));
    // The administrator's own flag is off: no notification.
    ASSERT_EQ(200, d.Login(kAdmin, kAdminPassword, kGroup, "ADMIN-NEW-PC").m_nStatus);
    EXPECT_EQ("", outbox());
}

TEST(VexoAuthdLogin, LoginHistoryRecordsAndDeletes) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("hana", kUserPassword);
    std::string admin = d.AdminToken();
    std::string hana = d.Token("hana", kUserPassword, kGroup, "HANA-PC");
    ASSERT_EQ(200, d.Call("Logout", json::object(), hana).m_nStatus);
    json hanaEntry =
        FindByName(d.Call("GetUserList", json::object(), admin).m_body["UserList"], "hana");
    // The range is wide enough to take in any entry, and the user is picked by key name, not by
    // user name. The later queries are copies of this one with a field or two changed, so each
    // shows the effect of that field.
    json filter = {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2999-12-31T23:59:59Z"},
                   {"AccountType", 0},
                   {"UserKeyName", hanaEntry["UserKeyName"]}};
    CAnswer h = d.Call("GetLoginHistoryList", filter, admin);
    ASSERT_EQ(200, h.m_nStatus) << h.m_body.dump();
    const json& list = h.m_body["LoginHistoryList"];
    // One entry for the login and one for the logout, oldest first: type 0 is the login and 1 the
    // logout.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(0, list[0]["OperationType"]);
    EXPECT_EQ(1, list[1]["OperationType"]);
    EXPECT_EQ("HANA-PC", list[0]["ComputerName"]);
    EXPECT_EQ("127.0.0.1", list[0]["IpAddress"]);
    EXPECT_EQ("hana", list[0]["UserName"]);
    EXPECT_EQ('Z', list[0]["OperationDate"].get<std::string>().back());

    json all = filter;
    all["UserKeyName"] = nullptr;
    // A null key name selects all users: hana's two entries and the administrator's login make 3.
    // Creating the user and reading lists leave no entry.
    EXPECT_EQ(3u, d.Call("GetLoginHistoryList", all, admin).m_body["LoginHistoryList"].size());
    json sso = all;
    sso["AccountType"] = 1;
    // All logins so far used a password, and those have account type 0, so type 1 finds nothing.
    EXPECT_EQ(0u, d.Call("GetLoginHistoryList", sso, admin).m_body["LoginHistoryList"].size());
    json past = all;
    past["DateEnd"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(0u, d.Call("GetLoginHistoryList", past, admin).m_body["LoginHistoryList"].size());
    json reversed = all;
    reversed["DateStart"] = "2999-12-31T23:59:59Z";
    reversed["DateEnd"] = "2000-01-01T00:00:00Z";
    EXPECT_EQ("EOWCC_INVALID_DATA", d.Call("GetLoginHistoryList", reversed, admin).Code());
    json badDate = all;
    badDate["DateStart"] = "yesterday";
    // A date that cannot be read must refuse the whole deletion; the count of 2 below confirms
    // that nothing was removed here.
    EXPECT_EQ("EOWCC_INVALID_DATA", d.Call("DeleteLoginHistory", badDate, admin).Code());

    CAnswer del = d.Call("DeleteLoginHistory", filter, admin);
    ASSERT_EQ(200, del.m_nStatus);
    // The result is the number of entries removed. Only hana's two match the filter, so the
    // administrator's login is the one that remains.
    EXPECT_EQ(2, del.m_body["Result"]);
    EXPECT_EQ(1u, d.Call("GetLoginHistoryList", all, admin).m_body["LoginHistoryList"].size());
    // This login adds an entry of its own, so it comes after the last count. A general user may
    // not read the history.
    EXPECT_EQ("EOWCC_INVALID_OPERATION",
              d.Call("GetLoginHistoryList", all, d.Token("hana", kUserPassword)).Code());
}

}  // namespace
}  // namespace vexoauthd::test
