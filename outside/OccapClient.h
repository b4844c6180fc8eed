// The authentication client library of the product family: the classes that
// talk to the authentication web service on the library's behalf.
//
// Texts are UTF-16 and may be null, which is distinct from empty; a null text
// that a caller reads counts as empty.
//
// Every client object forwards its calls to the process's client backend
// (OccapClientBackend). A process starts with the HTTPS client, made on the
// first client call from the settings of docs/client.md (without a service
// address its online calls fail with "EOCCAP_SERVICE_NOT_CONFIGURED" and the
// login cache still works). Only when a setting is malformed does it start with
// the backend that knows no service: that one fails every call with
// "EOCCAP_SERVICE_NOT_CONFIGURED" too, has no login cache, and answers
// cache logins with "EOCCAP_ULC_NOT_FOUND". Another backend (a scripted one in
// tests, or an HTTPS client with other settings) is installed with
// OccapSetClientBackend.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "VexoAfxTypes.h"

#ifdef OCCAPCLIENT_BUILDING
#define OCCAPCLIENT_API VEXOAFX_DLL_EXPORT
#else
#define OCCAPCLIENT_API VEXOAFX_DLL_IMPORT
#endif

// ---------------------------------------------------------------------------
// Value types

// A UTF-16 text that may be null.
class OccomString {
public:
    OccomString() = default;  // null
    OccomString(std::nullptr_t) {}
    OccomString(const char16_t* lpwsz) {
        if (lpwsz) m_value.emplace(lpwsz);
    }
    OccomString(std::u16string value) : m_value(std::move(value)) {}

    bool IsNull() const { return !m_value.has_value(); }
    // The text; the empty text for a null one.
    const std::u16string& Value() const {
        static const std::u16string empty;
        return m_value ? *m_value : empty;
    }
    // The characters, or a null pointer for a null text.
    const char16_t* c_str() const { return m_value ? m_value->c_str() : nullptr; }

    bool operator==(const OccomString& other) const { return m_value == other.m_value; }

private:
    std::optional<std::u16string> m_value;
};

typedef std::vector<OccomString> OccomStringList;

// A boolean that the service may leave out. Only true and false convert to it:
// an integer or a pointer has to be made a bool first.
class OccomOptionalBool {
public:
    OccomOptionalBool() = default;  // absent
    OccomOptionalBool(bool bValue) : m_bHasValue(true), m_bValue(bValue) {}
    template <class T, class = std::enable_if_t<!std::is_same_v<T, bool>>>
    OccomOptionalBool(T) = delete;
    static OccomOptionalBool Absent() { return OccomOptionalBool(); }

    bool HasValue() const { return m_bHasValue; }
    // The value; std::logic_error when absent.
    bool Value() const {
        if (!m_bHasValue) throw std::logic_error("OccomOptionalBool: no value");
        return m_bValue;
    }
    bool ValueOr(bool bDefault) const { return m_bHasValue ? m_bValue : bDefault; }

    bool operator==(const OccomOptionalBool& other) const {
        return m_bHasValue == other.m_bHasValue && (!m_bHasValue || m_bValue == other.m_bValue);
    }

private:
    bool m_bHasValue = false;
    bool m_bValue = false;
};

// A calendar date and time as the service delivers it, to the millisecond.
// The parts are carried as they come; nothing checks that they form a date.
struct OccomDateTime {
    int Year = 1;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    bool operator==(const OccomDateTime& other) const = default;
};

// A date that the service may leave out.
class OccomOptionalDateTime {
public:
    OccomOptionalDateTime() = default;  // absent
    OccomOptionalDateTime(const OccomDateTime& value) : m_value(value) {}
    static OccomOptionalDateTime Absent() { return OccomOptionalDateTime(); }

    bool HasValue() const { return m_value.has_value(); }
    // The value; std::logic_error when absent.
    const OccomDateTime& Value() const {
        if (!m_value) throw std::logic_error("OccomOptionalDateTime: no value");
        return *m_value;
    }

    bool operator==(const OccomOptionalDateTime& other) const = default;

private:
    std::optional<OccomDateTime> m_value;
};

// The 16 key bytes that the user list with login state is read with.
typedef std::array<std::uint8_t, 16> OccapEncryptionKeyBytes;

// ---------------------------------------------------------------------------
// Enumerations. Each is a 32-bit integer that may carry any value the service
// sends; the names are the values the service defines.

enum OwccUsrUserAuthorityType : int {
    OwccUsrUserAuthorityTypeAdministrator = 0,
    OwccUsrUserAuthorityTypeIntermediate = 1,
    OwccUsrUserAuthorityTypeGeneral = 2,
};

enum OccapUMUserAuthorityType : int {
    OccapUMUserAuthorityTypeAdministrator = 0,
    OccapUMUserAuthorityTypeIntermediate = 1,
    OccapUMUserAuthorityTypeGeneral = 2,
};

enum OwccUsrDataAccessAuthorityType : int {
    OwccUsrDataAccessAuthorityTypeAll = 1,
    OwccUsrDataAccessAuthorityTypeLimited = 2,
};

enum OccapUMDataAccessAuthorityType : int {
    OccapUMDataAccessAuthorityTypeAll = 1,
    OccapUMDataAccessAuthorityTypeLimited = 2,
};

enum OccapUMTaxAccountantType : int {
    OccapUMTaxAccountantType1 = 1,
    OccapUMTaxAccountantType2 = 2,
    OccapUMTaxAccountantType4 = 4,
    OccapUMTaxAccountantTypeOther = 8,
};

