// Requests that meet. Requests started together (at a barrier, so that they
// really meet) end each in the one outcome the rules allow, and every write
// that was acknowledged is there afterwards. On PostgreSQL the racers use two
// instances of one store; on SQLite the threads of one instance (two
// processes serving one SQLite file are not a supported set-up).
#include "VexoAuthdHarness.h"
#include "VexoAuthdPgCluster.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace vexoauthd::test {
namespace {

const char* const kUserPassword = "Us3r-Secret!";
const char* const kAnyKey = "AAAAAAAAAAAAAAAAAAAAAA==";  // 16 zero bytes
constexpr int kRounds = 15;
constexpr int kLogins = 3;  // logins racing each change of the account

// One connection of its own per racer: racers never queue on one socket.
class CRacer {
public:
    explicit CRacer(const CAuthd& d) : m_client("127.0.0.1", d.Port()) {
        m_client.set_read_timeout(30, 0);
    }
    CAnswer Call(const std::string& lpOperation, const json& body,
                 const std::string& lpToken = "") {
        return CallVia(m_client, lpOperation, body, lpToken);
    }
    CAnswer Login(const std::string& lpUser, const std::string& lpPassword) {
        return Call("Login", {{"GroupName", kGroup},
                              {"UserName", lpUser},
                              {"Password", lpPassword},
                              {"ComputerName", "PC-1"}});
    }

private:
    httplib::Client m_client;
};

// Runs the calls at once, one thread each, all released by one barrier.
std::vector<CAnswer> Race(const std::vector<std::function<CAnswer()>>& rcCalls) {
    std::barrier sync(static_cast<std::ptrdiff_t>(rcCalls.size()));
    std::vector<CAnswer> out(rcCalls.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rcCalls.size(); ++i)
        threads.emplace_back([&, i] {
            sync.arrive_and_wait();
            out[i] = rcCalls[i]();
        });
    for (auto& t : threads) t.join();
    return out;
}

std::string Outcome(const CAnswer& a) {
    return a.m_nStatus == 200 ? "ok" : a.Code().empty() ? std::to_string(a.m_nStatus) : a.Code();
}

class VexoAuthdRaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_a.Started());
        if (m_a.OnPostgres()) {
            m_pPeer = CAuthd::Peer(m_a);
            ASSERT_TRUE(m_pPeer->Started());
        }
        m_a.AddUser("admin2", kUserPassword, "administrator");
        m_a.AddUser("u", kUserPassword);
        m_strAdmin = m_a.AdminToken();
        m_strAdmin2 = B().Token("admin2", kUserPassword);
        for (int i = 0; i < kLogins; ++i) m_rcLoggers.push_back(std::make_unique<CRacer>(B()));
    }
    CAuthd& B() { return m_pPeer ? *m_pPeer : m_a; }
    json Users() { return m_a.Call("GetUserList", json::object(), m_strAdmin).m_body["UserList"]; }
    bool LoggedIn(const std::string& lpUser) {
        CAnswer a = m_a.Call("GetUserListWithLoginState", {{"EncryptionKey", kAnyKey}}, m_strAdmin);
        return FindByName(a.m_body["UserList"], lpUser)["LoginState"] == true;
    }
    // An administrator's change of lpUser's record as the list shows it now,
    // edited by fnEdit, sent by racer r with lpToken.
    std::function<CAnswer()> Change(CRacer& r, const std::string& lpToken,
                                    const std::string& lpUser,
                                    const std::function<void(json&)>& fnEdit) {
        json u = UserObjectFrom(FindByName(Users(), lpUser));
        fnEdit(u);
        json body = {{"OldUserName", lpUser},
                     {"OldPassword", nullptr},
                     {"User", u},
                     {"UserKeyNameUpdateFlag", false},
                     {"UserDetail", nullptr}};
        return [&r, lpToken, body] { return r.Call("UpdateUserInfoWithDetail", body, lpToken); };
    }
    // The change first, then kLogins logins of u with lpPassword on the other instance.
    std::vector<CAnswer> ChangeAgainstLogins(const std::function<CAnswer()>& change,
                                             const std::string& lpPassword) {
        std::vector<std::function<CAnswer()>> calls = {change};
        for (auto& r : m_rcLoggers)
            calls.push_back([&r, lpPassword] { return r->Login("u", lpPassword); });
        return Race(calls);
    }
    int Logouts(const std::string& lpUser) {
        std::string key = FindByName(Users(), lpUser)["UserKeyName"];
        CAnswer a = m_a.Call("GetLoginHistoryList",
                             {{"DateStart", "2000-01-01T00:00:00Z"},
                              {"DateEnd", "2999-01-01T00:00:00Z"},
                              {"AccountType", 0},
                              {"UserKeyName", key}},
                             m_strAdmin);
        int n = 0;
        for (const auto& h : a.m_body["LoginHistoryList"]) n += h["OperationType"] == 1;
        return n;
    }

    // Failed logins of the races must not delay the checks after them.
    CAuthd m_a{"throttle = false"};
    std::unique_ptr<CAuthd> m_pPeer;
    std::string m_strAdmin, m_strAdmin2;
    std::vector<std::unique_ptr<CRacer>> m_rcLoggers;
};

