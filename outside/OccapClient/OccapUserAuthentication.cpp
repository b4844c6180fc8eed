// The client objects: each forwards its calls to the backend that was the
// process's backend when the object was made, so one object's calls (a failed
// login and the cache question after it) always reach the same backend.
#include "OccapClient.h"

// Turns long argument lists into calls on one backend for sign-in, cached sign-in, users,
// workgroups, password policy, SSO settings, service grants and login history. The login calls
// pack their inputs into a COccapLoginRequest, tie the caller's out variables together in a
// CLoginOut and let RunLogin make the backend call between copying values in and out. The two
// user-info setters go through PackChange; the other calls pass their arguments straight on.
// Values are not checked here and backend exceptions reach the caller. The methods use m_pBackend
// without testing it, so OccapGetClientBackend must have a backend ready when an object is made.
OccapUserAuthentication::OccapUserAuthentication() : m_pBackend(OccapGetClientBackend()) {}

// Defaulted, so no Logout is sent from here: a caller that wants its login ended calls Logout
// itself before it drops the object.
OccapUserAuthentication::~OccapUserAuthentication() = default;

namespace {

// The out arguments of a login. The answer starts from what they hold and is
// written back even when the backend fails, so a backend that fails part way
// changes exactly what it had written (LoginBySSO's IdpNameId, for one).
struct CLoginOut {
    // The fields are filled by position from the five brace lists in the methods below. Many
    // neighbours share a type, so a field moved here, or two arguments swapped there, still
    // compiles and puts, say, the user name into the group name. Keep this order and those lists
    // in step.
    OccomString& groupKeyName;
    OccomString& groupName;
    OccomString& groupDisplayName;
    OccomString& userKeyName;
    OccomString& userName;
    OccomString& userDisplayName;
    OwccUsrUserAuthorityType& userAuthorityType;
    OccomStringList& workgroupKeyNames;
    OccomString& loginKey;
    int& passwordValidDays;
    OccomString& encryptionKey;
    OwccUsrDataAccessAuthorityType& dataAccessAuthority;
    OccomString& ormeliEncryptionKey;
    // Pointers, unlike the references above, because not every login returns these two texts. A
    // brace list that stops after ormeliEncryptionKey leaves both null; one that needs only the
    // second must write nullptr for the first.
    OccomString* pIdpNameId = nullptr;
    OccomString* pAuthenticationInfo = nullptr;

    // If passwordValidDays holds 30 on entry and the backend throws after writing only LoginKey,
    // the caller ends up with the new loginKey and still 30. A field copied back in Store but
    // forgotten here would overwrite the caller's variable with the default of a fresh
    // COccapLoginAnswer.
    COccapLoginAnswer Load() const {
        COccapLoginAnswer a;
        a.GroupKeyName = groupKeyName;
        a.GroupName = groupName;
        a.GroupDisplayName = groupDisplayName;
        a.UserKeyName = userKeyName;
        a.UserName = userName;
        a.UserDisplayName = userDisplayName;
        a.UserAuthorityType = userAuthorityType;
        a.WorkgroupKeyNames = workgroupKeyNames;
        a.LoginKey = loginKey;
        a.PasswordValidDays = passwordValidDays;
        a.EncryptionKey = encryptionKey;
        a.DataAccessAuthority = dataAccessAuthority;
        a.OrmeliEncryptionKey = ormeliEncryptionKey;
        // With a null pointer the field keeps what a new COccapLoginAnswer holds, and the same
        // test in Store keeps it from being written anywhere.
        if (pIdpNameId) a.IdpNameId = *pIdpNameId;
        if (pAuthenticationInfo) a.AuthenticationInfo = *pAuthenticationInfo;
        return a;
    }