enum OccapUAUserGrantServiceAuthoritySetting : int {
    OccapUAUserGrantServiceAuthoritySetting1 = 1,
    OccapUAUserGrantServiceAuthoritySetting2 = 2,
    OccapUAUserGrantServiceAuthoritySetting3 = 3,
    OccapUAUserGrantServiceAuthoritySetting4 = 4,
};

enum OwcapAccountType : int {
    OwcapAccountType0 = 0,
    OwcapAccountType1 = 1,
};

enum OwccOperationType : int {
    OwccOperationType0 = 0,
    OwccOperationType1 = 1,
};

enum TimeoutType : int {
    TimeoutType0 = 0,
    TimeoutType1 = 1,
};

typedef std::vector<OwccUsrUserAuthorityType> OwccUsrUserAuthorityTypeList;

// ---------------------------------------------------------------------------
// Failures

// Raised by every client operation for a failure of the service (codes EOWCC_,
// EOWCOM_, EOWCAP_) or of the client itself (EOCCOM_, EOCCAP_).
class OCCAPCLIENT_API OccomException : public std::exception {
public:
    OccomException() = default;
    OccomException(OccomString code, OccomString message)
        : ErrorCode(std::move(code)), ErrorMessage(std::move(message)) {}

    ~OccomException() override;
    const char* what() const noexcept override { return "OccomException"; }

    OccomString ErrorCode;
    OccomString ErrorMessage;
};

// ---------------------------------------------------------------------------
// Records. Their properties are public members named as the service names them.

// A user as the user-management calls exchange it.
struct OccapUMKeldaUser {
    OccomString UserKeyName;
    OccomString UserName;
    OccomString Password;
    OccomString UserDisplayName;
    OccomString UserDisplayNameF;
    OccomString EMail;
    OccapUMUserAuthorityType UserAuthorityType = OccapUMUserAuthorityTypeGeneral;
    OccapUMDataAccessAuthorityType DataAccessAuthority = OccapUMDataAccessAuthorityTypeLimited;
    bool NewDeviceNotificationFlag = false;
    bool PasswordChangeRequestFlag = false;
    bool AccountLockFlag = false;
    OccomString IdpNameId;
    OccomOptionalBool AllowVantelAccountLoginFlag;

    bool operator==(const OccapUMKeldaUser& other) const = default;
};

// A user's tax-accountant detail.
struct OccapUMKeldaUserDetail {
    OccomString OfficeID;
    OccapUMTaxAccountantType UserType = OccapUMTaxAccountantTypeOther;
    OccomString EtaxUserID;
    OccomString LtaxUserID;
    OccomString UserRegistrationNo;

    bool operator==(const OccapUMKeldaUserDetail& other) const = default;
};

// A user together with its detail, as the detail export delivers it.
struct OccapUMKeldaUserWithDetail {
    OccomString UserKeyName;
    OccomString UserName;
    OccomString UserDisplayName;
    OccomString UserDisplayNameF;
    OccomString EMail;
    OccapUMUserAuthorityType UserAuthorityType = OccapUMUserAuthorityTypeGeneral;
    OccapUMDataAccessAuthorityType DataAccessAuthority = OccapUMDataAccessAuthorityTypeLimited;
    bool NewDeviceNotificationFlag = false;
    bool PasswordChangeRequestFlag = false;
    bool AccountLockFlag = false;
    OccomString IdpNameId;
    OccomOptionalBool AllowVantelAccountLoginFlag;
    OccomString OfficeID;
    OccapUMTaxAccountantType UserType = OccapUMTaxAccountantTypeOther;
    OccomString EtaxUserID;
    OccomString LtaxUserID;
    OccomString UserRegistrationNo;

    bool operator==(const OccapUMKeldaUserWithDetail& other) const = default;
};

typedef std::vector<OccapUMKeldaUser> OccapUMKeldaUserList;
typedef std::vector<OccapUMKeldaUserWithDetail> OccapUMKeldaUserWithDetailList;

// A workgroup with its members. Users may be absent.
struct OccapUMWorkgroupWithUsers {
    OccomString WorkgroupKeyName;
    OccomString WorkgroupName;
    OccomString WorkgroupDisplayName;
    std::optional<OccapUMKeldaUserList> Users;

    bool operator==(const OccapUMWorkgroupWithUsers& other) const = default;
};

typedef std::vector<OccapUMWorkgroupWithUsers> OccapUMWorkgroupWithUsersList;

// Which login-history entries a query selects. An absent UserKeyName selects all users.
struct OwcapLoginHistoryFilterCondition {
    OccomDateTime DateStart;
    OccomDateTime DateEnd;
    OwcapAccountType AccountType = OwcapAccountType0;
    OccomString UserKeyName;

    bool operator==(const OwcapLoginHistoryFilterCondition& other) const = default;
};

// One login-history entry.
struct OwccLoginHistoryInfo {
    OccomDateTime OperationDate;
    OccomString UserName;
    OccomString UserDisplayName;
    OwccOperationType OperationType = OwccOperationType0;
    OccomString ComputerName;
    OccomString IpAddress;

    bool operator==(const OwccLoginHistoryInfo& other) const = default;
};

typedef std::vector<OwccLoginHistoryInfo> OwccLoginHistoryInfoList;

// ---------------------------------------------------------------------------
// Result lists: a count, and by index from 0 the items of one entry.
// GetListData with an index outside 0 .. GetCount() - 1 throws std::out_of_range.

