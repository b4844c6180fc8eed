// The shared store: a PostgreSQL database that several instances of the
// service use at once, over libpq. The schema and its versioned migrations
// follow the SQLite store's; every transaction runs SERIALIZABLE, so the rules
// that read before they write (the last administrator, unique names, seats,
// password history) hold across instances, and a serialisation failure or
// deadlock is retried from the start within a deadline.
#pragma once

#include "Store.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexoauthd {

// Threads borrow libpq connections from a small pool, and a map ties each thread with an open
// transaction to the connection that runs it. A store method called inside Transact's callback
// therefore joins that transaction without being passed anything, but only on the same thread:
// work handed to another thread runs outside it. Objects come from Open, since the constructor is
// private.
class CPgStore final : public CAuthStore {
public:
    // lpUri: a postgresql:// (or postgres://) connection URI. The password is
    // never part of it: libpq reads PGPASSWORD or PGPASSFILE (~/.pgpass), or
    // lpPasswordFile when given. bCreate: the database must hold no schema yet.
    static std::unique_ptr<CPgStore> Open(const std::string& lpUri,
                                          const std::string& lpPasswordFile, bool bCreate,
                                          std::string& strError);
    // Must be defined where CConnection is a complete type, because m_rcIdle holds unique_ptrs to
    // it. Defaulting the destructor here would not compile.
    ~CPgStore() override;
    // Static, so the version this build knows can be asked for without a database; SchemaVersion
    // needs an open store.
    static int LatestSchemaVersion();

    // fn can run more than once, because a serialisation failure starts the whole transaction
    // again. It should change nothing outside the database that a second run would spoil: a lambda
    // that appends to a captured vector must clear it first, or two rows read twice become four.
    // Mail, network calls and the like belong after Transact has returned.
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

    void InsertGroup(CGroupRow& row) override;
    std::optional<CGroupRow> FindGroupByName(const std::string& strName) override;
    // The answer holds only inside the transaction that asked. Check and insert belong in one
    // Transact, otherwise another instance can take the name between the two steps.
    bool IsGroupNameTaken(const std::string& strName) override;
    std::optional<CGroupRow> FindGroupById(int64_t nId) override;
    void UpdateGroup(const CGroupRow& row) override;

    void InsertUser(CUserRow& row) override;
    std::optional<CUserRow> FindUserByName(int64_t nGroupId, const std::string& strName) override;
    bool IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                         int64_t nExceptUserId) override;
    std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) override;
    std::optional<CUserRow> FindUserById(int64_t nId) override;
    std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) override;
    std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                     const std::string& strNo) override;
    std::vector<CUserRow> ListUsers(int64_t nGroupId) override;
    void UpdateUser(const CUserRow& row) override;
    void RecordLogin(int64_t nUserId, int64_t nAt) override;
    void SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) override;
    bool ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                         const std::string& lpNewHash, int64_t nChangedAt,
                         bool bChangeRequest) override;
    bool ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                             const std::string& lpNewHash) override;
    // Call it in the same Transact as the change that depends on it. With two administrators left
    // and two instances each removing one, separate steps would let both read 2 and leave 0; under
    // SERIALIZABLE one of them fails, runs again and reads 1.
    int CountAdministrators(int64_t nGroupId) override;

    void AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) override;
    // The reuse check reads this list before AddPasswordHistory adds to it, so both go in one
    // transaction with the password change.
    std::vector<std::string> ListPasswordHistory(int64_t nUserId, int nLimit) override;
    void ClearPasswordHistory(int64_t nUserId) override;

    bool HasDevice(int64_t nUserId, const std::string& strComputer) override;
    void AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) override;
    void ClearDevices(int64_t nUserId) override;

    void InsertOutbox(COutboxRow& row) override;
    std::vector<COutboxRow> ListOutbox() override;
    void DeleteOutbox(int64_t nId) override;
    // The claimer is named here and again in MarkOutboxSent, while RetryOutboxLater and
    // MarkOutboxFailed identify the row by its id alone.
    std::vector<COutboxRow> ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                        int64_t nClaimUntil, int nLimit) override;
    bool MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) override;
    bool RememberAssertion(const std::string& lpIssuer, const std::string& lpAssertionId,
                           int64_t nKeepUntil, int64_t nNow) override;

    void InsertSession(CSessionRow& row) override;
    std::optional<CSessionRow> FindSessionByTokenHash(const std::string& strHash) override;
    std::optional<CSessionOwners> FindSessionWithOwners(const std::string& strHash) override;
    void TouchSession(int64_t nId, int64_t nAt) override;
    void DeleteSession(int64_t nId) override;
    std::vector<CSessionRow> ListSessionsOfUser(int64_t nUserId) override;
    void DeleteSessionsOfUser(int64_t nUserId) override;
    void DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) override;

    void InsertWorkgroup(CWorkgroupRow& row) override;
    std::optional<CWorkgroupRow> FindWorkgroupByName(int64_t nGroupId,
                                                     const std::string& strName) override;
    std::optional<CWorkgroupRow> FindWorkgroupByKey(int64_t nGroupId,
                                                    const std::string& strKey) override;
    std::vector<CWorkgroupRow> ListWorkgroups(int64_t nGroupId) override;
    std::vector<CWorkgroupRow> ListWorkgroupsOfUser(int64_t nUserId) override;
    void UpdateWorkgroup(const CWorkgroupRow& row) override;
    void DeleteWorkgroup(int64_t nId) override;
    void DeleteAllWorkgroups(int64_t nGroupId) override;
    bool IsMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void AddMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void RemoveMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void RemoveUserFromAllWorkgroups(int64_t nUserId) override;
    std::vector<CUserRow> ListMembers(int64_t nWorkgroupId) override;
    size_t CountMembers(int64_t nWorkgroupId) override;

    void InsertService(CServiceRow& row) override;
    std::optional<CServiceRow> FindServiceByKey(const std::string& strKey) override;
    std::vector<CServiceRow> ListServices(int nKind) override;
    int GetGrantSetting(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) override;
    std::vector<int> ListGrantTiers(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) override;
    std::vector<int64_t> ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                           bool bOn) override;
    std::vector<int64_t> ListGrantUsers(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) override;
    void DeleteGrantsOfUser(int64_t nUserId) override;

    void InsertHistory(CHistoryRow& row) override;
    std::vector<CHistoryRow> ListHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    int DeleteHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    // Takes the same filter type as ListHistory and DeleteHistory, so one filter object can serve
    // all three. The count and a later delete are sure to see the same rows only within one
    // Transact.
    size_t CountHistory(int64_t nGroupId, const CHistoryFilter& filter) override;

    int SchemaVersion() override;
    int64_t CountRows(const std::string& lpTable) override;
    void ReadTable(const std::string& lpTable,
                   const std::function<void(const std::vector<std::string>&)>& onColumns,
                   const std::function<void(const std::vector<CStoreValue>&)>& onRow) override;
    // Names and values are parallel lists: the value at position i belongs to the column at
    // position i, so both must have the same length and order.
    void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                  const std::vector<CStoreValue>& rcValues) override;
    void FinishCopy() override;

    std::vector<CGroupRow> ListGroups() override;
    std::optional<CSessionRow> FindSessionById(int64_t nId) override;
    void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                          const std::string& strError) override;
    void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) override;

    // --- guessing throttle and security events
    std::optional<CThrottleRow> FindThrottle(const std::string& strKey) override;
    void PutThrottle(const CThrottleRow& row) override;
    void DeleteThrottle(const std::string& strKey) override;
    std::vector<CThrottleRow> TakeEndedThrottles(int64_t nNowMs) override;
    void InsertDeviceProof(const CDeviceProofRow& row) override;
    std::optional<CDeviceProofRow> FindDeviceProof(const std::string& strTokenHash) override;
    void DeleteDeviceProof(const std::string& strTokenHash) override;
    void DeleteDeviceProofsOfUser(int64_t nUserId) override;
    void PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) override;
    void InsertSecurityEvent(CSecurityEventRow& row) override;
    std::vector<CSecurityEventRow> ListSecurityEvents(const CSecurityEventFilter& f) override;
    int DeleteSecurityEventsBefore(int64_t nAt) override;
    std::vector<CSessionRow> ListExpiredSessions(int64_t nIdleBefore,
                                                 int64_t nCreatedBefore) override;

    // Only declared here, which keeps libpq's header out of the files that include this one. Code
    // that creates or destroys a CConnection needs the full definition.
    struct CConnection;
    class CQuery;

