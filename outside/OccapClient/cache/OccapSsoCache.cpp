// The SSO login cache, one source for both systems: the files, the key file's
// wrapping (DPAPI on Windows) and the cryptography come from OccapCacheFiles.h.
#include "OccapSsoCache.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "OccapCacheFiles.h"
#include "OccapSaml.h"
#include "VexoAfxCodePage.h"

using json = nlohmann::json;

namespace {

const char* const kSuffix = ".sso";
const char* const kKeyFile = "sso.key";
const char* const kReplayFile = "sso-replay";
const char* const kReplayLock = "sso-replay.lock";
const int kFormatVersion = 1;
// Assertion ids kept at once; when full of live ids, offline SSO logins are
// refused rather than an id forgotten.
const std::size_t kMaxReplayIds = 4096;
const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";

[[noreturn]] void Raise(const std::string& strCode, const std::string& strMessage) {
    throw OccomException(AfxUtf8ToUnicode(strCode), AfxUtf8ToUnicode(strMessage));
}

[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    Raise("EOCCAP_ULC_NOT_FOUND", "no usable single sign-on login cache entry: " + strWhy);
}

std::string EntryName(const std::string& strGroupName, const std::string& strNameId) {
    std::string strId = "sso";
    strId += '\0' + strGroupName + '\0' + strNameId;
    return OccapCacheEntryName(strId, kSuffix);
}

bool HasEntryShape(const json& e) {
    if (!e.is_object()) return false;
    auto str = [&](const char* k) { return e.contains(k) && e[k].is_string(); };
    return e.contains("version") && e["version"].is_number_integer() &&
           e["version"].get<int>() == kFormatVersion && str("group") && e.contains("stored") &&
           e["stored"].is_number_integer() && str("issuer") && str("audience") && str("cert_key") &&
           str("salt") && str("nonce") && str("data");
}

// The date of an entry's text; nothing when the text is not an entry.
std::optional<int64_t> StoredTime(const std::string& strText) {
    json entry = json::parse(strText, nullptr, false);
    if (!HasEntryShape(entry)) return std::nullopt;
    return entry["stored"].get<int64_t>();
}

COccapSsoTrust TrustOf(const json& e) {
    return {e["issuer"].get<std::string>(), e["audience"].get<std::string>(),
            e["cert_key"].get<std::string>()};
}

// Ties the ciphertext to the entry's group, NameID, date and trust: an entry
// edited to trust another key or issuer does not decrypt.
std::string AssociatedData(const json& e, const std::string& strNameId) {
    std::string s = "vexo-sso-cache-" + std::to_string(kFormatVersion);
    s += '\0' + e.at("group").get<std::string>();
    s += '\0' + strNameId;
    s += '\0' + std::to_string(e.at("stored").get<int64_t>());
    s += '\0' + e.at("issuer").get<std::string>();
    s += '\0' + e.at("audience").get<std::string>();
    s += '\0' + e.at("cert_key").get<std::string>();
    s += '\0' + e.at("salt").get<std::string>();
    return s;
}

// The directory's random key, made on first use. Published only where no key
// file is: every writer that races ends up with the same key.
bool LoadKeyFile(int nDirFd, bool bCreate, std::vector<unsigned char>& rcKey,
                 std::string& strError) {
    for (int nTry = 0; nTry < 2; ++nTry) {
        std::string strText;
        if (OccapReadCacheFile(nDirFd, kKeyFile, strText)) {
            if (!OccapCacheUnwrapSecret(strText, rcKey) ||
                rcKey.size() != OCCAP_CACHE_DIR_KEY_BYTES) {
                strError = "the key file of the single sign-on cache is damaged or not this user's";
                return false;
            }
            return true;
        }
        if (!bCreate) {
            strError = "the single sign-on cache has no key file";
            return false;
        }
        unsigned char rcNew[OCCAP_CACHE_DIR_KEY_BYTES];
        OccapCacheRandom(rcNew, sizeof rcNew);
        const std::string strWrapped = OccapCacheWrapSecret(rcNew, sizeof rcNew);
        OccapCacheWipe(rcNew, sizeof rcNew);
        if (!OccapCreateCacheFileOnce(nDirFd, kKeyFile, strWrapped, strError)) return false;
    }
    strError = "the key file of the single sign-on cache cannot be read";
    return false;
}

std::vector<unsigned char> EntryKey(const std::vector<unsigned char>& rcDirKey, const json& e,
                                    const std::string& strNameId) {
    std::string strInput = "vexo-sso-entry-key";
    strInput += '\0' + e.at("group").get<std::string>() + '\0' + strNameId + '\0' +
                e.at("salt").get<std::string>();
    std::vector<unsigned char> rcKey(OCCAP_CACHE_KEY_BYTES);
    OccapCacheKeyedHash(rcKey.data(), rcKey.size(), strInput, rcDirKey.data(), rcDirKey.size());
    return rcKey;
}

}  // namespace

