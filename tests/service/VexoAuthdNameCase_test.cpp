// Group names, and user names within a group, are one name whatever their
// letter case (ASCII first, then any script and width by their folded key):
// the store's lookups, its refusals, and the migrations of a store that
// already holds names that became one.
#include "NameForm.h"
#include "PgStore.h"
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

    // A store whose schema stopped at an older version takes rows as a copy
    // does (the columns of that version, ids given): this program's inserts
    // write the columns of the latest.
    static bool IsOld(CAuthStore& store) {
        return store.SchemaVersion() < (dynamic_cast<CPgStore*>(&store)
                                            ? CPgStore::LatestSchemaVersion()
                                            : CSqliteStore::LatestSchemaVersion());
    }
    static CStoreValue Text(const std::string& s) { return {CStoreValue::TEXT, 0, s}; }
    static CStoreValue Int(int64_t n) { return {CStoreValue::INT, n, ""}; }
    static int64_t AddGroup(CAuthStore& store, const std::string& lpName) {
        if (IsOld(store)) {
            const int64_t nId = store.CountRows("tenants") + 1;
            store.WriteRow("tenants", {"id", "key_name", "name", "display_name"},
                           {Int(nId), Text("key-" + lpName), Text(lpName), Text(lpName)});
            store.FinishCopy();
            return nId;
        }
        CGroupRow g;
        g.m_strKeyName = "key-" + lpName;
        g.m_strName = lpName;
        g.m_strDisplayName = lpName;
        store.InsertGroup(g);
        return g.m_nId;
    }
    static int64_t AddUser(CAuthStore& store, int64_t nGroupId, const std::string& lpName) {
        const std::string strKey = "key-" + std::to_string(nGroupId) + "-" + lpName;
        if (IsOld(store)) {
            const int64_t nId = store.CountRows("users") + 1;
            store.WriteRow("users", {"id", "tenant_id", "key_name", "user_name", "encryption_key"},
                           {Int(nId),
                            Int(nGroupId),
                            Text(strKey),
                            Text(lpName),
                            {CStoreValue::BLOB, 0, std::string(16, '\x02')}});
            store.FinishCopy();
            return nId;
        }
        CUserRow u;
        u.m_nGroupId = nGroupId;
        u.m_strKeyName = strKey;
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

    // The store of this run (SQLite, or PostgreSQL under VEXO_TEST_STORE),
    // its schema stopped before names got their folded key, or up to date.
    std::unique_ptr<CAuthStore> CreateStore(bool bBeforeNameKeys, std::string& strError) {
        if (!test::UsePostgres()) {
            if (!bBeforeNameKeys) return CSqliteStore::Open(m_strPath, true, strError);
            return CSqliteStore::CreateAtVersion(m_strPath, CSqliteStore::VersionBeforeNameKeys(),
                                                 strError);
        }
        m_strUri = test::CreateTestDatabase(strError);
        if (m_strUri.empty()) return nullptr;
        if (!bBeforeNameKeys) return OpenStore(m_strUri, "", true, strError);
        return CPgStore::CreateAtVersion(m_strUri, CPgStore::VersionBeforeNameKeys(), strError);
    }
    // Opens the store made by CreateStore, migrating it; the error stream's
    // text meanwhile in strLog.
    std::unique_ptr<CAuthStore> ReopenStore(std::string& strLog, std::string& strError) {
        std::ostringstream log;
        std::streambuf* pOld = std::cerr.rdbuf(log.rdbuf());
        auto store = OpenStore(test::UsePostgres() ? m_strUri : m_strPath, "", false, strError);
        std::cerr.rdbuf(pOld);
        strLog = log.str();
        return store;
    }
    void TearDown() override {
        if (!m_strUri.empty()) test::DropTestDatabase(m_strUri);
    }

    vexocua::testkit::CTempDir m_dir{"vexoauthd-case-"};
    std::string m_strPath;
    std::string m_strUri;
};

