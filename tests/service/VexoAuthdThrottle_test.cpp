// The guessing throttle against a running vexo-authd: clients on several
// loopback addresses, small settings so that delays are seconds.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace vexoauthd::test {
namespace {

const char* const kRight = "Us3r-Secret!";
const char* const kWrong = "Wrong-Guess-1";

// Address: 4 free failures; account: 2; then 1 s, 2 s, capped at 2 s; counts
// start over after 3 s without a failure.
const char* const kSmallThrottle =
    "throttle_address_limit = 4\n"
    "throttle_address_window_seconds = 3\n"
    "throttle_account_limit = 2\n"
    "throttle_account_quiet_seconds = 3\n"
    "throttle_first_delay_seconds = 1\n"
    "throttle_delay_growth = 2\n"
    "throttle_max_delay_seconds = 2\n";

struct SStep {
    int m_nSleepMs;          // before the step
    const char* m_lpSource;  // 127.0.0.x
    const char* m_lpUser;
    bool m_bRightPassword;
    int m_nStatus;
    const char* m_lpRetryAfter;  // "" when the answer has none
};

void RunSteps(CAuthd& d, const std::vector<SStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const SStep& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.m_lpSource + " " + s.m_lpUser +
                     (s.m_bRightPassword ? " right" : " wrong"));
        if (s.m_nSleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.m_nSleepMs));
        CAnswer a = d.LoginFrom(s.m_lpSource, s.m_lpUser, s.m_bRightPassword ? kRight : kWrong);
        EXPECT_EQ(s.m_nStatus, a.m_nStatus) << a.m_body.dump();
        if (s.m_nStatus != 200) {
            EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code());
        }
        EXPECT_EQ(s.m_lpRetryAfter, a.m_strRetryAfter);
    }
}

std::vector<json> Events(CAuthd& d, const std::vector<std::string>& rcFilter) {
    std::vector<std::string> args = {"events", "--json"};
    args.insert(args.end(), rcFilter.begin(), rcFilter.end());
    std::string out;
    EXPECT_EQ(0, d.Command(args, &out));
    std::vector<json> rc;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) rc.push_back(json::parse(line));
    return rc;
}

class VexoAuthdThrottle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        for (const char* u : {"alice", "bob", "carol", "dave", "erin"}) m_d.AddUser(u, kRight);
    }
    CAuthd m_d{kSmallThrottle};
};

TEST_F(VexoAuthdThrottle, OneAddressGuessingOneUser) {
    RunSteps(m_d, {
                      {0, "127.0.0.2", "alice", false, 401, ""},
                      {0, "127.0.0.2", "alice", false, 401, ""},
                      // The third failure of the account starts its delay.
                      {0, "127.0.0.2", "alice", false, 401, "1"},
                      // Refused before the hash, even with the right password.
                      {0, "127.0.0.2", "alice", true, 401, "1"},
                      {1100, "127.0.0.2", "alice", true, 200, ""},
                      // The success started the account's count over.
                      {0, "127.0.0.2", "alice", false, 401, ""},
                  });
    auto ended = Events(m_d, {"--kind", "throttle_ended", "--user", "alice"});
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ("success", ended[0]["reason"]);
}

TEST_F(VexoAuthdThrottle, OneAddressGuessingManyUsers) {
    RunSteps(m_d, {
                      {0, "127.0.0.3", "ghost1", false, 401, ""},
                      {0, "127.0.0.3", "ghost2", false, 401, ""},
                      {0, "127.0.0.3", "alice", false, 401, ""},
                      {0, "127.0.0.3", "ghost4", false, 401, ""},
                      // The fifth failure of the address, whatever the names.
                      {0, "127.0.0.3", "ghost5", false, 401, "1"},
                      {0, "127.0.0.3", "never-tried", false, 401, "1"},
                      {0, "127.0.0.3", "bob", true, 401, "1"},
                      // Another address is heard at once.
                      {0, "127.0.0.4", "bob", true, 200, ""},
                  });
    auto started = Events(m_d, {"--kind", "throttle_started"});
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ("address", started[0]["reason"]);
    EXPECT_EQ("127.0.0.3", started[0]["address"]);
}

