// The service's settings: one key = value file, every key optional.
#pragma once

#include <cstdint>
#include <string>

namespace vexoauthd {

struct CServiceSettings {
    int64_t m_nSessionIdleTimeoutSeconds = int64_t{30} * 60;
    int64_t m_nSessionAbsoluteTimeoutSeconds = int64_t{12} * 60 * 60;
    int m_nPolicyMaxHistoryCount = 24;
    int m_nPolicyMaxExpiryMonths = 24;
    int m_nPolicyMaxLockCount = 10;
    int m_nPasswordMinLength = 8;
    int m_nPasswordMaxLength = 128;
    int m_nPasswordMinCharacterClasses = 3;
    // OWASP's argon2id minimum: 19 MiB, two passes.
    uint64_t m_nHashMemoryKiB = uint64_t{19} * 1024;
    uint64_t m_nHashIterations = 2;
    // Only for test stores: lets the hash cost go below the minimum above.
    bool m_bHashAllowWeakForTests = false;
    // 0: one per core.
    int m_nHashConcurrency = 0;
    int m_nWorkerThreads = 0;
    size_t m_nMaxBodyBytes = size_t{1024} * 1024;
    // Our SAML entity id: the audience every SSO assertion must name.
    std::string m_strEntityId = "urn:vexo:authd";
    // How far the identity provider's clock may be from ours when SSO
    // assertions are checked for validity.
    int m_nSsoClockSkewSeconds = 120;
    // The assertion consumer URL that the identity providers post to; when set,
    // a response's Destination and Recipient must name it.
    std::string m_strSsoRecipient;
    int m_nSeatNameDigits = 3;

    // Reads lpPath over the defaults. Unknown keys and bad values are errors.
    bool Load(const std::string& lpPath, std::string& strError);
    // Whether the hash cost may be used; strError says why not.
    bool CheckHashCost(std::string& strError) const;
};

}  // namespace vexoauthd