    // Can be const and still write, since constness covers the reference and pointer members, not
    // the variables they name. The assignments run in order, so if a caller passes one variable
    // for two outputs the later line wins: one string given as both groupName and userName ends as
    // the user name. A field missing here would lose what the backend returned.
    void Store(const COccapLoginAnswer& a) const {
        groupKeyName = a.GroupKeyName;
        groupName = a.GroupName;
        groupDisplayName = a.GroupDisplayName;
        userKeyName = a.UserKeyName;
        userName = a.UserName;
        userDisplayName = a.UserDisplayName;
        userAuthorityType = a.UserAuthorityType;
        workgroupKeyNames = a.WorkgroupKeyNames;
        loginKey = a.LoginKey;
        passwordValidDays = a.PasswordValidDays;
        encryptionKey = a.EncryptionKey;
        dataAccessAuthority = a.DataAccessAuthority;
        ormeliEncryptionKey = a.OrmeliEncryptionKey;
        // Of the five login calls only LoginBySSO hands over a variable for this; what a backend
        // puts in IdpNameId during the others is dropped here.
        if (pIdpNameId) *pIdpNameId = a.IdpNameId;
        if (pAuthenticationInfo) *pAuthenticationInfo = a.AuthenticationInfo;
    }
};

// Gives the backend a local answer rather than the caller's variables, so these change only once
// the backend has returned or thrown. The call is made before RunLogin returns, which is why the
// lambdas passed in may capture the method's locals by reference.
template <class F>
void RunLogin(const CLoginOut& out, F&& call) {
    COccapLoginAnswer answer = out.Load();
    try {
        // Only the backend call is inside the try. The Store for the normal case stands outside,
        // so a failure while copying results back is not answered with a second Store.
        call(answer);
    } catch (...) {
        // The copy-back has to come before the rethrow, as nothing after it would run. The bare
        // throw passes on the same exception object with its full type, so callers can still catch
        // a derived exception class.
        out.Store(answer);
        throw;
    }
    out.Store(answer);
}

// Takes the request by value and returns it with the four proxy fields set and the others as they
// came. The callers move their request in and assign the result to the same variable, so it is
// whole again before the backend sees it. The three online logins use this; the two cache lookups
// have no proxy arguments and leave these fields at their defaults.
COccapLoginRequest WithProxy(COccapLoginRequest request, const OccomString& proxyAddress,
                             const OccomString& proxyUserName, const OccomString& proxyPassword,
                             const OccomString& proxyDomain) {
    request.ProxyAddress = proxyAddress;
    request.ProxyUserName = proxyUserName;
    request.ProxyPassword = proxyPassword;
    request.ProxyDomain = proxyDomain;
    return request;
}

}  // namespace

// Sets only the group, user name, password and proxy fields; the request's NewPassword and SAML
// fields keep their defaults. outGroupName and outUserName are filled from the backend's answer,
// so they need not match the groupName and userName passed in.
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
    COccapLoginRequest request;
    request.GroupName = groupName;
    request.UserName = userName;
    request.Password = password;
    request =
        WithProxy(std::move(request), proxyAddress, proxyUserName, proxyPassword, proxyDomain);
    // The nullptr holds the 14th place, pIdpNameId. Left out, &authenticationInfo would slide into
    // that place, since both are OccomString pointers; it would compile, and the caller would find
    // the IdpNameId text in its authenticationInfo.
    CLoginOut out{groupKeyName,        outGroupName,      groupDisplayName,
                  userKeyName,         outUserName,       userDisplayName,
                  userAuthorityType,   workgroupKeyNames, loginKey,
                  passwordValidDays,   encryptionKey,     dataAccessAuthority,
                  ormeliEncryptionKey, nullptr,           &authenticationInfo};
    RunLogin(out, [&](COccapLoginAnswer& answer) { m_pBackend->Login(request, answer); });
}

// Works as Login does, but with the old password in Password and the new one in NewPassword of one
// request, so login and change are a single backend call. The two passwords are neighbours of the
// same type, so a caller that swaps them gets no compile error.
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
    COccapLoginRequest request;
    request.GroupName = groupName;
    request.UserName = userName;
    request.Password = oldPassword;
    request.NewPassword = newPassword;
    request =
        WithProxy(std::move(request), proxyAddress, proxyUserName, proxyPassword, proxyDomain);
    CLoginOut out{groupKeyName,        outGroupName,      groupDisplayName,
                  userKeyName,         outUserName,       userDisplayName,
                  userAuthorityType,   workgroupKeyNames, loginKey,
                  passwordValidDays,   encryptionKey,     dataAccessAuthority,
                  ormeliEncryptionKey, nullptr,           &authenticationInfo};
    RunLogin(out, [&](COccapLoginAnswer& answer) {
        m_pBackend->LoginAndChangePassword(request, answer);
    });
}

