// A client backend for tests: it records every call of the client library
// with its arguments and answers as the test has scripted it.
//
//     COccapScriptedBackendScope backend;            // installed for this scope
//     backend->Answer("Login", loginAnswer);          // every Login succeeds so
//     backend->FailWithCodeOnce("Login", "EOWCC_ON_MAINTENANCE");  // ... but the next fails
//     backend->Answer("ExistsLoginCacheInfo", true);
//     ... run the code under test ...
//     EXPECT_THAT(backend->OperationNames(), ElementsAre("Login", "ExistsLoginCacheInfo"));
//     EXPECT_EQ(backend->LastCall("Login").Arg("proxyAddress"), "(null)");
//
// Operation names are the client calls' names ("Login", "GetUserList",
// "ExportWorkgroupWithUsers", ...). Arguments are recorded under the parameter
// names of OccapClientBackend (the in arguments only, in order), both as text
// and as the value itself:
//   texts        their UTF-8 content, a null text "(null)"
//   bool         "true" / "false"; optional bool "true", "false" or "(absent)"
//   numbers, enumerations   decimal
//   dates        "YYYY-MM-DD hh:mm:ss.mmm"
//   arrays       "[a,b]" with each element rendered
//   records      "{Field=value;Field=value}" in declaration order; an absent one "(absent)"
//   key bytes    32 lower-case hex digits
//
// How a call is answered: a one-time answer queued for the operation (oldest
// first), else the standing answer, else the default (void calls succeed,
// ExistsLoginCacheInfo answers false, list calls deliver an empty list,
// records and numbers are default-constructed). The value types of answers are
// listed at kAnswerTypes in the source; a wrong type or an unknown operation
// throws std::invalid_argument at once, in the test.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "OccapClient.h"

// The logins are answered with a COccapLoginAnswer (OccapClient.h): IdpNameId
// is delivered by LoginBySSO only, AuthenticationInfo by the three online
// logins only.

struct COccapCheckLoginAnswer {
    TimeoutType Type = TimeoutType0;
    int Minutes = 0;
};

struct COccapPasswordPolicyAnswer {
    int PasswordHistoryCount = 0;
    int PasswordExpiryMonth = 0;
    int AccountLockInputErrorCount = 0;
    bool NewDeviceNotification = false;
    OccomString NewDeviceNotificationEmail1;
    OccomString NewDeviceNotificationEmail2;
};

// For GetSSOSettingsByGroupName (Delivered is its result) and GetSSOSettings.
struct COccapSSOSettingsAnswer {
    bool Delivered = true;
    bool UseSSO = false;
    OccomString Issuer;
    OccomString Url;
    OccomString CertKey;
};

struct COccapUserGrantServiceAnswer {
    OccapUAUserGrantServiceAuthoritySetting UgsSetting = OccapUAUserGrantServiceAuthoritySetting3;
    OwccUsrUserAuthorityTypeList UserAuthorityTypeList;
    OccomStringList WorkgroupKeyNameList;
    OccomStringList UserKeyNameList;
    std::optional<OccapUAUserListWithUserGrantServiceAuthority> UserList =
        OccapUAUserListWithUserGrantServiceAuthority();
};

struct COccapRecordedArg {
    std::string m_strName;
    std::string m_strText;
    std::any m_value;
};

struct COccapRecordedCall {
    std::string m_strOperation;
    std::vector<COccapRecordedArg> m_vcArgs;

    bool HasArg(const std::string& strName) const;
    // The text of the named argument; std::out_of_range for a name the call does not have.
    const std::string& Arg(const std::string& strName) const;
    // The value itself, e.g. call.Value<OccomString>("groupName"); std::bad_any_cast
    // for the wrong type.
    template <class T>
    const T& Value(const std::string& strName) const {
        return std::any_cast<const T&>(Find(strName).m_value);
    }
    std::vector<std::string> ArgNames() const;
    std::vector<std::string> ArgTexts() const;

private:
    const COccapRecordedArg& Find(const std::string& strName) const;
};

class COccapScriptedBackend : public OccapClientBackend {
public:
    COccapScriptedBackend();
    ~COccapScriptedBackend() override;

