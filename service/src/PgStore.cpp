/*
 * Keeps the service's data in PostgreSQL through libpq. A typical method builds a CQuery from SQL,
 * binds values in the order of $1, $2 and so on, runs it and reads the binary result by column
 * position. Run uses the connection that Transact registered for the calling thread, or else
 * borrows one from the pool through Acquire and Release. Serialisation failures and deadlocks
 * surface as CStoreBusy and are repeated by whichever of Run and Transact took the connection.
 * Open comes first: it connects, checks what the database holds and migrates the schema.
 */
#include "PgStore.h"

#include "Metrics.h"
#include "StoreBinding.h"
#include "PgSchema.h"
#include "StoreCopy.h"

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_map>

namespace vexoauthd {

namespace {

// How long a transaction that keeps meeting serialisation failures, deadlocks
// or a lost connection is tried again before the caller sees CStoreBusy.
constexpr int kRetryDeadlineSeconds = 15;

// PostgreSQL's numbers for its built-in types, the same on every server. CQuery declares its
// parameters with them, and ReadTable picks the kind of a copied value by them.
constexpr Oid kOidBool = 16;
constexpr Oid kOidBytea = 17;
constexpr Oid kOidInt8 = 20;
constexpr Oid kOidInt2 = 21;
constexpr Oid kOidInt4 = 23;
constexpr Oid kOidText = 25;
constexpr Oid kOidVarchar = 1043;

// ReadGroup takes these columns by position, so their order and its indexes change together; the
// same holds for the sessions and ReadSession.
const char* const s_lpGroupColumns = kGroupColumns;

const char* const s_lpSessionColumns = kSessionColumns;

// Serves SELECT and RETURNING alike. ReadOutbox expects exactly this order, from id at 0 to
// last_error at 9.
const char* const s_lpOutboxColumns =
    "id, tenant_id, created_at, recipient, subject, body, state, attempts, next_attempt_at, "
    "last_error";

// Joins fixed pieces of SQL text only. Values go through Bind, which keeps the text constant and
// lets one prepared statement serve all calls.
std::string Sql(const char* a, const char* cols, const char* b) {
    return std::string(a) + cols + b;
}

// The two SQLSTATEs are serialization_failure and deadlock_detected: the server has rolled the
// work back, and the same work may succeed when repeated. A null state, as when libpq has no
// result at all, is not retryable here.
bool IsRetryable(const char* lpState) {
    return lpState && (std::strcmp(lpState, "40001") == 0 || std::strcmp(lpState, "40P01") == 0);
}

// An idle connection has nothing to read; when it has, the server closed it
// (shutdown, restart, pg_terminate_backend) and sent why, or the socket is gone.
bool IsStale(PGconn* pConn) {
    // The timeout of 0 makes poll return at once, which matters because Acquire calls this with
    // the pool's mutex held. A poll that fails returns -1 and counts as stale as well.
    if (PQstatus(pConn) != CONNECTION_OK) return true;
    pollfd p{PQsocket(pConn), POLLIN, 0};
    return p.fd < 0 || poll(&p, 1, 0) != 0;
}

// Decides whether Run may repeat a statement after a lost session. The test is strict on purpose
// of caution: other spellings, such as lower case or a leading WITH, count as a write and are not
// repeated.
bool IsRead(const std::string& lpSql) {
    return lpSql.compare(0, 7, "SELECT ") == 0;
}

// One generator per thread needs no lock, and the separate seeds keep threads that collided from
// sleeping for the same times.
thread_local std::mt19937 s_random{std::random_device{}()};

// Sleeps a random time whose upper bound grows with the attempt: 1 to 2 ms at attempt 0, 1 to 22
// ms at attempt 5, and 1 to 102 ms from attempt 25 on. The randomness spreads out transactions
// that would otherwise collide again.
void Backoff(int nAttempt) {
    int nMax = 2 + 4 * std::min(nAttempt, 25);
    std::uniform_int_distribution<int> ms(1, nMax);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms(s_random)));
}

}  // namespace

// One libpq connection with the statements prepared on it so far.
struct CPgStore::CConnection {
    PGconn* m_pConn = nullptr;
    // Prepared statements belong to the server session and end with it, so the map lives and dies
    // with the connection. A rollback does not remove them, so entries made inside a failed
    // transaction stay valid.
    std::unordered_map<std::string, std::string> m_mapPrepared;  // SQL -> statement name
    int m_nDepth = 0;
    // Whoever owns the object owns the session: deleting it closes the socket, and the server
    // rolls back what was open.
    ~CConnection() {
        if (m_pConn) PQfinish(m_pConn);
    }
};

// One prepared statement run on the connection of this thread's transaction
// (or a pooled one): parameters and results in binary, so that bytes pass
// unchanged and no value is ever spliced into SQL text.
class CPgStore::CQuery {
public:
    // Copies the SQL, so a temporary string may be passed, but keeps a reference to the store,
    // which must outlive the query.
    CQuery(CPgStore& store, const std::string& lpSql) : m_store(store), m_strSql(lpSql) {}
    ~CQuery() {
        if (m_pResult) PQclear(m_pResult);
    }
    // The object owns its PGresult; a copy would clear it twice.
    CQuery(const CQuery&) = delete;
    CQuery& operator=(const CQuery&) = delete;

    // Binary int8 is eight bytes with the highest first, so 258 goes out as six zero bytes, then
    // 1, then 2. Callers chain the Bind calls, and their order gives the parameter numbers.
    CQuery& Bind(int64_t v) {
        uint64_t be = htobe64(static_cast<uint64_t>(v));
        return Add(kOidInt8, std::string(reinterpret_cast<const char*>(&be), 8), false);
    }
    // Integers are widened so that a parameter has the same declared type whichever overload is
    // used; a prepared statement keeps the types of its first use.
    CQuery& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
    // Flags travel as int8 0 or 1, not as PostgreSQL's bool. Pass text as std::string: a bare char
    // pointer would convert to bool and land here.
    CQuery& Bind(bool v) { return Bind(static_cast<int64_t>(v ? 1 : 0)); }
    CQuery& Bind(const std::string& v) { return Add(kOidText, v, false); }
    // Declared as bytea, so zero bytes and bytes that are not valid text get through; a text
    // parameter would be rejected for them.
    CQuery& BindBlob(const std::string& v) { return Add(kOidBytea, v, false); }
    // Even a NULL is declared with a type, since the statement is prepared with it. The default
    // fits the optional text filters, which use the same parameter as text or as NULL.
    CQuery& BindNull(Oid type = kOidText) { return Add(type, std::string(), true); }
    // Binds the 21 values that InsertUser takes as $3 to $23 and UpdateUser as $1 to $21. A new
    // user column has to be added to the shared binder and to both statements.
    CQuery& BindUser(const CUserRow& u) { return BindUserValues(*this, u); }
    // Grows three parallel vectors, where index i describes parameter i + 1. Execute depends on
    // their equal length.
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
    // libpq gives the number of affected rows as text, and an empty text for statements that have
    // none, which counts as 0.
    int64_t Changed() const {
        const char* n = m_pResult ? PQcmdTuples(m_pResult) : "";
        return *n ? std::strtoll(n, nullptr, 10) : 0;
    }
    // The row readers count columns from here: a join reads each table's
    // part with that table's reader.
    void SetColumnBase(int nBase) { m_nBase = nBase; }
    // Adds the column base, as Int and Bytes do. Type and Name below take the plain column number;
    // ReadTable, which uses them, leaves the base at 0.
    bool IsNull(int r, int c) const { return PQgetisnull(m_pResult, r, m_nBase + c); }
    Oid Type(int c) const { return PQftype(m_pResult, c); }
    std::string Name(int c) const { return PQfname(m_pResult, c); }
    // Picks the decoding by the length of the value, so one reader serves int8, int4, int2 and
    // bool. The signed casts keep negative numbers: four bytes FF read as int4 give -1, not
    // 4294967295. A NULL has length 0 and reads as 0, so call IsNull where the difference counts.
    // memcpy is used because the value need not be aligned.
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
    // Takes the length from libpq, so zero bytes inside a value survive. A NULL gives an empty
    // string.
    std::string Bytes(int r, int c) const {
        c += m_nBase;
        return std::string(PQgetvalue(m_pResult, r, c),
                           static_cast<size_t>(PQgetlength(m_pResult, r, c)));
    }

private:
    // One attempt on pConn; throws CStoreBusy or CStoreError.
    void Execute(CConnection& conn);

    CPgStore& m_store;
    std::string m_strSql;
    int m_nBase = 0;
    std::vector<Oid> m_rcTypes;
    std::vector<std::string> m_rcValues;
    std::vector<bool> m_rcNull;
    // Owned; null until the first run. A failed result stays here until the next Execute or the
    // destructor clears it.
    PGresult* m_pResult = nullptr;
};

using CQuery = CPgStore::CQuery;

