#include "OccapHttpsCodec.h"

#include <cstdio>
#include <ctime>

#include "CommTDC.h"
#include "OccapCalendar.h"
#include "VexoAfxCodePage.h"

namespace {

const char* const kRoot = "UserAuthenticationInfo";
const char* const kProxyInfo = "ProxyInfo";

// Releases a component when the scope ends.
template <class T>
class CReleaser {
public:
    explicit CReleaser(T* p = nullptr) : m_p(p) {}
    ~CReleaser() {
        if (m_p) m_p->Release();
    }
    CReleaser(const CReleaser&) = delete;
    CReleaser& operator=(const CReleaser&) = delete;
    T* Get() const { return m_p; }
    T** Out() { return &m_p; }
    T* operator->() const { return m_p; }

private:
    T* m_p;
};

CReleaser<CCommTDCDocument1>* NewDocument(CReleaser<CCommTDCDocument1>& doc) {
    CCommBaseClass* p = nullptr;
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &p) || !p)
        throw OccapClientException("no tagged document can be made");
    *doc.Out() = static_cast<CCommTDCDocument1*>(p);
    if (!doc->Initialize(0, 1)) throw OccapClientException("the tagged document cannot be emptied");
    return &doc;
}

CString Ansi(const std::string& strUtf8) {
    return AfxUtf8ToAnsi(strUtf8.c_str());
}

std::string Utf8FromAnsi(const CString& str) {
    return AfxAnsiToUtf8(str.GetString());
}

// The value of a child element; empty when it is missing.
std::string ChildValue(CCommTDCTag1* pParent, const char* lpName) {
    if (!pParent || !pParent->IsTagExist(lpName, 0)) return {};
    CReleaser<CCommTDCTag1> tag;
    if (!pParent->GetTag(lpName, tag.Out()) || !tag.Get()) return {};
    return Utf8FromAnsi(tag->GetValue());
}

