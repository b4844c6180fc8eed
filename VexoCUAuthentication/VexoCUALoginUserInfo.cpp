/*
 * Holds a copy of the current login and hands it out field by field. Refresh empties the copy and
 * fills it again from a source chosen by the OEM mode: the shared login record, read through
 * CVexoCUALoginUserMap1, or CVexoCOSEEnvironment. The getters read only this copy, so they show
 * the state of the last Refresh and not later changes. Refresh can return TRUE with nobody logged
 * in, so a caller has to ask IsLogin as well.
 */
#include "VexoCUALoginUserInfo.h"

#include <exception>

#include "VexoAfxSharedReader.h"

#include "VexoCOEMSE.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOperationFrame.h"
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

// The last record this thread parsed, with the stamp of the block it came
// from: while the stamp stays, Refresh copies these fields instead of reading
// and parsing the record again. Per thread, so readers share nothing; the
// login key and the keys are wiped when it is replaced and when the thread ends.
struct CVexoCUALoginSnapshot {
    CAfxSharedStamp m_stamp;  // invalid: nothing kept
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
    CUA_DATAACCESS_AUTHORITY m_eDataAccessAuthority = CUA_DATAACCESS_LIMITED;
    CCommBpEncryptionKey m_OrmeliEncryptionKey;

    ~CVexoCUALoginSnapshot() { Forget(); }
    // Making the stamp invalid is what disables the snapshot. The names and other plain fields may
    // stay, since they are read only after a stamp match.
    void Forget() {
        m_stamp = CAfxSharedStamp();
        m_strLoginKey.Wipe();
        m_EncryptionKey.Empty();
        m_OrmeliEncryptionKey.Empty();
    }
};

thread_local CVexoCUALoginSnapshot t_loginSnapshot;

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

CVexoCUALoginUserInfo1::~CVexoCUALoginUserInfo1() = default;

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

