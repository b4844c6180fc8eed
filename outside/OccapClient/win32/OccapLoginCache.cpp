// The password login cache on Windows, until its files are built there: no
// entry is written, none is found, and a cache login says so. The online
// logins do not depend on it.
#include "OccapLoginCache.h"

#include <windows.h>

namespace {

// Shared by Store and nothing else here: the exception in Login needs a UTF-16 text and so spells
// out the same words itself.
const char* const kNotBuilt = "the login cache is not available on Windows in this version";

}  // namespace

void OccapStartCacheCrypto() {}

// SecureZeroMemory is used because a compiler may drop a plain memset on a buffer that is not read
// again. The string keeps its length afterwards and holds that many NUL bytes.
void OccapWipeSecret(std::string& strSecret) {
    SecureZeroMemory(strSecret.data(), strSecret.size());
}

COccapLoginCache::COccapLoginCache(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir),
      m_nExpiryDays(settings.m_nCacheExpiryDays),
      m_nFailedLoginAttempts(settings.m_nCacheFailedLoginAttempts),
      m_nLockoutMinutes(settings.m_nCacheLockoutMinutes),
      m_nFailedLoginDelayMs(settings.m_nCacheFailedLoginDelayMs),
      m_nMaxEntries(settings.m_nCacheMaxEntries),
      m_nOpsLimit(settings.m_nCacheHashOpsLimit),
      m_nMemLimit(settings.m_nCacheHashMemLimitBytes) {}

bool COccapLoginCache::Store(const std::string&, const std::string&, const std::string&,
                             const COccapLoginAnswer&, std::string* pError) {
    // pError is optional, so a caller that passes null learns of the failure from the return value
    // alone.
    if (pError) *pError = kNotBuilt;
    return false;
}

bool COccapLoginCache::Exists() {
    return false;
}

// Throws on every call, whatever the arguments, so no caller ever receives an answer object from
// here.
COccapLoginAnswer COccapLoginCache::Login(const std::string&, const std::string&,
                                          const std::string&) {
    throw OccomException(u"EOCCAP_ULC_NOT_FOUND",
                         u"no login cache: the login cache is not available on Windows in this "
                         u"version");
}

// Reports success because Store writes no entry, so none can be left holding the old password.
bool COccapLoginCache::ChangePassword(const std::string&, const std::string&, const std::string&,
                                      const std::string&, std::string*) {
    return true;
}

// Succeeds for the same reason: the entry to be removed is already absent.
bool COccapLoginCache::Remove(const std::string&, const std::string&, std::string*) {
    return true;
}

std::string COccapLoginCache::EntryPath(const std::string&, const std::string&) const {
    return {};
}
