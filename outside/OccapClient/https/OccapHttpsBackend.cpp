// The HTTPS backend: every client call as one request of docs/protocol.md to
// vexo-authd, and the login cache for the offline logins.
#include <ctime>
#include <memory>
#include <string>

#include "OccapClient.h"
#include "OccapDeviceProof.h"
#include "OccapDiagnostics.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsRecords.h"
#include "OccapHttpsSettings.h"
#include "OccapHttpsTransport.h"
#include "OccapJsonWriter.h"
#include "OccapLoginCache.h"
#include "OccapSsoCache.h"

OccapClientException::~OccapClientException() = default;

namespace {

using namespace occap_wire;

// What the cache keeps of a login: values 1 to 13 only.
COccapLoginAnswer CacheRecordOf(const COccapLoginAnswer& answer) {
    COccapLoginAnswer c = answer;
    c.IdpNameId = OccomString();
    c.AuthenticationInfo = OccomString();
    return c;
}

// The values 1 to 13 of a cache login into the answer; the rest stays.
void DeliverCached(const COccapLoginAnswer& cached, COccapLoginAnswer& answer) {
    const OccomString idpNameId = answer.IdpNameId;
    const OccomString authenticationInfo = answer.AuthenticationInfo;
    answer = cached;
    answer.IdpNameId = idpNameId;
    answer.AuthenticationInfo = authenticationInfo;
}

COccapProxy ProxyOf(const OccomString& address, const OccomString& userName,
                    const OccomString& password, const OccomString& domain) {
    COccapProxy p;
    p.m_strAddress = U8(address);
    p.m_strUserName = U8(userName);
    p.m_strPassword = U8(password);
    p.m_strDomain = U8(domain);
    return p;
}

COccapProxy ProxyOf(const COccapLoginRequest& r) {
    return ProxyOf(r.ProxyAddress, r.ProxyUserName, r.ProxyPassword, r.ProxyDomain);
}

// The body of a request without fields.
const char kNoFields[] = "{}";

std::string Base64Key(const OccapEncryptionKeyBytes& key) {
    return OccapToBase64(key.data(), key.size());
}

class COccapHttpsBackend final : public OccapClientBackend {
public:
    explicit COccapHttpsBackend(const COccapHttpsSettings& settings)
        : m_settings(settings),
          m_transport(settings),
          m_cache(settings),
          m_ssoCache(settings),
          m_devices(settings) {}

    // --- the wire

    // One request to the service at strBaseUrl, its body written as sent
    // (COccapJsonWriter); its answer, for one of the readers of OccapHttpsRecords.h.
    COccapHttpReply Call(const std::string& strBaseUrl, const char* lpOperation,
                         const std::string& strBody, const std::string& strToken,
                         const COccapProxy& proxy) const {
        std::string strUrl = strBaseUrl;
        while (!strUrl.empty() && strUrl.back() == '/') strUrl.pop_back();
        strUrl += "/v1/";
        strUrl += lpOperation;
        return m_transport.Post(strUrl, strBody, strToken, proxy);
    }

    // A request of a login whose answer has no fields of its own.
    void CallLoggedIn(const char* lpOperation, const std::string& strBody,
                      const OccomString& authenticationInfo) const {
        ReadNoFields(PostLoggedIn(lpOperation, strBody, authenticationInfo), lpOperation);
    }

    // A request of a login, to the service and through the proxy of that login.
    COccapHttpReply PostLoggedIn(const char* lpOperation, const std::string& strBody,
                                 const OccomString& authenticationInfo) const {
        const COccapAuthInfo& info = LoggedInInfo(authenticationInfo);
        std::string strUrl = info.m_strServiceUrl;
        while (!strUrl.empty() && strUrl.back() == '/') strUrl.pop_back();
        strUrl += "/v1/";
        strUrl += lpOperation;
        return m_transport.Post(strUrl, strBody, info.m_strSessionToken, info.m_proxy);
    }

