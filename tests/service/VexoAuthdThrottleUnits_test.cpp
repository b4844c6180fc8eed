// In-process checks of the throttle's parts: its settings, the client
// address behind proxies, and counts shared by two instances on one store.
#include "ClientAddress.h"
#include "SecurityEvents.h"
#include "Settings.h"
#include "SqliteStore.h"
#include "Throttle.h"
#include "TimeText.h"

#include "VexoCUATempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vexoauthd {
namespace {

using vexocua::testkit::CTempDir;

TEST(VexoAuthdThrottleSettings, BadValuesAreRefusedWithFileAndLine) {
    CTempDir dir("vexoauthd-throttle-");
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/authd.conf";
    struct {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"throttle = false\nthrottle_address_limit = 0\ntrusted_proxies = 10.0.0.1, 10.1.0.0/16 "
         "::1 fd00::/8\nsecurity_event_retention_days = 3650",
         nullptr},
        {"trusted_proxies =", nullptr},
        {"throttle = off", ":1: bad value for throttle"},
        {"# comment\nthrottle_address_limit = -1", ":2: bad value for throttle_address_limit"},
        {"throttle_account_limit = many", ":1: bad value for throttle_account_limit"},
        {"throttle_address_window_seconds = 0",
         ":1: bad value for throttle_address_window_seconds"},
        {"throttle_account_quiet_seconds = 2592001",
         ":1: bad value for throttle_account_quiet_seconds"},
        {"throttle_delay_growth = 0", ":1: bad value for throttle_delay_growth"},
        {"throttle_delay_growth = 17", ":1: bad value for throttle_delay_growth"},
        {"throttle_first_delay_seconds = 0", ":1: bad value for throttle_first_delay_seconds"},
        {"throttle_max_delay_seconds = 86401", ":1: bad value for throttle_max_delay_seconds"},
        {"\nthrottle_max_delay_seconds = 5\nthrottle_first_delay_seconds = 10",
         ":3: throttle_first_delay_seconds is greater than throttle_max_delay_seconds"},
        {"trusted_proxies = 10.0.0.1, proxy.example", ":1: bad value for trusted_proxies"},
        {"trusted_proxies = 10.0.0.0/33", ":1: bad value for trusted_proxies"},
        {"trusted_proxies = ::1/129", ":1: bad value for trusted_proxies"},
        {"security_event_retention_days = 0", ":1: bad value for security_event_retention_days"},
        {"throttle_window = 5", ":1: unknown setting throttle_window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::trunc) << c.text << "\n";
        CServiceSettings settings;
        std::string error;
        EXPECT_EQ(c.error == nullptr, settings.Load(path, error)) << error;
        if (c.error) {
            EXPECT_EQ(path + c.error, error);
        }
    }
    CServiceSettings defaults;
    EXPECT_TRUE(defaults.m_bThrottle);
    EXPECT_TRUE(defaults.m_trustedProxies.Empty());
}

TEST(VexoAuthdClientAddress, ForwardedForCountsOnlyBehindTrustedProxies) {
    CAddressList trusted;
    ASSERT_TRUE(trusted.Add("10.0.0.1"));
    ASSERT_TRUE(trusted.Add("192.168.0.0/16"));
    ASSERT_TRUE(trusted.Add("fd00::/8"));
    struct {
        const char* peer;
        std::vector<std::string> forwarded;
        const char* client;
    } cases[] = {
        {"203.0.113.5", {}, "203.0.113.5"},
        {"203.0.113.5", {"198.51.100.1"}, "203.0.113.5"},  // untrusted peer: ignored
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},        // the client's own claim
        {"10.0.0.1", {"198.51.100.1, 192.168.4.4"}, "198.51.100.1"},    // two proxies
        {"10.0.0.1", {"198.51.100.1", "192.168.4.4"}, "198.51.100.1"},  // two headers
        {"10.0.0.1", {"192.168.4.4, 10.0.0.1"}, "192.168.4.4"},         // every hop trusted
        {"10.0.0.1", {"198.51.100.1, garbage"}, "10.0.0.1"},            // the proxy handed garbage
        {"fd00::2", {"2001:db8::7"}, "2001:db8::7"},
        {"::ffff:10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " " + (c.forwarded.empty() ? "" : c.forwarded[0]));
        EXPECT_EQ(c.client, ResolveClientAddress(c.peer, c.forwarded, trusted));
    }
    EXPECT_EQ("127.0.0.2", ThrottleAddressKey("127.0.0.2"));
    EXPECT_EQ("127.0.0.2", ThrottleAddressKey("::ffff:127.0.0.2"));
    // One host usually holds a whole /64.
    EXPECT_EQ("2001:db8:1:2::/64", ThrottleAddressKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"));
    EXPECT_EQ(ThrottleAddressKey("2001:db8:1:2::1"), ThrottleAddressKey("2001:db8:1:2::2"));
}

// Two instances on one store: failures counted by one delay logins at the
// other, and a success at either ends the account's count.
TEST(VexoAuthdThrottleStore, InstancesOnOneStoreShareTheCounts) {
    CTempDir dir("vexoauthd-throttle-");
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/s.db";
    std::string error;
    auto a = CSqliteStore::Open(path, true, error);
    ASSERT_NE(nullptr, a) << error;
    auto b = CSqliteStore::Open(path, false, error);
    ASSERT_NE(nullptr, b) << error;
    CServiceSettings settings;
    settings.m_nThrottleAccountLimit = 2;
    settings.m_nThrottleFirstDelaySeconds = 60;
    settings.m_nThrottleMaxDelaySeconds = 600;
    CSecurityEvents eventsA(*a, 90), eventsB(*b, 90);
    CLoginThrottle one(*a, settings, eventsA), two(*b, settings, eventsB);

    // Each login as the service makes it: admitted, then failed or succeeded.
    auto fail = [](CLoginThrottle& t, const char* lpAddress, const char* lpUser) {
        CAdmission adm = t.Admit(lpAddress, "Tenant A", lpUser);
        return adm.m_nWaitSeconds > 0 ? -adm.m_nWaitSeconds
                                      : t.Failed(lpAddress, "Tenant A", lpUser);
    };
    EXPECT_EQ(0, fail(one, "127.0.0.2", "alice"));
    EXPECT_EQ(0, fail(two, "127.0.0.3", "alice"));
    EXPECT_EQ(60, fail(one, "127.0.0.4", "Alice"));
    // Refused at the other instance, whatever the case of the names.
    EXPECT_EQ(60, two.Admit("127.0.0.5", "tenant a", "ALICE").m_nWaitSeconds);
    EXPECT_EQ(0, two.Admit("127.0.0.5", "Tenant A", "bob").m_nWaitSeconds);
    // A proven password (admitted while the count was live) ends the count.
    CAdmission proven;
    proven.m_bAccountSeen = true;
    two.Succeeded(proven, "127.0.0.5", "Tenant A", "alice");
    EXPECT_EQ(0, one.Admit("127.0.0.6", "Tenant A", "alice").m_nWaitSeconds);

    // Logins admitted together charge nothing: right passwords never wait
    // for each other, and a fresh address writes no row.
    std::vector<CAdmission> together;
    for (int i = 0; i < 20; ++i) together.push_back(one.Admit("127.0.0.10", "Tenant A", "h1"));
    for (const auto& adm : together) {
        EXPECT_EQ(0, adm.m_nWaitSeconds);
        one.Succeeded(adm, "127.0.0.10", "Tenant A", "h1");
    }
    EXPECT_FALSE(a->FindThrottle(ThrottleAccountKey("Tenant A", "h1")));

    // A key past its limit admits one login per delay, across instances:
    // the first admitted claims the next delay before its hash.
    settings.m_nThrottleAddressLimit = 1;
    EXPECT_EQ(0, fail(one, "127.0.0.9", "g1"));
    EXPECT_EQ(60, fail(one, "127.0.0.9", "g2"));
    // The wait is over (as if 60 s had passed).
    auto waited = a->FindThrottle("a 127.0.0.9");
    ASSERT_TRUE(waited);
    waited->m_nBlockedUntilMs = 0;
    a->PutThrottle(*waited);
    EXPECT_EQ(0, one.Admit("127.0.0.9", "Tenant A", "g3").m_nWaitSeconds);
    EXPECT_EQ(120, two.Admit("127.0.0.9", "Tenant A", "g4").m_nWaitSeconds);

    // An account that failed at the address retries on its own count, and
    // its proven password forgives its failure there.
    EXPECT_EQ(0, one.Admit("127.0.0.9", "Tenant A", "g1").m_nWaitSeconds);
    CAdmission g1 = one.Admit("127.0.0.9", "Tenant A", "g1");
    EXPECT_TRUE(g1.m_bPairSeen);
    one.Succeeded(g1, "127.0.0.9", "Tenant A", "g1");
    auto address = a->FindThrottle("a 127.0.0.9");
    ASSERT_TRUE(address);
    EXPECT_EQ(1, address->m_nFailures);
    EXPECT_EQ(0, address->m_nBlockedUntilMs);
    EXPECT_EQ(0, two.Admit("127.0.0.9", "Tenant A", "g5").m_nWaitSeconds);

    CSecurityEventFilter f;
    std::vector<std::string> kinds;
    for (const auto& e : a->ListSecurityEvents(f))
        kinds.push_back(e.m_strKind + " " + e.m_strReason);
    EXPECT_EQ((std::vector<std::string>{"throttle_started account", "throttle_ended success",
                                        "throttle_started address", "throttle_ended success"}),
              kinds);
}

// Events older than the retention are removed; a name cannot forge a log line.
TEST(VexoAuthdSecurityEvents, RetentionAndLogLines) {
    CTempDir dir("vexoauthd-throttle-");
    ASSERT_FALSE(dir.Path().empty());
    std::string error;
    auto store = CSqliteStore::Open(dir.Path() + "/s.db", true, error);
    ASSERT_NE(nullptr, store) << error;
    CSecurityEventRow old;
    old.m_nAt = NowSeconds() - 31 * 86400;
    old.m_strKind = kEventLoginFailed;
    store->InsertSecurityEvent(old);
    CSecurityEventRow kept = old;
    kept.m_nAt = NowSeconds() - 29 * 86400;
    store->InsertSecurityEvent(kept);
    CSecurityEvents events(*store, 30);
    CSecurityEventRow e;
    e.m_strKind = kEventLoginFailed;
    e.m_strGroupName = "Tenant A";
    e.m_strUserName = "x\" event=admin_change\n2026-01-01T00:00:00Z event=forged";
    events.Record(e);
    auto rows = store->ListSecurityEvents({});
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(kept.m_nId, rows[0].m_nId);
    std::string line = CSecurityEvents::LogLine(rows[1]);
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_NE(std::string::npos,
              line.find("user=\"x\\\" event=admin_change\\n2026-01-01T00:00:00Z event=forged\""))
        << line;
}

}  // namespace
}  // namespace vexoauthd
