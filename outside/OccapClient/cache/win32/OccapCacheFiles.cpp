// The login caches' files and cryptography on Windows: the same entries as on
// Linux, byte for byte (argon2id, XChaCha20-Poly1305, BLAKE2b names), on
// libgcrypt; the files in a directory made with an owner-only DACL, written
// through a temporary and a replacing rename. A directory "descriptor" is a
// number that names an opened directory's path for the process.
#include "OccapCacheFiles.h"

#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <sddl.h>

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "OccapBlake2b.h"
#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsSettings.h"
#include "VexoAfxCodePage.h"

namespace {

// Also keeps the size within a DWORD, so the cast for ReadFile loses nothing.
const std::size_t kMaxFileBytes = std::size_t{256} * 1024;
// The digest length of the password verifier, the same as libsodium's crypto_pwhash_str writes.
const std::size_t kHashBytes = 32;

// Signals an entry that is there but cannot be used; a file that does not exist is reported by a
// false return instead.
[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    throw OccomException(u"EOCCAP_ULC_NOT_FOUND",
                         AfxUtf8ToUnicode("no usable login cache entry: " + strWhy));
}

// The 32 characters are the hex digits of OccapCacheEntryName's 16-byte hash. Only length, suffix
// and first character are tested, and the last of these shuts out temporary files, whose names
// start with a dot.
bool IsEntryName(const std::string& strName, const char* lpSuffix) {
    const std::size_t nSuffix = std::strlen(lpSuffix);
    return strName.size() == 32 + nSuffix && strName.compare(32, nSuffix, lpSuffix) == 0 &&
           strName[0] != '.';
}

// wchar_t has 16 bits on Windows, so UTF-16 units are copied one for one and surrogate pairs
// survive.
std::wstring Wide(const std::string& strUtf8) {
    const std::u16string s = AfxUtf8ToUnicode(strUtf8);
    return std::wstring(s.begin(), s.end());
}

std::string Utf8(const std::wstring& s) {
    return AfxUnicodeToUtf8(std::u16string(s.begin(), s.end()));
}

// Reads the calling thread's last error, so it has to run before another Windows call replaces it.
std::string LastErrorText() {
    return "Windows error " + std::to_string(GetLastError());
}

// The opened directories of the process, by number.
struct COpenDirs {
    // Guards both the map and the counter below.
    std::mutex m_mutex;
    std::map<int, std::wstring> m_rcPaths;
    // Numbers are counted up and not handed out again, so a stale one finds no path instead of
    // another directory's.
    int m_nNext = 1;
};

// Allocated once and not deleted, so that a COccapCacheFd destroyed while the process exits still
// finds the map and its mutex.
COpenDirs& OpenDirs() {
    static COpenDirs* s_p = new COpenDirs();
    return *s_p;
}

// Returns a copy made under the lock, since another thread may erase the entry afterwards. A
// number that is not open gives an empty path, so the owning COccapCacheFd must outlive the file
// calls made with it.
std::wstring DirPath(int nDirFd) {
    COpenDirs& dirs = OpenDirs();
    std::lock_guard<std::mutex> lock(dirs.m_mutex);
    auto it = dirs.m_rcPaths.find(nDirFd);
    return it == dirs.m_rcPaths.end() ? std::wstring() : it->second;
}

std::wstring FilePath(int nDirFd, const std::string& strName) {
    return DirPath(nDirFd) + L"\\" + Wide(strName);
}

// The current user's SID as text ("S-1-5-21-...").
std::wstring UserSid() {
    HANDLE hToken = nullptr;
    std::wstring strSid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return strSid;
    DWORD n = 0;
    // This first call is expected to fail: it only reports in n how large the buffer must be, as
    // TOKEN_USER is followed by a SID of variable length.
    GetTokenInformation(hToken, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n ? n : 1);
    wchar_t* lpSid = nullptr;
    if (GetTokenInformation(hToken, TokenUser, buf.data(), n, &n) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &lpSid)) {
        strSid = lpSid;
        LocalFree(lpSid);
    }
    CloseHandle(hToken);
    return strSid;
}