// Each race: what the racers may answer, and what must hold after the round.
TEST_F(VexoAuthdRaces, ChangesOfAnAccountHoldAgainstItsLogins) {
    CRacer admin(m_a);
    std::string password = kUserPassword;
    int authority = 2;
    struct SCase {
        const char* m_lpName;
        std::function<void(json&, int)> m_fnEdit;  // the change of round i
        std::set<std::string> m_rcLoginOutcomes;
        std::function<void(int)> m_fnAfter;  // what must hold, and the set-up of the next round
    };
    const SCase cases[] = {
        {"password change vs logins",
         [&](json& u, int i) { u["Password"] = "Round-" + std::to_string(i) + "-Secret!"; },
         {"ok", "EOWCC_INVALID_PASSWORD"},
         [&](int i) {
             std::string next = "Round-" + std::to_string(i) + "-Secret!";
             EXPECT_EQ("EOWCC_INVALID_PASSWORD", B().Login("u", password).Code());
             EXPECT_EQ(200, B().Login("u", next).m_nStatus);
             password = next;
         }},
        {"lock vs logins",
         [](json& u, int) { u["AccountLockFlag"] = true; },
         {"ok", "EOWCC_LOCKED_ACCOUNT"},
         [&](int) {
             EXPECT_EQ("EOWCC_LOCKED_ACCOUNT", B().Login("u", password).Code());
             // The lock ended every session: none opened before it outlives it.
             EXPECT_FALSE(LoggedIn("u"));
             ASSERT_EQ(200, Change(admin, m_strAdmin, "u",
                                   [](json& u) { u["AccountLockFlag"] = false; })()
                                .m_nStatus);
         }},
        {"authority change vs logins",
         [&](json& u, int i) { u["UserAuthorityType"] = i % 2 == 0 ? 1 : 2; },
         {"ok"},
         [&](int i) {
             authority = i % 2 == 0 ? 1 : 2;
             EXPECT_EQ(authority, FindByName(Users(), "u")["UserAuthorityType"]);
             EXPECT_EQ(authority, B().Login("u", password).m_body["UserAuthorityType"]);
         }},
    };
    for (const SCase& c : cases) {
        for (int i = 0; i < kRounds; ++i) {
            SCOPED_TRACE(std::string(c.m_lpName) + ", round " + std::to_string(i));
            auto change = Change(admin, m_strAdmin, "u", [&](json& u) { c.m_fnEdit(u, i); });
            std::vector<CAnswer> out = ChangeAgainstLogins(change, password);
            ASSERT_EQ(200, out[0].m_nStatus) << out[0].m_body.dump();
            for (size_t k = 1; k < out.size(); ++k)
                EXPECT_TRUE(c.m_rcLoginOutcomes.count(Outcome(out[k]))) << out[k].m_body.dump();
            c.m_fnAfter(i);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(VexoAuthdRaces, OneSeatGivenToTwoUsersAtOnceGoesToOne) {
    ASSERT_EQ(0, m_a.Command({"add-seats", "--group", kGroup, "--count", std::to_string(kRounds)}));
    std::vector<std::string> seats;
    for (const auto& u : Users())
        if (u["UserName"].get<std::string>().rfind("seat", 0) == 0) seats.push_back(u["UserName"]);
    ASSERT_GE(seats.size(), static_cast<size_t>(kRounds));
    CRacer a(m_a), b(B());
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const std::string seat = seats[static_cast<size_t>(i)];
        const std::string alice = "alice" + std::to_string(i), bob = "bob" + std::to_string(i);
        auto out =
            Race({[&] {
                      return a.Call("InitializeUserInfo",
                                    {{"OldUserName", seat}, {"NewUserName", alice}}, m_strAdmin);
                  },
                  [&] {
                      return b.Call("InitializeUserInfo",
                                    {{"OldUserName", seat}, {"NewUserName", bob}}, m_strAdmin2);
                  }});
        EXPECT_EQ((std::multiset<std::string>{"ok", "EOWCC_USER_NOT_FOUND"}),
                  (std::multiset<std::string>{Outcome(out[0]), Outcome(out[1])}))
            << out[0].m_body.dump() << " " << out[1].m_body.dump();
        // The acknowledged rename is the one that exists.
        json list = Users();
        EXPECT_EQ(out[0].m_nStatus == 200, FindByName(list, alice).is_object());
        EXPECT_EQ(out[1].m_nStatus == 200, FindByName(list, bob).is_object());
        EXPECT_FALSE(FindByName(list, seat).is_object());
    }
}

TEST_F(VexoAuthdRaces, OneSessionLoggedOutTwiceAtOnceEndsOnce) {
    CRacer a(m_a), b(B());
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        std::string token = B().Token("u", kUserPassword);
        auto out = Race({[&] { return a.Call("Logout", json::object(), token); },
                         [&] { return b.Call("Logout", json::object(), token); }});
        EXPECT_EQ((std::multiset<std::string>{"ok", "EOWCC_NOT_LOGIN"}),
                  (std::multiset<std::string>{Outcome(out[0]), Outcome(out[1])}))
            << out[0].m_body.dump() << " " << out[1].m_body.dump();
        EXPECT_EQ(i + 1, Logouts("u"));
    }
}

TEST_F(VexoAuthdRaces, TwoAdministratorsDemotingEachOtherLeaveOne) {
    CRacer a(m_a), b(B());
    auto demote = [](json& u) { u["UserAuthorityType"] = 2; };
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        auto out =
            Race({Change(a, m_strAdmin, "admin2", demote), Change(b, m_strAdmin2, kAdmin, demote)});
        // The later one is refused: the last administrator stays, or the
        // demoted one is no administrator any more.
        EXPECT_EQ(1, (out[0].m_nStatus == 200) + (out[1].m_nStatus == 200))
            << out[0].m_body.dump() << " " << out[1].m_body.dump();
        for (const CAnswer& r : out)
            EXPECT_TRUE(std::set<std::string>(
                            {"ok", "EOWCC_NOCHANGE_USERAUTHORITYTYPE", "EOWCC_INVALID_OPERATION"})
                            .count(Outcome(r)))
                << r.m_body.dump();
        int admins = 0;
        for (const auto& u : Users()) admins += u["UserAuthorityType"] == 0;
        ASSERT_EQ(1, admins);
        // The one left promotes the other again.
        const bool bFirstWon = out[0].m_nStatus == 200;
        CRacer& winner = bFirstWon ? a : b;
        ASSERT_EQ(
            200, Change(winner, bFirstWon ? m_strAdmin : m_strAdmin2, bFirstWon ? "admin2" : kAdmin,
                        [](json& u) { u["UserAuthorityType"] = 0; })()
                     .m_nStatus);
    }
}

