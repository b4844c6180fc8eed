/*
 * Changes user data and passwords through the web service, and reads or renames the user in the
 * shared login record. The service operations first call GetLoginUserName, which loads the record
 * through a map object; if that fails they return FALSE without creating a gateway. The name found
 * there also tells the service who is logged in. SetLoginUserInfo works on the shared record
 * instead and creates no gateway. Errors from both paths are recorded on this object.
 */
#include "VexoCUAUserInfoChange.h"

#include "VexoCUALoginUserMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserInfoChange";
const char kInstanceMessage[] = "ユーザ情報インスタンスを生成できません。";
// Used when the map object cannot be created or something throws while it is in use; kLoadMessage
// covers a map that exists but yields no record.
const char kLoginUserMapMessage[] = "ログインユーザ情報インスタンスを生成できません。";
const char kLoadMessage[] = "共有メモリからユーザ情報が取得できませんでした。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;
typedef CLPComm<CVexoCUALoginUserMap1> CLoginUserMap;

// GetLoginUserName has already recorded its own reason with a null code when this runs; this
// records the library's not-logged-in code after it. The line is passed in so that the error
// points at the operation and not at this helper.
void RecordNotLoggedIn(CCommBaseClass& self, long nLine) {
    VexoCUARecordOwnError(self, kFile, nLine, VexoCUAOwnErrorNotLogin);
}

}  // namespace

CVexoCUAUserInfoChange1::CVexoCUAUserInfoChange1() {}

CVexoCUAUserInfoChange1::CVexoCUAUserInfoChange1(const CVexoCUAUserInfoChange1& other)
    : CCommBaseClass(other) {}

CVexoCUAUserInfoChange1::~CVexoCUAUserInfoChange1() {}

CVexoCUAUserInfoChange1& CVexoCUAUserInfoChange1::operator=(const CVexoCUAUserInfoChange1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

BOOL CVexoCUAUserInfoChange1::GetLoginUserName(CString& strUserName) {
    // Emptied before anything can fail, so a name left in the caller's string is not taken for the
    // login name when the map cannot be created or loaded.
    strUserName.Empty();
    return VexoCUACallComponent<CVexoCUALoginUserMap1>(
        *this, CIDCUA_LOGINUSERMAP, kFile, __LINE__, kLoginUserMapMessage,
        [&](CLoginUserMap& pMap) {
            CLPComm<CCommTDCDocument1> pDocument;
            if (!pMap->LoadDocument(pDocument)) {
                // Recorded on this object because the frame gives up pMap once the call ends, and
                // the application only holds this one.
                VexoCUARecordError(*this, kFile, __LINE__, kLoadMessage, nullptr);
                return FALSE;
            }
            if (!pMap->GetUserName(pDocument, strUserName)) {
                VexoCUARecordError(*this, kFile, __LINE__,
                                   "共有メモリからユーザ名が取得できませんでした。", nullptr);
                return FALSE;
            }
            return TRUE;
        });
}

// The service operations below first make sure that this session has a login
// record; without one the service is not asked.

BOOL CVexoCUAUserInfoChange1::SetUserInfo(
    const char* lpOldUserName, const char* lpNewUserName, BOOL bUserKeyNameUpdateFlag,
    const char* lpNewUserDisplayName, const char* lpNewUserDisplayNameF, const char* lpNewEMail,
    const char* lpOldPassword, const char* lpNewPassword,
    CUA_USERAUTORITY_TYPE nNewUserAuthorityType, CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority,
    BOOL bNewNewDeviceNotificationFlag, BOOL bNewPasswordChangeRequestFlag,
    BOOL bNewAccountLockFlag, const char* lpNewIdpNameID, BOOL bNewAllowVantelAccountLoginFlag) {
    CString strLoginUserName;
    // Any failure to get the name counts as not logged in, including a map object that could not
    // be created.
    if (!GetLoginUserName(strLoginUserName)) {
        RecordNotLoggedIn(*this, __LINE__);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            // The service is told whether the changed user is the one logged in.
            const BOOL bLoginUser = strLoginUserName.CompareNoCase(lpOldUserName) == 0;
            // The comparison above ignores case: with "Taro" in the record, an lpOldUserName of
            // "TARO" still gives bLoginUser TRUE.
            return pGateway->SetUserInfo(
                bLoginUser, lpOldUserName, lpNewUserName, bUserKeyNameUpdateFlag,
                lpNewUserDisplayName, lpNewUserDisplayNameF, lpNewEMail, lpOldPassword,
                lpNewPassword, nNewUserAuthorityType, nNewDataAccessAuthority,
                bNewNewDeviceNotificationFlag, bNewPasswordChangeRequestFlag, bNewAccountLockFlag,
                lpNewIdpNameID, bNewAllowVantelAccountLoginFlag);
        });
}