TEST_F(VexoAuthdThrottle, ManyAddressesGuessingOneUserWaitNoLongerThanTheCap) {
    RunSteps(m_d, {
                      {0, "127.0.0.5", "carol", false, 401, ""},
                      {0, "127.0.0.6", "carol", false, 401, ""},
                      {0, "127.0.0.7", "carol", false, 401, "1"},
                      // A fresh address waits for the account too.
                      {0, "127.0.0.8", "carol", true, 401, "1"},
                      {1100, "127.0.0.8", "carol", false, 401, "2"},
                      // The delay would grow to 4 s; the cap holds it at 2.
                      {2100, "127.0.0.9", "carol", false, 401, "2"},
                      {2100, "127.0.0.8", "carol", true, 200, ""},
                  });
}

TEST_F(VexoAuthdThrottle, TheCountStartsOverAfterTheQuietPeriod) {
    RunSteps(m_d, {
                      {0, "127.0.0.10", "dave", false, 401, ""},
                      {0, "127.0.0.11", "dave", false, 401, ""},
                      {0, "127.0.0.12", "dave", false, 401, "1"},
                      {3100, "127.0.0.13", "dave", false, 401, ""},
                      {0, "127.0.0.13", "dave", true, 200, ""},
                  });
    auto ended = Events(m_d, {"--kind", "throttle_ended", "--user", "dave"});
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ("quiet", ended[0]["reason"]);
}

// An unknown name is counted, delayed and answered exactly as a known one, and
// a throttled attempt of either is refused before the hash: it leaves no
// failed-login event, as only a hashed attempt does.
TEST_F(VexoAuthdThrottle, UnknownAndExistingUsersLookAlike) {
    std::vector<std::string> known, unknown;
    auto run = [&](const char* lpSource, const char* lpUser, std::vector<std::string>& seen) {
        for (int i = 0; i < 4; ++i) {
            CAnswer a = m_d.LoginFrom(lpSource, lpUser, i == 3 ? kRight : kWrong);
            seen.push_back(std::to_string(a.m_nStatus) + " " + a.m_body.dump() +
                           " retry=" + a.m_strRetryAfter);
        }
    };
    run("127.0.0.20", "erin", known);
    run("127.0.0.21", "nobody", unknown);
    EXPECT_EQ(known, unknown);
    EXPECT_EQ(
        "401 {\"code\":\"EOWCC_INVALID_PASSWORD\",\"message\":\"The user name or the "
        "password is wrong.\"} retry=1",
        known.back());
    EXPECT_EQ(3u, Events(m_d, {"--kind", "login_failed", "--user", "erin"}).size());
    // The unknown name is kept only as its keyed hash, never as typed.
    EXPECT_EQ(0u, Events(m_d, {"--kind", "login_failed", "--user", "nobody"}).size());
    size_t nUnknown = 0;
    for (const json& e : Events(m_d, {"--kind", "login_failed"}))
        nUnknown += e["user"].get<std::string>().rfind("unknown:", 0) == 0;
    EXPECT_EQ(3u, nUnknown);
    // Names are counted without regard to ASCII case.
    EXPECT_EQ("1", m_d.LoginFrom("127.0.0.22", "NoBody", kWrong).m_strRetryAfter);
}