// The login's session commits, then the product table disappears (a trigger
// in the same transaction): a read after the commit would fail. The answer
// must tell what was kept.
TEST_F(VexoAuthdRaces, AnAnswerTellsWhatALoginKept) {
    if (!m_a.OnPostgres()) GTEST_SKIP() << "the fault is a PostgreSQL trigger";
    ASSERT_EQ("", m_a.ExecSql("CREATE FUNCTION hide_product() RETURNS trigger LANGUAGE plpgsql "
                              "AS $$ BEGIN ALTER TABLE product RENAME TO product_hidden; "
                              "RETURN NULL; END $$; "
                              "CREATE TRIGGER hide_product AFTER INSERT ON sessions "
                              "FOR EACH ROW EXECUTE FUNCTION hide_product()"));
    CAnswer login = m_a.Login("u", kUserPassword);
    ASSERT_EQ("", m_a.ExecSql("DROP TRIGGER hide_product ON sessions; "
                              "ALTER TABLE product_hidden RENAME TO product"));
    EXPECT_EQ(200, login.m_nStatus) << login.m_body.dump();
    EXPECT_EQ(login.m_nStatus == 200, LoggedIn("u"));
    EXPECT_EQ(
        login.m_nStatus == 200 ? 200 : 401,
        m_a.Call("CheckLogin", json::object(), login.m_body.value("SessionToken", "")).m_nStatus);
}

