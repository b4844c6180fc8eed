/*
 * Puts a local layer in front of the service gateway for updating, initializing and listing users.
 * The three updates first read the login user's name and authority from the shared-memory record
 * and go on only for an administrator; initializing and listing skip that check. What passes runs
 * through VexoCUACallGateway, whose lambda forwards the arguments unchanged to the gateway method
 * of the same name and returns its BOOL. Refusals made here are recorded on the calling object and
 * reported as FALSE.
 */
#include "VexoCUAUserManage.h"

#include "VexoCUALoginUserMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserManage";
const char kInstanceMessage[] = "ユーザ管理インスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;
typedef CLPComm<CVexoCUALoginUserMap1> CLoginUserMap;
typedef CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> CUserWithDetailArray;

// The local check of the three updating operations: a login record of an
// administrator. Both refusals are made here, before any gateway exists.
template <class TGetLoginUserName>
BOOL CheckAdministrator(CCommBaseClass& self, TGetLoginUserName&& getLoginUserName) {
    // The read needs a place for the name, but the name takes no part in the decision.
    CString strLoginUserName;
    // Starts at the lower authority, so the comparison below refuses unless the read itself sets
    // administrator.
    CUA_USERAUTORITY_TYPE eAuthorityType = CUA_USERAUTORITY_GENERAL;
    if (!getLoginUserName(strLoginUserName, eAuthorityType)) {
        // Replaces the more detailed record of the failed read.
        VexoCUARecordOwnError(self, kFile, __LINE__, VexoCUAOwnErrorNotLogin);
        return FALSE;
    }
    // Tested for equality with administrator, so a value added to the enumeration later is refused
    // until it is admitted here.
    if (eAuthorityType != CUA_USERAUTORITY_ADMINISTRATOR) {
        VexoCUARecordOwnError(self, kFile, __LINE__, VexoCUAOwnErrorInvalidOperation);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

CVexoCUAUserManage1::CVexoCUAUserManage1() {}

CVexoCUAUserManage1::CVexoCUAUserManage1(const CVexoCUAUserManage1& other)
    : CCommBaseClass(other) {}

CVexoCUAUserManage1::~CVexoCUAUserManage1() {}

CVexoCUAUserManage1& CVexoCUAUserManage1::operator=(const CVexoCUAUserManage1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

// Reads name and authority in two steps from one loaded document. A step that fails records its
// own message and ends the read, so the caller can tell which one it was.
BOOL CVexoCUAUserManage1::GetLoginUserName(CString& strUserName,
                                           CUA_USERAUTORITY_TYPE& eUserAuthorityType) {
    // Emptied before the component is created, so that a failure ahead of the name read does not
    // leave the caller's old name standing. The authority has no such reset.
    strUserName.Empty();
    return VexoCUACallComponent<CVexoCUALoginUserMap1>(
        *this, CIDCUA_LOGINUSERMAP, kFile, __LINE__,
        "ログインユーザ情報インスタンスを生成できません。", [&](CLoginUserMap& pMap) {
            // Both reads below use this one document, so the name and the authority come from the
            // same load.
            CLPComm<CCommTDCDocument1> pDocument;
            if (!pMap->LoadDocument(pDocument)) {
                VexoCUARecordError(*this, kFile, __LINE__,
                                   "共有メモリからユーザ情報が取得できませんでした。", nullptr);
                return FALSE;
            }
            if (!pMap->GetUserName(pDocument, strUserName)) {
                VexoCUARecordError(*this, kFile, __LINE__,
                                   "共有メモリからユーザ名が取得できませんでした。", nullptr);
                return FALSE;
            }
            // When this step fails the name is already filled in, so callers must go by the return
            // value and not by a non-empty name.
            if (!pMap->GetUserAuthorityType(pDocument, eUserAuthorityType)) {
                VexoCUARecordError(*this, kFile, __LINE__,
                                   "共有メモリからユーザ権限種別が取得できませんでした。", nullptr);
                return FALSE;
            }
            return TRUE;
        });
}

BOOL CVexoCUAUserManage1::UpdateUserInfoWithDetail(const char* lpOldUserName,
                                                   const char* lpOldPassword,
                                                   CVexoCUAUser NewUserInfo,
                                                   BOOL UserKeyNameUpdateFlag,
                                                   CVexoCUAUserDetail NewUserDetail) {
    // CheckAdministrator knows this object only as a CCommBaseClass, so the read is handed in as a
    // callable.
    if (!CheckAdministrator(*this, [this](CString& strName, CUA_USERAUTORITY_TYPE& eType) {
            return GetLoginUserName(strName, eType);
        }))
        return FALSE;
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->UpdateUserInfoWithDetail(lpOldUserName, lpOldPassword, NewUserInfo,
                                                      UserKeyNameUpdateFlag, NewUserDetail);
        });
}

BOOL CVexoCUAUserManage1::UpdateUserInfo(const char* lpOldUserName, const char* lpOldPassword,
                                         CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag) {
    if (!CheckAdministrator(*this, [this](CString& strName, CUA_USERAUTORITY_TYPE& eType) {
            return GetLoginUserName(strName, eType);
        }))
        return FALSE;
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->UpdateUserInfo(lpOldUserName, lpOldPassword, NewUserInfo,
                                            UserKeyNameUpdateFlag);
        });
}

BOOL CVexoCUAUserManage1::UpdateUserDetailInfo(const char* lpUserName,
                                               CVexoCUAUserDetail NewUserDetail) {
    if (!CheckAdministrator(*this, [this](CString& strName, CUA_USERAUTORITY_TYPE& eType) {
            return GetLoginUserName(strName, eType);
        }))
        return FALSE;
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->UpdateUserDetailInfo(lpUserName, NewUserDetail);
        });
}

// No administrator check here; the gateway's own frame still refuses when there is no
// authentication information.
BOOL CVexoCUAUserManage1::InitializeUserInfoWithDetail(const char* lpOldUserName,
                                                       const char* lpNewUserName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->InitializeUserInfoWithDetail(lpOldUserName, lpNewUserName);
        });
}

BOOL CVexoCUAUserManage1::GetUserListWithDetail(const CStringArray& UserNameList,
                                                CUserWithDetailArray& UserWithDetailList) {
    // The list is empty after any failure, also one before the gateway is reached.
    try {
        // The gateway method empties the list too, but that comes too late if the gateway instance
        // cannot be created.
        UserWithDetailList.RemoveAll();
    } catch (...) {
        VexoCUARecordError(*this, kFile, __LINE__, kInstanceMessage, nullptr);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetUserListWithDetail(UserNameList, UserWithDetailList);
        });
}

BOOL CVexoCUAUserManage1::GetUserListWithDetail(CUserWithDetailArray& UserWithDetailList) {
    // An empty name list asks for all users; called through the vtable so that
    // an override of the two-argument form serves both.
    const CStringArray vcNoNames;
    // With the empty list the gateway receives zero names, not a null argument.
    return GetUserListWithDetail(vcNoNames, UserWithDetailList);
}
