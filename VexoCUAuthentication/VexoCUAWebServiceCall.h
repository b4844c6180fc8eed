// The service gateway: the one place where the library talks to the service.
// Every public operation that needs the server creates one for a single call.
// It keeps no state between calls; its only lasting effects are on the
// service, on the shared session records and on the calling thread's culture.
#pragma once

#include "OccapClient.h"
#include "VexoCUAComponent.h"

// Forward declarations are enough here: the signatures use these types as references, as element
// types of arrays passed by reference, or as by-value parameters of functions that are declared
// but not defined. Code that calls a by-value operation such as UpdateUserInfo, or that creates
// one of the arrays, must include the full definitions first.
class CVexoCUAUser;
class CVexoCUAUserWithLoginState;
class CVexoCUAUserWithUserGrantServiceAuthority;
class CVexoCUAUserDetail;
class CVexoCUAUserWithDetail;
class CVexoCUAWorkgroup;
class CVexoCUAWorkgroupWithUsers;
class CVexoCUAUserGrantService;
struct CVexoCUAIdpData;
struct CVexoCUALoginHistoryFilterCondition;
struct CVexoCUALoginHistoryInfo;

// The operations are virtual and report success as a BOOL, while data comes back through reference
// or pointer parameters. CVexoCUAWorkgroupManage1 reaches them through a CLPComm pointer inside
// VexoCUACallGateway and hands the BOOL on unchanged, so a change to what a return value means
// here reaches its callers too.
class CVexoCUAWebServiceCall1 : public CCommBaseClass {
public:
    // Switches the calling thread's culture to "ja-JP" without user overrides, for good.
    CVexoCUAWebServiceCall1();
    // The override compiles only because the base destructor is virtual, so deleting through a
    // CCommBaseClass pointer also runs this destructor.
    ~CVexoCUAWebServiceCall1() override;

    // Login and session.
    virtual BOOL Login(const char* lpGroupName, const char* lpUserName, const char* lpPassword,
                       const char* lpProxyAddress, const char* lpProxyUserName,
                       const char* lpProxySetUserInfoPassword, const char* lpProxyDomain,
                       int* bCanTryCacheLogin);
    // Unlike Login and LoginBySSO, this form has no bCanTryCacheLogin, so its caller gets no hint
    // whether a cached login may follow a failure. The old password comes before the new one, and
    // both have the same type, so a swap compiles.
    virtual BOOL LoginAndChangePassword(const char* lpGroupName, const char* lpUserName,
                                        const char* lpOldPassword, const char* lpNewPassword,
                                        const char* lpProxyAddress, const char* lpProxyUserName,
                                        const char* lpProxyPassword, const char* lpProxyDomain);
    // The SAML response stands in place of user name and password, but the caller still names the
    // group. Since no user name goes in, sIdpNameID is the way for an identity to come back.
    virtual BOOL LoginBySSO(const char* lpGroupName, const char* lpSamlResponse,
                            const char* lpProxyAddress, const char* lpProxyUserName,
                            const char* lpProxySetUserInfoPassword, const char* lpProxyDomain,
                            CString* sIdpNameID, int* bCanTryCacheLogin);
    virtual BOOL Logout();
    // Logout takes no argument, whereas this form gets the user by name and can therefore concern
    // a user other than the caller's own.
    virtual BOOL LogoutByForce(const char* lpUserName);
    virtual BOOL CheckLogin(CUA_TIMEOUT_TYPE* Type, long* nTimeoutMinutes);
    // There are no proxy parameters, in contrast to Login, and no bCanTryCacheLogin, as this is
    // itself the step that such a hint points to.
    virtual BOOL CacheLogin(const char* lpGroupName, const char* lpUserName,
                            const char* lpPassword);
    // The caller passes the identity provider's certificate along with the response, which
    // LoginBySSO does not ask for.
    virtual BOOL CacheLoginBySSO(const char* lpGroupName, const char* lpIdpCertificate,
                                 const char* lpSamlResponse);

