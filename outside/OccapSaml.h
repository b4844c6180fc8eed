// Verification of the SAML 2.0 responses of a group's identity provider, shared
// by the authentication service (online SSO login) and the client library (the
// SSO login cache), so that both refuse exactly the same responses.
//
// Every function returns a COccapSamlStatus: success, or the service error
// code of the refusal ("EOWCC_..."); none throws.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The outcome of a check or a verification: success, or the refusal's service
// error code. Compared with a text it equals its code, and success equals ""
// (so tables of expected codes read plainly).
class [[nodiscard]] COccapSamlStatus {
public:
    COccapSamlStatus() = default;  // success
    static COccapSamlStatus Refusal(std::string strCode) {
        COccapSamlStatus status;
        status.m_strCode = std::move(strCode);
        return status;
    }

    bool Ok() const { return m_strCode.empty(); }
    // The service error code of a refusal; "" on success.
    const std::string& Code() const { return m_strCode; }

    friend bool operator==(const COccapSamlStatus&, const COccapSamlStatus&) = default;
    friend bool operator==(const COccapSamlStatus& status, const char* lpCode) {
        return status.m_strCode == lpCode;
    }
    friend bool operator==(const COccapSamlStatus& status, const std::string& strCode) {
        return status.m_strCode == strCode;
    }
    friend std::ostream& operator<<(std::ostream& os, const COccapSamlStatus& status) {
        return os << (status.Ok() ? std::string("success") : status.m_strCode);
    }

private:
    std::string m_strCode;
};

// What a response is checked against.
struct COccapSamlSettings {
    // The group's Issuer: the identity provider's entity id, compared as a whole text.
    std::string m_strIssuer;
    // The group's CertKey: a PEM certificate or PEM public key (or the Base64 of a
    // DER certificate, as IdP metadata gives it). The only key a signature is
    // checked with; keys carried in the message are never used.
    std::string m_strCertificatePem;
    // This service's entity id; every AudienceRestriction must name it.
    std::string m_strAudience;
    // Optional: the assertion consumer URL. When set (or m_rcRecipients is),
    // the bearer confirmation must carry a Recipient equal to one of them, and
    // the Response's Destination must where present.
    std::string m_strRecipient;
    // Further assertion consumer URLs (an SP may publish several): a Destination
    // or Recipient may name any of these or m_strRecipient.
    std::vector<std::string> m_rcRecipients;
    // Tolerance for the clocks of the identity provider and of this host.
    int m_nClockSkewSeconds = 120;
};

// What a verified response says.
struct COccapSamlResult {
    // The NameID of the signed assertion: all of its text, however the text is
    // split by comments or CDATA sections (comments themselves carry no text).
    std::string m_strNameId;
    std::string m_strAssertionId;
    // The end of the assertion's validity: the earlier of the Conditions'
    // NotOnOrAfter and the bearer confirmation's NotOnOrAfter.
    std::time_t m_tNotOnOrAfter = 0;
    std::string m_strIssuer;
};

// Remembers the ids of accepted assertions until their validity ends, so that a
// captured response cannot log in twice. Thread-safe and bounded: when it is
// full of unexpired ids it refuses new ones rather than forget one.
class COccapSamlReplayCache {
public:
    explicit COccapSamlReplayCache(std::size_t nCapacity = 100000);
    COccapSamlReplayCache(const COccapSamlReplayCache&) = delete;
    COccapSamlReplayCache& operator=(const COccapSamlReplayCache&) = delete;

    // Records the assertion id (per issuer) as used until tKeepUntil. Returns
    // false when it was already used, or when the cache is full.
    [[nodiscard]] bool Remember(const std::string& strIssuer, const std::string& strAssertionId,
                                std::time_t tKeepUntil, std::time_t tNow);
    std::size_t GetCount() const;

private:
    void PurgeLocked(std::time_t tNow);

    mutable std::mutex m_mutex;
    std::size_t m_nCapacity;
    std::unordered_map<std::string, std::time_t> m_mapKeepUntil;
    std::multimap<std::time_t, std::string> m_mapByExpiry;
};