// Any script's letter case and any compatibility form (full width) find the
// stored name, which keeps its spelling; look-alikes of other scripts do not.
TEST_F(NameCaseTest, ANameIsFoundByItsFoldedKey) {
    std::string strError;
    auto store = CreateStore(false, strError);
    ASSERT_NE(store, nullptr) << strError;
    const int64_t nGroup = AddGroup(*store,
                                    "Stra\xC3\x9F"
                                    "e");                          // Straße
    const int64_t nJose = AddUser(*store, nGroup, "jos\xC3\xA9");  // josé, NFC
    const int64_t nAdmin = AddUser(*store, nGroup, "admin1");
    struct {
        const char* typed;
        int64_t nFound;
    } cases[] = {
        {"JOS\xC3\x89", nJose},                                   // JOSÉ
        {"Jos\xC3\xA9", nJose},                                   // José
        {"jose\xCC\x81", nJose},                                  // NFD
        {"JOSE\xCC\x81", nJose},                                  // NFD, upper
        {"\xEF\xBC\xAA\xEF\xBC\xAF\xEF\xBC\xB3\xC3\x89", nJose},  // ＪＯＳÉ
        {"\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xAD\xEF\xBC\xA9\xEF\xBC\xAE\xEF\xBC\x91",
         nAdmin},  // ＡＤＭＩＮ１
        {"Admin1", nAdmin},
        {"\xD0\xB0"
         "dmin1",
         0},  // Cyrillic а: another name, if one that looks alike
        {"jose", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(Found(*store, nGroup, c.typed), c.nFound);
        EXPECT_EQ(store->IsUserNameTaken(nGroup, c.typed, 0), c.nFound != 0);
    }
    EXPECT_EQ(store->FindUserByName(nGroup, "JOS\xC3\x89")->m_strUserName, "jos\xC3\xA9");
    for (const char* lpName : {"STRASSE", "strasse",
                               "Stra\xC3\x9F"
                               "e"}) {
        SCOPED_TRACE(lpName);
        auto g = store->FindGroupByName(lpName);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->m_strName,
                  "Stra\xC3\x9F"
                  "e");
        EXPECT_TRUE(store->IsGroupNameTaken(lpName));
    }
    // The store itself refuses a second name of one key, whoever writes it.
    EXPECT_THROW(AddUser(*store, nGroup, "JOS\xC3\x89"), CStoreError);
    EXPECT_THROW(AddGroup(*store, "STRASSE"), CStoreError);
    CUserRow admin = *store->FindUserById(nAdmin);
    admin.m_strUserName = "jose\xCC\x81";
    EXPECT_THROW(store->UpdateUser(admin), CStoreError);
    // A user's own name in another form is no clash, and is found by its new key.
    CUserRow jose = *store->FindUserById(nJose);
    jose.m_strUserName = "JOS\xC3\x89";
    EXPECT_NO_THROW(store->UpdateUser(jose));
    EXPECT_EQ(Found(*store, nGroup, "jos\xC3\xA9"), nJose);
    EXPECT_TRUE(store->ListNameTwins().empty());
}

