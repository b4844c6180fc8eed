// The service-provider-initiated SAML request of `vexocua login --sso`: an
// AuthnRequest for the HTTP-Redirect binding (deflated, Base64, URL-encoded
// into the IdP's address) with a fresh ID and a random RelayState.
#pragma once

#include <string>

struct CVexoCuaAuthnRequest {
    std::string m_strId;          // the request's ID: the response's InResponseTo
    std::string m_strRelayState;  // travels beside it and must come back unchanged
    std::string m_strXml;
    std::string m_strUrl;  // the IdP's URL with SAMLRequest and RelayState added
};

// lpIdpUrl the group's IdP URL (it may carry a query of its own), lpIssuer the
// service's entity id, lpAcsUrl where the browser posts the answer. false
// (with strError) only when randomness or compression fail.
bool VexoCuaMakeAuthnRequest(const std::string& lpIdpUrl, const std::string& lpIssuer,
                             const std::string& lpAcsUrl, CVexoCuaAuthnRequest& request,
                             std::string& strError);

// Helpers of the binding, visible for tests.
std::string VexoCuaUrlEncode(const std::string& lpText);
// Form and query decoding: '+' is a blank, %XX a byte. false for a broken escape.
bool VexoCuaUrlDecode(const std::string& lpText, std::string& strOut);
std::string VexoCuaBase64(const std::string& lpBytes);
// Hex of nBytes random bytes from the kernel; empty on failure.
std::string VexoCuaRandomHex(size_t nBytes);