// The current password of a change is the same oracle as a login: its
// failures are counted against the account and the address, refused before
// the hash while they wait, recorded, and locked by the group's policy.
TEST_F(VexoAuthdThrottle, CurrentPasswordChecksCountLikeLogins) {
    std::string admin = m_d.AdminToken();
    json entry =
        FindByName(m_d.Call("GetUserList", json::object(), admin).m_body["UserList"], "bob");
    ASSERT_TRUE(entry.is_object());
    auto setPassword = [](const std::string& lpUser, const std::string& lpOld) {
        return json{{"LoginUser", true},
                    {"UserName", lpUser},
                    {"OldPassword", lpOld},
                    {"NewPassword", "Fresh-Pass-2"}};
    };
    auto setUserInfo = [&](const std::string&, const std::string& lpOld) {
        return SetUserInfoFrom(entry, true, lpOld);
    };
    struct {
        const char* m_lpOperation;
        const char* m_lpUser;
        const char* m_lpSource;
        std::function<json(const std::string&, const std::string&)> m_fnBody;
    } cases[] = {
        {"SetPassword", "alice", "127.0.0.100", setPassword},
        {"SetUserInfo", "bob", "127.0.0.101", setUserInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpOperation);
        CAnswer login = m_d.LoginFrom(c.m_lpSource, c.m_lpUser, kRight);
        ASSERT_EQ(200, login.m_nStatus) << login.m_body.dump();
        httplib::Headers bearer = {
            {"Authorization", "Bearer " + login.m_body["SessionToken"].get<std::string>()}};
        auto change = [&](const char* lpOld) {
            return m_d.CallFrom(c.m_lpSource, c.m_lpOperation, c.m_fnBody(c.m_lpUser, lpOld),
                                bearer);
        };
        for (const char* retry : {"", "", "1"}) {
            CAnswer a = change(kWrong);
            EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code());
            EXPECT_EQ(retry, a.m_strRetryAfter);
        }
        // Refused before the hash, even with the right password; so is a login.
        CAnswer early = change(kRight);
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", early.Code());
        EXPECT_EQ("1", early.m_strRetryAfter);
        EXPECT_EQ("1", m_d.LoginFrom("127.0.0.102", c.m_lpUser, kRight).m_strRetryAfter);
        auto failed = Events(m_d, {"--kind", "login_failed", "--user", c.m_lpUser});
        ASSERT_EQ(3u, failed.size());
        EXPECT_EQ("wrong_current_password", failed[0]["detail"]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        CAnswer later = change(kRight);
        EXPECT_EQ(200, later.m_nStatus) << later.m_body.dump();
    }

    // The group's lock after failed logins counts these failures too.
    ASSERT_EQ(200, m_d.Call("SetPasswordPolicy",
                            {{"PasswordHistoryCount", 0},
                             {"PasswordExpiryMonth", 0},
                             {"AccountLockInputErrorCount", 2},
                             {"NewDeviceNotification", false},
                             {"NewDeviceNotificationEmail1", nullptr},
                             {"NewDeviceNotificationEmail2", nullptr}},
                            admin)
                       .m_nStatus);
    std::string carol = m_d.LoginFrom("127.0.0.103", "carol", kRight).m_body["SessionToken"];
    for (int i = 0; i < 2; ++i)
        m_d.CallFrom("127.0.0.103", "SetPassword", setPassword("carol", kWrong),
                     {{"Authorization", "Bearer " + carol}});
    EXPECT_EQ(1u, Events(m_d, {"--kind", "account_locked", "--user", "carol"}).size());
    EXPECT_EQ("EOWCC_LOCKED_ACCOUNT", m_d.LoginFrom("127.0.0.104", "carol", kRight).Code());
}

// --- known devices

// Long waits, so that what holds a login stays in force through the test;
// a device proof lasts 4 s.
const char* const kDeviceThrottle =
    "throttle_address_limit = 4\n"
    "throttle_address_window_seconds = 60\n"
    "throttle_account_limit = 2\n"
    "throttle_account_quiet_seconds = 60\n"
    "throttle_first_delay_seconds = 30\n"
    "throttle_delay_growth = 1\n"
    "throttle_max_delay_seconds = 30\n"
    "throttle_known_device_seconds = 4\n";

CAnswer DeviceLogin(CAuthd& d, const char* lpSource, const std::string& lpUser,
                    const char* lpPassword, const std::string& lpProof) {
    json body = {{"GroupName", kGroup},
                 {"UserName", lpUser},
                 {"Password", lpPassword},
                 {"ComputerName", "PC-1"}};
    if (!lpProof.empty()) body["DeviceProof"] = lpProof;
    return d.CallFrom(lpSource, "Login", body);
}

// The proof an answer gives; empty when it gives none.
std::string ProofOf(const CAnswer& a) {
    return a.m_body.is_object() ? a.m_body.value("DeviceProof", std::string()) : std::string();
}

class VexoAuthdThrottleKnownDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        for (const char* u : {"alice", "bob", "carol"}) m_d.AddUser(u, kRight);
    }
    // Others' failures hold the address 127.0.0.30 and, from 127.0.0.33,
    // alice's account.
    void ThrottleOthers() {
        for (int i = 1; i <= 5; ++i)
            m_d.LoginFrom("127.0.0.30", "ghost" + std::to_string(i), kWrong);
        for (int i = 0; i < 3; ++i) m_d.LoginFrom("127.0.0.33", "alice", kWrong);
        ASSERT_NE("", m_d.LoginFrom("127.0.0.30", "carol", kRight).m_strRetryAfter);
        ASSERT_NE("", m_d.LoginFrom("127.0.0.32", "alice", kRight).m_strRetryAfter);
    }
    CAuthd m_d{kDeviceThrottle};
};