// Full access for this user alone, inherited by what the directory holds;
// the parent's entries are not inherited (protected DACL).
bool MakePrivateDirectory(const std::wstring& strPath) {
    // P blocks inheritance from the parent; OICI passes the entry on to files and subdirectories;
    // FA is full file access. Files made later in the directory depend on this entry for their own
    // privacy.
    const std::wstring strSddl = L"D:P(A;OICI;FA;;;" + UserSid() + L")";
    PSECURITY_DESCRIPTOR pSd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(strSddl.c_str(), SDDL_REVISION_1,
                                                              &pSd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, pSd, FALSE};
    const BOOL bMade = CreateDirectoryW(strPath.c_str(), &sa);
    // Taken before LocalFree, which may change the last error.
    const DWORD nError = GetLastError();
    LocalFree(pSd);
    // A directory that exists already counts as made, since another process may have been quicker.
    // OccapOpenCacheDirectory checks the DACL of the final directory in either case.
    return bMade || nError == ERROR_ALREADY_EXISTS;
}

// Whether the DACL lets anyone but this user, SYSTEM and the administrators in.
bool OthersMayOpen(const std::wstring& strPath) {
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    if (GetNamedSecurityInfoW(strPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &pDacl, nullptr, &pSd) != ERROR_SUCCESS)
        return false;                 // nothing to read the rule from
    bool bOthers = pDacl == nullptr;  // a null DACL lets everyone in
    const std::wstring strUser = UserSid();
    for (DWORD i = 0; pDacl && i < pDacl->AceCount && !bOthers; ++i) {
        ACE_HEADER* pAce = nullptr;
        // Only plain allow entries are weighed; a deny entry lets nobody in.
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pAce)) ||
            pAce->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // SidStart is merely the first DWORD of the SID, which lies inside the entry, so its
        // address serves as the SID and must not be freed.
        PSID pSid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(pAce)->SidStart;
        wchar_t* lpSid = nullptr;
        if (!ConvertSidToStringSidW(pSid, &lpSid)) continue;
        const std::wstring strSid = lpSid;
        LocalFree(lpSid);
        // S-1-5-18 is SYSTEM and S-1-5-32-544 the administrators group. An entry for S-1-1-0
        // (Everyone), for example, matches none of the four and ends the loop with true.
        bOthers = strSid != strUser && strSid != L"S-1-5-18" && strSid != L"S-1-5-32-544" &&
                  strSid != L"S-1-3-4";  // owner rights
    }
    LocalFree(pSd);
    return bOthers;
}

// FILETIME counts steps of 100 nanoseconds since 1601: ten million make a second, and 11644473600
// seconds lie between 1601 and 1970. A count of 116444736000000000 therefore gives 0.
int64_t UnixTime(const FILETIME& ft) {
    const uint64_t n = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(n / 10000000ull) - 11644473600ll;
}

// HChaCha20 (the key schedule of XChaCha20): 20 rounds over the key and the
// nonce's first 16 bytes, the first and last rows out.
void HChaCha20(unsigned char* pOut, const unsigned char* pKey, const unsigned char* pNonce16) {
    auto load = [](const unsigned char* p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    // The state's rows are four constants, eight key words and four nonce words, all loaded
    // little-endian.
    uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) x[4 + i] = load(pKey + 4 * i);
    for (int i = 0; i < 4; ++i) x[12 + i] = load(pNonce16 + 4 * i);
    auto quarter = [&](int a, int b, int c, int d) {
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
    };
    // Each pass is a column round followed by a diagonal round, so ten passes make the 20 rounds.
    for (int i = 0; i < 10; ++i) {
        quarter(0, 4, 8, 12), quarter(1, 5, 9, 13), quarter(2, 6, 10, 14), quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15), quarter(1, 6, 11, 12), quarter(2, 7, 8, 13), quarter(3, 4, 9, 14);
    }
    // Unlike a ChaCha20 block, the starting state is not added back in at the end; adding it would
    // give a different subkey than libsodium's.
    const int rcOut[8] = {0, 1, 2, 3, 12, 13, 14, 15};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            pOut[4 * i + b] = static_cast<unsigned char>(x[rcOut[i]] >> (8 * b));
}

