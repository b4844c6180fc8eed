// The two stores behind one interface: what every instance must agree on (the
// SSO replay record, outbox claims), the PostgreSQL store's own opening rules,
// and migrate-store between a SQLite file and a PostgreSQL database.
#include "PgStore.h"
#include "SqliteStore.h"
#include "StoreOpen.h"
#include "VexoAuthdHarness.h"
#include "VexoAuthdPgCluster.h"
#include "VexoCUATempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <thread>

namespace vexoauthd::test {
namespace {

using vexocua::testkit::CTempDir;

// One password for the users the migration test adds, so Logins can sign in as the same people
// before and after the move.
const char* const kUserPassword = "Us3r-Secret!";

// Opens a store that must already exist, with no password file. A failure is recorded with EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value; the caller gets
// null and has to assert on it before use.
std::unique_ptr<CAuthStore> Open(const std::string& lpStore) {
    std::string error;
    auto store = OpenStore(lpStore, "", false, error);
    EXPECT_NE(nullptr, store) << error;
    return store;
}

// migrate-store moves rows between stores of one version only: a schema change
// made in one store and not the other stops it.
TEST(VexoAuthdStores, BothStoresHaveOneSchemaVersion) {
    EXPECT_EQ(CSqliteStore::LatestSchemaVersion(), CPgStore::LatestSchemaVersion());
}

TEST(VexoAuthdStores, TheTestsRunOnTheStoreTheyWereGiven) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    // The other tests skip themselves by UsePostgres() or branch on OnPostgres(). If the two
    // disagreed, a run meant for one store would quietly exercise the other.
    EXPECT_EQ(UsePostgres(), d.OnPostgres()) << d.StorePath();
}

TEST(VexoAuthdStores, TheStoreSettingNamesTheStoreAndTheOptionWins) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string conf = d.Dir() + "/with-store.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program below reads it.
    std::ofstream(conf) << "store = " << d.StorePath() << "\n";
    ASSERT_EQ(0, RunProgram({VEXOAUTHD_BINARY, "maintenance", "on", "--config", conf}, d.Dir()));
    // The running service refuses the login, which shows that the separate program changed the
    // store named in the file.
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", d.Login(kAdmin, kAdminPassword).Code());
    // The file names a good store and the option a database that does not exist. Exit code 2 shows
    // the option was used; had the file won, this would have succeeded and ended maintenance.
    EXPECT_EQ(2, RunProgram({VEXOAUTHD_BINARY, "maintenance", "off", "--config", conf, "--store",
                             d.Dir() + "/absent.db"},
                            d.Dir()));
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", d.Login(kAdmin, kAdminPassword).Code());
    ASSERT_EQ(0, d.Command({"maintenance", "off"}));
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
}