    // Users.
    virtual BOOL GetUserList(
        CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&>& UserList);
    // The element type of the array picks the overload. An array of one record type does not
    // convert to an array of another, even if the record classes are related, so the wrong array
    // is a compile error and not a silently reduced result.
    virtual BOOL GetUserList(CArray<CVexoCUAUser, CVexoCUAUser&>& UserList);
    // Argument order needs care: the five strings from lpNewUserDisplayName to lpNewPassword are
    // adjacent, as are three BOOL flags before lpNewIdpNameID, so exchanged neighbours compile
    // without a warning.
    virtual BOOL SetUserInfo(BOOL bLoginUser, const char* lpOldUserName, const char* lpNewUserName,
                             BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
                             const char* lpNewUserDisplayNameF, const char* lpNewEMail,
                             const char* lpOldPassword, const char* lpNewPassword,
                             CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
                             CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority,
                             BOOL bNewNewDeviceNotificationFlag, BOOL bNewPasswordChangeRequestFlag,
                             BOOL bNewAccountLockFlag, const char* lpNewIdpNameID,
                             BOOL bNewAllowVantelAccountLoginFlag);
    // The parameters match SetUserInfo up to bNewAccountLockFlag. Then lpOldIdpNameID comes in
    // before lpNewIdpNameID, giving 17 arguments instead of 16.
    virtual BOOL SetUserInfoBySSO(
        BOOL bLoginUser, const char* lpOldUserName, const char* lpNewUserName,
        BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
        const char* lpNewUserDisplayNameF, const char* lpNewEMail, const char* lpOldPassword,
        const char* lpNewPassword, CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
        CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority, BOOL bNewNewDeviceNotificationFlag,
        BOOL bNewPasswordChangeRequestFlag, BOOL bNewAccountLockFlag, const char* lpOldIdpNameID,
        const char* lpNewIdpNameID, BOOL bNewAllowVantelAccountLoginFlag);
    virtual BOOL SetPassword(BOOL bLoginUser, const char* lpUserName, const char* lpOldPassword,
                             const char* lpNewPassword);
    virtual BOOL InitializeUserInfo(const char* lpOldUserName, const char* lpNewUserName);

    // Workgroups.
    virtual BOOL GetWorkgroupList(CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList);
    // The counterpart of GetUserListByWorkgroup: one goes from a user to workgroups, the other
    // from a workgroup to users.
    virtual BOOL GetWorkgroupListByUser(
        const char* lpUserName, CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList);
    virtual BOOL GetUserListByWorkgroup(const char* lpWorkgroupName,
                                        CArray<CVexoCUAUser, CVexoCUAUser&>& UserList);
    virtual BOOL AddWorkgroup(const char* lpWorkgroupName, const char* lpWorkgroupDisplayName);
    virtual BOOL DeleteWorkgroupAll();
    virtual BOOL DeleteWorkgroup(const char* lpWorkgroupName);
    virtual BOOL AddWorkgroupUser(const char* lpWorkgroupName, const char* lpUserName);
    virtual BOOL DeleteWorkgroupUser(const char* lpWorkgroupName, const char* lpUserName);
    virtual BOOL DeleteWorkgroupUserFromAllWorkgroup(const char* lpUserName);
    // There is no parameter for a second lpWorkgroupName, so this call can carry a new display
    // name but not a rename.
    virtual BOOL SetWorkgroupInfo(const char* lpWorkgroupName,
                                  const char* lpNewWorkgroupDisplayName);