// ChaCha20-Poly1305 (RFC 8439) under the XChaCha20 subkey: libsodium's
// xchacha20poly1305_ietf. bEncrypt: pIn to pOut and the tag after it; else
// checks the tag at the end of pIn.
bool XChaChaPoly(bool bEncrypt, const unsigned char* pIn, std::size_t nIn, unsigned char* pOut,
                 const std::string& strAd, const unsigned char* pNonce, const unsigned char* pKey) {
    // The 24-byte nonce is split: its first 16 bytes go into the subkey, the last 8 into the
    // cipher's own nonce after four zero bytes.
    unsigned char rcSubkey[32];
    HChaCha20(rcSubkey, pKey, pNonce);
    unsigned char rcIv[12] = {0, 0, 0, 0};
    std::memcpy(rcIv + 4, pNonce + 16, 8);
    gcry_cipher_hd_t h = nullptr;
    // The order matters to libgcrypt: key, nonce, then the additional data, all before any text is
    // processed. The chain stops at the first failure.
    bool bOk = gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) == 0 &&
               gcry_cipher_setkey(h, rcSubkey, sizeof rcSubkey) == 0 &&
               gcry_cipher_setiv(h, rcIv, sizeof rcIv) == 0 &&
               gcry_cipher_authenticate(h, strAd.data(), strAd.size()) == 0;
    if (bEncrypt) {
        // gcry_cipher_final announces that the next call carries the last data. pOut needs room
        // for nIn bytes and the tag.
        bOk = bOk && gcry_cipher_final(h) == 0 &&
              gcry_cipher_encrypt(h, pOut, nIn, pIn, nIn) == 0 &&
              gcry_cipher_gettag(h, pOut + nIn, OCCAP_CACHE_TAG_BYTES) == 0;
    } else {
        // nIn must be at least the tag's length or this wraps around; OccapCacheOpen checks that
        // beforehand.
        const std::size_t nPlain = nIn - OCCAP_CACHE_TAG_BYTES;
        // The plaintext reaches pOut before the tag is compared, so on false the caller must throw
        // it away, as OccapCacheOpen does by wiping it.
        bOk = bOk && gcry_cipher_final(h) == 0 &&
              gcry_cipher_decrypt(h, pOut, nPlain, pIn, nPlain) == 0 &&
              gcry_cipher_checktag(h, pIn + nPlain, OCCAP_CACHE_TAG_BYTES) == 0;
    }
    // The handle is still null when opening the cipher failed.
    if (h) gcry_cipher_close(h);
    OccapCacheWipe(rcSubkey, sizeof rcSubkey);
    return bOk;
}

bool Argon2id(unsigned char* pOut, std::size_t nOut, const std::string& strPassword,
              const unsigned char* pSalt, std::size_t nSalt, unsigned long nPasses,
              unsigned long nMemKiB) {
    OccapCacheEnsureSodium();
    // Digest length, passes, memory in KiB and lanes, in the order libgcrypt expects. libsodium
    // computes with one lane, and any other number would change the result.
    const unsigned long rcParams[4] = {static_cast<unsigned long>(nOut), nPasses, nMemKiB, 1};
    gcry_kdf_hd_t h = nullptr;
    bool bOk =
        gcry_kdf_open(&h, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, rcParams, 4, strPassword.data(),
                      strPassword.size(), pSalt, nSalt, nullptr, 0, nullptr, 0) == 0 &&
        gcry_kdf_compute(h, nullptr) == 0 && gcry_kdf_final(h, nOut, pOut) == 0;
    if (h) gcry_kdf_close(h);
    return bOk;
}

// Base64 without padding, as argon2's texts have it.
std::string Base64NoPad(const unsigned char* p, std::size_t n) {
    // A 16-byte salt encodes to 24 characters ending in two padding signs, so 22 are left; a
    // 32-byte hash leaves 43.
    std::string s = OccapToBase64(p, n);
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

}  // namespace

// Only the number is forgotten; there is no system handle to close.
COccapCacheFd::~COccapCacheFd() {
    if (m_fd < 0) return;
    COpenDirs& dirs = OpenDirs();
    std::lock_guard<std::mutex> lock(dirs.m_mutex);
    dirs.m_rcPaths.erase(m_fd);
}

