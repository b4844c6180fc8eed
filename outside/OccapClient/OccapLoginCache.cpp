#include "OccapLoginCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "VexoAfxCodePage.h"

using json = nlohmann::json;

namespace {

const char* const kSuffix = ".login";
const size_t kMaxEntryBytes = size_t{256} * 1024;
const int kFormatVersion = 1;
// Entries dated further ahead than this are not believed (a clock set back).
const int64_t kFutureSlackSeconds = 86400;
// Costs read from an entry are never followed beyond these.
const unsigned long long kMaxOpsLimit = 64;
// 4 GiB. The cast comes first so that the product is not computed in int.
const size_t kMaxMemLimit = static_cast<size_t>(4) * 1024 * 1024 * 1024;

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

// The different reasons share one code, so a caller can tell them apart by the message alone.
[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    Raise(u"EOCCAP_ULC_NOT_FOUND", "no usable login cache entry: " + strWhy);
}

void EnsureSodium() {
    static const int s_nInit = sodium_init();
    if (s_nInit < 0) throw OccapClientException("libsodium cannot start");
}

std::string ToBase64(const unsigned char* p, size_t n) {
    std::string s(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    s.resize(std::strlen(s.c_str()));
    return s;
}

bool FromBase64(const std::string& s, std::vector<unsigned char>& out) {
    out.assign(s.size(), 0);
    size_t n = 0;
    if (sodium_base642bin(out.data(), out.size(), s.c_str(), s.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(n);
    return true;
}

// Wipes a secret in memory when the scope ends.
template <class T>
struct CWipe {
    // The secret must be declared before its CWipe: locals are destroyed in reverse order, so the
    // wipe runs while the buffer still exists.
    T& m_value;
    ~CWipe() {
        if (!m_value.empty()) sodium_memzero(m_value.data(), m_value.size() * sizeof(m_value[0]));
    }
};

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The associated data that ties the ciphertext to the entry's identity and costs.
std::string AssociatedData(const json& entry) {
    // Store and Login must build the same bytes here, or the entry does not open. The fields
    // failures and last_failure are left out, which lets Login rewrite them without sealing the
    // data again.
    std::string s = "vexo-login-cache-" + std::to_string(kFormatVersion);
    // The zero byte keeps neighbouring fields apart: group "ab" with user "c" differs from "a"
    // with "bc".
    s += '\0' + entry.at("group").get<std::string>();
    s += '\0' + entry.at("user").get<std::string>();
    s += '\0' + std::to_string(entry.at("stored").get<int64_t>());
    s += '\0' + std::to_string(entry.at("kdf_ops").get<unsigned long long>());
    s += '\0' + std::to_string(entry.at("kdf_mem").get<size_t>());
    s += '\0' + entry.at("kdf_salt").get<std::string>();
    return s;
}

json LoginToJson(const COccapCachedLogin& l) {
    return json{{"GroupKeyName", l.m_strGroupKeyName},
                {"GroupName", l.m_strGroupName},
                {"GroupDisplayName", l.m_strGroupDisplayName},
                {"UserKeyName", l.m_strUserKeyName},
                {"UserName", l.m_strUserName},
                {"UserDisplayName", l.m_strUserDisplayName},
                {"UserAuthorityType", l.m_nUserAuthorityType},
                {"WorkgroupKeyNames", l.m_rcWorkgroupKeyNames},
                {"LoginKey", l.m_strLoginKey},
                {"PasswordValidDays", l.m_nPasswordValidDays},
                {"EncryptionKey", l.m_strEncryptionKey},
                {"DataAccessAuthority", l.m_nDataAccessAuthority},
                {"ProductEncryptionKey", l.m_strOrmeliEncryptionKey}};
}

COccapCachedLogin LoginFromJson(const json& j) {
    COccapCachedLogin l;
    l.m_strGroupKeyName = j.at("GroupKeyName").get<std::string>();
    l.m_strGroupName = j.at("GroupName").get<std::string>();
    l.m_strGroupDisplayName = j.at("GroupDisplayName").get<std::string>();
    l.m_strUserKeyName = j.at("UserKeyName").get<std::string>();
    l.m_strUserName = j.at("UserName").get<std::string>();
    l.m_strUserDisplayName = j.at("UserDisplayName").get<std::string>();
    l.m_nUserAuthorityType = j.at("UserAuthorityType").get<int>();
    l.m_rcWorkgroupKeyNames = j.at("WorkgroupKeyNames").get<std::vector<std::string>>();
    l.m_strLoginKey = j.at("LoginKey").get<std::string>();
    l.m_nPasswordValidDays = j.at("PasswordValidDays").get<int>();
    l.m_strEncryptionKey = j.at("EncryptionKey").get<std::string>();
    l.m_nDataAccessAuthority = j.at("DataAccessAuthority").get<int>();
    l.m_strOrmeliEncryptionKey = j.at("ProductEncryptionKey").get<std::string>();
    return l;
}

// Reads a private regular file of ours below nDirFd. false when it is missing;
// throws a refusal when it exists but cannot be trusted.
bool ReadPrivateFile(int nDirFd, const std::string& strName, std::string& strText) {
    CFd fd(openat(nDirFd, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return false;
        RaiseNotFound("the entry cannot be opened (" + std::string(std::strerror(errno)) + ")");
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        RaiseNotFound("the entry is not a regular file");
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        RaiseNotFound("the entry is not private to this user");
    if (static_cast<size_t>(st.st_size) > kMaxEntryBytes) RaiseNotFound("the entry is too large");
    strText.assign(static_cast<size_t>(st.st_size), '\0');
    size_t nDone = 0;
    while (nDone < strText.size()) {
        ssize_t n = read(fd.Get(), strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseNotFound("the entry cannot be read");
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// Writes the file through a private temporary and a rename, so that readers
// see the old entry or the new one, never a part.
bool WritePrivateFile(int nDirFd, const std::string& strName, const std::string& strText,
                      std::string& strError) {
    unsigned char rcRandom[8];
    randombytes_buf(rcRandom, sizeof rcRandom);
    char szHex[sizeof rcRandom * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, rcRandom, sizeof rcRandom);
    std::string strTemp = "." + strName + "." + szHex + ".tmp";
    int fd =
        openat(nDirFd, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        strError = "cannot create a cache file: " + std::string(std::strerror(errno));
        return false;
    }
    bool bOk = fchmod(fd, 0600) == 0;
    size_t nDone = 0;
    while (bOk && nDone < strText.size()) {
        ssize_t n = write(fd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            bOk = false;
        else
            nDone += static_cast<size_t>(n);
    }
    bOk = bOk && fsync(fd) == 0;
    bOk = (close(fd) == 0) && bOk;
    if (bOk && renameat(nDirFd, strTemp.c_str(), nDirFd, strName.c_str()) == 0) return true;
    strError = "cannot write a cache file: " + std::string(std::strerror(errno));
    unlinkat(nDirFd, strTemp.c_str(), 0);
    return false;
}

std::string EntryName(const std::string& strGroupName, const std::string& strUserName) {
    EnsureSodium();
    std::string strId = strGroupName + '\0' + strUserName;
    unsigned char rcHash[16];
    crypto_generichash(rcHash, sizeof rcHash, reinterpret_cast<const unsigned char*>(strId.data()),
                       strId.size(), nullptr, 0);
    char szHex[sizeof rcHash * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, rcHash, sizeof rcHash);
    return std::string(szHex) + kSuffix;
}

bool IsEntryName(const char* lpName) {
    size_t n = std::strlen(lpName);
    size_t nSuffix = std::strlen(kSuffix);
    return n == 32 + nSuffix && std::strcmp(lpName + 32, kSuffix) == 0 && lpName[0] != '.';
}

// The entry's header fields, checked for type; false when any is missing or wrong.
bool HasEntryShape(const json& e) {
    // A failed parse gives a discarded value, which is no object and stops here. The later get
    // calls in Login and StoredTime rely on these checks.
    if (!e.is_object()) return false;
    auto str = [&](const char* k) { return e.contains(k) && e[k].is_string(); };
    auto num = [&](const char* k) { return e.contains(k) && e[k].is_number_integer(); };
    // A parsed number without a minus sign counts as unsigned, so this refuses -1 where num
    // accepts it.
    auto unum = [&](const char* k) { return e.contains(k) && e[k].is_number_unsigned(); };
    return num("version") && e["version"].get<int>() == kFormatVersion && str("group") &&
           str("user") && num("stored") && unum("failures") && num("last_failure") &&
           str("verifier") && str("kdf_salt") && unum("kdf_ops") && unum("kdf_mem") &&
           str("nonce") && str("data");
}

// Whether an argon2id verifier asks for no more than we are willing to spend.
bool VerifierCostIsSane(const std::string& strVerifier, unsigned long long nOps, size_t nMem) {
    // The verifier carries its own costs, and crypto_pwhash_str_verify follows those rather than
    // kdf_ops and kdf_mem. They therefore have to be read from its text before it is used.
    // "$argon2id$v=19$m=65536,t=2,p=1$" gives 65536 KiB, which is 64 MiB, and 2 passes.
    const std::string strPrefix = "$argon2id$v=19$m=";
    if (strVerifier.compare(0, strPrefix.size(), strPrefix) != 0) return false;
    unsigned long long nMemKiB = 0, nT = 0;
    if (std::sscanf(strVerifier.c_str() + strPrefix.size(), "%llu,t=%llu", &nMemKiB, &nT) != 2)
        return false;
    // The larger of setting and fixed limit counts, so entries written under a setting above the
    // fixed limit can still be read. m is in KiB and nMem in bytes, hence the 1024.
    return nT >= 1 && nT <= std::max<unsigned long long>(nOps, kMaxOpsLimit) &&
           nMemKiB * 1024 <= std::max<size_t>(nMem, kMaxMemLimit);
}

}  // namespace

// At least one attempt is allowed: with 0, Login would find an entry without failures already
// locked. The clock counts whole seconds since 1970 and can be replaced, like the pause, through
// the setters.
COccapLoginCache::COccapLoginCache(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir),
      m_nExpiryDays(settings.m_nCacheExpiryDays),
      m_nFailedLoginAttempts(std::max(1, settings.m_nCacheFailedLoginAttempts)),
      m_nLockoutMinutes(settings.m_nCacheLockoutMinutes),
      m_nFailedLoginDelayMs(settings.m_nCacheFailedLoginDelayMs),
      m_nMaxEntries(std::max(1, settings.m_nCacheMaxEntries)),
      m_nOpsLimit(settings.m_nCacheHashOpsLimit),
      m_nMemLimit(settings.m_nCacheHashMemLimitBytes),
      m_fnNow([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_fnSleep([](long n) { std::this_thread::sleep_for(std::chrono::milliseconds(n)); }) {}

// Builds the path as text and touches no file. Store, Login and Remove work from an open directory
// and the bare name instead.
std::string COccapLoginCache::EntryPath(const std::string& strGroupName,
                                        const std::string& strUserName) const {
    return m_strDir + "/" + EntryName(strGroupName, strUserName);
}

// A negative result means failure, with the reason in strError. Store asks for the directory to be
// created; Login and Remove do not.
int COccapLoginCache::OpenDirectory(bool bCreate, std::string& strError) const {
    return OccapOpenCacheDirectory(m_strDir, bCreate, strError);
}

bool OccapReadCacheFile(int nDirFd, const std::string& strName, std::string& strText) {
    return ReadPrivateFile(nDirFd, strName, strText);
}

bool OccapWriteCacheFile(int nDirFd, const std::string& strName, const std::string& strText,
                         std::string& strError) {
    return WritePrivateFile(nDirFd, strName, strText, strError);
}

std::string OccapCachedLoginToText(const COccapCachedLogin& login) {
    return LoginToJson(login).dump();
}

COccapCachedLogin OccapCachedLoginFromText(const std::string& strText) {
    return LoginFromJson(json::parse(strText));
}

int OccapOpenCacheDirectory(const std::string& strDir, bool bCreate, std::string& strError) {
    if (strDir.empty() || strDir[0] != '/') {
        strError = "no login cache directory is configured";
        return -1;
    }
    if (bCreate) {
        // Every missing part is made private; existing parents are left as they are.
        for (size_t nPos = 1; nPos != std::string::npos;) {
            nPos = strDir.find('/', nPos + 1);
            std::string strPart = strDir.substr(0, nPos);
            if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
                strError = "cannot make " + strPart + ": " + std::strerror(errno);
                return -1;
            }
        }
    }
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        strError = "cannot open " + strDir + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        strError = strDir + " is not a directory of this user";
        return -1;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        close(fd);
        strError = strDir + " cannot be made private";
        return -1;
    }
    return fd;
}

long COccapLoginCache::DelayFor(int nFailures) const {
    // Doubles the pause up to the fourth failure and then holds it. With a base of 500 ms the
    // pauses are 500, 1000, 2000, 4000 and again 4000.
    int nShift = std::clamp(nFailures - 1, 0, 3);
    return m_nFailedLoginDelayMs * (1L << nShift);
}

void COccapLoginCache::PruneOldEntries(int nDirFd) const {
    int fdList = dup(nDirFd);
    if (fdList < 0) return;
    DIR* pDir = fdopendir(fdList);
    if (!pDir) {
        close(fdList);
        return;
    }
    std::vector<std::pair<int64_t, std::string>> rcEntries;
    while (struct dirent* p = readdir(pDir)) {
        if (!IsEntryName(p->d_name)) continue;
        struct stat st {};
        if (fstatat(nDirFd, p->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            rcEntries.emplace_back(static_cast<int64_t>(st.st_mtime), p->d_name);
    }
    closedir(pDir);
    if (rcEntries.size() <= static_cast<size_t>(m_nMaxEntries)) return;
    std::sort(rcEntries.begin(), rcEntries.end());
    size_t nExcess = rcEntries.size() - static_cast<size_t>(m_nMaxEntries);
    for (size_t i = 0; i < nExcess; ++i) unlinkat(nDirFd, rcEntries[i].second.c_str(), 0);
}

bool COccapLoginCache::Store(const std::string& strGroupName, const std::string& strUserName,
                             const std::string& strPassword, const COccapCachedLogin& login,
                             std::string* pError) {
    std::string strError;
    auto fail = [&](const std::string& strWhy) {
        if (pError) *pError = strWhy;
        return false;
    };
    try {
        EnsureSodium();
        CFd dir(OpenDirectory(true, strError));
        if (dir.Get() < 0) return fail(strError);

        char szVerifier[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(szVerifier, strPassword.data(), strPassword.size(), m_nOpsLimit,
                                  m_nMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return fail("the verifier cannot be made (out of memory?)");
        unsigned char rcSalt[crypto_pwhash_SALTBYTES];
        randombytes_buf(rcSalt, sizeof rcSalt);
        unsigned char rcNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        randombytes_buf(rcNonce, sizeof rcNonce);

        json entry = {{"version", kFormatVersion},
                      {"group", strGroupName},
                      {"user", strUserName},
                      {"stored", m_fnNow()},
                      {"failures", 0u},
                      {"last_failure", 0},
                      {"verifier", std::string(szVerifier)},
                      {"kdf_salt", ToBase64(rcSalt, sizeof rcSalt)},
                      {"kdf_ops", m_nOpsLimit},
                      {"kdf_mem", m_nMemLimit},
                      {"nonce", ToBase64(rcNonce, sizeof rcNonce)},
                      {"data", ""}};

        std::vector<unsigned char> rcKey(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
        CWipe<std::vector<unsigned char>> wipeKey{rcKey};
        if (crypto_pwhash(rcKey.data(), rcKey.size(), strPassword.data(), strPassword.size(),
                          rcSalt, m_nOpsLimit, m_nMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return fail("the key cannot be derived (out of memory?)");
        std::string strPlain = LoginToJson(login).dump();
        CWipe<std::string> wipePlain{strPlain};
        std::string strAd = AssociatedData(entry);
        std::vector<unsigned char> rcCipher(strPlain.size() +
                                            crypto_aead_xchacha20poly1305_ietf_ABYTES);
        unsigned long long nCipher = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            rcCipher.data(), &nCipher, reinterpret_cast<const unsigned char*>(strPlain.data()),
            strPlain.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
            nullptr, rcNonce, rcKey.data());
        entry["data"] = ToBase64(rcCipher.data(), static_cast<size_t>(nCipher));

        if (!WritePrivateFile(dir.Get(), EntryName(strGroupName, strUserName), entry.dump(),
                              strError))
            return fail(strError);
        PruneOldEntries(dir.Get());
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool COccapLoginCache::Exists() {
    std::string strError;
    CFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) return false;
    int fdList = dup(dir.Get());
    if (fdList < 0) return false;
    DIR* pDir = fdopendir(fdList);
    if (!pDir) {
        close(fdList);
        return false;
    }
    std::vector<std::string> rcNames;
    while (struct dirent* p = readdir(pDir))
        if (IsEntryName(p->d_name)) rcNames.push_back(p->d_name);
    closedir(pDir);
    int64_t nNow = m_fnNow();
    for (const std::string& strName : rcNames) {
        try {
            std::string strText;
            if (!ReadPrivateFile(dir.Get(), strName, strText)) continue;
            json entry = json::parse(strText, nullptr, false);
            if (!HasEntryShape(entry)) continue;
            int64_t nAge = nNow - entry["stored"].get<int64_t>();
            if (nAge < -kFutureSlackSeconds) continue;
            if (m_nExpiryDays > 0 && nAge > static_cast<int64_t>(m_nExpiryDays) * 86400) continue;
            return true;
        } catch (const std::exception&) {
            continue;  // an entry that cannot be trusted does not count
        }
    }
    return false;
}

COccapCachedLogin COccapLoginCache::Login(const std::string& strGroupName,
                                          const std::string& strUserName,
                                          const std::string& strPassword) {
    EnsureSodium();
    std::string strError;
    CFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) RaiseNotFound(strError);
    const std::string strName = EntryName(strGroupName, strUserName);
    std::string strText;
    if (!ReadPrivateFile(dir.Get(), strName, strText))
        RaiseNotFound("none for this group and user");

    auto discard = [&](const std::string& strWhy) {
        unlinkat(dir.Get(), strName.c_str(), 0);
        RaiseNotFound(strWhy);
    };
    json entry = json::parse(strText, nullptr, false);
    if (!HasEntryShape(entry) || entry["group"].get<std::string>() != strGroupName ||
        entry["user"].get<std::string>() != strUserName)
        discard("the entry is damaged and was removed");

    const int64_t nNow = m_fnNow();
    const int64_t nAge = nNow - entry["stored"].get<int64_t>();
    if (nAge < -kFutureSlackSeconds) discard("the entry is dated in the future and was removed");
    if (m_nExpiryDays > 0 && nAge > static_cast<int64_t>(m_nExpiryDays) * 86400)
        discard("the entry has expired and was removed");

    const unsigned long long nOps = entry["kdf_ops"].get<unsigned long long>();
    const size_t nMem = entry["kdf_mem"].get<size_t>();
    const std::string strVerifier = entry["verifier"].get<std::string>();
    if (nOps < 1 || nOps > std::max(m_nOpsLimit, kMaxOpsLimit) ||
        nMem > std::max(m_nMemLimit, kMaxMemLimit) || nMem < crypto_pwhash_MEMLIMIT_MIN ||
        !VerifierCostIsSane(strVerifier, m_nOpsLimit, m_nMemLimit))
        discard("the entry asks for an unreasonable hash cost and was removed");

    unsigned long long nFailures = entry["failures"].get<unsigned long long>();
    const int64_t nLastFailure = entry["last_failure"].get<int64_t>();
    if (nFailures >= static_cast<unsigned long long>(m_nFailedLoginAttempts)) {
        bool bStillLocked = m_nLockoutMinutes == 0 ||
                            nNow - nLastFailure < static_cast<int64_t>(m_nLockoutMinutes) * 60;
        if (bStillLocked)
            Raise(u"EOWCC_LOCKED_ACCOUNT",
                  "too many wrong passwords for the login cache; log in online or wait");
    }

    if (crypto_pwhash_str_verify(strVerifier.c_str(), strPassword.data(), strPassword.size()) !=
        0) {
        // Counted before the pause, so that ending the process does not undo it.
        ++nFailures;
        entry["failures"] = nFailures;
        entry["last_failure"] = nNow;
        WritePrivateFile(dir.Get(), strName, entry.dump(), strError);
        m_fnSleep(DelayFor(static_cast<int>(std::min<unsigned long long>(nFailures, 64))));
        Raise(u"EOWCC_INVALID_PASSWORD", "the password does not match the login cache");
    }

    std::vector<unsigned char> rcSalt, rcNonce, rcCipher;
    if (!FromBase64(entry["kdf_salt"].get<std::string>(), rcSalt) ||
        rcSalt.size() != crypto_pwhash_SALTBYTES ||
        !FromBase64(entry["nonce"].get<std::string>(), rcNonce) ||
        rcNonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
        !FromBase64(entry["data"].get<std::string>(), rcCipher) ||
        rcCipher.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        discard("the entry is damaged and was removed");

    std::vector<unsigned char> rcKey(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    CWipe<std::vector<unsigned char>> wipeKey{rcKey};
    if (crypto_pwhash(rcKey.data(), rcKey.size(), strPassword.data(), strPassword.size(),
                      rcSalt.data(), nOps, nMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw OccapClientException("the login cache key cannot be derived (out of memory?)");
    std::string strAd = AssociatedData(entry);
    std::string strPlain(rcCipher.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    CWipe<std::string> wipePlain{strPlain};
    unsigned long long nPlain = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(strPlain.data()), &nPlain, nullptr, rcCipher.data(),
            rcCipher.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
            rcNonce.data(), rcKey.data()) != 0)
        discard("the entry does not authenticate and was removed");
    strPlain.resize(static_cast<size_t>(nPlain));

    COccapCachedLogin login;
    try {
        login = LoginFromJson(json::parse(strPlain));
    } catch (const json::exception&) {
        discard("the entry's content is damaged and was removed");
    }
    if (nFailures != 0) {
        entry["failures"] = 0u;
        entry["last_failure"] = 0;
        WritePrivateFile(dir.Get(), strName, entry.dump(), strError);
    }
    return login;
}

bool COccapLoginCache::ChangePassword(const std::string& strGroupName,
                                      const std::string& strUserName,
                                      const std::string& strOldPassword,
                                      const std::string& strNewPassword, std::string* pError) {
    COccapCachedLogin login;
    try {
        login = Login(strGroupName, strUserName, strOldPassword);
    } catch (const std::exception&) {
        // None, expired, locked or under another password: nothing to carry
        // over, and nothing that may keep opening with an old password.
        return Remove(strGroupName, strUserName, pError);
    }
    if (Store(strGroupName, strUserName, strNewPassword, login, pError)) return true;
    // Never leave the old password working offline.
    Remove(strGroupName, strUserName);
    return false;
}

bool COccapLoginCache::Remove(const std::string& strGroupName, const std::string& strUserName,
                              std::string* pError) {
    std::string strError;
    CFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) return true;  // no cache directory: no entry
    if (unlinkat(dir.Get(), EntryName(strGroupName, strUserName).c_str(), 0) == 0 ||
        errno == ENOENT)
        return true;
    if (pError)
        *pError = "cannot remove the login cache entry: " + std::string(std::strerror(errno));
    return false;
}