// The instance's count of store transactions run again (serialisation
// failures, deadlocks), from its metrics listener; -1 when unreadable.
double StoreRetries(const CAuthd& d) {
    static const std::regex where(R"(; metrics on 127\.0\.0\.1:([0-9]+))");
    static const std::regex sample(R"(\nvexo_authd_store_retries_total ([0-9.e+]+))");
    std::smatch m;
    const std::string log = d.ServerLog();
    if (!d.WaitForLog("; metrics on ") || !std::regex_search(log, m, where)) return -1;
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    auto res = c.Get("/metrics");
    if (!res || !std::regex_search(res->body, m, sample)) return -1;
    return std::stod(m[1]);
}

// Administrators changing different users of one group at once (the record
// and the details) never make each other's transactions fail: each reads and
// writes its own user by key, and reads the group for a rule only when the
// change can break it (PostgreSQL's predicate locks stay on that user).
// Every change is kept.
TEST(VexoAuthdWritesApart, ChangesOfDifferentUsersDoNotAbortEachOther) {
    constexpr int kWriters = 16;
    constexpr int kWritesEach = 12;
    CAuthd d("metrics_listen = 127.0.0.1:0\n");
    ASSERT_TRUE(d.Started());
    for (int w = 0; w < kWriters; ++w) d.AddUser("w" + std::to_string(w), kUserPassword);
    const std::string admin = d.AdminToken();
    const json users = d.Call("GetUserList", json::object(), admin).m_body["UserList"];
    // Each user's registration number, set before the race and sent again
    // with every change (a number kept needs no look at the group).
    auto Detail = [](const std::string& lpName) {
        return json{{"OfficeID", ""},
                    {"UserType", 1},
                    {"EtaxUserID", ""},
                    {"LtaxUserID", ""},
                    {"UserRegistrationNo", "R-" + lpName}};
    };
    for (int w = 0; w < kWriters; ++w) {
        const std::string name = "w" + std::to_string(w);
        ASSERT_EQ(200, d.Call("UpdateUserInfoWithDetail",
                              {{"OldUserName", name},
                               {"OldPassword", nullptr},
                               {"User", nullptr},
                               {"UserKeyNameUpdateFlag", false},
                               {"UserDetail", Detail(name)}},
                              admin)
                           .m_nStatus);
    }
    std::vector<std::unique_ptr<CRacer>> racers;
    for (int w = 0; w < kWriters; ++w) racers.push_back(std::make_unique<CRacer>(d));
    const double before = StoreRetries(d);
    ASSERT_GE(before, 0) << d.ServerLog();
    std::barrier sync(kWriters);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const std::string name = "w" + std::to_string(w);
            json u = UserObjectFrom(FindByName(users, name));
            for (int i = 0; i < kWritesEach; ++i) {
                u["UserDisplayName"] = name + " #" + std::to_string(i);
                json body = {{"OldUserName", name},
                             {"OldPassword", nullptr},
                             {"User", u},
                             {"UserKeyNameUpdateFlag", false},
                             {"UserDetail", Detail(name)}};
                sync.arrive_and_wait();
                if (racers[w]->Call("UpdateUserInfoWithDetail", body, admin).m_nStatus != 200)
                    ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, refused);
    const json after = d.Call("GetUserList", json::object(), admin).m_body["UserList"];
    for (int w = 0; w < kWriters; ++w) {
        const std::string name = "w" + std::to_string(w);
        EXPECT_EQ(name + " #" + std::to_string(kWritesEach - 1),
                  FindByName(after, name)["UserDisplayName"]);
    }
    // Measured on a busy machine with the debug build: none since the users
    // table leaves room for updates in place (3 to 10 in 192, up to one in
    // eight when busy, before); writes that fought retried more than once each.
    EXPECT_LE(StoreRetries(d) - before, kWriters * kWritesEach / 10) << d.ServerLog();
}

