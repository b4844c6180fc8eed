// Sessions end with the credentials they were granted on, and a user who sets
// their own password proves the current one, whichever request they use.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace vexoauthd::test {
namespace {

const char* const kPassword = "Cred-Pass-1";
const char* const kNewPassword = "Cred-Pass-2";

json Users(CAuthd& d, const std::string& lpToken) {
    return d.Call("GetUserList", json::object(), lpToken).m_body["UserList"];
}

// Builds the request on a listed entry and sets the password over it. The old password is a json
// value and not a string because an administrator changing another user sends null, while one's
// own change sends text.
json UpdateBody(const json& e, const json& lpOldPassword, const std::string& lpNewPassword) {
    json u = UserObjectFrom(e);
    u["Password"] = lpNewPassword;
    return {{"OldUserName", e["UserName"]},
            {"OldPassword", lpOldPassword},
            {"User", u},
            {"UserKeyNameUpdateFlag", false},
            {"UserDetail", nullptr}};
}

json SetPasswordBody(const std::string& lpUser, bool bLoginUser, const std::string& lpOld) {
    return {{"LoginUser", bLoginUser},
            {"UserName", lpUser},
            {"OldPassword", lpOld},
            {"NewPassword", kNewPassword}};
}

// CheckLogin with the token is the test of a session: 200 counts as alive, any other status as
// ended.
bool Lives(CAuthd& d, const std::string& lpToken) {
    return d.Call("CheckLogin", json::object(), lpToken).m_nStatus == 200;
}

// The command filters by kind and prints one JSON object a line; the user is filtered here.
// Nothing narrows the events to the latest step, so callers use a user of their own or compare
// with a running total. A line that is not JSON makes parse throw and fails the test.
std::vector<json> Events(CAuthd& d, const std::string& lpKind, const std::string& lpUser) {
    std::string text;
    EXPECT_EQ(0, d.Command({"events", "--json", "--kind", lpKind}, &text));
    std::vector<json> rc;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line);
        if (e["user"] == lpUser) rc.push_back(e);
    }
    return rc;
}

// What one credential change does to the user's two sessions: A (the one
// that makes the change when the user makes it) and B.
struct SChange {
    const char* m_lpName;
    // Changes user lpUser's credentials; A is the user's session.
    std::function<CAnswer(CAuthd&, const std::string& lpUser, const std::string& lpAdmin,
                          const std::string& lpA)>
        m_fnChange;
    // Also decides the count expected in the event: "sessions=1" when A survives and only B is
    // ended, "sessions=2" when both are.
    bool m_bALives;
    bool m_bBLives;
    const char* m_lpReason;  // of the forced_logout event; "" when none
    // Empty when the user's own request or failed logins caused it, the administrator's name for
    // an administrator's request, "operator" for the command line tool.
    const char* m_lpActor;   // of that event
};

