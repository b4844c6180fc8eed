// The 16-byte key value and the Base64 decoder.
#include "CommBase.h"

#include <sodium.h>

#include <cstring>
#include <vector>

CCommBpEncryptionKey::CCommBpEncryptionKey() : m_bHasKey(FALSE) {
    std::memset(m_byKey, 0, sizeof(m_byKey));
}

CCommBpEncryptionKey::CCommBpEncryptionKey(const CCommBpEncryptionKey& other)
    : m_bHasKey(other.m_bHasKey) {
    std::memcpy(m_byKey, other.m_byKey, sizeof(m_byKey));
}

CCommBpEncryptionKey::CCommBpEncryptionKey(CCommBpEncryptionKey&& other) noexcept
    : m_bHasKey(other.m_bHasKey) {
    std::memcpy(m_byKey, other.m_byKey, sizeof(m_byKey));
    other.Empty();
}

CCommBpEncryptionKey::~CCommBpEncryptionKey() {
    Empty();
}

CCommBpEncryptionKey& CCommBpEncryptionKey::operator=(const CCommBpEncryptionKey& other) {
    if (this != &other) {
        std::memcpy(m_byKey, other.m_byKey, sizeof(m_byKey));
        m_bHasKey = other.m_bHasKey;
    }
    return *this;
}

CCommBpEncryptionKey& CCommBpEncryptionKey::operator=(CCommBpEncryptionKey&& other) noexcept {
    if (this != &other) {
        std::memcpy(m_byKey, other.m_byKey, sizeof(m_byKey));
        m_bHasKey = other.m_bHasKey;
        other.Empty();
    }
    return *this;
}

void CCommBpEncryptionKey::Copy(const unsigned char* lpKey) {
    if (lpKey == nullptr) {
        Empty();
        return;
    }
    std::memmove(m_byKey, lpKey, sizeof(m_byKey));
    m_bHasKey = TRUE;
}

void CCommBpEncryptionKey::Empty() {
    sodium_memzero(m_byKey, sizeof(m_byKey));
    m_bHasKey = FALSE;
}

bool CCommBpEncryptionKey::operator==(const CCommBpEncryptionKey& other) const {
    if (m_bHasKey != other.m_bHasKey) return false;
    if (!m_bHasKey) return true;
    return sodium_memcmp(m_byKey, other.m_byKey, sizeof(m_byKey)) == 0;
}

int CommBpBase64Decode(const CString& strText, void* lpBuffer, int nSize) {
    const int nLength = strText.GetLength();
    if (nLength == 0 || nLength % 4 != 0) return 0;  // padding is required, so whole quads only
    std::vector<unsigned char> decoded(static_cast<size_t>(nLength) / 4 * 3);
    size_t nDecoded = 0;
    const char* pEnd = nullptr;
    int nResult = sodium_base642bin(decoded.data(), decoded.size(), strText.GetString(),
                                    static_cast<size_t>(nLength), nullptr, &nDecoded, &pEnd,
                                    sodium_base64_VARIANT_ORIGINAL);
    int nReturn = 0;
    // Everything must have been consumed: trailing junk means this is not Base64.
    if (nResult == 0 && pEnd == strText.GetString() + nLength) {
        if (lpBuffer == nullptr) {
            nReturn = static_cast<int>(nDecoded);
        } else if (nSize >= 0 && static_cast<size_t>(nSize) >= nDecoded) {
            std::memcpy(lpBuffer, decoded.data(), nDecoded);
            nReturn = static_cast<int>(nDecoded);
        }
    }
    sodium_memzero(decoded.data(), decoded.size());  // the text may be a key
    return nReturn;
}
