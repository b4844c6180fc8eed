/*
 * Lets a user log in without the service, from an encrypted copy of an earlier login answer. Store
 * hashes the password into a verifier, derives a key from it and seals the answer into a JSON
 * entry, one file per group and user. Login goes the other way: it checks the entry's form, age,
 * costs and lock, then the password, and only then decrypts. ChangePassword is a Login with the
 * old password followed by a Store with the new one, or a Remove when either fails. The failure
 * count lives in the entry itself, so it outlasts the process.
 */
#include "OccapLoginCache.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <optional>
#include <utility>

#include "OccapCacheFiles.h"
#include "VexoAfxCodePage.h"

using json = nlohmann::json;

void OccapStartCacheCrypto() {
    OccapCacheEnsureSodium();
}

// Only the contents are overwritten; the string keeps its length.
void OccapWipeSecret(std::string& strSecret) {
    OccapCacheWipe(strSecret.data(), strSecret.size());
}

namespace {

// Sets these entries apart from other kinds in the same directory, so that listing and pruning
// touch login entries only.
const char* const kSuffix = ".login";
// Part of the associated data and tested by HasEntryShape: after a change of this number, Login
// discards the entries written before.
const int kFormatVersion = 1;
// Costs read from an entry are never followed beyond these.
const unsigned long long kMaxOpsLimit = 64;
const size_t kMaxMemLimit = static_cast<size_t>(4) * 1024 * 1024 * 1024;

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    Raise(u"EOCCAP_ULC_NOT_FOUND", "no usable login cache entry: " + strWhy);
}

// Wipes a secret in memory when the scope ends.
template <class T>
struct CWipe {
    // A reference, so the wiper must be declared after the value it guards: it is then destroyed
    // first, while the buffer still exists.
    T& m_value;
    ~CWipe() {
        if (!m_value.empty()) OccapCacheWipe(m_value.data(), m_value.size() * sizeof(m_value[0]));
    }
};

// The associated data that ties the ciphertext to the entry's identity and costs.
std::string AssociatedData(const json& entry) {
    // The zero bytes keep neighbouring fields from running into each other. The failure count and
    // its time are left out on purpose of the format: Login rewrites them without having to seal
    // the data again. Any change to the fields, their order or their text makes existing entries
    // fail to authenticate.
    std::string s = "vexo-login-cache-" + std::to_string(kFormatVersion);
    s += '\0' + entry.at("group").get<std::string>();
    s += '\0' + entry.at("user").get<std::string>();
    s += '\0' + std::to_string(entry.at("stored").get<int64_t>());
    s += '\0' + std::to_string(entry.at("kdf_ops").get<unsigned long long>());
    s += '\0' + std::to_string(entry.at("kdf_mem").get<size_t>());
    s += '\0' + entry.at("kdf_salt").get<std::string>();
    return s;
}

std::string U8(const OccomString& s) {
    return AfxUnicodeToUtf8(s.Value());
}

OccomString U16(const std::string& s) {
    return OccomString(AfxUtf8ToUnicode(s));
}

// The values 1 to 13 of a login as an entry holds them (UTF-8 texts).
json LoginToJson(const COccapLoginAnswer& l) {
    std::vector<std::string> rcWorkgroups;
    for (const OccomString& w : l.WorkgroupKeyNames) rcWorkgroups.push_back(U8(w));
    // These names are the stored format and LoginFromJson reads the same ones, so renaming one
    // makes older entries unreadable. Note that OrmeliEncryptionKey is kept as
    // "ProductEncryptionKey".
    return json{{"GroupKeyName", U8(l.GroupKeyName)},
                {"GroupName", U8(l.GroupName)},
                {"GroupDisplayName", U8(l.GroupDisplayName)},
                {"UserKeyName", U8(l.UserKeyName)},
                {"UserName", U8(l.UserName)},
                {"UserDisplayName", U8(l.UserDisplayName)},
                {"UserAuthorityType", static_cast<int>(l.UserAuthorityType)},
                {"WorkgroupKeyNames", rcWorkgroups},
                {"LoginKey", U8(l.LoginKey)},
                {"PasswordValidDays", l.PasswordValidDays},
                {"EncryptionKey", U8(l.EncryptionKey)},
                {"DataAccessAuthority", static_cast<int>(l.DataAccessAuthority)},
                {"ProductEncryptionKey", U8(l.OrmeliEncryptionKey)}};
}

