// `vexocua login --sso`: single sign-on in the system browser. The tool asks
// the group's identity provider with an AuthnRequest, opens the browser at
// it, takes the answer on its own loopback address and logs in with it as
// `--saml-response FILE` does.
#pragma once

#include <string>

#include "VexoAfx.h"

namespace CLI {
class App;
}

struct CVexoCuaOptions;
struct CVexoCuaIO;

// The ACS port that an IdP registration names by default (see docs/vexocua.md).
constexpr int kVexoCuaDefaultAcsPort = 47613;

struct CVexoCuaSsoOptions {
    bool m_bSso = false;
    bool m_bNoBrowser = false;
    // Where the browser posts the answer: http://127.0.0.1:PORT/acs. 0 takes a
    // free port, which works only with an IdP that accepts any ACS address.
    int m_nAcsPort = kVexoCuaDefaultAcsPort;
    // The service's SAML entity id, the Issuer of our request: the public
    // classes do not tell it, so it is a setting (the service's default).
    std::string m_strSpEntityId = "urn:vexo:authd";
    // The command that opens the URL (given as its last argument).
    std::string m_strBrowser = "xdg-open";
    int m_nTimeoutSeconds = 300;
};

// The options of `login` for the browser flow (VEXOCUA_* environment names too).
void VexoCuaAddSsoOptions(CLI::App* pLogin, CVexoCuaSsoOptions& sso);

// Runs the browser flow for the group of o.m_login and gives the Base64
// SAMLResponse that the identity provider posted. false after reporting why
// (nExit); the proxy texts are those of the login.
bool VexoCuaSsoBrowserResponse(const CVexoCuaOptions& o, const CString& strProxy,
                               const CString& strProxyUser, const CString& strProxyPassword,
                               const CString& strProxyDomain, CVexoCuaIO& io, CString& strSaml,
                               int& nExit);

// Records that this response is being sent to the service; true when this
// user's tool had sent the very same response before. Kept as SHA-256 hashes
// for a day in $XDG_STATE_HOME/vexocua/sso-sent, so a replay can be named.
bool VexoCuaSsoSentBefore(const std::string& strSaml);

// Over SSH (lpSshConnection: SSH_CONNECTION, "client port server port") the
// answer listener is on this machine, not beside the browser: the line that
// forwards nAcsPort from the browser's computer. Empty when not over SSH.
std::string VexoCuaSshForwardHint(const char* lpSshConnection, int nAcsPort);
