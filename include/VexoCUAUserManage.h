// CVexoCUAUserManage1 (class id CIDCUA_USERMANAGE): the administrator's
// management of users with their tax-accountant details. The three updating
// operations refuse with EVX117, without asking the service, unless the
// logged-in user is an administrator; listing and reset are the service's call.
//
// Errors (docs/api-conventions.md): the three updating operations record
// EVX110 (no login record, or one without its user name or authority type)
// or EVX117 from their own checks before the service is asked; every
// operation then records what the service call records; any exception ends
// as "ユーザ管理インスタンスを生成できません。" (no code). Records are taken by
// value: the caller's are never changed. Text arguments may be null (read as
// empty).
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAUserManage1 : public CCommBaseClass {
public:
    CVexoCUAUserManage1();
    CVexoCUAUserManage1(const CVexoCUAUserManage1& other);
    ~CVexoCUAUserManage1() override;
    CVexoCUAUserManage1& operator=(const CVexoCUAUserManage1& other);

    // lpOldPassword is the changed user's current password; a new one travels
    // in NewUserInfo.Password.
    virtual BOOL UpdateUserInfoWithDetail(const char* lpOldUserName, const char* lpOldPassword,
                                          CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag,
                                          CVexoCUAUserDetail NewUserDetail);
    // The same without the details, which stay as they are.
    virtual BOOL UpdateUserInfo(const char* lpOldUserName, const char* lpOldPassword,
                                CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag);
    // Only the tax-accountant details of lpUserName (EVX150 for details the
    // service refuses).
    virtual BOOL UpdateUserDetailInfo(const char* lpUserName, CVexoCUAUserDetail NewUserDetail);
    // Resets the user lpOldUserName and its details under the name
    // lpNewUserName; no local check, the service decides who may.
    virtual BOOL InitializeUserInfoWithDetail(const char* lpOldUserName, const char* lpNewUserName);
    // The named users with their details; the list is empty after any failure.
    virtual BOOL GetUserListWithDetail(
        const CStringArray& UserNameList,
        CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList);
    // All users: the overload above with an empty name list.
    virtual BOOL GetUserListWithDetail(
        CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList);

protected:
    // The logged-in user's name (emptied first) and authority type from the
    // session's login record; FALSE with the shared record's message (no
    // code) when either is missing. The authority type is left as it was when
    // it cannot be read.
    virtual BOOL GetLoginUserName(CString& strUserName, CUA_USERAUTORITY_TYPE& eUserAuthorityType);
};
