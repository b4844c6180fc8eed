// Checks of the SSO setting texts, and reading the CertKey as a public key.
#include "OccapSaml.h"
#include "OccapSamlInternal.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace OccapSamlInternal {

namespace {

// Checked before the text is parsed, which also keeps the casts of its size to int and long below
// in range.
const std::size_t kMaxCertKeyBytes = std::size_t{64} * 1024;
const int kMinRsaBits = 2048;

// Gives -1 for everything outside the alphabet, including the "-" and "_" of the URL variant.
// DecodeBase64 handles "=" and white space before it calls this.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBase64Space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only RSA keys large enough and EC keys can verify the signatures we accept.
CEvpPkeyPtr Acceptable(EVP_PKEY* pKey) {
    // Takes ownership first, so that a refused key is freed on each return below; a null from a
    // failed load passes through as null.
    CEvpPkeyPtr key(pKey);
    if (!key) return nullptr;
    const int nType = EVP_PKEY_get_base_id(key.get());
    // Only RSA is measured in bits here, because EC keys reach the same strength with far fewer.
    if (nType == EVP_PKEY_RSA && EVP_PKEY_get_bits(key.get()) >= kMinRsaBits) return key;
    if (nType == EVP_PKEY_EC) return key;
    return nullptr;
}

struct CBioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct CX509Free {
    void operator()(X509* p) const { X509_free(p); }
};

// Tries a certificate first, then a bare public key. The BIO reads strText in place, so the text
// must outlive it.
CEvpPkeyPtr LoadPem(const std::string& strText) {
    std::unique_ptr<BIO, CBioFree> bio(BIO_new_mem_buf(strText.data(), (int)strText.size()));
    if (!bio) return nullptr;
    std::unique_ptr<X509, CX509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // X509_get_pubkey returns a reference of its own, so the key stays valid after cert is freed.
    if (cert) return Acceptable(X509_get_pubkey(cert.get()));
    // The failed certificate read has consumed the first BIO; the second attempt needs one that
    // starts at the beginning again.
    bio.reset(BIO_new_mem_buf(strText.data(), (int)strText.size()));
    if (!bio) return nullptr;
    // A null password callback result keeps OpenSSL from ever prompting.
    return Acceptable(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

CEvpPkeyPtr LoadDer(const std::string& strDer) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strDer.data());
    const unsigned char* pEnd = p + strDer.size();
    std::unique_ptr<X509, CX509Free> cert(d2i_X509(nullptr, &p, (long)strDer.size()));
    if (cert) {
        // d2i_X509 moves p past what it parsed. Bytes left over refuse the whole text, with no
        // second try as a bare key.
        if (p != pEnd) return nullptr;
        return Acceptable(X509_get_pubkey(cert.get()));
    }
    p = reinterpret_cast<const unsigned char*>(strDer.data());
    EVP_PKEY* pKey = d2i_PUBKEY(nullptr, &p, (long)strDer.size());
    // pKey is still a raw pointer here, so this refusal must free it by hand.
    if (pKey && p != pEnd) {
        EVP_PKEY_free(pKey);
        return nullptr;
    }
    return Acceptable(pKey);
}

std::size_t CountOf(const std::string& strText, const char* lpNeedle) {
    std::size_t nCount = 0;
    for (std::size_t n = strText.find(lpNeedle); n != std::string::npos;
         n = strText.find(lpNeedle, n + 1))
        ++nCount;
    return nCount;
}

}  // namespace

