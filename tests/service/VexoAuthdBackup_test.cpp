// Backup, verify-backup and restore of a SQLite store as the operator runs
// them, and the pg_dump/pg_restore round trip of a PostgreSQL store.
#include "VexoAuthdHarness.h"
#include "VexoAuthdPgCluster.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "SqliteStore.h"
#include "VexoCUAFiles.h"

namespace vexoauthd::test {
namespace {

using vexocua::testkit::ReadFile;
using vexocua::testkit::WriteFile;

// Runs the service's command line against a live or stopped store and judges each step by its exit
// code, its messages and the number of users left. Users is the common measure: it reads the count
// from "status --json", through Command for the instance's own store or through Run when the
// caller names a store, and gives -1 on failure, which matches no real count. The tests take a
// count first, then copy, damage or restore, and count again. Restoring needs a stopped service,
// so the order of Stop, restore and Restart matters.
int Users(CAuthd& d, const std::vector<std::string>& rcStore = {}) {
    std::vector<std::string> args = {"status", "--json"};
    std::string out;
    if (rcStore.empty()) {
        if (d.Command(args, &out) != 0) return -1;
    } else {
        args.insert(args.end(), rcStore.begin(), rcStore.end());
        if (d.Run(args, &out) != 0) return -1;
    }
    return json::parse(out)["users"].get<int>();
}

TEST(VexoAuthdBackup, BackupVerifyAndRestoreRoundTrip) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    if (d.OnPostgres()) GTEST_SKIP() << "SQLite stores only (PostgreSQL: pg_dump)";
    d.AddUser("alice", "Alice-Secret-1");
    // Taken after alice and before the copy, so this is the count the copy must hold. If it is 3,
    // the store shows 4 once bob is in and 3 again after the restore.
    const int nUsers = Users(d);
    const std::string copy = d.Dir() + "/copy.db";
    ASSERT_EQ(0, d.Command({"backup", "--to", copy}));

    std::string out, err;
    ASSERT_EQ(0, d.Run({"verify-backup", copy, "--json"}, &out, &err)) << err;
    json report = json::parse(out);
    EXPECT_EQ("ok", report["integrity"]);
    EXPECT_EQ(nUsers, report["rows"]["users"]);
    EXPECT_EQ(1, report["rows"]["tenants"]);

    // Makes the store differ from its copy. Without bob, a restore that did nothing would pass the
    // last count.
    d.AddUser("bob", "Bob-Secret-1");
    // A served store is never replaced under the service.
    EXPECT_EQ(2, d.Command({"restore", "--from", copy}));
    EXPECT_NE(std::string::npos,
              ReadFile(d.Dir() + "/command.err").find("in use by a running vexo-authd"));
    EXPECT_EQ(nUsers + 1, Users(d));

    EXPECT_EQ(0, d.Stop());
    ASSERT_EQ(0, d.Command({"restore", "--from", copy})) << ReadFile(d.Dir() + "/command.err");
    ASSERT_TRUE(d.Restart());
    EXPECT_EQ(nUsers, Users(d));
    EXPECT_EQ(200, d.Login("alice", "Alice-Secret-1").m_nStatus);
    // The copy is as it was: verify-backup and restore only read it.
    ASSERT_EQ(0, d.Run({"verify-backup", copy, "--json"}, &out));
    EXPECT_EQ(report, json::parse(out));
}

// A copy made by the release before a table came in is still a good backup:
// the table is not counted, and the migration adds it at restore.
TEST(VexoAuthdBackup, ACopyOfAnOlderSchemaIsVerified) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string copy = d.Dir() + "/older.db";
    std::string error;
    {
        // Built directly through CSqliteStore, so the test does not depend on the kind of store d
        // runs on. The inner block ends old before the command opens the file.
        auto old =
            CSqliteStore::CreateAtVersion(copy, CSqliteStore::LatestSchemaVersion() - 1, error);
        ASSERT_NE(old, nullptr) << error;
        old->InitProduct(std::string(16, '\x01'));
    }
    std::string out, err;
    ASSERT_EQ(0, d.Run({"verify-backup", copy, "--json"}, &out, &err)) << err;
    json report = json::parse(out);
    EXPECT_EQ(CSqliteStore::LatestSchemaVersion() - 1, report["schema_version"]);
    EXPECT_EQ(1, report["rows"]["product"]);
    // Holds while device_proofs is missing from the schema one below the latest. A new schema
    // version moves that point along, and the table named here has to move with it.
    EXPECT_FALSE(report["rows"].contains("device_proofs"));
}

