// Internals shared by the sources of the SAML verifier.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace OccapSamlInternal {

// The most a CertKey text may hold.
constexpr std::size_t kMaxCertKeyBytes = std::size_t{64} * 1024;
// The fewest bits of an RSA key we verify with.
constexpr int kMinRsaBits = 2048;

// Strict Base64 (standard alphabet, optional padding, ASCII white space between
// the characters allowed). False for anything else or more than nMaxBytes.
[[nodiscard]] bool DecodeBase64(const std::string& strText, std::size_t nMaxBytes,
                                std::string& strBytes);

// Exactly one PEM block, and never a private key pasted by mistake.
bool IsOnePublicPemBlock(const std::string& strCertKey);
// The DER of a CertKey text: a certificate or a public key. A PEM text must
// hold exactly one block and never a private key (bPem set); any other text is
// the Base64 of the DER. False when it is neither or too large.
[[nodiscard]] bool CertKeyDer(const std::string& strCertKey, std::string& strDer, bool& bPem);

// True for valid UTF-8 (no overlong forms, no surrogates); calls onCodePoint
// with each code point and stops early when it returns false.
template <class F>
bool ForEachCodePoint(const std::string& strText, F onCodePoint) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
    const unsigned char* pEnd = p + strText.size();
    while (p < pEnd) {
        unsigned int nCp = *p;
        int nMore = 0;
        if (nCp < 0x80) {
            nMore = 0;
        } else if ((nCp & 0xE0) == 0xC0) {
            nCp &= 0x1F;
            nMore = 1;
        } else if ((nCp & 0xF0) == 0xE0) {
            nCp &= 0x0F;
            nMore = 2;
        } else if ((nCp & 0xF8) == 0xF0) {
            nCp &= 0x07;
            nMore = 3;
        } else {
            return false;
        }
        if (pEnd - p <= nMore) return false;
        for (int i = 1; i <= nMore; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            nCp = (nCp << 6) | (p[i] & 0x3F);
        }
        static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
        if (nCp < kMin[nMore] || nCp > 0x10FFFF || (nCp >= 0xD800 && nCp <= 0xDFFF)) return false;
        p += nMore + 1;
        if (!onCodePoint(nCp)) return false;
    }
    return true;
}

inline bool IsControl(unsigned int nCp) {
    return nCp < 0x20 || nCp == 0x7F || (nCp >= 0x80 && nCp <= 0x9F);
}

}  // namespace OccapSamlInternal