// On failure strBytes may hold the bytes decoded so far, so callers must test the result before
// using it. Empty text succeeds with no bytes.
bool DecodeBase64(const std::string& strText, std::size_t nMaxBytes, std::string& strBytes) {
    strBytes.clear();
    unsigned int nBits = 0;
    int nBitCount = 0;
    std::size_t nChars = 0, nPad = 0;
    for (unsigned char c : strText) {
        if (IsBase64Space(c)) continue;
        if (c == '=') {
            ++nPad;
            if (nPad > 2) return false;
            continue;
        }
        if (nPad > 0) return false;  // nothing but padding after padding
        const int nValue = Base64Value(c);
        if (nValue < 0) return false;
        ++nChars;
        // Old bits fall off the top of the unsigned value harmlessly, as at most 10 are pending.
        // For "TQ", 19 and 16 give 1232 with 12 bits pending; shifting right by 4 yields 77, "M",
        // and the 4 bits left are zero. "TR" would leave a 1 there and is refused.
        nBits = (nBits << 6) | (unsigned int)nValue;
        nBitCount += 6;
        if (nBitCount >= 8) {
            nBitCount -= 8;
            if (strBytes.size() >= nMaxBytes) return false;
            strBytes.push_back((char)((nBits >> nBitCount) & 0xFF));
        }
    }
    const std::size_t nRest = nChars % 4;
    // A single leftover character carries 6 bits, too few for a byte.
    if (nRest == 1) return false;
    // Padding may be missing, but when present it must complete the group of four: "TQ" and "TQ=="
    // pass, "TQ=" does not.
    if (nPad > 0 && (nChars + nPad) % 4 != 0) return false;
    // The bits left over must be zero, so that one text means one value.
    if ((nBits & ((1u << nBitCount) - 1)) != 0) return false;
    return true;
}

CEvpPkeyPtr LoadPublicKey(const std::string& strCertKey) {
    if (strCertKey.empty() || strCertKey.size() > kMaxCertKeyBytes) return nullptr;
    CEvpPkeyPtr key;
    // The marker alone picks the format: a text that has it but fails as PEM is not retried as
    // Base64 DER.
    if (strCertKey.find("-----BEGIN") != std::string::npos) {
        // Exactly one block, and never a private key pasted by mistake.
        if (CountOf(strCertKey, "-----BEGIN") == 1 &&
            strCertKey.find("PRIVATE KEY") == std::string::npos)
            key = LoadPem(strCertKey);
    } else {
        std::string strDer;
        if (DecodeBase64(strCertKey, kMaxCertKeyBytes, strDer) && !strDer.empty())
            key = LoadDer(strDer);
    }
    // OpenSSL keeps its errors per thread; leave nothing behind for the caller's next call.
    ERR_clear_error();
    return key;
}

}  // namespace OccapSamlInternal

using namespace OccapSamlInternal;

COccapSamlStatus OccapCheckSamlIssuer(const std::string& strIssuer) {
    static const COccapSamlStatus kCode = COccapSamlStatus::Refusal("EOWCC_INVALID_ISSUER_DATA");
    // The limit counts UTF-8 bytes, not characters: 342 three-byte characters make 1026 and are
    // refused.
    if (strIssuer.empty() || strIssuer.size() > 1024) return kCode;
    const bool bOk = ForEachCodePoint(strIssuer, [](unsigned int nCp) {
        return !IsControl(nCp) && nCp != ' ' && nCp != 0xA0 && nCp != 0x2028 && nCp != 0x2029;
    });
    return bOk ? COccapSamlStatus() : kCode;
}

// The verifier also runs this on the NameID of a signed assertion, so a stricter rule here turns
// away sign-ins as well as settings.
COccapSamlStatus OccapCheckSamlNameId(const std::string& strNameId) {
    static const COccapSamlStatus kCode = COccapSamlStatus::Refusal("EOWCC_INVALID_IDPNAMEID_DATA");
    if (strNameId.empty() || strNameId.size() > 1024) return kCode;
    // Spaces inside are fine, as in "Jo Ann". The empty test above must come first, since front
    // and back need a character.
    if (strNameId.front() == ' ' || strNameId.back() == ' ') return kCode;
    const bool bOk = ForEachCodePoint(strNameId, [](unsigned int nCp) {
        return !IsControl(nCp) && nCp != 0x2028 && nCp != 0x2029;
    });
    return bOk ? COccapSamlStatus() : kCode;
}

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Only strText is folded, so lpPrefix must be given in lower case.
bool StartsWithNoCase(const std::string& strText, const char* lpPrefix) {
    std::size_t i = 0;
    for (; lpPrefix[i]; ++i) {
        if (i >= strText.size()) return false;
        char c = strText[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != lpPrefix[i]) return false;
    }
    return true;
}

}  // namespace