// A client that logged in as a user before keeps logging in as that user
// while others' failures hold its address or the account; any other proof
// gives nothing.
TEST_F(VexoAuthdThrottleKnownDevice, KnownDevicesAreCountedApart) {
    const auto t0 = std::chrono::steady_clock::now();
    CAnswer first = DeviceLogin(m_d, "127.0.0.30", "alice", kRight, "");
    ASSERT_EQ(200, first.m_nStatus) << first.m_body.dump();
    const std::string q = ProofOf(first);
    EXPECT_EQ(43u, q.size());
    // A young proof is not renewed.
    EXPECT_EQ("", ProofOf(DeviceLogin(m_d, "127.0.0.30", "alice", kRight, q)));
    std::string p = ProofOf(DeviceLogin(m_d, "127.0.0.31", "alice", kRight, ""));
    const std::string b = ProofOf(DeviceLogin(m_d, "127.0.0.30", "bob", kRight, ""));
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(p, q);
    ThrottleOthers();

    struct {
        const char* m_lpWhat;
        const char* m_lpSource;
        std::string m_strProof;
        int m_nStatus;
    } cases[] = {
        {"without a proof", "127.0.0.30", "", 401},
        {"the device at its address, which others' failures hold", "127.0.0.30", q, 200},
        {"the device at an address of its own, the account held by others", "127.0.0.32", p, 200},
        {"another user's proof", "127.0.0.30", b, 401},
        {"a forged proof", "127.0.0.30", std::string(43, 'A'), 401},
        {"a proof too long to be one", "127.0.0.30", q + std::string(100, 'x'), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpWhat);
        CAnswer a = DeviceLogin(m_d, c.m_lpSource, "alice", kRight, c.m_strProof);
        EXPECT_EQ(c.m_nStatus, a.m_nStatus) << a.m_body.dump();
        EXPECT_EQ(c.m_nStatus != 200, a.m_strRetryAfter != "");
        if (c.m_nStatus != 200) {
            EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code());
        }
        if (c.m_strProof == p && !ProofOf(a).empty()) p = ProofOf(a);
    }

    // The proof expires: the same login is then held like one without it.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(4300));
    CAnswer expired = DeviceLogin(m_d, "127.0.0.30", "alice", kRight, q);
    EXPECT_EQ(401, expired.m_nStatus) << expired.m_body.dump();
    EXPECT_NE("", expired.m_strRetryAfter);
}

// A wrong password with a valid proof is a failure: counted against the
// device's own budget and the group's lock, and a lock ends the user's proofs.
// A password change ends them too, and the login that made it answers a new one.
TEST_F(VexoAuthdThrottleKnownDevice, WrongPasswordsOfADeviceAreCounted) {
    const std::string p = ProofOf(DeviceLogin(m_d, "127.0.0.31", "alice", kRight, ""));
    const std::string p2 = ProofOf(DeviceLogin(m_d, "127.0.0.30", "alice", kRight, ""));
    const std::string c1 = ProofOf(DeviceLogin(m_d, "127.0.0.30", "carol", kRight, ""));
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(p2.empty());
    ASSERT_FALSE(c1.empty());
    ThrottleOthers();
    const size_t heard = Events(m_d, {"--kind", "login_failed", "--user", "alice"}).size();
    // The device's budget is the account's limit (2); the third failure waits.
    for (const char* retry : {"", "", "30"}) {
        CAnswer a = DeviceLogin(m_d, "127.0.0.30", "alice", kWrong, p2);
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code());
        EXPECT_EQ(retry, a.m_strRetryAfter);
    }
    EXPECT_EQ(heard + 3, Events(m_d, {"--kind", "login_failed", "--user", "alice"}).size());
    CAnswer held = DeviceLogin(m_d, "127.0.0.30", "alice", kRight, p2);
    EXPECT_EQ(401, held.m_nStatus);
    EXPECT_NE("", held.m_strRetryAfter);
    // Another device of the same user is not held by that one's failures.
    EXPECT_EQ(200, DeviceLogin(m_d, "127.0.0.32", "alice", kRight, p).m_nStatus);

    {
        SCOPED_TRACE("the group's lock counts a device's wrong passwords, and ends its proofs");
        std::string admin = m_d.AdminToken();
        ASSERT_EQ(200, m_d.Call("SetPasswordPolicy",
                                {{"PasswordHistoryCount", 0},
                                 {"PasswordExpiryMonth", 0},
                                 {"AccountLockInputErrorCount", 1},
                                 {"NewDeviceNotification", false},
                                 {"NewDeviceNotificationEmail1", nullptr},
                                 {"NewDeviceNotificationEmail2", nullptr}},
                                admin)
                           .m_nStatus);
        EXPECT_EQ("EOWCC_INVALID_PASSWORD",
                  DeviceLogin(m_d, "127.0.0.32", "alice", kWrong, p).Code());
        EXPECT_EQ(1u, Events(m_d, {"--kind", "account_locked", "--user", "alice"}).size());
        // Had the proof lived on, the lock would be answered after the hash.
        CAnswer after = DeviceLogin(m_d, "127.0.0.32", "alice", kRight, p);
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", after.Code());
        EXPECT_NE("", after.m_strRetryAfter);
    }
    {
        SCOPED_TRACE("a password change ends the user's proofs and answers a new one");
        CAnswer changed = m_d.CallFrom("127.0.0.34", "LoginAndChangePassword",
                                       {{"GroupName", kGroup},
                                        {"UserName", "carol"},
                                        {"OldPassword", kRight},
                                        {"NewPassword", "Car0l-New-Secret!"},
                                        {"ComputerName", "PC-1"},
                                        {"DeviceProof", c1}});
        ASSERT_EQ(200, changed.m_nStatus) << changed.m_body.dump();
        const std::string c2 = ProofOf(changed);
        EXPECT_FALSE(c2.empty());
        EXPECT_NE(c1, c2);
        EXPECT_EQ(401, DeviceLogin(m_d, "127.0.0.30", "carol", "Car0l-New-Secret!", c1).m_nStatus);
        EXPECT_EQ(200, DeviceLogin(m_d, "127.0.0.30", "carol", "Car0l-New-Secret!", c2).m_nStatus);
    }
}

