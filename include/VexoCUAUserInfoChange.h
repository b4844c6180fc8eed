// CVexoCUAUserInfoChange1 (class id CIDCUA_USERINFOCHANGE): changes of user
// information while a user is logged in. The service operations refuse with
// EVX110 when this session has no login record, and tell the service whether
// the changed user is the logged-in one; what may be changed is the service's
// decision. SetLoginUserInfo carries a rename into the session's shared record.
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUAUserInfoChange1 : public CCommBaseClass {
public:
    CVexoCUAUserInfoChange1();
    CVexoCUAUserInfoChange1(const CVexoCUAUserInfoChange1& other);
    ~CVexoCUAUserInfoChange1() override;
    CVexoCUAUserInfoChange1& operator=(const CVexoCUAUserInfoChange1& other);

    virtual BOOL SetUserInfo(const char* lpOldUserName, const char* lpNewUserName,
                             BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
                             const char* lpNewUserDisplayNameF, const char* lpNewEMail,
                             const char* lpOldPassword, const char* lpNewPassword,
                             CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
                             CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority,
                             BOOL bNewNewDeviceNotificationFlag, BOOL bNewPasswordChangeRequestFlag,
                             BOOL bNewAccountLockFlag, const char* lpNewIdpNameID,
                             BOOL bNewAllowVantelAccountLoginFlag);
    // For single sign-on users, who are named by their identity-provider name id.
    virtual BOOL SetUserInfoBySSO(const char* lpOldUserName, const char* lpNewUserName,
                                  BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
                                  const char* lpNewUserDisplayNameF, const char* lpNewEMail,
                                  const char* lpOldPassword, const char* lpNewPassword,
                                  CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
                                  CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority,
                                  BOOL bNewNewDeviceNotificationFlag,
                                  BOOL bNewPasswordChangeRequestFlag, BOOL bNewAccountLockFlag,
                                  const char* lpOldIdpNameID, const char* lpNewIdpNameID,
                                  BOOL bNewAllowVantelAccountLoginFlag);
    // Rewrites the names in the session's login record only (an empty text
    // keeps the stored value); the service is not asked.
    virtual BOOL SetLoginUserInfo(const char* lpNewUserName, const char* lpNewUserDisplayName);
    // The logged-in user's own password.
    virtual BOOL SetPassword(const char* lpOldPassword, const char* lpNewPassword);
    virtual BOOL InitializeUserInfo(const char* lpOldUserName, const char* lpNewUserName);

protected:
    // The logged-in user's name from the session's login record.
    virtual BOOL GetLoginUserName(CString& strUserName);
};