// Starts libgcrypt here, in spite of the name. The static's initializer runs once even with racing
// threads, and a failure is remembered, so later calls throw too.
void OccapCacheEnsureSodium() {
    static const bool s_bStarted = [] {
        // The version check must be the first call into libgcrypt, and secure memory has to be
        // switched off before initialization is declared finished.
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    if (!s_bStarted) throw OccapClientException("libgcrypt cannot start");
}

void OccapCacheRandom(unsigned char* p, std::size_t n) {
    // Callers may ask for random bytes before any other cryptographic call, so the library is
    // started here as well.
    OccapCacheEnsureSodium();
    gcry_randomize(p, n, GCRY_STRONG_RANDOM);
}

void OccapCacheWipe(void* p, std::size_t n) {
    SecureZeroMemory(p, n);
}

bool OccapCacheMakeVerifier(const std::string& strPassword, unsigned long long nOps,
                            std::size_t nMem, std::string& strVerifier) {
    unsigned char rcSalt[16], rcHash[kHashBytes];
    OccapCacheRandom(rcSalt, sizeof rcSalt);
    // nMem is in bytes as for libsodium, while argon2 counts KiB: 67108864 becomes 65536. The text
    // must show the KiB figure that was really used, or the check would compute another hash.
    const unsigned long nMemKiB = static_cast<unsigned long>(nMem / 1024);
    if (!Argon2id(rcHash, sizeof rcHash, strPassword, rcSalt, sizeof rcSalt,
                  static_cast<unsigned long>(nOps), nMemKiB))
        return false;
    // The layout is the one libsodium's crypto_pwhash_str writes, so a verifier can be checked on
    // either system.
    strVerifier = "$argon2id$v=19$m=" + std::to_string(nMemKiB) + ",t=" + std::to_string(nOps) +
                  ",p=1$" + Base64NoPad(rcSalt, sizeof rcSalt) + "$" +
                  Base64NoPad(rcHash, sizeof rcHash);
    return true;
}

bool OccapCacheCheckVerifier(const std::string& strVerifier, const std::string& strPassword) {
    unsigned long nMemKiB = 0, nPasses = 0, nLanes = 0;
    int nEnd = 0;
    // sscanf does not count %n in its result. A text that breaks off after p=1 still returns 3,
    // but nEnd stays 0, which shows that the dollar sign was not reached.
    if (std::sscanf(strVerifier.c_str(), "$argon2id$v=19$m=%lu,t=%lu,p=%lu$%n", &nMemKiB, &nPasses,
                    &nLanes, &nEnd) != 3 ||
        nEnd == 0 || nLanes != 1 || nPasses < 1)
        return false;
    const std::string strRest = strVerifier.substr(static_cast<std::size_t>(nEnd));
    const std::size_t nDollar = strRest.find('$');
    if (nDollar == std::string::npos) return false;
    // Puts back the padding that Base64NoPad removed, because the strict decoder wants a multiple
    // of four: 22 characters become 24, 43 become 44.
    auto decode = [](std::string s, std::vector<unsigned char>& out) {
        while (s.size() % 4) s += '=';
        return OccapCacheFromBase64(s, out);
    };
    std::vector<unsigned char> rcSalt, rcHash;
    if (!decode(strRest.substr(0, nDollar), rcSalt) ||
        !decode(strRest.substr(nDollar + 1), rcHash) || rcSalt.size() < 8 || rcHash.size() < 16)
        return false;
    // As long as the stored hash, because argon2id mixes the output length into its result.
    std::vector<unsigned char> rcMine(rcHash.size());
    if (!Argon2id(rcMine.data(), rcMine.size(), strPassword, rcSalt.data(), rcSalt.size(), nPasses,
                  nMemKiB))
        return false;
    // Gathers the differences of all bytes instead of stopping at the first one, so the time taken
    // does not tell how many bytes matched.
    unsigned char nDiff = 0;
    for (std::size_t i = 0; i < rcHash.size(); ++i) nDiff |= rcHash[i] ^ rcMine[i];
    OccapCacheWipe(rcMine.data(), rcMine.size());
    return nDiff == 0;
}

bool OccapCacheDeriveKey(unsigned char* pKey, std::size_t nKey, const std::string& strPassword,
                         const unsigned char* pSalt, unsigned long long nOps, std::size_t nMem) {
    // pSalt must point to OCCAP_CACHE_SALT_BYTES bytes. Salt, passes and memory must be those used
    // when the entry was sealed, or the key comes out different.
    return Argon2id(pKey, nKey, strPassword, pSalt, OCCAP_CACHE_SALT_BYTES,
                    static_cast<unsigned long>(nOps), static_cast<unsigned long>(nMem / 1024));
}

bool OccapRemoveCacheFile(int nDirFd, const std::string& strName, std::string* pError) {
    const std::wstring strPath = FilePath(nDirFd, strName);
    if (DeleteFileW(strPath.c_str())) return true;
    // Kept in a variable because it is needed several times below. A file that is already gone
    // counts as removed.
    const DWORD nError = GetLastError();
    if (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) return true;
    if (pError) *pError = "Windows error " + std::to_string(nError);
    return false;
}

std::string OccapCacheToBase64(const unsigned char* p, std::size_t n) {
    return OccapToBase64(p, n);
}

bool OccapCacheFromBase64(const std::string& strText, std::vector<unsigned char>& out,
                          const char* lpIgnore) {
    // libsodium's strict reading: the standard alphabet, padding to a
    // multiple of four, no stray bits.
    static const std::string s_strAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Bytes are added as they are decoded, so after a false return out may hold a part of them.
    out.clear();
    uint32_t nAcc = 0;
    int nBits = 0;
    std::size_t nChars = 0, nPad = 0;
    for (char c : strText) {
        // strchr also finds the terminating zero of lpIgnore, so a zero character in the text has
        // to be excluded or it would be skipped as ignorable.
        if (lpIgnore && std::strchr(lpIgnore, c) && c != '\0') continue;
        if (c == '=') {
            ++nPad;
            ++nChars;
            continue;
        }
        const std::size_t nValue = s_strAlphabet.find(c);
        // Once padding has begun, only more padding or ignored characters may follow.
        if (nValue == std::string::npos || nPad > 0) return false;
        // Older bits fall off the top of nAcc without harm, since at most 12 of its low bits are
        // still in use.
        nAcc = (nAcc << 6) | static_cast<uint32_t>(nValue);
        nBits += 6;
        ++nChars;
        if (nBits >= 8) {
            nBits -= 8;
            out.push_back(static_cast<unsigned char>(nAcc >> nBits));
        }
    }
    // QQ== leaves 4 zero bits and gives one byte, QUI= leaves 2 and gives two. QR== is refused
    // because its leftover bits are not zero, and 6 leftover bits mean a lone character in the
    // last group.
    if (nChars % 4 != 0 || nPad > 2 || nBits > 4 || (nAcc & ((1u << nBits) - 1)) != 0) return false;
    // The padding must be exactly what the last group lacks.
    return nPad == (nBits == 4 ? 2u : nBits == 2 ? 1u : 0u);
}

std::string OccapCacheEntryName(const std::string& strIdentity, const char* lpSuffix) {
    unsigned char rcHash[16];
    OccapBlake2b(rcHash, sizeof rcHash, strIdentity.data(), strIdentity.size());
    // Lower case, high half first, as sodium_bin2hex writes it: the byte 0xa7 becomes a7. Any
    // change here would make existing entries impossible to find.
    static const char s_szHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : rcHash) {
        s += s_szHex[b >> 4];
        s += s_szHex[b & 15];
    }
    return s + lpSuffix;
}

