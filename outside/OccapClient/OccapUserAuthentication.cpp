// The client objects: each forwards its calls to the backend that was the
// process's backend when the object was made, so one object's calls (a failed
// login and the cache question after it) always reach the same backend.
#include "OccapClient.h"

OccapUserAuthentication::OccapUserAuthentication() : m_pBackend(OccapGetClientBackend()) {}

OccapUserAuthentication::~OccapUserAuthentication() = default;

void OccapUserAuthentication::Login(
    const OccomString& groupName, const OccomString& userName, const OccomString& password,
    const OccomString& proxyAddress, const OccomString& proxyUserName,
    const OccomString& proxyPassword, const OccomString& proxyDomain, OccomString& groupKeyName,
    OccomString& outGroupName, OccomString& groupDisplayName, OccomString& userKeyName,
    OccomString& outUserName, OccomString& userDisplayName,
    OwccUsrUserAuthorityType& userAuthorityType, OccomStringList& workgroupKeyNames,
    OccomString& loginKey, int& passwordValidDays, OccomString& encryptionKey,
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, OccomString& ormeliEncryptionKey,
    OccomString& authenticationInfo) {
    m_pBackend->Login(groupName, userName, password, proxyAddress, proxyUserName, proxyPassword,
                      proxyDomain, groupKeyName, outGroupName, groupDisplayName, userKeyName,
                      outUserName, userDisplayName, userAuthorityType, workgroupKeyNames, loginKey,
                      passwordValidDays, encryptionKey, dataAccessAuthority, ormeliEncryptionKey,
                      authenticationInfo);
}

void OccapUserAuthentication::LoginAndChangePassword(
    const OccomString& groupName, const OccomString& userName, const OccomString& oldPassword,
    const OccomString& newPassword, const OccomString& proxyAddress,
    const OccomString& proxyUserName, const OccomString& proxyPassword,
    const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& outUserName,
    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
    OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
    OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
    OccomString& ormeliEncryptionKey, OccomString& authenticationInfo) {
    m_pBackend->LoginAndChangePassword(
        groupName, userName, oldPassword, newPassword, proxyAddress, proxyUserName, proxyPassword,
        proxyDomain, groupKeyName, outGroupName, groupDisplayName, userKeyName, outUserName,
        userDisplayName, userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays,
        encryptionKey, dataAccessAuthority, ormeliEncryptionKey, authenticationInfo);
}

void OccapUserAuthentication::LoginBySSO(
    const OccomString& groupName, const OccomString& samlResponse, const OccomString& proxyAddress,
    const OccomString& proxyUserName, const OccomString& proxyPassword,
    const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
    OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
    OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
    OccomString& ormeliEncryptionKey, OccomString& idpNameId, OccomString& authenticationInfo) {
    m_pBackend->LoginBySSO(groupName, samlResponse, proxyAddress, proxyUserName, proxyPassword,
                           proxyDomain, groupKeyName, outGroupName, groupDisplayName, userKeyName,
                           userName, userDisplayName, userAuthorityType, workgroupKeyNames,
                           loginKey, passwordValidDays, encryptionKey, dataAccessAuthority,
                           ormeliEncryptionKey, idpNameId, authenticationInfo);
}

void OccapUserAuthentication::Logout(const OccomString& authenticationInfo) {
    m_pBackend->Logout(authenticationInfo);
}

void OccapUserAuthentication::LogoutByForce(const OccomString& userName,
                                            const OccomString& authenticationInfo) {
    m_pBackend->LogoutByForce(userName, authenticationInfo);
}

void OccapUserAuthentication::CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                                         const OccomString& authenticationInfo) {
    m_pBackend->CheckLogin(timeoutType, timeoutMinutes, authenticationInfo);
}

bool OccapUserAuthentication::ExistsLoginCacheInfo() {
    return m_pBackend->ExistsLoginCacheInfo();
}

