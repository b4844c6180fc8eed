// CommBase: the base class of every component of the product family, the
// process-wide error record, the 16-byte key value and a Base64 decoder.
#pragma once

#include <atomic>

#include "VexoAfx.h"

#ifdef COMMBASE_BUILDING
#define COMMBASE_API VEXOAFX_DLL_EXPORT
#else
#define COMMBASE_API VEXOAFX_DLL_IMPORT
#endif

// The whole error record as an application reads it after a FALSE.
struct CCommErrorInfo {
    BOOL m_bHasError = FALSE;  // something was recorded since the process started
    CString m_strModule;
    CString m_strFile;
    long m_nLine = 0;
    CString m_strMessage;
    BOOL m_bHasCode = FALSE;  // FALSE for a null code; TRUE for a code, the empty code included
    CString m_strCode;
};

// The code of the process-wide error record, read as the framework's text:
// the read-only operations of CString, comparisons with texts and CStrings
// both ways, and the conversion to LPCTSTR (const char*). Each operation reads
// the guarded record once, so it is safe while other threads record errors.
// Nothing can be written through it: only SetCommErrorInfo changes the record.
// It cannot be copied either, so `auto x = m_ErrorCode` does not compile; take
// a CString (`CString x = m_ErrorCode`) to keep the code of this moment.
//
// (LPCTSTR)m_ErrorCode points into a snapshot of the code kept per thread. The
// pointer stays valid, its text unchanged, until the next conversion of
// m_ErrorCode on the same thread that finds a different code, or until the
// thread ends; errors recorded meanwhile, on any thread, do not touch it.
//
// A null code reads as the empty text; IsNull() tells the two apart.
class COMMBASE_API CCommErrorCodeText {
public:
    CCommErrorCodeText() = default;
    CCommErrorCodeText(const CCommErrorCodeText&) = delete;
    CCommErrorCodeText& operator=(const CCommErrorCodeText&) = delete;

    CString GetString() const;
    BOOL IsNull() const;
    operator CString() const { return GetString(); }
    operator const char*() const;

    int GetLength() const { return GetString().GetLength(); }
    BOOL IsEmpty() const { return GetString().IsEmpty(); }
    int Compare(const char* lpsz) const { return GetString().Compare(lpsz); }
    int CompareNoCase(const char* lpsz) const { return GetString().CompareNoCase(lpsz); }
    CString Left(int nCount) const { return GetString().Left(nCount); }
    CString Right(int nCount) const { return GetString().Right(nCount); }
    CString Mid(int nFirst) const { return GetString().Mid(nFirst); }
    CString Mid(int nFirst, int nCount) const { return GetString().Mid(nFirst, nCount); }
    int Find(char ch, int nStart = 0) const { return GetString().Find(ch, nStart); }
    int Find(const char* lpszSub, int nStart = 0) const {
        return GetString().Find(lpszSub, nStart);
    }
    int ReverseFind(char ch) const { return GetString().ReverseFind(ch); }
    char GetAt(int nIndex) const { return GetString().GetAt(nIndex); }
    char operator[](int nIndex) const { return GetAt(nIndex); }
};

// Comparisons, both ways round, with texts and CStrings (byte-wise, as CString).
inline bool operator==(const CCommErrorCodeText& a, const char* b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const char* a, const CCommErrorCodeText& b) {
    return b.Compare(a) == 0;
}
inline bool operator==(const CCommErrorCodeText& a, const CString& b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const CString& a, const CCommErrorCodeText& b) {
    return b.Compare(a) == 0;
}
inline bool operator!=(const CCommErrorCodeText& a, const char* b) {
    return !(a == b);
}
inline bool operator!=(const char* a, const CCommErrorCodeText& b) {
    return !(a == b);
}
inline bool operator!=(const CCommErrorCodeText& a, const CString& b) {
    return !(a == b);
}
inline bool operator!=(const CString& a, const CCommErrorCodeText& b) {
    return !(a == b);
}
// Joining makes a new CString; the code itself is not changed.
inline CString operator+(const CCommErrorCodeText& a, const char* b) {
    return a.GetString() + b;
}
inline CString operator+(const char* a, const CCommErrorCodeText& b) {
    return a + b.GetString();
}
inline CString operator+(const CCommErrorCodeText& a, const CString& b) {
    return a.GetString() + b;
}
inline CString operator+(const CString& a, const CCommErrorCodeText& b) {
    return a + b.GetString();
}

class COMMBASE_API CCommBaseClass {
public:
    CCommBaseClass();
    // A copy is a new object with one reference of its own.
    CCommBaseClass(const CCommBaseClass& other);
    virtual ~CCommBaseClass();
    // Keeps the target's reference count.
    CCommBaseClass& operator=(const CCommBaseClass& other);

    virtual ULONG AddRef();
    // Destroys the object through its virtual destructor when the last reference goes.
    virtual ULONG Release();
    // Replaces the process-wide error record. Null texts read as empty; a null
    // code means the error has no code. Safe to call from several threads at
    // once: the last call wins and the record is never a mix of two calls.
    virtual void SetCommErrorInfo(const char* lpModule, const char* lpFile, long nLine,
                                  const char* lpMessage, const char* lpCode);
    virtual void ClearCommErrorInfo();

    // The documented way to read the whole record. FALSE when nothing has been
    // recorded (or it was cleared); info is filled either way.
    static BOOL GetCommErrorInfo(CCommErrorInfo& info);

    // The code of the last recorded error, readable from anywhere in the process.
    static const CCommErrorCodeText m_ErrorCode;

private:
    std::atomic<ULONG> m_nRefCount;
};

// A key value of exactly 16 bytes, or empty. The bytes are wiped when the
// object is emptied, overwritten or destroyed.
class COMMBASE_API CCommBpEncryptionKey {
public:
    enum { KEY_LENGTH = 16 };

    CCommBpEncryptionKey();
    CCommBpEncryptionKey(const CCommBpEncryptionKey& other);
    CCommBpEncryptionKey(CCommBpEncryptionKey&& other) noexcept;
    ~CCommBpEncryptionKey();
    CCommBpEncryptionKey& operator=(const CCommBpEncryptionKey& other);
    // Assigning an empty key clears this one; the source is left empty.
    CCommBpEncryptionKey& operator=(CCommBpEncryptionKey&& other) noexcept;

    // Takes the key from a buffer of KEY_LENGTH bytes; a null buffer empties the key.
    void Copy(const unsigned char* lpKey);
    void Empty();
    BOOL IsEmpty() const { return m_bHasKey ? FALSE : TRUE; }
    BOOL HasKey() const { return m_bHasKey; }
    // KEY_LENGTH bytes, or null when empty.
    const unsigned char* GetData() const { return m_bHasKey ? m_byKey : nullptr; }
    int GetLength() const { return m_bHasKey ? KEY_LENGTH : 0; }
    bool operator==(const CCommBpEncryptionKey& other) const;
    bool operator!=(const CCommBpEncryptionKey& other) const { return !(*this == other); }

private:
    unsigned char m_byKey[KEY_LENGTH];
    BOOL m_bHasKey;
};

// Base64 of RFC 4648 (standard alphabet, padding required, no white space).
// With a null buffer and size 0: the number of bytes the text decodes to.
// With a buffer: decodes into it and returns the number of bytes written, or 0
// when the buffer is too small. Text that is not Base64 returns 0.
COMMBASE_API int CommBpBase64Decode(const CString& strText, void* lpBuffer, int nSize);