// The user is not an input here: the request carries the SAML response and the group name, and
// userName is an output taken from the answer. The request's UserName and Password keep their
// defaults. idpNameId reaches the caller even when the backend throws after setting it, so it can
// be read in the caller's handler.
void OccapUserAuthentication::LoginBySSO(
    const OccomString& groupName, const OccomString& samlResponse, const OccomString& proxyAddress,
    const OccomString& proxyUserName, const OccomString& proxyPassword,
    const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
    OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
    OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
    OccomString& ormeliEncryptionKey, OccomString& idpNameId, OccomString& authenticationInfo) {
    COccapLoginRequest request;
    request.GroupName = groupName;
    request.SamlResponse = samlResponse;
    request =
        WithProxy(std::move(request), proxyAddress, proxyUserName, proxyPassword, proxyDomain);
    // Both optional places are filled, idpNameId first and authenticationInfo second; swapped,
    // they would still compile and trade their texts.
    CLoginOut out{groupKeyName,        outGroupName,      groupDisplayName,
                  userKeyName,         userName,          userDisplayName,
                  userAuthorityType,   workgroupKeyNames, loginKey,
                  passwordValidDays,   encryptionKey,     dataAccessAuthority,
                  ormeliEncryptionKey, &idpNameId,        &authenticationInfo};
    RunLogin(out, [&](COccapLoginAnswer& answer) { m_pBackend->LoginBySSO(request, answer); });
}

// Leaves m_pBackend as it is, so later calls on this object still go to the same backend.
void OccapUserAuthentication::Logout(const OccomString& authenticationInfo) {
    m_pBackend->Logout(authenticationInfo);
}

// Names a user besides the authenticationInfo. Whether the caller may end that user's login is
// left to the backend, as no test is made here.
void OccapUserAuthentication::LogoutByForce(const OccomString& userName,
                                            const OccomString& authenticationInfo) {
    m_pBackend->LogoutByForce(userName, authenticationInfo);
}

// timeoutType and timeoutMinutes go to the backend as the caller's own variables, without the
// local answer that RunLogin puts between. After an exception they hold whatever the backend had
// left in them.
void OccapUserAuthentication::CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                                         const OccomString& authenticationInfo) {
    m_pBackend->CheckLogin(timeoutType, timeoutMinutes, authenticationInfo);
}

// The question carries no group, user or password; those go only to the two cache lookups below.
// Put it to the object whose login failed: a new object takes the backend that is current then,
// which may be a different one.
bool OccapUserAuthentication::ExistsLoginCacheInfo() {
    return m_pBackend->ExistsLoginCacheInfo();
}

// Shares the request and answer types of Login but has no proxy arguments and no
// authenticationInfo, so a caller gets the account values and keys from this call and no
// authentication text. The copy-back on an exception works as for an online login.
void OccapUserAuthentication::GetLoginCacheInfo(
    const OccomString& groupName, const OccomString& userName, const OccomString& password,
    OccomString& groupKeyName, OccomString& outGroupName, OccomString& groupDisplayName,
    OccomString& userKeyName, OccomString& outUserName, OccomString& userDisplayName,
    OwccUsrUserAuthorityType& userAuthorityType, OccomStringList& workgroupKeyNames,
    OccomString& loginKey, int& passwordValidDays, OccomString& encryptionKey,
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, OccomString& ormeliEncryptionKey) {
    COccapLoginRequest request;
    request.GroupName = groupName;
    request.UserName = userName;
    request.Password = password;
    // The list stops at the 13th value, so both pointers stay null and an IdpNameId or
    // AuthenticationInfo in the backend's answer is not passed on.
    CLoginOut out{groupKeyName,       outGroupName,      groupDisplayName,  userKeyName,
                  outUserName,        userDisplayName,   userAuthorityType, workgroupKeyNames,
                  loginKey,           passwordValidDays, encryptionKey,     dataAccessAuthority,
                  ormeliEncryptionKey};
    RunLogin(out,
             [&](COccapLoginAnswer& answer) { m_pBackend->GetLoginCacheInfo(request, answer); });
}