void OccapUserAuthentication::GetLoginCacheInfo(
    const OccomString& groupName, const OccomString& userName, const OccomString& password,
    OccomString& groupKeyName, OccomString& outGroupName, OccomString& groupDisplayName,
    OccomString& userKeyName, OccomString& outUserName, OccomString& userDisplayName,
    OwccUsrUserAuthorityType& userAuthorityType, OccomStringList& workgroupKeyNames,
    OccomString& loginKey, int& passwordValidDays, OccomString& encryptionKey,
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, OccomString& ormeliEncryptionKey) {
    m_pBackend->GetLoginCacheInfo(groupName, userName, password, groupKeyName, outGroupName,
                                  groupDisplayName, userKeyName, outUserName, userDisplayName,
                                  userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays,
                                  encryptionKey, dataAccessAuthority, ormeliEncryptionKey);
}

void OccapUserAuthentication::GetLoginCacheInfoBySSO(
    const OccomString& groupName, const OccomString& idpCertificate,
    const OccomString& samlResponse, OccomString& groupKeyName, OccomString& outGroupName,
    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
    OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
    OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
    OccomString& ormeliEncryptionKey) {
    m_pBackend->GetLoginCacheInfoBySSO(
        groupName, idpCertificate, samlResponse, groupKeyName, outGroupName, groupDisplayName,
        userKeyName, userName, userDisplayName, userAuthorityType, workgroupKeyNames, loginKey,
        passwordValidDays, encryptionKey, dataAccessAuthority, ormeliEncryptionKey);
}

void OccapUserAuthentication::GetUserListWithLoginState(
    std::optional<OccapUAUserListWithLoginState>& list, const OccomString& authenticationInfo,
    const OccapEncryptionKeyBytes& encryptionKey) {
    m_pBackend->GetUserListWithLoginState(list, authenticationInfo, encryptionKey);
}

void OccapUserAuthentication::GetUserList(std::optional<OccapUAUserList>& list,
                                          const OccomString& authenticationInfo) {
    m_pBackend->GetUserList(list, authenticationInfo);
}

void OccapUserAuthentication::SetUserInfo(
    bool loginUser, const OccomString& oldUserName, const OccomString& newUserName,
    bool userKeyNameUpdateFlag, const OccomString& newUserDisplayName,
    const OccomString& newUserDisplayNameF, const OccomString& newEMail,
    const OccomString& oldPassword, const OccomString& newPassword,
    OwccUsrUserAuthorityType newUserAuthorityType,
    OwccUsrDataAccessAuthorityType newDataAccessAuthority, bool newNewDeviceNotificationFlag,
    bool newPasswordChangeRequestFlag, bool newAccountLockFlag, const OccomString& newIdpNameId,
    const OccomOptionalBool& newAllowVantelAccountLoginFlag,
    const OccomString& authenticationInfo) {
    m_pBackend->SetUserInfo(
        loginUser, oldUserName, newUserName, userKeyNameUpdateFlag, newUserDisplayName,
        newUserDisplayNameF, newEMail, oldPassword, newPassword, newUserAuthorityType,
        newDataAccessAuthority, newNewDeviceNotificationFlag, newPasswordChangeRequestFlag,
        newAccountLockFlag, newIdpNameId, newAllowVantelAccountLoginFlag, authenticationInfo);
}

void OccapUserAuthentication::SetUserInfoBySSO(
    bool loginUser, const OccomString& oldUserName, const OccomString& newUserName,
    bool userKeyNameUpdateFlag, const OccomString& newUserDisplayName,
    const OccomString& newUserDisplayNameF, const OccomString& newEMail,
    const OccomString& oldPassword, const OccomString& newPassword,
    OwccUsrUserAuthorityType newUserAuthorityType,
    OwccUsrDataAccessAuthorityType newDataAccessAuthority, bool newNewDeviceNotificationFlag,
    bool newPasswordChangeRequestFlag, bool newAccountLockFlag, const OccomString& oldIdpNameId,
    const OccomString& newIdpNameId, const OccomOptionalBool& newAllowVantelAccountLoginFlag,
    const OccomString& authenticationInfo) {
    m_pBackend->SetUserInfoBySSO(loginUser, oldUserName, newUserName, userKeyNameUpdateFlag,
                                 newUserDisplayName, newUserDisplayNameF, newEMail, oldPassword,
                                 newPassword, newUserAuthorityType, newDataAccessAuthority,
                                 newNewDeviceNotificationFlag, newPasswordChangeRequestFlag,
                                 newAccountLockFlag, oldIdpNameId, newIdpNameId,
                                 newAllowVantelAccountLoginFlag, authenticationInfo);
}