    // The authentication information, read and checked once per text and
    // thread: every call of a login hands in the same text. The session token
    // and the proxy password are wiped when another text replaces it.
    static const COccapAuthInfo& LoggedInInfo(const OccomString& authenticationInfo) {
        struct CLast {
            OccomString m_text;
            COccapAuthInfo m_info;
            ~CLast() { Wipe(); }
            void Wipe() {
                m_info.m_strSessionToken.assign(m_info.m_strSessionToken.size(), '\0');
                m_info.m_proxy.m_strPassword.assign(m_info.m_proxy.m_strPassword.size(), '\0');
                m_text = OccomString();
                m_info = COccapAuthInfo();
            }
        };
        thread_local CLast t_last;
        if (!t_last.m_text.IsNull() && t_last.m_text == authenticationInfo) return t_last.m_info;
        t_last.Wipe();
        COccapAuthInfo info = OccapReadAuthInfo(authenticationInfo);
        COccapHttpsSettings check;
        check.m_strServiceUrl = info.m_strServiceUrl;
        std::string strError;
        if (!OccapCheckHttpsSettings(check, strError))
            throw OccapClientException("the authentication information: " + strError);
        t_last.m_info = std::move(info);
        t_last.m_text = authenticationInfo;
        return t_last.m_info;
    }

    // A request without a login, to the configured service.
    COccapHttpReply CallConfigured(const char* lpOperation, const std::string& strBody,
                                   const COccapProxy& proxy) const {
        if (m_settings.m_strServiceUrl.empty()) {
            const std::string strMessage =
                std::string("no authentication service is configured: set ") +
                OCCAP_ENV_SERVICE_URL + " or service_url in " + OccapSettingsFilesHint();
            OccapNoteRequest(lpOperation, std::string());
            OccapLogLine(EOccapLogLevel::kWarn, std::string("client ") + lpOperation +
                                                    ": EOCCAP_SERVICE_NOT_CONFIGURED " +
                                                    strMessage);
            throw OccomException(OCCAP_CODE_NO_SERVICE, OccapFromUtf8(strMessage));
        }
        return Call(m_settings.m_strServiceUrl, lpOperation, strBody, std::string(), proxy);
    }

    // The three online logins share this: request, answer, authentication
    // information, and the cache entry and known device's proof of a
    // password login (the proof sent with it, the one given kept). The IdP name id
    // (LoginBySSO) and the authentication information are delivered as soon
    // as they are read, the user's information last.
    void OnlineLogin(const char* lpOperation, COccapJsonWriter request, const COccapProxy& proxy,
                     const std::string& strCacheGroup, const std::string& strCacheUser,
                     const std::string* pCachePassword, bool bIdpNameId, COccapLoginAnswer& answer,
                     std::optional<std::string>* pEntityId = nullptr) const {
        request.Text("ComputerName", OccapComputerName());
        if (pCachePassword) {
            const std::string strProof = m_devices.Read(strCacheGroup, strCacheUser);
            if (!strProof.empty()) request.Text("DeviceProof", strProof);
        }
        COccapLoginReply reply = ReadLoginReply(CallConfigured(lpOperation, request.Done(), proxy),
                                                lpOperation, bIdpNameId);
        if (pEntityId) *pEntityId = std::move(reply.m_entityId);
        if (pCachePassword && !reply.m_strDeviceProof.empty())
            m_devices.Keep(strCacheGroup, strCacheUser, reply.m_strDeviceProof);
        const COccapLoginAnswer& values = reply.m_values;
        if (bIdpNameId) answer.IdpNameId = reply.m_idpNameId;
        COccapAuthInfo info;
        info.m_strServiceUrl = m_settings.m_strServiceUrl;
        info.m_strSessionToken = std::move(reply.m_strSessionToken);
        info.m_proxy = proxy;
        if (pCachePassword) {
            info.m_strCacheGroupName = strCacheGroup;
            info.m_strCacheUserName = strCacheUser;
        }
        answer.AuthenticationInfo = OccapMakeAuthInfo(info);
        if (pCachePassword && !m_settings.m_strCacheDir.empty())
            m_cache.Store(strCacheGroup, strCacheUser, *pCachePassword, CacheRecordOf(values));
        DeliverCached(values, answer);
    }

    // --- login and session

    void Login(const COccapLoginRequest& r, COccapLoginAnswer& answer) override {
        std::string strPassword = U8(r.Password);
        COccapJsonWriter request;
        request.Text("GroupName", r.GroupName)
            .Text("UserName", r.UserName)
            .Text("Password", strPassword);
        OnlineLogin("Login", std::move(request), ProxyOf(r), U8(r.GroupName), U8(r.UserName),
                    &strPassword, false, answer);
        OccapWipeSecret(strPassword);
    }