struct OccapUAUserListEntry {
    OccomString UserKeyName;
    OccomString UserName;
    OccomString UserDisplayName;
    OccomString UserDisplayNameF;
    OccomString EMail;
    OwccUsrUserAuthorityType UserAuthorityType = OwccUsrUserAuthorityTypeGeneral;
    OccomString ExtraInfo1;
    OccomString ExtraInfo2;
    OwccUsrDataAccessAuthorityType DataAccessAuthority = OwccUsrDataAccessAuthorityTypeLimited;
    bool NewDeviceNotificationFlag = false;
    bool PasswordChangeRequestFlag = false;
    bool AccountLockFlag = false;
    OccomString IdpNameId;
    OccomOptionalBool AllowVantelAccountLoginFlag;

    bool operator==(const OccapUAUserListEntry& other) const = default;
};

class OCCAPCLIENT_API OccapUAUserList {
public:
    OccapUAUserList() = default;
    explicit OccapUAUserList(std::vector<OccapUAUserListEntry> entries)
        : m_entries(std::move(entries)) {}
    void Add(const OccapUAUserListEntry& entry) { m_entries.push_back(entry); }

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    void GetListData(int nIndex, OccomString& userKeyName, OccomString& userName,
                     OccomString& userDisplayName, OccomString& userDisplayNameF,
                     OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
                     OccomString& extraInfo1, OccomString& extraInfo2,
                     OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                     bool& newDeviceNotificationFlag, bool& passwordChangeRequestFlag,
                     bool& accountLockFlag, OccomString& idpNameId,
                     OccomOptionalBool& allowVantelAccountLoginFlag) const;
    const std::vector<OccapUAUserListEntry>& Entries() const { return m_entries; }

    bool operator==(const OccapUAUserList& other) const = default;

private:
    std::vector<OccapUAUserListEntry> m_entries;
};

struct OccapUAUserListWithLoginStateEntry {
    OccomString UserKeyName;
    OccomString UserName;
    OccomString UserDisplayName;
    OccomString UserDisplayNameF;
    OccomString EMail;
    OwccUsrUserAuthorityType UserAuthorityType = OwccUsrUserAuthorityTypeGeneral;
    bool LoginState = false;
    OccomString LoginInfo;
    OccomString ExtraInfo1;
    OccomString ExtraInfo2;
    OwccUsrDataAccessAuthorityType DataAccessAuthority = OwccUsrDataAccessAuthorityTypeLimited;
    bool AccountLockFlag = false;
    OccomOptionalDateTime LoginDate;
    OccomString IdpNameId;
    OccomOptionalBool AllowVantelAccountLoginFlag;

    bool operator==(const OccapUAUserListWithLoginStateEntry& other) const = default;
};

class OCCAPCLIENT_API OccapUAUserListWithLoginState {
public:
    OccapUAUserListWithLoginState() = default;
    explicit OccapUAUserListWithLoginState(std::vector<OccapUAUserListWithLoginStateEntry> entries)
        : m_entries(std::move(entries)) {}
    void Add(const OccapUAUserListWithLoginStateEntry& entry) { m_entries.push_back(entry); }

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    void GetListData(int nIndex, OccomString& userKeyName, OccomString& userName,
                     OccomString& userDisplayName, OccomString& userDisplayNameF,
                     OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
                     bool& loginState, OccomString& loginInfo, OccomString& extraInfo1,
                     OccomString& extraInfo2, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                     bool& accountLockFlag, OccomOptionalDateTime& loginDate,
                     OccomString& idpNameId, OccomOptionalBool& allowVantelAccountLoginFlag) const;
    const std::vector<OccapUAUserListWithLoginStateEntry>& Entries() const { return m_entries; }

    bool operator==(const OccapUAUserListWithLoginState& other) const = default;

private:
    std::vector<OccapUAUserListWithLoginStateEntry> m_entries;
};

struct OccapUAUserListWithUserGrantServiceAuthorityEntry {
    OccomString UserKeyName;
    OccomString UserName;
    OccomString UserDisplayName;
    OccomString UserDisplayNameF;
    OccomString EMail;
    OwccUsrUserAuthorityType UserAuthorityType = OwccUsrUserAuthorityTypeGeneral;
    bool UserGrantServiceAuthority = false;
    OccomString ExtraInfo1;
    OccomString ExtraInfo2;
    OwccUsrDataAccessAuthorityType DataAccessAuthority = OwccUsrDataAccessAuthorityTypeLimited;

    bool operator==(const OccapUAUserListWithUserGrantServiceAuthorityEntry& other) const = default;
};

class OCCAPCLIENT_API OccapUAUserListWithUserGrantServiceAuthority {
public:
    OccapUAUserListWithUserGrantServiceAuthority() = default;
    explicit OccapUAUserListWithUserGrantServiceAuthority(
        std::vector<OccapUAUserListWithUserGrantServiceAuthorityEntry> entries)
        : m_entries(std::move(entries)) {}
    void Add(const OccapUAUserListWithUserGrantServiceAuthorityEntry& entry) {
        m_entries.push_back(entry);
    }

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    void GetListData(int nIndex, OccomString& userKeyName, OccomString& userName,
                     OccomString& userDisplayName, OccomString& userDisplayNameF,
                     OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
                     bool& userGrantServiceAuthority, OccomString& extraInfo1,
                     OccomString& extraInfo2,
                     OwccUsrDataAccessAuthorityType& dataAccessAuthority) const;
    const std::vector<OccapUAUserListWithUserGrantServiceAuthorityEntry>& Entries() const {
        return m_entries;
    }

    bool operator==(const OccapUAUserListWithUserGrantServiceAuthority& other) const = default;

private:
    std::vector<OccapUAUserListWithUserGrantServiceAuthorityEntry> m_entries;
};