bool IsDigits(const std::string& s, size_t nPos, size_t nCount) {
    if (nPos + nCount > s.size()) return false;
    for (size_t i = nPos; i < nPos + nCount; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

int Number(const std::string& s, size_t nPos, size_t nCount) {
    int n = 0;
    for (size_t i = nPos; i < nPos + nCount; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

}  // namespace

OccomString OccapMakeAuthInfo(const COccapAuthInfo& info) {
    CReleaser<CCommTDCDocument1> doc;
    NewDocument(doc);
    CReleaser<CCommTDCTag1> root;
    if (!doc->GetRootTag(root.Out()) || !root.Get())
        throw OccapClientException("the tagged document has no root");
    CReleaser<CCommTDCTag1> authInfo;
    if (!root->AddTag(kRoot, authInfo.Out()) || !authInfo.Get())
        throw OccapClientException("the authentication information cannot be written");
    CReleaser<CCommTDCTag1> proxyInfo;
    if (!authInfo->AddTag(kProxyInfo, proxyInfo.Out()) || !proxyInfo.Get())
        throw OccapClientException("the authentication information cannot be written");
    const std::pair<const char*, const std::string*> rcProxy[] = {
        {"Address", &info.m_proxy.m_strAddress},
        {"Domain", &info.m_proxy.m_strDomain},
        {"UserName", &info.m_proxy.m_strUserName},
        {"Password", &info.m_proxy.m_strPassword},
    };
    bool bOk = true;
    for (const auto& [lpName, pValue] : rcProxy)
        bOk = bOk && proxyInfo->AddTag(lpName, Ansi(*pValue), COMMTDC_TAGMODE_VALUE);
    bOk = bOk && authInfo->AddTag("ServiceUrl", Ansi(info.m_strServiceUrl), COMMTDC_TAGMODE_VALUE);
    bOk = bOk &&
          authInfo->AddTag("SessionToken", Ansi(info.m_strSessionToken), COMMTDC_TAGMODE_VALUE);
    if (!info.m_strCacheUserName.empty()) {
        bOk = bOk && authInfo->AddTag("CacheGroupName", Ansi(info.m_strCacheGroupName),
                                      COMMTDC_TAGMODE_VALUE);
        bOk = bOk && authInfo->AddTag("CacheUserName", Ansi(info.m_strCacheUserName),
                                      COMMTDC_TAGMODE_VALUE);
    }
    CString strText;
    if (!bOk || !doc->GetTagString(strText))
        throw OccapClientException("the authentication information cannot be written");
    return OccomString(AfxAnsiToUnicode(strText.GetString(), strText.GetLength()));
}

COccapAuthInfo OccapReadAuthInfo(const OccomString& authenticationInfo) {
    CReleaser<CCommTDCDocument1> doc;
    NewDocument(doc);
    CString strText = AfxUnicodeToAnsi(authenticationInfo.Value());
    if (!doc->LoadTagString(strText))
        throw OccapClientException("the authentication information is not readable");
    CReleaser<CCommTDCTag1> root;
    CReleaser<CCommTDCTag1> authInfo;
    if (!doc->GetRootTag(root.Out()) || !root.Get() || !root->IsTagExist(kRoot, 0) ||
        !root->GetTag(kRoot, authInfo.Out()) || !authInfo.Get())
        throw OccapClientException("the authentication information has no " + std::string(kRoot));
    COccapAuthInfo info;
    info.m_strServiceUrl = ChildValue(authInfo.Get(), "ServiceUrl");
    info.m_strSessionToken = ChildValue(authInfo.Get(), "SessionToken");
    info.m_strCacheGroupName = ChildValue(authInfo.Get(), "CacheGroupName");
    info.m_strCacheUserName = ChildValue(authInfo.Get(), "CacheUserName");
    if (info.m_strServiceUrl.empty() || info.m_strSessionToken.empty())
        throw OccapClientException("the authentication information names no service or session");
    if (authInfo->IsTagExist(kProxyInfo, 0)) {
        CReleaser<CCommTDCTag1> proxyInfo;
        if (authInfo->GetTag(kProxyInfo, proxyInfo.Out()) && proxyInfo.Get()) {
            info.m_proxy.m_strAddress = ChildValue(proxyInfo.Get(), "Address");
            info.m_proxy.m_strDomain = ChildValue(proxyInfo.Get(), "Domain");
            info.m_proxy.m_strUserName = ChildValue(proxyInfo.Get(), "UserName");
            info.m_proxy.m_strPassword = ChildValue(proxyInfo.Get(), "Password");
        }
    }
    return info;
}

std::string OccapFormatWireDate(const OccomDateTime& localTime) {
    struct tm tmLocal {};
    tmLocal.tm_year = localTime.Year - 1900;
    tmLocal.tm_mon = localTime.Month - 1;
    tmLocal.tm_mday = localTime.Day;
    tmLocal.tm_hour = localTime.Hour;
    tmLocal.tm_min = localTime.Minute;
    tmLocal.tm_sec = localTime.Second;
    tmLocal.tm_isdst = -1;  // the zone's rules decide
    time_t t = mktime(&tmLocal);
    struct tm tmUtc {};
    char buf[64];
    if (t == static_cast<time_t>(-1) && !(localTime.Year == 1969 || localTime.Year == 1970)) {
        // Outside what the C library converts: sent unchanged as UTC.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", localTime.Year,
                      localTime.Month, localTime.Day, localTime.Hour, localTime.Minute,
                      localTime.Second);
    } else {
        gmtime_r(&t, &tmUtc);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tmUtc.tm_year + 1900,
                      tmUtc.tm_mon + 1, tmUtc.tm_mday, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec);
    }
    std::string strText = buf;
    if (localTime.Millisecond > 0 && localTime.Millisecond < 1000) {
        std::snprintf(buf, sizeof buf, ".%03d", localTime.Millisecond);
        strText += buf;
    }
    return strText + "Z";
}

bool OccapParseWireDate(const std::string& s, OccomDateTime& localTime) {
    // YYYY-MM-DDTHH:MM:SS[.fff...](Z|+hh:mm|-hh:mm)
    if (!IsDigits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !IsDigits(s, 5, 2) || s[7] != '-' ||
        !IsDigits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !IsDigits(s, 11, 2) || s[13] != ':' || !IsDigits(s, 14, 2) || s[16] != ':' ||
        !IsDigits(s, 17, 2))
        return false;
    int nYear = Number(s, 0, 4), nMonth = Number(s, 5, 2), nDay = Number(s, 8, 2);
    int nHour = Number(s, 11, 2), nMinute = Number(s, 14, 2), nSecond = Number(s, 17, 2);
    if (!occap_calendar::IsDate(nYear, nMonth, nDay) || nHour > 23 || nMinute > 59 || nSecond > 60)
        return false;
    if (nSecond == 60) nSecond = 59;  // a leap second shows as its last whole second
    size_t nPos = 19;
    int nMillisecond = 0;
    if (nPos < s.size() && s[nPos] == '.') {
        size_t nStart = ++nPos;
        while (nPos < s.size() && s[nPos] >= '0' && s[nPos] <= '9') ++nPos;
        size_t nDigits = nPos - nStart;
        if (nDigits == 0 || nDigits > 9) return false;
        for (size_t i = 0; i < 3; ++i)
            nMillisecond = nMillisecond * 10 + (i < nDigits ? s[nStart + i] - '0' : 0);
    }
    int nOffsetSeconds = 0;
    if (nPos < s.size() && (s[nPos] == 'Z' || s[nPos] == 'z') && nPos + 1 == s.size()) {
        nOffsetSeconds = 0;
    } else if (nPos + 6 == s.size() && (s[nPos] == '+' || s[nPos] == '-') &&
               IsDigits(s, nPos + 1, 2) && s[nPos + 3] == ':' && IsDigits(s, nPos + 4, 2)) {
        int nOffHour = Number(s, nPos + 1, 2), nOffMinute = Number(s, nPos + 4, 2);
        if (nOffHour > 23 || nOffMinute > 59) return false;
        nOffsetSeconds = (nOffHour * 3600 + nOffMinute * 60) * (s[nPos] == '-' ? -1 : 1);
    } else {
        return false;
    }
    time_t t = static_cast<time_t>(
        occap_calendar::UtcToEpoch(nYear, nMonth, nDay, nHour, nMinute, nSecond) - nOffsetSeconds);
    struct tm tmLocal {};
    if (!localtime_r(&t, &tmLocal)) return false;
    localTime.Year = tmLocal.tm_year + 1900;
    localTime.Month = tmLocal.tm_mon + 1;
    localTime.Day = tmLocal.tm_mday;
    localTime.Hour = tmLocal.tm_hour;
    localTime.Minute = tmLocal.tm_min;
    localTime.Second = tmLocal.tm_sec;
    localTime.Millisecond = nMillisecond;
    return true;
}

std::string OccapLocalDateText(const std::string& strText) {
    OccomDateTime local;
    if (!OccapParseWireDate(strText, local)) return strText;
    struct tm tmLocal {};
    tmLocal.tm_year = local.Year - 1900;
    tmLocal.tm_mon = local.Month - 1;
    tmLocal.tm_mday = local.Day;
    tmLocal.tm_hour = local.Hour;
    tmLocal.tm_min = local.Minute;
    tmLocal.tm_sec = local.Second;
    tmLocal.tm_isdst = -1;
    const time_t t = mktime(&tmLocal);
    if (t == static_cast<time_t>(-1)) return strText;
    // The local fields read as UTC, less the instant: the zone's offset then.
    long nOffset = static_cast<long>(
        occap_calendar::UtcToEpoch(tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday,
                                   tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec) -
        static_cast<int64_t>(t));
    char cSign = nOffset < 0 ? '-' : '+';
    if (nOffset < 0) nOffset = -nOffset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.Year,
                  local.Month, local.Day, local.Hour, local.Minute, local.Second, cSign,
                  nOffset / 3600, (nOffset % 3600) / 60);
    return buf;
}

std::string OccapToBase64(const unsigned char* p, size_t n) {
    static const char s_szAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const size_t nLeft = n - i;
        const unsigned v = (unsigned{p[i]} << 16) | (nLeft > 1 ? unsigned{p[i + 1]} << 8 : 0u) |
                           (nLeft > 2 ? unsigned{p[i + 2]} : 0u);
        s += s_szAlphabet[(v >> 18) & 63];
        s += s_szAlphabet[(v >> 12) & 63];
        s += nLeft > 1 ? s_szAlphabet[(v >> 6) & 63] : '=';
        s += nLeft > 2 ? s_szAlphabet[v & 63] : '=';
    }
    return s;
}

std::string OccapUtf8(const OccomString& text) {
    return AfxUnicodeToUtf8(text.Value());
}

OccomString OccapFromUtf8(const std::string& strText) {
    return OccomString(AfxUtf8ToUnicode(strText));
}
