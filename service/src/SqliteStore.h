// The embedded store: one SQLite file in WAL mode with foreign keys on,
// versioned migrations, and prepared statements only.
#pragma once

#include "Store.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Implements the CAuthStore interface on SQLite. A store comes only from the static factories, and
// callers then work through the overrides. The private part gives the calling thread its own
// connection through Conn(), turns SQL into statements with Prepare and leaves through Fail when a
// step can't go on. Threads share the path, the open flags, the list of connections and the write
// lock, while transaction depth and prepared statements belong to one connection.
struct sqlite3;
struct sqlite3_stmt;

namespace vexoauthd {

// Its mutex members make the store neither copyable nor movable, which is why the factories hand
// out a unique_ptr.
class CSqliteStore final : public CAuthStore {
public:
    // Opens (bCreate: creates) the file and brings its schema up to date.
    static std::unique_ptr<CSqliteStore> Open(const std::string& lpPath, bool bCreate,
                                              std::string& strError);
    ~CSqliteStore() override;
    int SchemaVersion() override;
    // Static, so the newest version this build knows can be compared with SchemaVersion(), which
    // is asked of one open store.
    static int LatestSchemaVersion();
    // A new store whose schema stops at nVersion, for tests of the migrations
    // after it; and the version before the one that stops letter case from
    // telling names apart.
    static std::unique_ptr<CSqliteStore> CreateAtVersion(const std::string& lpPath, int nVersion,
                                                         std::string& strError);
    static int VersionBeforeNamesWithoutCase();

    // A SQLite transaction belongs to a connection, and connections here belong to threads. Store
    // calls made inside fn must therefore run on the calling thread: work handed to another thread
    // would use that thread's connection and fall outside the transaction.
    void Transact(const std::function<void()>& fn) override;
    void Close() override;

    bool IsInitialized() override;
    void InitProduct(const std::string& strProductKey) override;
    CProductState GetProductState() override;
    void SetMaintenance(bool bOn) override;
    void SetServiceHours(int nFrom, int nTo) override;

    void InsertGroup(CGroupRow& row) override;
    std::optional<CGroupRow> FindGroupByName(const std::string& strName) override;
    std::optional<CGroupRow> FindGroupById(int64_t nId) override;
    void UpdateGroup(const CGroupRow& row) override;

    void InsertUser(CUserRow& row) override;
    std::optional<CUserRow> FindUserByName(int64_t nGroupId, const std::string& strName) override;
    std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) override;
    std::optional<CUserRow> FindUserById(int64_t nId) override;
    std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) override;
    std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                     const std::string& strNo) override;
    std::vector<CUserRow> ListUsers(int64_t nGroupId) override;
    size_t CountUsers(int64_t nGroupId) override;
    // Pages continue from the id of the last user seen, not from a row offset, so a user removed
    // between two calls doesn't shift the next page.
    std::vector<CUserRow> ListUsersPage(int64_t nGroupId, int64_t nAfterId, size_t nLimit) override;
    void UpdateUser(const CUserRow& row) override;
    void RecordLogin(int64_t nUserId, int64_t nAt) override;
    void SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) override;
    // Takes the old hash beside the new one and returns a bool, so a caller whose copy of the hash
    // is out of date can be told that nothing was replaced. Check the result.
    bool ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                         const std::string& lpNewHash, int64_t nChangedAt,
                         bool bChangeRequest) override;
    bool ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                             const std::string& lpNewHash) override;
    int CountAdministrators(int64_t nGroupId) override;
    bool IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                         int64_t nExceptUserId) override;
    bool IsGroupNameTaken(const std::string& strName) override;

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
    // Takes the claimer as ClaimOutbox does, so pass the same string to both. The bool lets a
    // sender learn that the row was no longer its own to mark.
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
    size_t CountHistory(int64_t nGroupId, const CHistoryFilter& filter) override;

    int64_t CountRows(const std::string& lpTable) override;
    // Rows are handed over one at a time through onRow, so a caller can copy a table without
    // holding all of it in memory.
    void ReadTable(const std::string& lpTable,
                   const std::function<void(const std::vector<std::string>&)>& onColumns,
                   const std::function<void(const std::vector<CStoreValue>&)>& onRow) override;
    // Columns and values are paired by position, so both vectors need the same length and order.
    void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                  const std::vector<CStoreValue>& rcValues) override;
    // Empty because rows put in by WriteRow need no closing step in this store.
    void FinishCopy() override {}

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
    // Takes the same two limits as DeleteExpiredSessions. To act on the sessions about to go, list
    // and delete with the same values; limits taken afresh from the clock could delete a session
    // that was never listed.
    std::vector<CSessionRow> ListExpiredSessions(int64_t nIdleBefore,
                                                 int64_t nCreatedBefore) override;

    std::vector<CGroupRow> ListGroups() override;
    std::optional<CSessionRow> FindSessionById(int64_t nId) override;
    void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                          const std::string& strError) override;
    void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) override;

    // Only declared here, which keeps its details out of the header. As a nested class it may use
    // the private members below.
    class CStatement;

