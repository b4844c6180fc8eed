// The group's single sign-on settings, with the details of the identity
// provider's certificate shown before and after it is saved.
#include "ConsoleCertificate.h"
#include "ConsolePages.h"
#include "ServiceCodes.h"
#include "TimeText.h"

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// Three results: null for no certificate, only "unreadable" when the text cannot be read, and
// otherwise the full details. A bare public key is accepted as well; "certificate" is then false
// and the label says so.
json Details(const CPage& p, const std::string& lpCert) {
    SCertificateDetails c;
    if (lpCert.empty()) return nullptr;
    if (!ReadCertificate(lpCert, NowSeconds(), c)) return {{"unreadable", true}};
    return {{"certificate", c.m_bCertificate},
            {"subject", c.m_strSubject},
            {"issuer", c.m_strIssuer},
            {"fingerprint", c.m_strFingerprint},
            {"not_before", ShortTime(c.m_strNotBefore)},
            {"not_after", ShortTime(c.m_strNotAfter)},
            {"expired", c.m_bExpired},
            {"key", c.m_strKey},
            {"label", Text(p.m_eLang, c.m_bCertificate ? "sso_cert" : "sso_public_key")}};
}

// settings is either the service's reply or the object from Posted; both use the protocol's field
// names. Entity id and ACS address belong to the service and not to the group, so they come from
// its own settings.
CHttpAnswer ShowSso(const CPage& p, const json& settings, json d, int nStatus) {
    const CServiceSettings& s = p.m_console.Settings();
    d["use_sso"] = settings.value("UseSSO", false);
    d["issuer"] = settings.value("Issuer", "");
    d["url"] = settings.value("Url", "");
    d["cert_key"] = settings.value("CertKey", "");
    d["cert"] = Details(p, settings.value("CertKey", ""));
    d["entity_id"] = s.m_strEntityId;
    d["acs"] = s.m_strSsoRecipient;
    return p.Show("sso", d, nStatus);
}

// One object serves as the request of SetSSOSettings and as the values to show again, so a check
// or a refusal keeps what was typed.
json Posted(const CPage& p) {
    return {{"UseSSO", p.Form("use_sso") == "on"},
            {"Issuer", p.Form("issuer")},
            {"Url", p.Form("url")},
            {"CertKey", p.Form("cert_key")}};
}

}  // namespace

CHttpAnswer SsoPage(CPage& p) {
    CReply r = p.Call("GetSSOSettings", json::object());
    if (r.m_nStatus != 200) return p.ShowRefusal(r);
    json d = p.Base("sso_title");
    if (p.Query("done") == "1") d["done"] = Text(p.m_eLang, "sso_saved");
    return ShowSso(p, r.m_body, d, 200);
}

CHttpAnswer SsoPost(CPage& p) {
    const json settings = Posted(p);
    json d = p.Base("sso_title");
    // Check: the certificate's details first, nothing saved.
    if (p.Form("action") == "check") {
        // Tells the page that the certificate is the posted one and not the stored one.
        d["checked"] = true;
        return ShowSso(p, settings, d, 200);
    }
    CReply r = p.Call("SetSSOSettings", settings);
    // The redirect makes the browser load the page with GET, so a reload does not save again, and
    // SsoPage reads the stored settings afresh.
    if (r.m_nStatus == 200) return Redirect("/console/sso?done=1");
    d.update(RefusalText(p, r));
    return ShowSso(p, settings, d, r.m_nStatus);
}

}  // namespace vexoauthd::console