// Prepares the SQL the first time this connection meets it, then executes it by name. The cache
// key is the full SQL text, so calls that share a text must also bind the same types in the same
// order.
void CQuery::Execute(CConnection& conn) {
    auto it = conn.m_mapPrepared.find(m_strSql);
    if (it == conn.m_mapPrepared.end()) {
        // Names count up per connection: the first statement is "s1", the third "s3". A failed
        // prepare adds nothing to the map, and its name is free for the next try.
        std::string name = "s" + std::to_string(conn.m_mapPrepared.size() + 1);
        PGresult* r = PQprepare(conn.m_pConn, name.c_str(), m_strSql.c_str(),
                                static_cast<int>(m_rcTypes.size()), m_rcTypes.data());
        ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        // Copied into a string because the field points into r, which is cleared before the state
        // is looked at.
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
        // The pointers reach into m_rcValues, which must stay unchanged until the call returns. A
        // null pointer, not a length of 0, is what makes a parameter NULL; an empty string keeps
        // its pointer.
        values.push_back(m_rcNull[i] ? nullptr : m_rcValues[i].data());
        lengths.push_back(static_cast<int>(m_rcValues[i].size()));
        formats.push_back(1);
    }
    // Run may come here several times for one query, so the result of the earlier attempt is
    // dropped first.
    if (m_pResult) PQclear(m_pResult);
    // The final 1 asks for binary results, which Int and Bytes rely on.
    m_pResult = PQexecPrepared(conn.m_pConn, it->second.c_str(), static_cast<int>(values.size()),
                               values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType st = m_pResult ? PQresultStatus(m_pResult) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    // No copy is needed here: the result that holds the state stays in m_pResult.
    const char* state = m_pResult ? PQresultErrorField(m_pResult, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = std::string("store: ") + PQerrorMessage(conn.m_pConn);
    if (IsRetryable(state)) throw CStoreBusy(msg);
    throw CStoreError(msg);
}

CQuery& CQuery::Run() {
    // Inside a transaction nothing is repeated: after an error PostgreSQL refuses further
    // statements until the rollback, so the exception has to travel up to Transact.
    if (CConnection* tx = m_store.CurrentTransaction()) {
        Execute(*tx);
        return *this;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRetryDeadlineSeconds);
    for (int attempt = 0;; ++attempt) {
        bool bPooled = false;
        // Outside the try on purpose of order: when Acquire throws, there is no connection to give
        // back.
        CConnection* conn = m_store.Acquire(bPooled);
        try {
            Execute(*conn);
            m_store.Release(conn, false);
            return *this;
        } catch (const CStoreBusy&) {
            // Given back before the sleep, so that another thread can use the connection
            // meanwhile.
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
            // An ordinary error, such as a broken constraint, leaves the session up and is passed
            // on at once. bLost was taken before Release because Release may delete the
            // connection.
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
    // Returns null with strError set when the URI is bad, the database cannot be reached, or its
    // contents do not fit bCreate. The URI is parsed here only to check it; Connect hands the text
    // to libpq again.
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(lpUri.c_str(), &err);
    if (!opts) {
        strError = std::string("bad store URI: ") + (err ? err : "out of memory");
        if (err) PQfreemem(err);
        return nullptr;
    }
    // Looking at the parsed options catches a password in either place a URI can carry one, before
    // the host or in the query.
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
        // Only the first line counts, and an empty file is an error. The loop below strips a
        // carriage return left by Windows line ends; spaces stay part of the password.
        if (!in || !std::getline(in, password)) {
            strError = "cannot read the store password file " + lpPasswordFile;
            return nullptr;
        }
        while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();
    }
    store->m_strPassword = password;
    // A single attempt, without the waiting that Acquire does later, so a wrong address shows at
    // once at start-up.
    auto conn = store->Connect(strError);
    if (!conn) return nullptr;
    try {
        CConnection* c = conn.get();
        // SchemaVersion and IsInitialized draw on the pool, so the first connection is placed
        // there and counted before they run.
        store->m_rcIdle.push_back(std::move(conn));
        store->m_nOpen = 1;
        int nVersion = store->SchemaVersion();
        // Tables alone do not block an init: a database that was migrated but has no product row
        // yet may still be initialised. IsInitialized is asked only when there is a version, since
        // its table need not exist before.
        if (bCreate && nVersion > 0 && store->IsInitialized()) {
            strError = "the store database holds a store already";
            return nullptr;
        }
        if (!bCreate && nVersion == 0) {
            strError = "the store database holds no store (run vexo-authd init)";
            return nullptr;
        }
        // Runs on every opening, not just on creation, so an older store is brought up to date
        // here.
        store->Migrate(*c);
    } catch (const CStoreError& e) {
        strError = e.what();
        return nullptr;
    }
    return store;
}

// Opens one session and sets it up, or returns null with the reason in strError. On failure the
// unique_ptr closes the half-open connection, after its message has been copied.
std::unique_ptr<CPgStore::CConnection> CPgStore::Connect(std::string& strError) {
    // Without a password file, libpq's own PGPASSWORD and PGPASSFILE apply.
    std::vector<const char*> keys = {"dbname", "application_name", "connect_timeout"};
    // The final 1 passed to PQconnectdbParams lets "dbname" hold a whole URI. Options listed after
    // it win over the same ones in the URI, so the order here gives this name, timeout and
    // password priority.
    std::vector<const char*> vals = {m_strConnInfo.c_str(), "vexo-authd", "10"};
    if (!m_strPassword.empty()) {
        keys.push_back("password");
        vals.push_back(m_strPassword.c_str());
    }
    // libpq finds the end of both arrays by a null key, and the two must keep the same length.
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
    // The default applies to single statements too: a CQuery outside Transact also runs as
    // serializable, which is why Run must expect serialisation failures. PQexec returns the result
    // of the last statement, or of the one that failed.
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

// A negative wait becomes 0, which still leaves one attempt, as ConnectWaiting tries before it
// looks at the clock.
void CPgStore::SetReconnectWait(int nMilliseconds) {
    m_nReconnectWaitMs = std::max(0, nMilliseconds);
}

// A restart of the database (or a fail-over) refuses connections for a
// moment; a request that meets it waits that moment out instead of failing.
std::unique_ptr<CPgStore::CConnection> CPgStore::ConnectWaiting(std::string& strError) {
    // The deadline is checked between attempts, so the total may exceed it by one connect, itself
    // limited to about 10 seconds per host by connect_timeout. strError keeps the message of the
    // last attempt.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nReconnectWaitMs.load());
    for (;;) {
        auto c = Connect(strError);
        if (c) return c;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        {
            // Lets Close end the wait early. The lock covers just this look, not the sleep.
            std::lock_guard lock(m_mutex);
            if (m_bClosed) return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

CPgStore::~CPgStore() {
    Close();
}

// Closes the idle connections now. Those in use are closed when Release sees m_bClosed, and
// threads waiting in Acquire wake up and throw.
void CPgStore::Close() {
    std::lock_guard lock(m_mutex);
    m_rcIdle.clear();
    m_bClosed = true;
    m_cvIdle.notify_all();
}

// Transactions are found by thread id. Work that a Transact callback hands to another thread
// therefore runs outside the transaction, on a connection of its own.
CPgStore::CConnection* CPgStore::CurrentTransaction() {
    std::lock_guard lock(m_mutex);
    auto it = m_mapInTransaction.find(std::this_thread::get_id());
    return it == m_mapInTransaction.end() ? nullptr : it->second;
}

// Gives out an idle connection, opens a new one while the pool is below its maximum, or waits for
// a Release. The caller owns the returned pointer until it passes it to Release; skipping that
// would take a place out of the pool for good.
CPgStore::CConnection* CPgStore::Acquire(bool& bPooled) {
    std::unique_lock lock(m_mutex);
    bPooled = true;
    for (;;) {
        if (m_bClosed) throw CStoreError("store closed");
        if (!m_rcIdle.empty()) {
            // Takes the most recently returned one, whose prepared statements are likely to be of
            // use again.
            CConnection* c = m_rcIdle.back().release();
            m_rcIdle.pop_back();
            // A server that restarted or ended the session has closed it.
            if (!IsStale(c->m_pConn)) return c;
            delete c;
            // Frees the place of the stale connection and looks again, so a whole pool of dead
            // sessions after a restart is cleared one by one and then a new one is opened.
            --m_nOpen;
            continue;
        }
        if (m_nOpen < m_nMaxConnections) {
            // Counted before the lock is dropped, so threads connecting at the same time cannot
            // pass the maximum together. The lock is dropped because connecting may take seconds.
            ++m_nOpen;
            lock.unlock();
            std::string error;
            auto c = ConnectWaiting(error);
            if (!c) {
                lock.lock();
                --m_nOpen;
                // The place is free again; a waiting thread may try to fill it.
                m_cvIdle.notify_one();
                throw CStoreError(error);
            }
            bPooled = false;
            return c.release();
        }
        // The loop checks everything again after waking, so a spurious wake-up or a connection
        // taken by another thread does no harm.
        m_cvIdle.wait(lock);
    }
}

void CPgStore::Release(CConnection* pConn, bool bBroken) {
    // Declared before the lock and so destroyed after it: closing a connection does not hold up
    // the other threads.
    std::unique_ptr<CConnection> c(pConn);
    std::lock_guard lock(m_mutex);
    // A session still inside a transaction is dropped as well; the next borrower would otherwise
    // run its statements in it.
    if (bBroken || m_bClosed || PQstatus(c->m_pConn) != CONNECTION_OK ||
        PQtransactionStatus(c->m_pConn) != PQTRANS_IDLE) {
        --m_nOpen;
    } else {
        m_rcIdle.push_back(std::move(c));
    }
    // Either a connection or a free place has become available, and one waiting thread can use
    // either.
    m_cvIdle.notify_one();
}

namespace {
// A statement without parameters or rows on one connection (BEGIN, COMMIT, DDL).
void Simple(PGconn* pConn, const char* lpSql) {
    // lpSql may hold several statements separated by semicolons; the result is that of the last
    // one, or of the first that failed.
    PGresult* r = PQexec(pConn, lpSql);
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // Worked out before PQclear, because state points into the result.
    bool retry = IsRetryable(state);
    if (r) PQclear(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    std::string msg = std::string("store: ") + PQerrorMessage(pConn);
    if (retry) throw CStoreBusy(msg);
    throw CStoreError(msg);
}
}  // namespace

void CPgStore::Transact(const std::function<void()>& fn) {
    // A nested call joins the transaction already open on this thread, so methods that use
    // Transact can be combined. Its work is committed or rolled back with the outermost call,
    // which alone retries.
    if (CConnection* tx = CurrentTransaction()) {
        (void)tx;
        fn();
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRetryDeadlineSeconds);
    // fn may run several times, so its effects outside the database must bear repeating: assign
    // results rather than append to them. It must also let store exceptions through, because
    // PostgreSQL answers the COMMIT of a failed transaction with a rollback that libpq reports as
    // success.
    for (int attempt = 0;; ++attempt) {
        bool bPooled = false;
        bool bCommitSent = false;
        CConnection* conn = Acquire(bPooled);
        // The common way out of an attempt. The thread's entry goes first, so that no later query
        // finds a connection that is on its way back; then whatever is still open is rolled back,
        // and the connection is released.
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
                // From here on the queries that fn makes on this thread find this connection
                // through CurrentTransaction.
                m_mapInTransaction[std::this_thread::get_id()] = conn;
            }
            fn();
            // Set before sending, not after: if the session ends during COMMIT, the server may
            // have committed, and running fn again could apply the work twice.
            bCommitSent = true;
            Simple(conn->m_pConn, "COMMIT");
            leave(false);
            return;
        } catch (const CStoreBusy&) {
            // Retrying is right even when COMMIT itself reported this, since a serialisation
            // failure states that the transaction was rolled back.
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
            // An exception of fn's own undoes the transaction and reaches the caller without a
            // retry; this is how a callback can abandon its work.
            leave(PQstatus(conn->m_pConn) != CONNECTION_OK);
            throw;
        }
    }
}

// Migration i leads from version i to i + 1, so the number of migrations is the newest version.
int CPgStore::LatestSchemaVersion() {
    return static_cast<int>(kPgMigrationCount);
}

int CPgStore::SchemaVersion() {
    // to_regclass gives NULL for a table that does not exist where a plain SELECT would fail. Both
    // a missing table and an empty one count as version 0.
    CQuery q(*this, "SELECT to_regclass('schema_version') IS NOT NULL");
    q.Run();
    if (q.Rows() == 0 || q.Int(0, 0) == 0) return 0;
    CQuery v(*this, "SELECT version FROM schema_version");
    v.Run();
    return v.Rows() ? static_cast<int>(v.Int(0, 0)) : 0;
}

// Instances starting at once take turns: the advisory lock makes the second
// wait, then find the schema up to date.
void CPgStore::Migrate(CConnection& conn) {
    // READ COMMITTED overrides the connection's default on purpose. Under SERIALIZABLE the
    // snapshot would be taken with the lock statement, before the wait ended, and the second
    // instance would still read the old version afterwards.
    Simple(conn.m_pConn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    try {
        // The lock is tied to the transaction and goes with its COMMIT or ROLLBACK. It works only
        // while all instances use the same number.
        Simple(conn.m_pConn, "SELECT pg_advisory_xact_lock(7158190216)");
        Simple(conn.m_pConn,
               "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL); "
               "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS "
               "(SELECT 1 FROM schema_version)");
        // Asked for as text (the last argument is 0), unlike CQuery's results, hence atoi.
        // Anything but exactly one row gives -1 and stops the migration.
        PGresult* r = PQexecParams(conn.m_pConn, "SELECT version FROM schema_version", 0, nullptr,
                                   nullptr, nullptr, nullptr, 0);
        int nVersion = r && PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        if (r) PQclear(r);
        if (nVersion < 0) throw CStoreError("store: cannot read the schema version");
        // A newer program has changed the schema in ways this one does not know, so it refuses to
        // go on.
        if (nVersion > LatestSchemaVersion())
            throw CStoreError("store schema version " + std::to_string(nVersion) +
                              " is newer than this program");
        // With four migrations and a store at version 2, this runs kPgMigrations[2] and [3] and
        // records 3, then 4. Tables can be changed inside a PostgreSQL transaction, so a failure
        // at any step undoes them all together with the version.
        for (int i = nVersion; i < LatestSchemaVersion(); ++i) {
            Simple(conn.m_pConn, kPgMigrations[i]);
            // Our own integer, not input.
            Simple(conn.m_pConn,
                   ("UPDATE schema_version SET version = " + std::to_string(i + 1)).c_str());
        }
        Simple(conn.m_pConn, "COMMIT");
    } catch (...) {
        PQclear(PQexec(conn.m_pConn, "ROLLBACK"));
        throw;
    }
}

// --- rows

namespace {

// Reads the 24 user columns by position, in the order of kUserColumns. Positions are relative to
// the query's column base, so the same reader serves plain selects and the join of
// FindSessionWithOwners. NULLs come out as 0 or empty strings.
CUserRow ReadUser(const CQuery& q, int r) {
    CUserRow u;
    u.m_nId = q.Int(r, 0);
    u.m_nGroupId = q.Int(r, 1);
    u.m_strKeyName = q.Bytes(r, 2);
    u.m_strUserName = q.Bytes(r, 3);
    u.m_strDisplayName = q.Bytes(r, 4);
    u.m_strDisplayNameF = q.Bytes(r, 5);
    u.m_strEMail = q.Bytes(r, 6);
    u.m_nAuthorityType = static_cast<int>(q.Int(r, 7));
    u.m_nDataAccessAuthority = static_cast<int>(q.Int(r, 8));
    u.m_bNewDeviceNotificationFlag = q.Int(r, 9) != 0;
    u.m_bPasswordChangeRequestFlag = q.Int(r, 10) != 0;
    u.m_bAccountLockFlag = q.Int(r, 11) != 0;
    u.m_strIdpNameId = q.Bytes(r, 12);
    u.m_bAllowVantelAccountLoginFlag = q.Int(r, 13) != 0;
    u.m_strPasswordHash = q.Bytes(r, 14);
    u.m_nPasswordChangedAt = q.Int(r, 15);
    u.m_nFailedCount = static_cast<int>(q.Int(r, 16));
    u.m_strEncryptionKey = q.Bytes(r, 17);
    u.m_nLastLoginAt = q.Int(r, 18);
    u.m_strOfficeID = q.Bytes(r, 19);
    u.m_nUserType = static_cast<int>(q.Int(r, 20));
    u.m_strEtaxUserID = q.Bytes(r, 21);
    u.m_strLtaxUserID = q.Bytes(r, 22);
    u.m_strUserRegistrationNo = q.Bytes(r, 23);
    return u;
}

// Positions 0 to 15 follow s_lpGroupColumns; a column added in the middle shifts those behind it.
CGroupRow ReadGroup(const CQuery& q, int r) {
    CGroupRow g;
    g.m_nId = q.Int(r, 0);
    g.m_strKeyName = q.Bytes(r, 1);
    g.m_strName = q.Bytes(r, 2);
    g.m_strDisplayName = q.Bytes(r, 3);
    g.m_nState = static_cast<int>(q.Int(r, 4));
    g.m_nPasswordHistoryCount = static_cast<int>(q.Int(r, 5));
    g.m_nPasswordExpiryMonth = static_cast<int>(q.Int(r, 6));
    g.m_nAccountLockInputErrorCount = static_cast<int>(q.Int(r, 7));
    g.m_bNewDeviceNotification = q.Int(r, 8) != 0;
    g.m_strNewDeviceNotificationEmail1 = q.Bytes(r, 9);
    g.m_strNewDeviceNotificationEmail2 = q.Bytes(r, 10);
    g.m_bSsoConfigured = q.Int(r, 11) != 0;
    g.m_bUseSso = q.Int(r, 12) != 0;
    g.m_strIssuer = q.Bytes(r, 13);
    g.m_strUrl = q.Bytes(r, 14);
    g.m_strCertKey = q.Bytes(r, 15);
    return g;
}

CSessionRow ReadSession(const CQuery& q, int r) {
    CSessionRow s;
    s.m_nId = q.Int(r, 0);
    s.m_strTokenHash = q.Bytes(r, 1);
    s.m_strLoginKey = q.Bytes(r, 2);
    s.m_nUserId = q.Int(r, 3);
    s.m_nGroupId = q.Int(r, 4);
    s.m_nCreatedAt = q.Int(r, 5);
    s.m_nLastSeenAt = q.Int(r, 6);
    s.m_strComputerName = q.Bytes(r, 7);
    s.m_strIpAddress = q.Bytes(r, 8);
    s.m_nAccountType = static_cast<int>(q.Int(r, 9));
    return s;
}

// Its queries write the five columns out by hand, so each of them has to keep this order.
CWorkgroupRow ReadWorkgroup(const CQuery& q, int r) {
    CWorkgroupRow w;
    w.m_nId = q.Int(r, 0);
    w.m_nGroupId = q.Int(r, 1);
    w.m_strKeyName = q.Bytes(r, 2);
    w.m_strName = q.Bytes(r, 3);
    w.m_strDisplayName = q.Bytes(r, 4);
    return w;
}

COutboxRow ReadOutbox(const CQuery& q, int r) {
    COutboxRow o;
    o.m_nId = q.Int(r, 0);
    o.m_nGroupId = q.Int(r, 1);
    o.m_nCreatedAt = q.Int(r, 2);
    o.m_strTo = q.Bytes(r, 3);
    o.m_strSubject = q.Bytes(r, 4);
    o.m_strBody = q.Bytes(r, 5);
    o.m_nState = static_cast<int>(q.Int(r, 6));
    o.m_nAttempts = static_cast<int>(q.Int(r, 7));
    o.m_nNextAttemptAt = q.Int(r, 8);
    o.m_strLastError = q.Bytes(r, 9);
    return o;
}

CServiceRow ReadService(const CQuery& q, int r) {
    CServiceRow s;
    s.m_nId = q.Int(r, 0);
    s.m_strKeyName = q.Bytes(r, 1);
    s.m_nKind = static_cast<int>(q.Int(r, 2));
    s.m_strName = q.Bytes(r, 3);
    return s;
}

template <class TRow, class TRead>
std::vector<TRow> ReadAll(const CQuery& q, TRead read) {
    std::vector<TRow> rc;
    rc.reserve(q.Rows());
    for (int r = 0; r < q.Rows(); ++r) rc.push_back(read(q, r));
    return rc;
}

// An empty result becomes nullopt. Further rows are ignored, so a query that can match several
// needs its own ORDER BY or check.
template <class TRow, class TRead>
std::optional<TRow> ReadFirst(const CQuery& q, TRead read) {
    if (q.Rows() == 0) return std::nullopt;
    return read(q, 0);
}

std::vector<int64_t> ReadIds(const CQuery& q) {
    std::vector<int64_t> rc;
    rc.reserve(q.Rows());
    for (int r = 0; r < q.Rows(); ++r) rc.push_back(q.Int(r, 0));
    return rc;
}

}  // namespace

// --- product

bool CPgStore::IsInitialized() {
    // The product row is the mark of an initialised store, and InitProduct writes it. The table
    // itself must exist, or the query throws.
    CQuery q(*this, "SELECT COUNT(*) FROM product");
    q.Run();
    return q.Rows() && q.Int(0, 0) > 0;
}

// Uses the fixed id 1, by which the other product methods find the row. The key is bound as bytes
// because it need not be text.
void CPgStore::InitProduct(const std::string& strProductKey) {
    CQuery(*this, "INSERT INTO product (id, product_key) VALUES (1, $1)")
        .BindBlob(strProductKey)
        .Run();
}

CProductState CPgStore::GetProductState() {
    CQuery q(*this,
             "SELECT product_key, maintenance, hours_from, hours_to FROM product WHERE id = 1");
    q.Run();
    // GetProductState has no defaults to offer, so a store that was not initialised ends in an
    // exception.
    if (q.Rows() == 0) throw CStoreError("store: product row missing");
    CProductState st;
    st.m_strProductKey = q.Bytes(0, 0);
    st.m_bMaintenance = q.Int(0, 1) != 0;
    st.m_nHoursFrom = static_cast<int>(q.Int(0, 2));
    st.m_nHoursTo = static_cast<int>(q.Int(0, 3));
    return st;
}

void CPgStore::SetMaintenance(bool bOn) {
    CQuery(*this, "UPDATE product SET maintenance = $1 WHERE id = 1").Bind(bOn).Run();
}

void CPgStore::SetServiceHours(int nFrom, int nTo) {
    CQuery(*this, "UPDATE product SET hours_from = $1, hours_to = $2 WHERE id = 1")
        .Bind(nFrom)
        .Bind(nTo)
        .Run();
}

// --- groups

void CPgStore::InsertGroup(CGroupRow& g) {
    // Stores four fields of g; the remaining columns take the table's defaults until UpdateGroup
    // writes them. RETURNING gives the new id in the same round trip, and g is changed to hold it.
    CQuery q(*this,
             "INSERT INTO tenants (key_name, name, display_name, state) VALUES ($1, $2, $3, $4) "
             "RETURNING id");
    q.Bind(g.m_strKeyName).Bind(g.m_strName).Bind(g.m_strDisplayName).Bind(g.m_nState).Run();
    g.m_nId = q.Int(0, 0);
}

// The exact spelling first, else the only name equal without regard to ASCII
// case: of names held in several cases, none is taken for another spelling.
std::optional<CGroupRow> CPgStore::FindGroupByName(const std::string& strName) {
    // Built once, on first use, and shared by all threads; the constant text also lets each
    // connection reuse its prepared statement.
    static const std::string sqlExact =
        Sql("SELECT ", s_lpGroupColumns, " FROM tenants WHERE name = $1");
    CQuery exact(*this, sqlExact);
    exact.Bind(strName).Run();
    if (auto g = ReadFirst<CGroupRow>(exact, ReadGroup)) return g;
    static const std::string sqlFolded =
        Sql("SELECT ", s_lpGroupColumns,
            " FROM tenants WHERE lower(name COLLATE \"C\") = lower($1 COLLATE \"C\") LIMIT 2");
    CQuery folded(*this, sqlFolded);
    folded.Bind(strName).Run();
    // LIMIT 2 is enough to tell one match from several. With "Sales" and "SALES" stored, asking
    // for "SALES" hits the exact query, while "sales" finds two rows here and gives nothing.
    // COLLATE "C" restricts the folding to ASCII whatever the locale of the database.
    if (folded.Rows() != 1) return std::nullopt;
    return ReadFirst<CGroupRow>(folded, ReadGroup);
}

bool CPgStore::IsGroupNameTaken(const std::string& strName) {
    // Stricter than FindGroupByName: a name that differs only in ASCII case is taken, even where
    // the lookup would find it ambiguous.
    CQuery q(*this,
             "SELECT 1 FROM tenants WHERE lower(name COLLATE \"C\") = lower($1 COLLATE \"C\") "
             "LIMIT 1");
    q.Bind(strName).Run();
    return q.Rows() > 0;
}

std::optional<CGroupRow> CPgStore::FindGroupById(int64_t nId) {
    static const std::string sql = Sql("SELECT ", s_lpGroupColumns, " FROM tenants WHERE id = $1");
    CQuery q(*this, sql);
    q.Bind(nId).Run();
    return ReadFirst<CGroupRow>(q, ReadGroup);
}

void CPgStore::UpdateGroup(const CGroupRow& g) {
    // Leaves name and key_name alone; they are set by InsertGroup. The thirteen values are bound
    // in the order of the SET list, and the id comes last as $14.
    CQuery(*this,
           "UPDATE tenants SET display_name = $1, state = $2, pw_history_count = $3, "
           "pw_expiry_months = $4, lock_count = $5, new_device_notification = $6, "
           "notify_email1 = $7, notify_email2 = $8, sso_configured = $9, use_sso = $10, "
           "issuer = $11, url = $12, cert_key = $13 WHERE id = $14")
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

// --- users

void CPgStore::InsertUser(CUserRow& u) {
    CQuery q(*this,
             "INSERT INTO users (tenant_id, key_name, user_name, display_name, display_name_f, "
             "email, authority_type, data_access, new_device_flag, change_request_flag, "
             "lock_flag, idp_name_id, allow_vantel, password_hash, password_changed_at, "
             "failed_count, encryption_key, last_login_at, office_id, user_type, etax_user_id, "
             "ltax_user_id, registration_no) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
             "$11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23) RETURNING id");
    // The group and key are bound here and not by BindUser, because UpdateUser does not change
    // them.
    q.Bind(u.m_nGroupId).Bind(u.m_strKeyName).BindUser(u).Run();
    u.m_nId = q.Int(0, 0);
}

void CPgStore::UpdateUser(const CUserRow& u) {
    // Writes all 21 values of u, so a row read some time ago puts old values back. RecordLogin,
    // SetLoginFailures and the two Replace methods below touch just their own columns.
    CQuery(*this,
           "UPDATE users SET user_name = $1, display_name = $2, display_name_f = $3, email = $4, "
           "authority_type = $5, data_access = $6, new_device_flag = $7, "
           "change_request_flag = $8, lock_flag = $9, idp_name_id = $10, allow_vantel = $11, "
           "password_hash = $12, password_changed_at = $13, failed_count = $14, "
           "encryption_key = $15, last_login_at = $16, office_id = $17, user_type = $18, "
           "etax_user_id = $19, ltax_user_id = $20, registration_no = $21 WHERE id = $22")
        .BindUser(u)
        .Bind(u.m_nId)
        .Run();
}

void CPgStore::RecordLogin(int64_t nUserId, int64_t nAt) {
    // Clears the failure count but not lock_flag: a login recorded here does not unlock the
    // account.
    CQuery(*this, "UPDATE users SET failed_count = 0, last_login_at = $1 WHERE id = $2")
        .Bind(nAt)
        .Bind(nUserId)
        .Run();
}

void CPgStore::SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) {
    // Stores the count the caller worked out instead of adding to the one in the row, so reading
    // and writing it belong in one Transact.
    CQuery(*this, "UPDATE users SET failed_count = $1, lock_flag = $2 WHERE id = $3")
        .Bind(nFailedCount)
        .Bind(bLocked)
        .Bind(nUserId)
        .Run();
}

bool CPgStore::ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                               const std::string& lpNewHash, int64_t nChangedAt,
                               bool bChangeRequest) {
    // Compares and replaces in one statement: the old hash in the WHERE clause makes the update
    // miss when the password was changed since it was read. False means that, or that the user is
    // gone; nothing has been written then.
    CQuery q(*this,
             "UPDATE users SET password_hash = $1, password_changed_at = $2, "
             "change_request_flag = $3 WHERE id = $4 AND password_hash = $5");
    q.Bind(lpNewHash).Bind(nChangedAt).Bind(bChangeRequest).Bind(nUserId).Bind(lpOldHash).Run();
    return q.Changed() > 0;
}

bool CPgStore::ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                                   const std::string& lpNewHash) {
    // Changes the hash alone. The change date and the request flag stay, so storing the same
    // password under a new hash does not restart its expiry.
    CQuery q(*this, "UPDATE users SET password_hash = $1 WHERE id = $2 AND password_hash = $3");
    q.Bind(lpNewHash).Bind(nUserId).Bind(lpOldHash).Run();
    return q.Changed() > 0;
}

namespace {
std::string UserSql(const char* lpWhere) {
    return Sql("SELECT ", kUserColumns, " FROM users WHERE ") + lpWhere;
}
}  // namespace

// As FindGroupByName: the exact spelling, else the only one without regard to case.
std::optional<CUserRow> CPgStore::FindUserByName(int64_t nGroupId, const std::string& strName) {
    // Names are looked up within one group; two groups may hold the same user name.
    static const std::string sqlExact = UserSql("tenant_id = $1 AND user_name = $2");
    CQuery exact(*this, sqlExact);
    exact.Bind(nGroupId).Bind(strName).Run();
    if (auto u = ReadFirst<CUserRow>(exact, ReadUser)) return u;
    static const std::string sqlFolded = UserSql(
        "tenant_id = $1 AND lower(user_name COLLATE \"C\") = lower($2 COLLATE \"C\") LIMIT 2");
    CQuery folded(*this, sqlFolded);
    folded.Bind(nGroupId).Bind(strName).Run();
    if (folded.Rows() != 1) return std::nullopt;
    return ReadFirst<CUserRow>(folded, ReadUser);
}

bool CPgStore::IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                               int64_t nExceptUserId) {
    // The excluded id lets a user keep a name that differs from the present one only in case: the
    // own row does not count as a clash.
    CQuery q(*this,
             "SELECT 1 FROM users WHERE tenant_id = $1 AND lower(user_name COLLATE \"C\") = "
             "lower($2 COLLATE \"C\") AND id <> $3 LIMIT 1");
    q.Bind(nGroupId).Bind(strName).Bind(nExceptUserId).Run();
    return q.Rows() > 0;
}

std::optional<CUserRow> CPgStore::FindUserByKey(int64_t nGroupId, const std::string& strKey) {
    static const std::string sql = UserSql("tenant_id = $1 AND key_name = $2");
    CQuery q(*this, sql);
    q.Bind(nGroupId).Bind(strKey).Run();
    return ReadFirst<CUserRow>(q, ReadUser);
}

std::optional<CUserRow> CPgStore::FindUserById(int64_t nId) {
    // Ids are unique over all groups, and the group is not checked here; a caller that must stay
    // within one group compares m_nGroupId.
    static const std::string sql = UserSql("id = $1");
    CQuery q(*this, sql);
    q.Bind(nId).Run();
    return ReadFirst<CUserRow>(q, ReadUser);
}

std::optional<CUserRow> CPgStore::FindUserByIdp(int64_t nGroupId, const std::string& strIdp) {
    // Users without an IdP name have an empty string there, so the extra condition keeps an empty
    // strIdp from matching one of them. When several users share a name, the lowest id wins, which
    // makes the choice stable.
    static const std::string sql =
        UserSql("tenant_id = $1 AND idp_name_id = $2 AND idp_name_id <> '' ORDER BY id LIMIT 1");
    CQuery q(*this, sql);
    q.Bind(nGroupId).Bind(strIdp).Run();
    return ReadFirst<CUserRow>(q, ReadUser);
}

std::optional<CUserRow> CPgStore::FindUserByRegistrationNo(int64_t nGroupId,
                                                           const std::string& strNo) {
    // Follows the same rule as FindUserByIdp: an empty number matches nobody, and the lowest id is
    // taken.
    static const std::string sql = UserSql(
        "tenant_id = $1 AND registration_no = $2 AND registration_no <> '' ORDER BY id LIMIT 1");
    CQuery q(*this, sql);
    q.Bind(nGroupId).Bind(strNo).Run();
    return ReadFirst<CUserRow>(q, ReadUser);
}

std::vector<CUserRow> CPgStore::ListUsers(int64_t nGroupId) {
    static const std::string sql = UserSql("tenant_id = $1 ORDER BY id");
    CQuery q(*this, sql);
    q.Bind(nGroupId).Run();
    return ReadAll<CUserRow>(q, ReadUser);
}

int CPgStore::CountAdministrators(int64_t nGroupId) {
    // Counts by authority alone, so locked administrators are included.
    CQuery q(*this, "SELECT COUNT(*) FROM users WHERE tenant_id = $1 AND authority_type = $2");
    q.Bind(nGroupId).Bind(static_cast<int>(AUTHORITY_ADMINISTRATOR)).Run();
    return q.Rows() ? static_cast<int>(q.Int(0, 0)) : 0;
}

void CPgStore::AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) {
    // Inserts first and trims afterwards, so the new entry is among the 64 kept and the 65th drops
    // the oldest. Newest means highest id, not latest set_at. Two statements make up the step;
    // inside a Transact they take effect together.
    CQuery(*this, "INSERT INTO password_history (user_id, hash, set_at) VALUES ($1, $2, $3)")
        .Bind(nUserId)
        .Bind(strHash)
        .Bind(nAt)
        .Run();
    // Only the newest entries can ever be compared; older ones are dropped.
    CQuery(*this,
           "DELETE FROM password_history WHERE user_id = $1 AND id NOT IN "
           "(SELECT id FROM password_history WHERE user_id = $2 ORDER BY id DESC LIMIT 64)")
        .Bind(nUserId)
        .Bind(nUserId)
        .Run();
}

std::vector<std::string> CPgStore::ListPasswordHistory(int64_t nUserId, int nLimit) {
    CQuery q(*this,
             "SELECT hash FROM password_history WHERE user_id = $1 ORDER BY id DESC LIMIT $2");
    // PostgreSQL rejects a negative LIMIT, so such values become 0, which returns nothing. The
    // newest hash comes first.
    q.Bind(nUserId).Bind(static_cast<int64_t>(std::max(nLimit, 0))).Run();
    std::vector<std::string> rc;
    rc.reserve(q.Rows());
    for (int r = 0; r < q.Rows(); ++r) rc.push_back(q.Bytes(r, 0));
    return rc;
}

void CPgStore::ClearPasswordHistory(int64_t nUserId) {
    CQuery(*this, "DELETE FROM password_history WHERE user_id = $1").Bind(nUserId).Run();
}

bool CPgStore::HasDevice(int64_t nUserId, const std::string& strComputer) {
    CQuery q(*this, "SELECT 1 FROM devices WHERE user_id = $1 AND computer_name = $2");
    q.Bind(nUserId).Bind(strComputer).Run();
    return q.Rows() > 0;
}

void CPgStore::AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) {
    // A device already known keeps its first_seen; the repeated insert is silently dropped.
    CQuery(*this,
           "INSERT INTO devices (user_id, computer_name, first_seen) VALUES ($1, $2, $3) "
           "ON CONFLICT DO NOTHING")
        .Bind(nUserId)
        .Bind(strComputer)
        .Bind(nAt)
        .Run();
}

void CPgStore::ClearDevices(int64_t nUserId) {
    CQuery(*this, "DELETE FROM devices WHERE user_id = $1").Bind(nUserId).Run();
}

// --- outbox and SSO replay record

void CPgStore::InsertOutbox(COutboxRow& o) {
    // Fills five columns and leaves state, attempts and claim to the table's defaults. The notice
    // becomes visible to ClaimOutbox when the surrounding transaction commits, so it can be tied
    // to the change it reports.
    CQuery q(*this,
             "INSERT INTO outbox (tenant_id, created_at, recipient, subject, body) VALUES ($1, "
             "$2, $3, $4, $5) RETURNING id");
    q.Bind(o.m_nGroupId).Bind(o.m_nCreatedAt).Bind(o.m_strTo).Bind(o.m_strSubject);
    q.Bind(o.m_strBody).Run();
    o.m_nId = q.Int(0, 0);
}

std::vector<COutboxRow> CPgStore::ListOutbox() {
    // Lists what has not been sent, including notices that MarkOutboxFailed has given up on, since
    // those keep sent_at at 0.
    static const std::string sql =
        Sql("SELECT ", s_lpOutboxColumns, " FROM outbox WHERE sent_at = 0 ORDER BY id");
    CQuery q(*this, sql);
    q.Run();
    return ReadAll<COutboxRow>(q, ReadOutbox);
}

void CPgStore::DeleteOutbox(int64_t nId) {
    CQuery(*this, "DELETE FROM outbox WHERE id = $1").Bind(nId).Run();
}

std::vector<COutboxRow> CPgStore::ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                              int64_t nClaimUntil, int nLimit) {
    // Reserves up to nLimit due notices for one claimer until nClaimUntil. A claimer that dies
    // needs no cleaning up: with a claim made at time 1000 until 1300, another instance gets
    // nothing at 1200 and can take the notice from 1300 on.
    std::vector<COutboxRow> rc;
    Transact([&] {
        static const std::string sql = Sql(
            "UPDATE outbox SET claimed_by = $1, claimed_until = $2 WHERE id IN (SELECT id FROM "
            "outbox WHERE sent_at = 0 AND state = 0 AND next_attempt_at <= $3 AND claimed_until <= "
            "$3 ORDER BY id LIMIT $4) RETURNING ",
            s_lpOutboxColumns, "");
        CQuery q(*this, sql);
        q.Bind(lpClaimer).Bind(nClaimUntil).Bind(nNow).Bind(static_cast<int64_t>(nLimit)).Run();
        // Assigned, not appended, because the callback may run again after a conflict.
        rc = ReadAll<COutboxRow>(q, ReadOutbox);
    });
    // UPDATE with RETURNING promises no order, so the rows are put back into the order of their
    // ids.
    std::sort(rc.begin(), rc.end(), [](auto& a, auto& b) { return a.m_nId < b.m_nId; });
    return rc;
}

bool CPgStore::MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) {
    // Succeeds only for the claimer named in the row and only once. False tells that another
    // instance has claimed the notice since, that it was marked already, or that it is gone.
    CQuery q(*this,
             "UPDATE outbox SET sent_at = $1 WHERE id = $2 AND claimed_by = $3 AND sent_at = 0");
    q.Bind(nAt).Bind(nId).Bind(lpClaimer).Run();
    return q.Changed() > 0;
}

