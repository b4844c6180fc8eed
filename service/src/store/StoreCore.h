#pragma once
// What the two stores share: the methods whose SQL is the same on SQLite and
// PostgreSQL, written once over the driver's statement type. A driver
// (CSqliteStore, CPgStore) derives from CStoreCore<itself> and keeps its
// connections, retries, schema and the methods whose SQL differs. It gives:
//   CStatement(driver, sql): parameters "?" (or "?n"), bound in order with
//     Bind and BindBlob; Run(); Step() to the next row, false when done;
//     Int(c), Text(c), Blob(c) of that row; Changed(), the rows it changed.
//   Hold(): what one method holds while it runs (SQLite: its connection).
//   kTextInBytes: what orders text by its bytes ("" or " COLLATE \"C\"").

#include <string>
#include <vector>

#include "NameForm.h"
#include "Store.h"
#include "StoreBinding.h"

namespace vexoauthd {

template <class TDriver>
class CStoreCore : public CAuthStore {
public:
    // --- groups

    void InsertGroup(CGroupRow& g) override;

    // The exact spelling first, else the only name of the same key: of names
    // held under one key, none is taken for another spelling.
    std::optional<CGroupRow> FindGroupByName(const std::string& strName) override;

    bool IsGroupNameTaken(const std::string& strName) override;

    std::optional<CGroupRow> FindGroupById(int64_t nId) override;

    void UpdateGroup(const CGroupRow& g) override;

    std::vector<CGroupRow> ListGroups() override;

    std::vector<CNameTwin> ListNameTwins() override;

    // --- users

    void InsertUser(CUserRow& u) override;

    // A renamed user's key follows the name; a row whose name stays keeps its
    // key and its twin mark (a name the migration kept apart).
    void UpdateUser(const CUserRow& u) override;

    // As FindGroupByName: the exact spelling, else the only one of the same key.
    std::optional<CUserRow> FindUserByName(int64_t nGroupId, const std::string& strName) override;

    bool IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                         int64_t nExceptUserId) override;

