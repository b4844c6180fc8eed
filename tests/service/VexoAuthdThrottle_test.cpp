// The guessing throttle against a running vexo-authd: clients on several
// loopback addresses, small settings so that delays are seconds.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

// SSO logins are counted against the address; a throttled one is refused as a
// response that cannot be verified, before it is looked at, so a good
// response sent too early still logs in once the wait is over.
TEST(VexoAuthdThrottleSso, BadResponsesDelayTheAddress) {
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
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        CAnswer a = sso(forged);
        EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", a.Code());
        EXPECT_EQ(i == 5 ? "1" : "", a.m_strRetryAfter);
    }
    CAnswer early = sso(good);
    EXPECT_EQ(401, early.m_nStatus);
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", early.Code());
    EXPECT_EQ("1", early.m_strRetryAfter);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CAnswer later = sso(good);
    EXPECT_EQ(200, later.m_nStatus) << later.m_body.dump();
}

}  // namespace
}  // namespace vexoauthd::test
