/*
 * Keeps the service's accounts, sessions, grants, histories, outbox, throttles and security events
 * in one SQLite file, with a connection for each thread. A method locks its thread's connection,
 * takes a cached statement as a CStatement, binds the values in order, and steps it to read rows
 * or to write. Writers on one store take turns on m_writeMutex, which is taken either by the
 * statement itself or by Transact for a whole transaction. Open comes first: it checks the file
 * and brings the schema up to date. Failures are thrown as CStoreError, or as CStoreBusy when the
 * database is locked.
 */
#include "SqliteStore.h"

#include "StoreBinding.h"
#include "StoreCopy.h"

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

// Group names, and user names within a group, become one name whatever their
// ASCII letter case (NOCASE folds ASCII letters only). Names already stored in
// several cases stay as they are: they keep matching their exact spelling, and
// Migrate lists them. Any new or renamed name that equals another's without
// regard to case is refused here, whichever instance of the service writes it.
const char* const s_lpNamesWithoutCase = R"sql(
CREATE INDEX tenants_name_nocase ON tenants(name COLLATE NOCASE);
CREATE INDEX users_name_nocase ON users(tenant_id, user_name COLLATE NOCASE);
CREATE TRIGGER tenants_name_nocase_insert BEFORE INSERT ON tenants
WHEN EXISTS (SELECT 1 FROM tenants WHERE name = NEW.name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case aside)');
END;
CREATE TRIGGER tenants_name_nocase_update BEFORE UPDATE OF name ON tenants
WHEN NEW.name <> OLD.name AND EXISTS (
    SELECT 1 FROM tenants WHERE id <> NEW.id AND name = NEW.name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a group of this name exists (letter case aside)');
END;
CREATE TRIGGER users_name_nocase_insert BEFORE INSERT ON users
WHEN EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND user_name = NEW.user_name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case aside)');
END;
CREATE TRIGGER users_name_nocase_update BEFORE UPDATE OF user_name ON users
WHEN NEW.user_name <> OLD.user_name AND EXISTS (
    SELECT 1 FROM users WHERE tenant_id = NEW.tenant_id AND id <> NEW.id
    AND user_name = NEW.user_name COLLATE NOCASE)
BEGIN
    SELECT RAISE(ABORT, 'a user of this name exists in the group (letter case aside)');
END;
)sql";
// Used by Step for a single statement and by Transact for a whole transaction. The clock is read
// only between tries, and each try may itself wait for the connection's busy timeout of five
// seconds, so a call can last somewhat longer than this.
constexpr int kBusyDeadlineSeconds = 15;

// Each entry brings the schema from version i to i + 1. Entries are never
// edited once released; a change of schema is a new entry.
const char* const s_rcMigrations[] = {
    R"sql(
CREATE TABLE product (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    product_key BLOB NOT NULL,
    maintenance INTEGER NOT NULL DEFAULT 0,
    hours_from INTEGER NOT NULL DEFAULT -1,
    hours_to INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE tenants (
    id INTEGER PRIMARY KEY,
    key_name TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    state INTEGER NOT NULL DEFAULT 0,
    pw_history_count INTEGER NOT NULL DEFAULT 0,
    pw_expiry_months INTEGER NOT NULL DEFAULT 0,
    lock_count INTEGER NOT NULL DEFAULT 0,
    new_device_notification INTEGER NOT NULL DEFAULT 0,
    notify_email1 TEXT NOT NULL DEFAULT '',
    notify_email2 TEXT NOT NULL DEFAULT '',
    sso_configured INTEGER NOT NULL DEFAULT 0,
    use_sso INTEGER NOT NULL DEFAULT 0,
    issuer TEXT NOT NULL DEFAULT '',
    url TEXT NOT NULL DEFAULT '',
    cert_key TEXT NOT NULL DEFAULT ''
);
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    key_name TEXT NOT NULL UNIQUE,
    user_name TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    display_name_f TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    authority_type INTEGER NOT NULL DEFAULT 2,
    data_access INTEGER NOT NULL DEFAULT 2,
    new_device_flag INTEGER NOT NULL DEFAULT 0,
    change_request_flag INTEGER NOT NULL DEFAULT 0,
    lock_flag INTEGER NOT NULL DEFAULT 0,
    idp_name_id TEXT NOT NULL DEFAULT '',
    allow_vantel INTEGER NOT NULL DEFAULT 1,
    password_hash TEXT NOT NULL DEFAULT '',
    password_changed_at INTEGER NOT NULL DEFAULT 0,
    failed_count INTEGER NOT NULL DEFAULT 0,
    encryption_key BLOB NOT NULL,
    last_login_at INTEGER NOT NULL DEFAULT 0,
    office_id TEXT NOT NULL DEFAULT '',
    user_type INTEGER NOT NULL DEFAULT 8,
    etax_user_id TEXT NOT NULL DEFAULT '',
    ltax_user_id TEXT NOT NULL DEFAULT '',
    registration_no TEXT NOT NULL DEFAULT '',
    UNIQUE (tenant_id, user_name)
);
CREATE INDEX users_idp ON users(tenant_id, idp_name_id);
CREATE TABLE password_history (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    hash TEXT NOT NULL,
    set_at INTEGER NOT NULL
);
CREATE INDEX password_history_user ON password_history(user_id, id);
CREATE TABLE devices (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    computer_name TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    PRIMARY KEY (user_id, computer_name)
);
CREATE TABLE outbox (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    token_hash TEXT NOT NULL UNIQUE,
    login_key TEXT NOT NULL,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    computer_name TEXT NOT NULL,
    ip_address TEXT NOT NULL,
    account_type INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_last_seen ON sessions(last_seen_at);
CREATE INDEX sessions_created ON sessions(created_at);
CREATE TABLE workgroups (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    key_name TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    UNIQUE (tenant_id, name)
);
CREATE TABLE workgroup_members (
    workgroup_id INTEGER NOT NULL REFERENCES workgroups(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY (workgroup_id, user_id)
);
CREATE INDEX workgroup_members_user ON workgroup_members(user_id);
CREATE TABLE services (
    id INTEGER PRIMARY KEY,
    key_name TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    name TEXT NOT NULL
);
CREATE TABLE grant_settings (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    setting INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, service_id)
);
CREATE TABLE grant_tiers (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    tier INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, service_id, tier)
);
CREATE TABLE grant_workgroups (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    workgroup_id INTEGER NOT NULL REFERENCES workgroups(id) ON DELETE CASCADE,
    PRIMARY KEY (tenant_id, service_id, workgroup_id)
);
CREATE TABLE grant_users (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    service_id INTEGER NOT NULL REFERENCES services(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY (tenant_id, service_id, user_id)
);
CREATE TABLE login_history (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    user_key_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    user_display_name TEXT NOT NULL,
    operation_type INTEGER NOT NULL,
    account_type INTEGER NOT NULL,
    computer_name TEXT NOT NULL,
    ip_address TEXT NOT NULL,
    at INTEGER NOT NULL
);
CREATE INDEX login_history_tenant_at ON login_history(tenant_id, at);
)sql",
    s_lpNamesWithoutCase,
    // Shared by every instance on the store: accepted SSO assertion ids, and
    // who delivers which notice of the outbox.
    R"sql(
CREATE TABLE sso_assertions (
    issuer TEXT NOT NULL,
    assertion_id TEXT NOT NULL,
    keep_until INTEGER NOT NULL,
    PRIMARY KEY (issuer, assertion_id)
);
CREATE INDEX sso_assertions_keep_until ON sso_assertions(keep_until);
ALTER TABLE outbox ADD COLUMN claimed_by TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN claimed_until INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN sent_at INTEGER NOT NULL DEFAULT 0;
)sql",
    // Guessing throttle and security events.
    R"sql(
CREATE TABLE login_throttle (
    key TEXT PRIMARY KEY,
    kind INTEGER NOT NULL,
    group_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    address TEXT NOT NULL,
    failures INTEGER NOT NULL,
    last_failure_ms INTEGER NOT NULL,
    blocked_until_ms INTEGER NOT NULL,
    reset_at_ms INTEGER NOT NULL,
    throttled_since_ms INTEGER NOT NULL
);
CREATE INDEX login_throttle_reset ON login_throttle(reset_at_ms);
CREATE TABLE security_events (
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    kind TEXT NOT NULL,
    group_name TEXT NOT NULL,
    user_name TEXT NOT NULL,
    address TEXT NOT NULL,
    reason TEXT NOT NULL,
    actor TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE INDEX security_events_at ON security_events(at);
)sql",
    // Delivery of the outbox by the service itself: attempts, back-off, and
    // notices kept as failed for the operator to see.
    R"sql(
ALTER TABLE outbox ADD COLUMN state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN next_attempt_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE outbox ADD COLUMN last_error TEXT NOT NULL DEFAULT '';
)sql",
    // PostgreSQL's users table got room for updates in place; SQLite has no
    // such setting, and both stores keep one version number.
    R"sql(
SELECT 1;
)sql",
    // Known devices: the hashes of the proofs given after proven passwords.
    R"sql(
CREATE TABLE device_proofs (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    account_key TEXT NOT NULL,
    issued_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX device_proofs_user ON device_proofs(user_id, issued_at);
)sql",
};

}  // namespace