    std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) override;
    std::optional<CUserRow> FindUserById(int64_t nId) override;
    std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) override;
    std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                     const std::string& strNo) override;

    std::vector<CUserRow> ListUsers(int64_t nGroupId) override;

    size_t CountUsers(int64_t nGroupId) override;

    int CountAdministrators(int64_t nGroupId) override;

    void RecordLogin(int64_t nUserId, int64_t nAt) override;

    void SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) override;

    bool ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                         const std::string& lpNewHash, int64_t nChangedAt,
                         bool bChangeRequest) override;

    bool ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                             const std::string& lpNewHash) override;

    // --- sessions

    // Fills in the new session's id.
    void InsertSession(CSessionRow& row) override;
    std::optional<CSessionRow> FindSessionByTokenHash(const std::string& strHash) override;
    std::optional<CSessionOwners> FindSessionWithOwners(const std::string& strHash) override;
    std::optional<CSessionRow> FindSessionById(int64_t nId) override;
    // Only forwards: of requests of one session at once (or of two instances),
    // the later time stays, and the others change nothing.
    void TouchSession(int64_t nId, int64_t nAt) override;
    void DeleteSession(int64_t nId) override;
    // Newest first.
    std::vector<CSessionRow> ListSessionsOfUser(int64_t nUserId) override;
    void DeleteSessionsOfUser(int64_t nUserId) override;
    void DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) override;
    std::vector<CSessionRow> ListExpiredSessions(int64_t nIdleBefore,
                                                 int64_t nCreatedBefore) override;

    // --- workgroups and their members (lists in id order)

    void InsertWorkgroup(CWorkgroupRow& row) override;
    // Exact spelling.
    std::optional<CWorkgroupRow> FindWorkgroupByName(int64_t nGroupId,
                                                     const std::string& strName) override;
    std::optional<CWorkgroupRow> FindWorkgroupByKey(int64_t nGroupId,
                                                    const std::string& strKey) override;
    std::vector<CWorkgroupRow> ListWorkgroups(int64_t nGroupId) override;
    std::vector<CWorkgroupRow> ListWorkgroupsOfUser(int64_t nUserId) override;
    // Its name and display name.
    void UpdateWorkgroup(const CWorkgroupRow& row) override;
    // Its members and grants go with it.
    void DeleteWorkgroup(int64_t nId) override;
    void DeleteAllWorkgroups(int64_t nGroupId) override;
    bool IsMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void AddMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void RemoveMember(int64_t nWorkgroupId, int64_t nUserId) override;
    void RemoveUserFromAllWorkgroups(int64_t nUserId) override;
    std::vector<CUserRow> ListMembers(int64_t nWorkgroupId) override;
    size_t CountMembers(int64_t nWorkgroupId) override;

    // --- services and the grants of a group (lists in id or tier order)

    void InsertService(CServiceRow& row) override;
    std::optional<CServiceRow> FindServiceByKey(const std::string& strKey) override;
    std::vector<CServiceRow> ListServices(int nKind) override;
    // 3 when the group has no setting for the service.
    int GetGrantSetting(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) override;
    std::vector<int> ListGrantTiers(int64_t nGroupId, int64_t nServiceId) override;
    // Setting one that is set, or clearing one that is not, changes nothing.
    void SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) override;
    std::vector<int64_t> ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                           bool bOn) override;
    std::vector<int64_t> ListGrantUsers(int64_t nGroupId, int64_t nServiceId) override;
    void SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) override;
    void DeleteGrantsOfUser(int64_t nUserId) override;

    // --- the product row (one, id 1)

    bool IsInitialized() override;
    void InitProduct(const std::string& strProductKey) override;
    CProductState GetProductState() override;
    void SetMaintenance(bool bOn) override;
    void SetServiceHours(int nFrom, int nTo) override;

    // --- password history (newest first; at most 64 kept) and known devices

    void AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) override;
    std::vector<std::string> ListPasswordHistory(int64_t nUserId, int nLimit) override;
    void ClearPasswordHistory(int64_t nUserId) override;
    bool HasDevice(int64_t nUserId, const std::string& strComputer) override;
    // A device known already keeps its first time.
    void AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) override;
    void ClearDevices(int64_t nUserId) override;

    // --- the outbox (in id order) and accepted SSO assertions

    void InsertOutbox(COutboxRow& row) override;
    std::vector<COutboxRow> ListOutbox() override;
    void DeleteOutbox(int64_t nId) override;
    // One statement in one transaction: of instances claiming at once, each
    // notice goes to one. In id order.
    std::vector<COutboxRow> ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                        int64_t nClaimUntil, int nLimit) override;
    bool MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) override;
    void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                          const std::string& strError) override;
    void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) override;
    bool RememberAssertion(const std::string& lpIssuer, const std::string& lpAssertionId,
                           int64_t nKeepUntil, int64_t nNow) override;

    // --- the guessing throttle and security events

    std::optional<CThrottleRow> FindThrottle(const std::string& strKey) override;
    void PutThrottle(const CThrottleRow& row) override;
    void DeleteThrottle(const std::string& strKey) override;
    // One statement: of two instances, each ended row goes to one of them.
    std::vector<CThrottleRow> TakeEndedThrottles(int64_t nNowMs) override;
    void InsertDeviceProof(const CDeviceProofRow& row) override;
    std::optional<CDeviceProofRow> FindDeviceProof(const std::string& strTokenHash) override;
    void DeleteDeviceProof(const std::string& strTokenHash) override;
    void DeleteDeviceProofsOfUser(int64_t nUserId) override;
    void PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) override;
    void InsertSecurityEvent(CSecurityEventRow& row) override;
    std::vector<CSecurityEventRow> ListSecurityEvents(const CSecurityEventFilter& f) override;
    int DeleteSecurityEventsBefore(int64_t nAt) override;

    // Table names of StoreCopy.h only.
    int64_t CountRows(const std::string& lpTable) override;

    // --- login history (the user filter is one parameter: NULL is every user)

    void InsertHistory(CHistoryRow& row) override;
    std::vector<CHistoryRow> ListHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    int DeleteHistory(int64_t nGroupId, const CHistoryFilter& filter) override;
    size_t CountHistory(int64_t nGroupId, const CHistoryFilter& filter) override;

