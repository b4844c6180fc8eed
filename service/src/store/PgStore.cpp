#include "PgStore.h"

#include "Metrics.h"
#include "StoreBinding.h"
#include "StoreCoreMethods.h"
#include "PgSchema.h"
#include "StoreCopy.h"

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_map>

namespace vexoauthd {

namespace {

// SQLite's parameters ("?" the next number, "?n" the n-th) as PostgreSQL's
// "$n", outside quoted text; SQL that has "$n" already is left as it is.
std::string PgParameters(const std::string& lpSql) {
    if (lpSql.find('?') == std::string::npos) return lpSql;
    for (size_t i = lpSql.find('$'); i != std::string::npos; i = lpSql.find('$', i + 1))
        if (i + 1 < lpSql.size() && std::isdigit(static_cast<unsigned char>(lpSql[i + 1])))
            return lpSql;
    std::string out;
    int nLargest = 0;
    char quote = 0;
    for (size_t i = 0; i < lpSql.size(); ++i) {
        const char c = lpSql[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c != '?') {
            out += c;
        } else if (i + 1 < lpSql.size() && std::isdigit(static_cast<unsigned char>(lpSql[i + 1]))) {
            int n = 0;
            while (i + 1 < lpSql.size() && std::isdigit(static_cast<unsigned char>(lpSql[i + 1])))
                n = n * 10 + (lpSql[++i] - '0');
            nLargest = std::max(nLargest, n);
            out += "$" + std::to_string(n);
        } else {
            out += "$" + std::to_string(++nLargest);
        }
    }
    return out;
}

// How long a transaction that keeps meeting serialisation failures, deadlocks
// or a lost connection is tried again before the caller sees CStoreBusy.
constexpr int kRetryDeadlineSeconds = 15;

constexpr Oid kOidBool = 16;
constexpr Oid kOidBytea = 17;
constexpr Oid kOidInt8 = 20;
constexpr Oid kOidInt2 = 21;
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidText = 25;
constexpr Oid kOidVarchar = 1043;

bool IsRetryable(const char* lpState) {
    return lpState && (std::strcmp(lpState, "40001") == 0 || std::strcmp(lpState, "40P01") == 0);
}

// An idle connection has nothing to read; when it has, the server closed it
// (shutdown, restart, pg_terminate_backend) and sent why, or the socket is gone.
bool IsStale(PGconn* pConn) {
    if (PQstatus(pConn) != CONNECTION_OK) return true;
    pollfd p{PQsocket(pConn), POLLIN, 0};
    return p.fd < 0 || poll(&p, 1, 0) != 0;
}

bool IsRead(const std::string& lpSql) {
    return lpSql.compare(0, 7, "SELECT ") == 0;
}

thread_local std::mt19937 s_random{std::random_device{}()};

void Backoff(int nAttempt) {
    int nMax = 2 + 4 * std::min(nAttempt, 25);
    std::uniform_int_distribution<int> ms(1, nMax);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms(s_random)));
}

}  // namespace

// One libpq connection with the statements prepared on it so far.
struct CPgStore::CConnection {
    PGconn* m_pConn = nullptr;
    std::unordered_map<std::string, std::string> m_mapPrepared;  // SQL -> statement name
    int m_nDepth = 0;
    ~CConnection() {
        if (m_pConn) PQfinish(m_pConn);
    }
};

// One prepared statement run on the connection of this thread's transaction
// (or a pooled one): parameters and results in binary, so that bytes pass
// unchanged and no value is ever spliced into SQL text.
class CPgStore::CQuery {
public:
    // lpSql's parameters are "$n", or "?" and "?n" as SQLite writes them (the
    // SQL that both stores share).
    CQuery(CPgStore& store, const std::string& lpSql)
        : m_store(store), m_strSql(PgParameters(lpSql)) {}
    ~CQuery() {
        if (m_pResult) PQclear(m_pResult);
    }
    CQuery(const CQuery&) = delete;
    CQuery& operator=(const CQuery&) = delete;

    CQuery& Bind(int64_t v) {
        uint64_t be = htobe64(static_cast<uint64_t>(v));
        return Add(kOidInt8, std::string(reinterpret_cast<const char*>(&be), 8), false);
    }
    CQuery& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
    CQuery& Bind(bool v) { return Bind(static_cast<int64_t>(v ? 1 : 0)); }
    CQuery& Bind(const std::string& v) { return Add(kOidText, v, false); }
    CQuery& BindBlob(const std::string& v) { return Add(kOidBytea, v, false); }
    CQuery& BindNull(Oid type = kOidText) { return Add(type, std::string(), true); }
    CQuery& BindUser(const CUserRow& u) { return BindUserValues(*this, u); }
    CQuery& Add(Oid type, std::string v, bool bNull) {
        m_rcTypes.push_back(type);
        m_rcValues.push_back(std::move(v));
        m_rcNull.push_back(bNull);
        return *this;
    }