bool CPgStore::RememberAssertion(const std::string& lpIssuer, const std::string& lpId,
                                 int64_t nKeepUntil, int64_t nNow) {
    // Returns whether the id is new and records it in the same transaction. bFresh is set anew on
    // each run of the callback, so the answer belongs to the attempt that committed.
    bool bFresh = false;
    Transact([&] {
        // Expired entries are cleared before the check, so the table does not grow without end. An
        // id may be accepted again once its nKeepUntil has passed.
        CQuery(*this, "DELETE FROM sso_assertions WHERE keep_until <= $1").Bind(nNow).Run();
        CQuery q(*this, "SELECT 1 FROM sso_assertions WHERE issuer = $1 AND assertion_id = $2");
        q.Bind(lpIssuer).Bind(lpId).Run();
        bFresh = q.Rows() == 0;
        // An entry that has already run out is not stored, as the next call would delete it; the
        // answer is still that the id is new.
        if (!bFresh || nKeepUntil <= nNow) return;
        // Two instances accepting one id at once: the second insert conflicts,
        // its transaction fails to serialise and runs again, now seeing the id.
        CQuery(*this,
               "INSERT INTO sso_assertions (issuer, assertion_id, keep_until) VALUES ($1, $2, $3)")
            .Bind(lpIssuer)
            .Bind(lpId)
            .Bind(nKeepUntil)
            .Run();
    });
    return bFresh;
}