private:
    // Private, so std::make_unique cannot build the object; Open, as a member, can call it
    // directly.
    CPgStore() = default;
    std::unique_ptr<CConnection> Connect(std::string& strError);
    // Connect, tried again until the reconnect wait has passed.
    std::unique_ptr<CConnection> ConnectWaiting(std::string& strError);
    // The connection of this thread's open transaction, else one from the pool.
    CConnection* Acquire(bool& bPooled);
    // Meant for connections that Acquire reported through bPooled. A transaction's connection is
    // still in use by the surrounding Transact; putting it back midway would let another thread
    // run its statements inside that transaction.
    void Release(CConnection* pConn, bool bBroken);
    // Looks at state shared by all threads, and std::map has no locking of its own, so the lookup
    // needs m_mutex.
    CConnection* CurrentTransaction();
    // Works on the connection it is handed, so it does not depend on the pool having one.
    void Migrate(CConnection& conn);

    // Kept after Open because Connect takes no URI: connections made later, for example after a
    // database restart, are built from what the object remembers.
    std::string m_strConnInfo;
    std::string m_strPassword;
    // Guards the pool, its counters, the transaction map and the closed flag, which must change
    // together. Holding it during a query or a reconnect wait would stall the other threads.
    std::mutex m_mutex;
    // A wait on it has to recheck its condition after waking, since wake-ups can be spurious, and
    // has to look at m_bClosed too, or a thread could sleep on after Close.
    std::condition_variable m_cvIdle;
    std::vector<std::unique_ptr<CConnection>> m_rcIdle;
    // Differs from m_rcIdle.size(), which leaves out connections on loan: with 16 open and 3 idle,
    // 13 are in use. A connection that is dropped must be taken off this count, or the limit fills
    // up with connections that no longer exist.
    size_t m_nOpen = 0;
    // The limit is per store object, not per database: three instances can hold 48 connections
    // together, which PostgreSQL's max_connections has to allow for.
    size_t m_nMaxConnections = 16;
    // Atomic, so SetReconnectWait can change it while other threads read it without m_mutex. The
    // default is 2 seconds.
    std::atomic<int> m_nReconnectWaitMs{2000};
    // The pointers do not own their connections. An entry must go before its connection is
    // released or destroyed, also when fn throws: thread ids can be reused, and a stale entry
    // would hand a new thread a connection that is not its own.
    std::map<std::thread::id, CConnection*> m_mapInTransaction;
    bool m_bClosed = false;
};

}  // namespace vexoauthd