struct OccapUAUserGrantServiceListEntry {
    OccomString ServiceKeyName;
    OccapUAUserGrantServiceAuthoritySetting UgsAuthoritySetting =
        OccapUAUserGrantServiceAuthoritySetting3;
    OwccUsrUserAuthorityTypeList UserAuthorityTypeList;
    OccomStringList WorkgroupKeyNameList;
    OccomStringList UserKeyNameList;

    bool operator==(const OccapUAUserGrantServiceListEntry& other) const = default;
};

class OCCAPCLIENT_API OccapUAUserGrantServiceList {
public:
    OccapUAUserGrantServiceList() = default;
    explicit OccapUAUserGrantServiceList(std::vector<OccapUAUserGrantServiceListEntry> entries)
        : m_entries(std::move(entries)) {}
    void Add(const OccapUAUserGrantServiceListEntry& entry) { m_entries.push_back(entry); }

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    void GetListData(int nIndex, OccomString& serviceKeyName,
                     OccapUAUserGrantServiceAuthoritySetting& ugsAuthoritySetting,
                     OwccUsrUserAuthorityTypeList& userAuthorityTypeList,
                     OccomStringList& workgroupKeyNameList, OccomStringList& userKeyNameList) const;
    const std::vector<OccapUAUserGrantServiceListEntry>& Entries() const { return m_entries; }

    bool operator==(const OccapUAUserGrantServiceList& other) const = default;

private:
    std::vector<OccapUAUserGrantServiceListEntry> m_entries;
};

struct OccapUAWorkgroupListEntry {
    OccomString WorkgroupKeyName;
    OccomString WorkgroupName;
    OccomString WorkgroupDisplayName;

    bool operator==(const OccapUAWorkgroupListEntry& other) const = default;
};

class OCCAPCLIENT_API OccapUAWorkgroupList {
public:
    OccapUAWorkgroupList() = default;
    explicit OccapUAWorkgroupList(std::vector<OccapUAWorkgroupListEntry> entries)
        : m_entries(std::move(entries)) {}
    void Add(const OccapUAWorkgroupListEntry& entry) { m_entries.push_back(entry); }

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    void GetListData(int nIndex, OccomString& workgroupKeyName, OccomString& workgroupName,
                     OccomString& workgroupDisplayName) const;
    const std::vector<OccapUAWorkgroupListEntry>& Entries() const { return m_entries; }

    bool operator==(const OccapUAWorkgroupList& other) const = default;

private:
    std::vector<OccapUAWorkgroupListEntry> m_entries;
};

// ---------------------------------------------------------------------------
// What the backend's logins and user changes take and give: the client
// objects pack their long argument lists into these once, so that a field is
// added in one place.

// The arguments of the online and cache logins. Each login reads its own:
//   Login                   GroupName, UserName, Password, the proxy
//   LoginAndChangePassword  GroupName, UserName, Password (the old one), NewPassword, the proxy
//   LoginBySSO              GroupName, SamlResponse, the proxy
//   GetLoginCacheInfo       GroupName, UserName, Password
//   GetLoginCacheInfoBySSO  GroupName, IdpCertificate, SamlResponse
struct COccapLoginRequest {
    OccomString GroupName;
    OccomString UserName;
    OccomString Password;
    OccomString NewPassword;
    OccomString SamlResponse;
    OccomString IdpCertificate;
    OccomString ProxyAddress;
    OccomString ProxyUserName;
    OccomString ProxyPassword;
    OccomString ProxyDomain;
};

// The logged-in user's information that every login delivers (values 1 to
// 13), IdpNameId of LoginBySSO and AuthenticationInfo of the three online
// logins. A backend that fails part way leaves written what it had written.
struct COccapLoginAnswer {
    OccomString GroupKeyName;
    OccomString GroupName;
    OccomString GroupDisplayName;
    OccomString UserKeyName;
    OccomString UserName;
    OccomString UserDisplayName;
    OwccUsrUserAuthorityType UserAuthorityType = OwccUsrUserAuthorityTypeGeneral;
    OccomStringList WorkgroupKeyNames;
    OccomString LoginKey;
    int PasswordValidDays = 0;
    OccomString EncryptionKey;
    OwccUsrDataAccessAuthorityType DataAccessAuthority = OwccUsrDataAccessAuthorityTypeLimited;
    OccomString OrmeliEncryptionKey;
    OccomString IdpNameId;
    OccomString AuthenticationInfo;

    bool operator==(const COccapLoginAnswer& other) const = default;
};

// The arguments of SetUserInfo and SetUserInfoBySSO; OldIdpNameId is read by
// SetUserInfoBySSO only.
struct COccapUserInfoChange {
    bool LoginUser = false;
    OccomString OldUserName;
    OccomString NewUserName;
    bool UserKeyNameUpdateFlag = false;
    OccomString NewUserDisplayName;
    OccomString NewUserDisplayNameF;
    OccomString NewEMail;
    OccomString OldPassword;
    OccomString NewPassword;
    OwccUsrUserAuthorityType NewUserAuthorityType = OwccUsrUserAuthorityTypeGeneral;
    OwccUsrDataAccessAuthorityType NewDataAccessAuthority = OwccUsrDataAccessAuthorityTypeLimited;
    bool NewNewDeviceNotificationFlag = false;
    bool NewPasswordChangeRequestFlag = false;
    bool NewAccountLockFlag = false;
    OccomString OldIdpNameId;
    OccomString NewIdpNameId;
    OccomOptionalBool NewAllowVantelAccountLoginFlag;
};

