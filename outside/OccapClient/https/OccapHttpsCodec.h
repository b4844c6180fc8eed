// What the HTTPS client writes and reads besides JSON: the authentication
// information text that a login hands out, dates on the wire, the computer name.
#pragma once

#include <cstdint>
#include <string>

#include "OccapClient.h"
#include "OccapHttpsTransport.h"

// What later calls of a login need: where the service is, the session token,
// and the proxy that the login went through.
struct COccapAuthInfo {
    std::string m_strServiceUrl;  // UTF-8
    std::string m_strSessionToken;
    COccapProxy m_proxy;
    // The group and user names a password login was made with, which name
    // its login cache entry; empty for other logins.
    std::string m_strCacheGroupName;
    std::string m_strCacheUserName;
};

// The authentication information text: a tag string (CommTDC) holding
//   UserAuthenticationInfo/ProxyInfo/{Address,Domain,UserName,Password}
//   UserAuthenticationInfo/{ServiceUrl,SessionToken}
//   UserAuthenticationInfo/{CacheGroupName,CacheUserName} (password logins)
// with every value in the system code page, as the readers of the shared
// record take it. Throws OccapClientException when no document can be made.
OccomString OccapMakeAuthInfo(const COccapAuthInfo& info);
// Reads a text made by OccapMakeAuthInfo. Throws OccapClientException when the
// text is not such a document or lacks the service address or the token.
COccapAuthInfo OccapReadAuthInfo(const OccomString& authenticationInfo);

// Dates: the library's dates are the calling process's local time; the wire
// carries ISO 8601 with a UTC offset ("2026-01-31T23:05:00Z", fractions and
// "+09:00" accepted when reading).
std::string OccapFormatWireDate(const OccomDateTime& localTime);
// false when the text is not such a date.
[[nodiscard]] bool OccapParseWireDate(const std::string& strText, OccomDateTime& localTime);
// A wire date as the same instant in local time, ISO 8601 with the local
// offset ("2026-01-01T09:00:00+09:00"); any other text comes back unchanged.
std::string OccapLocalDateText(const std::string& strText);

// This computer's name for the login history (never empty).
std::string OccapComputerName();
// Base64 (the standard alphabet, with padding) of n bytes.
std::string OccapToBase64(const unsigned char* p, size_t n);

// UTF-16 <-> UTF-8 of the wire.
std::string OccapUtf8(const OccomString& text);
OccomString OccapFromUtf8(const std::string& strText);
