#include "Settings.h"

#include "OccapSaml.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace vexoauthd {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

template <class T>
bool ParseNumber(const std::string& s, T& out, T nMin) {
    T value{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size() || value < nMin) return false;
    out = value;
    return true;
}

template <class T>
bool ParseRange(const std::string& s, T& out, T nMin, T nMax) {
    T value{};
    if (!ParseNumber<T>(s, value, nMin) || value > nMax) return false;
    out = value;
    return true;
}

bool ParseFlag(const std::string& s, bool& out) {
    if (s != "true" && s != "false") return false;
    out = s == "true";
    return true;
}

// A setter of a text that may be anything, a path say (empty: none).
std::function<bool(const std::string&)> AnyText(std::string& strField) {
    return [&strField](const std::string& v) {
        strField = v;
        return true;
    };
}

// A list of addresses or networks separated by commas or spaces; empty: none.
bool ParseAddressList(const std::string& s, CAddressList& out) {
    CAddressList list;
    std::string entry;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',' || s[i] == ' ' || s[i] == '\t') {
            if (!entry.empty() && !list.Add(entry)) return false;
            entry.clear();
        } else {
            entry += s[i];
        }
    }
    out = list;
    return true;
}

// Of two sources, the one read last: an option over a line of the file, a
// later line over an earlier one, anything over the default.
std::string LaterSource(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& s) -> long {
        if (s == "default") return -1;
        if (s.rfind("option ", 0) == 0) return 1L << 40;
        return std::strtol(s.c_str() + s.rfind(':') + 1, nullptr, 10);
    };
    return rank(a) >= rank(b) ? a : b;
}

const int64_t kDaySeconds = 24 * 60 * 60;

// ADDRESS:PORT, the address IPv4 or a bracketed IPv6 one ([::1]:9464).
bool SplitListen(const std::string& s, std::string& strAddress, int& nPort) {
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string address = s.substr(0, colon);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']') return false;
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        return false;
    }
    int port = 0;
    if (!ParseRange<int>(s.substr(colon + 1), port, 0, 65535)) return false;
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET, address.c_str(), &a4) != 1 &&
        inet_pton(AF_INET6, address.c_str(), &a6) != 1)
        return false;
    strAddress = address;
    nPort = port;
    return true;
}

}  // namespace

bool CServiceSettings::MetricsAddress(std::string& strAddress, int& nPort) const {
    return !m_strMetricsListen.empty() && SplitListen(m_strMetricsListen, strAddress, nPort);
}