TEST(VexoAuthdThrottleOff, OffMeansNoDelay) {
    CAuthd d(std::string(kSmallThrottle) + "throttle = false\n");
    ASSERT_TRUE(d.Started());
    for (int i = 0; i < 6; ++i) {
        CAnswer a = d.LoginFrom("127.0.0.2", kAdmin, kWrong);
        EXPECT_EQ(401, a.m_nStatus);
        EXPECT_EQ("", a.m_strRetryAfter);
    }
    EXPECT_EQ(200, d.LoginFrom("127.0.0.2", kAdmin, kAdminPassword).m_nStatus);
}

// The program itself refuses to serve with a bad setting, naming file and line.
TEST(VexoAuthdThrottleOff, ServeRefusesABadSetting) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string bad = d.Dir() + "/bad.conf";
    std::ofstream(bad) << "# fine\nthrottle_delay_growth = 0\n";
    EXPECT_EQ(2, RunProgram({VEXOAUTHD_BINARY, "serve", "--store", d.StorePath(), "--config", bad,
                             "--insecure-http", "--port", "0"},
                            d.Dir()));
    std::ifstream in(d.Dir() + "/program.err");
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_NE(std::string::npos, err.str().find(bad + ":2: bad value for throttle_delay_growth"))
        << err.str();
}

