/*
 * Supplies the proxy address, domain, user name and password to callers, filled in by Refresh
 * according to the OEM mode. In one mode the values are parsed from a tag string in shared memory,
 * with a per-thread snapshot to avoid repeated parsing; in the other they are copied from the
 * login result of CVexoCOSEEnvironment. Initialize or Refresh has to run before the getters have
 * anything to return, and the getters then hand out copies without touching the source again. The
 * free function at the end bypasses the class and returns the raw tag string.
 */
#include "VexoCUAAuthenticationInfo.h"

#include <exception>
#include <string>

#include "VexoAfxSharedReader.h"

#include "VexoCOEMSE.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoInstInf.h"

#define VEXOCUA_AUTHENTICATIONINFO_FILE "VexoCUAuthentication\\VexoCUAAuthenticationInfo"

namespace {

// The settings this thread last parsed, under the stamp of their block: while
// it stays, Refresh copies them instead of parsing the tag string four times.
// They carry the proxy password: wiped when replaced and when the thread ends.
struct CVexoCUAAuthenticationSnapshot {
    CAfxSharedStamp m_stamp;
    CString m_strAuthenticationInfo;
    CString m_strProxyAddress;
    CString m_strProxyDomain;
    CString m_strProxyUserName;
    CString m_strProxyPassword;

    ~CVexoCUAAuthenticationSnapshot() { Forget(); }
    // Called before a parse as well as at thread end, so a parse that fails leaves no stamp of an
    // earlier block behind to match against.
    void Forget() {
        m_stamp = CAfxSharedStamp();
        m_strAuthenticationInfo.Wipe();
        m_strProxyPassword.Wipe();
    }
};

// One instance per thread, so reading and replacing it needs no lock; a thread's first Refresh has
// to parse.
thread_local CVexoCUAAuthenticationSnapshot t_authenticationSnapshot;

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
    // The base part is assigned explicitly because a user-written operator= does not do it by
    // itself.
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
    m_strAuthenticationInfo.Wipe();
    m_strProxyAddress.Empty();
    m_strProxyDomain.Empty();
    m_strProxyUserName.Empty();
    m_strProxyPassword.Wipe();
}

BOOL CVexoCUAAuthenticationInfo1::Refresh() {
    try {
        // Wiping comes first so that an early return, such as the one for an unlisted mode, cannot
        // leave the settings of a previous login in place.
        WipeTexts();
        switch (CVexoOEMInfo::GetOEMMode()) {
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
    // As for the login record: a stamp unchanged since this thread parsed the
    // settings gives the parsed values; a parse reads a text at least as new.
    CVexoCUAAuthenticationSnapshot& snapshot = t_authenticationSnapshot;
    // The stamp is taken before the parse, never after it. If the block changes in between, newer
    // text is kept under the older stamp, the next comparison fails and the settings are parsed
    // again; the opposite order could keep old text under a new stamp.
    CAfxSharedStamp stamp;
    // The null argument means that no text is requested here, only the error code and the stamp.
    int nErr = AfxReadSharedText(VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX,
                                 nullptr, stamp);
    if (nErr == VEXOAFX_ERROR_NOT_FOUND) return TRUE;  // nobody is logged in: empty settings
    // Another read error does not end the method: it skips the snapshot and lets the map component
    // try.
    if (nErr == 0 && stamp.IsValid() && stamp == snapshot.m_stamp) {
        m_strAuthenticationInfo = snapshot.m_strAuthenticationInfo;
        m_strProxyAddress = snapshot.m_strProxyAddress;
        m_strProxyDomain = snapshot.m_strProxyDomain;
        m_strProxyUserName = snapshot.m_strProxyUserName;
        m_strProxyPassword = snapshot.m_strProxyPassword;
        return TRUE;
    }
    // bParsed separates the two ways of returning TRUE: settings fully read, or no record to read.
    // Only the first may enter the snapshot.
    auto ParseSettings = [this](BOOL& bParsed) -> BOOL {
        return VexoCUACallComponent<CVexoCUAAuthenticationMap1>(
            *this, CIDCUA_AUTHENTICATIONMAP, VEXOCUA_AUTHENTICATIONINFO_FILE, __LINE__,
            "認証情報インスタンスを生成できません。",
            [this, &bParsed](CLPComm<CVexoCUAAuthenticationMap1>& pMap) -> BOOL {
                // Nobody is logged in (or the block cannot be read): empty settings.
                if (!pMap->GetAuthenticationInfo(m_strAuthenticationInfo)) return TRUE;
                // Pairs a getter with its target field and its error message, so a further setting
                // needs just another row. The getters receive the text already read, so the four
                // values come from one record even if the shared block changes meanwhile.
                const struct {
                    BOOL (CVexoCUAAuthenticationMap1::*m_pGet)(const char*, CString&);
                    CString* m_pValue;
                    const char* m_lpMessage;
                } aReaders[] = {
                    {&CVexoCUAAuthenticationMap1::GetProxyAddress, &m_strProxyAddress,
                     "共有メモリからプロキシアドレス（ホスト名）が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyDomain, &m_strProxyDomain,
                     "共有メモリからプロキシドメイン名が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyUserName, &m_strProxyUserName,
                     "共有メモリからプロキシ認証ユーザ名が取得できませんでした。"},
                    {&CVexoCUAAuthenticationMap1::GetProxyPassword, &m_strProxyPassword,
                     "共有メモリからプロキシ認証パスワードが取得できませんでした。"},
                };
                CVexoCUAAuthenticationMap1* pRecord = pMap.Get();
                for (const auto& reader : aReaders) {
                    // The first value that cannot be read ends the loop with FALSE; fields read
                    // before it stay filled until the next wipe.
                    if (!(pRecord->*reader.m_pGet)(m_strAuthenticationInfo, *reader.m_pValue)) {
                        VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONINFO_FILE, __LINE__,
                                           reader.m_lpMessage, nullptr);
                        return FALSE;
                    }
                }
                bParsed = TRUE;
                return TRUE;
            });
    };
    snapshot.Forget();
    BOOL bParsed = FALSE;
    BOOL bResult = ParseSettings(bParsed);
    // An unparsed result or an unusable stamp is not kept, so the next Refresh goes back to shared
    // memory.
    if (bResult && bParsed && nErr == 0 && stamp.IsValid()) {
        snapshot.m_strAuthenticationInfo = m_strAuthenticationInfo;
        snapshot.m_strProxyAddress = m_strProxyAddress;
        snapshot.m_strProxyDomain = m_strProxyDomain;
        snapshot.m_strProxyUserName = m_strProxyUserName;
        snapshot.m_strProxyPassword = m_strProxyPassword;
        // Set last: if one of the copies above throws, the snapshot has no stamp and its partial
        // contents are not reused.
        snapshot.m_stamp = stamp;
    }
    return bResult;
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
