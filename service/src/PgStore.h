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

    bool IsInitialized() override;
    void InitProduct(const std::string& strProductKey) override;
    CProductState GetProductState() override;
    void SetMaintenance(bool bOn) override;
    void SetServiceHours(int nFrom, int nTo) override;

    void AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) override;
    std::vector<std::string> ListPasswordHistory(int64_t nUserId, int nLimit) override;
    void ClearPasswordHistory(int64_t nUserId) override;

    bool HasDevice(int64_t nUserId, const std::string& strComputer) override;
    void AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) override;
    void ClearDevices(int64_t nUserId) override;

    void InsertOutbox(COutboxRow& row) override;
    std::vector<COutboxRow> ListOutbox() override;
    void DeleteOutbox(int64_t nId) override;
    std::vector<COutboxRow> ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                        int64_t nClaimUntil, int nLimit) override;
    bool MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) override;
    bool RememberAssertion(const std::string& lpIssuer, const std::string& lpAssertionId,
                           int64_t nKeepUntil, int64_t nNow) override;

    void InsertHistory(CHistoryRow& row) override;
    std::vector<CHistoryRow> ListHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    int DeleteHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    size_t CountHistory(int64_t nGroupId, const CHistoryFilter& filter) override;

    int SchemaVersion() override;
    int64_t CountRows(const std::string& lpTable) override;
    void ReadTable(const std::string& lpTable,
                   const std::function<void(const std::vector<std::string>&)>& onColumns,
                   const std::function<void(const std::vector<CStoreValue>&)>& onRow) override;
    void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                  const std::vector<CStoreValue>& rcValues) override;
    void FinishCopy() override;

    void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                          const std::string& strError) override;
    void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) override;

    // --- guessing throttle and security events
    std::optional<CThrottleRow> FindThrottle(const std::string& strKey) override;
    void PutThrottle(const CThrottleRow& row) override;
    void DeleteThrottle(const std::string& strKey) override;
    std::vector<CThrottleRow> TakeEndedThrottles(int64_t nNowMs) override;
    void InsertSecurityEvent(CSecurityEventRow& row) override;
    std::vector<CSecurityEventRow> ListSecurityEvents(const CSecurityEventFilter& f) override;
    int DeleteSecurityEventsBefore(int64_t nAt) override;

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
