#include "VexoCUAAuthenticationInfo.h"

#include <exception>
#include <string>

#include "VexoAfxSharedReader.h"

#include "VexoCOEMSE.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUASnapshotFrame.h"
#include "VexoInstInf.h"

#define VEXOCUA_AUTHENTICATIONINFO_FILE "VexoCUAuthentication\\VexoCUAAuthenticationInfo"

namespace {

// The authentication settings as Refresh parses them; they carry the
// authentication text and the proxy password, wiped with the snapshot.
struct CVexoCUAAuthenticationFields {
    CString m_strAuthenticationInfo;
    CString m_strProxyAddress;
    CString m_strProxyDomain;
    CString m_strProxyUserName;
    CString m_strProxyPassword;

    void Wipe() {
        m_strAuthenticationInfo.Wipe();
        m_strProxyPassword.Wipe();
    }
};

thread_local CVexoCUASnapshot<CVexoCUAAuthenticationFields> t_authenticationSnapshot;
CVexoCUASnapshotEpoch s_nAuthenticationEpoch{0};

}  // namespace

CVexoCUAAuthenticationInfo1::CVexoCUAAuthenticationInfo1() = default;

CVexoCUAAuthenticationInfo1::CVexoCUAAuthenticationInfo1(const CVexoCUAAuthenticationInfo1& other)
    : CCommBaseClass(other),
      m_strAuthenticationInfo(other.m_strAuthenticationInfo),
      m_strProxyAddress(other.m_strProxyAddress),
      m_strProxyDomain(other.m_strProxyDomain),
      m_strProxyUserName(other.m_strProxyUserName),
      m_strProxyPassword(other.m_strProxyPassword) {}

CVexoCUAAuthenticationInfo1::~CVexoCUAAuthenticationInfo1() {
    // The password and the tag string that contains it are overwritten before their memory is
    // given back.
    WipeTexts();
}

CVexoCUAAuthenticationInfo1& CVexoCUAAuthenticationInfo1::operator=(
    const CVexoCUAAuthenticationInfo1& other) {
    s_nAuthenticationEpoch.fetch_add(1, std::memory_order_acq_rel);
    CCommBaseClass::operator=(other);
    m_strAuthenticationInfo = other.m_strAuthenticationInfo;
    m_strProxyAddress = other.m_strProxyAddress;
    m_strProxyDomain = other.m_strProxyDomain;
    m_strProxyUserName = other.m_strProxyUserName;
    m_strProxyPassword = other.m_strProxyPassword;
    return *this;
}

BOOL CVexoCUAAuthenticationInfo1::Initialize() {
    return Refresh();
}

BOOL CVexoCUAAuthenticationInfo1::GetProxyAddress(CString& strProxyAddress) {
    // The getters report TRUE even when the value is empty, so a caller must test the text to
    // learn whether a proxy is set. The value dates from the last Refresh.
    strProxyAddress = m_strProxyAddress;
    return TRUE;
}

BOOL CVexoCUAAuthenticationInfo1::GetProxyDomain(CString& strProxyDomain) {
    strProxyDomain = m_strProxyDomain;
    return TRUE;
}

BOOL CVexoCUAAuthenticationInfo1::GetProxyUserName(CString& strProxyUserName) {
    strProxyUserName = m_strProxyUserName;
    return TRUE;
}

BOOL CVexoCUAAuthenticationInfo1::GetProxyPassword(CString& strProxyPassword) {
    strProxyPassword = m_strProxyPassword;
    return TRUE;
}

// The record carries the proxy password: its copies are overwritten, not just dropped.
void CVexoCUAAuthenticationInfo1::WipeTexts() {
    s_nAuthenticationEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_strAuthenticationInfo.Wipe();
    m_strProxyAddress.Empty();
    m_strProxyDomain.Empty();
    m_strProxyUserName.Empty();
    m_strProxyPassword.Wipe();
}

BOOL CVexoCUAAuthenticationInfo1::Refresh() {
    try {
        const VexoOEMMode eMode = CVexoOEMInfo::GetOEMMode();
        if (eMode == VexoOEMModeOrmeli &&
            VexoCUASnapshotHeld(t_authenticationSnapshot, s_nAuthenticationEpoch, this,
                                VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX))
            return TRUE;
        WipeTexts();
        switch (eMode) {
            case VexoOEMModeOrmeli:
                return RefreshOnOrmeli();
            case VexoOEMModeNorvaneOrmeli:
                return RefreshOnNorvaneOrmeli();
            default:
                return FALSE;  // no authentication settings in this edition
        }
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONINFO_FILE, __LINE__,
                           "認証情報インスタンスを生成できません。", nullptr);
        return FALSE;
    }
}