// A missing name or a value of the wrong type throws a json::exception, which Login takes as a
// damaged entry.
COccapLoginAnswer LoginFromJson(const json& j) {
    COccapLoginAnswer l;
    l.GroupKeyName = U16(j.at("GroupKeyName").get<std::string>());
    l.GroupName = U16(j.at("GroupName").get<std::string>());
    l.GroupDisplayName = U16(j.at("GroupDisplayName").get<std::string>());
    l.UserKeyName = U16(j.at("UserKeyName").get<std::string>());
    l.UserName = U16(j.at("UserName").get<std::string>());
    l.UserDisplayName = U16(j.at("UserDisplayName").get<std::string>());
    l.UserAuthorityType =
        static_cast<OwccUsrUserAuthorityType>(j.at("UserAuthorityType").get<int>());
    for (const std::string& w : j.at("WorkgroupKeyNames").get<std::vector<std::string>>())
        l.WorkgroupKeyNames.push_back(U16(w));
    l.LoginKey = U16(j.at("LoginKey").get<std::string>());
    l.PasswordValidDays = j.at("PasswordValidDays").get<int>();
    l.EncryptionKey = U16(j.at("EncryptionKey").get<std::string>());
    l.DataAccessAuthority =
        static_cast<OwccUsrDataAccessAuthorityType>(j.at("DataAccessAuthority").get<int>());
    l.OrmeliEncryptionKey = U16(j.at("ProductEncryptionKey").get<std::string>());
    return l;
}

// Store, Login, Remove and EntryPath all get the name here, so they agree on the file. The zero
// byte separates the group from the user.
std::string EntryName(const std::string& strGroupName, const std::string& strUserName) {
    return OccapCacheEntryName(strGroupName + '\0' + strUserName, kSuffix);
}

// The entry's header fields, checked for type; false when any is missing or wrong.
bool HasEntryShape(const json& e) {
    if (!e.is_object()) return false;
    // The contains test must come first: reading a missing key of a const object with [] is
    // undefined in this JSON library.
    auto str = [&](const char* k) { return e.contains(k) && e[k].is_string(); };
    auto num = [&](const char* k) { return e.contains(k) && e[k].is_number_integer(); };
    // The parser stores a negative number as signed, so a negative count or cost fails this test.
    auto unum = [&](const char* k) { return e.contains(k) && e[k].is_number_unsigned(); };
    return num("version") && e["version"].get<int>() == kFormatVersion && str("group") &&
           str("user") && num("stored") && unum("failures") && num("last_failure") &&
           str("verifier") && str("kdf_salt") && unum("kdf_ops") && unum("kdf_mem") &&
           str("nonce") && str("data");
}

// The date of an entry's text; nothing when the text is not an entry.
std::optional<int64_t> StoredTime(const std::string& strText) {
    // The last argument turns parse exceptions off. Bad text gives a discarded value, which is not
    // an object and so fails the shape test.
    json entry = json::parse(strText, nullptr, false);
    if (!HasEntryShape(entry)) return std::nullopt;
    return entry["stored"].get<int64_t>();
}

// Whether an argon2id verifier asks for no more than we are willing to spend.
bool VerifierCostIsSane(const std::string& strVerifier, unsigned long long nOps, size_t nMem) {
    const std::string strPrefix = "$argon2id$v=19$m=";
    // Other hash types and versions are refused here, because the numbers below are read from a
    // fixed place right after this prefix.
    if (strVerifier.compare(0, strPrefix.size(), strPrefix) != 0) return false;
    unsigned long long nMemKiB = 0, nT = 0;
    // For "$argon2id$v=19$m=65536,t=2,p=1$..." this reads 65536 KiB, which is 67108864 bytes, and
    // 2 passes.
    if (std::sscanf(strVerifier.c_str() + strPrefix.size(), "%llu,t=%llu", &nMemKiB, &nT) != 2)
        return false;
    return nT >= 1 && nT <= std::max<unsigned long long>(nOps, kMaxOpsLimit) &&
           nMemKiB * 1024 <= std::max<size_t>(nMem, kMaxMemLimit);
}

}  // namespace