std::map<std::string, CServiceSettings::CSetter> CServiceSettings::Setters() {
    return {
        {"session_idle_timeout_seconds",
         [&](auto& v) { return ParseNumber<int64_t>(v, m_nSessionIdleTimeoutSeconds, 1); }},
        {"session_absolute_timeout_seconds",
         [&](auto& v) { return ParseNumber<int64_t>(v, m_nSessionAbsoluteTimeoutSeconds, 1); }},
        {"policy_max_history_count",
         [&](auto& v) { return ParseNumber<int>(v, m_nPolicyMaxHistoryCount, 0); }},
        {"policy_max_expiry_months",
         [&](auto& v) { return ParseNumber<int>(v, m_nPolicyMaxExpiryMonths, 0); }},
        {"policy_max_lock_count",
         [&](auto& v) { return ParseNumber<int>(v, m_nPolicyMaxLockCount, 0); }},
        {"password_min_length",
         [&](auto& v) { return ParseNumber<int>(v, m_nPasswordMinLength, 1); }},
        {"password_max_length",
         [&](auto& v) { return ParseNumber<int>(v, m_nPasswordMaxLength, 1); }},
        {"password_min_character_classes",
         [&](auto& v) {
             return ParseNumber<int>(v, m_nPasswordMinCharacterClasses, 1) &&
                    m_nPasswordMinCharacterClasses <= 4;
         }},
        {"hash_memory_kib", [&](auto& v) { return ParseNumber<uint64_t>(v, m_nHashMemoryKiB, 8); }},
        {"hash_iterations",
         [&](auto& v) { return ParseNumber<uint64_t>(v, m_nHashIterations, 1); }},
        {"hash_allow_weak_for_tests",
         [&](auto& v) {
             if (v != "true" && v != "false") return false;
             m_bHashAllowWeakForTests = v == "true";
             return true;
         }},
        {"hash_concurrency", [&](auto& v) { return ParseNumber<int>(v, m_nHashConcurrency, 0); }},
        {"worker_threads", [&](auto& v) { return ParseNumber<int>(v, m_nWorkerThreads, 0); }},
        {"network_threads", [&](auto& v) { return ParseNumber<int>(v, m_nNetworkThreads, 0); }},
        {"max_body_bytes", [&](auto& v) { return ParseNumber<size_t>(v, m_nMaxBodyBytes, 1024); }},
        {"tls_handshake_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_nTlsHandshakeTimeoutSeconds, 1); }},
        {"tls12_ciphers",
         [&](auto& v) {
             m_strTls12Ciphers = v;
             return !v.empty();
         }},
        {"request_head_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_nRequestHeadTimeoutSeconds, 1); }},
        {"request_body_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_nRequestBodyTimeoutSeconds, 1); }},
        {"keep_alive_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_nKeepAliveTimeoutSeconds, 1); }},
        {"answer_write_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_nAnswerWriteTimeoutSeconds, 1); }},
        {"max_connections", [&](auto& v) { return ParseNumber<int>(v, m_nMaxConnections, 1); }},
        {"max_connections_per_address",
         [&](auto& v) { return ParseNumber<int>(v, m_nMaxConnectionsPerAddress, 1); }},
        {"max_header_bytes",
         [&](auto& v) { return ParseNumber<size_t>(v, m_nMaxHeaderBytes, 1024); }},
        {"entity_id",
         [&](auto& v) {
             m_strEntityId = v;
             return !v.empty();
         }},
        {"sso_clock_skew_seconds",
         [&](auto& v) {
             return ParseNumber<int>(v, m_nSsoClockSkewSeconds, 0) && m_nSsoClockSkewSeconds <= 600;
         }},
        {"sso_recipient",
         [&](auto& v) {
             m_strSsoRecipient = v;
             return v.empty() || OccapCheckSamlUrl(v).Ok();
         }},
        {"sso_acs_urls",
         [&](auto& v) {
             // Blanks or commas between the URLs; an empty value clears the list.
             m_rcSsoAcsUrls.clear();
             size_t i = 0;
             while (i < v.size()) {
                 size_t e = v.find_first_of(" \t,", i);
                 if (e == std::string::npos) e = v.size();
                 if (e > i) {
                     std::string url = v.substr(i, e - i);
                     if (!OccapCheckSamlUrl(url).Ok()) return false;
                     m_rcSsoAcsUrls.push_back(url);
                 }
                 i = e + 1;
             }
             return true;
         }},
        {"listen",
         [&](auto& v) {
             in6_addr a6{};
             in_addr a4{};
             m_strListen = v;
             return inet_pton(AF_INET, v.c_str(), &a4) == 1 ||
                    inet_pton(AF_INET6, v.c_str(), &a6) == 1;
         }},
        {"port", [&](auto& v) { return ParseRange<int>(v, m_nPort, 0, 65535); }},
        {"tls_certificate", AnyText(m_strTlsCertificate)},
        {"tls_key", AnyText(m_strTlsKey)},
        {"insecure_http", [&](auto& v) { return ParseFlag(v, m_bInsecureHttp); }},
        {"port_file", AnyText(m_strPortFile)},
        {"store",
         [&](auto& v) {
             m_strStore = v;
             return !v.empty();
         }},
        {"store_password_file",
         [&](auto& v) {
             m_strStorePasswordFile = v;
             return true;
         }},
        {"store_reconnect_wait_ms",
         [&](auto& v) { return ParseRange<int>(v, m_nStoreReconnectWaitMs, 0, 60000); }},
        {"seat_name_digits", [&](auto& v) { return ParseNumber<int>(v, m_nSeatNameDigits, 1); }},
        {"throttle", [&](auto& v) { return ParseFlag(v, m_bThrottle); }},
        {"console", [&](auto& v) { return ParseFlag(v, m_bConsole); }},
        {"throttle_address_limit",
         [&](auto& v) { return ParseRange<int>(v, m_nThrottleAddressLimit, 0, 1000000); }},
        {"throttle_address_window_seconds",
         [&](auto& v) {
             return ParseRange<int64_t>(v, m_nThrottleAddressWindowSeconds, 1, 30 * kDaySeconds);
         }},
        {"throttle_account_limit",
         [&](auto& v) { return ParseRange<int>(v, m_nThrottleAccountLimit, 0, 1000000); }},
        {"throttle_account_quiet_seconds",
         [&](auto& v) {
             return ParseRange<int64_t>(v, m_nThrottleAccountQuietSeconds, 1, 30 * kDaySeconds);
         }},
        {"throttle_first_delay_seconds",
         [&](auto& v) {
             return ParseRange<int64_t>(v, m_nThrottleFirstDelaySeconds, 1, kDaySeconds);
         }},
        {"throttle_delay_growth",
         [&](auto& v) { return ParseRange<int>(v, m_nThrottleDelayGrowth, 1, 16); }},
        {"throttle_max_delay_seconds",
         [&](auto& v) {
             return ParseRange<int64_t>(v, m_nThrottleMaxDelaySeconds, 1, kDaySeconds);
         }},
        {"throttle_known_device_seconds",
         [&](auto& v) {
             return ParseRange<int64_t>(v, m_nThrottleKnownDeviceSeconds, 2, 366 * kDaySeconds);
         }},
        {"trusted_proxies",
         [&](auto& v) {
             m_strTrustedProxies = v;
             return ParseAddressList(v, m_trustedProxies);
         }},
        {"security_event_retention_days",
         [&](auto& v) { return ParseRange<int>(v, m_nSecurityEventRetentionDays, 1, 3650); }},
        {"mail_relay",
         [&](auto& v) {
             m_mail.m_strRelay = v;
             return v.find_first_of(" /@:") == std::string::npos;
         }},
        {"mail_port",
         [&](auto& v) {
             return ParseNumber<int>(v, m_mail.m_nPort, 1) && m_mail.m_nPort <= 65535;
         }},
        {"mail_tls",
         [&](auto& v) {
             m_mail.m_strTls = v;
             return v == "starttls" || v == "tls" || v == "none";
         }},
        {"mail_ca_bundle",
         [&](auto& v) {
             m_mail.m_strCaBundle = v;
             return true;
         }},
        {"mail_from",
         [&](auto& v) {
             m_mail.m_strFrom = v;
             return IsMailAddress(v);
         }},
        {"mail_user",
         [&](auto& v) {
             m_mail.m_strUser = v;
             return true;
         }},
        {"mail_password_file",
         [&](auto& v) {
             m_strMailPasswordFile = v;
             return true;
         }},
        {"mail_timeout_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_mail.m_nTimeoutSeconds, 1); }},
        {"mail_retry_initial_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_mail.m_nRetryInitialSeconds, 1); }},
        {"mail_retry_max_seconds",
         [&](auto& v) { return ParseNumber<int>(v, m_mail.m_nRetryMaxSeconds, 1); }},
        {"mail_max_attempts",
         [&](auto& v) { return ParseNumber<int>(v, m_mail.m_nMaxAttempts, 1); }},
        {"mail_poll_seconds", [&](auto& v) { return ParseNumber<int>(v, m_nMailPollSeconds, 1); }},
        {"log_format",
         [&](auto& v) {
             m_strLogFormat = v;
             return v == "text" || v == "json";
         }},
        {"log_level",
         [&](auto& v) {
             m_strLogLevel = v;
             return v == "debug" || v == "info" || v == "warn" || v == "error";
         }},
        {"metrics_listen",
         [&](auto& v) {
             m_strMetricsListen = v;
             std::string address;
             int port = 0;
             return v.empty() || SplitListen(v, address, port);
         }},
        {"readyz_timeout_ms",
         [&](auto& v) { return ParseRange<int>(v, m_nReadyTimeoutMs, 50, 60000); }},
        {"drain_delay_seconds",
         [&](auto& v) { return ParseRange<int>(v, m_nDrainDelaySeconds, 0, 3600); }},
    };
}

std::vector<std::string> CServiceSettings::Keys() {
    CServiceSettings settings;
    std::vector<std::string> keys;
    for (const auto& [key, setter] : settings.Setters()) keys.push_back(key);
    return keys;
}

std::vector<std::pair<std::string, std::string>> CServiceSettings::Describe() const {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto n = [](auto v) { return std::to_string(v); };
    std::string acs;
    for (const auto& url : m_rcSsoAcsUrls) acs += (acs.empty() ? "" : " ") + url;
    return {
        {"session_idle_timeout_seconds", n(m_nSessionIdleTimeoutSeconds)},
        {"session_absolute_timeout_seconds", n(m_nSessionAbsoluteTimeoutSeconds)},
        {"policy_max_history_count", n(m_nPolicyMaxHistoryCount)},
        {"policy_max_expiry_months", n(m_nPolicyMaxExpiryMonths)},
        {"policy_max_lock_count", n(m_nPolicyMaxLockCount)},
        {"password_min_length", n(m_nPasswordMinLength)},
        {"password_max_length", n(m_nPasswordMaxLength)},
        {"password_min_character_classes", n(m_nPasswordMinCharacterClasses)},
        {"hash_memory_kib", n(m_nHashMemoryKiB)},
        {"hash_iterations", n(m_nHashIterations)},
        {"hash_allow_weak_for_tests", b(m_bHashAllowWeakForTests)},
        {"hash_concurrency", n(m_nHashConcurrency)},
        {"worker_threads", n(m_nWorkerThreads)},
        {"network_threads", n(m_nNetworkThreads)},
        {"max_body_bytes", n(m_nMaxBodyBytes)},
        {"tls_handshake_timeout_seconds", n(m_nTlsHandshakeTimeoutSeconds)},
        {"tls12_ciphers", m_strTls12Ciphers},
        {"request_head_timeout_seconds", n(m_nRequestHeadTimeoutSeconds)},
        {"request_body_timeout_seconds", n(m_nRequestBodyTimeoutSeconds)},
        {"keep_alive_timeout_seconds", n(m_nKeepAliveTimeoutSeconds)},
        {"answer_write_timeout_seconds", n(m_nAnswerWriteTimeoutSeconds)},
        {"max_connections", n(m_nMaxConnections)},
        {"max_connections_per_address", n(m_nMaxConnectionsPerAddress)},
        {"max_header_bytes", n(m_nMaxHeaderBytes)},
        {"seat_name_digits", n(m_nSeatNameDigits)},
        {"entity_id", m_strEntityId},
        {"sso_clock_skew_seconds", n(m_nSsoClockSkewSeconds)},
        {"sso_recipient", m_strSsoRecipient},
        {"sso_acs_urls", acs},
        {"listen", m_strListen},
        {"port", n(m_nPort)},
        {"tls_certificate", m_strTlsCertificate},
        {"tls_key", m_strTlsKey},
        {"insecure_http", b(m_bInsecureHttp)},
        {"port_file", m_strPortFile},
        {"store", m_strStore},
        {"store_password_file", m_strStorePasswordFile},
        {"store_reconnect_wait_ms", n(m_nStoreReconnectWaitMs)},
        {"throttle", b(m_bThrottle)},
        {"console", b(m_bConsole)},
        {"throttle_address_limit", n(m_nThrottleAddressLimit)},
        {"throttle_address_window_seconds", n(m_nThrottleAddressWindowSeconds)},
        {"throttle_account_limit", n(m_nThrottleAccountLimit)},
        {"throttle_account_quiet_seconds", n(m_nThrottleAccountQuietSeconds)},
        {"throttle_first_delay_seconds", n(m_nThrottleFirstDelaySeconds)},
        {"throttle_delay_growth", n(m_nThrottleDelayGrowth)},
        {"throttle_max_delay_seconds", n(m_nThrottleMaxDelaySeconds)},
        {"throttle_known_device_seconds", n(m_nThrottleKnownDeviceSeconds)},
        {"trusted_proxies", m_strTrustedProxies},
        {"security_event_retention_days", n(m_nSecurityEventRetentionDays)},
        {"mail_relay", m_mail.m_strRelay},
        {"mail_port", n(m_mail.m_nPort)},
        {"mail_tls", m_mail.m_strTls},
        {"mail_ca_bundle", m_mail.m_strCaBundle},
        {"mail_from", m_mail.m_strFrom},
        {"mail_user", m_mail.m_strUser},
        {"mail_password_file", m_strMailPasswordFile},
        {"mail_timeout_seconds", n(m_mail.m_nTimeoutSeconds)},
        {"mail_retry_initial_seconds", n(m_mail.m_nRetryInitialSeconds)},
        {"mail_retry_max_seconds", n(m_mail.m_nRetryMaxSeconds)},
        {"mail_max_attempts", n(m_mail.m_nMaxAttempts)},
        {"mail_poll_seconds", n(m_nMailPollSeconds)},
        {"log_format", m_strLogFormat},
        {"log_level", m_strLogLevel},
        {"metrics_listen", m_strMetricsListen},
        {"readyz_timeout_ms", n(m_nReadyTimeoutMs)},
        {"drain_delay_seconds", n(m_nDrainDelaySeconds)},
    };
}

const char* const kDefaultConfigPath = "/etc/vexo/vexo-authd.conf";

std::string CServiceSettings::SourceOf(const std::string& lpKey) const {
    auto it = m_mapSources.find(lpKey);
    return it == m_mapSources.end() ? "default" : it->second;
}

bool CServiceSettings::Load(const std::string& lpPath, std::string& strError) {
    return Load(lpPath, {}, strError);
}

bool CServiceSettings::Load(const std::string& lpPath,
                            const std::vector<CSettingOverride>& rcOverrides,
                            std::string& strError) {
    if (!lpPath.empty() && !Read(lpPath, strError)) return false;
    const auto setters = Setters();
    for (const auto& o : rcOverrides) {
        auto it = setters.find(o.m_strKey);
        if (it == setters.end() || !it->second(o.m_strValue)) {
            strError = "bad value for " + o.m_strOption + ": " + o.m_strValue;
            return false;
        }
        m_mapSources[o.m_strKey] = "option " + o.m_strOption;
    }
    if (Check(strError)) return true;
    // Every refusal names the file, also when no single line is to blame.
    if (!lpPath.empty() && strError.rfind(lpPath + ":", 0) != 0)
        strError = lpPath + ": " + strError;
    return false;
}

bool CServiceSettings::Read(const std::string& lpPath, std::string& strError) {
    std::ifstream in(lpPath);
    if (!in) {
        strError = "cannot read the configuration file " + lpPath + ": " + std::strerror(errno);
        return false;
    }
    const auto setters = Setters();
    std::string line;
    int nLine = 0;
    while (std::getline(in, line)) {
        ++nLine;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            strError = lpPath + ":" + std::to_string(nLine) + ": expected key = value";
            return false;
        }
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        auto it = setters.find(key);
        if (it == setters.end()) {
            strError = lpPath + ":" + std::to_string(nLine) + ": unknown setting " + key;
            return false;
        }
        if (!it->second(value)) {
            strError = lpPath + ":" + std::to_string(nLine) + ": bad value for " + key;
            return false;
        }
        m_mapSources[key] = lpPath + ":" + std::to_string(nLine);
    }
    return true;
}

bool CServiceSettings::Check(std::string& strError) const {
    if (m_nThrottleFirstDelaySeconds > m_nThrottleMaxDelaySeconds) {
        // The later of the two is the one that made them disagree.
        std::string where = LaterSource(SourceOf("throttle_first_delay_seconds"),
                                        SourceOf("throttle_max_delay_seconds"));
        strError = (where == "default" ? "" : where + ": ") +
                   "throttle_first_delay_seconds is greater than throttle_max_delay_seconds";
        return false;
    }
    // Mail in the clear only to a relay on this machine.
    if (m_mail.m_strTls == "none" && !m_mail.m_strRelay.empty() &&
        m_mail.m_strRelay != "localhost" && m_mail.m_strRelay.rfind("127.", 0) != 0 &&
        m_mail.m_strRelay != "::1") {
        strError = "mail_tls = none is allowed for a relay on a loopback address only";
        return false;
    }
    if (m_mail.m_nRetryInitialSeconds > m_mail.m_nRetryMaxSeconds) {
        strError = "mail_retry_initial_seconds is greater than mail_retry_max_seconds";
        return false;
    }
    if (m_nPasswordMinLength > m_nPasswordMaxLength) {
        strError = "password_min_length is greater than password_max_length";
        return false;
    }
    return CheckHashCost(strError);
}

bool CServiceSettings::CheckHashCost(std::string& strError) const {
    const uint64_t nFloorKiB =
        m_bHashAllowWeakForTests ? crypto_pwhash_MEMLIMIT_MIN / 1024 : 19 * 1024;
    const uint64_t nFloorOps = m_bHashAllowWeakForTests ? crypto_pwhash_OPSLIMIT_MIN : 2;
    if (m_nHashMemoryKiB < nFloorKiB || m_nHashIterations < nFloorOps) {
        strError = "hash cost below the minimum (19456 KiB, 2 iterations)";
        return false;
    }
    if (m_nHashMemoryKiB * 1024 > crypto_pwhash_MEMLIMIT_MAX ||
        m_nHashIterations > crypto_pwhash_OPSLIMIT_MAX) {
        strError = "hash cost above the maximum";
        return false;
    }
    return true;
}

}  // namespace vexoauthd
