// What an administrator checks of an identity provider's certificate before
// trusting it: subject, issuer, SHA-256 fingerprint, validity, key.
#pragma once

#include <cstdint>
#include <string>

namespace vexoauthd::console {

struct SCertificateDetails {
    bool m_bCertificate = false;  // false: a bare public key (no subject, no validity)
    std::string m_strSubject;
    std::string m_strIssuer;
    std::string m_strFingerprint;  // SHA-256 of the DER, as AA:BB:...
    std::string m_strNotBefore;    // ISO 8601, UTC
    std::string m_strNotAfter;
    bool m_bExpired = false;
    std::string m_strKey;  // "RSA 2048 bits", "EC prime256v1"
};

// The details of a PEM certificate, a PEM public key or the Base64 of a DER
// certificate; false when lpText is none of these.
bool ReadCertificate(const std::string& lpText, int64_t nNow, SCertificateDetails& details);

}  // namespace vexoauthd::console