// A cached prepared statement, reset and unbound when it goes out of scope.
class CSqliteStore::CStatement {
public:
    // The caller must hold the connection's mutex. The prepared statement comes from the
    // connection's cache by its SQL text, so two live objects with the same text on one thread
    // would share one statement and disturb each other's bindings and rows. Outside a transaction,
    // two live writing statements on one thread would also block each other on the writers' lock.
    CStatement(CSqliteStore& store, const char* lpSql)
        : m_store(store), m_conn(store.Conn()), m_pStmt(store.Prepare(m_conn, lpSql)) {
        // A write outside a transaction waits for the other writers of this
        // process here; inside one, Transact holds the writers' lock already.
        if (m_conn.m_nDepth == 0 && !sqlite3_stmt_readonly(m_pStmt))
            m_write = std::unique_lock(store.m_writeMutex);
    }
    // The reset ends the read or write that the statement had open, and it runs before m_write is
    // released because members are destroyed after this body. Its result is ignored: Step has
    // already reported an error. Clearing the bindings keeps one call's values from reaching the
    // next user of the cached statement.
    ~CStatement() {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
    // Each Bind call fills the next parameter, so calls must follow the order of the question
    // marks. SQLite numbers parameters from 1, hence the increment before use. Returning the
    // object allows the chains used below.
    CStatement& Bind(int64_t v) {
        Check(sqlite3_bind_int64(m_pStmt, ++m_nIndex, v));
        return *this;
    }
    CStatement& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
    CStatement& Bind(bool v) { return Bind(static_cast<int64_t>(v ? 1 : 0)); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound. The length
    // is passed along, so a zero byte does not cut the text short.
    CStatement& Bind(const std::string& v) {
        Check(sqlite3_bind_text(m_pStmt, ++m_nIndex, v.data(), static_cast<int>(v.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // Needed beside the string overload because SQLite stores text and blobs as different types,
    // and ReadTable tells them apart by the stored type.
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
        // The deadline starts anew with each call, so it limits the wait for one row or one write,
        // not for a whole result.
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
            // A statement that has already given a row is not started again, or its reader would
            // get the first rows twice. Fail throws, so the reset below is reached only for
            // another try.
            if (!busy || m_bStepped || m_conn.m_nDepth > 0 ||
                std::chrono::steady_clock::now() >= deadline)
                m_store.Fail("step");
            // A reset keeps the bindings, so the next try runs with the same values.
            sqlite3_reset(m_pStmt);
        }
    }
    void Run() {
        while (Step()) {
        }
    }
    // The row readers count columns from here: a join reads each table's
    // part with that table's reader.
    void SetColumnBase(int nBase) { m_nBase = nBase; }
    // A NULL column reads as 0, and a missing row is not detected here: a caller must have had
    // true from Step.
    int64_t Int(int i) { return sqlite3_column_int64(m_pStmt, m_nBase + i); }
    std::string Text(int i) {
        i += m_nBase;
        const unsigned char* p = sqlite3_column_text(m_pStmt, i);
        // The length is asked for after the text, because fetching the text may convert the value
        // and change its length. The bytes are copied at once, since the pointer is good only
        // until the next step or reset. NULL becomes an empty string.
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
    // Owned by the connection's cache, which finalizes it in Close; the destructor here only
    // resets it.
    sqlite3_stmt* m_pStmt;
    std::unique_lock<std::mutex> m_write;  // released after the reset above
    int m_nIndex = 0;
    int m_nBase = 0;
    // Set by the first row and never cleared, as an object serves one run of its statement.
    bool m_bStepped = false;
};

using CStatement = CSqliteStore::CStatement;

namespace {

// Reads by position, so the order here must match kUserColumns: id, tenant_id and key_name first,
// then the columns that BindUser writes. Positions 0 to 23 count from the column base, which lets
// FindSessionWithOwners use this for the middle part of a join. A column added to the list has to
// be added here at the same place.
CUserRow ReadUser(CStatement& s) {
    CUserRow u;
    u.m_nId = s.Int(0);
    u.m_nGroupId = s.Int(1);
    u.m_strKeyName = s.Text(2);
    u.m_strUserName = s.Text(3);
    u.m_strDisplayName = s.Text(4);
    u.m_strDisplayNameF = s.Text(5);
    u.m_strEMail = s.Text(6);
    u.m_nAuthorityType = static_cast<int>(s.Int(7));
    u.m_nDataAccessAuthority = static_cast<int>(s.Int(8));
    u.m_bNewDeviceNotificationFlag = s.Int(9) != 0;
    u.m_bPasswordChangeRequestFlag = s.Int(10) != 0;
    u.m_bAccountLockFlag = s.Int(11) != 0;
    u.m_strIdpNameId = s.Text(12);
    u.m_bAllowVantelAccountLoginFlag = s.Int(13) != 0;
    u.m_strPasswordHash = s.Text(14);
    u.m_nPasswordChangedAt = s.Int(15);
    u.m_nFailedCount = static_cast<int>(s.Int(16));
    u.m_strEncryptionKey = s.Blob(17);
    u.m_nLastLoginAt = s.Int(18);
    u.m_strOfficeID = s.Text(19);
    u.m_nUserType = static_cast<int>(s.Int(20));
    u.m_strEtaxUserID = s.Text(21);
    u.m_strLtaxUserID = s.Text(22);
    u.m_strUserRegistrationNo = s.Text(23);
    return u;
}

// Positions 0 to 15 follow kGroupColumns, again counted from the column base. SQLite has no
// boolean type, so the flags are integers and any value but 0 reads as true.
CGroupRow ReadGroup(CStatement& s) {
    CGroupRow g;
    g.m_nId = s.Int(0);
    g.m_strKeyName = s.Text(1);
    g.m_strName = s.Text(2);
    g.m_strDisplayName = s.Text(3);
    g.m_nState = static_cast<int>(s.Int(4));
    g.m_nPasswordHistoryCount = static_cast<int>(s.Int(5));
    g.m_nPasswordExpiryMonth = static_cast<int>(s.Int(6));
    g.m_nAccountLockInputErrorCount = static_cast<int>(s.Int(7));
    g.m_bNewDeviceNotification = s.Int(8) != 0;
    g.m_strNewDeviceNotificationEmail1 = s.Text(9);
    g.m_strNewDeviceNotificationEmail2 = s.Text(10);
    g.m_bSsoConfigured = s.Int(11) != 0;
    g.m_bUseSso = s.Int(12) != 0;
    g.m_strIssuer = s.Text(13);
    g.m_strUrl = s.Text(14);
    g.m_strCertKey = s.Text(15);
    return g;
}

const char* const s_lpGroupColumns = kGroupColumns;

// Positions 0 to 9 follow kSessionColumns. In the join of FindSessionWithOwners this part comes
// first and needs no column base.
CSessionRow ReadSession(CStatement& s) {
    CSessionRow r;
    r.m_nId = s.Int(0);
    r.m_strTokenHash = s.Text(1);
    r.m_strLoginKey = s.Text(2);
    r.m_nUserId = s.Int(3);
    r.m_nGroupId = s.Int(4);
    r.m_nCreatedAt = s.Int(5);
    r.m_nLastSeenAt = s.Int(6);
    r.m_strComputerName = s.Text(7);
    r.m_strIpAddress = s.Text(8);
    r.m_nAccountType = static_cast<int>(s.Int(9));
    return r;
}

const char* const s_lpSessionColumns = kSessionColumns;

CWorkgroupRow ReadWorkgroup(CStatement& s) {
    CWorkgroupRow w;
    w.m_nId = s.Int(0);
    w.m_nGroupId = s.Int(1);
    w.m_strKeyName = s.Text(2);
    w.m_strName = s.Text(3);
    w.m_strDisplayName = s.Text(4);
    return w;
}

// The order that ReadOutbox reads by position. The claim and the time of sending are not among the
// columns: they serve in WHERE clauses, and a COutboxRow does not carry them.
const char* const s_lpOutboxColumns =
    "id, tenant_id, created_at, recipient, subject, body, state, attempts, next_attempt_at, "
    "last_error";

COutboxRow ReadOutbox(CStatement& s) {
    COutboxRow r;
    r.m_nId = s.Int(0);
    r.m_nGroupId = s.Int(1);
    r.m_nCreatedAt = s.Int(2);
    r.m_strTo = s.Text(3);
    r.m_strSubject = s.Text(4);
    r.m_strBody = s.Text(5);
    r.m_nState = static_cast<int>(s.Int(6));
    r.m_nAttempts = static_cast<int>(s.Int(7));
    r.m_nNextAttemptAt = s.Int(8);
    r.m_strLastError = s.Text(9);
    return r;
}

// Puts a column list between two constant pieces of SQL. Values never pass through here; they are
// bound. Callers keep the result in a static string, so the text is built once.
std::string Sql(const char* a, const char* cols, const char* b) {
    return std::string(a) + cols + b;
}

// Names that the store held in several letter cases when case stopped
// counting: the operator learns which accounts match only exactly.
void LogNamesDifferingOnlyInCase(CSqliteStore& store) {
    // Reads and prints, but changes no name. MigrateTo calls it inside the transaction that adds
    // the triggers, so the names it lists are those that the new rules find.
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
    // Sorting by group first keeps the users of a group together, which the loop below needs to
    // print one line for each group.
    CStatement s(store,
                 "SELECT t.name, u.user_name FROM users u JOIN tenants t ON t.id = u.tenant_id "
                 "WHERE EXISTS (SELECT 1 FROM users o WHERE o.tenant_id = u.tenant_id AND "
                 "o.id <> u.id AND o.user_name = u.user_name COLLATE NOCASE) "
                 "ORDER BY t.id, u.user_name COLLATE NOCASE, u.user_name");
    std::string strGroup, strUsers;
    // Prints the names gathered for one group, and nothing when there are none, as on the first
    // row, when no group has been read yet.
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
    // The last group has no row after it to trigger its line.
    flush();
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

// Returns null with the reason in strError instead of throwing a store error. With bCreate the
// file must not exist, without it the file must; an existing store is never overwritten. The new
// schema has no product row yet: InitProduct adds it.
std::unique_ptr<CSqliteStore> CSqliteStore::Open(const std::string& lpPath, bool bCreate,
                                                 std::string& strError) {
    ConfigureSqliteOnce();
    std::error_code ec;
    // This form of exists does not throw. A path that cannot be examined counts as absent.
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
        // O_EXCL makes the call fail when another process has created the file since the check
        // above, so two creators cannot both succeed. The empty file left here is a valid new
        // database for SQLite.
        if (fd < 0) {
            strError = "cannot create store " + lpPath + ": " + std::strerror(errno);
            return nullptr;
        }
        ::close(fd);
    }
    // SQLite says only "unable to open database file": the system's reason
    // for the file, or for its directory (where the -wal and -shm files go).
    if (!bCreate) {
        // Opened for reading and writing, as the database will be, to get errno for the message;
        // the descriptor is closed at once.
        int fd = ::open(lpPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            strError = "cannot open the store " + lpPath + ": " + std::strerror(errno);
            return nullptr;
        }
        ::close(fd);
        std::string dir = std::filesystem::path(lpPath).parent_path().string();
        // A bare file name has no parent path and lies in the current directory.
        if (dir.empty()) dir = ".";
        std::error_code ec;
        // The directory has to be writable only when the -wal file is still to be made; if it is
        // there already, the test is skipped.
        if (!std::filesystem::exists(lpPath + "-wal", ec) && ::access(dir.c_str(), W_OK) != 0) {
            strError = "cannot write the store's -wal and -shm files into " + dir + ": " +
                       std::strerror(errno);
            return nullptr;
        }
    }
    std::unique_ptr<CSqliteStore> store(new CSqliteStore());
    store->m_strPath = lpPath;
    // NOMUTEX turns off SQLite's own lock on a connection. What keeps two threads off one
    // connection is that each thread has its own, and that Close takes the connection's mutex
    // before it touches it.
    store->m_nOpenFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (bCreate ? SQLITE_OPEN_CREATE : 0);
    try {
        // WAL mode is recorded in the database file, so connections opened later by other threads
        // use it without setting it.
        store->Exec("PRAGMA journal_mode=WAL");
        store->Migrate();
    } catch (const CStoreError& e) {
        strError = e.what();
        // Only a file made by this call is removed, and only after its connection is closed. A
        // store that existed before stays in place when its migration fails.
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

// A number rather than the object's address marks a store in the threads' lists: a later store may
// get the address of a destroyed one, but not its number. The first store gets 1.
CSqliteStore::CSqliteStore() : m_nInstance(++s_nStoreInstances) {}

CSqliteStore::~CSqliteStore() {
    Close();
}

// Locks the pool first and then each connection, so it waits for calls in progress and lets no new
// connection in. Repeating it does no harm: the second time the maps are empty and the handles
// null. The destructor relies on this after an explicit Close.
void CSqliteStore::Close() {
    std::lock_guard pool(m_poolMutex);
    m_bClosed = true;
    // The objects stay until the store goes: a thread may still hold one.
    for (auto& c : m_rcConnections) {
        // The statements go first because sqlite3_close refuses to close a connection that still
        // has any. The null handle then makes later calls on this connection fail in Prepare or
        // Exec instead of using a closed database.
        std::lock_guard lock(c->m_mutex);
        for (auto& [sql, stmt] : c->m_mapStatements) sqlite3_finalize(stmt);
        c->m_mapStatements.clear();
        if (c->m_pDb) {
            sqlite3_close(c->m_pDb);
            c->m_pDb = nullptr;
        }
    }
}

// Opens the file and applies the settings that belong to a connection rather than to the file. On
// failure the handle is closed and null again and strError has the reason. bFirst affects only the
// wording, so that a later thread's failure on a newly made store does not read "cannot create".
bool CSqliteStore::Connect(CConnection& c, bool bFirst, std::string& strError) {
    if (sqlite3_open_v2(m_strPath.c_str(), &c.m_pDb, m_nOpenFlags, nullptr) != SQLITE_OK) {
        strError = std::string(bFirst && (m_nOpenFlags & SQLITE_OPEN_CREATE) ? "cannot create"
                                                                             : "cannot open") +
                   " store " + m_strPath + ": " +
                   (c.m_pDb ? sqlite3_errmsg(c.m_pDb) : "out of memory");
        // SQLite usually gives a handle even when opening fails, because the error text lives in
        // it, so it has to be closed here after the message is built. Closing a null handle does
        // nothing.
        sqlite3_close(c.m_pDb);
        c.m_pDb = nullptr;
        return false;
    }
    // SQLite itself waits up to 5000 ms for a lock before it reports busy. The retries in Step and
    // Transact come on top of that.
    sqlite3_busy_timeout(c.m_pDb, 5000);
    // An acknowledged password change or lock-out must survive a power cut:
    // every commit waits for the disk.
    for (const char* sql : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=FULL"}) {
        // foreign_keys applies to one connection and is normally off in SQLite. Without it the ON
        // DELETE CASCADE clauses do nothing, and deleting a workgroup would leave its members and
        // grants behind.
        if (sqlite3_exec(c.m_pDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            strError = "cannot set up store " + m_strPath + ": " + sqlite3_errmsg(c.m_pDb);
            sqlite3_close(c.m_pDb);
            c.m_pDb = nullptr;
            return false;
        }
    }
    return true;
}

// Finds this thread's connection to this store, or opens one on first use. The store owns it and
// the thread keeps only a weak pointer, so a thread that lives on does not keep a destroyed
// store's connection alive. After Close, a thread without a connection gets an exception here,
// while one that has a connection gets it back with a null handle.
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
        // Held while the database is opened and the connection is listed, so Close cannot run in
        // between and miss it. Threads that open their first connection at the same time therefore
        // do so one after another.
        std::lock_guard pool(m_poolMutex);
        if (m_bClosed) throw CStoreError("store closed");
        if (!Connect(*c, m_rcConnections.empty(), error)) throw CStoreError(error);
        m_rcConnections.push_back(c);
    }
    t_rcMine.emplace_back(m_nInstance, c);
    return *c;
}

// Always throws. The connection's last error code picks the type: CStoreBusy for a lock, which
// Transact catches and retries, and CStoreError for the rest. It must be called before another
// SQLite call on this connection replaces the error.
void CSqliteStore::Fail(const char* lpWhat) {
    sqlite3* db = Db();
    int rc = db ? sqlite3_errcode(db) : SQLITE_OK;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        throw CStoreBusy(std::string("store ") + lpWhat + ": " + sqlite3_errmsg(db));
    throw CStoreError(std::string("store ") + lpWhat + ": " + (db ? sqlite3_errmsg(db) : "closed"));
}

// Looks up the SQL text in the connection's cache and compiles it only the first time. Entries
// stay until Close, so texts should come from a small fixed set, with the varying values bound.
// PERSISTENT tells SQLite that the statement will be kept for long. A text that fails to compile
// is not stored.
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

// Runs SQL that has no parameters and whose rows nobody reads. Unlike a CStatement it accepts
// several statements in one text, which the migrations need. It takes neither the connection's
// mutex nor the writers' lock.
void CSqliteStore::Exec(const char* lpSql) {
    sqlite3* db = Db();
    if (!db) Fail("closed");
    char* err = nullptr;
    int rc = sqlite3_exec(db, lpSql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before it is freed, since SQLite allocated it and leaves the
        // freeing to the caller.
        std::string msg = err ? err : "exec";
        sqlite3_free(err);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) throw CStoreBusy("store: " + msg);
        throw CStoreError("store: " + msg);
    }
}

// A schema version is the number of migrations applied, so the latest one equals the length of the
// list.
int CSqliteStore::LatestSchemaVersion() {
    return static_cast<int>(std::size(s_rcMigrations));
}

// Compares pointers, not texts, which works because the list holds this very constant. The entry
// has index 1, so the answer is 1: a store at version 1 has the base tables but not yet the rules
// on letter case.
int CSqliteStore::VersionBeforeNamesWithoutCase() {
    for (int i = 0; i < LatestSchemaVersion(); ++i)
        if (s_rcMigrations[i] == s_lpNamesWithoutCase) return i;
    return LatestSchemaVersion();
}

// Builds a store that stops at nVersion, so that an upgrade from an older schema can be started
// from it. It skips Open's checks of the file and does not set the journal mode. On failure the
// file is not removed.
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

// A new database file has user_version 0, so a fresh store starts with the first migration.
int CSqliteStore::SchemaVersion() {
    std::lock_guard lock(Conn().m_mutex);
    CStatement s(*this, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

void CSqliteStore::Migrate() {
    MigrateTo(LatestSchemaVersion());
}

// Each migration commits together with its new version number, so an interrupted upgrade goes on
// from the last finished step. From version 5 to 7 it runs the entries with index 5 and 6 and
// records 6 and then 7. A target at or below the present version does nothing. A store from a
// newer program is refused before anything is written.
void CSqliteStore::MigrateTo(int nTarget) {
    int nVersion = SchemaVersion();
    if (nVersion > LatestSchemaVersion())
        throw CStoreError("store schema version " + std::to_string(nVersion) +
                          " is newer than this program");
    std::lock_guard write(m_writeMutex);
    CConnection& c = Conn();
    for (int i = nVersion; i < nTarget; ++i) {
        Exec("BEGIN IMMEDIATE");
        // Marks the transaction as open, so that a CStatement used inside does not ask for the
        // writers' lock, which is held here, and does not retry by itself.
        ++c.m_nDepth;
        try {
            Exec(s_rcMigrations[i]);
            if (s_rcMigrations[i] == s_lpNamesWithoutCase) LogNamesDifferingOnlyInCase(*this);
            // user_version takes no bound parameter; the value is our own integer.
            Exec(("PRAGMA user_version = " + std::to_string(i + 1)).c_str());
            --c.m_nDepth;
            Exec("COMMIT");
        } catch (...) {
            // Set to 0 rather than lowered, because the failure may have come before or after the
            // decrement above. The result of the rollback is ignored so that the first error is
            // the one that travels on.
            c.m_nDepth = 0;
            sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// A store busy beyond the busy timeout (another process holding the write
// lock, or a checkpoint) is tried again, the whole transaction from its start,
// until the deadline; only then does the caller see CStoreBusy.
void CSqliteStore::Transact(const std::function<void()>& fn) {
    CConnection& c = Conn();
    // This thread may hold the mutex already, as in TakeEndedThrottles, or lock it again through a
    // method called from fn, so it has to be one that its owner can lock repeatedly.
    std::lock_guard lock(c.m_mutex);
    // A nested call joins the transaction that is open: it neither commits nor rolls back. An
    // exception from its fn goes up to the outermost Transact, which undoes the whole.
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
            // IMMEDIATE takes the database's write lock at the start. What fn reads can then not
            // be changed by another writer before fn writes, and a busy database shows up here,
            // before any work is done.
            Exec("BEGIN IMMEDIATE");
            ++c.m_nDepth;
            // May run more than once, so fn must start from scratch each time: results gathered
            // outside it have to be cleared or assigned anew, and it should have no effects beyond
            // the database.
            fn();
            // Lowered before COMMIT, so that a COMMIT that fails finds the depth at 0. The
            // handlers lower it only when it is above 0, which covers a failed BEGIN as well.
            --c.m_nDepth;
            Exec("COMMIT");
            return;
        } catch (const CStoreBusy&) {
            if (c.m_nDepth > 0) --c.m_nDepth;
            // There may be no transaction to undo, when BEGIN itself was refused. The result is
            // ignored for that reason.
            if (c.m_pDb) sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            if (std::chrono::steady_clock::now() >= deadline) throw;
            // The pause grows with the attempts: 5 ms, then 15, 25 and so on, up to 205 ms from
            // the twenty-first on. The writers' lock stays held meanwhile, so the other writers of
            // this store wait as well.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + 10 * std::min(attempt, 20)));
        } catch (...) {
            // Errors other than busy would come back on a new try, so they undo the transaction
            // and go to the caller at once. This also covers exceptions that fn throws for reasons
            // of its own.
            if (c.m_nDepth > 0) --c.m_nDepth;
            if (c.m_pDb) sqlite3_exec(c.m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// Each call holds this thread's connection, so that Close waits for it.
#define LOCK std::lock_guard lock_(Conn().m_mutex)

// Open creates the tables but no product row, so this tells a store that was merely created from
// one where InitProduct has run.
bool CSqliteStore::IsInitialized() {
    LOCK;
    CStatement s(*this, "SELECT COUNT(*) FROM product");
    return s.Step() && s.Int(0) > 0;
}

// The table allows only id 1, so a second call fails on the primary key instead of replacing the
// key. Maintenance starts as 0 and both hours as -1, from the schema.
void CSqliteStore::InitProduct(const std::string& strProductKey) {
    LOCK;
    CStatement(*this, "INSERT INTO product (id, product_key) VALUES (1, ?)")
        .BindBlob(strProductKey)
        .Run();
}

// Throws when InitProduct has not run, rather than returning an empty key.
CProductState CSqliteStore::GetProductState() {
    LOCK;
    CStatement s(*this,
                 "SELECT product_key, maintenance, hours_from, hours_to FROM product WHERE id = 1");
    CProductState st;
    if (!s.Step()) Fail("product row missing");
    st.m_strProductKey = s.Blob(0);
    st.m_bMaintenance = s.Int(1) != 0;
    st.m_nHoursFrom = static_cast<int>(s.Int(2));
    st.m_nHoursTo = static_cast<int>(s.Int(3));
    return st;
}

void CSqliteStore::SetMaintenance(bool bOn) {
    LOCK;
    CStatement(*this, "UPDATE product SET maintenance = ? WHERE id = 1").Bind(bOn).Run();
}

// Stores both values as given; their range is not checked here. Like SetMaintenance, it changes
// nothing and raises no error while the product row is missing.
void CSqliteStore::SetServiceHours(int nFrom, int nTo) {
    LOCK;
    CStatement(*this, "UPDATE product SET hours_from = ?, hours_to = ? WHERE id = 1")
        .Bind(nFrom)
        .Bind(nTo)
        .Run();
}

// Stores only the two names, the key and the state. The password policy, notification and SSO
// fields of g are not written and start with the schema's defaults; UpdateGroup stores them. A
// name that equals another's without regard to case is refused by a trigger and arrives here as an
// exception.
void CSqliteStore::InsertGroup(CGroupRow& g) {
    LOCK;
    CStatement(*this,
               "INSERT INTO tenants (key_name, name, display_name, state) VALUES (?, ?, ?, ?)")
        .Bind(g.m_strKeyName)
        .Bind(g.m_strName)
        .Bind(g.m_strDisplayName)
        .Bind(g.m_nState)
        .Run();
    // SQLite keeps the last row id per connection, and this connection belongs to this thread, so
    // an insert by another thread cannot slip in between. The other Insert methods get their ids
    // the same way.
    g.m_nId = sqlite3_last_insert_rowid(Db());
}

// The exact spelling first, else the only name equal without regard to case:
// of names held in several cases, none is taken for another spelling.
std::optional<CGroupRow> CSqliteStore::FindGroupByName(const std::string& strName) {
    LOCK;
    static const std::string sqlExact =
        Sql("SELECT ", s_lpGroupColumns, " FROM tenants WHERE name = ?");
    {
        CStatement s(*this, sqlExact.c_str());
        s.Bind(strName);
        if (s.Step()) return ReadGroup(s);
    }
    // LIMIT 2 is enough to tell one match from several. If only "Acme" is stored, "acme" finds it.
    // If "Acme" and "ACME" are both stored, each is found by its own spelling above, and "acme"
    // finds neither.
    static const std::string sqlFolded =
        Sql("SELECT ", s_lpGroupColumns, " FROM tenants WHERE name = ? COLLATE NOCASE LIMIT 2");
    CStatement s(*this, sqlFolded.c_str());
    s.Bind(strName);
    if (!s.Step()) return std::nullopt;
    // Copied before the next Step, which moves the statement off this row.
    CGroupRow g = ReadGroup(s);
    if (s.Step()) return std::nullopt;
    return g;
}

// Any spelling counts, even where FindGroupByName finds nothing because several stored names
// match, so this is the check to make before a new name is used.
bool CSqliteStore::IsGroupNameTaken(const std::string& strName) {
    LOCK;
    CStatement s(*this, "SELECT 1 FROM tenants WHERE name = ? COLLATE NOCASE LIMIT 1");
    s.Bind(strName);
    return s.Step();
}

std::optional<CGroupRow> CSqliteStore::FindGroupById(int64_t nId) {
    LOCK;
    static const std::string sql = Sql("SELECT ", s_lpGroupColumns, " FROM tenants WHERE id = ?");
    CStatement s(*this, sql.c_str());
    s.Bind(nId);
    if (!s.Step()) return std::nullopt;
    return ReadGroup(s);
}

// Neither the name nor the key is written, so changes to them in g are lost. The other columns are
// all overwritten from g, so g should come from a recent read. An unknown id changes nothing and
// raises no error.
void CSqliteStore::UpdateGroup(const CGroupRow& g) {
    LOCK;
    CStatement(
        *this,
        "UPDATE tenants SET display_name = ?, state = ?, pw_history_count = ?, "
        "pw_expiry_months = ?, lock_count = ?, new_device_notification = ?, notify_email1 = ?, "
        "notify_email2 = ?, sso_configured = ?, use_sso = ?, issuer = ?, url = ?, cert_key = ? "
        "WHERE id = ?")
        .Bind(g.m_strDisplayName)
        .Bind(g.m_nState)
        .Bind(g.m_nPasswordHistoryCount)
        .Bind(g.m_nPasswordExpiryMonth)
        .Bind(g.m_nAccountLockInputErrorCount)
        .Bind(g.m_bNewDeviceNotification)
        .Bind(g.m_strNewDeviceNotificationEmail1)
        .Bind(g.m_strNewDeviceNotificationEmail2)
        .Bind(g.m_bSsoConfigured)
        .Bind(g.m_bUseSso)
        .Bind(g.m_strIssuer)
        .Bind(g.m_strUrl)
        .Bind(g.m_strCertKey)
        .Bind(g.m_nId)
        .Run();
}

// The group and the key are bound first and BindUser supplies the other 21 values, which makes the
// 23 parameters. A name that another user of the group has, letter case aside, is refused by a
// trigger; the same name in another group is allowed.
void CSqliteStore::InsertUser(CUserRow& u) {
    LOCK;
    CStatement(
        *this,
        "INSERT INTO users (tenant_id, key_name, user_name, display_name, display_name_f, email, "
        "authority_type, data_access, new_device_flag, change_request_flag, lock_flag, "
        "idp_name_id, allow_vantel, password_hash, password_changed_at, failed_count, "
        "encryption_key, last_login_at, office_id, user_type, etax_user_id, ltax_user_id, "
        "registration_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)")
        .Bind(u.m_nGroupId)
        .Bind(u.m_strKeyName)
        .BindUser(u)
        .Run();
    u.m_nId = sqlite3_last_insert_rowid(Db());
}

// Writes all the columns from user_name to registration_no, including the password hash, the
// failure count and the last login. A row read some time ago would therefore undo what others have
// written since; for those columns the narrower methods below exist. The group and the key of a
// user cannot be changed here.
void CSqliteStore::UpdateUser(const CUserRow& u) {
    LOCK;
    CStatement(
        *this,
        "UPDATE users SET user_name = ?, display_name = ?, display_name_f = ?, email = ?, "
        "authority_type = ?, data_access = ?, new_device_flag = ?, change_request_flag = ?, "
        "lock_flag = ?, idp_name_id = ?, allow_vantel = ?, password_hash = ?, "
        "password_changed_at = ?, failed_count = ?, encryption_key = ?, last_login_at = ?, "
        "office_id = ?, user_type = ?, etax_user_id = ?, ltax_user_id = ?, registration_no = ? "
        "WHERE id = ?")
        .BindUser(u)
        .Bind(u.m_nId)
        .Run();
}

// A successful login clears the failure count in the same write. The lock flag is left as it is.
void CSqliteStore::RecordLogin(int64_t nUserId, int64_t nAt) {
    LOCK;
    CStatement(*this, "UPDATE users SET failed_count = 0, last_login_at = ? WHERE id = ?")
        .Bind(nAt)
        .Bind(nUserId)
        .Run();
}

// Stores the count it is given instead of adding to it, so a caller that counts up must read and
// write within one Transact, or two failures at once may count as one.
void CSqliteStore::SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) {
    LOCK;
    CStatement(*this, "UPDATE users SET failed_count = ?, lock_flag = ? WHERE id = ?")
        .Bind(nFailedCount)
        .Bind(bLocked)
        .Bind(nUserId)
        .Run();
}

// Writes only if the stored hash is still lpOldHash. If two changes start from the same hash, the
// first succeeds and the second gets false, as does a call for an unknown user. No transaction is
// needed, since the test and the write are one statement.
bool CSqliteStore::ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                                   const std::string& lpNewHash, int64_t nChangedAt,
                                   bool bChangeRequest) {
    LOCK;
    CStatement(*this,
               "UPDATE users SET password_hash = ?, password_changed_at = ?, "
               "change_request_flag = ? WHERE id = ? AND password_hash = ?")
        .Bind(lpNewHash)
        .Bind(nChangedAt)
        .Bind(bChangeRequest)
        .Bind(nUserId)
        .Bind(lpOldHash)
        .Run();
    // Counts the rows of the latest write on this connection. It is read under the same lock,
    // before another statement can change it.
    return sqlite3_changes(Db()) > 0;
}

// Swaps the hash under the same condition but leaves the time of change and the change request
// alone. It suits a new hash of the same password, whose age must not start again.
bool CSqliteStore::ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                                       const std::string& lpNewHash) {
    LOCK;
    CStatement(*this, "UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?")
        .Bind(lpNewHash)
        .Bind(nUserId)
        .Bind(lpOldHash)
        .Run();
    return sqlite3_changes(Db()) > 0;
}

// Serves as the whole body of a method that returns an optional user, since it ends with the
// return statement. WHERE must be a string literal, because it is joined to the text before it,
// and the second argument is the chain of Bind calls. Each method that uses it gets its own static
// SQL text.
#define FIND_USER(WHERE, ...)                                                                \
    LOCK;                                                                                    \
    static const std::string sql = Sql("SELECT ", kUserColumns, " FROM users WHERE " WHERE); \
    CStatement s(*this, sql.c_str());                                                        \
    s __VA_ARGS__;                                                                           \
    if (!s.Step()) return std::nullopt;                                                      \
    return ReadUser(s)

// As FindGroupByName: the exact spelling, else the only one without regard to case.
std::optional<CUserRow> CSqliteStore::FindUserByName(int64_t nGroupId, const std::string& strName) {
    LOCK;
    static const std::string sqlExact =
        Sql("SELECT ", kUserColumns, " FROM users WHERE tenant_id = ? AND user_name = ?");
    {
        CStatement s(*this, sqlExact.c_str());
        s.Bind(nGroupId).Bind(strName);
        if (s.Step()) return ReadUser(s);
    }
    // Both queries are limited to the group, so equal names in other groups do not make a name
    // ambiguous.
    static const std::string sqlFolded =
        Sql("SELECT ", kUserColumns,
            " FROM users WHERE tenant_id = ? AND user_name = ? COLLATE NOCASE LIMIT 2");
    CStatement s(*this, sqlFolded.c_str());
    s.Bind(nGroupId).Bind(strName);
    if (!s.Step()) return std::nullopt;
    CUserRow u = ReadUser(s);
    // A second row means that at least two other spellings are stored, and neither can be
    // preferred.
    if (s.Step()) return std::nullopt;
    return u;
}

// nExceptUserId leaves one user out, so that a user can be renamed to another letter case of the
// same name. An id that no user has leaves nobody out, which suits a new user.
bool CSqliteStore::IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                                   int64_t nExceptUserId) {
    LOCK;
    CStatement s(*this,
                 "SELECT 1 FROM users WHERE tenant_id = ? AND user_name = ? COLLATE NOCASE "
                 "AND id <> ? LIMIT 1");
    s.Bind(nGroupId).Bind(strName).Bind(nExceptUserId);
    return s.Step();
}
// The key is unique in the whole table, but the group is tested too, so a key that belongs to
// another group's user is not found.
std::optional<CUserRow> CSqliteStore::FindUserByKey(int64_t nGroupId, const std::string& strKey) {
    FIND_USER("tenant_id = ? AND key_name = ?", .Bind(nGroupId).Bind(strKey));
}
std::optional<CUserRow> CSqliteStore::FindUserById(int64_t nId) {
    FIND_USER("id = ?", .Bind(nId));
}
// An empty id matches nobody, since users without one hold an empty string. The schema does not
// make the id unique within a group; if several users share it, one of them is returned with no
// order promised.
std::optional<CUserRow> CSqliteStore::FindUserByIdp(int64_t nGroupId, const std::string& strIdp) {
    FIND_USER("tenant_id = ? AND idp_name_id = ? AND idp_name_id <> ''",
              .Bind(nGroupId).Bind(strIdp));
}
// Empty numbers are excluded for the same reason as in FindUserByIdp, and here too the schema
// allows duplicates.
std::optional<CUserRow> CSqliteStore::FindUserByRegistrationNo(int64_t nGroupId,
                                                               const std::string& strNo) {
    FIND_USER("tenant_id = ? AND registration_no = ? AND registration_no <> ''",
              .Bind(nGroupId).Bind(strNo));
}

// Loads the whole group into memory. ListUsersPage gives the same rows in the same order in
// portions.
std::vector<CUserRow> CSqliteStore::ListUsers(int64_t nGroupId) {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", kUserColumns, " FROM users WHERE tenant_id = ? ORDER BY id");
    CStatement s(*this, sql.c_str());
    s.Bind(nGroupId);
    std::vector<CUserRow> rc;
    while (s.Step()) rc.push_back(ReadUser(s));
    return rc;
}

size_t CSqliteStore::CountUsers(int64_t nGroupId) {
    LOCK;
    CStatement s(*this, "SELECT COUNT(*) FROM users WHERE tenant_id = ?");
    s.Bind(nGroupId);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

// Continues after the last id that the caller has seen, not after a count of rows, so users added
// or deleted between pages cause no repeats or gaps among the others. With ids 3, 5 and 9 and a
// limit of 2, nAfterId 0 gives 3 and 5, and 5 gives 9. A page shorter than the limit is the last.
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
    while (s.Step()) rc.push_back(ReadUser(s));
    return rc;
}

// Locked administrators are counted too, so a result above 0 does not mean that one of them can
// log in.
int CSqliteStore::CountAdministrators(int64_t nGroupId) {
    LOCK;
    CStatement s(*this, "SELECT COUNT(*) FROM users WHERE tenant_id = ? AND authority_type = ?");
    s.Bind(nGroupId).Bind(static_cast<int>(AUTHORITY_ADMINISTRATOR));
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

// The two statements are temporaries: the first is gone, and has released the writers' lock,
// before the second asks for it. A named statement kept alive here would block the second.
// Together they are atomic only if the caller runs them within Transact.
void CSqliteStore::AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) {
    LOCK;
    CStatement(*this, "INSERT INTO password_history (user_id, hash, set_at) VALUES (?, ?, ?)")
        .Bind(nUserId)
        .Bind(strHash)
        .Bind(nAt)
        .Run();
    // Only the newest entries can ever be compared; older ones are dropped.
    CStatement(*this,
               "DELETE FROM password_history WHERE user_id = ? AND id NOT IN "
               "(SELECT id FROM password_history WHERE user_id = ? ORDER BY id DESC LIMIT 64)")
        .Bind(nUserId)
        .Bind(nUserId)
        .Run();
}

// Newest first, by row id, so entries of the same second keep their order. A limit of 0 gives
// none, and SQLite takes a negative one as no limit. More than 64 are never there, because
// AddPasswordHistory drops the rest.
std::vector<std::string> CSqliteStore::ListPasswordHistory(int64_t nUserId, int nLimit) {
    LOCK;
    CStatement s(*this,
                 "SELECT hash FROM password_history WHERE user_id = ? ORDER BY id DESC LIMIT ?");
    s.Bind(nUserId).Bind(nLimit);
    std::vector<std::string> rc;
    while (s.Step()) rc.push_back(s.Text(0));
    return rc;
}

void CSqliteStore::ClearPasswordHistory(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM password_history WHERE user_id = ?").Bind(nUserId).Run();
}

// Compares the computer name exactly, including its letter case; unlike user names it has no rule
// that folds case.
bool CSqliteStore::HasDevice(int64_t nUserId, const std::string& strComputer) {
    LOCK;
    CStatement s(*this, "SELECT 1 FROM devices WHERE user_id = ? AND computer_name = ?");
    s.Bind(nUserId).Bind(strComputer);
    return s.Step();
}

// A device already known is left alone, so first_seen keeps the earliest time and a repeated call
// does no harm.
void CSqliteStore::AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) {
    LOCK;
    CStatement(
        *this,
        "INSERT OR IGNORE INTO devices (user_id, computer_name, first_seen) VALUES (?, ?, ?)")
        .Bind(nUserId)
        .Bind(strComputer)
        .Bind(nAt)
        .Run();
}

void CSqliteStore::ClearDevices(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM devices WHERE user_id = ?").Bind(nUserId).Run();
}

// Stores the address, the text and the time. The state, the attempts and the next attempt in r are
// not written but start at 0 in the schema, which makes the notice due at once and free to claim.
void CSqliteStore::InsertOutbox(COutboxRow& r) {
    LOCK;
    CStatement(*this,
               "INSERT INTO outbox (tenant_id, created_at, recipient, subject, body) VALUES (?, ?, "
               "?, ?, ?)")
        .Bind(r.m_nGroupId)
        .Bind(r.m_nCreatedAt)
        .Bind(r.m_strTo)
        .Bind(r.m_strSubject)
        .Bind(r.m_strBody)
        .Run();
    r.m_nId = sqlite3_last_insert_rowid(Db());
}

// Gives what has not been sent, including notices that are claimed at the moment or have failed
// for good, so it suits a display and not a delivery loop.
std::vector<COutboxRow> CSqliteStore::ListOutbox() {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", s_lpOutboxColumns, " FROM outbox WHERE sent_at = 0 ORDER BY id");
    CStatement s(*this, sql.c_str());
    std::vector<COutboxRow> rc;
    while (s.Step()) rc.push_back(ReadOutbox(s));
    return rc;
}

// Lends out up to nLimit due notices, oldest first, until nClaimUntil. If the claimer stops before
// finishing, the claim runs out and the notice can be taken again. With nClaimUntil 1060, another
// claimer skips it at 1059 and gets it at 1060. A claimer slower than that may see its notice
// delivered twice.
std::vector<COutboxRow> CSqliteStore::ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                                  int64_t nClaimUntil, int nLimit) {
    std::vector<COutboxRow> rc;
    // Reading and marking form one transaction that holds the write lock from the start, so two
    // instances on the same store cannot be given the same notice.
    Transact([&] {
        // An attempt that found the store busy may have left rows here.
        rc.clear();
        static const std::string sql =
            Sql("SELECT ", s_lpOutboxColumns,
                " FROM outbox WHERE sent_at = 0 AND state = 0 AND next_attempt_at <= ? AND "
                "claimed_until <= ? ORDER BY id LIMIT ?");
        CStatement s(*this, sql.c_str());
        s.Bind(nNow).Bind(nNow).Bind(nLimit);
        while (s.Step()) rc.push_back(ReadOutbox(s));
        // A writing statement may be opened while s is still alive because the transaction already
        // holds the writers' lock.
        for (const auto& r : rc)
            CStatement(*this, "UPDATE outbox SET claimed_by = ?, claimed_until = ? WHERE id = ?")
                .Bind(lpClaimer)
                .Bind(nClaimUntil)
                .Bind(r.m_nId)
                .Run();
    });
    return rc;
}

// False means that someone else has claimed the notice since, or that it is marked as sent
// already. The end of the claim is not tested: a late claimer may still mark the notice as long as
// nobody took it over. The row is kept and only leaves the lists.
bool CSqliteStore::MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) {
    LOCK;
    CStatement(*this,
               "UPDATE outbox SET sent_at = ? WHERE id = ? AND claimed_by = ? AND sent_at = 0")
        .Bind(nAt)
        .Bind(nId)
        .Bind(lpClaimer)
        .Run();
    return sqlite3_changes(Db()) > 0;
}

// Returns true the first time an issuer's assertion id is seen and false on a repeat. The test and
// the insert share one transaction, so of two instances that get the same assertion at once only
// one is told true. Ids are kept per issuer, so equal ids from two issuers do not clash.
bool CSqliteStore::RememberAssertion(const std::string& lpIssuer, const std::string& lpId,
                                     int64_t nKeepUntil, int64_t nNow) {
    bool bFresh = false;
    Transact([&] {
        // Removing the outdated ids first keeps the table small. An id whose time has passed is
        // thereby forgotten and would count as new, so nKeepUntil must cover the whole time in
        // which the assertion can still be accepted.
        CStatement(*this, "DELETE FROM sso_assertions WHERE keep_until <= ?").Bind(nNow).Run();
        CStatement s(*this, "SELECT 1 FROM sso_assertions WHERE issuer = ? AND assertion_id = ?");
        s.Bind(lpIssuer).Bind(lpId);
        bFresh = !s.Step();
        // Already outside its validity: nothing to keep.
        if (!bFresh || nKeepUntil <= nNow) return;
        CStatement(*this,
                   "INSERT INTO sso_assertions (issuer, assertion_id, keep_until) VALUES (?, ?, ?)")
            .Bind(lpIssuer)
            .Bind(lpId)
            .Bind(nKeepUntil)
            .Run();
    });
    return bFresh;
}

// Ending the claim lets any instance take the notice once nNextAt is reached. nAttempts replaces
// the stored count, so the caller does the counting. The claimer is not checked, unlike in
// MarkOutboxSent.
void CSqliteStore::RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                                    const std::string& strError) {
    LOCK;
    CStatement(*this,
               "UPDATE outbox SET attempts = ?, next_attempt_at = ?, claimed_until = 0, "
               "last_error = ? WHERE id = ?")
        .Bind(static_cast<int64_t>(nAttempts))
        .Bind(nNextAt)
        .Bind(strError)
        .Bind(nId)
        .Run();
}

// State 2 takes the notice out of ClaimOutbox, which looks for state 0, while ListOutbox still
// shows it with its last error. Nothing here sets the state back.
void CSqliteStore::MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) {
    LOCK;
    CStatement(*this,
               "UPDATE outbox SET state = 2, attempts = ?, claimed_until = 0, last_error = ? "
               "WHERE id = ?")
        .Bind(static_cast<int64_t>(nAttempts))
        .Bind(strError)
        .Bind(nId)
        .Run();
}

void CSqliteStore::DeleteOutbox(int64_t nId) {
    LOCK;
    CStatement(*this, "DELETE FROM outbox WHERE id = ?").Bind(nId).Run();
}

// The token hash is unique in the table, so storing the same one twice throws. The user and the
// group must exist, as foreign keys are enforced.
void CSqliteStore::InsertSession(CSessionRow& r) {
    LOCK;
    CStatement(
        *this,
        "INSERT INTO sessions (token_hash, login_key, user_id, tenant_id, created_at, "
        "last_seen_at, computer_name, ip_address, account_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(r.m_strTokenHash)
        .Bind(r.m_strLoginKey)
        .Bind(r.m_nUserId)
        .Bind(r.m_nGroupId)
        .Bind(r.m_nCreatedAt)
        .Bind(r.m_nLastSeenAt)
        .Bind(r.m_strComputerName)
        .Bind(r.m_strIpAddress)
        .Bind(r.m_nAccountType)
        .Run();
    r.m_nId = sqlite3_last_insert_rowid(Db());
}

// Finds a session whatever its age. The caller has to compare its times with the limits, since
// expired rows stay until DeleteExpiredSessions removes them.
std::optional<CSessionRow> CSqliteStore::FindSessionByTokenHash(const std::string& strHash) {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns, " FROM sessions WHERE token_hash = ?");
    CStatement s(*this, sql.c_str());
    s.Bind(strHash);
    if (!s.Step()) return std::nullopt;
    return ReadSession(s);
}

// Gets the session, its user and its group with one join, so the three belong to the same moment
// and cost one query. It does not check expiry, locks or the group's state.
std::optional<CSessionOwners> CSqliteStore::FindSessionWithOwners(const std::string& strHash) {
    LOCK;
    static const CSessionWithOwnersSql q = SessionWithOwnersSql("?");
    CStatement s(*this, q.m_strSql.c_str());
    s.Bind(strHash);
    if (!s.Step()) return std::nullopt;
    CSessionOwners o;
    o.m_session = ReadSession(s);
    // The user's columns start at m_nUserBase in the joined row, so ReadUser's position 0 has to
    // mean that column. The group's part follows in the same way.
    s.SetColumnBase(q.m_nUserBase);
    o.m_user = ReadUser(s);
    s.SetColumnBase(q.m_nGroupBase);
    o.m_group = ReadGroup(s);
    return o;
}

void CSqliteStore::TouchSession(int64_t nId, int64_t nAt) {
    LOCK;
    // Only forwards: of the requests of one session in one second, the first
    // writes and the others change nothing, which costs no sync.
    CStatement(*this, "UPDATE sessions SET last_seen_at = ? WHERE id = ? AND last_seen_at < ?")
        .Bind(nAt)
        .Bind(nId)
        .Bind(nAt)
        .Run();
}

void CSqliteStore::DeleteSession(int64_t nId) {
    LOCK;
    CStatement(*this, "DELETE FROM sessions WHERE id = ?").Bind(nId).Run();
}

// Newest first; the id decides between sessions made in the same second.
std::vector<CSessionRow> CSqliteStore::ListSessionsOfUser(int64_t nUserId) {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns,
            " FROM sessions WHERE user_id = ? ORDER BY created_at DESC, id DESC");
    CStatement s(*this, sql.c_str());
    s.Bind(nUserId);
    std::vector<CSessionRow> rc;
    while (s.Step()) rc.push_back(ReadSession(s));
    return rc;
}

void CSqliteStore::DeleteSessionsOfUser(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM sessions WHERE user_id = ?").Bind(nUserId).Run();
}

// A session ends for either reason: no use since nIdleBefore, or made before nCreatedBefore,
// however recently it was used. Both limits are exclusive, so a session last seen exactly at
// nIdleBefore stays.
void CSqliteStore::DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) {
    LOCK;
    CStatement(*this, "DELETE FROM sessions WHERE last_seen_at < ? OR created_at < ?")
        .Bind(nIdleBefore)
        .Bind(nCreatedBefore)
        .Run();
}

// The name must be unique within the group, but by its exact spelling: the rule on letter case
// covers groups and users, not workgroups. So "Sales" and "sales" can both exist.
void CSqliteStore::InsertWorkgroup(CWorkgroupRow& w) {
    LOCK;
    CStatement(
        *this,
        "INSERT INTO workgroups (tenant_id, key_name, name, display_name) VALUES (?, ?, ?, ?)")
        .Bind(w.m_nGroupId)
        .Bind(w.m_strKeyName)
        .Bind(w.m_strName)
        .Bind(w.m_strDisplayName)
        .Run();
    w.m_nId = sqlite3_last_insert_rowid(Db());
}

// Matches the exact spelling only, in line with the uniqueness rule of the table; there is no
// second search without regard to case.
std::optional<CWorkgroupRow> CSqliteStore::FindWorkgroupByName(int64_t nGroupId,
                                                               const std::string& strName) {
    LOCK;
    CStatement s(*this,
                 "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
                 "tenant_id = ? AND name = ?");
    s.Bind(nGroupId).Bind(strName);
    if (!s.Step()) return std::nullopt;
    return ReadWorkgroup(s);
}

std::optional<CWorkgroupRow> CSqliteStore::FindWorkgroupByKey(int64_t nGroupId,
                                                              const std::string& strKey) {
    LOCK;
    CStatement s(*this,
                 "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
                 "tenant_id = ? AND key_name = ?");
    s.Bind(nGroupId).Bind(strKey);
    if (!s.Step()) return std::nullopt;
    return ReadWorkgroup(s);
}

std::vector<CWorkgroupRow> CSqliteStore::ListWorkgroups(int64_t nGroupId) {
    LOCK;
    CStatement s(*this,
                 "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
                 "tenant_id = ? ORDER BY id");
    s.Bind(nGroupId);
    std::vector<CWorkgroupRow> rc;
    while (s.Step()) rc.push_back(ReadWorkgroup(s));
    return rc;
}

// Includes workgroups of whatever group; no condition ties the user's group to that of the
// workgroup.
std::vector<CWorkgroupRow> CSqliteStore::ListWorkgroupsOfUser(int64_t nUserId) {
    LOCK;
    CStatement s(
        *this,
        "SELECT w.id, w.tenant_id, w.key_name, w.name, w.display_name FROM workgroups w "
        "JOIN workgroup_members m ON m.workgroup_id = w.id WHERE m.user_id = ? ORDER BY w.id");
    s.Bind(nUserId);
    std::vector<CWorkgroupRow> rc;
    while (s.Step()) rc.push_back(ReadWorkgroup(s));
    return rc;
}

// A name that another workgroup of the group has throws on the unique constraint. The key and the
// group stay as they are.
void CSqliteStore::UpdateWorkgroup(const CWorkgroupRow& w) {
    LOCK;
    CStatement(*this, "UPDATE workgroups SET name = ?, display_name = ? WHERE id = ?")
        .Bind(w.m_strName)
        .Bind(w.m_strDisplayName)
        .Bind(w.m_nId)
        .Run();
}

// The memberships and the grants to this workgroup go with it through the foreign keys; the users
// themselves stay.
void CSqliteStore::DeleteWorkgroup(int64_t nId) {
    LOCK;
    CStatement(*this, "DELETE FROM workgroups WHERE id = ?").Bind(nId).Run();
}

void CSqliteStore::DeleteAllWorkgroups(int64_t nGroupId) {
    LOCK;
    CStatement(*this, "DELETE FROM workgroups WHERE tenant_id = ?").Bind(nGroupId).Run();
}

bool CSqliteStore::IsMember(int64_t nWorkgroupId, int64_t nUserId) {
    LOCK;
    CStatement s(*this, "SELECT 1 FROM workgroup_members WHERE workgroup_id = ? AND user_id = ?");
    s.Bind(nWorkgroupId).Bind(nUserId);
    return s.Step();
}

// A plain insert, so adding a user who is a member already throws on the primary key. The grant
// setters further down ignore such a repeat, so a caller who is not sure asks IsMember first.
void CSqliteStore::AddMember(int64_t nWorkgroupId, int64_t nUserId) {
    LOCK;
    CStatement(*this, "INSERT INTO workgroup_members (workgroup_id, user_id) VALUES (?, ?)")
        .Bind(nWorkgroupId)
        .Bind(nUserId)
        .Run();
}

// Removing someone who is not a member changes nothing and raises no error.
void CSqliteStore::RemoveMember(int64_t nWorkgroupId, int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM workgroup_members WHERE workgroup_id = ? AND user_id = ?")
        .Bind(nWorkgroupId)
        .Bind(nUserId)
        .Run();
}

void CSqliteStore::RemoveUserFromAllWorkgroups(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM workgroup_members WHERE user_id = ?").Bind(nUserId).Run();
}

size_t CSqliteStore::CountMembers(int64_t nWorkgroupId) {
    LOCK;
    CStatement s(*this, "SELECT COUNT(*) FROM workgroup_members WHERE workgroup_id = ?");
    s.Bind(nWorkgroupId);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

std::vector<CUserRow> CSqliteStore::ListMembers(int64_t nWorkgroupId) {
    LOCK;
    // Puts the table alias before each name in kUserColumns, so "id, key_name" becomes "u.id,
    // u.key_name". This reuses the list that ReadUser depends on instead of keeping a second copy
    // that could fall out of step.
    static const std::string sql = [] {
        std::string cols = kUserColumns;
        std::string prefixed;
        size_t pos = 0;
        while (pos < cols.size()) {
            size_t comma = cols.find(',', pos);
            // Splits at commas, so the list has to consist of plain column names: an expression
            // with a comma in it would be cut in two.
            std::string c =
                cols.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            // Drops the blank after a comma. The list must have no empty item, because substr
            // would throw for a piece made of blanks only.
            size_t b = c.find_first_not_of(' ');
            prefixed += (prefixed.empty() ? "u." : ", u.") + c.substr(b);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        return "SELECT " + prefixed +
               " FROM users u JOIN workgroup_members m ON m.user_id = u.id WHERE m.workgroup_id = "
               "? "
               "ORDER BY u.id";
    }();
    CStatement s(*this, sql.c_str());
    s.Bind(nWorkgroupId);
    std::vector<CUserRow> rc;
    while (s.Step()) rc.push_back(ReadUser(s));
    return rc;
}

// Services belong to no group; the grant tables link them to groups. A key that is in use already
// throws.
void CSqliteStore::InsertService(CServiceRow& r) {
    LOCK;
    CStatement(*this, "INSERT INTO services (key_name, kind, name) VALUES (?, ?, ?)")
        .Bind(r.m_strKeyName)
        .Bind(r.m_nKind)
        .Bind(r.m_strName)
        .Run();
    r.m_nId = sqlite3_last_insert_rowid(Db());
}

std::optional<CServiceRow> CSqliteStore::FindServiceByKey(const std::string& strKey) {
    LOCK;
    CStatement s(*this, "SELECT id, key_name, kind, name FROM services WHERE key_name = ?");
    s.Bind(strKey);
    if (!s.Step()) return std::nullopt;
    CServiceRow r;
    r.m_nId = s.Int(0);
    r.m_strKeyName = s.Text(1);
    r.m_nKind = static_cast<int>(s.Int(2));
    r.m_strName = s.Text(3);
    return r;
}

std::vector<CServiceRow> CSqliteStore::ListServices(int nKind) {
    LOCK;
    CStatement s(*this, "SELECT id, key_name, kind, name FROM services WHERE kind = ? ORDER BY id");
    s.Bind(nKind);
    std::vector<CServiceRow> rc;
    while (s.Step()) {
        CServiceRow r;
        r.m_nId = s.Int(0);
        r.m_strKeyName = s.Text(1);
        r.m_nKind = static_cast<int>(s.Int(2));
        r.m_strName = s.Text(3);
        rc.push_back(r);
    }
    return rc;
}

// A service without a stored row for the group counts as 3, so callers cannot tell a default from
// a stored 3.
int CSqliteStore::GetGrantSetting(int64_t nGroupId, int64_t nServiceId) {
    LOCK;
    CStatement s(*this,
                 "SELECT setting FROM grant_settings WHERE tenant_id = ? AND service_id = ?");
    s.Bind(nGroupId).Bind(nServiceId);
    return s.Step() ? static_cast<int>(s.Int(0)) : 3;
}

// Inserts the row or, if the pair has one, replaces its setting, so it does not matter whether
// SetGrantSetting was called before.
void CSqliteStore::SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) {
    LOCK;
    CStatement(*this,
               "INSERT INTO grant_settings (tenant_id, service_id, setting) VALUES (?, ?, ?) "
               "ON CONFLICT (tenant_id, service_id) DO UPDATE SET setting = excluded.setting")
        .Bind(nGroupId)
        .Bind(nServiceId)
        .Bind(nSetting)
        .Run();
}

std::vector<int> CSqliteStore::ListGrantTiers(int64_t nGroupId, int64_t nServiceId) {
    LOCK;
    CStatement s(
        *this, "SELECT tier FROM grant_tiers WHERE tenant_id = ? AND service_id = ? ORDER BY tier");
    s.Bind(nGroupId).Bind(nServiceId);
    std::vector<int> rc;
    while (s.Step()) rc.push_back(static_cast<int>(s.Int(0)));
    return rc;
}

// Both directions may be repeated: switching on a tier that is on, or off one that is off, changes
// nothing. IGNORE covers only the duplicate; a group or service that does not exist still throws
// on its foreign key.
void CSqliteStore::SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) {
    LOCK;
    if (bOn)
        CStatement(
            *this,
            "INSERT OR IGNORE INTO grant_tiers (tenant_id, service_id, tier) VALUES (?, ?, ?)")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nTier)
            .Run();
    else
        CStatement(*this,
                   "DELETE FROM grant_tiers WHERE tenant_id = ? AND service_id = ? AND tier = ?")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nTier)
            .Run();
}