BOOL CVexoCUAAuthenticationInfo1::RefreshOnOrmeli() {
    auto ParseSettings = [this](CVexoCUAAuthenticationFields& f, BOOL& bParsed) -> BOOL {
        return VexoCUACallComponent<CVexoCUAAuthenticationMap1>(
            *this, CIDCUA_AUTHENTICATIONMAP, VEXOCUA_AUTHENTICATIONINFO_FILE, __LINE__,
            "認証情報インスタンスを生成できません。",
            [this, &f, &bParsed](CLPComm<CVexoCUAAuthenticationMap1>& pMap) -> BOOL {
                // Nobody is logged in (or the block cannot be read): empty settings.
                if (!pMap->GetAuthenticationInfo(f.m_strAuthenticationInfo)) return TRUE;
                const struct {
                    BOOL (CVexoCUAAuthenticationMap1::*m_pGet)(const char*, CString&);
                    CString* m_pValue;
                    const char* m_lpMessage;
                } aReaders[] = {
                    {&CVexoCUAAuthenticationMap1::GetProxyAddress, &f.m_strProxyAddress,
                     "共有メモリからプロキシアドレス（ホスト名）が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyDomain, &f.m_strProxyDomain,
                     "共有メモリからプロキシドメイン名が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyUserName, &f.m_strProxyUserName,
                     "共有メモリからプロキシ認証ユーザ名が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyPassword, &f.m_strProxyPassword,
                     "共有メモリからプロキシ認証パスワードが取得できませんでした。"},
                };
                CVexoCUAAuthenticationMap1* pRecord = pMap.Get();
                for (const auto& reader : aReaders) {
                    if (!(pRecord->*reader.m_pGet)(f.m_strAuthenticationInfo, *reader.m_pValue)) {
                        VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONINFO_FILE, __LINE__,
                                           reader.m_lpMessage, nullptr);
                        return FALSE;
                    }
                }
                bParsed = TRUE;
                return TRUE;
            });
    };
    auto Publish = [this](const CVexoCUAAuthenticationFields& f) {
        m_strAuthenticationInfo = f.m_strAuthenticationInfo;
        m_strProxyAddress = f.m_strProxyAddress;
        m_strProxyDomain = f.m_strProxyDomain;
        m_strProxyUserName = f.m_strProxyUserName;
        m_strProxyPassword = f.m_strProxyPassword;
    };
    // As for the login record (VexoCUASnapshotFrame.h).
    return VexoCUARefreshFromRecord(t_authenticationSnapshot, s_nAuthenticationEpoch, this,
                                    VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX,
                                    ParseSettings, Publish);
}

BOOL CVexoCUAAuthenticationInfo1::RefreshOnNorvaneOrmeli() {
    CVexoCOSELoginResult result = CVexoCOSEEnvironment::GetLoginResult();
    // This mode has no domain and no tag string, so those two fields stay empty after the wipe in
    // Refresh.
    m_strProxyAddress = GetAddress(result.m_strProxyHostName, result.m_nProxyPort);
    m_strProxyUserName = result.m_strProxyUserName;
    m_strProxyPassword = result.m_strProxyPassword;
    // The local result is a further copy of the password, so it is overwritten once the member has
    // its own.
    result.m_strProxyPassword.Wipe();
    return TRUE;
}

CString CVexoCUAAuthenticationInfo1::GetAddress(const CString& strHost, int nPort) {
    CString strAddress;
    // Without a host the address is empty, not a bare scheme with a port. Host "proxy" with port
    // 8080 gives the scheme, "proxy" and ":8080"; port 0 leaves the port part off.
    if (strHost.IsEmpty()) return strAddress;
    strAddress = "http://";
    strAddress += strHost;
    if (nPort != 0) strAddress.AppendFormat(":%d", nPort);
    return strAddress;
}

BOOL VexoCUAGetAuthenticationInfo(CString& strAuthenticationInfo) {
    try {
        // Asked before every service call: this thread's kept mapping, one copy.
        std::string strCopy;
        CAfxSharedStamp stamp;
        int nErr = AfxReadSharedText(VEXOCUA_AUTHENTICATIONMAP_NAME,
                                     VEXOCUA_AUTHENTICATIONMAP_MUTEX, &strCopy, stamp);
        // With no block there is nothing to fall back on; the caller's string is left as it was.
        if (nErr == VEXOAFX_ERROR_NOT_FOUND) return FALSE;
        if (nErr == 0) {
            strAuthenticationInfo = CString(std::move(strCopy));
            return TRUE;
        }
        // Reached when the block exists but the direct read failed: the same record is then read
        // through the component.
        CLPComm<CVexoCUAAuthenticationMap1> pMap;
        if (!VexoCUACreateInstance(CIDCUA_AUTHENTICATIONMAP, pMap) || pMap.IsNull()) return FALSE;
        BOOL bResult = pMap->GetAuthenticationInfo(strAuthenticationInfo);
        pMap.Release();
        return bResult;
    } catch (...) {
        return FALSE;
    }
}
