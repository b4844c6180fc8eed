// The service's storage, behind one interface so that another database can
// take the place of the embedded SQLite store. Every method fails by throwing
// CStoreError, which request handling answers with an internal error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexoauthd {

class CStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

struct CUserRow {
    int64_t m_nId = 0;
    int64_t m_nGroupId = 0;
    std::string m_strKeyName;
    std::string m_strUserName;
    std::string m_strDisplayName;
    std::string m_strDisplayNameF;
    std::string m_strEMail;
    int m_nAuthorityType = 2;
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
    int m_nAccountType = 0;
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
    int m_nOperationType = 0;  // 0 login, 1 logout
    int m_nAccountType = 0;    // 0 password account, 1 SSO account
    std::string m_strComputerName;
    std::string m_strIpAddress;
    int64_t m_nAt = 0;
};

struct CHistoryFilter {
    int64_t m_nFrom = 0;
    int64_t m_nTo = 0;
    int m_nAccountType = 0;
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

class CAuthStore {
public:
    virtual ~CAuthStore() = default;

    // Runs fn as one transaction; every change is undone when fn throws.
    virtual void Transact(const std::function<void()>& fn) = 0;
    virtual void Close() = 0;

    virtual bool IsInitialized() = 0;
    virtual void InitProduct(const std::string& strProductKey) = 0;
    virtual CProductState GetProductState() = 0;
    virtual void SetMaintenance(bool bOn) = 0;
    virtual void SetServiceHours(int nFrom, int nTo) = 0;

    virtual void InsertGroup(CGroupRow& row) = 0;
    virtual std::optional<CGroupRow> FindGroupByName(const std::string& strName) = 0;
    virtual std::optional<CGroupRow> FindGroupById(int64_t nId) = 0;
    virtual void UpdateGroup(const CGroupRow& row) = 0;

    virtual void InsertUser(CUserRow& row) = 0;
    virtual std::optional<CUserRow> FindUserByName(int64_t nGroupId,
                                                   const std::string& strName) = 0;
    virtual std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) = 0;
    virtual std::optional<CUserRow> FindUserById(int64_t nId) = 0;
    virtual std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) = 0;
    virtual std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                             const std::string& strNo) = 0;
    virtual std::vector<CUserRow> ListUsers(int64_t nGroupId) = 0;
    virtual void UpdateUser(const CUserRow& row) = 0;
    virtual int CountAdministrators(int64_t nGroupId) = 0;

    virtual void AddPasswordHistory(int64_t nUserId, const std::string& strHash, int64_t nAt) = 0;
    virtual std::vector<std::string> ListPasswordHistory(int64_t nUserId, int nLimit) = 0;
    virtual void ClearPasswordHistory(int64_t nUserId) = 0;

    virtual bool HasDevice(int64_t nUserId, const std::string& strComputer) = 0;
    virtual void AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) = 0;
    virtual void ClearDevices(int64_t nUserId) = 0;

    virtual void InsertOutbox(COutboxRow& row) = 0;
    virtual std::vector<COutboxRow> ListOutbox() = 0;
    virtual void DeleteOutbox(int64_t nId) = 0;

    virtual void InsertSession(CSessionRow& row) = 0;
    virtual std::optional<CSessionRow> FindSessionByTokenHash(const std::string& strHash) = 0;
    virtual void TouchSession(int64_t nId, int64_t nAt) = 0;
    virtual void DeleteSession(int64_t nId) = 0;
    virtual std::vector<CSessionRow> ListSessionsOfUser(int64_t nUserId) = 0;
    virtual void DeleteSessionsOfUser(int64_t nUserId) = 0;
    // Removes sessions idle since before nIdleBefore or created before nCreatedBefore.
    virtual void DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) = 0;

    virtual void InsertWorkgroup(CWorkgroupRow& row) = 0;
    virtual std::optional<CWorkgroupRow> FindWorkgroupByName(int64_t nGroupId,
                                                             const std::string& strName) = 0;
    virtual std::optional<CWorkgroupRow> FindWorkgroupByKey(int64_t nGroupId,
                                                            const std::string& strKey) = 0;
    virtual std::vector<CWorkgroupRow> ListWorkgroups(int64_t nGroupId) = 0;
    virtual std::vector<CWorkgroupRow> ListWorkgroupsOfUser(int64_t nUserId) = 0;
    virtual void UpdateWorkgroup(const CWorkgroupRow& row) = 0;
    virtual void DeleteWorkgroup(int64_t nId) = 0;
    virtual void DeleteAllWorkgroups(int64_t nGroupId) = 0;
    virtual bool IsMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    virtual void AddMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    virtual void RemoveMember(int64_t nWorkgroupId, int64_t nUserId) = 0;
    virtual void RemoveUserFromAllWorkgroups(int64_t nUserId) = 0;
    virtual std::vector<CUserRow> ListMembers(int64_t nWorkgroupId) = 0;

    virtual void InsertService(CServiceRow& row) = 0;
    virtual std::optional<CServiceRow> FindServiceByKey(const std::string& strKey) = 0;
    virtual std::vector<CServiceRow> ListServices(int nKind) = 0;
    virtual int GetGrantSetting(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) = 0;
    virtual std::vector<int> ListGrantTiers(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) = 0;
    virtual std::vector<int64_t> ListGrantWorkgroups(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId, int64_t nWorkgroupId,
                                   bool bOn) = 0;
    virtual std::vector<int64_t> ListGrantUsers(int64_t nGroupId, int64_t nServiceId) = 0;
    virtual void SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId, bool bOn) = 0;
    virtual void DeleteGrantsOfUser(int64_t nUserId) = 0;

    virtual void InsertHistory(CHistoryRow& row) = 0;
    virtual std::vector<CHistoryRow> ListHistory(int64_t nGroupId,
                                                 const CHistoryFilter& filter) = 0;
    virtual int DeleteHistory(int64_t nGroupId, const CHistoryFilter& filter) = 0;

    // The operator's view of the store (status, list-groups, list-sessions).
    virtual std::vector<CGroupRow> ListGroups() = 0;
    virtual int SchemaVersion() = 0;
    virtual std::optional<CSessionRow> FindSessionById(int64_t nId) = 0;

    // Delivery of the outbox. ClaimOutbox hands out up to nLimit pending
    // notices that are due and that nobody else holds, and holds them until
    // nClaimUntil, atomically across every instance on the store.
    virtual std::vector<COutboxRow> ClaimOutbox(int64_t nNow, int64_t nClaimUntil, int nLimit) = 0;
    virtual void MarkOutboxSent(int64_t nId) = 0;
    virtual void RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                                  const std::string& strError) = 0;
    virtual void MarkOutboxFailed(int64_t nId, int nAttempts, const std::string& strError) = 0;
};

}  // namespace vexoauthd