std::vector<int64_t> CSqliteStore::ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) {
    LOCK;
    CStatement s(*this,
                 "SELECT workgroup_id FROM grant_workgroups WHERE tenant_id = ? AND service_id = ? "
                 "ORDER BY workgroup_id");
    s.Bind(nGroupId).Bind(nServiceId);
    std::vector<int64_t> rc;
    while (s.Step()) rc.push_back(s.Int(0));
    return rc;
}

// Repeats are harmless here as in SetGrantTier. Nothing checks that the workgroup belongs to the
// group nGroupId, so the caller has to make sure of it.
void CSqliteStore::SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                                     bool bOn) {
    LOCK;
    if (bOn)
        CStatement(*this,
                   "INSERT OR IGNORE INTO grant_workgroups (tenant_id, service_id, workgroup_id) "
                   "VALUES (?, ?, ?)")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nWorkgroupId)
            .Run();
    else
        CStatement(*this,
                   "DELETE FROM grant_workgroups WHERE tenant_id = ? AND service_id = ? AND "
                   "workgroup_id = ?")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nWorkgroupId)
            .Run();
}

std::vector<int64_t> CSqliteStore::ListGrantUsers(int64_t nGroupId, int64_t nServiceId) {
    LOCK;
    CStatement s(
        *this,
        "SELECT user_id FROM grant_users WHERE tenant_id = ? AND service_id = ? ORDER BY user_id");
    s.Bind(nGroupId).Bind(nServiceId);
    std::vector<int64_t> rc;
    while (s.Step()) rc.push_back(s.Int(0));
    return rc;
}

