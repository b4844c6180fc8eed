// Group names, and user names within a group, are one name whatever their
// ASCII letter case: the store's lookups, its refusals, and the migration of a
// store that already holds names differing only in case.
#include "SqliteStore.h"
#include "StoreOpen.h"
#include "VexoAuthdHarness.h"
#include "VexoAuthdPgCluster.h"
#include "VexoCUATempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace vexoauthd {
namespace {

class NameCaseTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_dir.Path(), "");
        m_strPath = m_dir.Path() + "/store.db";
    }

    static int64_t AddGroup(CAuthStore& store, const std::string& lpName) {
        CGroupRow g;
        g.m_strKeyName = "key-" + lpName;
        g.m_strName = lpName;
        g.m_strDisplayName = lpName;
        store.InsertGroup(g);
        return g.m_nId;
    }
    static int64_t AddUser(CAuthStore& store, int64_t nGroupId, const std::string& lpName) {
        CUserRow u;
        u.m_nGroupId = nGroupId;
        u.m_strKeyName = "key-" + std::to_string(nGroupId) + "-" + lpName;
        u.m_strUserName = lpName;
        u.m_strEncryptionKey = std::string(16, '\x02');
        store.InsertUser(u);
        return u.m_nId;
    }
    // The user id that a name finds, 0 for none.
    static int64_t Found(CAuthStore& store, int64_t nGroupId, const std::string& lpName) {
        auto u = store.FindUserByName(nGroupId, lpName);
        return u ? u->m_nId : 0;
    }

    vexocua::testkit::CTempDir m_dir{"vexoauthd-case-"};
    std::string m_strPath;
};

TEST_F(NameCaseTest, ANewStoreFindsNamesWhateverTheirCaseAndRefusesCaseTwins) {
    std::string strError;
    auto store = CSqliteStore::Open(m_strPath, true, strError);
    ASSERT_NE(store, nullptr) << strError;
    const int64_t nGroup = AddGroup(*store, "Acme");
    const int64_t nAlice = AddUser(*store, nGroup, "alice");
    const int64_t nSeat = AddUser(*store, nGroup, "seat001");

    for (const char* lpName : {"alice", "Alice", "ALICE", "aLiCe"}) {
        SCOPED_TRACE(lpName);
        EXPECT_EQ(Found(*store, nGroup, lpName), nAlice);
        EXPECT_TRUE(store->IsUserNameTaken(nGroup, lpName, 0));
        EXPECT_FALSE(store->IsUserNameTaken(nGroup, lpName, nAlice));  // her own name
    }
    EXPECT_EQ(Found(*store, nGroup, "alic"), 0);
    EXPECT_EQ(Found(*store, nGroup, "alice "), 0);
    EXPECT_EQ(store->FindUserByName(nGroup, "ALICE")->m_strUserName, "alice");  // as stored
    for (const char* lpName : {"Acme", "acme", "ACME"}) {
        SCOPED_TRACE(lpName);
        ASSERT_TRUE(store->FindGroupByName(lpName).has_value());
        EXPECT_EQ(store->FindGroupByName(lpName)->m_strName, "Acme");
        EXPECT_TRUE(store->IsGroupNameTaken(lpName));
    }
    EXPECT_FALSE(store->IsGroupNameTaken("Acme2"));

    // The store itself refuses a twin, whoever writes it.
    EXPECT_THROW(AddUser(*store, nGroup, "ALICE"), CStoreError);
    EXPECT_THROW(AddGroup(*store, "ACME"), CStoreError);
    CUserRow seat = *store->FindUserById(nSeat);
    seat.m_strUserName = "Alice";
    EXPECT_THROW(store->UpdateUser(seat), CStoreError);
    // A user's own name in another case, and a name of another group, are fine.
    CUserRow alice = *store->FindUserById(nAlice);
    alice.m_strUserName = "Alice";
    EXPECT_NO_THROW(store->UpdateUser(alice));
    EXPECT_EQ(Found(*store, nGroup, "alice"), nAlice);
    const int64_t nOther = AddGroup(*store, "Other");
    EXPECT_NE(AddUser(*store, nOther, "ALICE"), 0);
}