// Verifies a Base64 SAML Response (the SAMLResponse of the POST binding) at time
// tNow. On success fills result and returns success. Refusals:
//   "EOWCC_INVALID_SAML_RESPONSE_DATA"   not Base64, not XML, a DOCTYPE, not a
//                                        samlp:Response;
//   "EOWCC_INVALID_SAML_RESPONSE_STATUS" the top-level status is not Success;
//   "EOWCC_INVALID_SAML_RESPONSE"        structure, signature, issuer, audience,
//                                        recipient, NameID, or a replayed id;
//   "EOWCC_INVALID_SAML_RESPONSE_EXPIRE" outside the validity of the assertion;
//   "EOWCC_INVALID_CERTKEY_DATA"         the configured key cannot be read.
// With pReplayCache the assertion id is recorded once everything else passed.
// With pstrReason a refusal also says which check failed, in English words for
// an operator's log ("wrong audience: ...", "replayed: ...", "signature: ...");
// it never quotes the response.
COccapSamlStatus OccapVerifySamlResponse(const std::string& strBase64Response,
                                         const COccapSamlSettings& settings, std::time_t tNow,
                                         COccapSamlResult& result,
                                         COccapSamlReplayCache* pReplayCache = nullptr,
                                         std::string* pstrReason = nullptr);

// Reads, without verifying anything, which request a Base64 response answers:
// the Response's InResponseTo (or that of its bearer confirmations). Parsed as
// strictly as the verifier parses (no DTD, no network). Success with
// strInResponseTo empty when the response names no request; "EOWCC_INVALID_SAML_RESPONSE_DATA"
// when it is no response; "EOWCC_INVALID_SAML_RESPONSE" when its parts name
// different requests. A client matches it against the request it sent; only
// the verifier decides whether the response is good.
COccapSamlStatus OccapReadSamlInResponseTo(const std::string& strBase64Response,
                                           std::string& strInResponseTo);

// Reads, without verifying anything, the texts of the audiences the response's
// assertions name in their AudienceRestrictions (each once, sorted), parsed as
// strictly as the verifier parses. A client that does not know the service's
// entity id puts each to the verifier. Refused with
// "EOWCC_INVALID_SAML_RESPONSE_DATA" when it is no response.
COccapSamlStatus OccapReadSamlAudiences(const std::string& strBase64Response,
                                        std::vector<std::string>& rcAudiences);

// Checks of the SSO setting texts before they are stored.
// Issuer: an entity id, 1 to 1024 bytes of UTF-8, no white space or control
// characters -> "EOWCC_INVALID_ISSUER_DATA".
COccapSamlStatus OccapCheckSamlIssuer(const std::string& strIssuer);
// Url: an absolute http or https URL with a host, at most 2048 bytes of URL
// characters, no user information -> "EOWCC_INVALID_URL_DATA".
COccapSamlStatus OccapCheckSamlUrl(const std::string& strUrl);
// CertKey: a certificate or public key (PEM, or Base64 DER), RSA of at least
// 2048 bits or EC; never a private key -> "EOWCC_INVALID_CERTKEY_DATA".
COccapSamlStatus OccapCheckSamlCertKey(const std::string& strCertKey);
// IdpNameId: 1 to 1024 bytes of UTF-8, no control characters, no white space at
// either end -> "EOWCC_INVALID_IDPNAMEID_DATA".
COccapSamlStatus OccapCheckSamlNameId(const std::string& strNameId);

// The text escaped for an XML attribute value or element content ('&', '<',
// '>' and '"' as entities), as the SAML messages and metadata we write need.
std::string OccapXmlEscape(const std::string& strText);

// Raw DEFLATE (no zlib header or checksum) of an AuthnRequest, as the HTTP
// Redirect binding sends it; false when zlib fails.
bool OccapSamlDeflateRaw(const std::string& lpBytes, std::string& strOut);