    // Group settings, grants, data access, login history.
    virtual BOOL GetPasswordPolicy(int& PasswordHistoryCount, int& PasswordExpiryMonth,
                                   int& AccountLockInputErrorCount, int& NewDeviceNotification,
                                   CString& NewDeviceNotificationEmail1,
                                   CString& NewDeviceNotificationEmail2);
    // Takes the six values in the order in which GetPasswordPolicy returns them. None can be left
    // out, so a caller that wants to change one setting has to supply the other five as well, for
    // instance from a preceding read.
    virtual BOOL SetPasswordPolicy(int PasswordHistoryCount, int PasswordExpiryMonth,
                                   int AccountLockInputErrorCount, int NewDeviceNotification,
                                   const char* NewDeviceNotificationEmail1,
                                   const char* NewDeviceNotificationEmail2);
    // Group and proxy come from the caller, as they do for Login. GetSSOSettings receives neither.
    virtual BOOL GetSSOSettingsByGroupName(const char* lpGroupName, CVexoCUAIdpData& IdpData,
                                           const char* lpProxyAddress, const char* lpProxyUserName,
                                           const char* lpProxyPassword, const char* lpProxyDomain);
    virtual BOOL GetSSOSettings(CVexoCUAIdpData& IdpData);
    virtual BOOL SetSSOSettings(const CVexoCUAIdpData& IdpData);
    virtual BOOL GetUserGrantAppServiceList(
        CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList);
    // Has the same array type as GetUserGrantAppServiceList, so the compiler cannot tell the two
    // results apart once they are filled.
    virtual BOOL GetUserGrantToolServiceList(
        CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList);
    // Only lpServiceKeyName is input; the other five parameters are non-const references for
    // results.
    virtual BOOL GetUserGrantService(
        const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE& rnUgsAuthorityType,
        CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& rcUserAuthorityTypeList,
        CStringArray& rcWorkgroupKeyNameList, CStringArray& rcUserKeyNameList,
        CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>& UserList);
    // Takes differences, whereas GetUserGrantService hands back plain lists. Going from user keys
    // A and B to B and C means C in the add list and A in the delete list. Each add list sits next
    // to a delete list of the same type, so a swap compiles and reverses the change.
    virtual BOOL SetUserGrantService(
        const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE nUgsAuthorityType,
        const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcAddUserAuthorityTypeList,
        const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcDelUserAuthorityTypeList,
        const CStringArray& vcAddWorkgroupKeyNameList,
        const CStringArray& vcDelWorkgroupKeyNameList, const CStringArray& vcAddUserKeyNameList,
        const CStringArray& vcDelUserKeyNameList);
    virtual BOOL GetDataAccessAuthority(CUA_DATAACCESS_AUTHORITY& nDataAccessAuthority);
    virtual BOOL GetLoginHistoryList(
        CVexoCUALoginHistoryFilterCondition Condition,
        CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&>& Result);
    // The filter has the same type as for GetLoginHistoryList, so one condition can serve to list
    // entries first and then to delete them. It is passed by value, and the caller's copy stays as
    // it was.
    virtual BOOL DeleteLoginHistory(CVexoCUALoginHistoryFilterCondition Condition, int& Result);

    // Users with their tax-accountant details.
    virtual BOOL UpdateUserInfoWithDetail(const char* lpOldUserName, const char* lpOldPassword,
                                          CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag,
                                          CVexoCUAUserDetail NewUserDetail);
    // The same leading arguments as UpdateUserInfoWithDetail, without the detail record;
    // UpdateUserDetailInfo covers the other half and takes no password.
    virtual BOOL UpdateUserInfo(const char* lpOldUserName, const char* lpOldPassword,
                                CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag);
    virtual BOOL UpdateUserDetailInfo(const char* lpUserName, CVexoCUAUserDetail NewUserDetail);
    virtual BOOL InitializeUserInfoWithDetail(const char* lpOldUserName, const char* lpNewUserName);
    // An empty WorkgroupNameList asks for all workgroups. The one-argument overload in
    // CVexoCUAWorkgroupManage1 depends on this.
    virtual BOOL GetWorkgroupListWithUsers(
        const CStringArray& WorkgroupNameList,
        CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& WorkgroupWithUsersList);
    virtual BOOL GetUserListWithDetail(
        const CStringArray& UserNameList,
        CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList);
};

// The list converters that the user, workgroup and grant operations share.
// Each replaces the array's content by one freshly defaulted record per entry,
// in list order.
void SetCUAUserList(const OccapUAUserList& list, CArray<CVexoCUAUser, CVexoCUAUser&>& rcUsers);
void SetCUAUserList(const OccapUAUserListWithLoginState& list,
                    CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&>& rcUsers);
void SetCUAUserList(const OccapUAUserListWithUserGrantServiceAuthority& list,
                    CArray<CVexoCUAUserWithUserGrantServiceAuthority,
                           CVexoCUAUserWithUserGrantServiceAuthority&>& rcUsers);
// Fills the same record type as the OccapUAUserList form, so code behind the conversion need not
// know which of the two service lists the users came from.
void SetCUAUserList(const OccapUMKeldaUserList& list, CArray<CVexoCUAUser, CVexoCUAUser&>& rcUsers);
void SetCUAWorkgroupList(const OccapUAWorkgroupList& list,
                         CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& rcWorkgroups);