    // Runs the statement; outside a transaction a serialisation failure is
    // retried here (a failed statement changed nothing), inside one it
    // reaches Transact(), which starts the whole transaction again.
    CQuery& Run();

    int Rows() const { return m_pResult ? PQntuples(m_pResult) : 0; }
    int Columns() const { return m_pResult ? PQnfields(m_pResult) : 0; }
    int64_t Changed() const {
        const char* n = m_pResult ? PQcmdTuples(m_pResult) : "";
        return *n ? std::strtoll(n, nullptr, 10) : 0;
    }
    // The row readers count columns from here: a join reads each table's
    // part with that table's reader.
    void SetColumnBase(int nBase) { m_nBase = nBase; }
    bool IsNull(int r, int c) const { return PQgetisnull(m_pResult, r, m_nBase + c); }
    Oid Type(int c) const { return PQftype(m_pResult, c); }
    std::string Name(int c) const { return PQfname(m_pResult, c); }
    int64_t Int(int r, int c) const {
        c += m_nBase;
        const char* p = PQgetvalue(m_pResult, r, c);
        switch (PQgetlength(m_pResult, r, c)) {
            case 8: {
                uint64_t v;
                std::memcpy(&v, p, 8);
                return static_cast<int64_t>(be64toh(v));
            }
            case 4: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                return static_cast<int32_t>(be32toh(v));
            }
            case 2: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                return static_cast<int16_t>(be16toh(v));
            }
            case 1:
                return static_cast<unsigned char>(p[0]);
            default:
                return 0;
        }
    }
    std::string Bytes(int r, int c) const {
        c += m_nBase;
        return std::string(PQgetvalue(m_pResult, r, c),
                           static_cast<size_t>(PQgetlength(m_pResult, r, c)));
    }
    // The rows one at a time, as SQLite's statement gives them (StoreCore.h):
    // runs the statement at the first call.
    bool Step() {
        if (!m_pResult) Run();
        return ++m_nRow < Rows();
    }
    int64_t Int(int c) const { return Int(m_nRow, c); }
    std::string Text(int c) const { return Bytes(m_nRow, c); }
    std::string Blob(int c) const { return Bytes(m_nRow, c); }

private:
    // One attempt on pConn; throws CStoreBusy or CStoreError.
    void Execute(CConnection& conn);

    CPgStore& m_store;
    std::string m_strSql;
    int m_nBase = 0;
    int m_nRow = -1;
    std::vector<Oid> m_rcTypes;
    std::vector<std::string> m_rcValues;
    std::vector<bool> m_rcNull;
    PGresult* m_pResult = nullptr;
};

using CQuery = CPgStore::CQuery;

template class CStoreCore<CPgStore>;