TEST(VexoAuthdStores, SharedRecordsHoldAcrossConnections) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    auto a = Open(d.StorePath());
    auto b = Open(d.StorePath());
    ASSERT_TRUE(a && b);
    // One fixed time goes into all the calls below, so expiry depends on the numbers passed and
    // not on how long the test takes.
    const int64_t now = std::time(nullptr);

    // Each id is accepted once, however many connections race for it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::string id = "_id" + std::to_string(round);
        std::atomic<int> accepted{0}, ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The loop counter is captured by value because it changes while the threads start;
            // the rest is by reference, which the join below makes valid.
            threads.emplace_back([&, t] {
                // Threads 1 and 3 share one store object and 0 and 2 the other, so the race runs
                // both between connections and inside each object.
                CAuthStore& s = t % 2 ? *a : *b;
                // A starting gate: each thread counts itself and spins until all four have
                // arrived, so that the calls really overlap.
                ++ready;
                while (ready < 4) std::this_thread::yield();
                if (s.RememberAssertion("https://idp", id, now + 300, now)) ++accepted;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, accepted);
    }
    // Ids are per issuer; an expired id is purged, and one that is no longer
    // valid is not kept.
    EXPECT_TRUE(a->RememberAssertion("https://other-idp", "_id0", now + 300, now));
    // Valid until now + 1, so the same id is a replay when seen again at now, and is accepted as
    // new at now + 2, when the first record has expired.
    EXPECT_TRUE(a->RememberAssertion("https://idp", "_short", now + 1, now));
    EXPECT_FALSE(b->RememberAssertion("https://idp", "_short", now + 1, now));
    EXPECT_TRUE(b->RememberAssertion("https://idp", "_short", now + 1, now + 2));
    // Ten ids from the rounds plus the other issuer's _id0 make 11. The _short record is not among
    // them: the first was purged, and the last call came after its own expiry and stored nothing.
    EXPECT_EQ(11, a->CountRows("sso_assertions"));
    // An expired id still returns true: the result says whether the id was a replay, not whether
    // the assertion is in date.
    EXPECT_TRUE(a->RememberAssertion("https://idp", "_stale", now - 1, now));
    EXPECT_EQ(11, a->CountRows("sso_assertions"));

    // Outbox: each notice is claimed by one instance, and only its claimer
    // marks it sent; a claim that ran out can be taken over.
    auto group = a->FindGroupByName(kGroup);
    ASSERT_TRUE(group);
    for (int i = 0; i < 5; ++i) {
        COutboxRow o;
        o.m_nGroupId = group->m_nId;
        o.m_nCreatedAt = now;
        o.m_strTo = "ops" + std::to_string(i) + "@example.com";
        o.m_strSubject = "s";
        o.m_strBody = "b";
        a->InsertOutbox(o);
    }
    // Claims run until now + 60. The first claimer asks for 3 of the 5 notices; the second asks
    // for 10 and gets the 2 that are left. Both receive them in the order of insertion, hence ops0
    // and ops3.
    auto first = a->ClaimOutbox("a", now, now + 60, 3);
    auto second = b->ClaimOutbox("b", now, now + 60, 10);
    ASSERT_EQ(3u, first.size());
    ASSERT_EQ(2u, second.size());
    EXPECT_EQ("ops0@example.com", first[0].m_strTo);
    EXPECT_EQ("ops3@example.com", second[0].m_strTo);
    // A live claim is not handed out again, not even to the instance that holds it.
    EXPECT_TRUE(a->ClaimOutbox("a", now, now + 60, 10).empty());
    // Marking needs the claimer's name and an unsent notice: the wrong name fails, the right one
    // works once, and a repeat fails.
    EXPECT_FALSE(b->MarkOutboxSent(first[0].m_nId, "b", now));
    EXPECT_TRUE(a->MarkOutboxSent(first[0].m_nId, "a", now));
    EXPECT_FALSE(a->MarkOutboxSent(first[0].m_nId, "a", now));
    EXPECT_EQ(4u, b->ListOutbox().size());
    // Claims that ran out, a's two and b's own two unsent, are taken again.
    auto takenOver = b->ClaimOutbox("b", now + 61, now + 120, 10);
    // At now + 61 the claims that ended at now + 60 have run out. One notice of the five was sent,
    // which leaves 4, the oldest being first[1].
    ASSERT_EQ(4u, takenOver.size());
    EXPECT_EQ(first[1].m_nId, takenOver[0].m_nId);
    // The earlier claimer comes back late. The notice now belongs to b until now + 120, so a can
    // no longer mark it.
    EXPECT_FALSE(a->MarkOutboxSent(first[1].m_nId, "a", now + 62));
}