// Follows SetGrantWorkgroup, including the missing check: a user of another group would be
// accepted.
void CSqliteStore::SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) {
    LOCK;
    if (bOn)
        CStatement(
            *this,
            "INSERT OR IGNORE INTO grant_users (tenant_id, service_id, user_id) VALUES (?, ?, ?)")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nUserId)
            .Run();
    else
        CStatement(*this,
                   "DELETE FROM grant_users WHERE tenant_id = ? AND service_id = ? AND user_id = ?")
            .Bind(nGroupId)
            .Bind(nServiceId)
            .Bind(nUserId)
            .Run();
}

// Takes away the grants made to the user by name, for all services. What the user gets through a
// tier or a workgroup is stored elsewhere and stays.
void CSqliteStore::DeleteGrantsOfUser(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM grant_users WHERE user_id = ?").Bind(nUserId).Run();
}

// Copies the user's key and names as they are at that time and holds no reference to the user row.
// Entries therefore survive a rename or the deletion of the user, but go when the group is
// deleted.
void CSqliteStore::InsertHistory(CHistoryRow& r) {
    LOCK;
    CStatement(*this,
               "INSERT INTO login_history (tenant_id, user_key_name, user_name, user_display_name, "
               "operation_type, account_type, computer_name, ip_address, at) VALUES (?, ?, ?, ?, "
               "?, ?, ?, ?, ?)")
        .Bind(r.m_nGroupId)
        .Bind(r.m_strUserKeyName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strUserDisplayName)
        .Bind(r.m_nOperationType)
        .Bind(r.m_nAccountType)
        .Bind(r.m_strComputerName)
        .Bind(r.m_strIpAddress)
        .Bind(r.m_nAt)
        .Run();
    r.m_nId = sqlite3_last_insert_rowid(Db());
}