COccapSsoCache::COccapSsoCache(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir),
      m_nExpiryDays(settings.m_nCacheExpiryDays),
      m_nMaxEntries(std::max(1, settings.m_nCacheMaxEntries)),
      m_fnNow([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

std::string COccapSsoCache::EntryPath(const std::string& strGroupName,
                                      const std::string& strNameId) const {
    return m_strDir + "/" + EntryName(strGroupName, strNameId);
}

int COccapSsoCache::OpenDirectory(bool bCreate, std::string& strError) const {
    return OccapOpenCacheDirectory(m_strDir, bCreate, strError);
}

bool COccapSsoCache::FindAudience(const std::string& strSamlResponse, const std::string& strIssuer,
                                  const std::string& strCertKey, std::time_t tNow,
                                  std::string& strAudience) {
    std::vector<std::string> rcCandidates;
    if (!OccapReadSamlAudiences(strSamlResponse, rcCandidates).Ok()) return false;
    // Every AudienceRestriction names the service's entity id; a second text
    // that every restriction names as well would make the choice a guess.
    std::vector<std::string> rcAccepted;
    for (const std::string& strCandidate : rcCandidates) {
        if (strCandidate.empty()) continue;
        COccapSamlSettings settings;
        settings.m_strIssuer = strIssuer;
        settings.m_strCertificatePem = strCertKey;
        settings.m_strAudience = strCandidate;
        COccapSamlResult result;
        if (OccapVerifySamlResponse(strSamlResponse, settings, tNow, result).Ok())
            rcAccepted.push_back(strCandidate);
    }
    if (rcAccepted.size() != 1) return false;
    strAudience = rcAccepted[0];
    return true;
}

bool COccapSsoCache::RememberAssertion(int nDirFd, const std::string& strIssuer,
                                       const std::string& strAssertionId, std::time_t tKeepUntil,
                                       std::string& strError) const {
    // One process at a time reads and rewrites the ids.
    COccapCacheLock lock;
    if (!lock.Acquire(nDirFd, kReplayLock, strError)) {
        strError = "the used assertion ids: " + strError;
        return false;
    }
    const std::time_t tNow = static_cast<std::time_t>(m_fnNow());
    COccapSamlReplayCache replay(kMaxReplayIds);
    json kept = json::array();
    std::string strText;
    if (OccapReadCacheFile(nDirFd, kReplayFile, strText)) {
        // A damaged list is started afresh: whoever can write it can write entries too.
        json stored = json::parse(strText, nullptr, false);
        if (stored.is_array()) {
            for (const json& e : stored) {
                if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_string() ||
                    !e[2].is_number_integer())
                    continue;
                const std::time_t tUntil = e[2].get<std::time_t>();
                if (tUntil <= tNow) continue;
                if (replay.Remember(e[0].get<std::string>(), e[1].get<std::string>(), tUntil, tNow))
                    kept.push_back(e);
            }
        }
    }
    if (!replay.Remember(strIssuer, strAssertionId, tKeepUntil, tNow)) {
        strError = "the assertion was used before";
        return false;
    }
    if (tKeepUntil > tNow) kept.push_back(json::array({strIssuer, strAssertionId, tKeepUntil}));
    return OccapWriteCacheFile(nDirFd, kReplayFile, kept.dump(), strError);
}

void COccapSsoCache::PruneOldEntries(int nDirFd) const {
    OccapPruneCacheEntries(nDirFd, kSuffix, m_nMaxEntries);
}

bool COccapSsoCache::Store(const std::string& strGroupName, const std::string& strSamlResponse,
                           const std::string& strIdpNameId, const COccapSsoTrust& trust,
                           const COccapLoginAnswer& login, std::string* pError) {
    std::string strError;
    auto fail = [&](const std::string& strWhy) {
        if (pError) *pError = strWhy;
        return false;
    };
    try {
        OccapCacheEnsureSodium();
        if (trust.m_strIssuer.empty() || trust.m_strAudience.empty() || trust.m_strCertKey.empty())
            return fail("the group's issuer, key or the service's entity id is not known");
        // The entry trusts what this response was verified with: the service's
        // word is checked here against the same verifier before it is kept.
        COccapSamlSettings settings;
        settings.m_strIssuer = trust.m_strIssuer;
        settings.m_strAudience = trust.m_strAudience;
        settings.m_strCertificatePem = trust.m_strCertKey;
        COccapSamlResult result;
        const std::time_t tNow = static_cast<std::time_t>(m_fnNow());
        const COccapSamlStatus status =
            OccapVerifySamlResponse(strSamlResponse, settings, tNow, result);
        if (!status.Ok()) return fail("the response does not verify locally: " + status.Code());
        if (result.m_strNameId != strIdpNameId)
            return fail("the response names another user than the service logged in");

        COccapCacheFd dir(OpenDirectory(true, strError));
        if (dir.Get() < 0) return fail(strError);
        // The response just used online must not log in again offline; the
        // online login stands whether or not the id could be kept.
        (void)RememberAssertion(dir.Get(), result.m_strIssuer, result.m_strAssertionId,
                                result.m_tNotOnOrAfter + settings.m_nClockSkewSeconds, strError);

        std::vector<unsigned char> rcDirKey;
        if (!LoadKeyFile(dir.Get(), true, rcDirKey, strError)) return fail(strError);
        unsigned char rcSalt[16];
        OccapCacheRandom(rcSalt, sizeof rcSalt);
        unsigned char rcNonce[OCCAP_CACHE_NONCE_BYTES];
        OccapCacheRandom(rcNonce, sizeof rcNonce);
        json entry = {{"version", kFormatVersion},
                      {"group", strGroupName},
                      {"stored", m_fnNow()},
                      {"issuer", trust.m_strIssuer},
                      {"audience", trust.m_strAudience},
                      {"cert_key", trust.m_strCertKey},
                      {"salt", OccapCacheToBase64(rcSalt, sizeof rcSalt)},
                      {"nonce", OccapCacheToBase64(rcNonce, sizeof rcNonce)},
                      {"data", ""}};
        std::vector<unsigned char> rcKey = EntryKey(rcDirKey, entry, result.m_strNameId);
        OccapCacheWipe(rcDirKey.data(), rcDirKey.size());
        std::string strPlain = OccapCachedLoginToText(login);
        const std::string strData = OccapCacheSeal(
            strPlain, AssociatedData(entry, result.m_strNameId), rcNonce, rcKey.data());
        OccapCacheWipe(strPlain.data(), strPlain.size());
        OccapCacheWipe(rcKey.data(), rcKey.size());
        entry["data"] = strData;

        if (!OccapWriteCacheFile(dir.Get(), EntryName(strGroupName, result.m_strNameId),
                                 entry.dump(), strError))
            return fail(strError);
        PruneOldEntries(dir.Get());
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool COccapSsoCache::Exists() {
    return OccapAnyCurrentCacheEntry(m_strDir, kSuffix, m_fnNow(), m_nExpiryDays, StoredTime);
}

COccapLoginAnswer COccapSsoCache::Login(const std::string& strGroupName,
                                        const std::string& strIdpCertificate,
                                        const std::string& strSamlResponse) {
    OccapCacheEnsureSodium();
    std::string strError;
    COccapCacheFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) RaiseNotFound(strError);
    const int64_t nNow = m_fnNow();
    auto expired = [&](const json& e) {
        return OccapCacheEntryAge(e["stored"].get<int64_t>(), nNow, m_nExpiryDays) !=
               EOccapCacheAge::Current;
    };

    // What this group's responses were checked against at its online logins.
    std::vector<COccapSsoTrust> rcTrusts;
    for (const std::string& strName : OccapListCacheEntries(dir.Get(), kSuffix)) {
        std::string strText;
        try {
            if (!OccapReadCacheFile(dir.Get(), strName, strText)) continue;
        } catch (const OccomException&) {
            continue;  // not private: not used, left for its owner to look at
        }
        json entry = json::parse(strText, nullptr, false);
        if (!HasEntryShape(entry)) continue;
        if (entry["group"].get<std::string>() != strGroupName) continue;
        if (expired(entry)) {
            OccapRemoveCacheFile(dir.Get(), strName);
            continue;
        }
        COccapSsoTrust trust = TrustOf(entry);
        if (std::find(rcTrusts.begin(), rcTrusts.end(), trust) == rcTrusts.end())
            rcTrusts.push_back(trust);
    }
    if (rcTrusts.empty()) RaiseNotFound("none for this group");

    // The response must verify with the caller's certificate and with the key
    // the service confirmed: a certificate of the caller's own making opens nothing.
    std::string strRefusal;
    COccapSamlResult result;
    const COccapSsoTrust* pTrust = nullptr;
    COccapSamlSettings settings;
    for (const COccapSsoTrust& trust : rcTrusts) {
        settings = COccapSamlSettings();
        settings.m_strIssuer = trust.m_strIssuer;
        settings.m_strAudience = trust.m_strAudience;
        settings.m_strCertificatePem = strIdpCertificate;
        COccapSamlStatus status = OccapVerifySamlResponse(strSamlResponse, settings,
                                                          static_cast<std::time_t>(nNow), result);
        if (status.Ok()) {
            COccapSamlSettings pinned = settings;
            pinned.m_strCertificatePem = trust.m_strCertKey;
            COccapSamlResult pinnedResult;
            status = OccapVerifySamlResponse(strSamlResponse, pinned,
                                             static_cast<std::time_t>(nNow), pinnedResult);
            if (!status.Ok() || pinnedResult.m_strNameId != result.m_strNameId)
                status = COccapSamlStatus::Refusal(kInvalid);
        }
        if (status.Ok()) {
            pTrust = &trust;
            break;
        }
        if (strRefusal.empty()) strRefusal = status.Code();
    }
    if (!pTrust) Raise(strRefusal, "the single sign-on response is refused (" + strRefusal + ")");

    const std::string strName = EntryName(strGroupName, result.m_strNameId);
    std::string strText;
    if (!OccapReadCacheFile(dir.Get(), strName, strText)) RaiseNotFound("none for this user");
    auto discard = [&](const std::string& strWhy) {
        OccapRemoveCacheFile(dir.Get(), strName);
        RaiseNotFound(strWhy);
    };
    json entry = json::parse(strText, nullptr, false);
    if (!HasEntryShape(entry) || entry["group"].get<std::string>() != strGroupName)
        discard("the entry is damaged and was removed");
    if (expired(entry)) discard("the entry has expired and was removed");
    if (!(TrustOf(entry) == *pTrust))
        RaiseNotFound("the entry of this user trusts another issuer or key");

    std::vector<unsigned char> rcDirKey;
    if (!LoadKeyFile(dir.Get(), false, rcDirKey, strError)) RaiseNotFound(strError);
    std::vector<unsigned char> rcNonce, rcCipher;
    if (!OccapCacheFromBase64(entry["nonce"].get<std::string>(), rcNonce) ||
        rcNonce.size() != OCCAP_CACHE_NONCE_BYTES ||
        !OccapCacheFromBase64(entry["data"].get<std::string>(), rcCipher) ||
        rcCipher.size() < OCCAP_CACHE_TAG_BYTES)
        discard("the entry is damaged and was removed");
    std::vector<unsigned char> rcKey = EntryKey(rcDirKey, entry, result.m_strNameId);
    OccapCacheWipe(rcDirKey.data(), rcDirKey.size());
    std::string strPlain;
    const bool bOpened = OccapCacheOpen(rcCipher, AssociatedData(entry, result.m_strNameId),
                                        rcNonce.data(), rcKey.data(), strPlain);
    OccapCacheWipe(rcKey.data(), rcKey.size());
    if (!bOpened) discard("the entry does not authenticate and was removed");
    COccapLoginAnswer login;
    try {
        login = OccapCachedLoginFromText(strPlain);
    } catch (const std::exception&) {
        OccapCacheWipe(strPlain.data(), strPlain.size());
        discard("the entry's content is damaged and was removed");
    }
    OccapCacheWipe(strPlain.data(), strPlain.size());

    // Last, so that only a login that is granted spends the response.
    if (!RememberAssertion(dir.Get(), result.m_strIssuer, result.m_strAssertionId,
                           result.m_tNotOnOrAfter + settings.m_nClockSkewSeconds, strError))
        Raise(kInvalid, "the single sign-on response is refused: " + strError);
    return login;
}