TEST(VexoAuthdStores, ABusySqliteStoreIsWaitedForNotAnError) {
    if (UsePostgres()) GTEST_SKIP() << "PostgreSQL waits for its locks itself";
    CAuthd d;
    ASSERT_TRUE(d.Started());
    // Taken before the lock is held, so that AddWorkgroup is the request that meets the busy
    // store.
    std::string admin = d.AdminToken();
    // Another process holds the write lock past the store's busy timeout (5 s).
    std::atomic<bool> held{false};
    std::thread holder([&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(d.StorePath().c_str(), &db));
        // The holder may itself find the service writing, so it waits for its turn instead of
        // failing at once.
        sqlite3_busy_timeout(db, 10000);
        // IMMEDIATE takes the write lock right away; a plain BEGIN would take none until a later
        // statement needed it.
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
        held = true;
        // 6.5 s outlasts the 5 s timeout by 1.5 s, so one busy timeout is not enough: the request
        // has to keep waiting after it and still succeed.
        std::this_thread::sleep_for(std::chrono::milliseconds(6500));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    while (!held) std::this_thread::yield();
    CAnswer a =
        d.Call("AddWorkgroup", {{"WorkgroupName", "late"}, {"WorkgroupDisplayName", ""}}, admin);
    holder.join();
    EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
    // The status alone could hide a lost write, so the list is read back as well.
    EXPECT_FALSE(
        FindByName(d.Call("GetWorkgroupList", json::object(), admin).m_body["WorkgroupList"],
                   "late")
            .is_null());
}

TEST(VexoAuthdPgStore, OpensOnlyWhatItShould) {
    if (!UsePostgres()) GTEST_SKIP() << "PostgreSQL store only";
    std::string error;
    std::string uri = CreateTestDatabase(error);
    ASSERT_FALSE(uri.empty()) << error;
    EXPECT_EQ(nullptr, CPgStore::Open(uri, "", false, error)) << "an empty database is no store";
    EXPECT_NE(std::string::npos, error.find("holds no store")) << error;
    {
        // Creating makes the schema but no product: the store counts as initialized only after
        // InitProduct. The block closes this connection before the next opens.
        auto store = CPgStore::Open(uri, "", true, error);
        ASSERT_NE(nullptr, store) << error;
        EXPECT_EQ(CPgStore::LatestSchemaVersion(), store->SchemaVersion());
        EXPECT_FALSE(store->IsInitialized());
        // The key holds a NUL and bytes above 0x7f to show that binary data survives the round
        // trip. The explicit length 4 is needed because a plain C string would end at the first
        // byte.
        store->InitProduct(std::string("\x00\x01\xff\x80", 4) + std::string(12, '\x02'));
        EXPECT_TRUE(store->IsInitialized());
        EXPECT_EQ(std::string("\x00\x01\xff\x80", 4) + std::string(12, '\x02'),
                  store->GetProductState().m_strProductKey);
        // A failed transaction leaves nothing behind.
        EXPECT_THROW(store->Transact([&] {
            // This write happens before the throw, so the check after it proves a rollback and not
            // merely a skipped statement.
            store->SetMaintenance(true);
            throw CStoreError("abort");
        }),
                     CStoreError);
        EXPECT_FALSE(store->GetProductState().m_bMaintenance);
    }
    EXPECT_EQ(nullptr, CPgStore::Open(uri, "", true, error)) << "init never overwrites";
    EXPECT_NE(nullptr, CPgStore::Open(uri, "", false, error)) << error;

    // The password never comes in the URI, where a command line shows it.
    std::string withPassword = "postgresql://postgres:secret@" + uri.substr(uri.find(":///") + 3);
    EXPECT_EQ(nullptr, CPgStore::Open(withPassword, "", false, error));
    EXPECT_NE(std::string::npos, error.find("must not hold the password")) << error;
    // A password file that cannot be read stops the open, even though this database was opened
    // without a password just above.
    EXPECT_EQ(nullptr, CPgStore::Open(uri, "/nonexistent/pw", false, error));
    EXPECT_NE(std::string::npos, error.find("password file")) << error;

    // Stands for a store written by a later program. It comes last because the database cannot be
    // opened as a store afterwards.
    EXPECT_EQ("", ExecOnDatabase(uri, "UPDATE schema_version SET version = 999"));
    EXPECT_EQ(nullptr, CPgStore::Open(uri, "", false, error));
    EXPECT_NE(std::string::npos, error.find("newer")) << error;
    DropTestDatabase(uri);
}

TEST(VexoAuthdPgStore, ThePasswordComesFromAFileOrTheEnvironment) {
    if (!UsePostgres()) GTEST_SKIP() << "PostgreSQL store only";
    std::string error;
    std::string uri = CreateTestDatabase(error);
    ASSERT_FALSE(uri.empty()) << error;
    // A role that must give a password (pg-cluster.sh), owning the database.
    const std::string role = "vexo_pw_" + std::to_string(getpid());
    const std::string db = uri.substr(uri.find(":///") + 4, uri.find('?') - uri.find(":///") - 4);
    ASSERT_EQ("", ExecOnDatabase(uri, "CREATE ROLE " + role +
                                          " LOGIN PASSWORD 'Pw-Secret-1' IN ROLE vexo_pw_users"));
    ASSERT_EQ("", ExecOnDatabase(uri, "ALTER DATABASE " + db + " OWNER TO " + role));
    // The role creates the store's tables itself, so it needs rights on the schema as well as on
    // the database.
    ASSERT_EQ("", ExecOnDatabase(uri, "ALTER SCHEMA public OWNER TO " + role));
    std::string roleUri = uri.substr(0, uri.find("&user=")) + "&user=" + role;

    // Failed opens leave the database empty, which is why the later attempt with the right
    // password can still create the store.
    EXPECT_EQ(nullptr, CPgStore::Open(roleUri, "", true, error));
    EXPECT_NE(std::string::npos, error.find("password")) << error;
    CTempDir dir("vexoauthd-pw-", "/tmp");
    ASSERT_FALSE(dir.Path().empty());
    const std::string file = dir.Path() + "/pw";
    std::ofstream(file) << "Wrong-Secret\n";
    EXPECT_EQ(nullptr, CPgStore::Open(roleUri, file, true, error));
    // The newline that ends the file is not part of the password: the role's password has none,
    // and the open below succeeds.
    std::ofstream(file, std::ios::trunc) << "Pw-Secret-1\n";
    EXPECT_NE(nullptr, CPgStore::Open(roleUri, file, true, error)) << error;
    // libpq reads this variable. It is unset again right after the check so that later tests in
    // this process do not inherit it.
    setenv("PGPASSWORD", "Pw-Secret-1", 1);
    EXPECT_NE(nullptr, CPgStore::Open(roleUri, "", false, error)) << error;
    unsetenv("PGPASSWORD");
    dir.Remove();
    DropTestDatabase(uri);
    // The database goes first, since PostgreSQL will not drop a role that still owns one. With it
    // gone, the command connects to the "postgres" database instead.
    EXPECT_EQ("", ExecOnDatabase(
                      uri.substr(0, uri.find(":///") + 4) + "postgres" + uri.substr(uri.find('?')),
                      "DROP ROLE " + role));
}

// The URI's sslmode is libpq's: a server that takes TLS only, with a
// certificate for 127.0.0.1, reached over TCP.
TEST(VexoAuthdPgStore, TlsToTheDatabaseWhenTheUriAsks) {
    if (!UsePostgres()) GTEST_SKIP() << "PostgreSQL store only";
    CTempDir dir("vexoauthd-tls-", "/tmp");
    ASSERT_FALSE(dir.Path().empty());
    const std::string file = dir.Path() + "/cluster";
    std::string port;
    int rc = -1;
    // A free port can be taken by another test before the server binds it.
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
        // Gives ports from 20000 to 49999. For process 12345 the first try is 20000 + 86415 %
        // 30000 = 46415, and the next is 46546.
        port = std::to_string(20000 + (getpid() * 7 + attempt * 131) % 30000);
        rc = RunProgram(
            {"/bin/bash", std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/pg-cluster.sh", "start",
             file, "--tls-port", port},
            dir.Path());
    }
    ASSERT_EQ(0, rc);
    std::ifstream in(file);
    std::string clusterDir;
    // The script writes the cluster's directory as the first line of the file; the server's
    // certificate is found there.
    std::getline(in, clusterDir);
    const std::string base = "postgresql://postgres@127.0.0.1:" + port + "/postgres?sslmode=";
    std::string error;
    struct {
        const char* why;
        std::string uri;
        bool ok;
    } cases[] = {
        {"verified TLS", base + "verify-full&sslrootcert=" + clusterDir + "/server.crt", true},
        {"TLS unchecked", base + "require", true},
        {"no TLS: the server refuses", base + "disable", false},
        {"a certificate of another authority",
         base + "verify-full&sslrootcert=" + clusterDir + "/data/PG_VERSION", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both cases that should succeed create in the same database. The second can do so because
        // InitProduct was not called after the first.
        auto store = CPgStore::Open(c.uri, "", true, error);
        EXPECT_EQ(c.ok, store != nullptr) << error;
    }
    // Stopped before the directory is removed, because the script is given the cluster file inside
    // it.
    RunProgram({"/bin/bash", std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/pg-cluster.sh",
                "stop", file},
               dir.Path());
    dir.Remove();
}

TEST(VexoAuthdPgStore, ConnectionsTheServerEndedCostNoRequest) {
    if (!UsePostgres()) GTEST_SKIP() << "PostgreSQL store only";
    CAuthd d;
    ASSERT_TRUE(d.Started());
    std::string admin = d.AdminToken();
    // Repeated so that the connections opened to replace the ended ones are ended in turn. The one
    // token has to stay good throughout.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // What a database restart or an operator's pg_terminate_backend does.
        ASSERT_EQ("", d.ExecSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                "datname = current_database() AND application_name = "
                                "'vexo-authd'"));
        // Several requests follow each cut, so that more than the first one after it is checked.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(200, d.Call("GetUserList", json::object(), admin).m_nStatus);
    }
}

