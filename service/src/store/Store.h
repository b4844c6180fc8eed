// The service's storage, behind one interface: the embedded SQLite store or a
// PostgreSQL database shared by several instances. Every method fails by
// throwing CStoreError, which request handling answers with an internal error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NameCase.h"
#include "NameForm.h"

namespace vexoauthd {

class CStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The store was busy (a lock held by another process, a serialisation
// failure or deadlock between instances) for longer than the store waits.
// Transact() and single statements retry it themselves within a deadline.
class CStoreBusy : public CStoreError {
public:
    using CStoreError::CStoreError;
};

// One value of a whole-table copy (migrate-store).
struct CStoreValue {
    enum EKind { NUL, INT, TEXT, BLOB } m_eKind = NUL;
    int64_t m_nInt = 0;
    std::string m_strBytes;
};

enum EGroupState { GROUP_ACTIVE = 0, GROUP_INACTIVE = 1, GROUP_MERGED = 2 };

struct CGroupRow {
    int64_t m_nId = 0;
    std::string m_strKeyName;
    std::string m_strName;
    std::string m_strDisplayName;
    int m_nState = GROUP_ACTIVE;
    int m_nPasswordHistoryCount = 0;
    int m_nPasswordExpiryMonth = 0;
    int m_nAccountLockInputErrorCount = 0;
    bool m_bNewDeviceNotification = false;
    std::string m_strNewDeviceNotificationEmail1;
    std::string m_strNewDeviceNotificationEmail2;
    bool m_bSsoConfigured = false;
    bool m_bUseSso = false;
    std::string m_strIssuer;
    std::string m_strUrl;
    std::string m_strCertKey;
};

// A user's tier, UserAuthorityType on the wire.
enum EAuthorityType {
    AUTHORITY_ADMINISTRATOR = 0,
    AUTHORITY_INTERMEDIATE = 1,
    AUTHORITY_GENERAL = 2,
};

// How a session was opened, AccountType on the wire.
enum EAccountType { ACCOUNT_PASSWORD = 0, ACCOUNT_SSO = 1 };

// What a login-history entry records, OperationType on the wire.
enum EHistoryOperation { HISTORY_LOGIN = 0, HISTORY_LOGOUT = 1 };

struct CUserRow {
    int64_t m_nId = 0;
    int64_t m_nGroupId = 0;
    std::string m_strKeyName;
    std::string m_strUserName;
    std::string m_strDisplayName;
    std::string m_strDisplayNameF;
    std::string m_strEMail;
    int m_nAuthorityType = AUTHORITY_GENERAL;
    int m_nDataAccessAuthority = 2;
    bool m_bNewDeviceNotificationFlag = false;
    bool m_bPasswordChangeRequestFlag = false;
    bool m_bAccountLockFlag = false;
    std::string m_strIdpNameId;
    bool m_bAllowVantelAccountLoginFlag = true;
    std::string m_strPasswordHash;  // empty: no password set
    int64_t m_nPasswordChangedAt = 0;
    int m_nFailedCount = 0;
    std::string m_strEncryptionKey;  // 16 raw bytes
    int64_t m_nLastLoginAt = 0;      // 0: never
    std::string m_strOfficeID;
    int m_nUserType = 8;
    std::string m_strEtaxUserID;
    std::string m_strLtaxUserID;
    std::string m_strUserRegistrationNo;
};

struct CSessionRow {
    int64_t m_nId = 0;
    std::string m_strTokenHash;
    std::string m_strLoginKey;
    int64_t m_nUserId = 0;
    int64_t m_nGroupId = 0;
    int64_t m_nCreatedAt = 0;
    int64_t m_nLastSeenAt = 0;
    std::string m_strComputerName;
    std::string m_strIpAddress;
    int m_nAccountType = ACCOUNT_PASSWORD;
};

// A session with its user and its group, as one request's sign-in reads them.
struct CSessionOwners {
    CSessionRow m_session;
    CUserRow m_user;
    CGroupRow m_group;
};

struct CWorkgroupRow {
    int64_t m_nId = 0;
    int64_t m_nGroupId = 0;
    std::string m_strKeyName;
    std::string m_strName;
    std::string m_strDisplayName;
};

enum EServiceKind { SERVICE_APP = 0, SERVICE_TOOL = 1 };

struct CServiceRow {
    int64_t m_nId = 0;
    std::string m_strKeyName;
    int m_nKind = SERVICE_APP;
    std::string m_strName;
};

struct CHistoryRow {
    int64_t m_nId = 0;
    int64_t m_nGroupId = 0;
    std::string m_strUserKeyName;
    std::string m_strUserName;
    std::string m_strUserDisplayName;
    int m_nOperationType = HISTORY_LOGIN;   // EHistoryOperation
    int m_nAccountType = ACCOUNT_PASSWORD;  // EAccountType
    std::string m_strComputerName;
    std::string m_strIpAddress;
    int64_t m_nAt = 0;
};

struct CHistoryFilter {
    int64_t m_nFrom = 0;
    int64_t m_nTo = 0;
    int m_nAccountType = ACCOUNT_PASSWORD;
    std::optional<std::string> m_strUserKeyName;  // absent: every user
};

enum EOutboxState { OUTBOX_PENDING = 0, OUTBOX_FAILED = 2 };

struct COutboxRow {
    int64_t m_nId = 0;
    int64_t m_nGroupId = 0;
    int64_t m_nCreatedAt = 0;
    std::string m_strTo;
    std::string m_strSubject;
    std::string m_strBody;
    // Delivery by the service: tries so far, when the next is due, the last error.
    int m_nState = OUTBOX_PENDING;
    int m_nAttempts = 0;
    int64_t m_nNextAttemptAt = 0;
    std::string m_strLastError;
};

struct CProductState {
    std::string m_strProductKey;  // 16 raw bytes
    bool m_bMaintenance = false;
    int m_nHoursFrom = -1;  // minutes after midnight UTC; -1: always open
    int m_nHoursTo = -1;
};

// --- guessing throttle and security events

// A pair row is one account's failures from one address; a device row the
// failures of logins that came with one known device's proof.
enum EThrottleKind {
    THROTTLE_ADDRESS = 0,
    THROTTLE_ACCOUNT = 1,
    THROTTLE_PAIR = 2,
    THROTTLE_DEVICE = 3
};

// The failure count of one source address or one account (group and user
// name as typed), shared by every instance on the store. Times in ms.
struct CThrottleRow {
    std::string m_strKey;
    int m_nKind = THROTTLE_ADDRESS;
    std::string m_strGroupName;  // account rows: as typed
    std::string m_strUserName;   // account rows: as typed
    std::string m_strAddress;    // the last address a failure came from
    int m_nFailures = 0;
    int64_t m_nLastFailureMs = 0;
    int64_t m_nBlockedUntilMs = 0;    // logins refused before this
    int64_t m_nResetAtMs = 0;         // the count starts over at this time
    int64_t m_nThrottledSinceMs = 0;  // 0: not throttled
};

// A known device: the hash of the proof a client was given after a proven
// password. Its logins of that user are counted apart from everyone else's.
struct CDeviceProofRow {
    std::string m_strTokenHash;
    int64_t m_nUserId = 0;
    std::string m_strAccountKey;  // the throttle's account key it was given for
    int64_t m_nIssuedAt = 0;      // seconds
    int64_t m_nExpiresAt = 0;     // seconds
};

struct CSecurityEventRow {
    int64_t m_nId = 0;
    int64_t m_nAt = 0;  // seconds
    std::string m_strKind;
    std::string m_strGroupName;
    std::string m_strUserName;
    std::string m_strAddress;
    std::string m_strReason;
    std::string m_strActor;  // the administrator, for changes and forced logouts
    std::string m_strDetail;
};

// A name that shares its key with another's: a group's (m_strUserName empty)
// or a user's of the group.
struct CNameTwin {
    std::string m_strGroupName;
    std::string m_strUserName;
    std::string m_strKey;
};

struct CSecurityEventFilter {
    std::optional<std::string> m_strGroupName;  // without regard to ASCII case
    std::optional<std::string> m_strUserName;   // without regard to ASCII case
    std::optional<std::string> m_strKind;
    int64_t m_nSince = 0;
};

class CAuthStore {
public:
    virtual ~CAuthStore() = default;

    // Every method below throws CStoreError (CStoreBusy when the store stayed
    // busy past its deadline); "not found" is nullopt, an empty list, false or
    // 0, never an error. Lists are in the order each line says; ids are the
    // store's own, never reused.

    // Runs fn as one transaction; every change is undone when fn throws. A
    // busy or serialisation failure runs fn again from its start, so fn must
    // not keep what it read in an attempt. Nested calls join the outer one.
    virtual void Transact(const std::function<void()>& fn) = 0;
    // Ends every connection; each later call fails.
    virtual void Close() = 0;
    // How long a request waits for a store that refuses connections (a
    // database restarting) before it fails; stores without connections
    // have nothing to wait for.
    virtual void SetReconnectWait(int nMilliseconds) { (void)nMilliseconds; }

    // Whether init wrote the product row.
    virtual bool IsInitialized() = 0;
    // Writes the product row (once; a second call fails).
    virtual void InitProduct(const std::string& strProductKey) = 0;
    // The product row; fails when the store was never initialised.
    virtual CProductState GetProductState() = 0;
    virtual void SetMaintenance(bool bOn) = 0;
    // Minutes after midnight UTC; -1 and -1: always open.
    virtual void SetServiceHours(int nFrom, int nTo) = 0;

    // Group names, and user names within a group, are one name whatever their
    // letter case or compatibility form: the store keeps each name's key
    // (NameKey: NFKC with Unicode case folding) beside the name as spelled.
    // FindGroupByName and FindUserByName take the exact spelling first, else
    // the one stored name whose key is the typed name's; names that a store
    // already held under one key when this rule came in (its migration lists
    // them, ListNameTwins) so match only their exact spelling. A new group, or
    // a new or renamed user, whose key is another's is refused, and the store
    // itself refuses to hold one. Lists give names as stored.
    // Writes key name, name, display name and state; fills in row.m_nId.
    virtual void InsertGroup(CGroupRow& row) = 0;
    virtual std::optional<CGroupRow> FindGroupByName(const std::string& strName) = 0;
    virtual std::optional<CGroupRow> FindGroupById(int64_t nId) = 0;
    // Every setting of the group but its key name and name (they never change).
    virtual void UpdateGroup(const CGroupRow& row) = 0;

    // Writes every field but the id; fills in row.m_nId.
    virtual void InsertUser(CUserRow& row) = 0;
    virtual std::optional<CUserRow> FindUserByName(int64_t nGroupId,
                                                   const std::string& strName) = 0;
    // Exact key name, within the group.
    virtual std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) = 0;
    virtual std::optional<CUserRow> FindUserById(int64_t nId) = 0;
    // The user of the group with this IdP name id (the lowest id if several;
    // an empty one matches nobody).
    virtual std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) = 0;
    // As FindUserByIdp, by registration number.
    virtual std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                             const std::string& strNo) = 0;
    // Every user of the group, in id order (see ListUsersPage for big groups).
    virtual std::vector<CUserRow> ListUsers(int64_t nGroupId) = 0;
    virtual size_t CountUsers(int64_t nGroupId) { return ListUsers(nGroupId).size(); }
    // At most nLimit users of the group with ids above nAfterId, in id order:
    // a big list is written out a batch at a time, never held whole. This
    // default is correct for any store; a store overrides it to be fast.
    virtual std::vector<CUserRow> ListUsersPage(int64_t nGroupId, int64_t nAfterId, size_t nLimit) {
        std::vector<CUserRow> rc;
        for (auto& u : ListUsers(nGroupId))
            if (u.m_nId > nAfterId && rc.size() < nLimit) rc.push_back(std::move(u));
        return rc;
    }
    // Every field but the id, key name and group (a renamed user's key
    // follows the name). A whole record read earlier: see the narrow writes.
    virtual void UpdateUser(const CUserRow& row) = 0;
    // Narrow writes of a user's row, for the requests that must not write back
    // a record read earlier (a login would undo a password change or a lock
    // made meanwhile). A login: the last-login time, no wrong entries.
    virtual void RecordLogin(int64_t nUserId, int64_t nAt) = 0;
    // The count of wrong entries and the lock flag, nothing else.
    virtual void SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) = 0;
    // A new password (its hash, when, whether it must be changed at the next
    // login), or the same password hashed anew (the time and request stay),
    // only while the stored hash is still lpOldHash: false when another
    // request changed it meanwhile (or the user is gone), and nothing written.
    virtual bool ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                                 const std::string& lpNewHash, int64_t nChangedAt,
                                 bool bChangeRequest) = 0;
    virtual bool ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                                     const std::string& lpNewHash) = 0;
    // Users of the group whose tier is administrator.
    virtual int CountAdministrators(int64_t nGroupId) = 0;
    // Whether another user of the group than nExceptUserId (0: any user) has
    // a name of this key. A store may answer from an index.
    virtual bool IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                                 int64_t nExceptUserId) {
        const std::string key = NameKey(strName);
        for (const CUserRow& u : ListUsers(nGroupId))
            if (u.m_nId != nExceptUserId && NameKey(u.m_strUserName) == key) return true;
        return false;
    }
    // The names held under one key by more than one group, or by more than
    // one user of a group (stored before names were compared by key): group
    // names first, then users by group id; within those by key, then name.
    virtual std::vector<CNameTwin> ListNameTwins() = 0;
    // Whether a group has a name of this key.
    virtual bool IsGroupNameTaken(const std::string& strName) {
        return FindGroupByName(strName).has_value();
    }

    // A user's earlier password hashes: only the newest 64 are kept.
    virtual void AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) = 0;
    // The newest nLimit hashes, newest first.
    virtual std::vector<std::string> ListPasswordHistory(int64_t nUserId, int nLimit) = 0;
    virtual void ClearPasswordHistory(int64_t nUserId) = 0;

    // The computers a user has logged in from (new-device notices).
    virtual bool HasDevice(int64_t nUserId, const std::string& strComputer) = 0;
    // A device known already keeps its first time.
    virtual void AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) = 0;
    virtual void ClearDevices(int64_t nUserId) = 0;

    // A notice to send (pending, no tries yet); fills in row.m_nId.
    virtual void InsertOutbox(COutboxRow& row) = 0;
    // The notices not sent yet, claimed or not, failed included, in id order.
    virtual std::vector<COutboxRow> ListOutbox() = 0;
    virtual void DeleteOutbox(int64_t nId) = 0;
    // Claims up to nLimit unsent, pending notices that are due (not waiting
    // for a retry) and that no one holds (or whose claim ran
    // out) for lpClaimer until nClaimUntil, so that of several instances only
    // one delivers each notice.
    virtual std::vector<COutboxRow> ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                                int64_t nClaimUntil, int nLimit) = 0;
    // Marks a claimed notice sent; false when lpClaimer no longer holds it.
    virtual bool MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) = 0;

    // Records an accepted SSO assertion id of lpIssuer until nKeepUntil and
    // purges the expired ones. False when the id was already accepted, by this
    // or any other instance sharing the store.
    virtual bool RememberAssertion(const std::string& lpIssuer, const std::string& lpAssertionId,
                                   int64_t nKeepUntil, int64_t nNow) = 0;

    // Fills in row.m_nId; a token hash is unique (a second one fails).
    virtual void InsertSession(CSessionRow& row) = 0;
    virtual std::optional<CSessionRow> FindSessionByTokenHash(const std::string& strHash) = 0;
    // The session of the token hash with its user and group in one read;
    // nullopt when there is no such session (or its user or group is gone).
    virtual std::optional<CSessionOwners> FindSessionWithOwners(const std::string& strHash) = 0;
    // Moves the last-seen time forwards only (an earlier nAt changes nothing).
    virtual void TouchSession(int64_t nId, int64_t nAt) = 0;
    virtual void DeleteSession(int64_t nId) = 0;
    // Newest first (by creation, then id).
    virtual std::vector<CSessionRow> ListSessionsOfUser(int64_t nUserId) = 0;
    virtual void DeleteSessionsOfUser(int64_t nUserId) = 0;
    // Removes sessions idle since before nIdleBefore or created before nCreatedBefore.
    virtual void DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) = 0;

    // Workgroup names are exact (letter case counts), unique in a group (a
    // second one fails). Lists are in id order. Fills in row.m_nId.
    virtual void InsertWorkgroup(CWorkgroupRow& row) = 0;
    virtual std::optional<CWorkgroupRow> FindWorkgroupByName(int64_t nGroupId,
                                                             const std::string& strName) = 0;
    virtual std::optional<CWorkgroupRow> FindWorkgroupByKey(int64_t nGroupId,
                                                            const std::string& strKey) = 0;
    virtual std::vector<CWorkgroupRow> ListWorkgroups(int64_t nGroupId) = 0;
    // The workgroups the user is a member of.
    virtual std::vector<CWorkgroupRow> ListWorkgroupsOfUser(int64_t nUserId) = 0;
    // Its name and display name.
    virtual void UpdateWorkgroup(const CWorkgroupRow& row) = 0;
    // With its members and grants.
    virtual void DeleteWorkgroup(int64_t nId) = 0;
    virtual void DeleteAllWorkgroups(int64_t nGroupId) = 0;
    virtual bool IsMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    // A member added twice fails (callers ask IsMember first).
    virtual void AddMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    virtual void RemoveMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    virtual void RemoveUserFromAllWorkgroups(int64_t nUserId) = 0;
    // The members, in user id order.
    virtual std::vector<CUserRow> ListMembers(int64_t nWorkgroupId) = 0;
    virtual size_t CountMembers(int64_t nWorkgroupId) { return ListMembers(nWorkgroupId).size(); }

    // Services (applications and tools) and what a group grants of each.
    // Fills in row.m_nId; a key name is unique.
    virtual void InsertService(CServiceRow& row) = 0;
    virtual std::optional<CServiceRow> FindServiceByKey(const std::string& strKey) = 0;
    // The services of one kind (EServiceKind), in id order.
    virtual std::vector<CServiceRow> ListServices(int nKind) = 0;
    // The group's setting for the service; 3 when it has none.
    virtual int GetGrantSetting(int64_t nGroupId, int64_t nServiceId) = 0;
    // Writes it, or replaces the one there.
    virtual void SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) = 0;
    // The tiers granted, in tier order.
    virtual std::vector<int> ListGrantTiers(int64_t nGroupId, int64_t nServiceId) = 0;
    // Grants (bOn) or withdraws; granting one granted, or withdrawing one not
    // granted, changes nothing. So do the two below.
    virtual void SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) = 0;
    // The workgroup ids granted, in id order.
    virtual std::vector<int64_t> ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                                   bool bOn) = 0;
    // The user ids granted, in id order.
    virtual std::vector<int64_t> ListGrantUsers(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) = 0;
    // The user's grants of every service.
    virtual void DeleteGrantsOfUser(int64_t nUserId) = 0;

    // Login history: fills in row.m_nId.
    virtual void InsertHistory(CHistoryRow& row) = 0;
    // The group's entries from m_nFrom to m_nTo (inclusive, seconds) of the
    // filter's account type (and user), in time order, then id order.
    virtual std::vector<CHistoryRow> ListHistory(int64_t nGroupId,
                                                 const CHistoryFilter& filter) = 0;
    // Removes what ListHistory would give; returns how many.
    virtual int DeleteHistory(int64_t nGroupId, const CHistoryFilter& filter) = 0;
    // How many ListHistory would give.
    virtual size_t CountHistory(int64_t nGroupId, const CHistoryFilter& filter) {
        return ListHistory(nGroupId, filter).size();
    }

    // Whole tables, for moving a store to another database (StoreCopy.h).
    // Table and column names are those of StoreCopy.h only.
    // The schema version, the same number on both stores for one schema.
    virtual int SchemaVersion() = 0;
    virtual int64_t CountRows(const std::string& lpTable) = 0;
    // Calls fn with the column names once, then with each row in id order.
    virtual void ReadTable(const std::string& lpTable,
                           const std::function<void(const std::vector<std::string>&)>& onColumns,
                           const std::function<void(const std::vector<CStoreValue>&)>& onRow) = 0;
    // Inserts one row with the columns given (its id included), past the
    // store's own refusals of names that are kept apart.
    virtual void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                          const std::vector<CStoreValue>& rcValues) = 0;
    // After rows were written with their ids: new rows get ids above them.
    virtual void FinishCopy() = 0;

    // --- guessing throttle and security events
    // The row of a key (an address, an account or a pair of them).
    virtual std::optional<CThrottleRow> FindThrottle(const std::string& strKey) = 0;
    // Inserts the row or replaces the one of its key.
    virtual void PutThrottle(const CThrottleRow& row) = 0;
    // Nothing to delete is no error.
    virtual void DeleteThrottle(const std::string& strKey) = 0;
    // Removes and returns the rows whose count has run out (reset at or before nNowMs).
    virtual std::vector<CThrottleRow> TakeEndedThrottles(int64_t nNowMs) = 0;
    // Known devices. Every proof of a user ends with DeleteDeviceProofsOfUser;
    // PruneDeviceProofs removes the user's expired ones and all but the nKeep
    // newest.
    virtual void InsertDeviceProof(const CDeviceProofRow& row) = 0;
    virtual std::optional<CDeviceProofRow> FindDeviceProof(const std::string& strTokenHash) = 0;
    virtual void DeleteDeviceProof(const std::string& strTokenHash) = 0;
    virtual void DeleteDeviceProofsOfUser(int64_t nUserId) = 0;
    virtual void PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) = 0;
    // Fills in row.m_nId.
    virtual void InsertSecurityEvent(CSecurityEventRow& row) = 0;
    // The events the filter takes (names without regard to ASCII case, at or
    // after m_nSince), in the order they were written.
    virtual std::vector<CSecurityEventRow> ListSecurityEvents(const CSecurityEventFilter& f) = 0;
    // Removes the events written before nAt (seconds); returns how many.
    virtual int DeleteSecurityEventsBefore(int64_t nAt) = 0;
    // The sessions that DeleteExpiredSessions would remove.
    virtual std::vector<CSessionRow> ListExpiredSessions(int64_t nIdleBefore,
                                                         int64_t nCreatedBefore) = 0;

    // The operator's view of the store (status, list-groups, list-sessions).
    // Every group, by name (the store's text order).
    virtual std::vector<CGroupRow> ListGroups() = 0;
    virtual std::optional<CSessionRow> FindSessionById(int64_t nId) = 0;

    // Delivery of the outbox by the service (ClaimOutbox and MarkOutboxSent
    // above hand notices out and close them): a failed send is tried again
    // at nNextAt, or kept as failed for the operator to see.
    virtual void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                                  const std::string& strError) = 0;
    virtual void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) = 0;
};

}  // namespace vexoauthd