// Takes an idpCertificate, which LoginBySSO does not, so the caller must supply it along with the
// response. The certificate comes before the response, and as both are texts a swapped pair
// compiles. userName is an output here too.
void OccapUserAuthentication::GetLoginCacheInfoBySSO(
    const OccomString& groupName, const OccomString& idpCertificate,
    const OccomString& samlResponse, OccomString& groupKeyName, OccomString& outGroupName,
    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
    OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
    OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
    OccomString& ormeliEncryptionKey) {
    COccapLoginRequest request;
    request.GroupName = groupName;
    request.IdpCertificate = idpCertificate;
    request.SamlResponse = samlResponse;
    CLoginOut out{groupKeyName,       outGroupName,      groupDisplayName,  userKeyName,
                  userName,           userDisplayName,   userAuthorityType, workgroupKeyNames,
                  loginKey,           passwordValidDays, encryptionKey,     dataAccessAuthority,
                  ormeliEncryptionKey};
    RunLogin(out, [&](COccapLoginAnswer& answer) {
        m_pBackend->GetLoginCacheInfoBySSO(request, answer);
    });
}

// The optional goes to the backend by reference and is not reset here. Clear it beforehand if an
// old list must not be taken for a new one after a failure, and test it before reading.
void OccapUserAuthentication::GetUserListWithLoginState(
    std::optional<OccapUAUserListWithLoginState>& list, const OccomString& authenticationInfo,
    const OccapEncryptionKeyBytes& encryptionKey) {
    m_pBackend->GetUserListWithLoginState(list, authenticationInfo, encryptionKey);
}

void OccapUserAuthentication::GetUserList(std::optional<OccapUAUserList>& list,
                                          const OccomString& authenticationInfo) {
    m_pBackend->GetUserList(list, authenticationInfo);
}

namespace {

// Gives each argument a named field, so both setters hand the backend one object. Arguments match
// by position, with runs of one type: a call meant to request a password change without a lock
// (true, false) would, with those two flags exchanged, ask for the lock instead. A new field needs
// a parameter here and a value in both setters.
COccapUserInfoChange PackChange(bool loginUser, const OccomString& oldUserName,
                                const OccomString& newUserName, bool userKeyNameUpdateFlag,
                                const OccomString& newUserDisplayName,
                                const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                                const OccomString& oldPassword, const OccomString& newPassword,
                                OwccUsrUserAuthorityType newUserAuthorityType,
                                OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                                bool newNewDeviceNotificationFlag,
                                bool newPasswordChangeRequestFlag, bool newAccountLockFlag,
                                const OccomString& oldIdpNameId, const OccomString& newIdpNameId,
                                const OccomOptionalBool& newAllowVantelAccountLoginFlag) {
    COccapUserInfoChange c;
    c.LoginUser = loginUser;
    c.OldUserName = oldUserName;
    c.NewUserName = newUserName;
    c.UserKeyNameUpdateFlag = userKeyNameUpdateFlag;
    c.NewUserDisplayName = newUserDisplayName;
    c.NewUserDisplayNameF = newUserDisplayNameF;
    c.NewEMail = newEMail;
    c.OldPassword = oldPassword;
    c.NewPassword = newPassword;
    c.NewUserAuthorityType = newUserAuthorityType;
    c.NewDataAccessAuthority = newDataAccessAuthority;
    c.NewNewDeviceNotificationFlag = newNewDeviceNotificationFlag;
    c.NewPasswordChangeRequestFlag = newPasswordChangeRequestFlag;
    c.NewAccountLockFlag = newAccountLockFlag;
    c.OldIdpNameId = oldIdpNameId;
    c.NewIdpNameId = newIdpNameId;
    c.NewAllowVantelAccountLoginFlag = newAllowVantelAccountLoginFlag;
    return c;
}

}  // namespace

// Every argument travels in the change, including those the caller did not mean to alter. No field
// can be left out to mean unchanged; whether some value is read that way is up to the backend.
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
    // The default-constructed text fills the OldIdpNameId place, since this method has no such
    // argument. PackChange expects it just before newIdpNameId.
    m_pBackend->SetUserInfo(
        PackChange(loginUser, oldUserName, newUserName, userKeyNameUpdateFlag, newUserDisplayName,
                   newUserDisplayNameF, newEMail, oldPassword, newPassword, newUserAuthorityType,
                   newDataAccessAuthority, newNewDeviceNotificationFlag,
                   newPasswordChangeRequestFlag, newAccountLockFlag, OccomString(), newIdpNameId,
                   newAllowVantelAccountLoginFlag),
        authenticationInfo);
}

