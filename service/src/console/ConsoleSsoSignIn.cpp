// Sign-in by single sign-on: an AuthnRequest of the Redirect binding to the
// group's identity provider, whose answer comes back to our own ACS address
// (sso_recipient) and is logged in with by the protocol's LoginBySSO.
#include "ConsolePages.h"
#include "ConsoleView.h"
#include "OccapSaml.h"
#include "ServiceCodes.h"
#include "TimeText.h"

#include <sodium.h>

#include <cstring>

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// The request travels beside the browser in this cookie: the IdP's answer
// is a cross-site POST, which a SameSite=Strict cookie would not come with.
const char* const kSsoCookie = "vexo_console_sso";

std::string RandomHex(size_t nBytes) {
    std::string bytes(nBytes, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex(nBytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    hex.pop_back();
    return hex;
}

std::string SsoCookie(const std::string& lpValue, int nMaxAge) {
    return std::string(kSsoCookie) + "=" + lpValue +
           "; Secure; HttpOnly; SameSite=None; Path=/console/sso; Max-Age=" +
           std::to_string(nMaxAge);
}

CHttpAnswer SsoRefused(const CPage& p, const json& refusal, int nStatus) {
    json d = p.Base("sign_in_title");
    d.update(refusal);
    CHttpAnswer a = p.Show("sign_in", d, nStatus);
    a.m_rcHeaders.emplace_back("Set-Cookie", SsoCookie("", 0));
    return a;
}

}  // namespace

CHttpAnswer SsoStartPage(CPage& p) {
    const std::string group = p.Query("group");
    const std::string acs = p.m_console.Settings().m_strSsoRecipient;
    if (acs.empty()) return SsoRefused(p, {{"error", Text(p.m_eLang, "sso_no_recipient")}}, 503);
    CReply r = p.Call("GetSSOSettingsByGroupName", {{"GroupName", group}});
    if (r.m_nStatus != 200) return SsoRefused(p, RefusalText(p, r), r.m_nStatus);
    if (!r.m_body.value("Delivered", false) || !r.m_body.value("UseSSO", false))
        return SsoRefused(p, {{"error", Text(p.m_eLang, "sso_off")}}, 400);
    const std::string id = "_" + RandomHex(16), relay = RandomHex(16);
    const std::string idp = r.m_body.value("Url", "");
    // The template escapes what it fills in, as XML wants.
    const std::string xml =
        Render("authn_request", {{"id", id},
                                 {"instant", FormatUtc(NowSeconds())},
                                 {"destination", idp},
                                 {"acs", acs},
                                 {"issuer", p.m_console.Settings().m_strEntityId}});
    std::string deflated;
    if (!OccapSamlDeflateRaw(xml, deflated)) return p.ShowError(500, "not_found");
    std::string b64(sodium_base64_encoded_len(deflated.size(), sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(b64.data(), b64.size(),
                      reinterpret_cast<const unsigned char*>(deflated.data()), deflated.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.find('\0'));
    std::string base = idp.substr(0, idp.find('#'));
    if (base.find('?') == std::string::npos)
        base += '?';
    else if (base.back() != '?' && base.back() != '&')
        base += '&';
    // A page that moves on, not a redirect: the form that asked for it may
    // lead only to this console (form-action 'self').
    json d = p.Base("sso_sign_in");
    d["refresh"] = base + "SAMLRequest=" + UrlEncode(b64) + "&RelayState=" + relay;
    CHttpAnswer a = p.Show("sso_start", d);
    a.m_rcHeaders.emplace_back("Set-Cookie",
                               SsoCookie(id + "." + relay + "." + UrlEncode(group), 600));
    return a;
}

CHttpAnswer SsoAcsPost(CPage& p) {
    // The cookie names the request, its relay state and the group.
    const std::string cookie = CookieValue(p.m_req, kSsoCookie);
    const size_t dot1 = cookie.find('.'), dot2 = cookie.find('.', dot1 + 1);
    if (dot1 == std::string::npos || dot2 == std::string::npos)
        return SsoRefused(p, {{"error", Text(p.m_eLang, "sso_no_request")}}, 400);
    const std::string id = cookie.substr(0, dot1), relay = cookie.substr(dot1 + 1, dot2 - dot1 - 1);
    const CFields group = ParseUrlEncoded("g=" + cookie.substr(dot2 + 1));
    if (!SameSecret(p.Form("RelayState"), relay))
        return SsoRefused(p, {{"error", Text(p.m_eLang, "sso_no_request")}}, 400);
    const std::string response = p.Form("SAMLResponse");
    std::string answered;
    if (!OccapReadSamlInResponseTo(response, answered).Ok() || answered != id)
        return SsoRefused(p, {{"error", Text(p.m_eLang, "sso_other_request")}}, 400);
    CReply r = p.Call("LoginBySSO", {{"GroupName", group.count("g") ? group.at("g") : ""},
                                     {"SamlResponse", response},
                                     {"ComputerName", kConsoleComputerName}});
    if (r.m_nStatus != 200) return SsoRefused(p, RefusalText(p, r), r.m_nStatus);
    // A page, not a redirect: a redirect would still be the IdP's cross-site
    // navigation, and the strict session cookie would not come with it.
    json d = p.Base("sso_signed_in_title");
    d["refresh"] = "/console/";
    CHttpAnswer a = p.Show("sso_done", d);
    a.m_rcHeaders.emplace_back("Set-Cookie",
                               SetCookie(kSessionCookie, r.m_body.value("SessionToken", "")));
    a.m_rcHeaders.emplace_back("Set-Cookie", SsoCookie("", 0));
    return a;
}

}  // namespace vexoauthd::console
