/*
 * Holds the larger methods of a byte string kept in one std::string, m_str. Positions and lengths
 * count bytes, so a slice can cut a double-byte character in two. Case mapping and CompareNoCase
 * share one walk that asks AfxIsLeadByte which bytes to step over, and both formatting methods
 * share one printf-style helper. Slices return new strings, while the case and trim methods change
 * the string in place and return it for chaining.
 */
#include "VexoAfxString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "VexoAfxCodePage.h"

namespace {

// Tries a stack buffer first and takes heap memory only when the text and its terminator do not
// fit: 255 characters fit, 256 do not. A null format or a formatting error appends nothing.
void AppendFormatV(std::string& str, const char* lpszFormat, va_list args) {
    if (lpszFormat == nullptr) return;
    va_list copy;
    // vsnprintf uses up the list it is given, so the first try runs on a copy and args stays fresh
    // for the second.
    va_copy(copy, args);
    char buffer[256];
    int nNeeded = std::vsnprintf(buffer, sizeof(buffer), lpszFormat, copy);
    va_end(copy);
    if (nNeeded < 0) return;
    if (static_cast<size_t>(nNeeded) < sizeof(buffer)) {
        str.append(buffer, static_cast<size_t>(nNeeded));
        return;
    }
    std::vector<char> big(static_cast<size_t>(nNeeded) + 1);
    std::vsnprintf(big.data(), big.size(), lpszFormat, args);
    str.append(big.data(), static_cast<size_t>(nNeeded));
}

char AsciiUpper(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}
char AsciiLower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}
bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// Applies fn to every single-byte character, stepping over double-byte ones
// so that their trail bytes (which may look like ASCII letters) stay as they are.
template <class Fn>
void ForEachSingleByte(std::string& str, Fn fn) {
    for (size_t i = 0; i < str.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(str[i]);
        // In CP932 the bytes 0x83 0x61 are one character whose trail byte equals 'a'; both are
        // skipped. A lead byte at the very end has no trail and goes to fn.
        if (AfxIsLeadByte(ch) && i + 1 < str.size()) {
            ++i;
            continue;
        }
        str[i] = fn(str[i]);
    }
}

}  // namespace

// Uses the system's zeroing call because a compiler may drop a plain memset of memory that is not
// read again.
void AfxSecureZeroMemory(void* pBuffer, size_t nSize) {
    if (pBuffer == nullptr || nSize == 0) return;
#ifdef _WIN32
    SecureZeroMemory(pBuffer, nSize);
#else
    explicit_bzero(pBuffer, nSize);
#endif
}

void CString::Wipe() {
    // Zeroing comes before clear(), which sets the size to 0 and would leave no range to
    // overwrite.
    if (!m_str.empty()) AfxSecureZeroMemory(m_str.data(), m_str.size());
    m_str.clear();
}

size_t CString::CheckIndex(int nIndex) const {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_str.size())
        throw std::out_of_range("CString: index out of range");
    return static_cast<size_t>(nIndex);
}

int CString::Compare(const char* lpsz) const {
    int n = std::strcmp(m_str.c_str(), lpsz ? lpsz : "");
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

// Lowers copies of both sides, which decides the order against characters between 'Z' and 'a': "A"
// sorts after "_" here, but before it in Compare.
int CString::CompareNoCase(const char* lpsz) const {
    std::string a = m_str;
    std::string b = lpsz ? lpsz : "";
    ForEachSingleByte(a, AsciiLower);
    ForEachSingleByte(b, AsciiLower);
    int n = std::strcmp(a.c_str(), b.c_str());
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const {
    if (nCount <= 0) return CString();
    size_t n = static_cast<size_t>(nCount);
    // Also keeps the unsigned subtraction below from wrapping.
    if (n >= m_str.size()) return *this;
    return CString(m_str.substr(m_str.size() - n));
}

CString CString::Mid(int nFirst) const {
    if (nFirst < 0) nFirst = 0;
    if (static_cast<size_t>(nFirst) >= m_str.size()) return CString();
    return CString(m_str.substr(static_cast<size_t>(nFirst)));
}

CString CString::Mid(int nFirst, int nCount) const {
    // A negative start moves to 0 without shortening nCount: Mid(-2, 3) of "abcdef" is "abc".
    if (nFirst < 0) nFirst = 0;
    if (nCount <= 0 || static_cast<size_t>(nFirst) >= m_str.size()) return CString();
    return CString(m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0) nStart = 0;
    size_t n = m_str.find(ch, static_cast<size_t>(nStart));
    return n == std::string::npos ? -1 : static_cast<int>(n);
}

int CString::Find(const char* lpszSub, int nStart) const {
    if (nStart < 0) nStart = 0;
    // A null or empty lpszSub matches at nStart itself up to the length: in "abc", start 3 gives 3
    // and start 4 gives -1.
    size_t n = m_str.find(lpszSub ? lpszSub : "", static_cast<size_t>(nStart));
    return n == std::string::npos ? -1 : static_cast<int>(n);
}

int CString::ReverseFind(char ch) const {
    size_t n = m_str.rfind(ch);
    return n == std::string::npos ? -1 : static_cast<int>(n);
}

CString& CString::MakeUpper() {
    ForEachSingleByte(m_str, AsciiUpper);
    return *this;
}

CString& CString::MakeLower() {
    ForEachSingleByte(m_str, AsciiLower);
    return *this;
}

CString& CString::Trim() {
    // The tail goes first, so that the erase at the front has fewer bytes to move.
    return TrimRight().TrimLeft();
}

CString& CString::TrimLeft() {
    size_t n = 0;
    while (n < m_str.size() && IsSpace(m_str[n])) ++n;
    m_str.erase(0, n);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1])) --n;
    m_str.erase(n);
    return *this;
}

void CString::Format(const char* lpszFormat, ...) {
    // Built aside, so an argument may point into this string's own text; a formatting error leaves
    // the string empty.
    std::string str;
    va_list args;
    va_start(args, lpszFormat);
    AppendFormatV(str, lpszFormat, args);
    va_end(args);
    m_str = std::move(str);
}

void CString::AppendFormat(const char* lpszFormat, ...) {
    va_list args;
    va_start(args, lpszFormat);
    AppendFormatV(m_str, lpszFormat, args);
    va_end(args);
}
