// The value records that applications and the library exchange: users,
// workgroups, service grants, single-sign-on settings and login-history
// entries. Each record owns its texts and arrays; copies are deep.
//
// A new record holds empty texts and arrays, FALSE flags (the few that start
// TRUE say so), and each enumeration's default of VexoCUATypes.h. Records
// belong to the caller: the library fills them in place and keeps nothing.
// A field the service does not send keeps its default.
#pragma once

#include "VexoAfx.h"
#include "VexoCUATypes.h"

// A user.
class VEXOCUA_API CVexoCUAUser {
public:
    CVexoCUAUser();
    CVexoCUAUser(const CVexoCUAUser& other);
    CVexoCUAUser& operator=(const CVexoCUAUser& other);
    virtual ~CVexoCUAUser();

    CString UserKeyName;
    CString UserName;
    CString Password;  // only sent, never filled from the service
    CString UserDisplayName;
    CString UserDisplayNameF;
    CString EMail;
    CUA_USERAUTORITY_TYPE UserAuthorityType;
    CString ExtraInfo1;  // filled by list operations, never sent
    CString ExtraInfo2;  // filled by list operations, never sent
    CUA_DATAACCESS_AUTHORITY DataAccessAuthority;
    BOOL NewDeviceNotificationFlag;
    BOOL PasswordChangeRequestFlag;
    BOOL AccountLockFlag;
    CString IdpNameId;
    BOOL AllowVantelAccountLoginFlag;  // TRUE in a new record
};

// A user together with the login state that the service reports.
class VEXOCUA_API CVexoCUAUserWithLoginState : public CVexoCUAUser {
public:
    CVexoCUAUserWithLoginState();
    CVexoCUAUserWithLoginState(const CVexoCUAUserWithLoginState& other);
    CVexoCUAUserWithLoginState& operator=(const CVexoCUAUserWithLoginState& other);
    ~CVexoCUAUserWithLoginState() override;

    BOOL LoginState;
    CString LoginInfo;
    COleDateTime LoginDate;  // null when the service sends none
};

// A user of a granted service, with the per-user grant flag.
class VEXOCUA_API CVexoCUAUserWithUserGrantServiceAuthority : public CVexoCUAUser {
public:
    CVexoCUAUserWithUserGrantServiceAuthority();
    CVexoCUAUserWithUserGrantServiceAuthority(
        const CVexoCUAUserWithUserGrantServiceAuthority& other);
    CVexoCUAUserWithUserGrantServiceAuthority& operator=(
        const CVexoCUAUserWithUserGrantServiceAuthority& other);
    ~CVexoCUAUserWithUserGrantServiceAuthority() override;

    BOOL UserGrantServiceAuthority;
};

// A user's tax-accountant detail.
class VEXOCUA_API CVexoCUAUserDetail {
public:
    CVexoCUAUserDetail();
    CVexoCUAUserDetail(const CVexoCUAUserDetail& other);
    CVexoCUAUserDetail& operator=(const CVexoCUAUserDetail& other);
    virtual ~CVexoCUAUserDetail();

    CString OfficeID;
    VexoCUATaxAccountantType UserType;
    CString EtaxUserID;
    CString LtaxUserID;
    CString UserRegistrationNo;
};

// A user with its detail, as the detail list delivers it (no password).
class VEXOCUA_API CVexoCUAUserWithDetail {
public:
    CVexoCUAUserWithDetail();
    CVexoCUAUserWithDetail(const CVexoCUAUserWithDetail& other);
    CVexoCUAUserWithDetail& operator=(const CVexoCUAUserWithDetail& other);
    virtual ~CVexoCUAUserWithDetail();

    CString UserKeyName;
    CString UserName;
    CString UserDisplayName;
    CString UserDisplayNameF;
    CString EMail;
    VexoCUAUserAuthorityType UserAuthorityType;
    VexoCUADataAccessAuthority DataAccessAuthority;
    BOOL NewDeviceNotificationFlag;
    BOOL PasswordChangeRequestFlag;
    BOOL AccountLockFlag;
    CString IdpNameId;
    BOOL AllowVantelAccountLoginFlag;
    CString OfficeID;
    VexoCUATaxAccountantType UserType;
    CString EtaxUserID;
    CString LtaxUserID;
    CString UserRegistrationNo;
};

// A workgroup.
class VEXOCUA_API CVexoCUAWorkgroup {
public:
    CVexoCUAWorkgroup();
    CVexoCUAWorkgroup(const CVexoCUAWorkgroup& other);
    CVexoCUAWorkgroup& operator=(const CVexoCUAWorkgroup& other);
    virtual ~CVexoCUAWorkgroup();

    CString WorkgroupKeyName;
    CString WorkgroupName;
    CString WorkgroupDisplayName;
};

// A workgroup with its members. Assignment takes a non-const source, as the
// interface has always had it; the source is not changed.
class VEXOCUA_API CVexoCUAWorkgroupWithUsers {
public:
    CVexoCUAWorkgroupWithUsers();
    CVexoCUAWorkgroupWithUsers(const CVexoCUAWorkgroupWithUsers& other);
    CVexoCUAWorkgroupWithUsers& operator=(CVexoCUAWorkgroupWithUsers& other);
    virtual ~CVexoCUAWorkgroupWithUsers();

    CString WorkgroupKeyName;
    CString WorkgroupName;
    CString WorkgroupDisplayName;
    CArray<CVexoCUAUser, CVexoCUAUser&> Users;
};

// One service that can be granted, and to whom it is granted. The copy
// constructor takes a non-const source, as the interface has always had it;
// the source is not changed.
class VEXOCUA_API CVexoCUAUserGrantService {
public:
    CVexoCUAUserGrantService();
    CVexoCUAUserGrantService(CVexoCUAUserGrantService& other);
    CVexoCUAUserGrantService& operator=(const CVexoCUAUserGrantService& other);
    virtual ~CVexoCUAUserGrantService();

    CString ServiceKeyName;
    CUA_UGS_AUTHORITY_TYPE UgsAuthorityType;
    CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> UserAuthorityTypeList;
    CStringArray WorkgroupKeyNameList;
    CStringArray UserKeyNameList;
};

// Single-sign-on settings of a group. A plain structure with member-wise copies.
struct VEXOCUA_API CVexoCUAIdpData {
    BOOL UseSSO = FALSE;  // the library fills it before handing the record out
    CString Issuer;
    CString Url;
    CString CertKey;
};

// Which login-history entries a query selects. A plain structure, passed by value.
struct VEXOCUA_API CVexoCUALoginHistoryFilterCondition {
    COleDateTime DateStart;
    COleDateTime DateEnd;
    CUA_ACCOUNT_TYPE AccountType = CUA_ACCOUNT_TYPE1;  // the application sets it before a query
    CString UserKeyName;                               // empty selects all users
};

// One login-history entry. A plain structure.
struct VEXOCUA_API CVexoCUALoginHistoryInfo {
    COleDateTime OperationDate;
    CString UserName;
    CString UserDisplayName;
    CUA_OPERATION_TYPE OperationType = CUA_OPERATION_TYPE1;  // the library fills it
    CString ComputerName;
    CString IpAddress;
};
