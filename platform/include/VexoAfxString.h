// CString: an 8-bit text in the system code page (see VexoAfxCodePage.h).
// A null pointer handed to any operation reads as the empty text.
#pragma once

#include <string>
#include <type_traits>

#include "VexoAfxTypes.h"

class VEXOAFX_API CString {
    template <class T>
    static constexpr bool IsTextSource = std::is_class_v<T> && !std::is_base_of_v<CString, T> &&
                                         std::is_convertible_v<const T&, CString>;

public:
    CString() = default;
    CString(const char* lpsz) : m_str(lpsz ? lpsz : "") {}
    CString(const char* lpch, int nLength) {
        if (lpch && nLength > 0) m_str.assign(lpch, static_cast<size_t>(nLength));
    }
    CString(char ch, int nRepeat) {
        if (nRepeat > 0) m_str.assign(static_cast<size_t>(nRepeat), ch);
    }
    explicit CString(const std::string& str) : m_str(str) {}
    explicit CString(std::string&& str) : m_str(std::move(str)) {}
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* lpsz) {
        m_str.assign(lpsz ? lpsz : "");
        return *this;
    }

    // Assigning or appending an object that converts both to CString and to a
    // text pointer (a read-only view of a recorded text) takes it as CString;
    // without these the two conversions would make the call ambiguous.
    template <class T, std::enable_if_t<IsTextSource<T>, int> = 0>
    CString& operator=(const T& source) {
        CString strSource = source;
        return *this = std::move(strSource);
    }
    template <class T, std::enable_if_t<IsTextSource<T>, int> = 0>
    CString& operator+=(const T& source) {
        CString strSource = source;
        return *this += strSource;
    }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty() ? TRUE : FALSE; }
    void Empty() { m_str.clear(); }
    // Overwrites the bytes before emptying: for passwords and keys.
    void Wipe();

    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }

    // Out-of-range positions throw std::out_of_range rather than read past the text.
    char GetAt(int nIndex) const { return m_str.at(CheckIndex(nIndex)); }
    char operator[](int nIndex) const { return GetAt(nIndex); }
    void SetAt(int nIndex, char ch) { m_str.at(CheckIndex(nIndex)) = ch; }

    CString& operator+=(const CString& str) {
        m_str += str.m_str;
        return *this;
    }
    CString& operator+=(const char* lpsz) {
        if (lpsz) m_str += lpsz;
        return *this;
    }
    CString& operator+=(char ch) {
        m_str += ch;
        return *this;
    }
    void Append(const char* lpch, int nLength) {
        if (lpch && nLength > 0) m_str.append(lpch, static_cast<size_t>(nLength));
    }

    // Byte-wise comparison, as strcmp: <0, 0, >0.
    int Compare(const char* lpsz) const;
    // Case-insensitive for ASCII letters only; the trail bytes of double-byte
    // characters of the system code page are compared as they are.
    int CompareNoCase(const char* lpsz) const;

    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    int Find(char ch, int nStart = 0) const;
    int Find(const char* lpszSub, int nStart = 0) const;
    int ReverseFind(char ch) const;

    // ASCII letters only, leaving double-byte characters whole.
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();

    void Format(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));

private:
    size_t CheckIndex(int nIndex) const;
    std::string m_str;
};

inline CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, const char* b) {
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const char* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}
inline bool operator==(const CString& a, const CString& b) {
    return a.str() == b.str();
}
inline bool operator==(const CString& a, const char* b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const char* a, const CString& b) {
    return b.Compare(a) == 0;
}
inline bool operator!=(const CString& a, const CString& b) {
    return !(a == b);
}
inline bool operator!=(const CString& a, const char* b) {
    return !(a == b);
}
inline bool operator!=(const char* a, const CString& b) {
    return !(a == b);
}
inline bool operator<(const CString& a, const CString& b) {
    return a.str() < b.str();
}

// Overwrites the bytes with zeros in a way the compiler keeps (secrets leave
// no copy behind in freed memory).
VEXOAFX_API void AfxSecureZeroMemory(void* pBuffer, size_t nSize);
