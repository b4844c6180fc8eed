#include "VexoCuaSsoRequest.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "OccapSaml.h"

namespace {

// The Z at the end claims UTC, hence gmtime_r and not local time. Time 0 gives
// 1970-01-01T00:00:00Z, 20 characters, which fit the buffer.
std::string UtcNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

std::string VexoCuaRandomHex(size_t nBytes) {
    std::string bytes(nBytes, '\0');
    size_t nDone = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from nDone until all are there. Any other failure gives an empty string and not a shorter
    // value.
    while (nDone < nBytes) {
        const ssize_t n = getrandom(bytes.data() + nDone, nBytes - nDone, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return "";
        }
        nDone += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: a negative char would index before kHex. The result has two
    // digits per byte, 32 for 16 bytes.
    for (unsigned char c : bytes) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// Everything but letters, digits and - _ . ~ is escaped byte by byte. For Base64 this matters: a
// bare + would be read as a blank in a query, so it goes out as %2B, and / as %2F.
std::string VexoCuaUrlEncode(const std::string& lpText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : lpText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// On false, strOut holds what was decoded before the broken escape and must not be used. It is
// cleared first, so it must not be the same string as lpText.
bool VexoCuaUrlDecode(const std::string& lpText, std::string& strOut) {
    strOut.clear();
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < lpText.size(); ++i) {
        const char c = lpText[i];
        if (c == '+') {
            strOut += ' ';
        } else if (c == '%') {
            // Both digits must exist: "%4" fails here, while in "%2B" they give 2 * 16 + 11 = 43,
            // a plus sign. That one is appended directly and does not turn into a blank.
            if (i + 2 >= lpText.size()) return false;
            const int h = hex(lpText[i + 1]), l = hex(lpText[i + 2]);
            if (h < 0 || l < 0) return false;
            strOut += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            strOut += c;
        }
    }
    return true;
}

std::string VexoCuaBase64(const std::string& lpBytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(lpBytes.data());
    // Three bytes make four characters: "Man" gives TWFu. Adding to i, and not subtracting from
    // the unsigned size, keeps the test right for inputs shorter than two bytes.
    for (; i + 2 < lpBytes.size(); i += 3) {
        const unsigned n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes are left. Missing ones count as zero bits and = fills the group: "M" gives
    // TQ== and "Ma" gives TWE=.
    if (i < lpBytes.size()) {
        unsigned n = p[i] << 16;
        if (i + 1 < lpBytes.size()) n |= p[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < lpBytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool VexoCuaMakeAuthnRequest(const std::string& lpIdpUrl, const std::string& lpIssuer,
                             const std::string& lpAcsUrl, CVexoCuaAuthnRequest& request,
                             std::string& strError) {
    // An xs:ID must not begin with a digit; 128 random bits make it unguessable.
    const std::string strId = VexoCuaRandomHex(16);
    const std::string strRelay = VexoCuaRandomHex(16);
    if (strId.empty() || strRelay.empty()) {
        strError = "no random numbers from the kernel";
        return false;
    }
    request.m_strId = "_" + strId;
    request.m_strRelayState = strRelay;
    request.m_strXml =
        "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
        "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"" +
        request.m_strId + "\" Version=\"2.0\" IssueInstant=\"" + UtcNow() + "\" Destination=\"" +
        OccapXmlEscape(lpIdpUrl) +
        "\" ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\" "
        "AssertionConsumerServiceURL=\"" +
        OccapXmlEscape(lpAcsUrl) + "\"><saml:Issuer>" + OccapXmlEscape(lpIssuer) +
        "</saml:Issuer></samlp:AuthnRequest>";
    std::string strDeflated;
    if (!OccapSamlDeflateRaw(request.m_strXml, strDeflated)) {
        strError = "cannot compress the SAML request";
        return false;
    }
    // The IdP's URL may already have a query; a fragment would swallow ours.
    std::string strBase = lpIdpUrl.substr(0, lpIdpUrl.find('#'));
    const char cJoin = strBase.find('?') == std::string::npos             ? '?'
                       : (strBase.back() == '?' || strBase.back() == '&') ? '\0'
                                                                          : '&';
    if (cJoin) strBase += cJoin;
    request.m_strUrl = strBase + "SAMLRequest=" + VexoCuaUrlEncode(VexoCuaBase64(strDeflated)) +
                       "&RelayState=" + VexoCuaUrlEncode(request.m_strRelayState);
    return true;
}