// Behind a load balancer: the client address comes from X-Forwarded-For only
// when the peer is a trusted proxy, and it is the hop our proxy added.
TEST(VexoAuthdThrottleProxy, ForwardedForIsReadFromTrustedProxiesOnly) {
    CAuthd d(std::string(kSmallThrottle) +
             "throttle_account_limit = 100\ntrusted_proxies = 127.0.0.30, 127.0.1.0/24\n");
    ASSERT_TRUE(d.Started());
    auto via = [](const std::string& lpForwarded) {
        return httplib::Headers{{"X-Forwarded-For", lpForwarded}};
    };
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        CAnswer a = d.LoginFrom("127.0.0.30", "guess" + std::to_string(i), kWrong, via("10.1.1.1"));
        EXPECT_EQ(i == 5 ? "1" : "", a.m_strRetryAfter);
    }
    // Another client behind the same proxy is not held up.
    EXPECT_EQ("", d.LoginFrom("127.0.0.30", "guess6", kWrong, via("10.1.1.2")).m_strRetryAfter);
    // A client cannot escape by naming another address left of the real one,
    // nor through a second trusted proxy.
    EXPECT_EQ("1", d.LoginFrom("127.0.0.30", kAdmin, kAdminPassword, via("203.0.113.9, 10.1.1.1"))
                       .m_strRetryAfter);
    EXPECT_EQ("1", d.LoginFrom("127.0.1.7", kAdmin, kAdminPassword, via("10.1.1.1, 127.0.0.30"))
                       .m_strRetryAfter);
    // An untrusted peer's header is ignored: it is counted as itself.
    CAnswer direct = d.LoginFrom("127.0.0.31", kAdmin, kAdminPassword, via("10.1.1.1"));
    ASSERT_EQ(200, direct.m_nStatus) << direct.m_body.dump();

    std::string out;
    ASSERT_EQ(0, d.Command({"events", "--json", "--kind", "throttle_started"}, &out));
    EXPECT_NE(std::string::npos, out.find("\"address\":\"10.1.1.1\"")) << out;
    // The login history keeps the client's address too.
    std::string token = direct.m_body["SessionToken"];
    CAnswer h = d.Call("GetLoginHistoryList",
                       {{"DateStart", "2000-01-01T00:00:00Z"},
                        {"DateEnd", "2100-01-01T00:00:00Z"},
                        {"AccountType", 0}},
                       token);
    ASSERT_EQ(200, h.m_nStatus);
    EXPECT_EQ("127.0.0.31", h.m_body["LoginHistoryList"].back()["IpAddress"]);
}

// A signed response cannot be guessed: refused responses stay events but
// hold up no SSO login of the address.
TEST(VexoAuthdThrottleSso, RefusedResponsesDoNotHoldUpTheAddress) {
    CTestIdp idp;
    ASSERT_TRUE(idp.Ready());
    CAuthd d(CTestIdp::Config() + "\n" + kSmallThrottle);
    ASSERT_TRUE(d.Started());
    std::string admin = d.AdminToken();
    ASSERT_EQ(200, UseSso(d, admin, {kIdpIssuer, kIdpUrl, idp.CertPem()}).m_nStatus);
    ASSERT_EQ(200, LinkIdpName(d, admin, kAdmin, "admin@vexo.test").m_nStatus);
    auto sso = [&](const std::string& lpResponse) {
        return d.CallFrom(
            "127.0.0.40", "LoginBySSO",
            {{"GroupName", kGroup}, {"SamlResponse", lpResponse}, {"ComputerName", "PC-SSO"}});
    };
    const std::string forged = idp.Response("admin@vexo.test", {}, false, true);
    const std::string good = idp.Response("admin@vexo.test");
    ASSERT_FALSE(forged.empty());
    ASSERT_FALSE(good.empty());
    for (int i = 1; i <= 15; ++i) {
        SCOPED_TRACE(i);
        CAnswer a = sso(forged);
        EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", a.Code());
        EXPECT_EQ("", a.m_strRetryAfter);
    }
    CAnswer a = sso(good);
    EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
    int refused = 0;
    for (const auto& e : Events(d, {"--kind", "login_failed"}))
        refused += e["reason"] == "EOWCC_INVALID_SAML_RESPONSE" ? 1 : 0;
    EXPECT_EQ(15, refused);
}

// --- at the documented hash cost, with the default throttle

// The password lane has twice hash_concurrency threads: 48 for the honest
// rows, so that each row's logins are all admitted together on any machine;
// 8 for the attacks, which bounds the guesses in flight.
const char* const kProductionCost =
    "hash_allow_weak_for_tests = false\nhash_memory_kib = 19456\nhash_iterations = 2\n";
const char* const kWideLane = "hash_concurrency = 24\n";
const char* const kNarrowLane = "hash_concurrency = 4\n";

