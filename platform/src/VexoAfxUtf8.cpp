// UTF-8 <-> UTF-16 by our own code, the same on every platform: the texts of
// the sources and of the wire, and the system code page where it is UTF-8.
#include "VexoAfxUtf8.h"

#include "VexoAfxCodePage.h"

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;
constexpr char kUnmappableChar = '?';

}  // namespace

// Each ill-formed piece (a byte that cannot start a character, or the longest
// start of a character that breaks off) becomes one U+FFFD; decoding goes on
// with the byte after it. Overlong forms and encoded surrogates are ill-formed.
void VexoAfxDecodeUtf8(const char* lpch, size_t nLength, std::u16string& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(lpch);
    const size_t nStart = out.size();
    out.resize(nStart + nLength);  // never more units than bytes
    char16_t* pOut = out.data() + nStart;
    size_t i = 0;
    while (i < nLength) {
        const unsigned char ch = p[i];
        if (ch < 0x80) {
            *pOut++ = static_cast<char16_t>(ch);
            ++i;
            continue;
        }
        size_t nTrail;
        char32_t cp;
        unsigned char chLow = 0x80, chHigh = 0xBF;  // range of the first trail byte
        if (ch >= 0xC2 && ch <= 0xDF) {
            nTrail = 1;
            cp = ch & 0x1F;
        } else if (ch >= 0xE0 && ch <= 0xEF) {
            nTrail = 2;
            cp = ch & 0x0F;
            if (ch == 0xE0) chLow = 0xA0;   // overlong below U+0800
            if (ch == 0xED) chHigh = 0x9F;  // surrogates
        } else if (ch >= 0xF0 && ch <= 0xF4) {
            nTrail = 3;
            cp = ch & 0x07;
            if (ch == 0xF0) chLow = 0x90;   // overlong below U+10000
            if (ch == 0xF4) chHigh = 0x8F;  // beyond U+10FFFF
        } else {
            *pOut++ = kReplacementChar;
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t nRead = 0;
        while (nRead < nTrail && j < nLength && p[j] >= chLow && p[j] <= chHigh) {
            cp = (cp << 6) | (p[j] & 0x3F);
            chLow = 0x80;
            chHigh = 0xBF;
            ++nRead;
            ++j;
        }
        if (nRead < nTrail) {
            *pOut++ = kReplacementChar;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            *pOut++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *pOut++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *pOut++ = static_cast<char16_t>(cp);
        }
        i = j;
    }
    out.resize(static_cast<size_t>(pOut - out.data()));
}

// Pairs become 4-byte sequences; an unpaired surrogate becomes '?'.
void VexoAfxEncodeUtf8(const char16_t* lpwch, size_t nLength, std::string& out) {
    const size_t nStart = out.size();
    out.resize(nStart + nLength * 3);  // a UTF-16 unit takes at most 3 bytes
    char* p = out.data() + nStart;
    for (size_t i = 0; i < nLength; ++i) {
        char32_t cp = lpwch[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i + 1 < nLength && lpwch[i + 1] >= 0xDC00 &&
                lpwch[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lpwch[i + 1] - 0xDC00);
                ++i;
            } else {
                *p++ = kUnmappableChar;
                continue;
            }
        }
        if (cp < 0x80) {
            *p++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *p++ = static_cast<char>(0xC0 | (cp >> 6));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (cp >> 12));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

std::u16string AfxUtf8ToUnicode(const std::string& str) {
    std::u16string wstr;
    VexoAfxDecodeUtf8(str.data(), str.size(), wstr);
    return wstr;
}

std::string AfxUnicodeToUtf8(const std::u16string& wstr) {
    std::string str;
    VexoAfxEncodeUtf8(wstr.data(), wstr.size(), str);
    return str;
}
