// CVexoCUAUserInfoChange1 (class id CIDCUA_USERINFOCHANGE): changes of user
// information while a user is logged in. The service operations refuse with
// EVX110 when this session has no login record, and tell the service whether
// the changed user is the logged-in one; what may be changed is the service's
// decision. SetLoginUserInfo carries a rename into the session's shared record.
//
// Errors (docs/api-conventions.md): the four service operations record EVX110
// from their own check before the service is asked, then what the service
// call records; any exception ends as "ユーザ情報インスタンスを生成できません。"
// (no code). SetLoginUserInfo records the shared record's messages (no code).
// Text arguments may be null (read as empty).
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUAUserInfoChange1 : public CCommBaseClass {
public:
    CVexoCUAUserInfoChange1();
    CVexoCUAUserInfoChange1(const CVexoCUAUserInfoChange1& other);
    ~CVexoCUAUserInfoChange1() override;
    CVexoCUAUserInfoChange1& operator=(const CVexoCUAUserInfoChange1& other);

    // Changes the user lpOldUserName (a rename when lpNewUserName differs,
    // the key name too with bUserKeyNameUpdateFlag). The service is told that
    // the changed user is the logged-in one when the names match without
    // regard to case. A rename of the logged-in user reaches the session's
    // shared record only through SetLoginUserInfo.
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
    // Rewrites the names in the session's login record only (an empty or null
    // text keeps the stored value; two of them change nothing and succeed);
    // the service is not asked. Without a login record:
    // "共有メモリからユーザ情報が取得できませんでした。" (no code).
    virtual BOOL SetLoginUserInfo(const char* lpNewUserName, const char* lpNewUserDisplayName);
    // The logged-in user's own password; the new one must meet the group's
    // policy (EVX131, EVX132, EVX133, EVX140), and EVX106 for a wrong old one.
    virtual BOOL SetPassword(const char* lpOldPassword, const char* lpNewPassword);
    // Resets the user lpOldUserName as the service defines it, under the name
    // lpNewUserName.
    virtual BOOL InitializeUserInfo(const char* lpOldUserName, const char* lpNewUserName);

protected:
    // The logged-in user's name from the session's login record (emptied
    // first); FALSE with the shared record's message when there is none.
    virtual BOOL GetLoginUserName(CString& strUserName);
};