std::vector<std::string> OccapListCacheEntries(int nDirFd, const char* lpSuffix) {
    std::vector<std::string> rcNames;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((DirPath(nDirFd) + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return rcNames;
    do {
        // Directories and links are left out, so pruning does not touch them. The continue jumps
        // to the loop's condition and thus still moves on to the next file.
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::string strName = Utf8(data.cFileName);
        if (IsEntryName(strName, lpSuffix)) rcNames.push_back(strName);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    std::sort(rcNames.begin(), rcNames.end());
    return rcNames;
}

void OccapPruneCacheEntries(int nDirFd, const char* lpSuffix, int nMaxEntries) {
    std::vector<std::pair<int64_t, std::string>> rcEntries;
    for (const std::string& strName : OccapListCacheEntries(nDirFd, lpSuffix)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        // A file that vanished since it was listed is simply not counted.
        if (GetFileAttributesExW(FilePath(nDirFd, strName).c_str(), GetFileExInfoStandard, &data))
            rcEntries.emplace_back(UnixTime(data.ftLastWriteTime), strName);
    }
    // A negative limit becomes huge in the cast and nothing is pruned.
    if (rcEntries.size() <= static_cast<std::size_t>(nMaxEntries)) return;
    // Oldest first, and by name where the times are equal. With 7 entries and a limit of 5, the
    // first two are removed; failures to delete are ignored.
    std::sort(rcEntries.begin(), rcEntries.end());
    const std::size_t nExcess = rcEntries.size() - static_cast<std::size_t>(nMaxEntries);
    for (std::size_t i = 0; i < nExcess; ++i) OccapRemoveCacheFile(nDirFd, rcEntries[i].second);
}

int OccapOpenCacheDirectory(const std::string& strDir, bool bCreate, std::string& strError) {
    if (strDir.empty() || !OccapIsAbsolutePath(strDir)) {
        strError = "no login cache directory is configured";
        return -1;
    }
    std::wstring strPath = Wide(strDir);
    // The part-by-part loop and the joined file paths rely on backslashes alone.
    std::replace(strPath.begin(), strPath.end(), L'/', L'\\');
    while (strPath.size() > 3 && strPath.back() == L'\\') strPath.pop_back();
    if (bCreate) {
        // Every missing part is made private; existing parents are left as they are.
        for (std::size_t nPos = strPath.find(L'\\', 3);; nPos = strPath.find(L'\\', nPos + 1)) {
            // The search starts at 3 to step over a drive such as C:\. For C:\a\b it takes C:\a,
            // then finds no further backslash and takes the whole path, after which the loop
            // breaks.
            const std::wstring strPart = strPath.substr(0, nPos);
            if (GetFileAttributesW(strPart.c_str()) == INVALID_FILE_ATTRIBUTES &&
                !MakePrivateDirectory(strPart)) {
                strError = "cannot make " + Utf8(strPart) + ": " + LastErrorText();
                return -1;
            }
            if (nPos == std::wstring::npos) break;
        }
    }
    const DWORD nAttributes = GetFileAttributesW(strPath.c_str());
    if (nAttributes == INVALID_FILE_ATTRIBUTES) {
        strError = "cannot open " + strDir + ": " + LastErrorText();
        return -1;
    }
    // The attributes are those of a link itself, not of its target, so a junction or symbolic link
    // is refused here.
    if (!(nAttributes & FILE_ATTRIBUTE_DIRECTORY) || (nAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        strError = strDir + " is not a directory of this user";
        return -1;
    }
    // Whoever could list or enter it could have planted or copied entries.
    if (OthersMayOpen(strPath)) {
        strError = strDir +
                   " can be opened by other users; make it private (only your account in its "
                   "security settings)";
        return -1;
    }
    COpenDirs& dirs = OpenDirs();
    std::lock_guard<std::mutex> lock(dirs.m_mutex);
    // A number is given out only after all checks have passed. The caller owns it, and a
    // COccapCacheFd around it gives it back.
    const int nFd = dirs.m_nNext++;
    dirs.m_rcPaths[nFd] = strPath;
    return nFd;
}

bool OccapReadCacheFile(int nDirFd, const std::string& strName, std::string& strText) {
    const std::wstring strPath = FilePath(nDirFd, strName);
    // The reparse flag opens a link itself instead of following it, so that its attributes betray
    // it below.
    HANDLE h = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD nError = GetLastError();
        if (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) return false;
        RaiseNotFound("the entry cannot be opened (Windows error " + std::to_string(nError) + ")");
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool bRegular =
        GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    const uint64_t nSize = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    bool bRead = bRegular && nSize <= kMaxFileBytes;
    if (bRead) {
        strText.assign(static_cast<std::size_t>(nSize), '\0');
        DWORD nDone = 0;
        bRead = nSize == 0 ||
                (ReadFile(h, strText.data(), static_cast<DWORD>(nSize), &nDone, nullptr) &&
                 nDone == nSize);
    }
    // The handle has no owner object and RaiseNotFound throws, so it is closed before any of the
    // refusals.
    CloseHandle(h);
    if (!bRegular) RaiseNotFound("the entry is not a regular file");
    if (nSize > kMaxFileBytes) RaiseNotFound("the entry is too large");
    if (!bRead) RaiseNotFound("the entry cannot be read");
    return true;
}

bool OccapWriteCacheFile(int nDirFd, const std::string& strName, const std::string& strText,
                         std::string& strError) {
    unsigned char rcRandom[8];
    OccapCacheRandom(rcRandom, sizeof rcRandom);
    std::string strTemp = "." + strName + ".";
    // One decimal digit for each random byte, eight in all. Should two writers still pick the same
    // name, CREATE_NEW makes the second fail instead of overwriting the first.
    for (unsigned char b : rcRandom) strTemp += std::to_string(b % 10);
    strTemp += ".tmp";
    const std::wstring strTempPath = FilePath(nDirFd, strTemp);
    // Created new, so that it takes the directory's owner-only DACL.
    HANDLE h = CreateFileW(strTempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        strError = "cannot create a cache file: " + LastErrorText();
        return false;
    }
    DWORD nDone = 0;
    bool bOk = strText.empty() ||
               (WriteFile(h, strText.data(), static_cast<DWORD>(strText.size()), &nDone, nullptr) &&
                nDone == strText.size());
    // The calls stand to the left of && so that flushing and, above all, closing happen even after
    // a failed write. An open handle would also block the rename and the deletion.
    bOk = FlushFileBuffers(h) && bOk;
    bOk = CloseHandle(h) && bOk;
    // The entry's name is touched only once the temporary is written, flushed and closed, so a
    // failure before that leaves the old entry in place.
    if (bOk && MoveFileExW(strTempPath.c_str(), FilePath(nDirFd, strName).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // The error text is made before DeleteFileW can replace the last error.
    strError = "cannot write a cache file: " + LastErrorText();
    DeleteFileW(strTempPath.c_str());
    return false;
}

// Gives base64 of the ciphertext followed by its tag. The nonce, whose 24 bytes must be fresh for
// each use of a key, is not included and must be stored by the caller, as must whatever strAd is
// rebuilt from.
std::string OccapCacheSeal(const std::string& strPlain, const std::string& strAd,
                           const unsigned char* pNonce, const unsigned char* pKey) {
    OccapCacheEnsureSodium();
    std::vector<unsigned char> rcCipher(strPlain.size() + OCCAP_CACHE_TAG_BYTES);
    if (!XChaChaPoly(true, reinterpret_cast<const unsigned char*>(strPlain.data()), strPlain.size(),
                     rcCipher.data(), strAd, pNonce, pKey))
        throw OccapClientException("libgcrypt cannot encrypt the entry");
    return OccapCacheToBase64(rcCipher.data(), rcCipher.size());
}

bool OccapCacheOpen(const std::vector<unsigned char>& rcCipher, const std::string& strAd,
                    const unsigned char* pNonce, const unsigned char* pKey, std::string& strPlain) {
    OccapCacheEnsureSodium();
    if (rcCipher.size() < OCCAP_CACHE_TAG_BYTES) return false;
    strPlain.assign(rcCipher.size() - OCCAP_CACHE_TAG_BYTES, '\0');
    if (!XChaChaPoly(false, rcCipher.data(), rcCipher.size(),
                     reinterpret_cast<unsigned char*>(strPlain.data()), strAd, pNonce, pKey)) {
        // Decryption has already written unverified text into the buffer, so it is wiped and not
        // just dropped.
        OccapCacheWipe(strPlain.data(), strPlain.size());
        strPlain.clear();
        return false;
    }
    return true;
}

void OccapCacheKeyedHash(unsigned char* pOut, std::size_t nOut, const std::string& strIn,
                         const unsigned char* pKey, std::size_t nKey) {
    OccapBlake2b(pOut, nOut, strIn.data(), strIn.size(), pKey, nKey);
}

namespace {

// Binds a blob to this use of DPAPI besides the user.
DATA_BLOB SecretEntropy() {
    // The blob points into this array, so it must be static. Its text goes into each wrapped key:
    // change it and the stored keys can no longer be unwrapped.
    static char s_szEntropy[] = "vexo-sso-cache-directory-key";
    // Leaves out the terminating zero, on wrapping and unwrapping alike.
    return DATA_BLOB{sizeof s_szEntropy - 1, reinterpret_cast<BYTE*>(s_szEntropy)};
}

}  // namespace

std::string OccapCacheWrapSecret(const unsigned char* p, std::size_t n) {
    DATA_BLOB in{static_cast<DWORD>(n), const_cast<BYTE*>(p)};
    DATA_BLOB entropy = SecretEntropy();
    DATA_BLOB out{0, nullptr};
    // Windows encrypts the secret for the current user, so the text cannot be read by the Linux
    // functions, which use plain base64. The flag makes the call fail where it would otherwise
    // show a prompt.
    if (!CryptProtectData(&in, L"vexo SSO login cache key", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw OccapClientException("DPAPI cannot protect the SSO cache key: " + LastErrorText());
    std::string strText = OccapCacheToBase64(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return strText;
}

bool OccapCacheUnwrapSecret(const std::string& strText, std::vector<unsigned char>& rcSecret) {
    std::vector<unsigned char> rcBlob;
    if (!OccapCacheFromBase64(strText, rcBlob) || rcBlob.empty()) return false;
    DATA_BLOB in{static_cast<DWORD>(rcBlob.size()), rcBlob.data()};
    DATA_BLOB entropy = SecretEntropy();
    DATA_BLOB out{0, nullptr};
    // Fails for another user's blob, or one that was changed.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return false;
    rcSecret.assign(out.pbData, out.pbData + out.cbData);
    // DPAPI's buffer holds the secret in the clear, so it is wiped before it is freed; the copy in
    // rcSecret is the caller's to wipe.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool OccapCreateCacheFileOnce(int nDirFd, const std::string& strName, const std::string& strText,
                              std::string& strError) {
    // Written under a name of this attempt alone, then renamed only where no file is.
    const std::string strTemp = "." + strName + "." + std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(GetCurrentThreadId()) + ".new";
    if (!OccapWriteCacheFile(nDirFd, strTemp, strText, strError)) return false;
    const std::wstring strTempPath = FilePath(nDirFd, strTemp);
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the file is there, so the first writer's
    // content stays.
    if (MoveFileExW(strTempPath.c_str(), FilePath(nDirFd, strName).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD nError = GetLastError();
    DeleteFileW(strTempPath.c_str());
    // Losing the race counts as success, but the file then holds the other writer's text, so the
    // caller must read it back and not rely on strText.
    if (nError == ERROR_ALREADY_EXISTS || nError == ERROR_FILE_EXISTS) return true;
    strError = "cannot make " + strName + ": Windows error " + std::to_string(nError);
    return false;
}

COccapCacheLock::~COccapCacheLock() {
    // Closing the handle also releases the lock; -1 means that none was taken.
    if (m_nHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_nHandle));
}

bool COccapCacheLock::Acquire(int nDirFd, const std::string& strName, std::string& strError) {
    // Sharing read and write lets rivals open the file too and wait in LockFileEx; without it
    // their open would fail at once.
    HANDLE h = CreateFileW(FilePath(nDirFd, strName).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    OVERLAPPED ov{};
    // Without the flag to fail immediately, this waits for the holder. One byte at offset 0 is
    // locked, which Windows allows even in an empty file.
    if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        strError = "cannot lock " + strName + ": " + LastErrorText();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return false;
    }
    m_nHandle = reinterpret_cast<std::intptr_t>(h);
    return true;
}
