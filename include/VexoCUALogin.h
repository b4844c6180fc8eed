// CVexoCUALogin1 (class id CIDCUA_LOGIN): logs a user in and out, by password,
// with a password change, by single sign-on, or from the login cache, and asks
// for the login's time-out.
//
// When an online login fails because the service cannot be used (no network
// without a proxy, a server error, outside service hours, maintenance) and a
// login cache exists, the call returns FALSE with bCanTryCacheLogin set; the
// object remembers that attempt, and CacheLogin (or CacheLoginBySSO) then logs
// in from the cache without the credentials being passed again.
//
// Errors (docs/api-conventions.md): every operation but CacheLogin's EVX117
// check goes through the service and can record its codes; any exception
// ends as "ログインインスタンスを生成できません。" with no code. Text
// arguments may be null (read as empty). A successful login writes the
// session's shared records; a failed one writes and removes nothing. Writing
// fails, after the service login, while another process of the desktop
// session still holds the records of its own login.
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUALogin1 : public CCommBaseClass {
public:
    CVexoCUALogin1();
    // A copy keeps an offered cache login and can perform it.
    CVexoCUALogin1(const CVexoCUALogin1& other);
    ~CVexoCUALogin1() override;
    CVexoCUALogin1& operator=(const CVexoCUALogin1& other);

    // Logs in by password. bCanTryCacheLogin is set TRUE only when the login
    // failed with EVX124 (no network, no proxy given), EVX138, EVX107 or
    // EVX108 and a login cache of this user exists; a proxy address turns
    // network failures into EVX123, which never offers the cache.
    virtual BOOL Login(const char* lpGroupName, const char* lpUserName, const char* lpPassword,
                       int& bCanTryCacheLogin, const char* lpProxyAddress,
                       const char* lpProxyUserName, const char* lpProxyPassword,
                       const char* lpProxyDomain);
    // Logs in and replaces the password by lpNewPassword in one call; the new
    // one must meet the group's policy (EVX131, EVX132, EVX133, EVX140).
    // Offers no cache login.
    virtual BOOL LoginAndChangePassword(const char* lpGroupName, const char* lpUserName,
                                        const char* lpOldPassword, const char* lpNewPassword,
                                        const char* lpProxyAddress, const char* lpProxyUserName,
                                        const char* lpProxyPassword, const char* lpProxyDomain);
    // Logs in with the SAML response of the group's identity provider (Base64
    // text as the IdP posts it). sIdpNameID receives the user's name id at the
    // IdP, even when the shared records then cannot be written. Refusals of
    // the response: EVX152 to EVX156; the cache offer as for Login.
    virtual BOOL LoginBySSO(const char* lpGroupName, const char* lpSamlResponse,
                            CString& sIdpNameID, int& bCanTryCacheLogin, const char* lpProxyAddress,
                            const char* lpProxyUserName, const char* lpProxyPassword,
                            const char* lpProxyDomain);
    // Ends the session's login at the service and removes the shared records
    // this process holds, whatever the service said. After a cache login (no
    // authentication settings record) the service is not asked: FALSE, with
    // nothing new recorded, and the records are removed all the same.
    virtual BOOL Logout();
    // Ends lpUserName's login at the service (EVX122 when that user is not
    // logged in). When lpUserName is the session's own user (same letters,
    // same case) the shared records are removed too. EVX110 without a login.
    virtual BOOL LogoutByForce(const char* lpUserName);
    // Asks the service whether the login still stands: the time-out kind and
    // the minutes left. Type is left as it was for a kind the service names
    // that is neither 0 nor 1. EVX110 without a login; EVX107 or EVX108 (out
    // of hours, maintenance) also remove the shared records.
    virtual BOOL IsLogin(CUA_TIMEOUT_TYPE& Type, long& nTimeoutMinutes);
    // Only after a failed Login that offered it; otherwise FALSE with EVX117
    // and no cache is read. Logs in with the remembered group, user and
    // password; EVX139 when the cache holds no entry for them. Writes the
    // login-user and key records, not the authentication settings record, so
    // later service calls answer EVX110 until an online login.
    virtual BOOL CacheLogin();
    // The same after a failed LoginBySSO, with the remembered SAML response;
    // lpIdpCertificate is the IdP's certificate, with which the cache checks it.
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