// --- sessions

void CPgStore::InsertSession(CSessionRow& s) {
    // The store sees a hash of the token, not the token, and FindSessionByTokenHash looks sessions
    // up by that same hash. The new id is written back into s.
    CQuery q(*this,
             "INSERT INTO sessions (token_hash, login_key, user_id, tenant_id, created_at, "
             "last_seen_at, computer_name, ip_address, account_type) VALUES ($1, $2, $3, $4, $5, "
             "$6, $7, $8, $9) RETURNING id");
    q.Bind(s.m_strTokenHash).Bind(s.m_strLoginKey).Bind(s.m_nUserId).Bind(s.m_nGroupId);
    q.Bind(s.m_nCreatedAt).Bind(s.m_nLastSeenAt).Bind(s.m_strComputerName);
    q.Bind(s.m_strIpAddress).Bind(s.m_nAccountType).Run();
    s.m_nId = q.Int(0, 0);
}

std::optional<CSessionRow> CPgStore::FindSessionByTokenHash(const std::string& strHash) {
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns, " FROM sessions WHERE token_hash = $1");
    CQuery q(*this, sql);
    q.Bind(strHash).Run();
    return ReadFirst<CSessionRow>(q, ReadSession);
}

std::optional<CSessionOwners> CPgStore::FindSessionWithOwners(const std::string& strHash) {
    // One join instead of three lookups. The row holds the session's columns from 0, then the
    // user's and the group's from the bases that come with the SQL; each reader counts from the
    // base set before it. Ids that point nowhere are up to the join in SessionWithOwnersSql.
    static const CSessionWithOwnersSql sql = SessionWithOwnersSql("$1");
    CQuery q(*this, sql.m_strSql);
    q.Bind(strHash).Run();
    if (q.Rows() == 0) return std::nullopt;
    CSessionOwners o;
    o.m_session = ReadSession(q, 0);
    q.SetColumnBase(sql.m_nUserBase);
    o.m_user = ReadUser(q, 0);
    q.SetColumnBase(sql.m_nGroupBase);
    o.m_group = ReadGroup(q, 0);
    return o;
}