// The user filter is one bound parameter: NULL selects every user.
namespace {
// The group, the range, the account type and the user (NULL: every user).
void BindHistoryFilter(CStatement& s, int64_t nGroupId, const CHistoryFilter& f) {
    // Fills parameters 1 to 4 in this order and then the user as parameter 5. The queries name
    // that one ?5 twice, but it is a single parameter and is bound once. Any query that uses this
    // filter must keep the same order.
    s.Bind(nGroupId).Bind(f.m_nFrom).Bind(f.m_nTo).Bind(f.m_nAccountType);
    if (f.m_strUserKeyName)
        s.Bind(*f.m_strUserKeyName);
    else
        s.BindNull();
}
}  // namespace

// Both ends of the time range are included, and entries come oldest first with the id deciding
// between equal times. CountHistory and DeleteHistory use the same condition, so for one filter
// the three speak of the same entries as long as nothing is written in between.
std::vector<CHistoryRow> CSqliteStore::ListHistory(int64_t nGroupId, const CHistoryFilter& f) {
    LOCK;
    CStatement s(
        *this,
        "SELECT id, tenant_id, user_key_name, user_name, user_display_name, operation_type, "
        "account_type, computer_name, ip_address, at FROM login_history WHERE tenant_id = ? "
        "AND at >= ? AND at <= ? AND account_type = ? AND (?5 IS NULL OR user_key_name = ?5) "
        "ORDER BY at, id");
    BindHistoryFilter(s, nGroupId, f);
    std::vector<CHistoryRow> rc;
    while (s.Step()) {
        CHistoryRow r;
        r.m_nId = s.Int(0);
        r.m_nGroupId = s.Int(1);
        r.m_strUserKeyName = s.Text(2);
        r.m_strUserName = s.Text(3);
        r.m_strUserDisplayName = s.Text(4);
        r.m_nOperationType = static_cast<int>(s.Int(5));
        r.m_nAccountType = static_cast<int>(s.Int(6));
        r.m_strComputerName = s.Text(7);
        r.m_strIpAddress = s.Text(8);
        r.m_nAt = s.Int(9);
        rc.push_back(r);
    }
    return rc;
}

