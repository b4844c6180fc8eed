// Checks of the SSO setting texts, and the framing of a CertKey.
#include "OccapSaml.h"
#include "OccapSamlInternal.h"

namespace OccapSamlInternal {

namespace {

// The result is the six-bit value of the character. The -1 makes DecodeBase64 refuse the whole
// text, so the URL-safe characters '-' and '_' are not accepted.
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

// The search resumes one character after each hit, so overlapping matches count too.
std::size_t CountOf(const std::string& strText, const char* lpNeedle) {
    std::size_t nCount = 0;
    for (std::size_t n = strText.find(lpNeedle); n != std::string::npos;
         n = strText.find(lpNeedle, n + 1))
        ++nCount;
    return nCount;
}

}  // namespace

// Padding may be left out: "TQ" and "TQ==" both decode to the single byte 'M'. Empty or blank text
// succeeds with no bytes, so a caller that needs data must test for that. After a false return
// strBytes may hold a partial result.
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
        // Old bits are never cleared; they shift out at the top of the unsigned value. Just the
        // low nBitCount bits are pending, and that count runs 6, 12 to 4, 10 to 2, 8 to 0 over a
        // group of four characters.
        nBits = (nBits << 6) | (unsigned int)nValue;
        nBitCount += 6;
        if (nBitCount >= 8) {
            nBitCount -= 8;
            // Tested before the append, so a result of exactly nMaxBytes still passes.
            if (strBytes.size() >= nMaxBytes) return false;
            strBytes.push_back((char)((nBits >> nBitCount) & 0xFF));
        }
    }
    const std::size_t nRest = nChars % 4;
    // One character beyond full groups carries six bits, too few for a byte.
    if (nRest == 1) return false;
    // Padding, when present, must complete the group: "TQ=" makes three characters and is refused.
    if (nPad > 0 && (nChars + nPad) % 4 != 0) return false;
    // The bits left over must be zero, so that one text means one value.
    if ((nBits & ((1u << nBitCount) - 1)) != 0) return false;
    return true;
}

// A chain of certificates is refused because it has several BEGIN lines. The private key text is
// searched for anywhere, which also catches "RSA PRIVATE KEY".
bool IsOnePublicPemBlock(const std::string& strCertKey) {
    return CountOf(strCertKey, "-----BEGIN") == 1 &&
           strCertKey.find("PRIVATE KEY") == std::string::npos;
}

// bPem is set before any check, so it is meaningful even when the result is false. The bytes are
// only unwrapped here, not parsed as a key or certificate.
bool CertKeyDer(const std::string& strCertKey, std::string& strDer, bool& bPem) {
    strDer.clear();
    bPem = strCertKey.find("-----BEGIN") != std::string::npos;
    if (strCertKey.empty() || strCertKey.size() > kMaxCertKeyBytes) return false;
    if (!bPem) return DecodeBase64(strCertKey, kMaxCertKeyBytes, strDer) && !strDer.empty();
    if (!IsOnePublicPemBlock(strCertKey)) return false;
    // The labels OpenSSL's certificate and public key readers take.
    for (const char* lpLabel : {"CERTIFICATE", "X509 CERTIFICATE", "PUBLIC KEY"}) {
        // The dashes belong to the search text, so "PUBLIC KEY" does not match a "BEGIN RSA PUBLIC
        // KEY" line.
        const std::string strBegin = std::string("-----BEGIN ") + lpLabel + "-----";
        const std::string strEnd = std::string("-----END ") + lpLabel + "-----";
        const std::size_t nBegin = strCertKey.find(strBegin);
        if (nBegin == std::string::npos) continue;
        const std::size_t nBody = nBegin + strBegin.size();
        // Searching from the body on ensures that an END line standing before the BEGIN line is
        // not taken.
        const std::size_t nEnd = strCertKey.find(strEnd, nBody);
        if (nEnd == std::string::npos) return false;
        return DecodeBase64(strCertKey.substr(nBody, nEnd - nBody), kMaxCertKeyBytes, strDer) &&
               !strDer.empty();
    }
    return false;
}

}  // namespace OccapSamlInternal

using namespace OccapSamlInternal;

COccapSamlStatus OccapCheckSamlIssuer(const std::string& strIssuer) {
    static const COccapSamlStatus kCode = COccapSamlStatus::Refusal("EOWCC_INVALID_ISSUER_DATA");
    // The limit counts bytes, not characters.
    if (strIssuer.empty() || strIssuer.size() > 1024) return kCode;
    const bool bOk = ForEachCodePoint(strIssuer, [](unsigned int nCp) {
        return !IsControl(nCp) && nCp != ' ' && nCp != 0xA0 && nCp != 0x2028 && nCp != 0x2029;
    });
    return bOk ? COccapSamlStatus() : kCode;
}

COccapSamlStatus OccapCheckSamlNameId(const std::string& strNameId) {
    static const COccapSamlStatus kCode = COccapSamlStatus::Refusal("EOWCC_INVALID_IDPNAMEID_DATA");
    if (strNameId.empty() || strNameId.size() > 1024) return kCode;
    // Spaces inside a name are accepted, unlike in an issuer. front() and back() rely on the empty
    // test above.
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
// Just the text is folded to lower case, so lpPrefix must be given in lower case.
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
    const std::string strAuthority =
        strUrl.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
    std::string strHost = strAuthority, strPort;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        const std::size_t nClose = strAuthority.find(']');
        // At least two characters must stand between the brackets; the shortest form, "[::]", has
        // nClose equal to 3.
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
        // The split is at the first colon, so a second one ends up in strPort and fails the digit
        // test.
        const std::size_t nColon = strAuthority.find(':');
        if (nColon != std::string::npos) {
            strHost = strAuthority.substr(0, nColon);
            strPort = strAuthority.substr(nColon + 1);
            // Refused here because an empty strPort means "no port given" further down.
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
        // Five digits at most keep nPort within 99999, so the sum cannot overflow.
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
                // The length is tested first, so a text ending in "%4" is refused without reading
                // past its end.
                if (i + 2 >= strUrl.size() || !IsHex(strUrl[i + 1]) || !IsHex(strUrl[i + 2]))
                    return kCode;
                // Skips the two hex digits; the loop's own step then passes the last of the three
                // characters.
                i += 2;
            } else if (!IsAlnum(c) && std::string(kAllowed).find(c) == std::string::npos) {
                return kCode;
            }
        }
    }
    return {};
}