TEST(VexoAuthdBackup, WhatIsNotAGoodBackupIsRefusedAndTheStoreKept) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    if (d.OnPostgres()) GTEST_SKIP() << "SQLite stores only";
    const std::string good = d.Dir() + "/good.db";
    ASSERT_EQ(0, d.Command({"backup", "--to", good}));
    // Serves as the source of the "cut short" case: a copy of 40960 bytes becomes a file of 20480.
    const std::string bytes = ReadFile(good);
    struct SCase {
        const char* name;
        std::string content;
        std::string message;
    };
    const SCase cases[] = {
        {"text", "not a database at all, but long enough to look like one\n",
         "is not a SQLite store"},
        {"cut short", bytes.substr(0, bytes.size() / 2), ""},
        {"empty", "", "is not a store of this version of vexo-authd"},
    };
    // A running service would also make restore exit with 2, so it is stopped first and each
    // refusal below comes from the file itself.
    d.Stop();
    const int nUsers = Users(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = d.Dir() + "/bad.db";
        WriteFile(bad, c.content);
        std::string out, err;
        EXPECT_EQ(2, d.Run({"verify-backup", bad}, &out, &err));
        EXPECT_NE(std::string::npos, err.find(bad)) << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(2, d.Command({"restore", "--from", bad}));
        EXPECT_NE(std::string::npos, ReadFile(d.Dir() + "/command.err").find("nothing changed"));
        EXPECT_EQ(nUsers, Users(d));
    }
    std::string err;
    EXPECT_EQ(2, d.Run({"verify-backup", d.Dir() + "/missing.db"}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("missing.db: No such file or directory")) << err;
}

// The PostgreSQL tools of the cluster's version.
std::string PgTool(const std::string& lpName) {
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string path = e.path().string() + "/bin/" + lpName;
        // Paths are compared as text, so a tool under 16 is taken over the same tool under 15.
        // With the error_code, a missing directory gives an empty loop and an empty result.
        if (std::filesystem::exists(path) && path > best) best = path;
    }
    return best;
}

TEST(VexoAuthdBackup, PgDumpAndPgRestoreRoundTrip) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    if (!d.OnPostgres()) GTEST_SKIP() << "PostgreSQL stores only";
    d.AddUser("alice", "Alice-Secret-1");
    const int nUsers = Users(d);
    const std::string dump = d.Dir() + "/authd.dump";
    // As operations.md says: the custom format, restored into an empty database.
    ASSERT_EQ(0, RunProgram({PgTool("pg_dump"), "-Fc", "-f", dump, "-d", d.StorePath()}, d.Dir()))
        << ReadFile(d.Dir() + "/program.err");
    std::string error;
    const std::string restored = CreateTestDatabase(error);
    ASSERT_FALSE(restored.empty()) << error;
    // --no-owner leaves the restored objects to the connecting role, so the roles of the dump need
    // not exist. A failure here does not end the test, which still goes on to drop the database.
    EXPECT_EQ(0, RunProgram({PgTool("pg_restore"), "--no-owner", "-d", restored, dump}, d.Dir()))
        << ReadFile(d.Dir() + "/program.err");
    EXPECT_EQ(nUsers, Users(d, {"--store", restored, "--config", d.Dir() + "/authd.conf"}));
    {
        // The block ends the second instance before the drop: PostgreSQL refuses to drop a
        // database that still has sessions.
        auto other = CAuthd::OnStore(d, restored);
        ASSERT_TRUE(other->Started());
        // The old password must work too, which a matching count of users would not show.
        EXPECT_EQ(200, other->Login("alice", "Alice-Secret-1").m_nStatus);
    }
    DropTestDatabase(restored);
}

}  // namespace
}  // namespace vexoauthd::test