// $1 appears twice in the statement but is bound once. When the stored time is the same or later,
// no row changes, and that is no error.
void CPgStore::TouchSession(int64_t nId, int64_t nAt) {
    // Only forwards: of two instances touching at once, the later time stays.
    CQuery(*this, "UPDATE sessions SET last_seen_at = $1 WHERE id = $2 AND last_seen_at < $1")
        .Bind(nAt)
        .Bind(nId)
        .Run();
}

void CPgStore::DeleteSession(int64_t nId) {
    CQuery(*this, "DELETE FROM sessions WHERE id = $1").Bind(nId).Run();
}

std::vector<CSessionRow> CPgStore::ListSessionsOfUser(int64_t nUserId) {
    // Newest first; the id settles sessions created at the same time.
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns,
            " FROM sessions WHERE user_id = $1 ORDER BY created_at DESC, id DESC");
    CQuery q(*this, sql);
    q.Bind(nUserId).Run();
    return ReadAll<CSessionRow>(q, ReadSession);
}

void CPgStore::DeleteSessionsOfUser(int64_t nUserId) {
    CQuery(*this, "DELETE FROM sessions WHERE user_id = $1").Bind(nUserId).Run();
}

void CPgStore::DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) {
    // Either limit is enough to end a session: idle for too long, or too old however busy it is.
    // Times equal to a limit are kept.
    CQuery(*this, "DELETE FROM sessions WHERE last_seen_at < $1 OR created_at < $2")
        .Bind(nIdleBefore)
        .Bind(nCreatedBefore)
        .Run();
}

