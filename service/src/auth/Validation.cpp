/*
 * Checks names, free texts and mail addresses by looking at their bytes. Name and free-text checks
 * share one strict UTF-8 decoder that refuses bad input and counts code points in the same pass,
 * so their limits are in characters, not bytes. The ASCII and mail checks compare single bytes and
 * need no decoding.
 */
#include "Validation.h"

#include <cstdint>

namespace vexoauthd {

namespace {

// Decodes UTF-8; false on malformed input, overlong forms, surrogates or
// control characters (C0, DEL, C1).
bool Decode(const std::string& s, size_t& nCount) {
    // On a false return nCount holds what was counted before the bad sequence, so use it only
    // after true.
    nCount = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The length must be the shortest for the value: C0 AF gives 0x2F with n == 2, below 0x80,
        // and is refused.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
        i += n;
        ++nCount;
    }
    return true;
}

bool IsSpace(char c) {
    return c == ' ';
}

}  // namespace

size_t CodePoints(const std::string& s) {
    // The result is ignored, so malformed text yields the count up to its first bad sequence.
    size_t n = 0;
    Decode(s, n);
    return n;
}

bool IsNameText(const std::string& s, size_t nMin, size_t nMax) {
    size_t n = 0;
    if (!Decode(s, n) || n < nMin || n > nMax) return false;
    if (!s.empty() && (IsSpace(s.front()) || IsSpace(s.back()))) return false;
    // The ideographic space at either end counts as white space too.
    const std::string ideographic = "\xE3\x80\x80";
    if (s.size() >= 3 &&
        (s.compare(0, 3, ideographic) == 0 || s.compare(s.size() - 3, 3, ideographic) == 0))
        return false;
    return true;
}

bool IsFreeText(const std::string& s, size_t nMax) {
    size_t n = 0;
    return Decode(s, n) && n <= nMax;
}

bool IsPrintableAscii(const std::string& s) {
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where
        // unsigned, the second.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

bool IsEmail(const std::string& s) {
    if (s.empty()) return true;
    if (s.size() > 254) return false;
    for (char c : s) {
        if (c <= 0x20 || c > 0x7E || c == '"' || c == '(' || c == ')' || c == ',' || c == ':' ||
            c == ';' || c == '<' || c == '>' || c == '[' || c == '\\' || c == ']')
            return false;
    }
    size_t at = s.find('@');
    // The local part is at most 64 bytes, and a second @ makes find and rfind differ.
    if (at == std::string::npos || at == 0 || at != s.rfind('@') || at > 64) return false;
    std::string domain = s.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string::npos || domain.find('.') == std::string::npos)
        return false;
    return true;
}

}  // namespace vexoauthd
