// CVexoCUAUserManage1 (class id CIDCUA_USERMANAGE): the administrator's
// management of users with their tax-accountant details. The three updating
// operations refuse with EVX117, without asking the service, unless the
// logged-in user is an administrator; listing and reset are the service's call.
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
    virtual BOOL UpdateUserInfo(const char* lpOldUserName, const char* lpOldPassword,
                                CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag);
    virtual BOOL UpdateUserDetailInfo(const char* lpUserName, CVexoCUAUserDetail NewUserDetail);
    virtual BOOL InitializeUserInfoWithDetail(const char* lpOldUserName, const char* lpNewUserName);
    // The named users with their details; the list is empty after any failure.
    virtual BOOL GetUserListWithDetail(
        const CStringArray& UserNameList,
        CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList);
    // All users: the overload above with an empty name list.
    virtual BOOL GetUserListWithDetail(
        CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList);

protected:
    // The logged-in user's name and authority type from the session's login
    // record. The authority type is left as it was when it cannot be read.
    virtual BOOL GetLoginUserName(CString& strUserName, CUA_USERAUTORITY_TYPE& eUserAuthorityType);
};