// ---------------------------------------------------------------------------
// The backend: what actually answers the client calls in this process. One
// virtual per client call, with the client call's arguments (the logins and
// user changes packed into the records above). An implementation
// either fills the out arguments and returns, or throws (OccomException for
// service and client failures, anything else for other failures); out arguments
// written before a throw stay written. Implementations must allow calls from
// several threads at once.

class OCCAPCLIENT_API OccapClientBackend {
public:
    virtual ~OccapClientBackend();

    // --- OccapUserAuthentication: login and session
    virtual void Login(const COccapLoginRequest& request, COccapLoginAnswer& answer) = 0;
    virtual void LoginAndChangePassword(const COccapLoginRequest& request,
                                        COccapLoginAnswer& answer) = 0;
    virtual void LoginBySSO(const COccapLoginRequest& request, COccapLoginAnswer& answer) = 0;
    virtual void Logout(const OccomString& authenticationInfo) = 0;
    virtual void LogoutByForce(const OccomString& userName,
                               const OccomString& authenticationInfo) = 0;
    virtual void CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                            const OccomString& authenticationInfo) = 0;
    virtual bool ExistsLoginCacheInfo() = 0;
    virtual void GetLoginCacheInfo(const COccapLoginRequest& request,
                                   COccapLoginAnswer& answer) = 0;
    virtual void GetLoginCacheInfoBySSO(const COccapLoginRequest& request,
                                        COccapLoginAnswer& answer) = 0;

    // --- OccapUserAuthentication: users
    virtual void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>& list,
                                           const OccomString& authenticationInfo,
                                           const OccapEncryptionKeyBytes& encryptionKey) = 0;
    virtual void GetUserList(std::optional<OccapUAUserList>& list,
                             const OccomString& authenticationInfo) = 0;
    virtual void SetUserInfo(const COccapUserInfoChange& change,
                             const OccomString& authenticationInfo) = 0;
    virtual void SetUserInfoBySSO(const COccapUserInfoChange& change,
                                  const OccomString& authenticationInfo) = 0;
    virtual void SetPassword(bool loginUser, const OccomString& userName,
                             const OccomString& oldPassword, const OccomString& newPassword,
                             const OccomString& authenticationInfo) = 0;
    virtual void InitializeUserInfo(const OccomString& oldUserName, const OccomString& newUserName,
                                    const OccomString& authenticationInfo) = 0;

    // --- OccapUserAuthentication: workgroups
    virtual void GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                                  const OccomString& authenticationInfo) = 0;
    virtual void GetWorkgroupListByUser(const OccomString& userName,
                                        std::optional<OccapUAWorkgroupList>& list,
                                        const OccomString& authenticationInfo) = 0;
    virtual void GetUserListByWorkgroupName(const OccomString& workgroupName,
                                            std::optional<OccapUAUserList>& list,
                                            const OccomString& authenticationInfo) = 0;
    virtual void AddWorkgroup(const OccomString& workgroupName,
                              const OccomString& workgroupDisplayName,
                              const OccomString& authenticationInfo) = 0;
    virtual void DeleteWorkgroupAll(const OccomString& authenticationInfo) = 0;
    virtual void DeleteWorkgroup(const OccomString& workgroupName,
                                 const OccomString& authenticationInfo) = 0;
    virtual void AddWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                                  const OccomString& authenticationInfo) = 0;
    virtual void DeleteWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                                     const OccomString& authenticationInfo) = 0;
    virtual void DeleteWorkgroupUserFromAllWorkgroup(const OccomString& userName,
                                                     const OccomString& authenticationInfo) = 0;
    virtual void SetWorkgroupInfo(const OccomString& workgroupName,
                                  const OccomString& newWorkgroupDisplayName,
                                  const OccomString& authenticationInfo) = 0;

    // --- OccapUserAuthentication: group settings, grants, data access, history
    virtual void GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                                   int& accountLockInputErrorCount, bool& newDeviceNotification,
                                   OccomString& newDeviceNotificationEmail1,
                                   OccomString& newDeviceNotificationEmail2,
                                   const OccomString& authenticationInfo) = 0;
    virtual void SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                                   int accountLockInputErrorCount, bool newDeviceNotification,
                                   const OccomString& newDeviceNotificationEmail1,
                                   const OccomString& newDeviceNotificationEmail2,
                                   const OccomString& authenticationInfo) = 0;
    virtual bool GetSSOSettingsByGroupName(const OccomString& groupName,
                                           const OccomString& proxyAddress,
                                           const OccomString& proxyUserName,
                                           const OccomString& proxyPassword,
                                           const OccomString& proxyDomain, bool& useSSO,
                                           OccomString& issuer, OccomString& url,
                                           OccomString& certKey) = 0;
    virtual void GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url,
                                OccomString& certKey, const OccomString& authenticationInfo) = 0;
    virtual void SetSSOSettings(bool useSSO, const OccomString& issuer, const OccomString& url,
                                const OccomString& certKey,
                                const OccomString& authenticationInfo) = 0;
    virtual void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                            const OccomString& authenticationInfo) = 0;
    virtual void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                             const OccomString& authenticationInfo) = 0;
    virtual void GetUserGrantService(
        const OccomString& serviceKeyName, OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
        OwccUsrUserAuthorityTypeList& userAuthorityTypeList, OccomStringList& workgroupKeyNameList,
        OccomStringList& userKeyNameList,
        std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
        const OccomString& authenticationInfo) = 0;
    virtual void SetUserGrantService(const OccomString& serviceKeyName,
                                     OccapUAUserGrantServiceAuthoritySetting ugsSetting,
                                     const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
                                     const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
                                     const OccomStringList& addWorkgroupKeyNameList,
                                     const OccomStringList& delWorkgroupKeyNameList,
                                     const OccomStringList& addUserKeyNameList,
                                     const OccomStringList& delUserKeyNameList,
                                     const OccomString& authenticationInfo) = 0;
    virtual void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                        const OccomString& authenticationInfo) = 0;
    virtual std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition& condition,
        const OccomString& authenticationInfo) = 0;
    virtual int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                                   const OccomString& authenticationInfo) = 0;

    // --- OccapUserManage
    virtual void InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                              const OccomString& newUserName,
                                              const OccomString& authenticationInfo) = 0;
    virtual void UpdateUserInfoWithDetail(const OccomString& oldUserName,
                                          const OccomString& oldPassword,
                                          const std::optional<OccapUMKeldaUser>& user,
                                          bool userKeyNameUpdateFlag,
                                          const std::optional<OccapUMKeldaUserDetail>& userDetail,
                                          const OccomString& authenticationInfo) = 0;
    virtual std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList& userNameList, const OccomString& authenticationInfo) = 0;
    virtual std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) = 0;
};