// --- workgroups

void CPgStore::InsertWorkgroup(CWorkgroupRow& w) {
    CQuery q(*this,
             "INSERT INTO workgroups (tenant_id, key_name, name, display_name) VALUES ($1, $2, "
             "$3, $4) RETURNING id");
    q.Bind(w.m_nGroupId).Bind(w.m_strKeyName).Bind(w.m_strName).Bind(w.m_strDisplayName).Run();
    w.m_nId = q.Int(0, 0);
}

std::optional<CWorkgroupRow> CPgStore::FindWorkgroupByName(int64_t nGroupId,
                                                           const std::string& strName) {
    // Matches the exact spelling only, unlike the lookups of groups and users, which fall back to
    // a comparison without case.
    CQuery q(*this,
             "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
             "tenant_id = $1 AND name = $2");
    q.Bind(nGroupId).Bind(strName).Run();
    return ReadFirst<CWorkgroupRow>(q, ReadWorkgroup);
}

std::optional<CWorkgroupRow> CPgStore::FindWorkgroupByKey(int64_t nGroupId,
                                                          const std::string& strKey) {
    CQuery q(*this,
             "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
             "tenant_id = $1 AND key_name = $2");
    q.Bind(nGroupId).Bind(strKey).Run();
    return ReadFirst<CWorkgroupRow>(q, ReadWorkgroup);
}

std::vector<CWorkgroupRow> CPgStore::ListWorkgroups(int64_t nGroupId) {
    CQuery q(*this,
             "SELECT id, tenant_id, key_name, name, display_name FROM workgroups WHERE "
             "tenant_id = $1 ORDER BY id");
    q.Bind(nGroupId).Run();
    return ReadAll<CWorkgroupRow>(q, ReadWorkgroup);
}

std::vector<CWorkgroupRow> CPgStore::ListWorkgroupsOfUser(int64_t nUserId) {
    // Column order is that of ReadWorkgroup, with the prefix w needed because both tables of the
    // join are in scope.
    CQuery q(*this,
             "SELECT w.id, w.tenant_id, w.key_name, w.name, w.display_name FROM workgroups w "
             "JOIN workgroup_members m ON m.workgroup_id = w.id WHERE m.user_id = $1 "
             "ORDER BY w.id");
    q.Bind(nUserId).Run();
    return ReadAll<CWorkgroupRow>(q, ReadWorkgroup);
}

void CPgStore::UpdateWorkgroup(const CWorkgroupRow& w) {
    CQuery(*this, "UPDATE workgroups SET name = $1, display_name = $2 WHERE id = $3")
        .Bind(w.m_strName)
        .Bind(w.m_strDisplayName)
        .Bind(w.m_nId)
        .Run();
}

void CPgStore::DeleteWorkgroup(int64_t nId) {
    // Names the workgroups table alone; what happens to member and grant rows that refer to it is
    // decided by the schema.
    CQuery(*this, "DELETE FROM workgroups WHERE id = $1").Bind(nId).Run();
}

void CPgStore::DeleteAllWorkgroups(int64_t nGroupId) {
    CQuery(*this, "DELETE FROM workgroups WHERE tenant_id = $1").Bind(nGroupId).Run();
}

bool CPgStore::IsMember(int64_t nWorkgroupId, int64_t nUserId) {
    CQuery q(*this, "SELECT 1 FROM workgroup_members WHERE workgroup_id = $1 AND user_id = $2");
    q.Bind(nWorkgroupId).Bind(nUserId).Run();
    return q.Rows() > 0;
}

void CPgStore::AddMember(int64_t nWorkgroupId, int64_t nUserId) {
    // Has no ON CONFLICT clause, unlike the device and grant inserts, so a pair the schema treats
    // as a duplicate ends in CStoreError. IsMember tells beforehand.
    CQuery(*this, "INSERT INTO workgroup_members (workgroup_id, user_id) VALUES ($1, $2)")
        .Bind(nWorkgroupId)
        .Bind(nUserId)
        .Run();
}

void CPgStore::RemoveMember(int64_t nWorkgroupId, int64_t nUserId) {
    CQuery(*this, "DELETE FROM workgroup_members WHERE workgroup_id = $1 AND user_id = $2")
        .Bind(nWorkgroupId)
        .Bind(nUserId)
        .Run();
}

void CPgStore::RemoveUserFromAllWorkgroups(int64_t nUserId) {
    CQuery(*this, "DELETE FROM workgroup_members WHERE user_id = $1").Bind(nUserId).Run();
}

size_t CPgStore::CountMembers(int64_t nWorkgroupId) {
    CQuery q(*this, "SELECT COUNT(*) FROM workgroup_members WHERE workgroup_id = $1");
    q.Bind(nWorkgroupId).Run();
    return q.Rows() ? static_cast<size_t>(q.Int(0, 0)) : 0;
}

std::vector<CUserRow> CPgStore::ListMembers(int64_t nWorkgroupId) {
    // Selects from users with IN rather than a join, so a user appears once, and the plain column
    // list of ReadUser fits without prefixes.
    static const std::string sql = Sql(
        "SELECT ", kUserColumns,
        " FROM users WHERE id IN (SELECT user_id FROM workgroup_members WHERE workgroup_id = $1) "
        "ORDER BY id");
    CQuery q(*this, sql);
    q.Bind(nWorkgroupId).Run();
    return ReadAll<CUserRow>(q, ReadUser);
}

// --- services and grants

void CPgStore::InsertService(CServiceRow& s) {
    CQuery q(*this, "INSERT INTO services (key_name, kind, name) VALUES ($1, $2, $3) RETURNING id");
    q.Bind(s.m_strKeyName).Bind(s.m_nKind).Bind(s.m_strName).Run();
    s.m_nId = q.Int(0, 0);
}

std::optional<CServiceRow> CPgStore::FindServiceByKey(const std::string& strKey) {
    CQuery q(*this, "SELECT id, key_name, kind, name FROM services WHERE key_name = $1");
    q.Bind(strKey).Run();
    return ReadFirst<CServiceRow>(q, ReadService);
}

std::vector<CServiceRow> CPgStore::ListServices(int nKind) {
    CQuery q(*this, "SELECT id, key_name, kind, name FROM services WHERE kind = $1 ORDER BY id");
    q.Bind(nKind).Run();
    return ReadAll<CServiceRow>(q, ReadService);
}

int CPgStore::GetGrantSetting(int64_t nGroupId, int64_t nServiceId) {
    CQuery q(*this, "SELECT setting FROM grant_settings WHERE tenant_id = $1 AND service_id = $2");
    q.Bind(nGroupId).Bind(nServiceId).Run();
    // A group without a row for this service counts as setting 3. The default lives here and not
    // in the table, so other queries on grant_settings have to allow for missing rows.
    return q.Rows() ? static_cast<int>(q.Int(0, 0)) : 3;
}

void CPgStore::SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) {
    // Insert or overwrite in one statement: the caller need not know whether a setting exists, and
    // two instances writing at once do not end in a duplicate.
    CQuery(*this,
           "INSERT INTO grant_settings (tenant_id, service_id, setting) VALUES ($1, $2, $3) "
           "ON CONFLICT (tenant_id, service_id) DO UPDATE SET setting = excluded.setting")
        .Bind(nGroupId)
        .Bind(nServiceId)
        .Bind(nSetting)
        .Run();
}

std::vector<int> CPgStore::ListGrantTiers(int64_t nGroupId, int64_t nServiceId) {
    CQuery q(*this,
             "SELECT tier FROM grant_tiers WHERE tenant_id = $1 AND service_id = $2 ORDER BY tier");
    q.Bind(nGroupId).Bind(nServiceId).Run();
    std::vector<int> rc;
    rc.reserve(q.Rows());
    for (int r = 0; r < q.Rows(); ++r) rc.push_back(static_cast<int>(q.Int(r, 0)));
    return rc;
}

void CPgStore::SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) {
    // Both statements take the same three parameters in the same order, so one chain of Bind calls
    // serves either. Switching on what is on, or off what is off, changes nothing and is no error.
    // The workgroup and user grants below work alike.
    CQuery(*this, bOn ? "INSERT INTO grant_tiers (tenant_id, service_id, tier) VALUES ($1, $2, "
                        "$3) ON CONFLICT DO NOTHING"
                      : "DELETE FROM grant_tiers WHERE tenant_id = $1 AND service_id = $2 AND "
                        "tier = $3")
        .Bind(nGroupId)
        .Bind(nServiceId)
        .Bind(nTier)
        .Run();
}