// A store that holds bob and Bob before case stops counting: the migration
// lists them, each keeps matching its own spelling (nobody is locked out),
// another spelling matches neither, and no third one may be added.
TEST_F(NameCaseTest, TheMigrationKeepsExistingCaseTwinsExactAndListsThem) {
    std::string strError;
    int64_t nGroup = 0, nBob = 0, nBobUpper = 0, nAlice = 0;
    {
        auto old = CSqliteStore::CreateAtVersion(
            m_strPath, CSqliteStore::VersionBeforeNamesWithoutCase(), strError);
        ASSERT_NE(old, nullptr) << strError;
        old->InitProduct(std::string(16, '\x01'));
        nGroup = AddGroup(*old, "acme");
        AddGroup(*old, "ACME");
        nBob = AddUser(*old, nGroup, "bob");
        nBobUpper = AddUser(*old, nGroup, "Bob");
        nAlice = AddUser(*old, nGroup, "alice");
    }
    std::ostringstream log;
    std::streambuf* pOld = std::cerr.rdbuf(log.rdbuf());
    auto store = CSqliteStore::Open(m_strPath, false, strError);
    std::cerr.rdbuf(pOld);
    ASSERT_NE(store, nullptr) << strError;
    EXPECT_EQ(store->SchemaVersion(), CSqliteStore::LatestSchemaVersion());
    const std::string strLog = log.str();
    EXPECT_NE(strLog.find("in group acme, user names that differ only in letter case keep "
                          "matching their exact spelling only: Bob, bob"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("group names that differ only in letter case keep matching their "
                          "exact spelling only: ACME, acme"),
              std::string::npos)
        << strLog;
    EXPECT_EQ(strLog.find("alice"), std::string::npos) << strLog;

    EXPECT_EQ(Found(*store, nGroup, "bob"), nBob);
    EXPECT_EQ(Found(*store, nGroup, "Bob"), nBobUpper);
    EXPECT_EQ(Found(*store, nGroup, "BOB"), 0);
    EXPECT_EQ(Found(*store, nGroup, "ALICE"), nAlice);  // a name held once folds as usual
    EXPECT_TRUE(store->IsUserNameTaken(nGroup, "BOB", 0));
    EXPECT_TRUE(store->IsUserNameTaken(nGroup, "bob", nBobUpper));
    EXPECT_THROW(AddUser(*store, nGroup, "BOB"), CStoreError);
    EXPECT_EQ(store->FindGroupByName("acme")->m_nId, nGroup);
    EXPECT_FALSE(store->FindGroupByName("Acme").has_value());
    EXPECT_TRUE(store->IsGroupNameTaken("Acme"));

    // Lists keep both spellings; the twins still change as before.
    std::vector<std::string> names;
    for (const CUserRow& u : store->ListUsers(nGroup)) names.push_back(u.m_strUserName);
    EXPECT_EQ(names, (std::vector<std::string>{"bob", "Bob", "alice"}));
    CUserRow bob = *store->FindUserById(nBob);
    bob.m_strDisplayName = "Bob the first";
    EXPECT_NO_THROW(store->UpdateUser(bob));
    // Once one of them is renamed away, the other is found whatever the case.
    CUserRow upper = *store->FindUserById(nBobUpper);
    upper.m_strUserName = "robert";
    store->UpdateUser(upper);
    EXPECT_EQ(Found(*store, nGroup, "BOB"), nBob);

    // Reopening runs no migration and lists nothing again.
    store.reset();
    std::ostringstream again;
    pOld = std::cerr.rdbuf(again.rdbuf());
    store = CSqliteStore::Open(m_strPath, false, strError);
    std::cerr.rdbuf(pOld);
    ASSERT_NE(store, nullptr) << strError;
    EXPECT_EQ(again.str(), "");
}

// A legacy SQLite store with twins moves to PostgreSQL as it is, and there
// the twins keep their exact spellings while new twins are refused.
TEST_F(NameCaseTest, LegacyTwinsMoveToPostgresAndStayExact) {
    std::string strError;
    {
        auto old = CSqliteStore::CreateAtVersion(
            m_strPath, CSqliteStore::VersionBeforeNamesWithoutCase(), strError);
        ASSERT_NE(old, nullptr) << strError;
        old->InitProduct(std::string(16, '\x01'));
        int64_t g = AddGroup(*old, "acme");
        AddGroup(*old, "ACME");
        AddUser(*old, g, "bob");
        AddUser(*old, g, "Bob");
    }
    std::ostringstream log;
    std::streambuf* pOld = std::cerr.rdbuf(log.rdbuf());
    ASSERT_NE(CSqliteStore::Open(m_strPath, false, strError), nullptr) << strError;
    std::cerr.rdbuf(pOld);

    std::string uri = test::CreateTestDatabase(strError);
    ASSERT_FALSE(uri.empty()) << strError;
    std::string out;
    ASSERT_EQ(
        0, test::RunProgram({VEXOAUTHD_BINARY, "migrate-store", "--from", m_strPath, "--to", uri},
                            m_dir.Path(), &out))
        << out;
    auto pg = OpenStore(uri, "", false, strError);
    ASSERT_NE(pg, nullptr) << strError;
    auto acme = pg->FindGroupByName("acme");
    ASSERT_TRUE(acme.has_value());
    EXPECT_EQ("ACME", pg->FindGroupByName("ACME")->m_strName);
    EXPECT_FALSE(pg->FindGroupByName("Acme").has_value());
    EXPECT_EQ("bob", pg->FindUserByName(acme->m_nId, "bob")->m_strUserName);
    EXPECT_EQ("Bob", pg->FindUserByName(acme->m_nId, "Bob")->m_strUserName);
    EXPECT_FALSE(pg->FindUserByName(acme->m_nId, "BOB").has_value());
    EXPECT_TRUE(pg->IsUserNameTaken(acme->m_nId, "BOB", 0));
    // The store itself refuses a new twin, as SQLite's does.
    EXPECT_THROW(AddUser(*pg, acme->m_nId, "BOB"), CStoreError);
    int64_t carol = AddUser(*pg, acme->m_nId, "carol");
    EXPECT_EQ(carol, pg->FindUserByName(acme->m_nId, "CAROL")->m_nId);
    pg->Close();
    test::DropTestDatabase(uri);
}

}  // namespace
}  // namespace vexoauthd