// The current backend of the process; never null.
OCCAPCLIENT_API std::shared_ptr<OccapClientBackend> OccapGetClientBackend();
// Installs a backend for the whole process and returns the one it replaces.
// A null pointer installs the unconfigured backend (below). Safe from any thread;
// client objects that already exist keep the backend they were made with.
OCCAPCLIENT_API std::shared_ptr<OccapClientBackend> OccapSetClientBackend(
    std::shared_ptr<OccapClientBackend> pBackend);
// A new instance of the backend of a process that has no service configured.
// Every call raises OccomException "EOCCAP_SERVICE_NOT_CONFIGURED", which the
// library records as the network code with a message naming the cause; there
// is no login cache, so
// ExistsLoginCacheInfo answers false and the cache logins raise "EOCCAP_ULC_NOT_FOUND".
OCCAPCLIENT_API std::shared_ptr<OccapClientBackend> OccapCreateUnconfiguredBackend();

// ---------------------------------------------------------------------------
// Client objects. Each takes the process's backend when it is constructed and
// forwards every call to it.

class OCCAPCLIENT_API OccapUserAuthentication {
public:
    OccapUserAuthentication();
    ~OccapUserAuthentication();
    OccapUserAuthentication(const OccapUserAuthentication&) = delete;
    OccapUserAuthentication& operator=(const OccapUserAuthentication&) = delete;