// The attempts are raised to at least 1, because with 0 the lock test in Login would hold before
// the first try. The entry limit is at least 1 so that pruning does not take the entry Store has
// just written. The clock counts in seconds, the pause in milliseconds.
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

std::string COccapLoginCache::EntryPath(const std::string& strGroupName,
                                        const std::string& strUserName) const {
    return m_strDir + "/" + EntryName(strGroupName, strUserName);
}

// Only Store passes true; logging in and removing do not make a directory that is missing.
int COccapLoginCache::OpenDirectory(bool bCreate, std::string& strError) const {
    return OccapOpenCacheDirectory(m_strDir, bCreate, strError);
}

// The same text that Store encrypts. It holds LoginKey and the encryption keys in the clear, so
// the caller has to treat it as a secret.
std::string OccapCachedLoginToText(const COccapLoginAnswer& login) {
    return LoginToJson(login).dump();
}

// Throws a json::exception when the text does not parse or lacks a value.
COccapLoginAnswer OccapCachedLoginFromText(const std::string& strText) {
    return LoginFromJson(json::parse(strText));
}

long COccapLoginCache::DelayFor(int nFailures) const {
    // The pause doubles up to the fourth failure and then stays level: with a base of 500 ms it is
    // 500, 1000, 2000 and then 4000 ms.
    int nShift = std::clamp(nFailures - 1, 0, 3);
    return m_nFailedLoginDelayMs * (1L << nShift);
}

void COccapLoginCache::PruneOldEntries(int nDirFd) const {
    OccapPruneCacheEntries(nDirFd, kSuffix, m_nMaxEntries);
}