// A store of the schema before the folded key holds names that are one name
// once case and width are folded: the migration keeps each addressable by its
// own spelling (nobody is renamed or locked out), another spelling finds none
// of them, the report names them, and no further name of that key is taken.
TEST_F(NameCaseTest, TheNameKeyMigrationKeepsFoldedTwinsExactAndReportsThem) {
    const std::string kCafe = "caf\xC3\xA9", kCafeUpper = "CAF\xC3\x89";
    const std::string kJose = "jos\xC3\xA9", kJoseUpper = "JOS\xC3\x89";
    const std::string kWideAdmin =
        "\xEF\xBD\x81\xEF\xBD\x84\xEF\xBD\x8D\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBC\x91";
    std::string strError;
    int64_t nGroup = 0, nGroupUpper = 0, nJose = 0, nJoseUpper = 0, nAdmin = 0, nWide = 0,
            nCarol = 0;
    {
        auto old = CreateStore(true, strError);
        ASSERT_NE(old, nullptr) << strError;
        old->InitProduct(std::string(16, '\x01'));
        nGroup = AddGroup(*old, kCafe);
        nGroupUpper = AddGroup(*old, kCafeUpper);
        nJose = AddUser(*old, nGroup, kJose);
        nJoseUpper = AddUser(*old, nGroup, kJoseUpper);
        nAdmin = AddUser(*old, nGroup, "admin1");
        nWide = AddUser(*old, nGroup, kWideAdmin);
        nCarol = AddUser(*old, nGroup, "carol");
        old->Close();
    }
    std::string strLog;
    auto store = ReopenStore(strLog, strError);
    ASSERT_NE(store, nullptr) << strError;
    EXPECT_EQ(store->SchemaVersion(), test::UsePostgres() ? CPgStore::LatestSchemaVersion()
                                                          : CSqliteStore::LatestSchemaVersion());
    const std::string kGroupsLine =
        "group names that are one name once letter case and width are folded keep matching "
        "their exact spelling only: " +
        kCafeUpper + ", " + kCafe;
    const std::string kUsersLine = "in group " + kCafe +
                                   ", user names that are one name once letter case and width "
                                   "are folded keep matching their exact spelling only: admin1, " +
                                   kWideAdmin + "; " + kJoseUpper + ", " + kJose;
    EXPECT_NE(strLog.find("vexo-authd: store: " + kGroupsLine), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("vexo-authd: store: " + kUsersLine), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("carol"), std::string::npos) << strLog;
    EXPECT_EQ(NameTwinReport(*store), (std::vector<std::string>{kGroupsLine, kUsersLine}));

    struct {
        std::string typed;
        int64_t nFound;
    } cases[] = {
        {kJose, nJose},      {kJoseUpper, nJoseUpper}, {"admin1", nAdmin},
        {kWideAdmin, nWide}, {"Jos\xC3\xA9", 0},       {"ADMIN1", 0},
        {"CAROL", nCarol},   {"carol", nCarol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(Found(*store, nGroup, c.typed), c.nFound);
    }
    EXPECT_EQ(store->FindGroupByName(kCafe)->m_nId, nGroup);
    EXPECT_EQ(store->FindGroupByName(kCafeUpper)->m_nId, nGroupUpper);
    EXPECT_FALSE(store->FindGroupByName("Caf\xC3\xA9").has_value());
    EXPECT_TRUE(store->IsGroupNameTaken("Caf\xC3\xA9"));
    EXPECT_TRUE(store->IsUserNameTaken(nGroup, "Jos\xC3\xA9", 0));
    EXPECT_TRUE(store->IsUserNameTaken(nGroup, kJose, nJoseUpper));
    EXPECT_THROW(AddUser(*store, nGroup, "Jos\xC3\xA9"), CStoreError);
    EXPECT_THROW(AddUser(*store, nGroup, "Carol"), CStoreError);
    EXPECT_THROW(AddGroup(*store, "Caf\xC3\xA9"), CStoreError);

    // The twins still change as before; one renamed away leaves the other
    // found by any spelling, and a twin may not take another spelling of its key.
    CUserRow jose = *store->FindUserById(nJose);
    jose.m_strDisplayName = "Jos\xC3\xA9 the first";
    EXPECT_NO_THROW(store->UpdateUser(jose));
    CUserRow upper = *store->FindUserById(nJoseUpper);
    upper.m_strUserName = "Jos\xC3\xA9";
    EXPECT_THROW(store->UpdateUser(upper), CStoreError);
    upper.m_strUserName = "joseph";
    EXPECT_NO_THROW(store->UpdateUser(upper));
    EXPECT_EQ(Found(*store, nGroup, "Jos\xC3\xA9"), nJose);
    EXPECT_EQ(Found(*store, nGroup, "JOSEPH"), nJoseUpper);
    // Renaming away the one that held the key does not free it while a twin has it.
    store->Transact([&] {
        CUserRow admin = *store->FindUserById(nAdmin);
        admin.m_strUserName = "admin0";
        store->UpdateUser(admin);
    });
    EXPECT_THROW(AddUser(*store, nGroup, "Admin1"), CStoreError);
    EXPECT_EQ(Found(*store, nGroup, "ADMIN1"), nWide);

    // Reopening runs no migration and reports nothing again.
    store->Close();
    store.reset();
    store = ReopenStore(strLog, strError);
    ASSERT_NE(store, nullptr) << strError;
    EXPECT_EQ(strLog, "");
    store->Close();
}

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
