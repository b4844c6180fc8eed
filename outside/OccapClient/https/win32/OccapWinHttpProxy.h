// Proxies through WinHTTP: the login's proxy when it names one, else the
// system's settings (Internet Options of the current user, then WinHTTP's
// own), and proxy authentication by WinHTTP's sequence after a 407.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "OccapHttpsTransport.h"

// "host[:port]" with the port 8080 the login's proxy defaults to.
std::string OccapProxyWithPort(const std::string& strAddress);

// The static proxy of the user's Internet Options, and whether an automatic
// configuration (WPAD or a PAC address) is set.
struct COccapSystemProxy {
    std::wstring m_strProxy;
    std::wstring m_strBypass;
    bool m_bAutoDetect = false;
    std::wstring m_strAutoConfigUrl;
};
// false when the settings cannot be read (then WinHTTP's own setting applies).
bool OccapReadSystemProxy(COccapSystemProxy& proxy);

// With an automatic configuration in the user's settings: the proxy it names
// for this address, set on the request. Nothing when there is none.
void OccapApplyAutoProxy(HINTERNET hRequest, const std::wstring& strUrl);

// After a 407: the credentials for the strongest scheme the proxy offers
// (Negotiate, NTLM, Digest, Basic); DOMAIN\user for the Windows schemes.
// false when the proxy offers none of them.
bool OccapSetProxyCredentials(HINTERNET hRequest, const COccapProxy& proxy);
