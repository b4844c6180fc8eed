// The verifier's public functions and the rules that are the same on every
// system; each system's form parses and checks signatures (OccapSamlRules.h).
#include "OccapSamlRules.h"

#include <iterator>

#include "OccapCalendar.h"
#include "OccapSamlInternal.h"

namespace OccapSamlRules {

// The extern declarations in the header give these arrays external linkage; a const at namespace
// scope would otherwise be private to this source.
const char kData[] = "EOWCC_INVALID_SAML_RESPONSE_DATA";
const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";
const char kStatus[] = "EOWCC_INVALID_SAML_RESPONSE_STATUS";
const char kExpire[] = "EOWCC_INVALID_SAML_RESPONSE_EXPIRE";
const char kCertKey[] = "EOWCC_INVALID_CERTKEY_DATA";

const char kNsProtocol[] = "urn:oasis:names:tc:SAML:2.0:protocol";
const char kNsAssertion[] = "urn:oasis:names:tc:SAML:2.0:assertion";
const char kNsDsig[] = "http://www.w3.org/2000/09/xmldsig#";
const char kNsExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char kUriEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
// The same text as kNsExcC14n, but compared with Algorithm attributes, while the other names the
// namespace of the InclusiveNamespaces element.
const char kUriExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";

namespace {

// SHA-1 is no longer trusted for signatures.
const char* const kSignMethods[] = {
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384",
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512",
};
// The prefixes differ on purpose: the URI for SHA-384 lies under xmldsig-more, those for SHA-256
// and SHA-512 under xmlenc.
const char* const kDigestMethods[] = {
    "http://www.w3.org/2001/04/xmlenc#sha256",
    "http://www.w3.org/2001/04/xmldsig-more#sha384",
    "http://www.w3.org/2001/04/xmlenc#sha512",
};

template <std::size_t N>
bool IsOneOf(const std::string& strValue, const char* const (&rcList)[N]) {
    for (const char* lp : rcList)
        if (strValue == lp) return true;
    return false;
}

}  // namespace

bool IsSignatureMethod(const std::string& strUri) {
    return IsOneOf(strUri, kSignMethods);
}

bool IsDigestMethod(const std::string& strUri) {
    return IsOneOf(strUri, kDigestMethods);
}

// Returns the code it is given, so that a check can set the reason and leave in one return
// statement.
std::string Refuse(std::string& strReason, const char* lpCode, const char* lpReason) {
    strReason = lpReason;
    return lpCode;
}

COccapSamlStatus StatusOf(const std::string& strCode) {
    return strCode.empty() ? COccapSamlStatus() : COccapSamlStatus::Refusal(strCode);
}

// Walks the text once with p, from left to right. Example: "2024-05-01T12:00:00+02:00" gives
// nOffset 7200, which is subtracted, so the value is 10:00:00 UTC of that day. tValue is written
// only on success.
bool ParseDateTime(const std::string& strText, std::time_t& tValue) {
    const char* p = strText.c_str();
    // Reads exactly nCount digits and leaves p behind them; a shorter number fails at the first
    // character that is no digit.
    auto digits = [&p](int nCount, int& nValue) {
        nValue = 0;
        for (int i = 0; i < nCount; ++i, ++p) {
            if (*p < '0' || *p > '9') return false;
            nValue = nValue * 10 + (*p - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    // The order matters: each test runs only if the one before it held, so a text that ends early
    // fails at its terminating NUL and nothing behind that is read.
    if (!digits(4, y) || *p++ != '-' || !digits(2, mo) || *p++ != '-' || !digits(2, d) ||
        *p++ != 'T' || !digits(2, h) || *p++ != ':' || !digits(2, mi) || *p++ != ':' ||
        !digits(2, s))
        return false;
    // A point needs at least one digit after it, so "12:00:00." is refused.
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    int nOffset = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int nSign = *p++ == '-' ? -1 : 1;
        int oh, om;
        if (!digits(2, oh) || *p++ != ':' || !digits(2, om) || oh > 14 || om > 59) return false;
        nOffset = nSign * (oh * 3600 + om * 60);
    }
    if (*p != '\0') return false;
    // The fields are checked as written, before the offset is applied. Hour 24 and a leap second
    // of 60 are refused.
    if (y < 1970 || !occap_calendar::IsDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    tValue = (std::time_t)(occap_calendar::UtcToEpoch(y, mo, d, h, mi, s) - nOffset);
    return true;
}

// A digit, '-' or '.' may follow but not lead: "_a1" passes, "1a" fails at index 0.
bool IsSimpleId(const std::string& strId) {
    if (strId.empty() || strId.size() > 256) return false;
    for (std::size_t i = 0; i < strId.size(); ++i) {
        const char c = strId[i];
        const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool bOther = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!bLetter && (i == 0 || !bOther)) return false;
    }
    return true;
}

// A list that holds only empty texts still counts as set. IsOurRecipient then matches nothing, so
// no bearer confirmation is accepted.
bool HasRecipients(const COccapSamlSettings& settings) {
    return !settings.m_strRecipient.empty() || !settings.m_rcRecipients.empty();
}

bool IsOurRecipient(const COccapSamlSettings& settings, const std::string& strUrl) {
    // Empty settings are skipped here and in the list, or an empty Destination or Recipient
    // attribute would match an unset URL.
    if (!settings.m_strRecipient.empty() && strUrl == settings.m_strRecipient) return true;
    for (const std::string& s : settings.m_rcRecipients)
        if (!s.empty() && strUrl == s) return true;
    return false;
}

}  // namespace OccapSamlRules

using namespace OccapSamlRules;

namespace {

// Returns "" or the refusal's code. The replay cache keeps an id until the validity end plus the
// skew, because the expiry checks accept a response just as long: with an end of 1000 and a skew
// of 120 it passes up to 1119, and the id may be purged from 1120 on. A shorter time would leave a
// gap in which the response could be used again.
std::string VerifyWithReason(const std::string& strBase64Response,
                             const COccapSamlSettings& settings, std::time_t tNow,
                             COccapSamlResult& result, COccapSamlReplayCache* pReplayCache,
                             std::string& strReason) {
    try {
        // The key comes first, so a bad CertKey is reported as such whatever the response holds.
        std::shared_ptr<const OccapSamlSystem::CSamlKey> key =
            OccapSamlSystem::LoadKey(settings.m_strCertificatePem);
        if (!key) return Refuse(strReason, kCertKey, "the group's CertKey is not a usable key");

        std::string strXml;
        if (!OccapSamlInternal::DecodeBase64(strBase64Response, kMaxResponseBytes, strXml) ||
            strXml.empty())
            return Refuse(strReason, kData, "not Base64, empty or too large");

        // Filled in place of result, so that a refusal, even the late one for a replay, hands no
        // verified values to the caller.
        COccapSamlResult verified;
        std::string strCode =
            OccapSamlSystem::VerifyXml(strXml, settings, *key, tNow, verified, strReason);
        if (!strCode.empty()) return strCode;

        // Last, so that a refused response never uses up an id.
        if (pReplayCache &&
            !pReplayCache->Remember(verified.m_strIssuer, verified.m_strAssertionId,
                                    verified.m_tNotOnOrAfter + SkewOf(settings), tNow))
            return Refuse(strReason, kInvalid,
                          "replayed: the assertion id was already used (or the replay cache is "
                          "full)");
        result = std::move(verified);
        return "";
    } catch (...) {
        // Out of memory and the like: refuse, never let it cross.
        return Refuse(strReason, kInvalid, "an internal failure");
    }
}

// Decodes a response and hands it to the system's reader, whose code is returned.
template <class F>
std::string ReadUnverified(const std::string& strBase64Response, F read) {
    // The public readers promise not to throw, so a failure such as exhausted memory becomes a
    // refusal code here.
    try {
        std::string strXml;
        if (!OccapSamlInternal::DecodeBase64(strBase64Response, kMaxResponseBytes, strXml) ||
            strXml.empty())
            return kData;
        return read(strXml);
    } catch (...) {
        return kInvalid;
    }
}

}  // namespace

COccapSamlStatus OccapVerifySamlResponse(const std::string& strBase64Response,
                                         const COccapSamlSettings& settings, std::time_t tNow,
                                         COccapSamlResult& result,
                                         COccapSamlReplayCache* pReplayCache,
                                         std::string* pstrReason) {
    // Cleared first, so that after a refusal the caller cannot mistake the values of an earlier
    // response for this one's.
    result = COccapSamlResult();
    std::string strReason;
    std::string strCode =
        VerifyWithReason(strBase64Response, settings, tNow, result, pReplayCache, strReason);
    // The reason is emptied on success, so a text left from an earlier call does not linger.
    if (pstrReason) *pstrReason = strCode.empty() ? std::string() : strReason;
    return StatusOf(strCode);
}

COccapSamlStatus OccapReadSamlInResponseTo(const std::string& strBase64Response,
                                           std::string& strInResponseTo) {
    strInResponseTo.clear();
    // Optional, because ReadInResponseTo must tell a missing attribute from an empty one when it
    // compares the parts; the caller gets an empty text for both.
    std::optional<std::string> strTop;
    std::string strCode = ReadUnverified(strBase64Response, [&](const std::string& strXml) {
        return OccapSamlSystem::ReadXmlInResponseTo(strXml, strTop);
    });
    // Needs the success test: when the parts contradict each other, strTop already holds the first
    // value found, and that must not reach the caller.
    if (strCode.empty() && strTop) strInResponseTo = *strTop;
    return StatusOf(strCode);
}

COccapSamlStatus OccapReadSamlAudiences(const std::string& strBase64Response,
                                        std::vector<std::string>& rcAudiences) {
    rcAudiences.clear();
    // The set drops duplicates and sorts, which gives the order the header promises.
    std::set<std::string> rcFound;
    std::string strCode = ReadUnverified(strBase64Response, [&](const std::string& strXml) {
        return OccapSamlSystem::ReadXmlAudiences(strXml, rcFound);
    });
    if (strCode.empty()) rcAudiences.assign(rcFound.begin(), rcFound.end());
    return StatusOf(strCode);
}

// Uses the same LoadKey as the verification, so that the check before storing and the later use
// agree on which keys are acceptable.
COccapSamlStatus OccapCheckSamlCertKey(const std::string& strCertKey) {
    return OccapSamlSystem::LoadKey(strCertKey) ? COccapSamlStatus()
                                                : COccapSamlStatus::Refusal(kCertKey);
}
