// The SSO login cache on Windows, until its files and the SAML verifier are
// built there: no entry is written, none is found, and a cache login says so.
#include "OccapSsoCache.h"

COccapSsoCache::COccapSsoCache(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir),
      m_nExpiryDays(settings.m_nCacheExpiryDays),
      m_nMaxEntries(settings.m_nCacheMaxEntries) {}

bool COccapSsoCache::Store(const std::string&, const std::string&, const std::string&,
                           const COccapSsoTrust&, const COccapLoginAnswer&, std::string* pError) {
    if (pError) *pError = "the SSO login cache is not available on Windows in this version";
    return false;
}

bool COccapSsoCache::Exists() {
    return false;
}

COccapLoginAnswer COccapSsoCache::Login(const std::string&, const std::string&,
                                        const std::string&) {
    throw OccomException(u"EOCCAP_ULC_NOT_FOUND",
                         u"no SSO login cache: the SSO login cache is not available on Windows in "
                         u"this version");
}

bool COccapSsoCache::FindAudience(const std::string&, const std::string&, const std::string&,
                                  std::time_t, std::string&) {
    return false;
}

std::string COccapSsoCache::EntryPath(const std::string&, const std::string&) const {
    return {};
}