void CQuery::Execute(CConnection& conn) {
    auto it = conn.m_mapPrepared.find(m_strSql);
    if (it == conn.m_mapPrepared.end()) {
        std::string name = "s" + std::to_string(conn.m_mapPrepared.size() + 1);
        PGresult* r = PQprepare(conn.m_pConn, name.c_str(), m_strSql.c_str(),
                                static_cast<int>(m_rcTypes.size()), m_rcTypes.data());
        ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        std::string state = r && PQresultErrorField(r, PG_DIAG_SQLSTATE)
                                ? PQresultErrorField(r, PG_DIAG_SQLSTATE)
                                : "";
        if (r) PQclear(r);
        if (st != PGRES_COMMAND_OK) {
            std::string msg = std::string("store prepare: ") + PQerrorMessage(conn.m_pConn);
            if (IsRetryable(state.c_str())) throw CStoreBusy(msg);
            throw CStoreError(msg);
        }
        it = conn.m_mapPrepared.emplace(m_strSql, name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < m_rcValues.size(); ++i) {
        values.push_back(m_rcNull[i] ? nullptr : m_rcValues[i].data());
        lengths.push_back(static_cast<int>(m_rcValues[i].size()));
        formats.push_back(1);
    }
    if (m_pResult) PQclear(m_pResult);
    m_pResult = PQexecPrepared(conn.m_pConn, it->second.c_str(), static_cast<int>(values.size()),
                               values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType st = m_pResult ? PQresultStatus(m_pResult) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    const char* state = m_pResult ? PQresultErrorField(m_pResult, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = std::string("store: ") + PQerrorMessage(conn.m_pConn);
    if (IsRetryable(state)) throw CStoreBusy(msg);
    throw CStoreError(msg);
}

CQuery& CQuery::Run() {
    if (CConnection* tx = m_store.CurrentTransaction()) {
        Execute(*tx);
        return *this;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRetryDeadlineSeconds);
    for (int attempt = 0;; ++attempt) {
        bool bPooled = false;
        CConnection* conn = m_store.Acquire(bPooled);
        try {
            Execute(*conn);
            m_store.Release(conn, false);
            return *this;
        } catch (const CStoreBusy&) {
            m_store.Release(conn, false);
            if (std::chrono::steady_clock::now() >= deadline) throw;
            CMetrics::Get().StoreRetry();
            Backoff(attempt);
        } catch (const CStoreError&) {
            // A write outside a transaction may have committed before the
            // session ended; only reads go again, on a fresh connection,
            // whether the session was gone before the read or ended mid-way
            // (a restart).
            const bool bLost = PQstatus(conn->m_pConn) != CONNECTION_OK;
            m_store.Release(conn, bLost);
            if (!bLost || !IsRead(m_strSql) || std::chrono::steady_clock::now() >= deadline) throw;
        } catch (...) {
            m_store.Release(conn, PQstatus(conn->m_pConn) != CONNECTION_OK);
            throw;
        }
    }
}

// --- connections

std::unique_ptr<CPgStore> CPgStore::Open(const std::string& lpUri,
                                         const std::string& lpPasswordFile, bool bCreate,
                                         std::string& strError) {
    return OpenAt(lpUri, lpPasswordFile, bCreate, -1, strError);
}

std::unique_ptr<CPgStore> CPgStore::CreateAtVersion(const std::string& lpUri, int nVersion,
                                                    std::string& strError) {
    return OpenAt(lpUri, "", true, nVersion, strError);
}

int CPgStore::VersionBeforeNameKeys() {
    for (size_t i = 0; i < kPgMigrationCount; ++i)
        if (kPgMigrations[i] == kPgNameKeys) return static_cast<int>(i);
    return LatestSchemaVersion();
}

std::unique_ptr<CPgStore> CPgStore::OpenAt(const std::string& lpUri,
                                           const std::string& lpPasswordFile, bool bCreate,
                                           int nTarget, std::string& strError) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(lpUri.c_str(), &err);
    if (!opts) {
        strError = std::string("bad store URI: ") + (err ? err : "out of memory");
        if (err) PQfreemem(err);
        return nullptr;
    }
    bool bPassword = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) bPassword = true;
    PQconninfoFree(opts);
    // Command lines are visible to every user of the machine.
    if (bPassword) {
        strError =
            "the store URI must not hold the password: give it in a password file "
            "(store_password_file), PGPASSFILE or PGPASSWORD";
        return nullptr;
    }
    std::unique_ptr<CPgStore> store(new CPgStore());
    store->m_strConnInfo = lpUri;
    std::string password;
    if (!lpPasswordFile.empty()) {
        std::ifstream in(lpPasswordFile);
        if (!in || !std::getline(in, password)) {
            strError = "cannot read the store password file " + lpPasswordFile;
            return nullptr;
        }
        while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();
    }
    store->m_strPassword = password;
    auto conn = store->Connect(strError);
    if (!conn) return nullptr;
    try {
        CConnection* c = conn.get();
        store->m_rcIdle.push_back(std::move(conn));
        store->m_nOpen = 1;
        int nVersion = store->SchemaVersion();
        if (bCreate && nVersion > 0 && store->IsInitialized()) {
            strError = "the store database holds a store already";
            return nullptr;
        }
        if (!bCreate && nVersion == 0) {
            strError = "the store database holds no store (run vexo-authd init)";
            return nullptr;
        }
        if (store->Migrate(*c, nTarget < 0 ? LatestSchemaVersion() : nTarget)) LogNameTwins(*store);
    } catch (const CStoreError& e) {
        strError = e.what();
        return nullptr;
    }
    return store;
}

std::unique_ptr<CPgStore::CConnection> CPgStore::Connect(std::string& strError) {
    // Without a password file, libpq's own PGPASSWORD and PGPASSFILE apply.
    std::vector<const char*> keys = {"dbname", "application_name", "connect_timeout"};
    std::vector<const char*> vals = {m_strConnInfo.c_str(), "vexo-authd", "10"};
    if (!m_strPassword.empty()) {
        keys.push_back("password");
        vals.push_back(m_strPassword.c_str());
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    auto conn = std::make_unique<CConnection>();
    conn->m_pConn = PQconnectdbParams(keys.data(), vals.data(), 1);
    if (!conn->m_pConn || PQstatus(conn->m_pConn) != CONNECTION_OK) {
        strError = std::string("cannot connect to the store: ") +
                   (conn->m_pConn ? PQerrorMessage(conn->m_pConn) : "out of memory");
        while (!strError.empty() && strError.back() == '\n') strError.pop_back();
        return nullptr;
    }
    PGresult* r = PQexec(conn->m_pConn,
                         "SET default_transaction_isolation = 'serializable'; "
                         "SET client_min_messages = warning");
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (r) PQclear(r);
    if (!ok) {
        strError =
            std::string("cannot set up the store connection: ") + PQerrorMessage(conn->m_pConn);
        return nullptr;
    }
    return conn;
}

void CPgStore::SetReconnectWait(int nMilliseconds) {
    m_nReconnectWaitMs = std::max(0, nMilliseconds);
}

// A restart of the database (or a fail-over) refuses connections for a
// moment; a request that meets it waits that moment out instead of failing.
std::unique_ptr<CPgStore::CConnection> CPgStore::ConnectWaiting(std::string& strError) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nReconnectWaitMs.load());
    for (;;) {
        auto c = Connect(strError);
        if (c) return c;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_bClosed) return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

CPgStore::~CPgStore() {
    Close();
}

void CPgStore::Close() {
    std::lock_guard lock(m_mutex);
    m_rcIdle.clear();
    m_bClosed = true;
    m_cvIdle.notify_all();
}

CPgStore::CConnection* CPgStore::CurrentTransaction() {
    std::lock_guard lock(m_mutex);
    auto it = m_mapInTransaction.find(std::this_thread::get_id());
    return it == m_mapInTransaction.end() ? nullptr : it->second;
}

CPgStore::CConnection* CPgStore::Acquire(bool& bPooled) {
    std::unique_lock lock(m_mutex);
    bPooled = true;
    for (;;) {
        if (m_bClosed) throw CStoreError("store closed");
        if (!m_rcIdle.empty()) {
            CConnection* c = m_rcIdle.back().release();
            m_rcIdle.pop_back();
            // A server that restarted or ended the session has closed it.
            if (!IsStale(c->m_pConn)) return c;
            delete c;
            --m_nOpen;
            continue;
        }
        if (m_nOpen < m_nMaxConnections) {
            ++m_nOpen;
            lock.unlock();
            std::string error;
            auto c = ConnectWaiting(error);
            if (!c) {
                lock.lock();
                --m_nOpen;
                m_cvIdle.notify_one();
                throw CStoreError(error);
            }
            bPooled = false;
            return c.release();
        }
        m_cvIdle.wait(lock);
    }
}

void CPgStore::Release(CConnection* pConn, bool bBroken) {
    std::unique_ptr<CConnection> c(pConn);
    std::lock_guard lock(m_mutex);
    if (bBroken || m_bClosed || PQstatus(c->m_pConn) != CONNECTION_OK ||
        PQtransactionStatus(c->m_pConn) != PQTRANS_IDLE) {
        --m_nOpen;
    } else {
        m_rcIdle.push_back(std::move(c));
    }
    m_cvIdle.notify_one();
}

namespace {
// A statement without parameters or rows on one connection (BEGIN, COMMIT, DDL).
void Simple(PGconn* pConn, const char* lpSql) {
    PGresult* r = PQexec(pConn, lpSql);
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    bool retry = IsRetryable(state);
    if (r) PQclear(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    std::string msg = std::string("store: ") + PQerrorMessage(pConn);
    if (retry) throw CStoreBusy(msg);
    throw CStoreError(msg);
}
}  // namespace

void CPgStore::Transact(const std::function<void()>& fn) {
    if (CConnection* tx = CurrentTransaction()) {
        (void)tx;
        fn();
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRetryDeadlineSeconds);
    for (int attempt = 0;; ++attempt) {
        bool bPooled = false;
        bool bCommitSent = false;
        CConnection* conn = Acquire(bPooled);
        auto leave = [&](bool bBroken) {
            {
                std::lock_guard lock(m_mutex);
                m_mapInTransaction.erase(std::this_thread::get_id());
            }
            if (PQtransactionStatus(conn->m_pConn) != PQTRANS_IDLE)
                PQclear(PQexec(conn->m_pConn, "ROLLBACK"));
            Release(conn, bBroken);
        };
        try {
            Simple(conn->m_pConn, "BEGIN ISOLATION LEVEL SERIALIZABLE");
            {
                std::lock_guard lock(m_mutex);
                m_mapInTransaction[std::this_thread::get_id()] = conn;
            }
            fn();
            bCommitSent = true;
            Simple(conn->m_pConn, "COMMIT");
            leave(false);
            return;
        } catch (const CStoreBusy&) {
            leave(false);
            if (std::chrono::steady_clock::now() >= deadline) throw;
            CMetrics::Get().StoreRetry();
            Backoff(attempt);
        } catch (const CStoreError&) {
            // Before COMMIT a lost session (a pooled one ended before our
            // statement reached it, or any one ended by a restart mid-way)
            // rolled the transaction back: run it again on a fresh
            // connection. After, its outcome is unknown.
            const bool bLost = !bCommitSent && PQstatus(conn->m_pConn) != CONNECTION_OK;
            leave(PQstatus(conn->m_pConn) != CONNECTION_OK);
            if (!bLost || std::chrono::steady_clock::now() >= deadline) throw;
        } catch (...) {
            leave(PQstatus(conn->m_pConn) != CONNECTION_OK);
            throw;
        }
    }
}

int CPgStore::LatestSchemaVersion() {
    return static_cast<int>(kPgMigrationCount);
}

int CPgStore::SchemaVersion() {
    CQuery q(*this, "SELECT to_regclass('schema_version') IS NOT NULL");
    q.Run();
    if (q.Rows() == 0 || q.Int(0, 0) == 0) return 0;
    CQuery v(*this, "SELECT version FROM schema_version");
    v.Run();
    return v.Rows() ? static_cast<int>(v.Int(0, 0)) : 0;
}

// Instances starting at once take turns: the advisory lock makes the second
// wait, then find the schema up to date.
bool CPgStore::Migrate(CConnection& conn, int nTarget) {
    bool bNameKeysMade = false;
    Simple(conn.m_pConn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    try {
        Simple(conn.m_pConn, "SELECT pg_advisory_xact_lock(7158190216)");
        Simple(conn.m_pConn,
               "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL); "
               "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS "
               "(SELECT 1 FROM schema_version)");
        PGresult* r = PQexecParams(conn.m_pConn, "SELECT version FROM schema_version", 0, nullptr,
                                   nullptr, nullptr, nullptr, 0);
        int nVersion = r && PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        if (r) PQclear(r);
        if (nVersion < 0) throw CStoreError("store: cannot read the schema version");
        if (nVersion > LatestSchemaVersion())
            throw CStoreError("store schema version " + std::to_string(nVersion) +
                              " is newer than this program");
        for (int i = nVersion; i < nTarget; ++i) {
            Simple(conn.m_pConn, kPgMigrations[i]);
            if (kPgMigrations[i] == kPgNameKeys) {
                FillNameKeys(conn);
                Simple(conn.m_pConn, kPgNameKeysFilled);
                bNameKeysMade = true;
            }
            // Our own integer, not input.
            Simple(conn.m_pConn,
                   ("UPDATE schema_version SET version = " + std::to_string(i + 1)).c_str());
        }
        Simple(conn.m_pConn, "COMMIT");
    } catch (...) {
        PQclear(PQexec(conn.m_pConn, "ROLLBACK"));
        throw;
    }
    return bNameKeysMade;
}

// Each row's key, a page of ids at a time, inside the migration's transaction
// (its queries run on conn as a transaction's do).
void CPgStore::FillNameKeys(CConnection& conn) {
    {
        std::lock_guard lock(m_mutex);
        m_mapInTransaction[std::this_thread::get_id()] = &conn;
    }
    auto leave = [this] {
        std::lock_guard lock(m_mutex);
        m_mapInTransaction.erase(std::this_thread::get_id());
    };
    try {
        const int64_t kPage = 500;
        for (const auto& [lpSelect, lpUpdate] :
             {std::pair{"SELECT id, name FROM tenants WHERE id > $1 ORDER BY id LIMIT $2",
                        "UPDATE tenants SET name_key = $1 WHERE id = $2"},
              std::pair{"SELECT id, user_name FROM users WHERE id > $1 ORDER BY id LIMIT $2",
                        "UPDATE users SET name_key = $1 WHERE id = $2"}}) {
            for (int64_t after = 0;;) {
                CQuery page(*this, lpSelect);
                page.Bind(after).Bind(kPage).Run();
                for (int r = 0; r < page.Rows(); ++r)
                    CQuery(*this, lpUpdate)
                        .Bind(NameKey(page.Bytes(r, 1)))
                        .Bind(page.Int(r, 0))
                        .Run();
                if (page.Rows() < kPage) break;
                after = page.Int(page.Rows() - 1, 0);
            }
        }
    } catch (...) {
        leave();
        throw;
    }
    leave();
}

// --- rows

namespace {}  // namespace

// --- product

// --- groups

// --- outbox and SSO replay record

// --- sessions

// --- workgroups

// --- services and grants

// --- login history

// --- whole tables for migrate-store; only the names of StoreCopy.h reach SQL text

void CPgStore::ReadTable(const std::string& lpTable,
                         const std::function<void(const std::vector<std::string>&)>& onColumns,
                         const std::function<void(const std::vector<CStoreValue>&)>& onRow) {
    if (!IsStoreTable(lpTable)) throw CStoreError("store: unknown table");
    // ctid order is the insertion order for tables copied once; the first
    // column orders the rest.
    CQuery q(*this, "SELECT * FROM " + lpTable + " ORDER BY 1");
    q.Run();
    std::vector<std::string> columns;
    columns.reserve(q.Columns());
    for (int c = 0; c < q.Columns(); ++c) columns.push_back(q.Name(c));
    onColumns(columns);
    std::vector<CStoreValue> row(columns.size());
    for (int r = 0; r < q.Rows(); ++r) {
        for (int c = 0; c < q.Columns(); ++c) {
            CStoreValue& v = row[static_cast<size_t>(c)];
            if (q.IsNull(r, c)) {
                v.m_eKind = CStoreValue::NUL;
                continue;
            }
            switch (q.Type(c)) {
                case kOidInt8:
                case kOidInt4:
                case kOidInt2:
                case kOidBool:
                    v.m_eKind = CStoreValue::INT;
                    v.m_nInt = q.Int(r, c);
                    break;
                case kOidText:
                case kOidVarchar:
                    v.m_eKind = CStoreValue::TEXT;
                    v.m_strBytes = q.Bytes(r, c);
                    break;
                case kOidBytea:
                    v.m_eKind = CStoreValue::BLOB;
                    v.m_strBytes = q.Bytes(r, c);
                    break;
                default:
                    throw CStoreError("store: a column of a type the store never writes");
            }
        }
        onRow(row);
    }
}

void CPgStore::WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                        const std::vector<CStoreValue>& rcValues) {
    if (!IsStoreTable(lpTable) || rcColumns.empty() || rcColumns.size() != rcValues.size())
        throw CStoreError("store: bad row");
    std::string sql = "INSERT INTO " + lpTable + " (";
    for (size_t i = 0; i < rcColumns.size(); ++i) {
        if (!IsStoreColumnName(rcColumns[i])) throw CStoreError("store: bad column name");
        sql += (i ? ", " : "") + rcColumns[i];
    }
    sql += ") VALUES (";
    for (size_t i = 0; i < rcColumns.size(); ++i) sql += (i ? ", $" : "$") + std::to_string(i + 1);
    sql += ")";
    // Legacy names that differ only in case come over as they are (the
    // setting lasts until the end of the copy's transaction).
    CQuery(*this, "SELECT set_config('vexo_authd.copying', 'on', true)").Run();
    CQuery q(*this, sql);
    BindCopiedValues(q, rcValues);
    q.Run();
}

void CPgStore::FinishCopy() {
    for (size_t i = 0; i < kPgIdentityTableCount; ++i) {
        const char* t = kPgIdentityTables[i];
        CQuery q(*this, std::string("SELECT setval(pg_get_serial_sequence('") + t +
                            "', 'id'), COALESCE((SELECT MAX(id) FROM " + t + "), 0) + 1, false)");
        q.Run();
    }
}

// --- guessing throttle and security events. The throttle's read and write
// of one key run inside the caller's Transact, at SERIALIZABLE, so two
// instances counting one failure each cannot lose either.

namespace {}  // namespace

// --- the operator's view and the delivery's outcomes

}  // namespace vexoauthd