// Replaces an existing entry for this group and user, with the failure count back at zero, so a
// fresh store also ends a lock. Problems are returned as false with the reason in pError,
// exceptions of the standard kind included.
bool COccapLoginCache::Store(const std::string& strGroupName, const std::string& strUserName,
                             const std::string& strPassword, const COccapLoginAnswer& login,
                             std::string* pError) {
    std::string strError;
    auto fail = [&](const std::string& strWhy) {
        if (pError) *pError = strWhy;
        return false;
    };
    try {
        OccapCacheEnsureSodium();
        COccapCacheFd dir(OpenDirectory(true, strError));
        if (dir.Get() < 0) return fail(strError);

        std::string strVerifier;
        if (!OccapCacheMakeVerifier(strPassword, m_nOpsLimit, m_nMemLimit, strVerifier))
            return fail("the verifier cannot be made (out of memory?)");
        // This salt is for the encryption key only; the verifier carries its own. The hash kept in
        // the file is therefore not the key that opens the data.
        unsigned char rcSalt[OCCAP_CACHE_SALT_BYTES];
        OccapCacheRandom(rcSalt, sizeof rcSalt);
        unsigned char rcNonce[OCCAP_CACHE_NONCE_BYTES];
        OccapCacheRandom(rcNonce, sizeof rcNonce);

        json entry = {{"version", kFormatVersion},
                      {"group", strGroupName},
                      {"user", strUserName},
                      {"stored", m_fnNow()},
                      {"failures", 0u},
                      {"last_failure", 0},
                      {"verifier", strVerifier},
                      {"kdf_salt", OccapCacheToBase64(rcSalt, sizeof rcSalt)},
                      {"kdf_ops", m_nOpsLimit},
                      {"kdf_mem", m_nMemLimit},
                      {"nonce", OccapCacheToBase64(rcNonce, sizeof rcNonce)},
                      {"data", ""}};

        std::vector<unsigned char> rcKey(OCCAP_CACHE_KEY_BYTES);
        // The wipers cover the early returns and exceptions below as well as the normal end.
        CWipe<std::vector<unsigned char>> wipeKey{rcKey};
        if (!OccapCacheDeriveKey(rcKey.data(), rcKey.size(), strPassword, rcSalt, m_nOpsLimit,
                                 m_nMemLimit))
            return fail("the key cannot be derived (out of memory?)");
        std::string strPlain = LoginToJson(login).dump();
        CWipe<std::string> wipePlain{strPlain};
        // The header fields must be final by now, since AssociatedData reads them from the entry.
        // "data" is not among them and can be filled in last.
        entry["data"] = OccapCacheSeal(strPlain, AssociatedData(entry), rcNonce, rcKey.data());

        if (!OccapWriteCacheFile(dir.Get(), EntryName(strGroupName, strUserName), entry.dump(),
                                 strError))
            return fail(strError);
        PruneOldEntries(dir.Get());
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Looks at form and date only. The entry may still be locked or belong to another user, so true
// does not promise that a login will work.
bool COccapLoginCache::Exists() {
    return OccapAnyCurrentCacheEntry(m_strDir, kSuffix, m_fnNow(), m_nExpiryDays, StoredTime);
}

// Returns the stored answer or throws. An entry found unusable is removed on the way; one that is
// locked or met with a wrong password stays, because its failure count must survive.
COccapLoginAnswer COccapLoginCache::Login(const std::string& strGroupName,
                                          const std::string& strUserName,
                                          const std::string& strPassword) {
    OccapCacheEnsureSodium();
    std::string strError;
    COccapCacheFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) RaiseNotFound(strError);
    const std::string strName = EntryName(strGroupName, strUserName);
    std::string strText;
    if (!OccapReadCacheFile(dir.Get(), strName, strText))
        RaiseNotFound("none for this group and user");

    // Does not return, since RaiseNotFound throws. The code after each use relies on that and
    // takes the tested condition as settled.
    auto discard = [&](const std::string& strWhy) {
        OccapRemoveCacheFile(dir.Get(), strName);
        RaiseNotFound(strWhy);
    };
    json entry = json::parse(strText, nullptr, false);
    // The file name is only a hash of the names, so the names inside the entry are compared too.
    if (!HasEntryShape(entry) || entry["group"].get<std::string>() != strGroupName ||
        entry["user"].get<std::string>() != strUserName)
        discard("the entry is damaged and was removed");

    // One reading of the clock serves the age, the lock and the time of a new failure.
    const int64_t nNow = m_fnNow();
    // With 30 days allowed, an entry is still current at exactly 2592000 seconds and expired one
    // second later.
    const EOccapCacheAge eAge =
        OccapCacheEntryAge(entry["stored"].get<int64_t>(), nNow, m_nExpiryDays);
    if (eAge == EOccapCacheAge::Future) discard("the entry is dated in the future and was removed");
    if (eAge == EOccapCacheAge::Expired) discard("the entry has expired and was removed");

    // The costs come from the entry and not from the settings, so entries made before a settings
    // change still open. They are tested before any hashing, as nothing in the file has been
    // authenticated yet.
    const unsigned long long nOps = entry["kdf_ops"].get<unsigned long long>();
    const size_t nMem = entry["kdf_mem"].get<size_t>();
    const std::string strVerifier = entry["verifier"].get<std::string>();
    if (nOps < 1 || nOps > std::max(m_nOpsLimit, kMaxOpsLimit) ||
        nMem > std::max(m_nMemLimit, kMaxMemLimit) || nMem < OCCAP_CACHE_MIN_MEMLIMIT ||
        !VerifierCostIsSane(strVerifier, m_nOpsLimit, m_nMemLimit))
        discard("the entry asks for an unreasonable hash cost and was removed");

    unsigned long long nFailures = entry["failures"].get<unsigned long long>();
    const int64_t nLastFailure = entry["last_failure"].get<int64_t>();
    // The lock comes before the password check, so even the right password is refused. With 15
    // minutes and a last failure at second 1000, tries are refused until second 1900. The count is
    // not reset then: another wrong password locks again at once. With 0 minutes the lock does not
    // run out by time.
    if (nFailures >= static_cast<unsigned long long>(m_nFailedLoginAttempts)) {
        bool bStillLocked = m_nLockoutMinutes == 0 ||
                            nNow - nLastFailure < static_cast<int64_t>(m_nLockoutMinutes) * 60;
        if (bStillLocked)
            Raise(u"EOWCC_LOCKED_ACCOUNT",
                  "too many wrong passwords for the login cache; log in online or wait");
    }

    if (!OccapCacheCheckVerifier(strVerifier, strPassword)) {
        // Counted before the pause, so that ending the process does not undo it.
        ++nFailures;
        // "stored" keeps its value, so failed tries do not extend the entry's life.
        entry["failures"] = nFailures;
        entry["last_failure"] = nNow;
        OccapWriteCacheFile(dir.Get(), strName, entry.dump(), strError);
        // The cap keeps the cast to int in range; the pause has stopped growing long before 64.
        m_fnSleep(DelayFor(static_cast<int>(std::min<unsigned long long>(nFailures, 64))));
        Raise(u"EOWCC_INVALID_PASSWORD", "the password does not match the login cache");
    }

    std::vector<unsigned char> rcSalt, rcNonce, rcCipher;
    // The exact sizes matter because the salt and the nonce are passed on as bare pointers without
    // a length.
    if (!OccapCacheFromBase64(entry["kdf_salt"].get<std::string>(), rcSalt) ||
        rcSalt.size() != OCCAP_CACHE_SALT_BYTES ||
        !OccapCacheFromBase64(entry["nonce"].get<std::string>(), rcNonce) ||
        rcNonce.size() != OCCAP_CACHE_NONCE_BYTES ||
        !OccapCacheFromBase64(entry["data"].get<std::string>(), rcCipher) ||
        rcCipher.size() < OCCAP_CACHE_TAG_BYTES)
        discard("the entry is damaged and was removed");

    std::vector<unsigned char> rcKey(OCCAP_CACHE_KEY_BYTES);
    CWipe<std::vector<unsigned char>> wipeKey{rcKey};
    // Running out of memory says nothing against the entry, so it is kept and a later try may
    // succeed.
    if (!OccapCacheDeriveKey(rcKey.data(), rcKey.size(), strPassword, rcSalt.data(), nOps, nMem))
        throw OccapClientException("the login cache key cannot be derived (out of memory?)");
    std::string strPlain;
    CWipe<std::string> wipePlain{strPlain};
    // Fails when the ciphertext or any header field in the associated data was altered, for
    // example a "stored" date moved forward to escape expiry.
    if (!OccapCacheOpen(rcCipher, AssociatedData(entry), rcNonce.data(), rcKey.data(), strPlain))
        discard("the entry does not authenticate and was removed");

    COccapLoginAnswer login;
    try {
        login = LoginFromJson(json::parse(strPlain));
    } catch (const json::exception&) {
        discard("the entry's content is damaged and was removed");
    }
    // The count is cleared only after the entry has opened completely, and the file is left alone
    // when there is nothing to clear.
    if (nFailures != 0) {
        entry["failures"] = 0u;
        entry["last_failure"] = 0;
        OccapWriteCacheFile(dir.Get(), strName, entry.dump(), strError);
    }
    return login;
}

// True does not mean that an entry for the new password exists: it also comes back when Login
// threw and Remove succeeded. Store dates the new entry now, so its expiry period starts again.
bool COccapLoginCache::ChangePassword(const std::string& strGroupName,
                                      const std::string& strUserName,
                                      const std::string& strOldPassword,
                                      const std::string& strNewPassword, std::string* pError) {
    COccapLoginAnswer login;
    try {
        login = Login(strGroupName, strUserName, strOldPassword);
    } catch (const std::exception&) {
        // None, expired, locked or under another password: nothing to carry
        // over, and nothing that may keep opening with an old password.
        return Remove(strGroupName, strUserName, pError);
    }
    // pError keeps the reason from Store, because the Remove below is called without it.
    if (Store(strGroupName, strUserName, strNewPassword, login, pError)) return true;
    // Never leave the old password working offline.
    Remove(strGroupName, strUserName);
    return false;
}

// Removing an entry that does not exist counts as success, so the call can be repeated. pError is
// written only on failure.
bool COccapLoginCache::Remove(const std::string& strGroupName, const std::string& strUserName,
                              std::string* pError) {
    std::string strError;
    COccapCacheFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) return true;  // no cache directory: no entry
    std::string strWhy;
    if (OccapRemoveCacheFile(dir.Get(), EntryName(strGroupName, strUserName), &strWhy)) return true;
    if (pError) *pError = "cannot remove the login cache entry: " + strWhy;
    return false;
}