size_t CSqliteStore::CountHistory(int64_t nGroupId, const CHistoryFilter& f) {
    LOCK;
    CStatement s(*this,
                 "SELECT COUNT(*) FROM login_history WHERE tenant_id = ? AND at >= ? AND at <= ? "
                 "AND account_type = ? AND (?5 IS NULL OR user_key_name = ?5)");
    BindHistoryFilter(s, nGroupId, f);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

// Returns how many entries went. An absent user deletes those of all users in the range, so the
// filter matters more here than for a list.
int CSqliteStore::DeleteHistory(int64_t nGroupId, const CHistoryFilter& f) {
    LOCK;
    CStatement s(*this,
                 "DELETE FROM login_history WHERE tenant_id = ? AND at >= ? AND at <= ? AND "
                 "account_type = ? AND (?5 IS NULL OR user_key_name = ?5)");
    BindHistoryFilter(s, nGroupId, f);
    s.Run();
    return sqlite3_changes(Db());
}

// Whole tables for migrate-store. Table names are never user input: only the
// names of StoreCopy.h reach the SQL text.
int64_t CSqliteStore::CountRows(const std::string& lpTable) {
    LOCK;
    // SQLite accepts no bound parameter in place of a table name, so the name has to be checked
    // before it is joined to the text.
    if (!IsStoreTable(lpTable)) Fail("unknown table");
    const std::string sql = "SELECT COUNT(*) FROM " + lpTable;
    CStatement s(*this, sql.c_str());
    return s.Step() ? s.Int(0) : 0;
}

// Calls onColumns once, even for an empty table, and then onRow for each row in the order of
// insertion ids. Both run while the connection is locked and the statement is open. An exception
// from either ends the reading and passes through.
void CSqliteStore::ReadTable(const std::string& lpTable,
                             const std::function<void(const std::vector<std::string>&)>& onColumns,
                             const std::function<void(const std::vector<CStoreValue>&)>& onRow) {
    LOCK;
    if (!IsStoreTable(lpTable)) Fail("unknown table");
    const std::string sql = "SELECT * FROM " + lpTable + " ORDER BY rowid";
    // The raw handle is needed for the column count, names and types, which CStatement does not
    // offer. The constructor below gets the same statement from the cache, as the text is the
    // same, so both refer to the same current row.
    sqlite3_stmt* stmt = Prepare(Conn(), sql.c_str());
    CStatement s(*this, sql.c_str());
    int n = sqlite3_column_count(stmt);
    std::vector<std::string> columns;
    columns.reserve(n);
    for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(stmt, i));
    onColumns(columns);
    // One vector is filled again for each row, so onRow must copy what it wants to keep.
    std::vector<CStoreValue> row(static_cast<size_t>(n));
    while (s.Step()) {
        for (int i = 0; i < n; ++i) {
            CStoreValue& v = row[static_cast<size_t>(i)];
            // The type is that of the stored value, not the declared one of the column, and it is
            // asked for before the value is read, since reading may convert it. m_eKind says which
            // field counts; the other can still hold something from an earlier row.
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
                // Of SQLite's types only floating point is left.
                default:
                    Fail("a value of a type the store never writes");
            }
        }
        onRow(row);
    }
}