    // Login and session. The online logins deliver the logged-in user's
    // information and the authentication information; the cache logins the
    // same without the authentication information.
    void Login(const OccomString& groupName, const OccomString& userName,
               const OccomString& password, const OccomString& proxyAddress,
               const OccomString& proxyUserName, const OccomString& proxyPassword,
               const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
               OccomString& groupDisplayName, OccomString& userKeyName, OccomString& outUserName,
               OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
               OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
               OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
               OccomString& ormeliEncryptionKey, OccomString& authenticationInfo);
    void LoginAndChangePassword(const OccomString& groupName, const OccomString& userName,
                                const OccomString& oldPassword, const OccomString& newPassword,
                                const OccomString& proxyAddress, const OccomString& proxyUserName,
                                const OccomString& proxyPassword, const OccomString& proxyDomain,
                                OccomString& groupKeyName, OccomString& outGroupName,
                                OccomString& groupDisplayName, OccomString& userKeyName,
                                OccomString& outUserName, OccomString& userDisplayName,
                                OwccUsrUserAuthorityType& userAuthorityType,
                                OccomStringList& workgroupKeyNames, OccomString& loginKey,
                                int& passwordValidDays, OccomString& encryptionKey,
                                OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                OccomString& ormeliEncryptionKey, OccomString& authenticationInfo);
    void LoginBySSO(const OccomString& groupName, const OccomString& samlResponse,
                    const OccomString& proxyAddress, const OccomString& proxyUserName,
                    const OccomString& proxyPassword, const OccomString& proxyDomain,
                    OccomString& groupKeyName, OccomString& outGroupName,
                    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
                    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
                    OccomStringList& workgroupKeyNames, OccomString& loginKey,
                    int& passwordValidDays, OccomString& encryptionKey,
                    OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                    OccomString& ormeliEncryptionKey, OccomString& idpNameId,
                    OccomString& authenticationInfo);
    void Logout(const OccomString& authenticationInfo);
    void LogoutByForce(const OccomString& userName, const OccomString& authenticationInfo);
    void CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                    const OccomString& authenticationInfo);
    bool ExistsLoginCacheInfo();
    void GetLoginCacheInfo(
        const OccomString& groupName, const OccomString& userName, const OccomString& password,
        OccomString& groupKeyName, OccomString& outGroupName, OccomString& groupDisplayName,
        OccomString& userKeyName, OccomString& outUserName, OccomString& userDisplayName,
        OwccUsrUserAuthorityType& userAuthorityType, OccomStringList& workgroupKeyNames,
        OccomString& loginKey, int& passwordValidDays, OccomString& encryptionKey,
        OwccUsrDataAccessAuthorityType& dataAccessAuthority, OccomString& ormeliEncryptionKey);
    void GetLoginCacheInfoBySSO(const OccomString& groupName, const OccomString& idpCertificate,
                                const OccomString& samlResponse, OccomString& groupKeyName,
                                OccomString& outGroupName, OccomString& groupDisplayName,
                                OccomString& userKeyName, OccomString& userName,
                                OccomString& userDisplayName,
                                OwccUsrUserAuthorityType& userAuthorityType,
                                OccomStringList& workgroupKeyNames, OccomString& loginKey,
                                int& passwordValidDays, OccomString& encryptionKey,
                                OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                OccomString& ormeliEncryptionKey);

    // Users.
    void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>& list,
                                   const OccomString& authenticationInfo,
                                   const OccapEncryptionKeyBytes& encryptionKey);
    void GetUserList(std::optional<OccapUAUserList>& list, const OccomString& authenticationInfo);
    void SetUserInfo(bool loginUser, const OccomString& oldUserName, const OccomString& newUserName,
                     bool userKeyNameUpdateFlag, const OccomString& newUserDisplayName,
                     const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                     const OccomString& oldPassword, const OccomString& newPassword,
                     OwccUsrUserAuthorityType newUserAuthorityType,
                     OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                     bool newNewDeviceNotificationFlag, bool newPasswordChangeRequestFlag,
                     bool newAccountLockFlag, const OccomString& newIdpNameId,
                     const OccomOptionalBool& newAllowVantelAccountLoginFlag,
                     const OccomString& authenticationInfo);
    void SetUserInfoBySSO(bool loginUser, const OccomString& oldUserName,
                          const OccomString& newUserName, bool userKeyNameUpdateFlag,
                          const OccomString& newUserDisplayName,
                          const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                          const OccomString& oldPassword, const OccomString& newPassword,
                          OwccUsrUserAuthorityType newUserAuthorityType,
                          OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                          bool newNewDeviceNotificationFlag, bool newPasswordChangeRequestFlag,
                          bool newAccountLockFlag, const OccomString& oldIdpNameId,
                          const OccomString& newIdpNameId,
                          const OccomOptionalBool& newAllowVantelAccountLoginFlag,
                          const OccomString& authenticationInfo);
    void SetPassword(bool loginUser, const OccomString& userName, const OccomString& oldPassword,
                     const OccomString& newPassword, const OccomString& authenticationInfo);
    void InitializeUserInfo(const OccomString& oldUserName, const OccomString& newUserName,
                            const OccomString& authenticationInfo);

    // Workgroups.
    void GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                          const OccomString& authenticationInfo);
    void GetWorkgroupListByUser(const OccomString& userName,
                                std::optional<OccapUAWorkgroupList>& list,
                                const OccomString& authenticationInfo);
    void GetUserListByWorkgroupName(const OccomString& workgroupName,
                                    std::optional<OccapUAUserList>& list,
                                    const OccomString& authenticationInfo);
    void AddWorkgroup(const OccomString& workgroupName, const OccomString& workgroupDisplayName,
                      const OccomString& authenticationInfo);
    void DeleteWorkgroupAll(const OccomString& authenticationInfo);
    void DeleteWorkgroup(const OccomString& workgroupName, const OccomString& authenticationInfo);
    void AddWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                          const OccomString& authenticationInfo);
    void DeleteWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                             const OccomString& authenticationInfo);
    void DeleteWorkgroupUserFromAllWorkgroup(const OccomString& userName,
                                             const OccomString& authenticationInfo);
    void SetWorkgroupInfo(const OccomString& workgroupName,
                          const OccomString& newWorkgroupDisplayName,
                          const OccomString& authenticationInfo);

    // Group settings, grants, data access, login history.
    void GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                           int& accountLockInputErrorCount, bool& newDeviceNotification,
                           OccomString& newDeviceNotificationEmail1,
                           OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo);
    // A null address is sent as absent, an empty one as empty.
    void SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                           int accountLockInputErrorCount, bool newDeviceNotification,
                           const OccomString& newDeviceNotificationEmail1,
                           const OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo);
    // Needs no login. false: the group's settings are not available to the caller.
    bool GetSSOSettingsByGroupName(const OccomString& groupName, const OccomString& proxyAddress,
                                   const OccomString& proxyUserName,
                                   const OccomString& proxyPassword, const OccomString& proxyDomain,
                                   bool& useSSO, OccomString& issuer, OccomString& url,
                                   OccomString& certKey);
    void GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url, OccomString& certKey,
                        const OccomString& authenticationInfo);
    void SetSSOSettings(bool useSSO, const OccomString& issuer, const OccomString& url,
                        const OccomString& certKey, const OccomString& authenticationInfo);
    void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                    const OccomString& authenticationInfo);
    void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                     const OccomString& authenticationInfo);
    void GetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
                             OwccUsrUserAuthorityTypeList& userAuthorityTypeList,
                             OccomStringList& workgroupKeyNameList,
                             OccomStringList& userKeyNameList,
                             std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
                             const OccomString& authenticationInfo);
    void SetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting ugsSetting,
                             const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
                             const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
                             const OccomStringList& addWorkgroupKeyNameList,
                             const OccomStringList& delWorkgroupKeyNameList,
                             const OccomStringList& addUserKeyNameList,
                             const OccomStringList& delUserKeyNameList,
                             const OccomString& authenticationInfo);
    void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                const OccomString& authenticationInfo);
    // Absent when the service sends no list.
    std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition& condition, const OccomString& authenticationInfo);
    int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                           const OccomString& authenticationInfo);

private:
    std::shared_ptr<OccapClientBackend> m_pBackend;
};

class OCCAPCLIENT_API OccapUserManage {
public:
    OccapUserManage();
    ~OccapUserManage();
    OccapUserManage(const OccapUserManage&) = delete;
    OccapUserManage& operator=(const OccapUserManage&) = delete;