void OccapUserAuthentication::SetPassword(bool loginUser, const OccomString& userName,
                                          const OccomString& oldPassword,
                                          const OccomString& newPassword,
                                          const OccomString& authenticationInfo) {
    m_pBackend->SetPassword(loginUser, userName, oldPassword, newPassword, authenticationInfo);
}

void OccapUserAuthentication::InitializeUserInfo(const OccomString& oldUserName,
                                                 const OccomString& newUserName,
                                                 const OccomString& authenticationInfo) {
    m_pBackend->InitializeUserInfo(oldUserName, newUserName, authenticationInfo);
}

void OccapUserAuthentication::GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                                               const OccomString& authenticationInfo) {
    m_pBackend->GetWorkgroupList(list, authenticationInfo);
}

void OccapUserAuthentication::GetWorkgroupListByUser(const OccomString& userName,
                                                     std::optional<OccapUAWorkgroupList>& list,
                                                     const OccomString& authenticationInfo) {
    m_pBackend->GetWorkgroupListByUser(userName, list, authenticationInfo);
}

void OccapUserAuthentication::GetUserListByWorkgroupName(const OccomString& workgroupName,
                                                         std::optional<OccapUAUserList>& list,
                                                         const OccomString& authenticationInfo) {
    m_pBackend->GetUserListByWorkgroupName(workgroupName, list, authenticationInfo);
}

void OccapUserAuthentication::AddWorkgroup(const OccomString& workgroupName,
                                           const OccomString& workgroupDisplayName,
                                           const OccomString& authenticationInfo) {
    m_pBackend->AddWorkgroup(workgroupName, workgroupDisplayName, authenticationInfo);
}

void OccapUserAuthentication::DeleteWorkgroupAll(const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroupAll(authenticationInfo);
}

void OccapUserAuthentication::DeleteWorkgroup(const OccomString& workgroupName,
                                              const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroup(workgroupName, authenticationInfo);
}

void OccapUserAuthentication::AddWorkgroupUser(const OccomString& workgroupName,
                                               const OccomString& userName,
                                               const OccomString& authenticationInfo) {
    m_pBackend->AddWorkgroupUser(workgroupName, userName, authenticationInfo);
}

void OccapUserAuthentication::DeleteWorkgroupUser(const OccomString& workgroupName,
                                                  const OccomString& userName,
                                                  const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroupUser(workgroupName, userName, authenticationInfo);
}

void OccapUserAuthentication::DeleteWorkgroupUserFromAllWorkgroup(
    const OccomString& userName, const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroupUserFromAllWorkgroup(userName, authenticationInfo);
}

void OccapUserAuthentication::SetWorkgroupInfo(const OccomString& workgroupName,
                                               const OccomString& newWorkgroupDisplayName,
                                               const OccomString& authenticationInfo) {
    m_pBackend->SetWorkgroupInfo(workgroupName, newWorkgroupDisplayName, authenticationInfo);
}

void OccapUserAuthentication::GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                                                int& accountLockInputErrorCount,
                                                bool& newDeviceNotification,
                                                OccomString& newDeviceNotificationEmail1,
                                                OccomString& newDeviceNotificationEmail2,
                                                const OccomString& authenticationInfo) {
    m_pBackend->GetPasswordPolicy(passwordHistoryCount, passwordExpiryMonth,
                                  accountLockInputErrorCount, newDeviceNotification,
                                  newDeviceNotificationEmail1, newDeviceNotificationEmail2,
                                  authenticationInfo);
}