std::vector<int64_t> CPgStore::ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) {
    CQuery q(*this,
             "SELECT workgroup_id FROM grant_workgroups WHERE tenant_id = $1 AND service_id = $2 "
             "ORDER BY workgroup_id");
    q.Bind(nGroupId).Bind(nServiceId).Run();
    return ReadIds(q);
}

void CPgStore::SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                                 bool bOn) {
    CQuery(*this, bOn ? "INSERT INTO grant_workgroups (tenant_id, service_id, workgroup_id) "
                        "VALUES ($1, $2, $3) ON CONFLICT DO NOTHING"
                      : "DELETE FROM grant_workgroups WHERE tenant_id = $1 AND service_id = $2 "
                        "AND workgroup_id = $3")
        .Bind(nGroupId)
        .Bind(nServiceId)
        .Bind(nWorkgroupId)
        .Run();
}

std::vector<int64_t> CPgStore::ListGrantUsers(int64_t nGroupId, int64_t nServiceId) {
    CQuery q(*this,
             "SELECT user_id FROM grant_users WHERE tenant_id = $1 AND service_id = $2 ORDER BY "
             "user_id");
    q.Bind(nGroupId).Bind(nServiceId).Run();
    return ReadIds(q);
}

void CPgStore::SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) {
    CQuery(*this, bOn ? "INSERT INTO grant_users (tenant_id, service_id, user_id) VALUES ($1, $2, "
                        "$3) ON CONFLICT DO NOTHING"
                      : "DELETE FROM grant_users WHERE tenant_id = $1 AND service_id = $2 AND "
                        "user_id = $3")
        .Bind(nGroupId)
        .Bind(nServiceId)
        .Bind(nUserId)
        .Run();
}

void CPgStore::DeleteGrantsOfUser(int64_t nUserId) {
    // Removes grants made to the user directly; those that come through a workgroup or a tier are
    // not touched.
    CQuery(*this, "DELETE FROM grant_users WHERE user_id = $1").Bind(nUserId).Run();
}

// --- login history

void CPgStore::InsertHistory(CHistoryRow& h) {
    // Stores the user's key and names as text, not as a reference to the users row, so the entry
    // goes on showing what they were at the time.
    CQuery q(*this,
             "INSERT INTO login_history (tenant_id, user_key_name, user_name, user_display_name, "
             "operation_type, account_type, computer_name, ip_address, at) VALUES ($1, $2, $3, "
             "$4, $5, $6, $7, $8, $9) RETURNING id");
    q.Bind(h.m_nGroupId).Bind(h.m_strUserKeyName).Bind(h.m_strUserName);
    q.Bind(h.m_strUserDisplayName).Bind(h.m_nOperationType).Bind(h.m_nAccountType);
    q.Bind(h.m_strComputerName).Bind(h.m_strIpAddress).Bind(h.m_nAt).Run();
    h.m_nId = q.Int(0, 0);
}

namespace {
// Binds $1 to $5 for ListHistory, CountHistory and DeleteHistory, whose WHERE clauses number their
// parameters alike. A change to the filter has to be made in all three and here.
void BindFilter(CQuery& q, int64_t nGroupId, const CHistoryFilter& f) {
    q.Bind(nGroupId).Bind(f.m_nFrom).Bind(f.m_nTo).Bind(f.m_nAccountType);
    if (f.m_strUserKeyName)
        q.Bind(*f.m_strUserKeyName);
    else
        q.BindNull();
}
}  // namespace

// The user filter is one bound parameter: NULL selects every user.
std::vector<CHistoryRow> CPgStore::ListHistory(int64_t nGroupId, const CHistoryFilter& f) {
    // Both ends of the time range are included. The cast in $5::text IS NULL gives the server a
    // type for a parameter that may be NULL. Entries of the same time are ordered by id.
    CQuery q(*this,
             "SELECT id, tenant_id, user_key_name, user_name, user_display_name, operation_type, "
             "account_type, computer_name, ip_address, at FROM login_history WHERE tenant_id = $1 "
             "AND at >= $2 AND at <= $3 AND account_type = $4 AND ($5::text IS NULL OR "
             "user_key_name = $5) ORDER BY at, id");
    BindFilter(q, nGroupId, f);
    q.Run();
    std::vector<CHistoryRow> rc;
    for (int r = 0; r < q.Rows(); ++r) {
        CHistoryRow h;
        h.m_nId = q.Int(r, 0);
        h.m_nGroupId = q.Int(r, 1);
        h.m_strUserKeyName = q.Bytes(r, 2);
        h.m_strUserName = q.Bytes(r, 3);
        h.m_strUserDisplayName = q.Bytes(r, 4);
        h.m_nOperationType = static_cast<int>(q.Int(r, 5));
        h.m_nAccountType = static_cast<int>(q.Int(r, 6));
        h.m_strComputerName = q.Bytes(r, 7);
        h.m_strIpAddress = q.Bytes(r, 8);
        h.m_nAt = q.Int(r, 9);
        rc.push_back(h);
    }
    return rc;
}

size_t CPgStore::CountHistory(int64_t nGroupId, const CHistoryFilter& f) {
    // Has the same conditions as ListHistory, so count and list agree when read in one
    // transaction.
    CQuery q(*this,
             "SELECT COUNT(*) FROM login_history WHERE tenant_id = $1 AND at >= $2 AND at <= $3 "
             "AND account_type = $4 AND ($5::text IS NULL OR user_key_name = $5)");
    BindFilter(q, nGroupId, f);
    q.Run();
    return q.Rows() ? static_cast<size_t>(q.Int(0, 0)) : 0;
}

int CPgStore::DeleteHistory(int64_t nGroupId, const CHistoryFilter& f) {
    CQuery q(*this,
             "DELETE FROM login_history WHERE tenant_id = $1 AND at >= $2 AND at <= $3 AND "
             "account_type = $4 AND ($5::text IS NULL OR user_key_name = $5)");
    BindFilter(q, nGroupId, f);
    q.Run();
    // The server's count of deleted rows, 0 when the filter matched none.
    return static_cast<int>(q.Changed());
}

// --- whole tables for migrate-store; only the names of StoreCopy.h reach SQL text

int64_t CPgStore::CountRows(const std::string& lpTable) {
    // A table name cannot be a bound parameter and has to be part of the SQL, so it must pass the
    // list of known tables first. ReadTable and WriteRow do the same.
    if (!IsStoreTable(lpTable)) throw CStoreError("store: unknown table");
    CQuery q(*this, "SELECT COUNT(*) FROM " + lpTable);
    q.Run();
    return q.Rows() ? q.Int(0, 0) : 0;
}

void CPgStore::ReadTable(const std::string& lpTable,
                         const std::function<void(const std::vector<std::string>&)>& onColumns,
                         const std::function<void(const std::vector<CStoreValue>&)>& onRow) {
    if (!IsStoreTable(lpTable)) throw CStoreError("store: unknown table");
    // ctid order is the insertion order for tables copied once; the first
    // column orders the rest.
    CQuery q(*this, "SELECT * FROM " + lpTable + " ORDER BY 1");
    // The whole table is fetched into memory before the first callback. onColumns is then called
    // once, also for an empty table, and onRow once per row in that column order.
    q.Run();
    std::vector<std::string> columns;
    columns.reserve(q.Columns());
    for (int c = 0; c < q.Columns(); ++c) columns.push_back(q.Name(c));
    onColumns(columns);
    // One vector serves all rows, so a callback must copy what it wants to keep. After a NULL the
    // old number or bytes are still in the value; m_eKind has to be looked at first.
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
                // A bool has one byte in binary, which Int reads as 0 or 1, so it is copied as a
                // number.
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
                    // Stops the copy rather than pass on bytes whose binary form this code does
                    // not know how to read.
                    throw CStoreError("store: a column of a type the store never writes");
            }
        }
        onRow(row);
    }
}

