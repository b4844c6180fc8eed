// The service's settings: one key = value file, every key optional; the
// command line's options override single keys, and each value remembers
// where it came from (show-config).
#pragma once

#include "ClientAddress.h"
#include "MailSettings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexoauthd {

// The file every command reads when no --config is given, if it exists.
extern const char* const kDefaultConfigPath;

// A setting given on the command line (lpOption: "--port"): it wins over the file.
struct CSettingOverride {
    std::string m_strKey;
    std::string m_strValue;
    std::string m_strOption;
};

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
    // Event loops, one per network thread; 0: one per core.
    int m_nNetworkThreads = 0;
    size_t m_nMaxBodyBytes = size_t{1024} * 1024;
    // The front end: total deadlines of each phase of a connection, and caps.
    int m_nTlsHandshakeTimeoutSeconds = 10;
    int m_nRequestHeadTimeoutSeconds = 10;
    int m_nRequestBodyTimeoutSeconds = 30;
    int m_nKeepAliveTimeoutSeconds = 2;
    int m_nAnswerWriteTimeoutSeconds = 30;
    // TLS 1.2's cipher suites (OpenSSL's list form): forward secrecy and
    // AEAD only. TLS 1.3's suites are OpenSSL's own and all of that kind.
    std::string m_strTls12Ciphers =
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
    int m_nMaxConnections = 4096;
    int m_nMaxConnectionsPerAddress = 256;
    size_t m_nMaxHeaderBytes = 16384;
    // Our SAML entity id: the audience every SSO assertion must name.
    std::string m_strEntityId = "urn:vexo:authd";
    // How far the identity provider's clock may be from ours when SSO
    // assertions are checked for validity.
    int m_nSsoClockSkewSeconds = 120;
    // The assertion consumer URL that the identity providers post to; when set,
    // a response's Destination and Recipient must name it.
    std::string m_strSsoRecipient;
    // sso_acs_urls: every assertion consumer URL we publish (an application's
    // web page, a tool's loopback address); a Destination or Recipient may
    // name any of them or sso_recipient.
    std::vector<std::string> m_rcSsoAcsUrls;
    int m_nSeatNameDigits = 3;
    // Where serve listens, and how: the address, the port (0: any free one),
    // the TLS pair, or plain HTTP on a loopback address; the file that gets
    // the bound port.
    std::string m_strListen = "127.0.0.1";
    int m_nPort = 8443;
    std::string m_strTlsCertificate;
    std::string m_strTlsKey;
    bool m_bInsecureHttp = false;
    std::string m_strPortFile;
    // The store: a SQLite file path or a postgresql:// URI; --store wins.
    std::string m_strStore = "vexo-authd.db";
    // A file with the PostgreSQL password (first line), so that it is never
    // on a command line or in the URI.
    std::string m_strStorePasswordFile;
    // How long a request waits for a store that refuses connections (a
    // PostgreSQL restart) before it fails.
    int m_nStoreReconnectWaitMs = 2000;

    // Guessing throttle (see docs/service.md for the reasons of the defaults).
    bool m_bThrottle = true;
    // Failures from one address before its logins are delayed, counted until
    // the address has had no failure for the window.
    int m_nThrottleAddressLimit = 10;
    int64_t m_nThrottleAddressWindowSeconds = 15 * 60;
    // Failures of one account (from any address) before its logins are
    // delayed, counted until a success or a quiet period without failures.
    int m_nThrottleAccountLimit = 5;
    int64_t m_nThrottleAccountQuietSeconds = 15 * 60;
    // The first delay, its growth factor per further failure, and the cap.
    int64_t m_nThrottleFirstDelaySeconds = 1;
    int m_nThrottleDelayGrowth = 2;
    int64_t m_nThrottleMaxDelaySeconds = 5 * 60;
    // How long a known device's proof lets its holder be counted apart from
    // other clients; a login renews it once half of it has passed.
    int64_t m_nThrottleKnownDeviceSeconds = 30 * 24 * 60 * 60;
    // Peers whose X-Forwarded-For header names the client; none by default.
    CAddressList m_trustedProxies;
    std::string m_strTrustedProxies;  // as written, for show-config
    // Security events older than this are removed.
    int m_nSecurityEventRetentionDays = 90;
    // Delivery of the new-device notices (the outbox) by the service itself.
    CMailSettings m_mail;
    std::string m_strMailPasswordFile;
    int m_nMailPollSeconds = 30;
    // Operations: the log's format and least level; where /metrics is served
    // (ADDRESS:PORT, empty: nowhere), the deadline of the store query of
    // /readyz, and how long /readyz says "draining" before the service stops
    // taking connections.
    std::string m_strLogFormat = "text";
    std::string m_strLogLevel = "info";
    std::string m_strMetricsListen;
    int m_nReadyTimeoutMs = 2000;
    int m_nDrainDelaySeconds = 0;
    // The administrators' web console under /console/ (docs/console.md).
    bool m_bConsole = true;

    // Reads lpPath over the defaults, then checks (Check). Unknown keys and
    // bad values are errors.
    bool Load(const std::string& lpPath, std::string& strError);
    // Reads lpPath (none when empty), then the overrides, then checks.
    bool Load(const std::string& lpPath, const std::vector<CSettingOverride>& rcOverrides,
              std::string& strError);
    // What no single key can tell: limits that must come in order.
    bool Check(std::string& strError) const;
    // Whether the hash cost may be used; strError says why not.
    bool CheckHashCost(std::string& strError) const;

    // Every setting with its effective value as the file would write it
    // (show-config); a secret shows only whether it is set.
    std::vector<std::pair<std::string, std::string>> Describe() const;
    // Where the value of lpKey came from: "default", "FILE:LINE" or "option --port".
    std::string SourceOf(const std::string& lpKey) const;
    // metrics_listen split into its address and port; false when empty.
    bool MetricsAddress(std::string& strAddress, int& nPort) const;
    // The keys that Load accepts.
    static std::vector<std::string> Keys();

private:
    using CSetter = std::function<bool(const std::string&)>;
    std::map<std::string, CSetter> Setters();
    bool Read(const std::string& lpPath, std::string& strError);
    // Key to "FILE:LINE" or "option --x"; a key not in it has its default.
    std::map<std::string, std::string> m_mapSources;
};

}  // namespace vexoauthd