void OccapUserAuthentication::SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                                                int accountLockInputErrorCount,
                                                bool newDeviceNotification,
                                                const OccomString& newDeviceNotificationEmail1,
                                                const OccomString& newDeviceNotificationEmail2,
                                                const OccomString& authenticationInfo) {
    m_pBackend->SetPasswordPolicy(passwordHistoryCount, passwordExpiryMonth,
                                  accountLockInputErrorCount, newDeviceNotification,
                                  newDeviceNotificationEmail1, newDeviceNotificationEmail2,
                                  authenticationInfo);
}

bool OccapUserAuthentication::GetSSOSettingsByGroupName(
    const OccomString& groupName, const OccomString& proxyAddress, const OccomString& proxyUserName,
    const OccomString& proxyPassword, const OccomString& proxyDomain, bool& useSSO,
    OccomString& issuer, OccomString& url, OccomString& certKey) {
    return m_pBackend->GetSSOSettingsByGroupName(groupName, proxyAddress, proxyUserName,
                                                 proxyPassword, proxyDomain, useSSO, issuer, url,
                                                 certKey);
}

void OccapUserAuthentication::GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url,
                                             OccomString& certKey,
                                             const OccomString& authenticationInfo) {
    m_pBackend->GetSSOSettings(useSSO, issuer, url, certKey, authenticationInfo);
}

void OccapUserAuthentication::SetSSOSettings(bool useSSO, const OccomString& issuer,
                                             const OccomString& url, const OccomString& certKey,
                                             const OccomString& authenticationInfo) {
    m_pBackend->SetSSOSettings(useSSO, issuer, url, certKey, authenticationInfo);
}

void OccapUserAuthentication::GetUserGrantAppServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    m_pBackend->GetUserGrantAppServiceList(list, authenticationInfo);
}

void OccapUserAuthentication::GetUserGrantToolServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    m_pBackend->GetUserGrantToolServiceList(list, authenticationInfo);
}

void OccapUserAuthentication::GetUserGrantService(
    const OccomString& serviceKeyName, OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
    OwccUsrUserAuthorityTypeList& userAuthorityTypeList, OccomStringList& workgroupKeyNameList,
    OccomStringList& userKeyNameList,
    std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
    const OccomString& authenticationInfo) {
    m_pBackend->GetUserGrantService(serviceKeyName, ugsSetting, userAuthorityTypeList,
                                    workgroupKeyNameList, userKeyNameList, userList,
                                    authenticationInfo);
}

void OccapUserAuthentication::SetUserGrantService(
    const OccomString& serviceKeyName, OccapUAUserGrantServiceAuthoritySetting ugsSetting,
    const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
    const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
    const OccomStringList& addWorkgroupKeyNameList, const OccomStringList& delWorkgroupKeyNameList,
    const OccomStringList& addUserKeyNameList, const OccomStringList& delUserKeyNameList,
    const OccomString& authenticationInfo) {
    m_pBackend->SetUserGrantService(serviceKeyName, ugsSetting, addUserAuthorityTypeList,
                                    delUserAuthorityTypeList, addWorkgroupKeyNameList,
                                    delWorkgroupKeyNameList, addUserKeyNameList, delUserKeyNameList,
                                    authenticationInfo);
}

void OccapUserAuthentication::GetDataAccessAuthority(
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, const OccomString& authenticationInfo) {
    m_pBackend->GetDataAccessAuthority(dataAccessAuthority, authenticationInfo);
}

std::optional<OwccLoginHistoryInfoList> OccapUserAuthentication::GetLoginHistoryList(
    const OwcapLoginHistoryFilterCondition& condition, const OccomString& authenticationInfo) {
    return m_pBackend->GetLoginHistoryList(condition, authenticationInfo);
}

int OccapUserAuthentication::DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                                                const OccomString& authenticationInfo) {
    return m_pBackend->DeleteLoginHistory(condition, authenticationInfo);
}
