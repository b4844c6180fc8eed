/*
 * Keeps login cache entries as private files under an open directory descriptor, and does the
 * sealing, key derivation and hashing for them with libsodium. A caller first gets the descriptor
 * from OccapOpenCacheDirectory, which refuses a directory that others could enter, and hands it to
 * the file functions, so a path that is renamed later cannot redirect them. Writers fill a
 * temporary file and rename it into place; readers return false for a missing file and throw for
 * one they refuse. Only the entry name and keyed hash functions start libsodium themselves, so
 * OccapCacheEnsureSodium must run before the other cryptographic calls.
 */
#include "OccapCacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "OccapClient.h"
#include "VexoAfxCodePage.h"

namespace {

// Checked against the file's size before the buffer is allocated, so an oversized file costs no
// memory.
const std::size_t kMaxFileBytes = std::size_t{256} * 1024;

[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    throw OccomException(u"EOCCAP_ULC_NOT_FOUND",
                         AfxUtf8ToUnicode("no usable login cache entry: " + strWhy));
}

// Accepts 32 characters plus the suffix, the length that OccapCacheEntryName gives (16 hash bytes
// as hex). The characters are not checked to be hex digits. With a suffix of four characters a
// name must be 36 long; temporary names start with a dot and are passed over.
bool IsEntryName(const char* lpName, const char* lpSuffix) {
    const std::size_t n = std::strlen(lpName);
    return n == 32 + std::strlen(lpSuffix) && std::strcmp(lpName + 32, lpSuffix) == 0 &&
           lpName[0] != '.';
}

}  // namespace

COccapCacheFd::~COccapCacheFd() {
    if (m_fd >= 0) close(m_fd);
}

// The static local makes the start run once, even with racing threads. sodium_init returns 1 when
// the library was already started, so only a negative result is a failure.
void OccapCacheEnsureSodium() {
    static const int s_nInit = sodium_init();
    if (s_nInit < 0) throw OccapClientException("libsodium cannot start");
}

void OccapCacheRandom(unsigned char* p, std::size_t n) {
    randombytes_buf(p, n);
}

void OccapCacheWipe(void* p, std::size_t n) {
    sodium_memzero(p, n);
}

