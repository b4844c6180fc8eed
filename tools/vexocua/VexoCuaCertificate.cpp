/*
 * Turns PEM text into the few facts to show about a certificate. VexoCuaPemLines first rewraps the
 * text, OpenSSL then parses it, and the subject, SHA-256 fingerprint and validity dates are filled
 * in one after another. Once parsing succeeds, a step that fails leaves its own field empty and
 * the others still run.
 */
#include "VexoCuaCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

std::string TimeText(const ASN1_TIME* pTime) {
    struct tm tmTime {};
    if (!pTime || ASN1_TIME_to_tm(pTime, &tmTime) != 1) return "";
    char sz[32];
    strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S UTC", &tmTime);
    return sz;
}

}  // namespace

std::string VexoCuaPemLines(const std::string& strPem) {
    const std::string strBegin = "-----BEGIN CERTIFICATE-----";
    const std::string strEnd = "-----END CERTIFICATE-----";
    const size_t nBegin = strPem.find(strBegin);
    const size_t nEnd = strPem.find(strEnd);
    // Text without both markers in this order comes back unchanged, which leaves the verdict to
    // the parser.
    if (nBegin == std::string::npos || nEnd == std::string::npos || nEnd < nBegin) return strPem;
    std::string strBody;
    for (size_t i = nBegin + strBegin.size(); i < nEnd; ++i)
        if (strPem[i] != ' ' && strPem[i] != '\n' && strPem[i] != '\r' && strPem[i] != '\t')
            strBody += strPem[i];
    std::string strOut = strBegin + "\n";
    // A body of 150 characters becomes lines of 64, 64 and 22.
    for (size_t i = 0; i < strBody.size(); i += 64) strOut += strBody.substr(i, 64) + "\n";
    return strOut + strEnd + "\n";
}

CVexoCuaCertificate VexoCuaReadCertificate(const std::string& strPem) {
    CVexoCuaCertificate cert;
    const std::string strLines = VexoCuaPemLines(strPem);
    std::unique_ptr<BIO, decltype(&BIO_free)> pBio(
        BIO_new_mem_buf(strLines.data(), static_cast<int>(strLines.size())), BIO_free);
    if (!pBio) return cert;
    std::unique_ptr<X509, decltype(&X509_free)> pCert(
        PEM_read_bio_X509(pBio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!pCert) return cert;
    cert.m_bParsed = true;
    std::unique_ptr<BIO, decltype(&BIO_free)> pName(BIO_new(BIO_s_mem()), BIO_free);
    // Clearing ESC_MSB keeps non-ASCII letters in the name readable instead of as backslash
    // escapes.
    if (pName && X509_NAME_print_ex(pName.get(), X509_get_subject_name(pCert.get()), 0,
                                    XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* p = nullptr;
        const long n = BIO_get_mem_data(pName.get(), &p);
        // The BIO owns these bytes and does not null-terminate them, hence the copy by length.
        cert.m_strSubject.assign(p, static_cast<size_t>(n));
    }
    unsigned char rcDigest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (X509_digest(pCert.get(), EVP_sha256(), rcDigest, &nDigest) == 1) {
        for (unsigned int i = 0; i < nDigest; ++i) {
            // Holds a colon, two hex digits and the terminating null.
            char sz[4];
            std::snprintf(sz, sizeof sz, i ? ":%02X" : "%02X", rcDigest[i]);
            cert.m_strSha256 += sz;
        }
    }
    cert.m_strNotBefore = TimeText(X509_get0_notBefore(pCert.get()));
    cert.m_strNotAfter = TimeText(X509_get0_notAfter(pCert.get()));
    // A comparison error returns 0, so an unreadable end date does not count as expired.
    cert.m_bExpired = X509_cmp_current_time(X509_get0_notAfter(pCert.get())) < 0;
    return cert;
}
