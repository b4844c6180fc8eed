// The 16-byte key value and the Base64 decoder.
#include "CommBase.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
// No libsodium for mingw in Debian: the three helpers it gives on Linux.
namespace {

// Holds a key as a fixed array plus a flag, and decodes Base64 through a temporary buffer that is
// wiped afterwards. Under _WIN32 the helpers are defined here with libsodium's names and
// signatures, so the key class and decoder below compile unchanged on either platform. The array
// is all zero whenever the flag is FALSE, so copies can take all 16 bytes without testing it.
void sodium_memzero(void* pBuffer, size_t nSize) {
    SecureZeroMemory(pBuffer, nSize);
}

// Compares in a time that does not depend on where the bytes differ.
int sodium_memcmp(const void* p1, const void* p2, size_t nSize) {
    // The volatile reads keep the compiler from ending the loop at the first difference.
    const volatile unsigned char* pa = static_cast<const unsigned char*>(p1);
    const volatile unsigned char* pb = static_cast<const unsigned char*>(p2);
    unsigned char chDiff = 0;
    for (size_t i = 0; i < nSize; ++i) chDiff |= pa[i] ^ pb[i];
    return chDiff == 0 ? 0 : -1;
}

// Returns -1 for '=' as well, which ends the digit loop and leaves padding to the caller.
int Base64Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

constexpr int sodium_base64_VARIANT_ORIGINAL = 1;

// Strict padded Base64 as libsodium's decoder reads it: no other characters,
// exactly the padding the data needs, and no stray bits in the last character.
int sodium_base642bin(unsigned char* pOut, size_t nOutMax, const char* lpIn, size_t nInLength,
                      const char* lpIgnore, size_t* pnDecoded, const char** ppEnd, int nVariant) {
    (void)lpIgnore;
    (void)nVariant;
    size_t nDone = 0;
    unsigned nAcc = 0;
    unsigned nBits = 0;
    size_t i = 0;
    for (; i < nInLength; ++i) {
        const int nValue = Base64Value(lpIn[i]);
        if (nValue < 0) break;
        // Bits already written out are never cleared; they shift off the top, and only the low
        // nBits matter. "TWE=" gives 19, 22, 4: bytes 0x4D and 0x61, with two zero bits left.
        nAcc = (nAcc << 6) | static_cast<unsigned>(nValue);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            if (nDone >= nOutMax) return -1;
            pOut[nDone++] = static_cast<unsigned char>(nAcc >> nBits);
        }
    }
    // Six bits left means a lone digit, too little for a byte. "TWF=" leaves the bits 01 and is
    // refused.
    if (nBits > 4 || (nAcc & ((1u << nBits) - 1u)) != 0) return -1;
    // Two bits left need one '=', four need two.
    size_t nPadding = nBits / 2;
    for (; nPadding > 0 && i < nInLength && lpIn[i] == '='; ++i) --nPadding;
    if (nPadding != 0) return -1;
    *pnDecoded = nDone;
    *ppEnd = lpIn + i;
    return 0;
}

}  // namespace
#else
#include <sodium.h>
#endif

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
    // The array can only be copied, so without this the key would stay in both objects.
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
    // Without this test, self-move would wipe the only copy.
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
    // memmove allows lpKey to be this object's own GetData().
    std::memmove(m_byKey, lpKey, sizeof(m_byKey));
    m_bHasKey = TRUE;
}

void CCommBpEncryptionKey::Empty() {
    sodium_memzero(m_byKey, sizeof(m_byKey));
    m_bHasKey = FALSE;
}

// Two empty keys are equal; an empty and a filled one differ before any byte is compared.
bool CCommBpEncryptionKey::operator==(const CCommBpEncryptionKey& other) const {
    if (m_bHasKey != other.m_bHasKey) return false;
    if (!m_bHasKey) return true;
    return sodium_memcmp(m_byKey, other.m_byKey, sizeof(m_byKey)) == 0;
}

int CommBpBase64Decode(const CString& strText, void* lpBuffer, int nSize) {
    const int nLength = strText.GetLength();
    if (nLength == 0 || nLength % 4 != 0) return 0;  // padding is required, so whole quads only
    // An upper bound: "TWE=" reserves 3 bytes and decodes to 2.
    std::vector<unsigned char> decoded(static_cast<size_t>(nLength) / 4 * 3);
    size_t nDecoded = 0;
    const char* pEnd = nullptr;
    int nResult = sodium_base642bin(decoded.data(), decoded.size(), strText.GetString(),
                                    static_cast<size_t>(nLength), nullptr, &nDecoded, &pEnd,
                                    sodium_base64_VARIANT_ORIGINAL);
    // Stays 0 for every refusal. "====" decodes without error but stops at its first character, so
    // the end check rejects it.
    int nReturn = 0;
    // Everything must have been consumed: trailing junk means this is not Base64.
    if (nResult == 0 && pEnd == strText.GetString() + nLength) {
        // A null buffer asks for the size, whatever nSize holds.
        if (lpBuffer == nullptr) {
            nReturn = static_cast<int>(nDecoded);
        } else if (nSize >= 0 && static_cast<size_t>(nSize) >= nDecoded) {
            std::memcpy(lpBuffer, decoded.data(), nDecoded);
            nReturn = static_cast<int>(nDecoded);
        }
    }
    // Reached after a failed decode too, which may already have written some bytes.
    sodium_memzero(decoded.data(), decoded.size());  // the text may be a key
    return nReturn;
}