// The resulting text carries its own random salt and both cost settings, so nothing else needs
// storing to check a password later. It fails mainly when nMem bytes cannot be allocated.
bool OccapCacheMakeVerifier(const std::string& strPassword, unsigned long long nOps,
                            std::size_t nMem, std::string& strVerifier) {
    char szVerifier[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(szVerifier, strPassword.data(), strPassword.size(), nOps, nMem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    strVerifier = szVerifier;
    return true;
}

bool OccapCacheCheckVerifier(const std::string& strVerifier, const std::string& strPassword) {
    return crypto_pwhash_str_verify(strVerifier.c_str(), strPassword.data(), strPassword.size()) ==
           0;
}

// The same salt, nOps and nMem must be given again to get the same key, so they have to be kept
// with whatever the key encrypts.
bool OccapCacheDeriveKey(unsigned char* pKey, std::size_t nKey, const std::string& strPassword,
                         const unsigned char* pSalt, unsigned long long nOps, std::size_t nMem) {
    return crypto_pwhash(pKey, nKey, strPassword.data(), strPassword.size(), pSalt, nOps, nMem,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

bool OccapRemoveCacheFile(int nDirFd, const std::string& strName, std::string* pError) {
    if (unlinkat(nDirFd, strName.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (pError) *pError = std::strerror(errno);
    return false;
}

std::string OccapCacheToBase64(const unsigned char* p, std::size_t n) {
    // The encoded length counts the terminating zero: 16 bytes give 25 here, and the resize below
    // leaves 24 characters.
    std::string s(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    s.resize(std::strlen(s.c_str()));
    return s;
}

bool OccapCacheFromBase64(const std::string& strText, std::vector<unsigned char>& out,
                          const char* lpIgnore) {
    // The text's length is more than the decoded bytes can need; the real count n cuts it down
    // after success. On false the content of out means nothing.
    out.assign(strText.size(), 0);
    std::size_t n = 0;
    const char* pEnd = nullptr;
    // Decoding may stop early at a foreign character, so pEnd must also have reached the end of
    // the text.
    if (sodium_base642bin(out.data(), out.size(), strText.c_str(), strText.size(), lpIgnore, &n,
                          &pEnd, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        pEnd != strText.c_str() + strText.size())
        return false;
    out.resize(n);
    return true;
}

std::string OccapCacheEntryName(const std::string& strIdentity, const char* lpSuffix) {
    OccapCacheEnsureSodium();
    unsigned char rcHash[16];
    crypto_generichash(rcHash, sizeof rcHash,
                       reinterpret_cast<const unsigned char*>(strIdentity.data()),
                       strIdentity.size(), nullptr, 0);
    char szHex[sizeof rcHash * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, rcHash, sizeof rcHash);
    return std::string(szHex) + lpSuffix;
}

std::vector<std::string> OccapListCacheEntries(int nDirFd, const char* lpSuffix) {
    std::vector<std::string> rcNames;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // stays open.
    int fdList = dup(nDirFd);
    if (fdList < 0) return rcNames;
    DIR* pDir = fdopendir(fdList);
    if (!pDir) {
        close(fdList);
        return rcNames;
    }
    while (struct dirent* p = readdir(pDir))
        if (IsEntryName(p->d_name, lpSuffix)) rcNames.push_back(p->d_name);
    closedir(pDir);
    std::sort(rcNames.begin(), rcNames.end());
    return rcNames;
}

void OccapPruneCacheEntries(int nDirFd, const char* lpSuffix, int nMaxEntries) {
    std::vector<std::pair<int64_t, std::string>> rcEntries;
    for (const std::string& strName : OccapListCacheEntries(nDirFd, lpSuffix)) {
        struct stat st {};
        if (fstatat(nDirFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            rcEntries.emplace_back(static_cast<int64_t>(st.st_mtime), strName);
    }
    // A negative limit turns into a huge number in the cast and prunes nothing; a limit of 0
    // removes every entry found.
    if (rcEntries.size() <= static_cast<std::size_t>(nMaxEntries)) return;
    // Pairs sort by modification time and then by name, so the oldest come first. With 5 entries
    // and a limit of 3, nExcess is 2 and the first two go.
    std::sort(rcEntries.begin(), rcEntries.end());
    const std::size_t nExcess = rcEntries.size() - static_cast<std::size_t>(nMaxEntries);
    for (std::size_t i = 0; i < nExcess; ++i) unlinkat(nDirFd, rcEntries[i].second.c_str(), 0);
}

// Returns a descriptor that the caller must close, or -1 with the reason in strError. Relative
// paths are refused.
int OccapOpenCacheDirectory(const std::string& strDir, bool bCreate, std::string& strError) {
    if (strDir.empty() || strDir[0] != '/') {
        strError = "no login cache directory is configured";
        return -1;
    }
    if (bCreate) {
        // Every missing part is made private; existing parents are left as they are.
        for (std::size_t nPos = 1; nPos != std::string::npos;) {
            // For /a/b the search finds the slash at 2 and makes /a, then finds none, so substr
            // takes the whole path and the loop ends after /a/b.
            nPos = strDir.find('/', nPos + 1);
            std::string strPart = strDir.substr(0, nPos);
            if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
                strError = "cannot make " + strPart + ": " + std::strerror(errno);
                return -1;
            }
        }
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The wrapper closes the
    // descriptor on each refusal below, until Release hands it over.
    COccapCacheFd fd(open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        strError = "cannot open " + strDir + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The opened descriptor is examined, not the path, so what is checked is also what gets used.
    if (fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        strError = strDir + " is not a directory of this user";
        return -1;
    }
    // Whoever could list or enter it could have planted or copied entries.
    if ((st.st_mode & 077) != 0) {
        strError = strDir + " can be opened by other users; make it private (chmod 700)";
        return -1;
    }
    return fd.Release();
}

bool OccapReadCacheFile(int nDirFd, const std::string& strName, std::string& strText) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name, which the regular file check
    // then refuses.
    COccapCacheFd fd(
        openat(nDirFd, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return false;
        RaiseNotFound("the entry cannot be opened (" + std::string(std::strerror(errno)) + ")");
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        RaiseNotFound("the entry is not a regular file");
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        RaiseNotFound("the entry is not private to this user");
    if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes)
        RaiseNotFound("the entry is too large");
    strText.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t nDone = 0;
    // read may deliver less than asked, so it goes on until the size is reached. A return of 0
    // means the file shrank meanwhile, and that is refused as well.
    while (nDone < strText.size()) {
        ssize_t n = read(fd.Get(), strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseNotFound("the entry cannot be read");
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// A file name of one writer's attempt alone, beside strName: racing writers
// never touch each other's.
std::string TemporaryName(const std::string& strName, const char* lpSuffix) {
    unsigned char rcRandom[8];
    randombytes_buf(rcRandom, sizeof rcRandom);
    char szHex[sizeof rcRandom * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, rcRandom, sizeof rcRandom);
    return "." + strName + "." + szHex + lpSuffix;
}

}  // namespace

bool OccapWriteCacheFile(int nDirFd, const std::string& strName, const std::string& strText,
                         std::string& strError) {
    std::string strTemp = TemporaryName(strName, ".tmp");
    // O_EXCL makes a name clash fail instead of writing into a file that exists already.
    int fd =
        openat(nDirFd, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        strError = "cannot create a cache file: " + std::string(std::strerror(errno));
        return false;
    }
    // A file of our own making: 0600 whatever the umask took away from the owner.
    bool bOk = fchmod(fd, 0600) == 0;
    std::size_t nDone = 0;
    while (bOk && nDone < strText.size()) {
        ssize_t n = write(fd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            bOk = false;
        else
            nDone += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave strName pointing at an
    // incomplete file.
    bOk = bOk && fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; otherwise the descriptor would
    // leak.
    bOk = (close(fd) == 0) && bOk;
    if (bOk && renameat(nDirFd, strTemp.c_str(), nDirFd, strName.c_str()) == 0) return true;
    // The text is built from errno before unlinkat can change it.
    strError = "cannot write a cache file: " + std::string(std::strerror(errno));
    unlinkat(nDirFd, strTemp.c_str(), 0);
    return false;
}

// The result is the ciphertext with its 16-byte tag, in base64. The nonce is not part of it: the
// caller stores it, and must not use one twice with the same key.
std::string OccapCacheSeal(const std::string& strPlain, const std::string& strAd,
                           const unsigned char* pNonce, const unsigned char* pKey) {
    std::vector<unsigned char> rcCipher(strPlain.size() +
                                        crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long nCipher = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        rcCipher.data(), &nCipher, reinterpret_cast<const unsigned char*>(strPlain.data()),
        strPlain.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
        nullptr, pNonce, pKey);
    return OccapCacheToBase64(rcCipher.data(), static_cast<std::size_t>(nCipher));
}

bool OccapCacheOpen(const std::vector<unsigned char>& rcCipher, const std::string& strAd,
                    const unsigned char* pNonce, const unsigned char* pKey, std::string& strPlain) {
    // Anything shorter than the tag would make the subtraction below wrap around.
    if (rcCipher.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return false;
    strPlain.assign(rcCipher.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long nPlain = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(strPlain.data()), &nPlain, nullptr, rcCipher.data(),
            rcCipher.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
            pNonce, pKey) != 0) {
        sodium_memzero(strPlain.data(), strPlain.size());
        strPlain.clear();
        return false;
    }
    strPlain.resize(static_cast<std::size_t>(nPlain));
    return true;
}

void OccapCacheKeyedHash(unsigned char* pOut, std::size_t nOut, const std::string& strIn,
                         const unsigned char* pKey, std::size_t nKey) {
    OccapCacheEnsureSodium();
    crypto_generichash(pOut, nOut, reinterpret_cast<const unsigned char*>(strIn.data()),
                       strIn.size(), pKey, nKey);
}

// This is an encoding, not encryption: the secret's protection is the 0600 mode of the file and
// its private directory.
std::string OccapCacheWrapSecret(const unsigned char* p, std::size_t n) {
    return OccapCacheToBase64(p, n);
}

bool OccapCacheUnwrapSecret(const std::string& strText, std::vector<unsigned char>& rcSecret) {
    return OccapCacheFromBase64(strText, rcSecret);
}

// Returns true also when another process made the file first. Its content may then differ from
// strText, so a caller has to read back what is really there.
bool OccapCreateCacheFileOnce(int nDirFd, const std::string& strName, const std::string& strText,
                              std::string& strError) {
    const std::string strTemp = TemporaryName(strName, ".new");
    if (!OccapWriteCacheFile(nDirFd, strTemp, strText, strError)) return false;
    // A link fails when another process got there first.
    const bool bLinked = linkat(nDirFd, strTemp.c_str(), nDirFd, strName.c_str(), 0) == 0;
    // Saved before unlinkat, which may overwrite errno.
    const int nErrno = errno;
    unlinkat(nDirFd, strTemp.c_str(), 0);
    if (!bLinked && nErrno != EEXIST) {
        strError = "cannot make " + strName + ": " + std::string(std::strerror(nErrno));
        return false;
    }
    return true;
}

COccapCacheLock::~COccapCacheLock() {
    if (m_nHandle >= 0) close(static_cast<int>(m_nHandle));
}

// flock waits until the present holder lets go. The lock belongs to the open file and ends when
// the destructor closes it; the lock file itself stays in the directory.
bool COccapCacheLock::Acquire(int nDirFd, const std::string& strName, std::string& strError) {
    const int fd = openat(nDirFd, strName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        strError = "cannot lock " + strName + ": " + std::string(std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    m_nHandle = fd;
    return true;
}