// Logins sent at once, each on its own connection from lpSource, released
// together by a barrier; the answers in the order of rcUsers.
// The logins from nLateFrom on start nLateMs after the others.
std::vector<CAnswer> LoginsAtOnce(const CAuthd& d, const std::string& lpSource,
                                  const std::vector<std::string>& rcUsers,
                                  const std::vector<std::string>& rcPasswords,
                                  size_t nLateFrom = SIZE_MAX, int nLateMs = 0) {
    std::vector<CAnswer> answers(rcUsers.size());
    std::barrier start(static_cast<std::ptrdiff_t>(rcUsers.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rcUsers.size(); ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", d.Port());
            client.set_interface(lpSource);
            client.set_read_timeout(60, 0);
            // Connected before the barrier, so that the logins arrive together.
            client.set_keep_alive(true);
            client.Get("/healthz");
            json body = {{"GroupName", kGroup},
                         {"UserName", rcUsers[i]},
                         {"Password", rcPasswords[i]},
                         {"ComputerName", "PC-" + std::to_string(i)}};
            start.arrive_and_wait();
            if (i >= nLateFrom) std::this_thread::sleep_for(std::chrono::milliseconds(nLateMs));
            auto res = client.Post("/v1/Login", body.dump(), "application/json");
            if (!res) return;
            answers[i].m_nStatus = res->status;
            answers[i].m_body = json::parse(res->body, nullptr, false);
            answers[i].m_strRetryAfter = res->get_header_value("Retry-After");
        });
    }
    for (auto& t : threads) t.join();
    return answers;
}

std::vector<std::string> Names(const char* lpPrefix, int nFrom, int nCount) {
    std::vector<std::string> rc;
    for (int i = nFrom; i < nFrom + nCount; ++i) rc.push_back(lpPrefix + std::to_string(i));
    return rc;
}

// The hashed (not throttled) failed logins of lpUser, or of every user.
size_t HeardGuesses(CAuthd& d, const std::string& lpUser = "") {
    std::vector<std::string> filter = {"--kind", "login_failed"};
    if (!lpUser.empty()) filter.insert(filter.end(), {"--user", lpUser});
    return Events(d, filter).size();
}

class VexoAuthdThrottleHonest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        for (const auto& u : Names("staff", 1, 48)) m_d.AddUser(u, kRight);
        m_d.AddUser("fred", kRight, "general", /*bMustChange=*/true);
    }
    CAuthd m_d{std::string(kProductionCost) + kWideLane};
};

// A right password is never refused for what others did. Each row has an
// address of its own; every right password is accepted the first time.
TEST_F(VexoAuthdThrottleHonest, RightPasswordsAreAcceptedTheFirstTime) {
    CAuthd& d = m_d;
    auto expectAll = [](const std::vector<CAnswer>& answers, int nStatus, const char* lpWhat) {
        for (size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(std::string(lpWhat) + " #" + std::to_string(i));
            EXPECT_EQ(nStatus, answers[i].m_nStatus) << answers[i].m_body.dump();
        }
    };
    {
        SCOPED_TRACE("48 users behind one address at once");
        auto users = Names("staff", 1, 48);
        expectAll(LoginsAtOnce(d, "127.0.0.50", users, std::vector<std::string>(48, kRight)), 200,
                  "right");
    }
    {
        SCOPED_TRACE("24 users mistyping once, then right");
        auto users = Names("staff", 1, 24);
        expectAll(LoginsAtOnce(d, "127.0.0.51", users, std::vector<std::string>(24, kWrong)), 401,
                  "typo");
        expectAll(LoginsAtOnce(d, "127.0.0.51", users, std::vector<std::string>(24, kRight)), 200,
                  "right");
    }
    {
        SCOPED_TRACE("one user 16 times at once");
        expectAll(LoginsAtOnce(d, "127.0.0.52", std::vector<std::string>(16, "staff30"),
                               std::vector<std::string>(16, kRight)),
                  200, "right");
    }
    {
        // Typos that came after the address's count passed its limit were
        // refused before their hash: those users' right passwords wait for
        // the proven passwords of the colleagues who were counted.
        SCOPED_TRACE("16 typos, 5 of them refused before the hash, then right");
        auto users = Names("staff", 1, 16);
        auto counted = Names("staff", 1, 11);
        expectAll(LoginsAtOnce(d, "127.0.0.54", counted, std::vector<std::string>(11, kWrong)), 401,
                  "typo");
        auto refused = LoginsAtOnce(d, "127.0.0.54", Names("staff", 12, 5),
                                    std::vector<std::string>(5, kWrong));
        for (const auto& a : refused) EXPECT_NE("", a.m_strRetryAfter);
        expectAll(
            LoginsAtOnce(d, "127.0.0.54", users, std::vector<std::string>(16, kRight), 11, 30), 200,
            "right");
    }
    {
        SCOPED_TRACE("a known device while its address is throttled by others' failures");
        CAnswer first = d.LoginFrom("127.0.0.55", "staff42", kRight);
        ASSERT_EQ(200, first.m_nStatus) << first.m_body.dump();
        const std::string proof = first.m_body.value("DeviceProof", std::string());
        EXPECT_FALSE(proof.empty());
        expectAll(LoginsAtOnce(d, "127.0.0.55", Names("ghost", 1, 11),
                               std::vector<std::string>(11, kWrong)),
                  401, "others' failures");
        EXPECT_NE("", d.LoginFrom("127.0.0.55", "staff43", kRight).m_strRetryAfter);
        CAnswer known = d.CallFrom("127.0.0.55", "Login",
                                   {{"GroupName", kGroup},
                                    {"UserName", "staff42"},
                                    {"Password", kRight},
                                    {"ComputerName", "PC-42"},
                                    {"DeviceProof", proof}});
        EXPECT_EQ(200, known.m_nStatus) << known.m_body.dump();
    }
    {
        SCOPED_TRACE("a forced change after ten typos of colleagues");
        auto colleagues = Names("staff", 31, 10);
        expectAll(LoginsAtOnce(d, "127.0.0.53", colleagues, std::vector<std::string>(10, kWrong)),
                  401, "typo");
        EXPECT_EQ("EOWCC_MUST_CHANGE_PASSOWRD", d.LoginFrom("127.0.0.53", "fred", kRight).Code());
        CAnswer changed = d.CallFrom("127.0.0.53", "LoginAndChangePassword",
                                     {{"GroupName", kGroup},
                                      {"UserName", "fred"},
                                      {"OldPassword", kRight},
                                      {"NewPassword", "Fr3d-New-Secret!"},
                                      {"ComputerName", "PC-FRED"}});
        EXPECT_EQ(200, changed.m_nStatus) << changed.m_body.dump();
        // Neither answer counted as a failure: another colleague still gets in.
        EXPECT_EQ(200, d.LoginFrom("127.0.0.53", "staff41", kRight).m_nStatus);
    }
}