// Every list an administrator reads, with one session (sessions move too), so
// that reading writes nothing but the session's last activity.
json Lists(CAuthd& d, const std::string& lpAdmin) {
    // The dates are wide enough that no login made by the test falls outside them.
    json all = {{"DateStart", "2000-01-01T00:00:00Z"},
                {"DateEnd", "2999-01-01T00:00:00Z"},
                {"AccountType", 0},
                {"UserKeyName", nullptr}};
    json out;
    out["users"] =
        d.Call("ExportUserWithDetail", {{"UserNameList", json::array()}}, lpAdmin).m_body;
    out["states"] = d.Call("GetUserListWithLoginState", json::object(), lpAdmin).m_body;
    out["workgroups"] = d.Call("ExportWorkgroupWithUsers", json::object(), lpAdmin).m_body;
    out["members"] =
        d.Call("GetUserListByWorkgroupName", {{"WorkgroupName", "team"}}, lpAdmin).m_body;
    out["policy"] = d.Call("GetPasswordPolicy", json::object(), lpAdmin).m_body;
    out["history"] = d.Call("GetLoginHistoryList", all, lpAdmin).m_body;
    return out;
}

// What logins answer, minus what each login makes new.
json Logins(CAuthd& d) {
    json out;
    for (const char* user : {"erin", "frank"}) {
        json login = d.Login(user, kUserPassword).m_body;
        login.erase("SessionToken");
        login.erase("LoginKey");
        login.erase("DeviceProof");  // new and random at every login without one
        // Whole days left, which a second can change near the boundary.
        login.erase("PasswordValidDays");
        out[user] = login;
    }
    // Compared whole, unlike the two above, so this answer must be identical on both stores.
    out["grace"] = d.Login("grace", kUserPassword).m_body;
    // One wrong password for erin in each call makes two in the migration test, below the limit of
    // 5 set there.
    out["wrong"] = d.Login("erin", "Wrong-Pass-1").m_body;
    return out;
}

