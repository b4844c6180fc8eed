#include "VexoCUALoginUserInfo.h"

#include <exception>

#include "VexoAfxSharedReader.h"

#include "VexoCOEMSE.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUASnapshotFrame.h"
#include "VexoInstInf.h"

#define VEXOCUA_LOGINUSERINFO_FILE "VexoCUAuthentication\\VexoCUALoginUserInfo"

namespace {

// A key arrives as Base64 text of exactly 16 bytes; anything else leaves it empty.
void DecodeKey(CString& strText, CCommBpEncryptionKey& key) {
    // The first decode has no buffer and only measures. Sixteen bytes make 24 Base64 characters
    // with padding; a text that decodes to 15 or 17 bytes is turned away before anything is
    // written to the fixed buffer.
    if (!strText.IsEmpty() &&
        CommBpBase64Decode(strText, nullptr, 0) == CCommBpEncryptionKey::KEY_LENGTH) {
        unsigned char byKey[CCommBpEncryptionKey::KEY_LENGTH];
        if (CommBpBase64Decode(strText, byKey, sizeof(byKey)) == CCommBpEncryptionKey::KEY_LENGTH)
            key.Copy(byKey);
        // Written through a volatile pointer so that the compiler cannot drop the clearing of a
        // buffer that is not read again.
        volatile unsigned char* p = byKey;
        for (size_t i = 0; i < sizeof(byKey); ++i) p[i] = 0;
    }
    // The text is wiped whether or not it held a usable key, so callers must not expect it back.
    strText.Wipe();
}

// The login-user record's fields as Refresh parses them, at the values of a
// reset object; the login key and the keys are wiped with the snapshot.
struct CVexoCUALoginFields {
    BOOL m_bLogin = FALSE;
    CString m_strGroupKeyName;
    CString m_strGroupName;
    CString m_strGroupDisplayName;
    CString m_strUserName;
    CString m_strUserDisplayName;
    CString m_strUserKeyName;
    CString m_strLoginKey;
    CStringArray m_WorkgroupKeyNameList;
    int m_nPasswordValidDays = 0;
    BOOL m_bCacheLogin = FALSE;
    CUA_USERAUTORITY_TYPE m_eUserAuthorityType = CUA_USERAUTORITY_GENERAL;
    CCommBpEncryptionKey m_EncryptionKey;
    CUA_DATAACCESS_AUTHORITY m_eDataAccessAuthority = static_cast<CUA_DATAACCESS_AUTHORITY>(0);
    CCommBpEncryptionKey m_OrmeliEncryptionKey;

    void Wipe() {
        m_strLoginKey.Wipe();
        m_EncryptionKey.Empty();
        m_OrmeliEncryptionKey.Empty();
    }
};

thread_local CVexoCUASnapshot<CVexoCUALoginFields> t_loginSnapshot;
CVexoCUASnapshotEpoch s_nLoginEpoch{0};

}  // namespace

// Starts from the same values that ResetSnapshot restores, so an object that was never refreshed
// reads as logged out.
CVexoCUALoginUserInfo1::CVexoCUALoginUserInfo1()
    : m_bLogin(FALSE),
      m_nPasswordValidDays(0),
      m_bCacheLogin(FALSE),
      m_eUserAuthorityType(CUA_USERAUTORITY_GENERAL),
      m_eDataAccessAuthority(static_cast<CUA_DATAACCESS_AUTHORITY>(0)),
      m_bCanAccessToAllData(FALSE) {}