// Today's attacks are still held at the default limits: parallel guesses
// cannot all pass before they are counted, and the right password sent last
// is refused before the hash.
TEST(VexoAuthdThrottleAttacks, AreStillHeldAtTheDefaults) {
    CAuthd d(std::string(kProductionCost) + kNarrowLane);
    ASSERT_TRUE(d.Started());
    for (const char* u : {"victim1", "victim2", "victim3"}) d.AddUser(u, kRight);
    {
        SCOPED_TRACE("one address, one user, 48 guesses at once");
        auto answers = LoginsAtOnce(d, "127.0.0.60", std::vector<std::string>(48, "victim1"),
                                    std::vector<std::string>(48, kWrong));
        // The five free failures, and at most the 8 in flight when the
        // count passed them.
        size_t heard = HeardGuesses(d, "victim1");
        EXPECT_LE(heard, 13u);
        EXPECT_GE(heard, 6u);
        for (const auto& a : answers) EXPECT_EQ("EOWCC_INVALID_PASSWORD", a.Code());
        CAnswer last = d.LoginFrom("127.0.0.60", "victim1", kRight);
        EXPECT_EQ(401, last.m_nStatus);
        EXPECT_NE("", last.m_strRetryAfter);
        EXPECT_EQ(heard, HeardGuesses(d, "victim1"));
    }
    {
        SCOPED_TRACE("one address, 50 names");
        size_t before = HeardGuesses(d);
        for (const auto& name : Names("nobody", 1, 50)) d.LoginFrom("127.0.0.61", name, kWrong);
        // Ten free failures, the eleventh starts the delay, the rest wait.
        EXPECT_EQ(11u, HeardGuesses(d) - before);
        CAnswer last = d.LoginFrom("127.0.0.61", "victim2", kRight);
        EXPECT_EQ(401, last.m_nStatus);
        EXPECT_NE("", last.m_strRetryAfter);
    }
    {
        SCOPED_TRACE("many addresses, one user");
        for (int i = 0; i < 20; ++i)
            d.LoginFrom("127.0.0." + std::to_string(70 + i), "victim3", kWrong);
        // Five free failures, the sixth starts the delay, the rest wait.
        EXPECT_EQ(6u, HeardGuesses(d, "victim3"));
        CAnswer last = d.LoginFrom("127.0.0.90", "victim3", kRight);
        EXPECT_EQ(401, last.m_nStatus);
        EXPECT_NE("", last.m_strRetryAfter);
    }
}

}  // namespace
}  // namespace vexoauthd::test
