// The login cache: what a successful online password login leaves behind so
// that the same user can log in again while the service cannot be reached.
//
// One file per group and user (named by a hash of both) in a private directory
// of the OS user (0700, files 0600, owner checked on every open). An entry
// holds no password: an argon2id verifier of it, and the user's information
// encrypted (XChaCha20-Poly1305) under a key derived from it (argon2id, its
// own salt). Entries expire after a number of days; wrong offline passwords
// are delayed, and after several in a row the entry is refused for a while.
// An entry that does not read back exactly as written is removed, never used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OccapClient.h"

// Shared with the SSO login cache (OccapSsoCache): the text form of the login
// values (1 to 13 of a COccapLoginAnswer; an entry keeps neither IdpNameId nor
// AuthenticationInfo). The files themselves: OccapCacheFiles.h.
std::string OccapCachedLoginToText(const COccapLoginAnswer& login);
// Throws std::exception when the text is not one of OccapCachedLoginToText.
COccapLoginAnswer OccapCachedLoginFromText(const std::string& strText);

// Starts the caches' cryptography once per process (the HTTPS backend asks
// before it makes its caches); throws OccapClientException when it cannot.
void OccapStartCacheCrypto();
// Overwrites a secret text in place, in a way the compiler keeps.
void OccapWipeSecret(std::string& strSecret);

class COccapLoginCache {
public:
    explicit COccapLoginCache(const COccapHttpsSettings& settings);

    // For tests: the clock (seconds since 1970) and the pause before a wrong
    // password is reported.
    void SetClock(std::function<int64_t()> fnNow) { m_fnNow = std::move(fnNow); }
    void SetSleeper(std::function<void(long nMilliseconds)> fnSleep) {
        m_fnSleep = std::move(fnSleep);
    }

    // Writes (or replaces) the entry of this group and user. false with the
    // reason when it cannot; a login does not fail for it.
    bool Store(const std::string& strGroupName, const std::string& strUserName,
               const std::string& strPassword, const COccapLoginAnswer& login,
               std::string* pError = nullptr);
    // true when at least one entry that has not expired exists.
    bool Exists();
    // Logs in from the entry. Throws OccomException: "EOCCAP_ULC_NOT_FOUND"
    // (no usable entry: none, expired, damaged or not private),
    // "EOWCC_INVALID_PASSWORD" (wrong password, after the delay) or
    // "EOWCC_LOCKED_ACCOUNT" (too many wrong passwords in a row).
    COccapLoginAnswer Login(const std::string& strGroupName, const std::string& strUserName,
                            const std::string& strPassword);

    // A password change made at the service: the entry of this group and user
    // is written again under the new password, so that the old one no longer
    // opens it. An entry that the old password does not open is removed. false
    // with the reason when the entry could be neither rewritten nor removed.
    bool ChangePassword(const std::string& strGroupName, const std::string& strUserName,
                        const std::string& strOldPassword, const std::string& strNewPassword,
                        std::string* pError = nullptr);
    // Removes the entry of this group and user (a password set by somebody
    // else: the entry's password is no longer the user's). true when none is left.
    bool Remove(const std::string& strGroupName, const std::string& strUserName,
                std::string* pError = nullptr);

    // The entry's file path (whether it exists or not).
    std::string EntryPath(const std::string& strGroupName, const std::string& strUserName) const;
    const std::string& Directory() const { return m_strDir; }

private:
    int OpenDirectory(bool bCreate, std::string& strError) const;
    long DelayFor(int nFailures) const;
    void PruneOldEntries(int nDirFd) const;

    std::string m_strDir;
    int m_nExpiryDays;
    int m_nFailedLoginAttempts;
    int m_nLockoutMinutes;
    long m_nFailedLoginDelayMs;
    int m_nMaxEntries;
    unsigned long long m_nOpsLimit;
    size_t m_nMemLimit;
    std::function<int64_t()> m_fnNow;
    std::function<void(long)> m_fnSleep;
};