// Must run inside Transact: the setting made below is local to a transaction, and outside one it
// would be gone before the insert, which might even take another connection.
void CPgStore::WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                        const std::vector<CStoreValue>& rcValues) {
    if (!IsStoreTable(lpTable) || rcColumns.empty() || rcColumns.size() != rcValues.size())
        throw CStoreError("store: bad row");
    std::string sql = "INSERT INTO " + lpTable + " (";
    for (size_t i = 0; i < rcColumns.size(); ++i) {
        // Column names become SQL text as well, so each must pass the check; the values are bound.
        if (!IsStoreColumnName(rcColumns[i])) throw CStoreError("store: bad column name");
        sql += (i ? ", " : "") + rcColumns[i];
    }
    sql += ") VALUES (";
    // Two columns give "$1, $2". The SQL text is the same for all rows of one table with one
    // column list, so the statement is prepared just once per connection.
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
    // Copied rows bring their own ids, which do not move the sequences behind the id columns;
    // without this step the next insert could draw an id that is in use. With a highest id of 41,
    // setval gets 42 and false, so the next id is 42 itself; an empty table starts at 1.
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

namespace {

// Used by the select, the upsert and the RETURNING list. The order ties together the indexes of
// ReadThrottle and the Bind calls of PutThrottle.
const char* const s_lpThrottleColumns =
    "key, kind, group_name, user_name, address, failures, last_failure_ms, blocked_until_ms, "
    "reset_at_ms, throttled_since_ms";

// Positions 0 to 9 follow s_lpThrottleColumns; the four times are in milliseconds, as their names
// in the table say.
CThrottleRow ReadThrottle(const CQuery& q, int r) {
    CThrottleRow t;
    t.m_strKey = q.Bytes(r, 0);
    t.m_nKind = static_cast<int>(q.Int(r, 1));
    t.m_strGroupName = q.Bytes(r, 2);
    t.m_strUserName = q.Bytes(r, 3);
    t.m_strAddress = q.Bytes(r, 4);
    t.m_nFailures = static_cast<int>(q.Int(r, 5));
    t.m_nLastFailureMs = q.Int(r, 6);
    t.m_nBlockedUntilMs = q.Int(r, 7);
    t.m_nResetAtMs = q.Int(r, 8);
    t.m_nThrottledSinceMs = q.Int(r, 9);
    return t;
}

}  // namespace

std::optional<CThrottleRow> CPgStore::FindThrottle(const std::string& strKey) {
    static const std::string sql =
        Sql("SELECT ", s_lpThrottleColumns, " FROM login_throttle WHERE key = $1");
    CQuery q(*this, sql);
    q.Bind(strKey).Run();
    return ReadFirst<CThrottleRow>(q, ReadThrottle);
}

void CPgStore::PutThrottle(const CThrottleRow& r) {
    // Replaces the whole row under its key. The count of failures is the caller's own sum, not an
    // addition in SQL, so a row read outside the same transaction would overwrite what others
    // counted.
    static const std::string sql =
        Sql("INSERT INTO login_throttle (", s_lpThrottleColumns,
            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (key) DO UPDATE SET "
            "kind = EXCLUDED.kind, group_name = EXCLUDED.group_name, "
            "user_name = EXCLUDED.user_name, address = EXCLUDED.address, "
            "failures = EXCLUDED.failures, last_failure_ms = EXCLUDED.last_failure_ms, "
            "blocked_until_ms = EXCLUDED.blocked_until_ms, reset_at_ms = EXCLUDED.reset_at_ms, "
            "throttled_since_ms = EXCLUDED.throttled_since_ms");
    CQuery(*this, sql)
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

void CPgStore::DeleteThrottle(const std::string& strKey) {
    CQuery(*this, "DELETE FROM login_throttle WHERE key = $1").Bind(strKey).Run();
}

// A read first, so that the common case (nothing ran out) writes nothing.
std::vector<CThrottleRow> CPgStore::TakeEndedThrottles(int64_t nNowMs) {
    {
        CQuery probe(*this, "SELECT 1 FROM login_throttle WHERE reset_at_ms <= $1 LIMIT 1");
        probe.Bind(nNowMs).Run();
        if (probe.Rows() == 0) return {};
    }
    static const std::string sql = Sql(
        "DELETE FROM login_throttle WHERE reset_at_ms <= $1 RETURNING ", s_lpThrottleColumns, "");
    // Deleting and returning in one statement hands an ended throttle to a single caller: of two
    // instances that both passed the probe, only one gets the row. The probe is therefore no more
    // than a shortcut, and its answer may be out of date.
    CQuery q(*this, sql);
    q.Bind(nNowMs).Run();
    return ReadAll<CThrottleRow>(q, ReadThrottle);
}

void CPgStore::InsertDeviceProof(const CDeviceProofRow& r) {
    // A proof with a known token hash is overwritten whole, including its user and both times.
    CQuery(*this,
           "INSERT INTO device_proofs (token_hash, user_id, account_key, issued_at, expires_at) "
           "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (token_hash) DO UPDATE SET "
           "user_id = EXCLUDED.user_id, account_key = EXCLUDED.account_key, "
           "issued_at = EXCLUDED.issued_at, expires_at = EXCLUDED.expires_at")
        .Bind(r.m_strTokenHash)
        .Bind(r.m_nUserId)
        .Bind(r.m_strAccountKey)
        .Bind(r.m_nIssuedAt)
        .Bind(r.m_nExpiresAt)
        .Run();
}

std::optional<CDeviceProofRow> CPgStore::FindDeviceProof(const std::string& strTokenHash) {
    // Returns the proof even when it has expired; expires_at is part of the row for the caller to
    // compare.
    CQuery q(*this,
             "SELECT token_hash, user_id, account_key, issued_at, expires_at FROM device_proofs "
             "WHERE token_hash = $1");
    q.Bind(strTokenHash).Run();
    return ReadFirst<CDeviceProofRow>(q, [](const CQuery& c, int r) {
        CDeviceProofRow d;
        d.m_strTokenHash = c.Bytes(r, 0);
        d.m_nUserId = c.Int(r, 1);
        d.m_strAccountKey = c.Bytes(r, 2);
        d.m_nIssuedAt = c.Int(r, 3);
        d.m_nExpiresAt = c.Int(r, 4);
        return d;
    });
}

void CPgStore::DeleteDeviceProof(const std::string& strTokenHash) {
    CQuery(*this, "DELETE FROM device_proofs WHERE token_hash = $1").Bind(strTokenHash).Run();
}

void CPgStore::DeleteDeviceProofsOfUser(int64_t nUserId) {
    CQuery(*this, "DELETE FROM device_proofs WHERE user_id = $1").Bind(nUserId).Run();
}

void CPgStore::PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) {
    // Drops expired proofs and those beyond the nKeep newest: with nKeep 5 and seven live proofs,
    // the two oldest go. The newest are picked from all of the user's rows, expired ones included,
    // so fewer than nKeep may remain. The token hash breaks ties between equal issue times, and $1
    // is bound once for both uses.
    CQuery(*this,
           "DELETE FROM device_proofs WHERE user_id = $1 AND (expires_at <= $2 OR token_hash "
           "NOT IN (SELECT token_hash FROM device_proofs WHERE user_id = $1 ORDER BY "
           "issued_at DESC, token_hash LIMIT $3))")
        .Bind(nUserId)
        .Bind(nNow)
        .Bind(static_cast<int64_t>(nKeep))
        .Run();
}

void CPgStore::InsertSecurityEvent(CSecurityEventRow& r) {
    // Names and address are stored as text, so an event can also record a name that belongs to no
    // user.
    CQuery q(*this,
             "INSERT INTO security_events (at, kind, group_name, user_name, address, reason, "
             "actor, detail) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id");
    q.Bind(r.m_nAt)
        .Bind(r.m_strKind)
        .Bind(r.m_strGroupName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strAddress)
        .Bind(r.m_strReason)
        .Bind(r.m_strActor)
        .Bind(r.m_strDetail)
        .Run();
    r.m_nId = q.Int(0, 0);
}

// Each absent filter is a NULL parameter that selects everything; names are
// compared without regard to ASCII case, as SQLite's lower() does.
std::vector<CSecurityEventRow> CPgStore::ListSecurityEvents(const CSecurityEventFilter& f) {
    CQuery q(*this,
             "SELECT id, at, kind, group_name, user_name, address, reason, actor, detail "
             "FROM security_events WHERE at >= $1 "
             "AND ($2::text IS NULL OR lower(group_name COLLATE \"C\") = lower($2 COLLATE \"C\")) "
             "AND ($3::text IS NULL OR lower(user_name COLLATE \"C\") = lower($3 COLLATE \"C\")) "
             "AND ($4::text IS NULL OR kind = $4) ORDER BY id");
    q.Bind(f.m_nSince);
    // The order of this list is that of $2, $3 and $4 in the SQL. Each value is bound either as
    // text or as a text NULL, so the statement and its types stay the same for all combinations of
    // filters.
    for (const auto* o : {&f.m_strGroupName, &f.m_strUserName, &f.m_strKind}) {
        if (*o)
            q.Bind(**o);
        else
            q.BindNull();
    }
    q.Run();
    std::vector<CSecurityEventRow> rc;
    for (int r = 0; r < q.Rows(); ++r) {
        CSecurityEventRow e;
        e.m_nId = q.Int(r, 0);
        e.m_nAt = q.Int(r, 1);
        e.m_strKind = q.Bytes(r, 2);
        e.m_strGroupName = q.Bytes(r, 3);
        e.m_strUserName = q.Bytes(r, 4);
        e.m_strAddress = q.Bytes(r, 5);
        e.m_strReason = q.Bytes(r, 6);
        e.m_strActor = q.Bytes(r, 7);
        e.m_strDetail = q.Bytes(r, 8);
        rc.push_back(std::move(e));
    }
    return rc;
}

int CPgStore::DeleteSecurityEventsBefore(int64_t nAt) {
    // Events at exactly nAt are kept, which fits ListSecurityEvents: it includes the time it is
    // given.
    CQuery q(*this, "DELETE FROM security_events WHERE at < $1");
    q.Bind(nAt).Run();
    return static_cast<int>(q.Changed());
}

std::vector<CSessionRow> CPgStore::ListExpiredSessions(int64_t nIdleBefore,
                                                       int64_t nCreatedBefore) {
    // Has the same conditions as DeleteExpiredSessions. Called with the same two times in one
    // Transact, it shows the sessions that the delete will then remove.
    static const std::string sql = Sql("SELECT ", s_lpSessionColumns,
                                       " FROM sessions WHERE last_seen_at < $1 OR created_at < $2");
    CQuery q(*this, sql);
    q.Bind(nIdleBefore).Bind(nCreatedBefore).Run();
    return ReadAll<CSessionRow>(q, ReadSession);
}

// --- the operator's view and the delivery's outcomes

std::vector<CGroupRow> CPgStore::ListGroups() {
    static const std::string sql = Sql("SELECT ", s_lpGroupColumns, " FROM tenants ORDER BY name");
    CQuery q(*this, sql);
    q.Run();
    return ReadAll<CGroupRow>(q, ReadGroup);
}

std::optional<CSessionRow> CPgStore::FindSessionById(int64_t nId) {
    static const std::string sql =
        Sql("SELECT ", s_lpSessionColumns, " FROM sessions WHERE id = $1");
    CQuery q(*this, sql);
    q.Bind(nId).Run();
    return ReadFirst<CSessionRow>(q, ReadSession);
}

void CPgStore::RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                                const std::string& strError) {
    // Setting claimed_until to 0 gives the claim up at once, so from nNextAt on any instance may
    // take the notice. The state stays as it was, and the number of attempts is the caller's
    // count.
    CQuery(*this,
           "UPDATE outbox SET attempts = $1, next_attempt_at = $2, claimed_until = 0, "
           "last_error = $3 WHERE id = $4")
        .Bind(nAttempts)
        .Bind(nNextAt)
        .Bind(strError)
        .Bind(nId)
        .Run();
}

void CPgStore::MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) {
    // State 2 takes the notice out of ClaimOutbox, which wants state 0. The row is kept with its
    // last error and still shows in ListOutbox until DeleteOutbox removes it.
    CQuery(*this,
           "UPDATE outbox SET state = 2, attempts = $1, claimed_until = 0, last_error = $2 "
           "WHERE id = $3")
        .Bind(nAttempts)
        .Bind(strError)
        .Bind(nId)
        .Run();
}

}  // namespace vexoauthd