// Puts every field back to its logged-out value. The refresh methods rely on this, as each fills
// only the fields its source provides and leaves the rest as they are here.
void CVexoCUALoginUserInfo1::ResetSnapshot() {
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
        // Comes first so that an unsupported mode or a failure early in the refresh cannot leave
        // the previous user's data in place.
        ResetSnapshot();
        switch (CVexoOEMInfo::GetOEMMode()) {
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

// Fills the fields from the shared login record, either by copying this thread's snapshot or by
// parsing the record. m_bCanAccessToAllData is not part of the record and stays FALSE.
BOOL CVexoCUALoginUserInfo1::RefreshOnOrmeli() {
    m_bLogin = FALSE;
    // The record's stamp first: unchanged since this thread parsed it, the
    // parsed fields are copied; the parse below reads a text at least as new
    // as this stamp, so keeping it under this stamp never hides a later write.
    CVexoCUALoginSnapshot& snapshot = t_loginSnapshot;
    CAfxSharedStamp stamp;
    // Passes no text buffer, so only the stamp is fetched. The block and mutex names are the ones
    // CVexoCUALoginUserMap1 gives its base class, which is how both reach the same record.
    int nErr =
        AfxReadSharedText(VEXOCUA_LOGINUSERMAP_NAME, VEXOCUA_LOGINUSERMAP_MUTEX, nullptr, stamp);
    if (nErr == VEXOAFX_ERROR_NOT_FOUND) return TRUE;  // nobody is logged in
    // An invalid stamp never counts as a match, so an emptied snapshot is not used. Errors other
    // than "not found" fall through to the full parse, which reports in its own way.
    if (nErr == 0 && stamp.IsValid() && stamp == snapshot.m_stamp) {
        m_strGroupKeyName = snapshot.m_strGroupKeyName;
        m_strGroupName = snapshot.m_strGroupName;
        m_strGroupDisplayName = snapshot.m_strGroupDisplayName;
        m_strUserName = snapshot.m_strUserName;
        m_strUserDisplayName = snapshot.m_strUserDisplayName;
        m_strUserKeyName = snapshot.m_strUserKeyName;
        m_strLoginKey = snapshot.m_strLoginKey;
        m_WorkgroupKeyNameList.Copy(snapshot.m_WorkgroupKeyNameList);
        m_nPasswordValidDays = snapshot.m_nPasswordValidDays;
        m_bCacheLogin = snapshot.m_bCacheLogin;
        m_eUserAuthorityType = snapshot.m_eUserAuthorityType;
        m_EncryptionKey = snapshot.m_EncryptionKey;
        m_eDataAccessAuthority = snapshot.m_eDataAccessAuthority;
        m_OrmeliEncryptionKey = snapshot.m_OrmeliEncryptionKey;
        // Set after all the copies, so an exception in one of them leaves the object logged out.
        m_bLogin = TRUE;
        return TRUE;
    }
    // Reads and parses the record through its component, as every reader of it does.
    auto ParseLoginRecord = [this]() -> BOOL {
        return VexoCUACallComponent<CVexoCUALoginUserMap1>(
            *this, CIDCUA_LOGINUSERMAP, VEXOCUA_LOGINUSERINFO_FILE, __LINE__,
            "ログインユーザ情報インスタンスを生成できません。",
            [this](CLPComm<CVexoCUALoginUserMap1>& pMap) -> BOOL {
                CLPComm<CCommTDCDocument1> pDocument;
                // No record (nobody is logged in) or one that cannot be read: not logged in.
                if (!pMap->LoadDocument(pDocument)) return TRUE;

                // Takes the line as a parameter because __LINE__ inside the lambda would be the
                // same for every missing field.
                auto Fail = [this](long nLine, const char* lpMessage) -> BOOL {
                    VexoCUARecordError(*this, VEXOCUA_LOGINUSERINFO_FILE, nLine, lpMessage,
                                       nullptr);
                    return FALSE;
                };
                // Readers whose result is ignored here cover optional fields: when one is absent,
                // its member keeps an empty or default value. The checked ones are required, and
                // the first that fails ends the parse with m_bLogin still FALSE.
                pMap->GetGroupKeyName(pDocument, m_strGroupKeyName);
                if (!pMap->GetGroupName(pDocument, m_strGroupName))
                    return Fail(__LINE__, "共有メモリからグループ名が取得できませんでした。");
                if (!pMap->GetGroupDisplayName(pDocument, m_strGroupDisplayName))
                    return Fail(__LINE__, "共有メモリからグループ表示名が取得できませんでした。");
                if (!pMap->GetUserName(pDocument, m_strUserName))
                    return Fail(__LINE__, "共有メモリからユーザ名が取得できませんでした。");
                if (!pMap->GetUserDisplayName(pDocument, m_strUserDisplayName))
                    return Fail(__LINE__, "共有メモリからユーザ表示名が取得できませんでした。");
                if (!pMap->GetUserAuthorityType(pDocument, m_eUserAuthorityType))
                    return Fail(__LINE__, "共有メモリからユーザ権限種別が取得できませんでした。");
                if (!pMap->GetUserKeyName(pDocument, m_strUserKeyName))
                    return Fail(__LINE__, "共有メモリからユーザキー名が取得できませんでした。");
                pMap->GetLoginKey(pDocument, m_strLoginKey);
                if (!pMap->GetWorkgroupKeyNameList(pDocument, m_WorkgroupKeyNameList))
                    return Fail(__LINE__,
                                "共有メモリからワークグループキー名リストが取得できませんでした。");
                pMap->GetPasswordValidDays(pDocument, m_nPasswordValidDays);
                CString strKey;
                pMap->GetEncryptionKey(pDocument, strKey);
                // Wipes strKey after decoding, so the same variable can take the second key
                // without any text of the first remaining.
                DecodeKey(strKey, m_EncryptionKey);
                pMap->GetDataAccessAuthority(pDocument, m_eDataAccessAuthority);
                pMap->GetOrmeliEncryptionKey(pDocument, strKey);
                DecodeKey(strKey, m_OrmeliEncryptionKey);
                pMap->IsCacheLogin(pDocument, m_bCacheLogin);
                // Reached only when every required field was read, so m_bLogin stands for a
                // complete record.
                m_bLogin = TRUE;
                return TRUE;
            });
    };
    // Dropped before parsing, so the old login key and encryption keys do not linger in the thread
    // when the parse fails or finds nobody logged in.
    snapshot.Forget();
    BOOL bResult = ParseLoginRecord();
    // Keeps only a complete login that has a valid stamp. A TRUE result alone is not enough, since
    // the parse also returns TRUE when there is no record.
    if (bResult && m_bLogin && nErr == 0 && stamp.IsValid()) {
        snapshot.m_strGroupKeyName = m_strGroupKeyName;
        snapshot.m_strGroupName = m_strGroupName;
        snapshot.m_strGroupDisplayName = m_strGroupDisplayName;
        snapshot.m_strUserName = m_strUserName;
        snapshot.m_strUserDisplayName = m_strUserDisplayName;
        snapshot.m_strUserKeyName = m_strUserKeyName;
        snapshot.m_strLoginKey = m_strLoginKey;
        snapshot.m_WorkgroupKeyNameList.Copy(m_WorkgroupKeyNameList);
        snapshot.m_nPasswordValidDays = m_nPasswordValidDays;
        snapshot.m_bCacheLogin = m_bCacheLogin;
        snapshot.m_eUserAuthorityType = m_eUserAuthorityType;
        snapshot.m_EncryptionKey = m_EncryptionKey;
        snapshot.m_eDataAccessAuthority = m_eDataAccessAuthority;
        snapshot.m_OrmeliEncryptionKey = m_OrmeliEncryptionKey;
        // Stored last: if one of the copies above throws, the stamp is still invalid and the
        // half-filled snapshot is never used.
        snapshot.m_stamp = stamp;
    }
    return bResult;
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