COccapSamlStatus OccapCheckSamlUrl(const std::string& strUrl) {
    static const COccapSamlStatus kCode = COccapSamlStatus::Refusal("EOWCC_INVALID_URL_DATA");
    if (strUrl.size() > 2048) return kCode;
    std::size_t nPos;
    if (StartsWithNoCase(strUrl, "https://"))
        nPos = 8;
    else if (StartsWithNoCase(strUrl, "http://"))
        nPos = 7;
    else
        return kCode;

    // Authority: a host name, an IPv4 address or a bracketed IPv6 address, and a port.
    const std::size_t nEnd = strUrl.find_first_of("/?#", nPos);
    // Without a path, query or fragment the authority runs to the end of the URL.
    const std::string strAuthority =
        strUrl.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
    std::string strHost = strAuthority, strPort;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        const std::size_t nClose = strAuthority.find(']');
        // At least two characters must stand between the brackets: "[::]" closes at index 3 and
        // passes, "[:]" closes at 2 and does not.
        if (nClose == std::string::npos || nClose < 3) return kCode;
        for (std::size_t i = 1; i < nClose; ++i)
            if (!IsHex(strAuthority[i]) && strAuthority[i] != ':' && strAuthority[i] != '.')
                return kCode;
        strHost = strAuthority.substr(0, nClose + 1);
        const std::string strAfter = strAuthority.substr(nClose + 1);
        if (!strAfter.empty()) {
            if (strAfter[0] != ':') return kCode;
            strPort = strAfter.substr(1);
            if (strPort.empty()) return kCode;
        }
    } else {
        // Splitting at the first colon also keeps out user names and passwords: "user:pw@host"
        // leaves "pw@host" as the port, which fails the digit test, and "user@host" fails the
        // host's character test.
        const std::size_t nColon = strAuthority.find(':');
        if (nColon != std::string::npos) {
            strHost = strAuthority.substr(0, nColon);
            strPort = strAuthority.substr(nColon + 1);
            // "host:" must be refused here, because further down an empty strPort means that no
            // port was given.
            if (strPort.empty()) return kCode;
        }
        if (strHost.empty() || strHost.size() > 253) return kCode;
        if (strHost.front() == '.' || strHost.front() == '-' ||
            strHost.find("..") != std::string::npos)
            return kCode;
        for (char c : strHost)
            if (!IsAlnum(c) && c != '.' && c != '-' && c != '_') return kCode;
    }
    if (!strPort.empty()) {
        // Five digits at most keep nPort at 99999 or less, so the sum cannot overflow before the
        // range test.
        if (strPort.size() > 5) return kCode;
        long nPort = 0;
        for (char c : strPort) {
            if (c < '0' || c > '9') return kCode;
            nPort = nPort * 10 + (c - '0');
        }
        if (nPort < 1 || nPort > 65535) return kCode;
    }

    // Path, query and fragment: URL characters only, percent escapes well formed.
    static const char kAllowed[] = "-._~!$&'()*+,;=:@/?#";
    if (nEnd != std::string::npos) {
        for (std::size_t i = nEnd; i < strUrl.size(); ++i) {
            const char c = strUrl[i];
            if (c == '%') {
                // Both digits must exist before they are read: with "%4" at the end, i + 2 equals
                // the size and the URL is refused.
                if (i + 2 >= strUrl.size() || !IsHex(strUrl[i + 1]) || !IsHex(strUrl[i + 2]))
                    return kCode;
                i += 2;
            } else if (!IsAlnum(c) && std::string(kAllowed).find(c) == std::string::npos) {
                // Spaces, double quotes, backslashes and bytes outside ASCII end here; they must
                // arrive percent-encoded.
                return kCode;
            }
        }
    }
    return {};
}

// Uses the verifier's own loader, so a CertKey is accepted here by the same rules that apply when
// a response is verified. The loaded key is freed at once.
COccapSamlStatus OccapCheckSamlCertKey(const std::string& strCertKey) {
    return LoadPublicKey(strCertKey) ? COccapSamlStatus()
                                     : COccapSamlStatus::Refusal("EOWCC_INVALID_CERTKEY_DATA");
}
