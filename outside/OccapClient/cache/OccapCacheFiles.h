// The files of the two login caches (OccapLoginCache, OccapSsoCache): one
// private directory per OS user and private regular files in it. One rule for
// both, as platform/ has for its own directories: a directory or file that
// other users could open is refused, never repaired behind the owner's back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A descriptor closed when the scope ends.
class COccapCacheFd {
public:
    explicit COccapCacheFd(int fd = -1) : m_fd(fd) {}
    ~COccapCacheFd();
    COccapCacheFd(const COccapCacheFd&) = delete;
    COccapCacheFd& operator=(const COccapCacheFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Each system's form: OccapCacheFiles.cpp (POSIX, libsodium) and
// win32/OccapCacheFiles.cpp (Win32, libgcrypt), byte for byte the same
// entries. A directory "descriptor" is an int on both.

// Starts the cryptography once per process; throws OccapClientException when it cannot.
void OccapCacheEnsureSodium();

// The sizes of the entries' cryptography (libsodium's, which both forms keep).
#define OCCAP_CACHE_SALT_BYTES 16
#define OCCAP_CACHE_NONCE_BYTES 24
#define OCCAP_CACHE_KEY_BYTES 32
#define OCCAP_CACHE_TAG_BYTES 16
#define OCCAP_CACHE_MIN_MEMLIMIT 8192
// The SSO cache's directory key (a BLAKE2b key).
#define OCCAP_CACHE_DIR_KEY_BYTES 32

void OccapCacheRandom(unsigned char* p, std::size_t n);
// Overwrites memory in a way the compiler keeps.
void OccapCacheWipe(void* p, std::size_t n);
// An argon2id verifier of the password (one lane, 32-byte hash, 16-byte random
// salt) in libsodium's text: "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>".
[[nodiscard]] bool OccapCacheMakeVerifier(const std::string& strPassword, unsigned long long nOps,
                                          std::size_t nMem, std::string& strVerifier);
// Whether the password matches such a verifier (its own costs).
[[nodiscard]] bool OccapCacheCheckVerifier(const std::string& strVerifier,
                                           const std::string& strPassword);
// A key of nKey bytes: argon2id of the password with the salt (OCCAP_CACHE_SALT_BYTES).
[[nodiscard]] bool OccapCacheDeriveKey(unsigned char* pKey, std::size_t nKey,
                                       const std::string& strPassword, const unsigned char* pSalt,
                                       unsigned long long nOps, std::size_t nMem);
// Keyed BLAKE2b of strIn (libsodium's crypto_generichash): nOut 16 to 64
// bytes, a key of 16 to 64 bytes.
void OccapCacheKeyedHash(unsigned char* pOut, std::size_t nOut, const std::string& strIn,
                         const unsigned char* pKey, std::size_t nKey);
// A secret of the directory (the SSO cache's key) as the text of its file, and
// back: on Linux its Base64 (the file is private to the user); on Windows the
// Base64 of its DPAPI blob for the current user, so that the file alone opens
// nothing for another account. Unwrap is false when the text is not one.
std::string OccapCacheWrapSecret(const unsigned char* p, std::size_t n);
[[nodiscard]] bool OccapCacheUnwrapSecret(const std::string& strText,
                                          std::vector<unsigned char>& rcSecret);
// Removes a file of the directory; true when it is gone (or never was).
bool OccapRemoveCacheFile(int nDirFd, const std::string& strName, std::string* pError = nullptr);

std::string OccapCacheToBase64(const unsigned char* p, std::size_t n);
// Strict: the whole text must decode. lpIgnore: characters skipped between the
// others (nullptr: none).
[[nodiscard]] bool OccapCacheFromBase64(const std::string& strText, std::vector<unsigned char>& out,
                                        const char* lpIgnore = nullptr);

// An entry's file name: an unkeyed hash of strIdentity (32 hex digits) and the suffix.
std::string OccapCacheEntryName(const std::string& strIdentity, const char* lpSuffix);
// The entries of one kind in the directory, sorted by name.
std::vector<std::string> OccapListCacheEntries(int nDirFd, const char* lpSuffix);
// Removes the oldest entries of one kind (by modification time) beyond nMaxEntries.
void OccapPruneCacheEntries(int nDirFd, const char* lpSuffix, int nMaxEntries);

// The directory, made 0700 with bCreate (missing parts of the path too). -1 and
// the reason when it is not a directory of this user or others can open it.
int OccapOpenCacheDirectory(const std::string& strDir, bool bCreate, std::string& strError);
// false when the file is missing; throws OccomException "EOCCAP_ULC_NOT_FOUND"
// when it exists but is not a private regular file of this user.
bool OccapReadCacheFile(int nDirFd, const std::string& strName, std::string& strText);
// Writes a 0600 file through a temporary and a rename, so that readers see the
// old file or the new one, never a part.
bool OccapWriteCacheFile(int nDirFd, const std::string& strName, const std::string& strText,
                         std::string& strError);

// Writes a private file unless one of that name exists, so that writers who
// race all keep the first one's: true when the file is there afterwards (the
// caller reads it), false with the reason when it could not be written.
bool OccapCreateCacheFileOnce(int nDirFd, const std::string& strName, const std::string& strText,
                              std::string& strError);

// An exclusive lock of one process at a time on a file of the directory (made
// when missing), held until the object ends.
class COccapCacheLock {
public:
    COccapCacheLock() = default;
    ~COccapCacheLock();
    COccapCacheLock(const COccapCacheLock&) = delete;
    COccapCacheLock& operator=(const COccapCacheLock&) = delete;
    // Waits for the lock; false with the reason when it cannot be had.
    [[nodiscard]] bool Acquire(int nDirFd, const std::string& strName, std::string& strError);

private:
    std::intptr_t m_nHandle = -1;
};

// Where an entry's date stands. One dated more than a day ahead (a clock set
// back) is not believed; nExpiryDays 0 is no limit.
enum class EOccapCacheAge { Current, Future, Expired };
EOccapCacheAge OccapCacheEntryAge(int64_t nStored, int64_t nNow, int nExpiryDays);

// Whether the directory (which is not made) holds an entry of one kind that
// is a private file whose date is current; fnStored reads the date of an
// entry's text, nothing when the text is not an entry. An entry that cannot
// be trusted does not count.
bool OccapAnyCurrentCacheEntry(
    const std::string& strDir, const char* lpSuffix, int64_t nNow, int nExpiryDays,
    const std::function<std::optional<int64_t>(const std::string& strText)>& fnStored);

// The entries' encryption, XChaCha20-Poly1305 with associated data; the key
// is crypto_aead_xchacha20poly1305_ietf_KEYBYTES long, the nonce
// crypto_aead_xchacha20poly1305_ietf_NPUBBYTES. Seal gives the Base64 of the
// ciphertext; Open is false when the ciphertext does not authenticate.
std::string OccapCacheSeal(const std::string& strPlain, const std::string& strAd,
                           const unsigned char* pNonce, const unsigned char* pKey);
[[nodiscard]] bool OccapCacheOpen(const std::vector<unsigned char>& rcCipher,
                                  const std::string& strAd, const unsigned char* pNonce,
                                  const unsigned char* pKey, std::string& strPlain);
