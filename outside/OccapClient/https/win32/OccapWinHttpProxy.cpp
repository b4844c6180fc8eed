#include "OccapWinHttpProxy.h"

#include "VexoAfxCodePage.h"

namespace {

std::wstring Wide(const std::string& strUtf8) {
    const std::u16string s = AfxUtf8ToUnicode(strUtf8);
    return std::wstring(s.begin(), s.end());
}

// WinHTTP hands these out for the caller to free.
std::wstring TakeGlobal(wchar_t* lp) {
    std::wstring s = lp ? lp : L"";
    if (lp) GlobalFree(lp);
    return s;
}

}  // namespace

std::string OccapProxyWithPort(const std::string& strAddress) {
    // "[v6]" or "host" without a port gets the default; "[v6]:p" and "host:p" stay.
    const size_t nClose = strAddress.rfind(']');
    const size_t nColon = strAddress.rfind(':');
    const bool bHasPort = nColon != std::string::npos &&
                          (nClose == std::string::npos || nColon > nClose) &&
                          (strAddress[0] == '[' || strAddress.find(':') == nColon);
    return bHasPort ? strAddress : strAddress + ":8080";
}

bool OccapReadSystemProxy(COccapSystemProxy& proxy) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
    proxy.m_bAutoDetect = config.fAutoDetect != FALSE;
    proxy.m_strAutoConfigUrl = TakeGlobal(config.lpszAutoConfigUrl);
    proxy.m_strProxy = TakeGlobal(config.lpszProxy);
    proxy.m_strBypass = TakeGlobal(config.lpszProxyBypass);
    return true;
}

void OccapApplyAutoProxy(HINTERNET hRequest, const std::wstring& strUrl) {
    COccapSystemProxy system;
    if (!OccapReadSystemProxy(system) ||
        (!system.m_bAutoDetect && system.m_strAutoConfigUrl.empty()))
        return;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!system.m_strAutoConfigUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = system.m_strAutoConfigUrl.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    HINTERNET hSession = nullptr;
    DWORD nBytes = sizeof hSession;
    // The script runs in the request's session, as WinHTTP's documentation does it.
    if (!WinHttpQueryOption(hRequest, WINHTTP_OPTION_PARENT_HANDLE, &hSession, &nBytes)) return;
    HINTERNET hConnect = hSession;
    nBytes = sizeof hSession;
    if (!WinHttpQueryOption(hConnect, WINHTTP_OPTION_PARENT_HANDLE, &hSession, &nBytes)) return;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(hSession, strUrl.c_str(), &options, &info)) return;
    WinHttpSetOption(hRequest, WINHTTP_OPTION_PROXY, &info, sizeof info);
    TakeGlobal(info.lpszProxy);
    TakeGlobal(info.lpszProxyBypass);
}

bool OccapSetProxyCredentials(HINTERNET hRequest, const COccapProxy& proxy) {
    DWORD nSupported = 0, nFirst = 0, nTarget = 0;
    if (!WinHttpQueryAuthSchemes(hRequest, &nSupported, &nFirst, &nTarget)) return false;
    static const DWORD s_rcOrder[] = {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                                      WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC};
    for (DWORD nScheme : s_rcOrder) {
        if (!(nSupported & nScheme)) continue;
        const bool bWindowsScheme =
            nScheme == WINHTTP_AUTH_SCHEME_NEGOTIATE || nScheme == WINHTTP_AUTH_SCHEME_NTLM;
        std::wstring strUser = Wide(proxy.m_strUserName);
        if (bWindowsScheme && !proxy.m_strDomain.empty())
            strUser = Wide(proxy.m_strDomain) + L"\\" + strUser;
        std::wstring strPassword = Wide(proxy.m_strPassword);
        const BOOL bSet = WinHttpSetCredentials(hRequest, WINHTTP_AUTH_TARGET_PROXY, nScheme,
                                                strUser.c_str(), strPassword.c_str(), nullptr);
        SecureZeroMemory(strPassword.data(), strPassword.size() * sizeof(wchar_t));
        return bSet != FALSE;
    }
    return false;
}