protected:
    TDriver& D() { return static_cast<TDriver&>(*this); }
    // A statement of the driver; guaranteed elision hands it over unmoved.
    auto Statement(const char* lpSql) { return typename TDriver::CStatement(D(), lpSql); }

    static std::string UserSql(const char* lpWhere) {
        return std::string("SELECT ") + kUserColumns + " FROM users WHERE " + lpWhere;
    }
    static std::string GroupSql(const char* lpWhere) {
        return std::string("SELECT ") + kGroupColumns + " FROM tenants WHERE " + lpWhere;
    }
    static std::string SessionSql(const char* lpWhere) {
        return std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE " + lpWhere;
    }
    static std::string WorkgroupSql(const char* lpWhere) {
        return std::string("SELECT ") + kWorkgroupColumns + " FROM workgroups WHERE " + lpWhere;
    }
    // A statement with two integer parameters run to its end (deletes, inserts
    // of link rows).
    void RunWith(const char* lpSql, int64_t a, int64_t b) {
        [[maybe_unused]] auto hold = D().Hold();
        Statement(lpSql).Bind(a).Bind(b).Run();
    }
    void RunWith(const char* lpSql, int64_t a) {
        [[maybe_unused]] auto hold = D().Hold();
        Statement(lpSql).Bind(a).Run();
    }
    // Inserts (tenant, service, value) or deletes it.
    void SetGrantRow(bool bOn, const char* lpInsert, const char* lpDelete, int64_t nGroupId,
                     int64_t nServiceId, int64_t nValue) {
        [[maybe_unused]] auto hold = D().Hold();
        Statement(bOn ? lpInsert : lpDelete).Bind(nGroupId).Bind(nServiceId).Bind(nValue).Run();
    }
    // The group, the range, the account type and the user (NULL: every user).
    template <class TStatement>
    static void BindHistoryFilter(TStatement& s, int64_t nGroupId, const CHistoryFilter& f) {
        s.Bind(nGroupId).Bind(f.m_nFrom).Bind(f.m_nTo).Bind(f.m_nAccountType);
        if (f.m_strUserKeyName)
            s.Bind(*f.m_strUserKeyName);
        else
            s.BindNull();
    }
    static constexpr const char* kHistoryWhere =
        " FROM login_history WHERE tenant_id = ? AND at >= ? AND at <= ? AND account_type = ? "
        "AND (?5 IS NULL OR user_key_name = ?5)";
    template <class TRow, class TRead>
    std::vector<TRow> ListWith(const char* lpSql, TRead read, int64_t a, int64_t b) {
        [[maybe_unused]] auto hold = D().Hold();
        auto s = Statement(lpSql);
        s.Bind(a).Bind(b);
        return ReadRows<TRow>(s, read);
    }

private:
    // The id an INSERT ... RETURNING id gave (its statement run to the end).
    template <class TStatement>
    static int64_t InsertedId(TStatement& s) {
        int64_t nId = 0;
        while (s.Step()) nId = s.Int(0);
        return nId;
    }
    // The row when the statement gives exactly one, else none.
    template <class TRow, class TStatement, class TRead>
    static std::optional<TRow> OnlyRow(TStatement& s, TRead read) {
        auto row = ReadFirstRow<TRow>(s, read);
        if (row && s.Step()) return std::nullopt;
        return row;
    }
    // The first user of a query with a group id and one text.
    std::optional<CUserRow> FindUser(const std::string& lpSql, int64_t nGroupId,
                                     const std::string& lpValue) {
        [[maybe_unused]] auto hold = D().Hold();
        auto s = Statement(lpSql.c_str());
        s.Bind(nGroupId).Bind(lpValue);
        return ReadFirstRow<CUserRow>(s, ReadUserRow);
    }
};

extern template class CStoreCore<class CSqliteStore>;
extern template class CStoreCore<class CPgStore>;

}  // namespace vexoauthd