    void LoginAndChangePassword(const COccapLoginRequest& r, COccapLoginAnswer& answer) override {
        std::string strNewPassword = U8(r.NewPassword);
        COccapJsonWriter request;
        request.Text("GroupName", r.GroupName)
            .Text("UserName", r.UserName)
            .Text("OldPassword", r.Password)
            .Text("NewPassword", strNewPassword);
        // The cache learns the new password: it is the one the user types next.
        OnlineLogin("LoginAndChangePassword", std::move(request), ProxyOf(r), U8(r.GroupName),
                    U8(r.UserName), &strNewPassword, false, answer);
        OccapWipeSecret(strNewPassword);
    }

    void LoginBySSO(const COccapLoginRequest& r, COccapLoginAnswer& answer) override {
        COccapJsonWriter request;
        request.Text("GroupName", r.GroupName).Text("SamlResponse", r.SamlResponse);
        const COccapProxy proxy = ProxyOf(r);
        std::optional<std::string> entityId;
        OnlineLogin("LoginBySSO", std::move(request), proxy, std::string(), std::string(), nullptr,
                    true, answer, &entityId);
        if (!m_settings.m_strCacheDir.empty())
            StoreSsoCacheEntry(U8(r.GroupName), U8(r.SamlResponse), U8(answer.IdpNameId), entityId,
                               CacheRecordOf(answer), proxy);
    }

    // The SSO cache entry of an online SSO login. What offline responses will
    // be checked against comes from the service: the group's issuer and key
    // (its SSO settings) and the service's entity id (the answer's EntityId
    // when it sends one, else the one audience of the accepted response that
    // the verifier accepts). Any failure only leaves no entry.
    void StoreSsoCacheEntry(const std::string& strGroupName, const std::string& strSamlResponse,
                            const std::string& strIdpNameId,
                            const std::optional<std::string>& entityId,
                            const COccapLoginAnswer& record, const COccapProxy& proxy) const {
        try {
            COccapSsoTrust trust;
            if (!ReadSsoTrust(CallConfigured(
                                  "GetSSOSettingsByGroupName",
                                  COccapJsonWriter().Text("GroupName", strGroupName).Done(), proxy),
                              trust.m_strIssuer, trust.m_strCertKey))
                return;
            if (entityId) {
                trust.m_strAudience = *entityId;
            } else if (!COccapSsoCache::FindAudience(strSamlResponse, trust.m_strIssuer,
                                                     trust.m_strCertKey, std::time(nullptr),
                                                     trust.m_strAudience)) {
                return;
            }
            m_ssoCache.Store(strGroupName, strSamlResponse, strIdpNameId, trust, record);
        } catch (const std::exception&) {
            // The login stands; it only cannot be repeated offline.
        }
    }

    void Logout(const OccomString& authenticationInfo) override {
        CallLoggedIn("Logout", kNoFields, authenticationInfo);
    }

    void LogoutByForce(const OccomString& userName,
                       const OccomString& authenticationInfo) override {
        CallLoggedIn("LogoutByForce", COccapJsonWriter().Text("UserName", userName).Done(),
                     authenticationInfo);
    }

    void CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                    const OccomString& authenticationInfo) override {
        ReadCheckLogin(PostLoggedIn("CheckLogin", kNoFields, authenticationInfo), timeoutType,
                       timeoutMinutes);
    }

    bool ExistsLoginCacheInfo() override { return m_cache.Exists() || m_ssoCache.Exists(); }

    void GetLoginCacheInfo(const COccapLoginRequest& r, COccapLoginAnswer& answer) override {
        std::string strPassword = U8(r.Password);
        COccapLoginAnswer cached;
        try {
            cached = m_cache.Login(U8(r.GroupName), U8(r.UserName), strPassword);
        } catch (...) {
            OccapWipeSecret(strPassword);
            throw;
        }
        OccapWipeSecret(strPassword);
        DeliverCached(cached, answer);
    }

    void GetLoginCacheInfoBySSO(const COccapLoginRequest& r, COccapLoginAnswer& answer) override {
        DeliverCached(m_ssoCache.Login(U8(r.GroupName), U8(r.IdpCertificate), U8(r.SamlResponse)),
                      answer);
    }