// Inserts one row with the ids it brings, as a copy must keep them for the references between
// tables. Columns are given by name, so their order need not be that of the table. A foreign key
// makes the order of tables matter: groups go before users, and users before their sessions.
void CSqliteStore::WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                            const std::vector<CStoreValue>& rcValues) {
    LOCK;
    if (!IsStoreTable(lpTable) || rcColumns.size() != rcValues.size() || rcColumns.empty())
        Fail("bad row");
    std::string sql = "INSERT INTO " + lpTable + " (";
    for (size_t i = 0; i < rcColumns.size(); ++i) {
        // Column names become part of the SQL text too, so each is checked before it is added.
        if (!IsStoreColumnName(rcColumns[i])) Fail("bad column name");
        sql += (i ? ", " : "") + rcColumns[i];
    }
    sql += ") VALUES (";
    // One parameter for each column: three columns give "?, ?, ?". The number of values was
    // compared with that of the columns above.
    for (size_t i = 0; i < rcColumns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    CStatement s(*this, sql.c_str());
    BindCopiedValues(s, rcValues);
    s.Run();
}

// --- guessing throttle and security events

namespace {

// Serves both for reading and for the insert in PutThrottle, so ReadThrottle's positions and
// PutThrottle's Bind calls must follow this order. Times in this table are in milliseconds, unlike
// the seconds of most others.
const char* const s_lpThrottleColumns =
    "key, kind, group_name, user_name, address, failures, last_failure_ms, blocked_until_ms, "
    "reset_at_ms, throttled_since_ms";

CThrottleRow ReadThrottle(CStatement& s) {
    CThrottleRow r;
    r.m_strKey = s.Text(0);
    r.m_nKind = static_cast<int>(s.Int(1));
    r.m_strGroupName = s.Text(2);
    r.m_strUserName = s.Text(3);
    r.m_strAddress = s.Text(4);
    r.m_nFailures = static_cast<int>(s.Int(5));
    r.m_nLastFailureMs = s.Int(6);
    r.m_nBlockedUntilMs = s.Int(7);
    r.m_nResetAtMs = s.Int(8);
    r.m_nThrottledSinceMs = s.Int(9);
    return r;
}

}  // namespace

// Returns the row even if its reset time has passed; such rows stay until TakeEndedThrottles
// removes them, so the caller compares the times.
std::optional<CThrottleRow> CSqliteStore::FindThrottle(const std::string& strKey) {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", s_lpThrottleColumns, " FROM login_throttle WHERE key = ?");
    CStatement s(*this, sql.c_str());
    s.Bind(strKey);
    if (!s.Step()) return std::nullopt;
    return ReadThrottle(s);
}

// Replaces the whole row of that key, so r has to be complete, including fields that did not
// change. A caller that raises the failure count from a row it read should do both within one
// Transact.
void CSqliteStore::PutThrottle(const CThrottleRow& r) {
    LOCK;
    static const std::string sql =
        Sql("INSERT OR REPLACE INTO login_throttle (", s_lpThrottleColumns,
            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    CStatement(*this, sql.c_str())
        .Bind(r.m_strKey)
        .Bind(r.m_nKind)
        .Bind(r.m_strGroupName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strAddress)
        .Bind(r.m_nFailures)
        .Bind(r.m_nLastFailureMs)
        .Bind(r.m_nBlockedUntilMs)
        .Bind(r.m_nResetAtMs)
        .Bind(r.m_nThrottledSinceMs)
        .Run();
}

void CSqliteStore::DeleteThrottle(const std::string& strKey) {
    LOCK;
    CStatement(*this, "DELETE FROM login_throttle WHERE key = ?").Bind(strKey).Run();
}

// A read first, so that the common case (nothing ran out) takes no write lock.
std::vector<CThrottleRow> CSqliteStore::TakeEndedThrottles(int64_t nNowMs) {
    LOCK;
    std::vector<CThrottleRow> rc;
    static const std::string sql =
        Sql("SELECT ", s_lpThrottleColumns, " FROM login_throttle WHERE reset_at_ms <= ?");
    {
        // Asks for one row only, and the block ends this statement before the transaction below
        // begins.
        CStatement s(*this, "SELECT 1 FROM login_throttle WHERE reset_at_ms <= ? LIMIT 1");
        if (!s.Bind(nNowMs).Step()) return rc;
    }
    Transact([&] {
        CStatement s(*this, sql.c_str());
        s.Bind(nNowMs);
        while (s.Step()) rc.push_back(ReadThrottle(s));
        CStatement(*this, "DELETE FROM login_throttle WHERE reset_at_ms <= ?").Bind(nNowMs).Run();
    });
    return rc;
}

// A hash that is stored already has its row replaced, with the user and the times taken from r.
void CSqliteStore::InsertDeviceProof(const CDeviceProofRow& r) {
    LOCK;
    CStatement(*this,
               "INSERT OR REPLACE INTO device_proofs (token_hash, user_id, account_key, issued_at, "
               "expires_at) VALUES (?, ?, ?, ?, ?)")
        .Bind(r.m_strTokenHash)
        .Bind(r.m_nUserId)
        .Bind(r.m_strAccountKey)
        .Bind(r.m_nIssuedAt)
        .Bind(r.m_nExpiresAt)
        .Run();
}

// Neither the expiry nor the user is checked here: the caller compares m_nExpiresAt with the time
// and the owner with the account at hand.
std::optional<CDeviceProofRow> CSqliteStore::FindDeviceProof(const std::string& strTokenHash) {
    LOCK;
    CStatement s(*this,
                 "SELECT token_hash, user_id, account_key, issued_at, expires_at FROM "
                 "device_proofs WHERE token_hash = ?");
    s.Bind(strTokenHash);
    if (!s.Step()) return std::nullopt;
    CDeviceProofRow r;
    r.m_strTokenHash = s.Text(0);
    r.m_nUserId = s.Int(1);
    r.m_strAccountKey = s.Text(2);
    r.m_nIssuedAt = s.Int(3);
    r.m_nExpiresAt = s.Int(4);
    return r;
}

void CSqliteStore::DeleteDeviceProof(const std::string& strTokenHash) {
    LOCK;
    CStatement(*this, "DELETE FROM device_proofs WHERE token_hash = ?").Bind(strTokenHash).Run();
}

void CSqliteStore::DeleteDeviceProofsOfUser(int64_t nUserId) {
    LOCK;
    CStatement(*this, "DELETE FROM device_proofs WHERE user_id = ?").Bind(nUserId).Run();
}

// Removes the user's expired proofs and those beyond the newest nKeep. With proofs issued at 10,
// 20 and 30 and nKeep 2, the one of 10 goes. Expired proofs are counted among the newest too, so
// fewer than nKeep may remain. The hash settles ties in time, so the choice does not depend on how
// SQLite happens to read the table.
void CSqliteStore::PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) {
    LOCK;
    CStatement(*this,
               "DELETE FROM device_proofs WHERE user_id = ? AND (expires_at <= ? OR token_hash "
               "NOT IN (SELECT token_hash FROM device_proofs WHERE user_id = ? ORDER BY "
               "issued_at DESC, token_hash LIMIT ?))")
        .Bind(nUserId)
        .Bind(nNow)
        .Bind(nUserId)
        .Bind(nKeep)
        .Run();
}

// Group and user are plain text with no reference to their tables, so an event can name an account
// that does not exist and it outlasts the deletion of one that does.
void CSqliteStore::InsertSecurityEvent(CSecurityEventRow& r) {
    LOCK;
    CStatement(*this,
               "INSERT INTO security_events (at, kind, group_name, user_name, address, reason, "
               "actor, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(r.m_nAt)
        .Bind(r.m_strKind)
        .Bind(r.m_strGroupName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strAddress)
        .Bind(r.m_strReason)
        .Bind(r.m_strActor)
        .Bind(r.m_strDetail)
        .Run();
    r.m_nId = sqlite3_last_insert_rowid(Db());
}

// Each absent filter is a NULL parameter that selects everything.
std::vector<CSecurityEventRow> CSqliteStore::ListSecurityEvents(const CSecurityEventFilter& f) {
    LOCK;
    // lower folds ASCII letters only, like the NOCASE rule for names, so a filter finds the events
    // of an account in whatever case its name was typed. The kind has to match exactly.
    CStatement s(*this,
                 "SELECT id, at, kind, group_name, user_name, address, reason, actor, detail "
                 "FROM security_events WHERE at >= ?1 "
                 "AND (?2 IS NULL OR lower(group_name) = lower(?2)) "
                 "AND (?3 IS NULL OR lower(user_name) = lower(?3)) "
                 "AND (?4 IS NULL OR kind = ?4) ORDER BY id");
    s.Bind(f.m_nSince);
    // The order of this list is that of ?2, ?3 and ?4 in the query; a filter added to one needs
    // the same place in the other.
    for (const auto* o : {&f.m_strGroupName, &f.m_strUserName, &f.m_strKind}) {
        if (*o)
            s.Bind(**o);
        else
            s.BindNull();
    }
    std::vector<CSecurityEventRow> rc;
    while (s.Step()) {
        CSecurityEventRow r;
        r.m_nId = s.Int(0);
        r.m_nAt = s.Int(1);
        r.m_strKind = s.Text(2);
        r.m_strGroupName = s.Text(3);
        r.m_strUserName = s.Text(4);
        r.m_strAddress = s.Text(5);
        r.m_strReason = s.Text(6);
        r.m_strActor = s.Text(7);
        r.m_strDetail = s.Text(8);
        rc.push_back(r);
    }
    return rc;
}

// Events exactly at nAt stay, which fits the inclusive start of ListSecurityEvents. Returns the
// number removed.
int CSqliteStore::DeleteSecurityEventsBefore(int64_t nAt) {
    LOCK;
    CStatement(*this, "DELETE FROM security_events WHERE at < ?").Bind(nAt).Run();
    return sqlite3_changes(Db());
}

// Uses the same condition as DeleteExpiredSessions, so a caller can learn which sessions are about
// to go. Both need the same limits and one Transact around them, or a session touched in between
// would be listed but not deleted.
std::vector<CSessionRow> CSqliteStore::ListExpiredSessions(int64_t nIdleBefore,
                                                           int64_t nCreatedBefore) {
    LOCK;
    static const std::string sql = Sql("SELECT ", s_lpSessionColumns,
                                       " FROM sessions WHERE last_seen_at < ? OR created_at < ?");
    CStatement s(*this, sql.c_str());
    s.Bind(nIdleBefore).Bind(nCreatedBefore);
    std::vector<CSessionRow> rc;
    while (s.Step()) rc.push_back(ReadSession(s));
    return rc;
}

// Sorted by bytes, which puts capital letters before small ones.
std::vector<CGroupRow> CSqliteStore::ListGroups() {
    LOCK;
    static const std::string sql = Sql("SELECT ", s_lpGroupColumns, " FROM tenants ORDER BY name");
    CStatement s(*this, sql.c_str());
    std::vector<CGroupRow> rc;
    while (s.Step()) rc.push_back(ReadGroup(s));
    return rc;
}

// Like the search by token hash, it returns the session without regard to its age.
std::optional<CSessionRow> CSqliteStore::FindSessionById(int64_t nId) {
    LOCK;
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns, " FROM sessions WHERE id = ?");
    CStatement s(*this, sql.c_str());
    s.Bind(nId);
    if (!s.Step()) return std::nullopt;
    return ReadSession(s);
}

}  // namespace vexoauthd
