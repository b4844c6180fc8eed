// The shared store: a PostgreSQL database that several instances of the
// service use at once, over libpq. The schema and its versioned migrations
// follow the SQLite store's; every transaction runs SERIALIZABLE, so the rules
// that read before they write (the last administrator, unique names, seats,
// password history) hold across instances, and a serialisation failure or
// deadlock is retried from the start within a deadline.
#pragma once

#include "StoreCore.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexoauthd {

class CPgStore final : public CStoreCore<CPgStore> {
public:
    // lpUri: a postgresql:// (or postgres://) connection URI. The password is
    // never part of it: libpq reads PGPASSWORD or PGPASSFILE (~/.pgpass), or
    // lpPasswordFile when given. bCreate: the database must hold no schema yet.
    static std::unique_ptr<CPgStore> Open(const std::string& lpUri,
                                          const std::string& lpPasswordFile, bool bCreate,
                                          std::string& strError);
    ~CPgStore() override;
    static int LatestSchemaVersion();
    // A new store whose schema stops at nVersion, for tests of the migrations
    // after it; and the version before names are compared by their folded key.
    static std::unique_ptr<CPgStore> CreateAtVersion(const std::string& lpUri, int nVersion,
                                                     std::string& strError);
    static int VersionBeforeNameKeys();

    void Transact(const std::function<void()>& fn) override;
    void Close() override;
    // A connection refused (the database restarting) is tried again for up
    // to this long before the request fails.
    void SetReconnectWait(int nMilliseconds) override;

    int SchemaVersion() override;
    void ReadTable(const std::string& lpTable,
                   const std::function<void(const std::vector<std::string>&)>& onColumns,
                   const std::function<void(const std::vector<CStoreValue>&)>& onRow) override;
    void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                  const std::vector<CStoreValue>& rcValues) override;
    void FinishCopy() override;

    // --- guessing throttle and security events

    struct CConnection;
    class CQuery;
    using CStatement = CQuery;
    static constexpr const char* kTextInBytes = " COLLATE \"C\"";

private:
    friend class CStoreCore<CPgStore>;
    // Each statement takes its connection itself.
    static int Hold() { return 0; }
    CPgStore() = default;
    std::unique_ptr<CConnection> Connect(std::string& strError);
    // Connect, tried again until the reconnect wait has passed.
    std::unique_ptr<CConnection> ConnectWaiting(std::string& strError);
    // The connection of this thread's open transaction, else one from the pool.
    CConnection* Acquire(bool& bPooled);
    void Release(CConnection* pConn, bool bBroken);
    CConnection* CurrentTransaction();
    // nTarget < 0: the latest version.
    static std::unique_ptr<CPgStore> OpenAt(const std::string& lpUri,
                                            const std::string& lpPasswordFile, bool bCreate,
                                            int nTarget, std::string& strError);
    // True when it gave names their keys (the caller then reports the twins).
    bool Migrate(CConnection& conn, int nTarget);
    void FillNameKeys(CConnection& conn);

    std::string m_strConnInfo;
    std::string m_strPassword;
    std::mutex m_mutex;
    std::condition_variable m_cvIdle;
    std::vector<std::unique_ptr<CConnection>> m_rcIdle;
    size_t m_nOpen = 0;
    size_t m_nMaxConnections = 16;
    std::atomic<int> m_nReconnectWaitMs{2000};
    std::map<std::thread::id, CConnection*> m_mapInTransaction;
    bool m_bClosed = false;
};

}  // namespace vexoauthd
