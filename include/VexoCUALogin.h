// CVexoCUALogin1 (class id CIDCUA_LOGIN): logs a user in and out, by password,
// with a password change, by single sign-on, or from the login cache, and asks
// for the login's time-out.
//
// When an online login fails because the service cannot be used (no network
// without a proxy, a server error, outside service hours, maintenance) and a
// login cache exists, the call returns FALSE with bCanTryCacheLogin set; the
// object remembers that attempt, and CacheLogin (or CacheLoginBySSO) then logs
// in from the cache without the credentials being passed again.
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUALogin1 : public CCommBaseClass {
public:
    CVexoCUALogin1();
    // A copy keeps an offered cache login and can perform it.
    CVexoCUALogin1(const CVexoCUALogin1& other);
    ~CVexoCUALogin1() override;
    CVexoCUALogin1& operator=(const CVexoCUALogin1& other);

    virtual BOOL Login(const char* lpGroupName, const char* lpUserName, const char* lpPassword,
                       int& bCanTryCacheLogin, const char* lpProxyAddress,
                       const char* lpProxyUserName, const char* lpProxyPassword,
                       const char* lpProxyDomain);
    virtual BOOL LoginAndChangePassword(const char* lpGroupName, const char* lpUserName,
                                        const char* lpOldPassword, const char* lpNewPassword,
                                        const char* lpProxyAddress, const char* lpProxyUserName,
                                        const char* lpProxyPassword, const char* lpProxyDomain);
    virtual BOOL LoginBySSO(const char* lpGroupName, const char* lpSamlResponse,
                            CString& sIdpNameID, int& bCanTryCacheLogin, const char* lpProxyAddress,
                            const char* lpProxyUserName, const char* lpProxyPassword,
                            const char* lpProxyDomain);
    virtual BOOL Logout();
    virtual BOOL LogoutByForce(const char* lpUserName);
    // The time-out kind and the minutes left of the current login.
    virtual BOOL IsLogin(CUA_TIMEOUT_TYPE& Type, long& nTimeoutMinutes);
    // Only after a failed Login that offered it; otherwise FALSE with EVX117.
    virtual BOOL CacheLogin();
    virtual BOOL CacheLoginBySSO(const char* lpIdpCertificate);

protected:
    BOOL m_bCanTryCacheLogin;
    CString m_strGroupName;
    CString m_strUserName;
    // Kept only in this object's memory and handed only to the cache login;
    // wiped when replaced and when the object goes.
    CString m_strPassword;
    CString m_strSamlResponse;
};