    // --- users

    void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>& list,
                                   const OccomString& authenticationInfo,
                                   const OccapEncryptionKeyBytes& encryptionKey) override {
        list = ReadUserListWithLoginState(
            PostLoggedIn("GetUserListWithLoginState",
                         COccapJsonWriter().Text("EncryptionKey", Base64Key(encryptionKey)).Done(),
                         authenticationInfo));
    }

    void GetUserList(std::optional<OccapUAUserList>& list,
                     const OccomString& authenticationInfo) override {
        list =
            ReadUserList(PostLoggedIn("GetUserList", kNoFields, authenticationInfo), "GetUserList");
    }

    void SetUserInfo(const COccapUserInfoChange& c,
                     const OccomString& authenticationInfo) override {
        COccapJsonWriter request;
        WriteUserChange(request, c);
        CallLoggedIn("SetUserInfo", request.Done(), authenticationInfo);
        if (!c.NewPassword.Value().empty())
            FollowPasswordChange(c.LoginUser, c.OldUserName, c.OldPassword, c.NewPassword,
                                 authenticationInfo);
    }

    void SetUserInfoBySSO(const COccapUserInfoChange& c,
                          const OccomString& authenticationInfo) override {
        COccapJsonWriter request;
        WriteUserChange(request, c);
        request.Text("OldIdpNameID", c.OldIdpNameId);
        CallLoggedIn("SetUserInfoBySSO", request.Done(), authenticationInfo);
    }

    void SetPassword(bool loginUser, const OccomString& userName, const OccomString& oldPassword,
                     const OccomString& newPassword,
                     const OccomString& authenticationInfo) override {
        CallLoggedIn("SetPassword",
                     COccapJsonWriter()
                         .Bool("LoginUser", loginUser)
                         .Text("UserName", userName)
                         .Text("OldPassword", oldPassword)
                         .Text("NewPassword", newPassword)
                         .Done(),
                     authenticationInfo);
        FollowPasswordChange(loginUser, userName, oldPassword, newPassword, authenticationInfo);
    }

    // After a password change at the service the login cache must not keep
    // opening with the old password: the logged-in user's own entry is
    // written again under the new one; an entry of a user whose password
    // somebody else set is removed. A change never fails for the cache.
    void FollowPasswordChange(bool loginUser, const OccomString& userName,
                              const OccomString& oldPassword, const OccomString& newPassword,
                              const OccomString& authenticationInfo) const {
        if (m_settings.m_strCacheDir.empty()) return;
        try {
            const COccapAuthInfo info = OccapReadAuthInfo(authenticationInfo);
            if (info.m_strCacheUserName.empty()) return;  // not a password login
            if (loginUser) {
                std::string strOld = U8(oldPassword), strNew = U8(newPassword);
                m_cache.ChangePassword(info.m_strCacheGroupName, info.m_strCacheUserName, strOld,
                                       strNew);
                OccapWipeSecret(strOld);
                OccapWipeSecret(strNew);
            } else {
                m_cache.Remove(info.m_strCacheGroupName, U8(userName));
            }
        } catch (const std::exception&) {
        }
    }

    void InitializeUserInfo(const OccomString& oldUserName, const OccomString& newUserName,
                            const OccomString& authenticationInfo) override {
        CallLoggedIn("InitializeUserInfo",
                     COccapJsonWriter()
                         .Text("OldUserName", oldUserName)
                         .Text("NewUserName", newUserName)
                         .Done(),
                     authenticationInfo);
    }

    // --- workgroups

    void GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                          const OccomString& authenticationInfo) override {
        list = ReadWorkgroupList(PostLoggedIn("GetWorkgroupList", kNoFields, authenticationInfo),
                                 "GetWorkgroupList");
    }

    void GetWorkgroupListByUser(const OccomString& userName,
                                std::optional<OccapUAWorkgroupList>& list,
                                const OccomString& authenticationInfo) override {
        list = ReadWorkgroupList(
            PostLoggedIn("GetWorkgroupListByUser",
                         COccapJsonWriter().Text("UserName", userName).Done(), authenticationInfo),
            "GetWorkgroupListByUser");
    }

    void GetUserListByWorkgroupName(const OccomString& workgroupName,
                                    std::optional<OccapUAUserList>& list,
                                    const OccomString& authenticationInfo) override {
        list = ReadUserList(
            PostLoggedIn("GetUserListByWorkgroupName",
                         COccapJsonWriter().Text("WorkgroupName", workgroupName).Done(),
                         authenticationInfo),
            "GetUserListByWorkgroupName");
    }

    void AddWorkgroup(const OccomString& workgroupName, const OccomString& workgroupDisplayName,
                      const OccomString& authenticationInfo) override {
        CallLoggedIn("AddWorkgroup",
                     COccapJsonWriter()
                         .Text("WorkgroupName", workgroupName)
                         .Text("WorkgroupDisplayName", workgroupDisplayName)
                         .Done(),
                     authenticationInfo);
    }

    void DeleteWorkgroupAll(const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupAll", kNoFields, authenticationInfo);
    }

    void DeleteWorkgroup(const OccomString& workgroupName,
                         const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroup",
                     COccapJsonWriter().Text("WorkgroupName", workgroupName).Done(),
                     authenticationInfo);
    }

    void AddWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                          const OccomString& authenticationInfo) override {
        CallLoggedIn("AddWorkgroupUser",
                     COccapJsonWriter()
                         .Text("WorkgroupName", workgroupName)
                         .Text("UserName", userName)
                         .Done(),
                     authenticationInfo);
    }

    void DeleteWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                             const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupUser",
                     COccapJsonWriter()
                         .Text("WorkgroupName", workgroupName)
                         .Text("UserName", userName)
                         .Done(),
                     authenticationInfo);
    }

    void DeleteWorkgroupUserFromAllWorkgroup(const OccomString& userName,
                                             const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupUserFromAllWorkgroup",
                     COccapJsonWriter().Text("UserName", userName).Done(), authenticationInfo);
    }

    void SetWorkgroupInfo(const OccomString& workgroupName,
                          const OccomString& newWorkgroupDisplayName,
                          const OccomString& authenticationInfo) override {
        CallLoggedIn("SetWorkgroupInfo",
                     COccapJsonWriter()
                         .Text("WorkgroupName", workgroupName)
                         .Text("NewWorkgroupDisplayName", newWorkgroupDisplayName)
                         .Done(),
                     authenticationInfo);
    }

    // --- group settings, grants, data access, history

    void GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                           int& accountLockInputErrorCount, bool& newDeviceNotification,
                           OccomString& newDeviceNotificationEmail1,
                           OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override {
        COccapPasswordPolicy p =
            ReadPasswordPolicy(PostLoggedIn("GetPasswordPolicy", kNoFields, authenticationInfo));
        passwordHistoryCount = p.m_nHistoryCount;
        passwordExpiryMonth = p.m_nExpiryMonth;
        accountLockInputErrorCount = p.m_nLockInputErrorCount;
        newDeviceNotification = p.m_bNewDeviceNotification;
        newDeviceNotificationEmail1 = std::move(p.m_email1);
        newDeviceNotificationEmail2 = std::move(p.m_email2);
    }

    void SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                           int accountLockInputErrorCount, bool newDeviceNotification,
                           const OccomString& newDeviceNotificationEmail1,
                           const OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override {
        CallLoggedIn("SetPasswordPolicy",
                     COccapJsonWriter()
                         .Int("PasswordHistoryCount", passwordHistoryCount)
                         .Int("PasswordExpiryMonth", passwordExpiryMonth)
                         .Int("AccountLockInputErrorCount", accountLockInputErrorCount)
                         .Bool("NewDeviceNotification", newDeviceNotification)
                         .TextOrNull("NewDeviceNotificationEmail1", newDeviceNotificationEmail1)
                         .TextOrNull("NewDeviceNotificationEmail2", newDeviceNotificationEmail2)
                         .Done(),
                     authenticationInfo);
    }

    bool GetSSOSettingsByGroupName(const OccomString& groupName, const OccomString& proxyAddress,
                                   const OccomString& proxyUserName,
                                   const OccomString& proxyPassword, const OccomString& proxyDomain,
                                   bool& useSSO, OccomString& issuer, OccomString& url,
                                   OccomString& certKey) override {
        COccapSsoSettings s = ReadSsoSettings(
            CallConfigured("GetSSOSettingsByGroupName",
                           COccapJsonWriter().Text("GroupName", groupName).Done(),
                           ProxyOf(proxyAddress, proxyUserName, proxyPassword, proxyDomain)),
            "GetSSOSettingsByGroupName", true);
        if (!s.m_bDelivered) return false;
        DeliverSso(std::move(s), useSSO, issuer, url, certKey);
        return true;
    }

    static void DeliverSso(COccapSsoSettings s, bool& useSSO, OccomString& issuer, OccomString& url,
                           OccomString& certKey) {
        useSSO = s.m_bUseSso;
        issuer = std::move(s.m_issuer);
        url = std::move(s.m_url);
        certKey = std::move(s.m_certKey);
    }

    void GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url, OccomString& certKey,
                        const OccomString& authenticationInfo) override {
        DeliverSso(ReadSsoSettings(PostLoggedIn("GetSSOSettings", kNoFields, authenticationInfo),
                                   "GetSSOSettings", false),
                   useSSO, issuer, url, certKey);
    }

    void SetSSOSettings(bool useSSO, const OccomString& issuer, const OccomString& url,
                        const OccomString& certKey,
                        const OccomString& authenticationInfo) override {
        CallLoggedIn("SetSSOSettings",
                     COccapJsonWriter()
                         .Bool("UseSSO", useSSO)
                         .Text("Issuer", issuer)
                         .Text("Url", url)
                         .Text("CertKey", certKey)
                         .Done(),
                     authenticationInfo);
    }

    void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                    const OccomString& authenticationInfo) override {
        list = ReadGrantServiceList(
            PostLoggedIn("GetUserGrantAppServiceList", kNoFields, authenticationInfo),
            "GetUserGrantAppServiceList");
    }

    void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                     const OccomString& authenticationInfo) override {
        list = ReadGrantServiceList(
            PostLoggedIn("GetUserGrantToolServiceList", kNoFields, authenticationInfo),
            "GetUserGrantToolServiceList");
    }

    void GetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
                             OwccUsrUserAuthorityTypeList& userAuthorityTypeList,
                             OccomStringList& workgroupKeyNameList,
                             OccomStringList& userKeyNameList,
                             std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
                             const OccomString& authenticationInfo) override {
        COccapGrantService g = ReadGrantService(PostLoggedIn(
            "GetUserGrantService", COccapJsonWriter().Text("ServiceKeyName", serviceKeyName).Done(),
            authenticationInfo));
        ugsSetting = g.m_eSetting;
        userAuthorityTypeList = std::move(g.m_rcTiers);
        workgroupKeyNameList = std::move(g.m_rcWorkgroupKeyNames);
        userKeyNameList = std::move(g.m_rcUserKeyNames);
        if (g.m_users)
            userList.emplace(std::move(*g.m_users));
        else
            userList.reset();
    }

    void SetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting ugsSetting,
                             const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
                             const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
                             const OccomStringList& addWorkgroupKeyNameList,
                             const OccomStringList& delWorkgroupKeyNameList,
                             const OccomStringList& addUserKeyNameList,
                             const OccomStringList& delUserKeyNameList,
                             const OccomString& authenticationInfo) override {
        CallLoggedIn("SetUserGrantService",
                     COccapJsonWriter()
                         .Text("ServiceKeyName", serviceKeyName)
                         .Int("UgsAuthorityType", static_cast<int>(ugsSetting))
                         .TierList("AddUserAuthorityTypeList", addUserAuthorityTypeList)
                         .TierList("DelUserAuthorityTypeList", delUserAuthorityTypeList)
                         .TextList("AddWorkgroupKeyNameList", addWorkgroupKeyNameList)
                         .TextList("DelWorkgroupKeyNameList", delWorkgroupKeyNameList)
                         .TextList("AddUserKeyNameList", addUserKeyNameList)
                         .TextList("DelUserKeyNameList", delUserKeyNameList)
                         .Done(),
                     authenticationInfo);
    }

    void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                const OccomString& authenticationInfo) override {
        dataAccessAuthority = static_cast<OwccUsrDataAccessAuthorityType>(
            ReadInt(PostLoggedIn("GetDataAccessAuthority", kNoFields, authenticationInfo),
                    "GetDataAccessAuthority", "DataAccessAuthority"));
    }

    std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition& condition,
        const OccomString& authenticationInfo) override {
        COccapJsonWriter request;
        WriteHistoryFilter(request, condition);
        return ReadLoginHistory(
            PostLoggedIn("GetLoginHistoryList", request.Done(), authenticationInfo));
    }

    int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                           const OccomString& authenticationInfo) override {
        COccapJsonWriter request;
        WriteHistoryFilter(request, condition);
        return ReadInt(PostLoggedIn("DeleteLoginHistory", request.Done(), authenticationInfo),
                       "DeleteLoginHistory", "Result");
    }

    // --- user management

    void InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                      const OccomString& newUserName,
                                      const OccomString& authenticationInfo) override {
        CallLoggedIn("InitializeUserInfoWithDetail",
                     COccapJsonWriter()
                         .Text("OldUserName", oldUserName)
                         .Text("NewUserName", newUserName)
                         .Done(),
                     authenticationInfo);
    }

    void UpdateUserInfoWithDetail(const OccomString& oldUserName, const OccomString& oldPassword,
                                  const std::optional<OccapUMKeldaUser>& user,
                                  bool userKeyNameUpdateFlag,
                                  const std::optional<OccapUMKeldaUserDetail>& userDetail,
                                  const OccomString& authenticationInfo) override {
        COccapJsonWriter request;
        request.Text("OldUserName", oldUserName).TextOrNull("OldPassword", oldPassword);
        if (user) {
            WriteKeldaUser(request.BeginObject("User"), *user);
            request.EndObject();
        } else {
            request.Null("User");
        }
        request.Bool("UserKeyNameUpdateFlag", userKeyNameUpdateFlag);
        if (userDetail)
            request.BeginObject("UserDetail")
                .Text("OfficeID", userDetail->OfficeID)
                .Int("UserType", static_cast<int>(userDetail->UserType))
                .Text("EtaxUserID", userDetail->EtaxUserID)
                .Text("LtaxUserID", userDetail->LtaxUserID)
                .Text("UserRegistrationNo", userDetail->UserRegistrationNo)
                .EndObject();
        else
            request.Null("UserDetail");
        CallLoggedIn("UpdateUserInfoWithDetail", request.Done(), authenticationInfo);
        if (user && !user->Password.Value().empty()) {
            // The service checks the old password only when the user is the
            // login's own: the entry can follow then, otherwise it goes.
            bool bSelf = false;
            try {
                bSelf = OccapReadAuthInfo(authenticationInfo).m_strCacheUserName == U8(oldUserName);
            } catch (const std::exception&) {
            }
            FollowPasswordChange(bSelf, oldUserName, oldPassword, user->Password,
                                 authenticationInfo);
        }
    }

    std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList& userNameList, const OccomString& authenticationInfo) override {
        return ReadUsersWithDetail(PostLoggedIn(
            "ExportUserWithDetail",
            COccapJsonWriter().TextList("UserNameList", userNameList).Done(), authenticationInfo));
    }

    std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) override {
        return ReadWorkgroupsWithUsers(
            PostLoggedIn("ExportWorkgroupWithUsers",
                         COccapJsonWriter().TextList("WorkgroupNameList", workgroupNameList).Done(),
                         authenticationInfo));
    }

private:
    COccapHttpsSettings m_settings;
    COccapHttpsTransport m_transport;
    mutable COccapLoginCache m_cache;
    mutable COccapSsoCache m_ssoCache;
    COccapDeviceProofs m_devices;
};

}  // namespace

std::shared_ptr<OccapClientBackend> OccapCreateHttpsBackend(const COccapHttpsSettings& settings) {
    std::string strError;
    if (!OccapCheckHttpsSettings(settings, strError)) throw OccapClientException(strError);
    OccapStartCacheCrypto();
    return std::make_shared<COccapHttpsBackend>(settings);
}

bool OccapInstallHttpsBackend(std::string* pError) {
    COccapHttpsSettings settings;
    std::string strError;
    if (!OccapLoadHttpsSettings(settings, strError)) {
        if (pError) *pError = strError;
        return false;
    }
    try {
        OccapSetClientBackend(OccapCreateHttpsBackend(settings));
    } catch (const std::exception& e) {
        if (pError) *pError = e.what();
        return false;
    }
    return true;
}