TEST(VexoAuthdCredentials, SessionsEndWithTheCredentialsTheyWereGrantedOn) {
    // When the user changes the password from inside session A, A stays and B ends. When someone
    // else changes it, or the change is made outside both sessions, both end. Each function gets
    // the same four arguments and leaves those it does not need unnamed.
    const SChange cases[] = {
        {"administrator SetPassword",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             return d.Call("SetPassword", SetPasswordBody(u, false, ""), admin);
         },
         false, false, "password_changed", kAdmin},
        {"own SetPassword",
         [](CAuthd& d, const std::string& u, const std::string&, const std::string& a) {
             return d.Call("SetPassword", SetPasswordBody(u, true, kPassword), a);
         },
         true, false, "password_changed", ""},
        {"own SetUserInfo with a new password",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string& a) {
             // The entry is read with the administrator's token, but the change itself goes out
             // under A, which is why A survives it.
             json body = SetUserInfoFrom(FindByName(Users(d, admin), u), true, kPassword);
             body["NewPassword"] = kNewPassword;
             return d.Call("SetUserInfo", body, a);
         },
         true, false, "password_changed", ""},
        {"administrator SetUserInfo with a new password",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             json body = SetUserInfoFrom(FindByName(Users(d, admin), u), false, "");
             body["NewPassword"] = kNewPassword;
             return d.Call("SetUserInfo", body, admin);
         },
         false, false, "password_changed", kAdmin},
        {"administrator UpdateUserInfoWithDetail with a new password",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             json body = UpdateBody(FindByName(Users(d, admin), u), nullptr, kNewPassword);
             return d.Call("UpdateUserInfoWithDetail", body, admin);
         },
         false, false, "password_changed", kAdmin},
        {"LoginAndChangePassword",
         [](CAuthd& d, const std::string& u, const std::string&, const std::string&) {
             // No token is passed: the request proves itself by group, user and old password. It
             // opens a third session, on PC-3, so A and B are both old ones and both end.
             CAnswer a = d.Call("LoginAndChangePassword", {{"GroupName", kGroup},
                                                           {"UserName", u},
                                                           {"OldPassword", kPassword},
                                                           {"NewPassword", kNewPassword},
                                                           {"ComputerName", "PC-3"}});
             // The session it opens is the one on the new password.
             if (a.m_nStatus == 200) {
                 EXPECT_TRUE(Lives(d, a.m_body["SessionToken"]));
             }
             return a;
         },
         false, false, "password_changed", ""},
        {"administrator locks",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             json body = SetUserInfoFrom(FindByName(Users(d, admin), u), false, "");
             body["NewAccountLockFlag"] = true;
             return d.Call("SetUserInfo", body, admin);
         },
         false, false, "account_locked", kAdmin},
        {"failed logins lock",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             // A limit of 2 makes the two wrong logins below enough to lock the account. The limit
             // is set to 0 afterwards, since the later cases run on the same service and must not
             // meet it.
             CAnswer a = d.Call("SetPasswordPolicy",
                                {{"PasswordHistoryCount", 0},
                                 {"PasswordExpiryMonth", 0},
                                 {"AccountLockInputErrorCount", 2},
                                 {"NewDeviceNotification", false}},
                                admin);
             if (a.m_nStatus != 200) return a;
             for (int i = 0; i < 2; ++i) d.LoginFrom("127.0.0.7", u, "Wrong-Pass-1");
             return d.Call("SetPasswordPolicy",
                           {{"PasswordHistoryCount", 0},
                            {"PasswordExpiryMonth", 0},
                            {"AccountLockInputErrorCount", 0},
                            {"NewDeviceNotification", false}},
                           admin);
         },
         false, false, "account_locked", ""},
        {"group deactivated and reactivated",
         [](CAuthd& d, const std::string&, const std::string& admin, const std::string&) {
             CAnswer a;
             a.m_nStatus =
                 d.Command({"set-group-state", "--group", kGroup, "--state", "inactive"}) +
                 d.Command({"set-group-state", "--group", kGroup, "--state", "active"});
             a.m_nStatus = a.m_nStatus == 0 ? 200 : 500;
             // Every session of the group ended, the administrator's too.
             EXPECT_FALSE(Lives(d, admin));
             return a;
         },
         false, false, "group_inactive", "operator"},
        {"a display name only",
         [](CAuthd& d, const std::string& u, const std::string& admin, const std::string&) {
             // The counterpart to the cases above: the same request without a password or lock
             // change must leave both sessions alone and log no forced logout.
             json body = SetUserInfoFrom(FindByName(Users(d, admin), u), false, "");
             body["NewUserDisplayName"] = "Renamed Display";
             return d.Call("SetUserInfo", body, admin);
         },
         true, true, "", ""},
    };
    CAuthd d;
    ASSERT_TRUE(d.Started());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpName);
        // Each case gets a new user, cred1, cred2 and so on, because all share one service: a
        // locked account or a changed password stays with its case, and the events found by user
        // name belong to this case alone.
        const std::string user = "cred" + std::to_string(++n);
        d.AddUser(user, kPassword);
        // Asked for anew each time round, since the group case ends the administrator's session as
        // well.
        std::string admin = d.AdminToken();
        std::string a = d.Token(user, kPassword, kGroup, "PC-1");
        std::string b = d.Token(user, kPassword, kGroup, "PC-2");
        CAnswer changed = c.m_fnChange(d, user, admin, a);
        ASSERT_EQ(200, changed.m_nStatus) << changed.m_body.dump();
        EXPECT_EQ(c.m_bALives, Lives(d, a));
        EXPECT_EQ(c.m_bBLives, Lives(d, b));
        std::vector<json> events = Events(d, "forced_logout", user);
        if (*c.m_lpReason == '\0') {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // One event covers the whole change, however many sessions it ends; the number is in its
        // detail.
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.m_lpReason, events[0]["reason"]);
        EXPECT_EQ(c.m_lpActor, events[0]["actor"]);
        EXPECT_EQ(c.m_bALives ? "sessions=1" : "sessions=2", events[0]["detail"]);
    }
}