private:
    CSqliteStore();
    // One connection per thread that uses the store, so that readers run in
    // parallel on the WAL; writers take m_writeMutex and queue here rather
    // than in SQLite's sleeping busy handler.
    struct CConnection {
        sqlite3* m_pDb = nullptr;
        // Recursive because calls nest on one thread: the function given to Transact calls other
        // store methods, and each locks again. A plain mutex would deadlock there.
        std::recursive_mutex m_mutex;  // held by each call; Close waits for it
        // 0 outside a transaction, 1 in the outermost Transact, 2 in one nested inside it. SQLite
        // rejects a BEGIN within an open transaction, so a nested call has to be told apart from
        // the first.
        int m_nDepth = 0;              // how deep in Transact this thread is
        // Statements are tied to the connection that prepared them, so they can't be shared
        // between threads' entries. They must be finalized before the connection closes, as
        // sqlite3_close otherwise returns SQLITE_BUSY.
        std::map<std::string, sqlite3_stmt*> m_mapStatements;
    };
    // This thread's connection, opened on first use.
    CConnection& Conn();
    // May open a connection as a side effect, through Conn(). Don't pass the pointer to another
    // thread.
    sqlite3* Db() { return Conn().m_pDb; }
    bool Connect(CConnection& c, bool bFirst, std::string& strError);
    sqlite3_stmt* Prepare(CConnection& c, const char* lpSql);
    void Exec(const char* lpSql);
    void Migrate();
    // Takes a target so that CreateAtVersion can stop short of the latest schema.
    void MigrateTo(int nTarget);
    // Never returns, so callers need no return statement after it; letting control fall out of its
    // body would be undefined behaviour.
    [[noreturn]] void Fail(const char* lpWhat);

    // Kept with the flags below because connections are still opened after Open has returned,
    // whenever a new thread first uses the store.
    std::string m_strPath;
    int m_nOpenFlags = 0;
    // A new store may be allocated where a destroyed one stood. Anything a thread remembers by
    // address could then lead it to the old store's connection; this number tells the two apart.
    const uint64_t m_nInstance;  // never reused, unlike the object's address
    std::mutex m_poolMutex;
    // Lets Close reach connections that other threads opened. Holding pointers also keeps each
    // CConnection in place when the vector grows, so references returned by Conn() stay valid.
    std::vector<std::shared_ptr<CConnection>> m_rcConnections;
    // Shares the lock of the list so that a thread can't add a connection just after Close has
    // gone through it.
    bool m_bClosed = false;  // under m_poolMutex
    // Not recursive, unlike the connection's mutex: a nested Transact must not lock it again. It
    // orders writers of this object only; another process on the same file still meets SQLite's
    // own lock.
    std::mutex m_writeMutex;
};

}  // namespace vexoauthd