    // --- Scripting. Answer and Fail set the standing answer of an operation;
    // the ...Once forms queue an answer for one call.
    template <class T>
    void Answer(const std::string& strOperation, T values) {
        Schedule(strOperation, MakeValues(strOperation, std::move(values)), nullptr, false, false);
    }
    template <class T>
    void AnswerOnce(const std::string& strOperation, T values) {
        Schedule(strOperation, MakeValues(strOperation, std::move(values)), nullptr, false, true);
    }
    // Success with the default values (undoes a standing failure).
    void Succeed(const std::string& strOperation);
    void SucceedOnce(const std::string& strOperation);
    // Raises the exception (an OccomException or any other type).
    template <class E>
    void Fail(const std::string& strOperation, const E& error) {
        Schedule(strOperation, std::any(), std::make_exception_ptr(error), false, false);
    }
    template <class E>
    void FailOnce(const std::string& strOperation, const E& error) {
        Schedule(strOperation, std::any(), std::make_exception_ptr(error), false, true);
    }
    // OccomException with the code and message given in UTF-8.
    void FailWithCode(const std::string& strOperation, const char* lpCode,
                      const char* lpMessage = "");
    void FailWithCodeOnce(const std::string& strOperation, const char* lpCode,
                          const char* lpMessage = "");
    // Writes the values into the out arguments, then raises the exception.
    template <class T, class E>
    void AnswerThenFail(const std::string& strOperation, T values, const E& error) {
        Schedule(strOperation, MakeValues(strOperation, std::move(values)),
                 std::make_exception_ptr(error), true, false);
    }
    // Runs for every call, after it has been recorded and before it is
    // answered; an exception it throws becomes the call's failure.
    void SetHook(std::function<void(const COccapRecordedCall&)> hook);
    // Forgets every answer, the hook and the recorded calls.
    void Reset();

    // --- What was called.
    std::vector<COccapRecordedCall> Calls() const;
    std::vector<COccapRecordedCall> CallsOf(const std::string& strOperation) const;
    std::vector<std::string> OperationNames() const;
    size_t CallCount(const std::string& strOperation) const;
    // The latest call of the operation; std::out_of_range when there was none.
    COccapRecordedCall LastCall(const std::string& strOperation) const;
    void ClearCalls();

    // The operations the backend knows, in the order of OccapClientBackend.
    static std::vector<std::string> KnownOperations();

    // --- OccapClientBackend
    void Login(const COccapLoginRequest& request, COccapLoginAnswer& answer) override;
    void LoginAndChangePassword(const COccapLoginRequest& request,
                                COccapLoginAnswer& answer) override;
    void LoginBySSO(const COccapLoginRequest& request, COccapLoginAnswer& answer) override;
    void Logout(const OccomString& authenticationInfo) override;
    void LogoutByForce(const OccomString& userName, const OccomString& authenticationInfo) override;
    void CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                    const OccomString& authenticationInfo) override;
    bool ExistsLoginCacheInfo() override;
    void GetLoginCacheInfo(const COccapLoginRequest& request, COccapLoginAnswer& answer) override;
    void GetLoginCacheInfoBySSO(const COccapLoginRequest& request,
                                COccapLoginAnswer& answer) override;

    void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>& list,
                                   const OccomString& authenticationInfo,
                                   const OccapEncryptionKeyBytes& encryptionKey) override;
    void GetUserList(std::optional<OccapUAUserList>& list,
                     const OccomString& authenticationInfo) override;
    void SetUserInfo(const COccapUserInfoChange& change,
                     const OccomString& authenticationInfo) override;
    void SetUserInfoBySSO(const COccapUserInfoChange& change,
                          const OccomString& authenticationInfo) override;
    void SetPassword(bool loginUser, const OccomString& userName, const OccomString& oldPassword,
                     const OccomString& newPassword,
                     const OccomString& authenticationInfo) override;
    void InitializeUserInfo(const OccomString& oldUserName, const OccomString& newUserName,
                            const OccomString& authenticationInfo) override;

    void GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                          const OccomString& authenticationInfo) override;
    void GetWorkgroupListByUser(const OccomString& userName,
                                std::optional<OccapUAWorkgroupList>& list,
                                const OccomString& authenticationInfo) override;
    void GetUserListByWorkgroupName(const OccomString& workgroupName,
                                    std::optional<OccapUAUserList>& list,
                                    const OccomString& authenticationInfo) override;
    void AddWorkgroup(const OccomString& workgroupName, const OccomString& workgroupDisplayName,
                      const OccomString& authenticationInfo) override;
    void DeleteWorkgroupAll(const OccomString& authenticationInfo) override;
    void DeleteWorkgroup(const OccomString& workgroupName,
                         const OccomString& authenticationInfo) override;
    void AddWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                          const OccomString& authenticationInfo) override;
    void DeleteWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                             const OccomString& authenticationInfo) override;
    void DeleteWorkgroupUserFromAllWorkgroup(const OccomString& userName,
                                             const OccomString& authenticationInfo) override;
    void SetWorkgroupInfo(const OccomString& workgroupName,
                          const OccomString& newWorkgroupDisplayName,
                          const OccomString& authenticationInfo) override;

    void GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                           int& accountLockInputErrorCount, bool& newDeviceNotification,
                           OccomString& newDeviceNotificationEmail1,
                           OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override;
    void SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                           int accountLockInputErrorCount, bool newDeviceNotification,
                           const OccomString& newDeviceNotificationEmail1,
                           const OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override;
    bool GetSSOSettingsByGroupName(const OccomString& groupName, const OccomString& proxyAddress,
                                   const OccomString& proxyUserName,
                                   const OccomString& proxyPassword, const OccomString& proxyDomain,
                                   bool& useSSO, OccomString& issuer, OccomString& url,
                                   OccomString& certKey) override;
    void GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url, OccomString& certKey,
                        const OccomString& authenticationInfo) override;
    void SetSSOSettings(bool useSSO, const OccomString& issuer, const OccomString& url,
                        const OccomString& certKey, const OccomString& authenticationInfo) override;
    void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                    const OccomString& authenticationInfo) override;
    void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                     const OccomString& authenticationInfo) override;
    void GetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
                             OwccUsrUserAuthorityTypeList& userAuthorityTypeList,
                             OccomStringList& workgroupKeyNameList,
                             OccomStringList& userKeyNameList,
                             std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
                             const OccomString& authenticationInfo) override;
    void SetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting ugsSetting,
                             const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
                             const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
                             const OccomStringList& addWorkgroupKeyNameList,
                             const OccomStringList& delWorkgroupKeyNameList,
                             const OccomStringList& addUserKeyNameList,
                             const OccomStringList& delUserKeyNameList,
                             const OccomString& authenticationInfo) override;
    void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                const OccomString& authenticationInfo) override;
    std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition& condition,
        const OccomString& authenticationInfo) override;
    int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                           const OccomString& authenticationInfo) override;

    void InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                      const OccomString& newUserName,
                                      const OccomString& authenticationInfo) override;
    void UpdateUserInfoWithDetail(const OccomString& oldUserName, const OccomString& oldPassword,
                                  const std::optional<OccapUMKeldaUser>& user,
                                  bool userKeyNameUpdateFlag,
                                  const std::optional<OccapUMKeldaUserDetail>& userDetail,
                                  const OccomString& authenticationInfo) override;
    std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList& userNameList, const OccomString& authenticationInfo) override;
    std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) override;