// Differs from SetUserInfo in taking oldIdpNameId and in the backend method it reaches, so a
// change to the shared arguments has to be made in both.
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
    m_pBackend->SetUserInfoBySSO(
        PackChange(loginUser, oldUserName, newUserName, userKeyNameUpdateFlag, newUserDisplayName,
                   newUserDisplayNameF, newEMail, oldPassword, newPassword, newUserAuthorityType,
                   newDataAccessAuthority, newNewDeviceNotificationFlag,
                   newPasswordChangeRequestFlag, newAccountLockFlag, oldIdpNameId, newIdpNameId,
                   newAllowVantelAccountLoginFlag),
        authenticationInfo);
}

// Changes a password without building a COccapUserInfoChange. loginUser and oldPassword are passed
// on unread, so a wrong old password shows only through what the backend does.
void OccapUserAuthentication::SetPassword(bool loginUser, const OccomString& userName,
                                          const OccomString& oldPassword,
                                          const OccomString& newPassword,
                                          const OccomString& authenticationInfo) {
    m_pBackend->SetPassword(loginUser, userName, oldPassword, newPassword, authenticationInfo);
}

// OccapUserManage::InitializeUserInfoWithDetail takes the same three arguments but reaches a
// different backend method, so the two are not interchangeable.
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

// Fills the same list type as GetUserList, so a caller can handle both results with the same code.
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

// Takes no workgroup name, so no group can be spared by an argument, and nothing here asks for
// confirmation. DeleteWorkgroup is the call for a single one.
void OccapUserAuthentication::DeleteWorkgroupAll(const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroupAll(authenticationInfo);
}

void OccapUserAuthentication::DeleteWorkgroup(const OccomString& workgroupName,
                                              const OccomString& authenticationInfo) {
    m_pBackend->DeleteWorkgroup(workgroupName, authenticationInfo);
}

// Workgroup first, then user. Both are OccomString, so exchanged arguments compile and reach the
// backend as a workgroup bearing the user's name. DeleteWorkgroupUser keeps the same order.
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

// One backend call instead of a loop of DeleteWorkgroupUser over the groups from
// GetWorkgroupListByUser, so this class has no half-finished loop to deal with when a call fails.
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

// Takes all six values at once, in the order GetPasswordPolicy returns them. To change one, read
// the six first and pass the other five back. The three counts are plain ints side by side: 5, 3,
// 10 means a history of 5, an expiry of 3 months and a lock count of 10, and a different order
// still compiles.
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

// Takes a group name and proxy settings but no authenticationInfo, unlike GetSSOSettings, so it
// can be asked before a login. The return value and useSSO are two separate answers, and a caller
// should look at both.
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

// Writes the four values together. To replace only certKey, read the others with GetSSOSettings
// and pass them back.
void OccapUserAuthentication::SetSSOSettings(bool useSSO, const OccomString& issuer,
                                             const OccomString& url, const OccomString& certKey,
                                             const OccomString& authenticationInfo) {
    m_pBackend->SetSSOSettings(useSSO, issuer, url, certKey, authenticationInfo);
}

void OccapUserAuthentication::GetUserGrantAppServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    m_pBackend->GetUserGrantAppServiceList(list, authenticationInfo);
}

// Fills the same list type as GetUserGrantAppServiceList, so the result does not show which of the
// two was asked; the caller has to keep track.
void OccapUserAuthentication::GetUserGrantToolServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    m_pBackend->GetUserGrantToolServiceList(list, authenticationInfo);
}

// serviceKeyName and authenticationInfo are the inputs; the five arguments between them are
// outputs written directly by the backend. If it throws part way, some may be new and others old,
// so use them only after a normal return.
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

// Takes differences, not final lists: an add list followed by a delete list for authority types,
// workgroups and users. To go from users A and B to B and C, pass C to add and A to delete. An
// entry present in both lists is sent on in both.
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

// The list is returned rather than written through an argument, so a throw leaves the caller's
// earlier list untouched. The optional may hold nothing and must be tested before use.
std::optional<OwccLoginHistoryInfoList> OccapUserAuthentication::GetLoginHistoryList(
    const OwcapLoginHistoryFilterCondition& condition, const OccomString& authenticationInfo) {
    return m_pBackend->GetLoginHistoryList(condition, authenticationInfo);
}

// Takes the same condition type as GetLoginHistoryList, so a caller can list what a condition
// matches before deleting with it. The int is the backend's own result, handed back unread.
int OccapUserAuthentication::DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                                                const OccomString& authenticationInfo) {
    return m_pBackend->DeleteLoginHistory(condition, authenticationInfo);
}