// A PostgreSQL cluster of this test's own, to restart under load.
class COwnCluster {
public:
    COwnCluster() {
        static int n = 0;
        m_strFile =
            "/tmp/vexoauthd-pg-restart-" + std::to_string(getpid()) + "-" + std::to_string(++n);
        if (Script("start") != 0) return;
        std::ifstream in(m_strFile);
        std::getline(in, m_strDir);
    }
    ~COwnCluster() {
        Script("stop");
        std::remove(m_strFile.c_str());
    }
    const std::string& Dir() const { return m_strDir; }
    std::string Uri(const std::string& lpDb) const {
        return "postgresql:///" + lpDb + "?host=" + m_strDir + "&user=postgres";
    }
    int Script(const std::string& lpCommand) {
        std::string cmd = "bash '" + std::string(VEXOCUA_SOURCE_DIR) +
                          "/tests/service/pg-cluster.sh' " + lpCommand + " '" + m_strFile + "' >&2";
        return std::system(cmd.c_str());
    }

private:
    std::string m_strFile;
    std::string m_strDir;
};

TEST(VexoAuthdStoreRestart, ARestartShorterThanTheWaitCostsNoAnswer) {
    if (!UsePostgres()) GTEST_SKIP() << "a PostgreSQL restart";
    using Clock = std::chrono::steady_clock;
    const auto kWait = std::chrono::milliseconds(5000);
    COwnCluster cluster;
    ASSERT_FALSE(cluster.Dir().empty());
    ASSERT_EQ("", ExecOnDatabase(cluster.Uri("postgres"), "CREATE DATABASE authd"));
    CAuthd first("throttle = false\nstore_reconnect_wait_ms = " + std::to_string(kWait.count()));
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(
        0, RunProgram({VEXOAUTHD_BINARY, "init", "--store", cluster.Uri("authd"), "--config",
                       first.Dir() + "/authd.conf", "--group-name", kGroup, "--seats", "1",
                       "--admin-name", kAdmin, "--admin-password-file", first.Dir() + "/admin.pw"},
                      first.Dir()));
    auto d = CAuthd::OnStore(first, cluster.Uri("authd"));
    ASSERT_TRUE(d->Started());

    // Clients log in and check their login until told to stop.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, CAnswer>> answers;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            CRacer r(*d);
            while (!stop) {
                auto at = Clock::now();
                CAnswer a = r.Login(kAdmin, kAdminPassword);
                CAnswer c = r.Call("CheckLogin", json::object(),
                                   a.m_body.is_object() ? a.m_body.value("SessionToken", "") : "");
                std::lock_guard lock(mutex);
                answers.emplace_back(at, a);
                answers.emplace_back(at, c);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto from = Clock::now();
    const int rc = cluster.Script("restart");
    const auto to = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_EQ(0, rc);
    RecordProperty(
        "restart_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()));
    if (to - from >= kWait) GTEST_SKIP() << "the restart took longer than the wait";
    int during = 0, failed = 0;
    std::string firstFailure;
    for (const auto& [at, a] : answers) {
        during += at >= from && at <= to;
        if (a.m_nStatus == 200) continue;
        if (failed++ == 0) firstFailure = std::to_string(a.m_nStatus) + " " + a.m_body.dump();
    }
    EXPECT_EQ(0, failed) << "of " << answers.size() << " answers; the first: " << firstFailure;
    EXPECT_GT(during, 0) << "no request began during the restart";
}

}  // namespace
}  // namespace vexoauthd::test