TEST(VexoAuthdStores, MigrateStoreKeepsEveryAnswer) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("erin", kUserPassword);
    d.AddUser("frank", kUserPassword, "intermediate");
    d.AddUser("grace", kUserPassword, "general", true);
    std::string admin = d.AdminToken();
    ASSERT_EQ(200, d.Call("AddWorkgroup",
                          {{"WorkgroupName", "team"}, {"WorkgroupDisplayName", "T"}}, admin)
                       .m_nStatus);
    for (const char* u : {"erin", "frank"})
        ASSERT_EQ(200,
                  d.Call("AddWorkgroupUser", {{"WorkgroupName", "team"}, {"UserName", u}}, admin)
                      .m_nStatus);
    ASSERT_EQ(200, d.Call("SetPasswordPolicy",
                          {{"PasswordHistoryCount", 3},
                           {"PasswordExpiryMonth", 6},
                           {"AccountLockInputErrorCount", 5},
                           {"NewDeviceNotification", false},
                           {"NewDeviceNotificationEmail1", ""},
                           {"NewDeviceNotificationEmail2", ""}},
                          admin)
                       .m_nStatus);
    // Two computers for one user, and then a failed login, give the copy sessions and history of
    // different kinds.
    for (const char* pc : {"PC-A", "PC-B"}) d.Token("erin", kUserPassword, kGroup, pc);
    d.Login("frank", "Wrong-Pass-1");
    // Logins add rows, so they run before the lists are read here and after them on the moved
    // store. The other order would make the two histories differ.
    json loginsBefore = Logins(d);
    json before = Lists(d, admin);
    // Stopped before copying, so that nothing is written after the answers were recorded.
    ASSERT_EQ(0, d.Stop());

    // SQLite to PostgreSQL, or PostgreSQL to SQLite when the tests run there.
    std::string error, target;
    // Neither target holds a store yet: the SQLite file does not exist and the new database is
    // empty.
    if (d.OnPostgres())
        target = d.Dir() + "/moved.db";
    else
        target = CreateTestDatabase(error);
    ASSERT_FALSE(target.empty()) << error;
    std::string out;
    ASSERT_EQ(
        0, RunProgram({VEXOAUTHD_BINARY, "migrate-store", "--from", d.StorePath(), "--to", target},
                      d.Dir(), &out))
        << out;
    // A second copy into the now full target is refused and changes nothing.
    EXPECT_EQ(
        2, RunProgram({VEXOAUTHD_BINARY, "migrate-store", "--from", d.StorePath(), "--to", target},
                      d.Dir()));
    {
        // Rows are also counted directly in the tables. The block closes both connections before a
        // service starts on the target.
        auto from = Open(d.StorePath());
        auto to = Open(target);
        ASSERT_TRUE(from && to);
        for (const char* t : {"users", "login_history", "sessions", "workgroup_members"})
            EXPECT_EQ(from->CountRows(t), to->CountRows(t)) << t;
    }

    auto moved = CAuthd::OnStore(d, target);
    ASSERT_TRUE(moved->Started());
    // The token issued by the old service is used here, so this also shows that its session came
    // along.
    json after = Lists(*moved, admin);
    json loginsAfter = Logins(*moved);
    for (const json* pair : {&before, &loginsBefore}) {
        // Each set of earlier answers is paired with the later set of the same kind by comparing
        // addresses.
        const json& other = pair == &before ? after : loginsAfter;
        for (auto it = pair->begin(); it != pair->end(); ++it) {
            SCOPED_TRACE(it.key());
            EXPECT_EQ(it.value(), other[it.key()]);
        }
    }
    // Two empty histories would compare equal too; this makes sure there was something to copy.
    EXPECT_GE(before["history"]["LoginHistoryList"].size(), 4u);
    // New rows get ids past the copied ones.
    moved->AddUser("heidi", kUserPassword);
    EXPECT_EQ(200, moved->Login("heidi", kUserPassword).m_nStatus);
    // The service has to let go of its connections first, since PostgreSQL refuses to drop a
    // database in use. A SQLite target lies in the test's own directory and needs no drop.
    moved->Stop();
    if (!d.OnPostgres()) DropTestDatabase(target);
}

}  // namespace
}  // namespace vexoauthd::test
