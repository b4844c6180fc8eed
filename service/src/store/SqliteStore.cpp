#include "SqliteStore.h"

#include "SqliteSchema.h"

#include "StoreBinding.h"
#include "StoreCopy.h"
#include "StoreCoreMethods.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace vexoauthd {

namespace {
constexpr int kBusyDeadlineSeconds = 15;
}  // namespace

// A cached prepared statement, reset and unbound when it goes out of scope.
class CSqliteStore::CStatement {
public:
    CStatement(CSqliteStore& store, const char* lpSql)
        : m_store(store), m_conn(store.Conn()), m_pStmt(store.Prepare(m_conn, lpSql)) {
        // A write outside a transaction waits for the other writers of this
        // process here; inside one, Transact holds the writers' lock already.
        if (m_conn.m_nDepth == 0 && !sqlite3_stmt_readonly(m_pStmt))
            m_write = std::unique_lock(store.m_writeMutex);
    }
    ~CStatement() {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
    CStatement& Bind(int64_t v) {
        Check(sqlite3_bind_int64(m_pStmt, ++m_nIndex, v));
        return *this;
    }
    CStatement& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
    CStatement& Bind(bool v) { return Bind(static_cast<int64_t>(v ? 1 : 0)); }
    CStatement& Bind(const std::string& v) {
        Check(sqlite3_bind_text(m_pStmt, ++m_nIndex, v.data(), static_cast<int>(v.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    CStatement& BindBlob(const std::string& v) {
        Check(sqlite3_bind_blob(m_pStmt, ++m_nIndex, v.data(), static_cast<int>(v.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    CStatement& BindNull() {
        Check(sqlite3_bind_null(m_pStmt, ++m_nIndex));
        return *this;
    }
    // The user columns that INSERT and UPDATE share, in their column order
    // (user_name .. registration_no).
    CStatement& BindUser(const CUserRow& u) { return BindUserValues(*this, u); }
    // True while there is a row; false when done. Outside a transaction a
    // statement still busy after the busy timeout is tried again until the
    // deadline (it changed nothing); inside one, Transact() starts over.
    bool Step() {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kBusyDeadlineSeconds);
        for (;;) {
            int rc = sqlite3_step(m_pStmt);
            if (rc == SQLITE_ROW) {
                m_bStepped = true;
                return true;
            }
            if (rc == SQLITE_DONE) return false;
            bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
            if (!busy || m_bStepped || m_conn.m_nDepth > 0 ||
                std::chrono::steady_clock::now() >= deadline)
                m_store.Fail("step");
            sqlite3_reset(m_pStmt);
        }
    }
    void Run() {
        while (Step()) {
        }
    }
    // The rows the last statement of this connection changed.
    int64_t Changed() { return sqlite3_changes(sqlite3_db_handle(m_pStmt)); }
    // The row readers count columns from here: a join reads each table's
    // part with that table's reader.
    void SetColumnBase(int nBase) { m_nBase = nBase; }
    int64_t Int(int i) { return sqlite3_column_int64(m_pStmt, m_nBase + i); }
    std::string Text(int i) {
        i += m_nBase;
        const unsigned char* p = sqlite3_column_text(m_pStmt, i);
        int n = sqlite3_column_bytes(m_pStmt, i);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
                 : std::string();
    }
    std::string Blob(int i) {
        i += m_nBase;
        const void* p = sqlite3_column_blob(m_pStmt, i);
        int n = sqlite3_column_bytes(m_pStmt, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) m_store.Fail("bind");
    }
    CSqliteStore& m_store;
    CSqliteStore::CConnection& m_conn;
    sqlite3_stmt* m_pStmt;
    std::unique_lock<std::mutex> m_write;  // released after the reset above
    int m_nIndex = 0;
    int m_nBase = 0;
    bool m_bStepped = false;
};

using CStatement = CSqliteStore::CStatement;

template class CStoreCore<CSqliteStore>;

namespace {

std::string Sql(const char* a, const char* cols, const char* b) {
    return std::string(a) + cols + b;
}

// Names that the store held in several letter cases when case stopped
// counting: the operator learns which accounts match only exactly.
void LogNamesDifferingOnlyInCase(CSqliteStore& store) {
    std::string strGroups;
    {
        CStatement s(store,
                     "SELECT name FROM tenants t WHERE EXISTS (SELECT 1 FROM tenants o WHERE "
                     "o.id <> t.id AND o.name = t.name COLLATE NOCASE) "
                     "ORDER BY name COLLATE NOCASE, name");
        while (s.Step()) strGroups += (strGroups.empty() ? "" : ", ") + s.Text(0);
    }
    if (!strGroups.empty())
        std::cerr << "vexo-authd: store: group names that differ only in letter case keep "
                     "matching their exact spelling only: "
                  << strGroups << std::endl;
    CStatement s(store,
                 "SELECT t.name, u.user_name FROM users u JOIN tenants t ON t.id = u.tenant_id "
                 "WHERE EXISTS (SELECT 1 FROM users o WHERE o.tenant_id = u.tenant_id AND "
                 "o.id <> u.id AND o.user_name = u.user_name COLLATE NOCASE) "
                 "ORDER BY t.id, u.user_name COLLATE NOCASE, u.user_name");
    std::string strGroup, strUsers;
    auto flush = [&] {
        if (!strUsers.empty())
            std::cerr << "vexo-authd: store: in group " << strGroup
                      << ", user names that differ only in letter case keep matching their "
                         "exact spelling only: "
                      << strUsers << std::endl;
        strUsers.clear();
    };
    while (s.Step()) {
        std::string strName = s.Text(0);
        if (strName != strGroup) {
            flush();
            strGroup = strName;
        }
        strUsers += (strUsers.empty() ? "" : ", ") + s.Text(1);
    }
    flush();
}

// Each row's key, a page of ids at a time (lpSelect: id > ? in id order).
void FillNameKeys(CSqliteStore& store, const char* lpSelect, const char* lpUpdate) {
    const size_t kPage = 500;
    for (int64_t after = 0;;) {
        std::vector<std::pair<int64_t, std::string>> page;
        {
            CStatement s(store, lpSelect);
            s.Bind(after).Bind(static_cast<int64_t>(kPage));
            while (s.Step()) page.emplace_back(s.Int(0), s.Text(1));
        }
        for (const auto& [id, name] : page)
            CStatement(store, lpUpdate).Bind(NameKey(name)).Bind(id).Run();
        if (page.size() < kPage) return;
        after = page.back().first;
    }
}

}  // namespace

namespace {

// Before SQLite's first use in the process: its count of allocated memory
// takes one global lock per allocation, which every connection's thread would
// fight over.
void ConfigureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

std::unique_ptr<CSqliteStore> CSqliteStore::Open(const std::string& lpPath, bool bCreate,
                                                 std::string& strError) {
    ConfigureSqliteOnce();
    std::error_code ec;
    bool bExists = std::filesystem::exists(lpPath, ec);
    if (bCreate && bExists) {
        strError = "store " + lpPath + " exists already";
        return nullptr;
    }
    if (!bCreate && !bExists) {
        strError = "store " + lpPath + " does not exist (run vexo-authd init)";
        return nullptr;
    }
    if (bCreate) {
        // Private from the first byte (SQLite gives its -wal and -shm files the
        // same mode): the store holds password hashes and keys.
        int fd = ::open(lpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            strError = "cannot create store " + lpPath + ": " + std::strerror(errno);
            return nullptr;
        }
        ::close(fd);
    }
    // SQLite says only "unable to open database file": the system's reason
    // for the file, or for its directory (where the -wal and -shm files go).
    if (!bCreate) {
        int fd = ::open(lpPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            strError = "cannot open the store " + lpPath + ": " + std::strerror(errno);
            return nullptr;
        }
        ::close(fd);
        std::string dir = std::filesystem::path(lpPath).parent_path().string();
        if (dir.empty()) dir = ".";
        std::error_code ec;
        if (!std::filesystem::exists(lpPath + "-wal", ec) && ::access(dir.c_str(), W_OK) != 0) {
            strError = "cannot write the store's -wal and -shm files into " + dir + ": " +
                       std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<CSqliteStore> store(new CSqliteStore());
    store->m_strPath = lpPath;
    store->m_nOpenFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (bCreate ? SQLITE_OPEN_CREATE : 0);
    try {
        store->Exec("PRAGMA journal_mode=WAL");
        store->Migrate();
    } catch (const CStoreError& e) {
        strError = e.what();
        if (bCreate) {
            store->Close();
            std::remove(lpPath.c_str());
        }
        return nullptr;
    }
    return store;
}

namespace {
std::atomic<uint64_t> s_nStoreInstances{0};
}  // namespace

CSqliteStore::CSqliteStore() : m_nInstance(++s_nStoreInstances) {}

CSqliteStore::~CSqliteStore() {
    Close();
}

void CSqliteStore::Close() {
    std::lock_guard pool(m_poolMutex);
    m_bClosed = true;
    // The objects stay until the store goes: a thread may still hold one.
    for (auto& c : m_rcConnections) {
        std::lock_guard lock(c->m_mutex);
        for (auto& [sql, stmt] : c->m_mapStatements) sqlite3_finalize(stmt);
        c->m_mapStatements.clear();
        if (c->m_pDb) {
            sqlite3_close(c->m_pDb);
            c->m_pDb = nullptr;
        }
    }
}

bool CSqliteStore::Connect(CConnection& c, bool bFirst, std::string& strError) {
    if (sqlite3_open_v2(m_strPath.c_str(), &c.m_pDb, m_nOpenFlags, nullptr) != SQLITE_OK) {
        strError = std::string(bFirst && (m_nOpenFlags & SQLITE_OPEN_CREATE) ? "cannot create"
                                                                             : "cannot open") +
                   " store " + m_strPath + ": " +
                   (c.m_pDb ? sqlite3_errmsg(c.m_pDb) : "out of memory");
        sqlite3_close(c.m_pDb);
        c.m_pDb = nullptr;
        return false;
    }
    sqlite3_busy_timeout(c.m_pDb, 5000);
    // An acknowledged password change or lock-out must survive a power cut:
    // every commit waits for the disk.
    for (const char* sql : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=FULL"}) {
        if (sqlite3_exec(c.m_pDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            strError = "cannot set up store " + m_strPath + ": " + sqlite3_errmsg(c.m_pDb);
            sqlite3_close(c.m_pDb);
            c.m_pDb = nullptr;
            return false;
        }
    }
    return true;
}

CSqliteStore::CConnection& CSqliteStore::Conn() {
    // Keyed by the store's instance number; an entry of a store that is gone
    // has expired and is swept when this thread opens its next connection.
    thread_local std::vector<std::pair<uint64_t, std::weak_ptr<CConnection>>> t_rcMine;
    for (auto& [id, weak] : t_rcMine)
        if (id == m_nInstance)
            if (auto c = weak.lock()) return *c;
    std::erase_if(t_rcMine, [](const auto& e) { return e.second.expired(); });
    auto c = std::make_shared<CConnection>();
    std::string error;
    {
        std::lock_guard pool(m_poolMutex);
        if (m_bClosed) throw CStoreError("store closed");
        if (!Connect(*c, m_rcConnections.empty(), error)) throw CStoreError(error);
        m_rcConnections.push_back(c);
    }
    t_rcMine.emplace_back(m_nInstance, c);
    return *c;
}

void CSqliteStore::Fail(const char* lpWhat) {
    sqlite3* db = Db();
    int rc = db ? sqlite3_errcode(db) : SQLITE_OK;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw CStoreBusy(std::string("store ") + lpWhat + ": " + sqlite3_errmsg(db));
    throw CStoreError(std::string("store ") + lpWhat + ": " + (db ? sqlite3_errmsg(db) : "closed"));
}

sqlite3_stmt* CSqliteStore::Prepare(CConnection& c, const char* lpSql) {
    if (!c.m_pDb) Fail("closed");
    auto it = c.m_mapStatements.find(lpSql);
    if (it != c.m_mapStatements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(c.m_pDb, lpSql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK)
        Fail("prepare");
    c.m_mapStatements.emplace(lpSql, stmt);
    return stmt;
}

void CSqliteStore::Exec(const char* lpSql) {
    sqlite3* db = Db();
    if (!db) Fail("closed");
    char* err = nullptr;
    int rc = sqlite3_exec(db, lpSql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : "exec";
        sqlite3_free(err);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) throw CStoreBusy("store: " + msg);
        throw CStoreError("store: " + msg);
    }
}

int CSqliteStore::LatestSchemaVersion() {
    return static_cast<int>(kSqliteMigrationCount);
}

int CSqliteStore::VersionBeforeNameKeys() {
    for (int i = 0; i < LatestSchemaVersion(); ++i)
        if (kSqliteMigrations[i] == kSqliteNameKeys) return i;
    return LatestSchemaVersion();
}

int CSqliteStore::VersionBeforeNamesWithoutCase() {
    for (int i = 0; i < LatestSchemaVersion(); ++i)
        if (kSqliteMigrations[i] == kSqliteNamesWithoutCase) return i;
    return LatestSchemaVersion();
}

std::unique_ptr<CSqliteStore> CSqliteStore::CreateAtVersion(const std::string& lpPath, int nVersion,
                                                            std::string& strError) {
    ConfigureSqliteOnce();
    std::unique_ptr<CSqliteStore> store(new CSqliteStore());
    store->m_strPath = lpPath;
    store->m_nOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_CREATE;
    try {
        store->MigrateTo(nVersion);
    } catch (const CStoreError& e) {
        strError = e.what();
        return nullptr;
    }
    return store;
}

int CSqliteStore::SchemaVersion() {
    std::lock_guard lock(Conn().m_mutex);
    CStatement s(*this, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

void CSqliteStore::Migrate() {
    MigrateTo(LatestSchemaVersion());
}

void CSqliteStore::MigrateTo(int nTarget) {
    int nVersion = SchemaVersion();
    if (nVersion > LatestSchemaVersion())
        throw CStoreError("store schema version " + std::to_string(nVersion) +
                          " is newer than this program");
    bool bNameKeysMade = false;
    {
        std::lock_guard write(m_writeMutex);
        CConnection& c = Conn();
        for (int i = nVersion; i < nTarget; ++i) {
            Exec("BEGIN IMMEDIATE");
            ++c.m_nDepth;
            try {
                Exec(kSqliteMigrations[i]);
                if (kSqliteMigrations[i] == kSqliteNamesWithoutCase)
                    LogNamesDifferingOnlyInCase(*this);
                if (kSqliteMigrations[i] == kSqliteNameKeys) {
                    FillNameKeys(*this,
                                 "SELECT id, name FROM tenants WHERE id > ? ORDER BY id LIMIT ?",
                                 "UPDATE tenants SET name_key = ? WHERE id = ?");
                    FillNameKeys(*this,
                                 "SELECT id, user_name FROM users WHERE id > ? ORDER BY id LIMIT ?",
                                 "UPDATE users SET name_key = ? WHERE id = ?");
                    Exec(kSqliteNameKeysFilled);
                    bNameKeysMade = true;
                }
                // user_version takes no bound parameter; the value is our own integer.
                Exec(("PRAGMA user_version = " + std::to_string(i + 1)).c_str());
                --c.m_nDepth;
                Exec("COMMIT");
            } catch (...) {
                c.m_nDepth = 0;
                sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    }
    // After the writers' lock: the report reads as any caller does.
    if (bNameKeysMade) LogNameTwins(*this);
}

// A store busy beyond the busy timeout (another process holding the write
// lock, or a checkpoint) is tried again, the whole transaction from its start,
// until the deadline; only then does the caller see CStoreBusy.
void CSqliteStore::Transact(const std::function<void()>& fn) {
    CConnection& c = Conn();
    std::lock_guard lock(c.m_mutex);
    if (c.m_nDepth > 0) {
        fn();
        return;
    }
    // The writers of this process take turns here; another process's writer
    // is still waited for by SQLite's busy timeout and the retries below.
    std::lock_guard write(m_writeMutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBusyDeadlineSeconds);
    for (int attempt = 0;; ++attempt) {
        try {
            Exec("BEGIN IMMEDIATE");
            ++c.m_nDepth;
            fn();
            --c.m_nDepth;
            Exec("COMMIT");
            return;
        } catch (const CStoreBusy&) {
            if (c.m_nDepth > 0) --c.m_nDepth;
            if (c.m_pDb) sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            if (std::chrono::steady_clock::now() >= deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 10 * std::min(attempt, 20)));
        } catch (...) {
            if (c.m_nDepth > 0) --c.m_nDepth;
            if (c.m_pDb) sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// Each call holds this thread's connection, so that Close waits for it.
#define LOCK std::lock_guard lock_(Conn().m_mutex)

std::vector<CUserRow> CSqliteStore::ListUsersPage(int64_t nGroupId, int64_t nAfterId,
                                                  size_t nLimit) {
    LOCK;
    // "+tenant_id" keeps SQLite off the tenant index, which would sort the
    // whole group for every page; the id order is the table's own.
    static const std::string sql = Sql("SELECT ", kUserColumns,
                                       " FROM users WHERE +tenant_id = ? AND id > ? ORDER BY id "
                                       "LIMIT ?");
    CStatement s(*this, sql.c_str());
    s.Bind(nGroupId).Bind(nAfterId).Bind(static_cast<int64_t>(nLimit));
    std::vector<CUserRow> rc;
    while (s.Step()) rc.push_back(ReadUserRow(s));
    return rc;
}

void CSqliteStore::ReadTable(const std::string& lpTable,
                             const std::function<void(const std::vector<std::string>&)>& onColumns,
                             const std::function<void(const std::vector<CStoreValue>&)>& onRow) {
    LOCK;
    if (!IsStoreTable(lpTable)) Fail("unknown table");
    const std::string sql = "SELECT * FROM " + lpTable + " ORDER BY rowid";
    sqlite3_stmt* stmt = Prepare(Conn(), sql.c_str());
    CStatement s(*this, sql.c_str());
    int n = sqlite3_column_count(stmt);
    std::vector<std::string> columns;
    columns.reserve(n);
    for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(stmt, i));
    onColumns(columns);
    std::vector<CStoreValue> row(static_cast<size_t>(n));
    while (s.Step()) {
        for (int i = 0; i < n; ++i) {
            CStoreValue& v = row[static_cast<size_t>(i)];
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    v.m_eKind = CStoreValue::INT;
                    v.m_nInt = s.Int(i);
                    break;
                case SQLITE_TEXT:
                    v.m_eKind = CStoreValue::TEXT;
                    v.m_strBytes = s.Text(i);
                    break;
                case SQLITE_BLOB:
                    v.m_eKind = CStoreValue::BLOB;
                    v.m_strBytes = s.Blob(i);
                    break;
                case SQLITE_NULL:
                    v.m_eKind = CStoreValue::NUL;
                    break;
                default:
                    Fail("a value of a type the store never writes");
            }
        }
        onRow(row);
    }
}

void CSqliteStore::WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                            const std::vector<CStoreValue>& rcValues) {
    LOCK;
    if (!IsStoreTable(lpTable) || rcColumns.size() != rcValues.size() || rcColumns.empty())
        Fail("bad row");
    std::string sql = "INSERT INTO " + lpTable + " (";
    for (size_t i = 0; i < rcColumns.size(); ++i) {
        if (!IsStoreColumnName(rcColumns[i])) Fail("bad column name");
        sql += (i ? ", " : "") + rcColumns[i];
    }
    sql += ") VALUES (";
    for (size_t i = 0; i < rcColumns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    CStatement s(*this, sql.c_str());
    BindCopiedValues(s, rcValues);
    s.Run();
}

// --- guessing throttle and security events

namespace {}  // namespace

}  // namespace vexoauthd