// Each way of setting one's own password, without and with a wrong current
// password: refused, and each refusal is a failed login of the account.
TEST(VexoAuthdCredentials, OwnNewPasswordNeedsTheCurrentOneThroughEveryRequest) {
    // frank makes four wrong attempts (two requests, two old passwords each) and so stays within
    // the account limit of 4; the administrator makes eight, and the fifth to the eighth are made
    // to wait. The address limit is high so that only the account's throttle takes part, and first
    // and maximum delay are both 1 second so that the wait does not grow.
    CAuthd d(
        "throttle_account_limit = 4\n"
        "throttle_address_limit = 100\n"
        "throttle_first_delay_seconds = 1\n"
        "throttle_max_delay_seconds = 1\n");
    ASSERT_TRUE(d.Started());
    d.AddUser("frank", kPassword);
    std::string admin = d.AdminToken();
    std::string frank = d.Token("frank", kPassword);
    // SetUserInfoBySSO needs a group that signs in by SSO.
    ASSERT_EQ("", d.ExecSql("UPDATE tenants SET sso_configured = 1, use_sso = 1"));
    const json adminEntry = FindByName(Users(d, admin), kAdmin);
    const json frankEntry = FindByName(Users(d, admin), "frank");
    auto setInfo = [](const json& e, bool bLoginUser, const std::string& lpOld) {
        json body = SetUserInfoFrom(e, bLoginUser, lpOld);
        body["NewPassword"] = kNewPassword;
        return body;
    };
    // In the rows with LoginUser false the administrator names their own account without declaring
    // it. The current password must still be asked for, so the flag alone must not decide whose
    // password it is.
    struct {
        const char* name;
        const char* op;
        std::function<json(const std::string& lpOld)> body;
        const std::string& token;
        const char* user;
    } cases[] = {
        {"own SetPassword", "SetPassword",
         [](const std::string& o) { return SetPasswordBody("frank", true, o); }, frank, "frank"},
        {"administrator's own SetPassword, LoginUser false", "SetPassword",
         [](const std::string& o) { return SetPasswordBody(kAdmin, false, o); }, admin, kAdmin},
        {"own SetUserInfo", "SetUserInfo",
         [&](const std::string& o) { return setInfo(frankEntry, true, o); }, frank, "frank"},
        {"administrator's own SetUserInfo, LoginUser false", "SetUserInfo",
         [&](const std::string& o) { return setInfo(adminEntry, false, o); }, admin, kAdmin},
        {"administrator's own SetUserInfoBySSO, LoginUser false", "SetUserInfoBySSO",
         [&](const std::string& o) { return setInfo(adminEntry, false, o); }, admin, kAdmin},
        {"administrator's own UpdateUserInfoWithDetail", "UpdateUserInfoWithDetail",
         [&](const std::string& o) { return UpdateBody(adminEntry, o, kNewPassword); }, admin,
         kAdmin},
    };
    size_t nCounted[2] = {0, 0};  // frank, the administrator
    for (const auto& c : cases) {
        // An empty old password stands for none given, the other is simply wrong; both must be
        // refused in the same way.
        for (const char* old : {"", "Not-Mine-9"}) {
            SCOPED_TRACE(std::string(c.name) + " with \"" + old + "\"");
            CAnswer a = d.Call(c.op, c.body(old), c.token);
            EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code()) << a.m_body.dump();
            // A reference, so that the increment reaches the array. The count runs on over the
            // rows of the same user, because their events pile up in the log: the administrator's
            // second row starts at 3.
            size_t& counted = nCounted[c.user == std::string("frank") ? 0 : 1];
            ++counted;
            size_t nFailed = 0;
            for (const json& e : Events(d, "login_failed", c.user))
                nFailed += e["detail"] == "wrong_current_password";
            EXPECT_EQ(counted, nFailed);
            // The account's throttle counts them as it counts failed logins,
            // and holds the next check before its hash until the wait is
            // over, as it holds a login: wait it out, so that each is heard.
            EXPECT_EQ(counted > 4 ? "1" : "", a.m_strRetryAfter);
            // 1100 milliseconds are just over the 1 second delay.
            if (!a.m_strRetryAfter.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
    }
    // Nothing was changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Both logins use the first passwords, so they succeed only if none of the refused requests
    // took effect.
    EXPECT_EQ(200, d.Login("frank", kPassword).m_nStatus);
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    // An administrator giving another user a password does not give their own.
    EXPECT_EQ(200, d.Call("SetPassword", SetPasswordBody("frank", false, ""), admin).m_nStatus);
}

}  // namespace
}  // namespace vexoauthd::test