    void InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                      const OccomString& newUserName,
                                      const OccomString& authenticationInfo);
    // An absent user or detail leaves that part unchanged.
    void UpdateUserInfoWithDetail(const OccomString& oldUserName, const OccomString& oldPassword,
                                  const std::optional<OccapUMKeldaUser>& user,
                                  bool userKeyNameUpdateFlag,
                                  const std::optional<OccapUMKeldaUserDetail>& userDetail,
                                  const OccomString& authenticationInfo);
    // Absent when the service sends no list.
    std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList& userNameList, const OccomString& authenticationInfo);
    std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList& workgroupNameList, const OccomString& authenticationInfo);

private:
    std::shared_ptr<OccapClientBackend> m_pBackend;
};

// ---------------------------------------------------------------------------
// The HTTPS client: the backend that talks to the authentication service
// (vexo-authd) and keeps the login cache. docs/client.md describes the
// settings and how failures are reported.

// A failure of the client that is neither a refusal of the service nor a
// network failure (an unreadable setting, an unreadable authentication
// information text, a local fault).
class OCCAPCLIENT_API OccapClientException : public std::runtime_error {
public:
    explicit OccapClientException(const std::string& strMessage) : std::runtime_error(strMessage) {}
    ~OccapClientException() override;
};

// Where the service is and how the client behaves. Texts are UTF-8.
struct COccapHttpsSettings {
    // "https://host[:port][/prefix]"; empty when no service is configured (the
    // online calls then fail as "service unreachable", the cache still works).
    std::string m_strServiceUrl;
    // A PEM file of certificate authorities trusted besides the system's.
    std::string m_strCaBundle;
    long m_nConnectTimeoutMs = 10000;
    long m_nTotalTimeoutMs = 60000;
    // Connections, DNS answers and TLS sessions are shared across the calls of
    // the process; off only to measure what sharing saves.
    bool m_bShareConnections = true;

    // The login cache: a private directory of this OS user; empty: no cache.
    std::string m_strCacheDir;
    int m_nCacheExpiryDays = 30;
    // Wrong offline passwords in a row before the entry is refused, and for how long.
    int m_nCacheFailedLoginAttempts = 5;
    int m_nCacheLockoutMinutes = 5;
    // Pause before a wrong offline password is reported; doubles with each
    // further wrong password in a row, up to 8 times this value.
    long m_nCacheFailedLoginDelayMs = 2000;
    int m_nCacheMaxEntries = 32;
    // argon2id cost of the cache's verifier and key derivation. An offline
    // guess must cost at least what a login at the service costs (19 MiB,
    // 2 passes there); 64 MiB and 3 passes is over four times that.
    unsigned long long m_nCacheHashOpsLimit = 3;
    size_t m_nCacheHashMemLimitBytes = size_t{64} * 1024 * 1024;
    // Lets the cost go below the OWASP minimum (19 MiB, 2 passes); tests only.
    bool m_bCacheAllowWeakHash = false;

    // The diagnostic channel: "" or "off", "warn", "info", "debug"; its file
    // (empty: standard error).
    std::string m_strLog;
    std::string m_strLogFile;
};

// Reads the settings from the environment and the configuration files
// (docs/client.md). false and a message naming the file and line when a
// setting is present but not valid; a missing service address is no error.
OCCAPCLIENT_API bool OccapLoadHttpsSettings(COccapHttpsSettings& settings, std::string& strError);
// The configuration files that OccapLoadHttpsSettings reads, in its order.
OCCAPCLIENT_API std::vector<std::string> OccapHttpsSettingsFiles();
// A new HTTPS backend with these settings. Throws OccapClientException when a
// setting is not valid (an address that is not https, a cost below the minimum).
OCCAPCLIENT_API std::shared_ptr<OccapClientBackend> OccapCreateHttpsBackend(
    const COccapHttpsSettings& settings);
// Loads the settings and installs an HTTPS backend as the process's backend.
// false (and nothing installed) when the settings cannot be read.
OCCAPCLIENT_API bool OccapInstallHttpsBackend(std::string* pError = nullptr);
// The Retry-After of the service's last answer on this thread, in seconds (0:
// none): a refused login that must wait tells how long, which the library's
// error record cannot carry. Set by the HTTPS backend; what vexocua reads to
// tell its user to wait.
OCCAPCLIENT_API int OccapLastRetryAfterSeconds();
// The limits that the service's last refusal on this thread named (protocol.md
// section 3.1, "limits"): setting name to value, empty when it named none. A
// refused new password or policy count says which limit it broke, which the
// library's error record cannot carry; what vexocua reads for its hints.
OCCAPCLIENT_API std::map<std::string, int64_t> OccapLastRefusalLimits();

// The diagnostic channel (docs/client.md, "Diagnostics"): one line per failed
// or slow step for a developer or an operator, never a password, token or key.
// warn: failures; info: slow steps too; debug: every request.
enum class EOccapLogLevel { kOff = 0, kWarn = 1, kInfo = 2, kDebug = 3 };
OCCAPCLIENT_API bool OccapLogWanted(EOccapLogLevel nLevel);
// Writes "vexo-auth TIME LEVEL strText" when that level is wanted.
OCCAPCLIENT_API void OccapLogLine(EOccapLogLevel nLevel, const std::string& strText);

// This thread's last request to the service: its operation and X-Request-Id.
struct COccapRequestNote {
    std::string m_strOperation;
    std::string m_strRequestId;
};
// Hands the note over and clears it, so that a later failure without a
// request shows none.
OCCAPCLIENT_API COccapRequestNote OccapTakeLastRequest();
