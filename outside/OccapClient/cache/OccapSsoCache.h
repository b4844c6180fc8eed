// The SSO login cache: what a successful online SSO login leaves behind so that
// the same user can log in again, with a fresh response of the identity
// provider, while the service cannot be reached.
//
// There is no password to derive a key from, so trust rests on the response:
// an entry is opened only for the NameID of a response that verifies locally
// (the shared SAML verifier) against the issuer, audience and key that the
// service confirmed at the online login, with the certificate the caller gives,
// unexpired and never used before (assertion ids are kept in the cache
// directory, so a response cannot be replayed across processes). Entries are
// private files (0600 in a 0700 directory), encrypted with XChaCha20-Poly1305
// under a key derived from a random key file of the directory and the entry's
// group and NameID; docs/client.md describes what this does and does not protect.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "OccapClient.h"
#include "OccapLoginCache.h"

// What a group's responses are checked against, as the service confirmed it.
struct COccapSsoTrust {
    std::string m_strIssuer;
    std::string m_strAudience;
    // The group's CertKey: the only key an offline response is accepted with.
    std::string m_strCertKey;

    bool operator==(const COccapSsoTrust& other) const = default;
};

class COccapSsoCache {
public:
    explicit COccapSsoCache(const COccapHttpsSettings& settings);

    // For tests: the clock (seconds since 1970).
    void SetClock(std::function<int64_t()> fnNow) { m_fnNow = std::move(fnNow); }

    // After an online SSO login: verifies the response the service accepted
    // against trust (its NameID must be strIdpNameId), records its assertion id
    // as used, and writes (or replaces) the entry of this group and NameID.
    // false with the reason when it cannot; a login does not fail for it.
    bool Store(const std::string& strGroupName, const std::string& strSamlResponse,
               const std::string& strIdpNameId, const COccapSsoTrust& trust,
               const COccapLoginAnswer& login, std::string* pError = nullptr);
    // true when at least one SSO entry that has not expired exists.
    bool Exists();
    // Logs in from the entry that the response's verified NameID selects.
    // Throws OccomException: the verifier's code for a refused response (and
    // "EOWCC_INVALID_SAML_RESPONSE" for a replayed one or a certificate that is
    // not the group's), "EOCCAP_ULC_NOT_FOUND" when no usable entry exists.
    COccapLoginAnswer Login(const std::string& strGroupName, const std::string& strIdpCertificate,
                            const std::string& strSamlResponse);

    // The service's entity id as named by a response the service accepted: the
    // one Audience text that the verifier accepts with this issuer and key.
    // false when there is none or more than one.
    [[nodiscard]] static bool FindAudience(const std::string& strSamlResponse,
                                           const std::string& strIssuer,
                                           const std::string& strCertKey, std::time_t tNow,
                                           std::string& strAudience);

    std::string EntryPath(const std::string& strGroupName, const std::string& strNameId) const;
    const std::string& Directory() const { return m_strDir; }

private:
    int OpenDirectory(bool bCreate, std::string& strError) const;
    [[nodiscard]] bool RememberAssertion(int nDirFd, const std::string& strIssuer,
                                         const std::string& strAssertionId, std::time_t tKeepUntil,
                                         std::string& strError) const;
    void PruneOldEntries(int nDirFd) const;

    std::string m_strDir;
    int m_nExpiryDays;
    int m_nMaxEntries;
    std::function<int64_t()> m_fnNow;
};
