/*
 * Logs users in and out through the web service gateway and offers a second attempt from cached
 * data when the service login fails. Login and LoginBySSO clear m_bCanTryCacheLogin, and only a
 * failed call that allows a cache login sets it again and keeps the credentials. CacheLogin and
 * CacheLoginBySSO then work from those kept values, so they have to follow a failed login on the
 * same object or a copy of it. The remaining methods forward a single call and leave this state
 * alone.
 */
#include "VexoCUALogin.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUALogin";
const char kInstanceMessage[] = "ログインインスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

// Replaces a remembered secret so that the old bytes do not stay behind.
void ReplaceSecret(CString& strSecret, const char* lpValue) {
    // The new value is copied before the wipe, because lpValue may point into strSecret's own
    // buffer and would otherwise be erased before it is read.
    CString strNew(lpValue);
    strSecret.Wipe();
    strSecret = strNew;
}

}  // namespace

CVexoCUALogin1::CVexoCUALogin1() : m_bCanTryCacheLogin(FALSE) {}

// The flag is copied together with the credentials, so a copy can carry on with the cache login on
// its own.
CVexoCUALogin1::CVexoCUALogin1(const CVexoCUALogin1& other)
    : CCommBaseClass(other),
      m_bCanTryCacheLogin(other.m_bCanTryCacheLogin),
      m_strGroupName(other.m_strGroupName),
      m_strUserName(other.m_strUserName),
      m_strPassword(other.m_strPassword),
      m_strSamlResponse(other.m_strSamlResponse) {}

CVexoCUALogin1::~CVexoCUALogin1() {
    // Clears the kept password before the string member gives its memory back.
    m_strPassword.Wipe();
}

CVexoCUALogin1& CVexoCUALogin1::operator=(const CVexoCUALogin1& other) {
    // Self-assignment leaves before any member, the password above all, is touched.
    if (this == &other) return *this;
    CCommBaseClass::operator=(other);
    m_bCanTryCacheLogin = other.m_bCanTryCacheLogin;
    m_strGroupName = other.m_strGroupName;
    m_strUserName = other.m_strUserName;
    ReplaceSecret(m_strPassword, other.m_strPassword);
    m_strSamlResponse = other.m_strSamlResponse;
    return *this;
}

BOOL CVexoCUALogin1::Login(const char* lpGroupName, const char* lpUserName, const char* lpPassword,
                           int& bCanTryCacheLogin, const char* lpProxyAddress,
                           const char* lpProxyUserName, const char* lpProxyPassword,
                           const char* lpProxyDomain) {
    // Cleared before the gateway is involved, so permission left from an earlier attempt cannot
    // survive a call that never gets as far as the lambda.
    m_bCanTryCacheLogin = FALSE;
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            BOOL bResult = pGateway->Login(lpGroupName, lpUserName, lpPassword, lpProxyAddress,
                                           lpProxyUserName, lpProxyPassword, lpProxyDomain,
                                           &bCanTryCacheLogin);
            // Credentials are kept only for a failed login that may be retried from the cache.
            // After a success the flag stays FALSE, and CacheLogin refuses to run.
            if (!bResult) {
                m_bCanTryCacheLogin = bCanTryCacheLogin;
                if (m_bCanTryCacheLogin) {
                    m_strGroupName = lpGroupName;
                    m_strUserName = lpUserName;
                    ReplaceSecret(m_strPassword, lpPassword);
                }
            }
            return bResult;
        });
}

BOOL CVexoCUALogin1::LoginAndChangePassword(const char* lpGroupName, const char* lpUserName,
                                            const char* lpOldPassword, const char* lpNewPassword,
                                            const char* lpProxyAddress, const char* lpProxyUserName,
                                            const char* lpProxyPassword,
                                            const char* lpProxyDomain) {
    // Neither reads nor changes the cache login flag and the kept credentials.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->LoginAndChangePassword(lpGroupName, lpUserName, lpOldPassword,
                                                    lpNewPassword, lpProxyAddress, lpProxyUserName,
                                                    lpProxyPassword, lpProxyDomain);
        });
}

BOOL CVexoCUALogin1::LoginBySSO(const char* lpGroupName, const char* lpSamlResponse,
                                CString& sIdpNameID, int& bCanTryCacheLogin,
                                const char* lpProxyAddress, const char* lpProxyUserName,
                                const char* lpProxyPassword, const char* lpProxyDomain) {
    // Same handling of the flag as in Login.
    m_bCanTryCacheLogin = FALSE;
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            BOOL bResult = pGateway->LoginBySSO(lpGroupName, lpSamlResponse, lpProxyAddress,
                                                lpProxyUserName, lpProxyPassword, lpProxyDomain,
                                                &sIdpNameID, &bCanTryCacheLogin);
            if (!bResult) {
                m_bCanTryCacheLogin = bCanTryCacheLogin;
                // Keeps the SAML response in place of a user name and password; CacheLoginBySSO
                // sends it on together with the group name.
                if (m_bCanTryCacheLogin) {
                    m_strGroupName = lpGroupName;
                    m_strSamlResponse = lpSamlResponse;
                }
            }
            return bResult;
        });
}

BOOL CVexoCUALogin1::Logout() {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->Logout(); });
}

BOOL CVexoCUALogin1::LogoutByForce(const char* lpUserName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->LogoutByForce(lpUserName); });
}

BOOL CVexoCUALogin1::IsLogin(CUA_TIMEOUT_TYPE& Type, long& nTimeoutMinutes) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->CheckLogin(&Type, &nTimeoutMinutes); });
}

BOOL CVexoCUALogin1::CacheLogin() {
    // Without permission from a failed login there is nothing to try: the error is recorded on
    // this object and the gateway is not called.
    if (!m_bCanTryCacheLogin) {
        VexoCUARecordOwnError(*this, kFile, __LINE__, VexoCUAOwnErrorInvalidOperation);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            // Uses the values kept by Login, so the caller does not have to supply the password a
            // second time.
            return pGateway->CacheLogin(m_strGroupName, m_strUserName, m_strPassword);
        });
}

// Counterpart of LoginBySSO: group name and SAML response come from that call, while the
// certificate has to be supplied by the caller.
BOOL CVexoCUALogin1::CacheLoginBySSO(const char* lpIdpCertificate) {
    if (!m_bCanTryCacheLogin) {
        VexoCUARecordOwnError(*this, kFile, __LINE__, VexoCUAOwnErrorInvalidOperation);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->CacheLoginBySSO(m_strGroupName, lpIdpCertificate, m_strSamlResponse);
        });
}