// Follows the same steps as SetUserInfo but also hands over lpOldIdpNameID and calls a different
// gateway method.
BOOL CVexoCUAUserInfoChange1::SetUserInfoBySSO(
    const char* lpOldUserName, const char* lpNewUserName, BOOL bUserKeyNameUpdateFlag,
    const char* lpNewUserDisplayName, const char* lpNewUserDisplayNameF, const char* lpNewEMail,
    const char* lpOldPassword, const char* lpNewPassword,
    CUA_USERAUTORITY_TYPE nNewUserAuthorityType, CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority,
    BOOL bNewNewDeviceNotificationFlag, BOOL bNewPasswordChangeRequestFlag,
    BOOL bNewAccountLockFlag, const char* lpOldIdpNameID, const char* lpNewIdpNameID,
    BOOL bNewAllowVantelAccountLoginFlag) {
    CString strLoginUserName;
    if (!GetLoginUserName(strLoginUserName)) {
        RecordNotLoggedIn(*this, __LINE__);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            const BOOL bLoginUser = strLoginUserName.CompareNoCase(lpOldUserName) == 0;
            // Many neighbouring arguments share the type const char*, so two swapped ones would
            // still compile; keep old before new in each pair.
            return pGateway->SetUserInfoBySSO(
                bLoginUser, lpOldUserName, lpNewUserName, bUserKeyNameUpdateFlag,
                lpNewUserDisplayName, lpNewUserDisplayNameF, lpNewEMail, lpOldPassword,
                lpNewPassword, nNewUserAuthorityType, nNewDataAccessAuthority,
                bNewNewDeviceNotificationFlag, bNewPasswordChangeRequestFlag, bNewAccountLockFlag,
                lpOldIdpNameID, lpNewIdpNameID, bNewAllowVantelAccountLoginFlag);
        });
}

// Both names go to the map's UpdateUserName; the service is not told from here.
BOOL CVexoCUAUserInfoChange1::SetLoginUserInfo(const char* lpNewUserName,
                                               const char* lpNewUserDisplayName) {
    return VexoCUACallComponent<CVexoCUALoginUserMap1>(
        *this, CIDCUA_LOGINUSERMAP, kFile, __LINE__, kLoginUserMapMessage,
        [&](CLoginUserMap& pMap) {
            {
                // Only proves that a login record exists.
                CLPComm<CCommTDCDocument1> pDocument;
                // Checked separately so that a missing record and a failed update are reported
                // with different messages.
                if (!pMap->LoadDocument(pDocument)) {
                    VexoCUARecordError(*this, kFile, __LINE__, kLoadMessage, nullptr);
                    return FALSE;
                }
            }
            // The inner block has ended, so the document loaded for the check is no longer held
            // here while the record is rewritten.
            if (!pMap->UpdateUserName(lpNewUserName, lpNewUserDisplayName)) {
                VexoCUARecordError(*this, kFile, __LINE__, "共有メモリを更新できませんでした。",
                                   nullptr);
                return FALSE;
            }
            return TRUE;
        });
}

// The caller supplies no user name; it is taken from the shared record, so the name is needed here
// as data and not only as proof of a login.
BOOL CVexoCUAUserInfoChange1::SetPassword(const char* lpOldPassword, const char* lpNewPassword) {
    CString strLoginUserName;
    if (!GetLoginUserName(strLoginUserName)) {
        RecordNotLoggedIn(*this, __LINE__);
        return FALSE;
    }
    // Always the logged-in user's own password.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            // TRUE is fixed where SetUserInfo has to compare names, because the name sent is the
            // login name itself.
            return pGateway->SetPassword(TRUE, strLoginUserName, lpOldPassword, lpNewPassword);
        });
}

BOOL CVexoCUAUserInfoChange1::InitializeUserInfo(const char* lpOldUserName,
                                                 const char* lpNewUserName) {
    CString strLoginUserName;
    // Serves only as the login check: the name read is not passed to the service, and no
    // comparison with lpOldUserName is made.
    if (!GetLoginUserName(strLoginUserName)) {
        RecordNotLoggedIn(*this, __LINE__);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->InitializeUserInfo(lpOldUserName, lpNewUserName);
        });
}