private:
    struct CAction {
        std::any m_values;  // empty: the operation's defaults
        std::exception_ptr m_pError;
        bool m_bValuesBeforeError = false;
    };

    // The answer type of an operation (typeid(void) for calls without values);
    // std::invalid_argument for an unknown operation.
    static const std::type_info& AnswerType(const std::string& strOperation);

    template <class T>
    std::any MakeValues(const std::string& strOperation, T values) {
        const std::type_info& expected = AnswerType(strOperation);
        if (expected == typeid(T)) return std::any(std::move(values));
        // A list may be given without its optional wrapper.
        if (expected == typeid(std::optional<T>))
            return std::any(std::optional<T>(std::move(values)));
        throw std::invalid_argument("COccapScriptedBackend: wrong answer type for " + strOperation);
    }
    void Schedule(const std::string& strOperation, std::any values, std::exception_ptr pError,
                  bool bValuesBeforeError, bool bOnce);

    // Records the call, runs the hook and picks the answer. Throws at once for
    // an answer that is only a failure; otherwise returns the values to write
    // (the defaults when none were scripted).
    CAction Enter(const std::string& strOperation, std::vector<COccapRecordedArg> vcArgs);
    template <class T>
    static const T& ValuesOf(const CAction& action) {
        return std::any_cast<const T&>(action.m_values);
    }
    // Raises the failure of an answer that wrote its values first.
    static void Leave(const CAction& action);

    mutable std::mutex m_mutex;
    std::vector<COccapRecordedCall> m_vcCalls;
    std::map<std::string, CAction> m_mapStanding;
    std::map<std::string, std::vector<CAction>> m_mapOnce;
    std::function<void(const COccapRecordedCall&)> m_hook;
};

// Installs a backend for the whole process for the length of a scope and
// puts the previous one back at its end.
class COccapBackendScope {
public:
    explicit COccapBackendScope(std::shared_ptr<OccapClientBackend> pBackend);
    ~COccapBackendScope();
    COccapBackendScope(const COccapBackendScope&) = delete;
    COccapBackendScope& operator=(const COccapBackendScope&) = delete;

private:
    std::shared_ptr<OccapClientBackend> m_pPrevious;
};

// A fresh scripted backend, installed for the length of a scope.
class COccapScriptedBackendScope {
public:
    COccapScriptedBackendScope();
    COccapScriptedBackendScope(const COccapScriptedBackendScope&) = delete;
    COccapScriptedBackendScope& operator=(const COccapScriptedBackendScope&) = delete;

    COccapScriptedBackend& Backend() const { return *m_pBackend; }
    COccapScriptedBackend* operator->() const { return m_pBackend.get(); }
    const std::shared_ptr<COccapScriptedBackend>& Shared() const { return m_pBackend; }

private:
    std::shared_ptr<COccapScriptedBackend> m_pBackend;
    COccapBackendScope m_scope;
};