// A later object at this address must not pass for this one's snapshot.
CVexoCUALoginUserInfo1::~CVexoCUALoginUserInfo1() {
    s_nLoginEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// Only a first Refresh; calling it again simply reloads the copy.
BOOL CVexoCUALoginUserInfo1::Initialize() {
    return Refresh();
}

BOOL CVexoCUALoginUserInfo1::IsLogin() {
    return m_bLogin;
}

// Like most getters here, returns TRUE even when nobody is logged in; the value is then the empty
// one left by ResetSnapshot.
BOOL CVexoCUALoginUserInfo1::GetGroupKeyName(CString& strGroupKeyName) {
    strGroupKeyName = m_strGroupKeyName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetGroupName(CString& strGroupName) {
    strGroupName = m_strGroupName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetGroupDisplayName(CString& strGroupDisplayName) {
    strGroupDisplayName = m_strGroupDisplayName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetUserName(CString& strUserName) {
    strUserName = m_strUserName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetUserDisplayName(CString& strUserDisplayName) {
    strUserDisplayName = m_strUserDisplayName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetUserAuthorityType(CUA_USERAUTORITY_TYPE& eUserAuthorityType) {
    eUserAuthorityType = m_eUserAuthorityType;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetUserKeyName(CString& strUserKeyName) {
    strUserKeyName = m_strUserKeyName;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetLoginKey(CString& strLoginKey) {
    strLoginKey = m_strLoginKey;
    return TRUE;
}

BOOL CVexoCUALoginUserInfo1::GetWorkgroupKeyNameList(CStringArray& rcWorkgroupKeyNameList) {
    try {
        // Copying the list can fail for lack of memory, so the exception is turned into a recorded
        // error and FALSE.
        rcWorkgroupKeyNameList.Copy(m_WorkgroupKeyNameList);
        return TRUE;
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERINFO_FILE, __LINE__,
                           "ログインユーザ情報インスタンスを生成できません。", nullptr);
        return FALSE;
    }
}

BOOL CVexoCUALoginUserInfo1::GetPasswordValidDays(int& nPasswordValidDays) {
    nPasswordValidDays = m_nPasswordValidDays;
    return TRUE;
}

// Unlike the plain getters, returns FALSE when there is no key; the output is overwritten even
// then.
BOOL CVexoCUALoginUserInfo1::GetEncryptionKey(CCommBpEncryptionKey& encryptionKey) {
    encryptionKey = m_EncryptionKey;
    return encryptionKey.HasKey() ? TRUE : FALSE;
}

BOOL CVexoCUALoginUserInfo1::GetDataAccessAuthority(
    CUA_DATAACCESS_AUTHORITY& eDataAccessAuthority) {
    eDataAccessAuthority = m_eDataAccessAuthority;
    return TRUE;
}

// FALSE also covers the Quadrix mode, where Refresh leaves this key empty.
BOOL CVexoCUALoginUserInfo1::GetOrmeliEncryptionKey(CCommBpEncryptionKey& ormeliEncryptionKey) {
    ormeliEncryptionKey = m_OrmeliEncryptionKey;
    return ormeliEncryptionKey.HasKey() ? TRUE : FALSE;
}

BOOL CVexoCUALoginUserInfo1::IsCacheLogin() {
    return m_bCacheLogin;
}

BOOL CVexoCUALoginUserInfo1::CanAccessToAllData() {
    return m_bCanAccessToAllData;
}

void CVexoCUALoginUserInfo1::ResetSnapshot() {
    s_nLoginEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_bLogin = FALSE;
    m_strGroupKeyName.Empty();
    m_strGroupName.Empty();
    m_strGroupDisplayName.Empty();
    m_strUserName.Empty();
    m_strUserDisplayName.Empty();
    m_strUserKeyName.Empty();
    m_strLoginKey.Wipe();
    m_WorkgroupKeyNameList.RemoveAll();
    m_eUserAuthorityType = CUA_USERAUTORITY_GENERAL;
    m_nPasswordValidDays = 0;
    m_EncryptionKey.Empty();
    m_OrmeliEncryptionKey.Empty();
    m_eDataAccessAuthority = static_cast<CUA_DATAACCESS_AUTHORITY>(0);
    m_bCacheLogin = FALSE;
    m_bCanAccessToAllData = FALSE;
}

BOOL CVexoCUALoginUserInfo1::Refresh() {
    try {
        const VexoOEMMode eMode = CVexoOEMInfo::GetOEMMode();
        if (eMode == VexoOEMModeOrmeli &&
            VexoCUASnapshotHeld(t_loginSnapshot, s_nLoginEpoch, this, VEXOCUA_LOGINUSERMAP_NAME,
                                VEXOCUA_LOGINUSERMAP_MUTEX))
            return TRUE;
        ResetSnapshot();
        switch (eMode) {
            case VexoOEMModeOrmeli:
                return RefreshOnOrmeli();
            case VexoOEMModeNorvaneOrmeli:
                return RefreshOnNorvaneOrmeli();
            case VexoOEMModeNorvaneQuadrix:
                return RefreshOnNorvaneQuadrix();
            default:
                return FALSE;  // no supported edition; nothing to report
        }
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERINFO_FILE, __LINE__,
                           "ログインユーザ情報インスタンスを生成できません。", nullptr);
        return FALSE;
    }
}

BOOL CVexoCUALoginUserInfo1::RefreshOnOrmeli() {
    m_bLogin = FALSE;
    // Reads and parses the record through its component, as every reader of it does.
    auto ParseLoginRecord = [this](CVexoCUALoginFields& f, BOOL& bKeep) -> BOOL {
        BOOL bResult = VexoCUACallComponent<CVexoCUALoginUserMap1>(
            *this, CIDCUA_LOGINUSERMAP, VEXOCUA_LOGINUSERINFO_FILE, __LINE__,
            "ログインユーザ情報インスタンスを生成できません。",
            [this, &f](CLPComm<CVexoCUALoginUserMap1>& pMap) -> BOOL {
                CLPComm<CCommTDCDocument1> pDocument;
                // No record (nobody is logged in) or one that cannot be read: not logged in.
                if (!pMap->LoadDocument(pDocument)) return TRUE;

                auto Fail = [this](long nLine, const char* lpMessage) -> BOOL {
                    VexoCUARecordError(*this, VEXOCUA_LOGINUSERINFO_FILE, nLine, lpMessage,
                                       nullptr);
                    return FALSE;
                };
                pMap->GetGroupKeyName(pDocument, f.m_strGroupKeyName);
                if (!pMap->GetGroupName(pDocument, f.m_strGroupName))
                    return Fail(__LINE__, "共有メモリからグループ名が取得できませんでした。");
                if (!pMap->GetGroupDisplayName(pDocument, f.m_strGroupDisplayName))
                    return Fail(__LINE__, "共有メモリからグループ表示名が取得できませんでした。");
                if (!pMap->GetUserName(pDocument, f.m_strUserName))
                    return Fail(__LINE__, "共有メモリからユーザ名が取得できませんでした。");
                if (!pMap->GetUserDisplayName(pDocument, f.m_strUserDisplayName))
                    return Fail(__LINE__, "共有メモリからユーザ表示名が取得できませんでした。");
                if (!pMap->GetUserAuthorityType(pDocument, f.m_eUserAuthorityType))
                    return Fail(__LINE__, "共有メモリからユーザ権限種別が取得できませんでした。");
                if (!pMap->GetUserKeyName(pDocument, f.m_strUserKeyName))
                    return Fail(__LINE__, "共有メモリからユーザキー名が取得できませんでした。");
                pMap->GetLoginKey(pDocument, f.m_strLoginKey);
                if (!pMap->GetWorkgroupKeyNameList(pDocument, f.m_WorkgroupKeyNameList))
                    return Fail(__LINE__,
                                "共有メモリからワークグループキー名リストが取得できませんでした。");
                pMap->GetPasswordValidDays(pDocument, f.m_nPasswordValidDays);
                CString strKey;
                pMap->GetEncryptionKey(pDocument, strKey);
                DecodeKey(strKey, f.m_EncryptionKey);
                pMap->GetDataAccessAuthority(pDocument, f.m_eDataAccessAuthority);
                pMap->GetOrmeliEncryptionKey(pDocument, strKey);
                DecodeKey(strKey, f.m_OrmeliEncryptionKey);
                pMap->IsCacheLogin(pDocument, f.m_bCacheLogin);
                f.m_bLogin = TRUE;
                return TRUE;
            });
        bKeep = f.m_bLogin;
        return bResult;
    };
    // The fields a parse left, whole or in part, become this object's.
    auto Publish = [this](const CVexoCUALoginFields& f) {
        m_strGroupKeyName = f.m_strGroupKeyName;
        m_strGroupName = f.m_strGroupName;
        m_strGroupDisplayName = f.m_strGroupDisplayName;
        m_strUserName = f.m_strUserName;
        m_strUserDisplayName = f.m_strUserDisplayName;
        m_strUserKeyName = f.m_strUserKeyName;
        m_strLoginKey = f.m_strLoginKey;
        m_WorkgroupKeyNameList.Copy(f.m_WorkgroupKeyNameList);
        m_nPasswordValidDays = f.m_nPasswordValidDays;
        m_bCacheLogin = f.m_bCacheLogin;
        m_eUserAuthorityType = f.m_eUserAuthorityType;
        m_EncryptionKey = f.m_EncryptionKey;
        m_eDataAccessAuthority = f.m_eDataAccessAuthority;
        m_OrmeliEncryptionKey = f.m_OrmeliEncryptionKey;
        m_bLogin = f.m_bLogin;
    };
    return VexoCUARefreshFromRecord(t_loginSnapshot, s_nLoginEpoch, this, VEXOCUA_LOGINUSERMAP_NAME,
                                    VEXOCUA_LOGINUSERMAP_MUTEX, ParseLoginRecord, Publish);
}

// Takes the login from CVexoCOSEEnvironment instead of the shared record. Group names, user key
// name, login key, workgroups and password days have no source here and stay empty or zero.
BOOL CVexoCUALoginUserInfo1::RefreshOnNorvaneOrmeli() {
    CVexoCOSELoginResult result = CVexoCOSEEnvironment::GetLoginResult();
    m_bCacheLogin = FALSE;
    m_bLogin = result.m_bLogin != 0 ? TRUE : FALSE;
    m_strUserName = result.m_strUserName;
    m_strUserDisplayName = result.m_strUserDisplayName;
    // Maps login kinds 1, 2 and 3 to the three authority types. With another value, such as 0, the
    // general type set by ResetSnapshot remains.
    switch (result.m_nLoginKind) {
        case 1:
            m_eUserAuthorityType = CUA_USERAUTORITY_GENERAL;
            break;
        case 2:
            m_eUserAuthorityType = CUA_USERAUTORITY_INTERMEDIATE;
            break;
        case 3:
            m_eUserAuthorityType = CUA_USERAUTORITY_ADMINISTRATOR;
            break;
        default:
            break;
    }
    m_EncryptionKey = CVexoCOSEEnvironment::GetEncryptionKey();
    m_eDataAccessAuthority =
        result.m_bDataAccess != 0 ? CUA_DATAACCESS_ALL : CUA_DATAACCESS_LIMITED;
    m_OrmeliEncryptionKey = CVexoCOSEEnvironment::GetOrmeliEncryptionKey();
    m_bCanAccessToAllData = CVexoCOSEEnvironment::GetSuperAdministratorMode();
    // result is a local copy that also carries a proxy password, which is not needed here and is
    // cleared before the copy goes away.
    result.m_strProxyPassword.Wipe();
    return TRUE;
}

// This mode always counts as logged in and supplies no user or group names, so the name getters
// return TRUE with empty strings.
BOOL CVexoCUALoginUserInfo1::RefreshOnNorvaneQuadrix() {
    m_bLogin = TRUE;
    m_bCacheLogin = FALSE;
    m_EncryptionKey = CVexoCOSEEnvironment::GetEncryptionKey();
    // One mode flag decides both fields, so all-data access and the data access authority cannot
    // disagree here.
    const BOOL bSuperAdministratorMode = CVexoCOSEEnvironment::GetSuperAdministratorMode();
    m_bCanAccessToAllData = bSuperAdministratorMode;
    m_eDataAccessAuthority =
        bSuperAdministratorMode != 0 ? CUA_DATAACCESS_ALL : CUA_DATAACCESS_LIMITED;
    return TRUE;
}
