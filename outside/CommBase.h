// CommBase: the base class of every component of the product family, the
// process-wide error record, the 16-byte key value and a Base64 decoder.
#pragma once

#include <atomic>

#include "VexoAfx.h"

#define COMMBASE_API __attribute__((visibility("default")))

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

// Read-only view of the code of the process-wide error record. A null code
// reads as the empty text; IsNull() tells the two apart.
class COMMBASE_API CCommErrorCodeText {
public:
    CString GetString() const;
    BOOL IsNull() const;
    operator CString() const { return GetString(); }
    bool operator==(const char* lpsz) const { return GetString() == lpsz; }
    bool operator!=(const char* lpsz) const { return !(*this == lpsz); }
};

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
