/*
 * Reads the configuration file over the default settings and checks the result. Load looks up each
 * key in the map from Setters, whose lambdas parse a value and write it into the object. Rules
 * that involve several settings are checked after the last line, because keys may come in any
 * order. Keys and Describe give the names and the current values for display. A new setting needs
 * an entry in both Setters and Describe, as neither is derived from the other.
 */
#include "Settings.h"

#include "OccapSaml.h"

#include <sodium.h>

#include <charconv>
#include <fstream>
#include <functional>
#include <map>

namespace vexoauthd {

namespace {

// Text made of blanks only gives an empty string. The carriage return is in the set so that files
// with CRLF line ends read the same; getline has already taken the line feed.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The whole text must be one number of type T and at least nMin. from_chars skips no blanks and
// accepts no plus sign, so "+5", "5x" and the empty string fail, as does a number too large for T.
// out is written only on success, so a refused text leaves the earlier value.
template <class T>
bool ParseNumber(const std::string& s, T& out, T nMin) {
    T value{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size() || value < nMin) return false;
    out = value;
    return true;
}

}  // namespace

// The lambdas hold a reference to this object, so the map must not be used after the object is
// gone, and it does not follow a copy. A setter answers false to refuse a value. Several store the
// value before they judge it, so an object whose Load failed may hold a refused value and is not
// to be used.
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
             // The lower bound is checked before the store and the upper one after it: 4 is taken,
             // 5 is stored and then refused, and 0 is refused without being stored.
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
        {"max_body_bytes", [&](auto& v) { return ParseNumber<size_t>(v, m_nMaxBodyBytes, 1024); }},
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
             // An empty value is allowed and leaves the recipient unset. Otherwise an empty answer
             // from OccapCheckSamlUrl counts as approval of the URL.
             return v.empty() || OccapCheckSamlUrl(v).empty();
         }},
        {"seat_name_digits", [&](auto& v) { return ParseNumber<int>(v, m_nSeatNameDigits, 1); }},
        {"mail_relay",
         [&](auto& v) {
             m_mail.m_strRelay = v;
             // The relay is a bare host: port and user have keys of their own, so a value that
             // contains a colon, an at sign, a slash or a blank is refused. An empty value passes.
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
    };
}

// Uses a throwaway object, since Setters needs one to bind to; no setter is called. The names come
// out in alphabetical order because the map is sorted.
std::vector<std::string> CServiceSettings::Keys() {
    CServiceSettings settings;
    std::vector<std::string> keys;
    for (const auto& [key, setter] : settings.Setters()) keys.push_back(key);
    return keys;
}

// The list is written by hand in its own order, so a key added to Setters appears here only when
// it is added here too. For the mail password it shows the path of the file, not its content.
std::vector<std::pair<std::string, std::string>> CServiceSettings::Describe() const {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto n = [](auto v) { return std::to_string(v); };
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
        {"max_body_bytes", n(m_nMaxBodyBytes)},
        {"seat_name_digits", n(m_nSeatNameDigits)},
        {"entity_id", m_strEntityId},
        {"sso_clock_skew_seconds", n(m_nSsoClockSkewSeconds)},
        {"sso_recipient", m_strSsoRecipient},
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
    };
}

// Stops at the first bad line and names it in strError by path and line number. Settings read
// before that line are already in the object. When a key occurs twice, the later line wins.
bool CServiceSettings::Load(const std::string& lpPath, std::string& strError) {
    std::ifstream in(lpPath);
    if (!in) {
        strError = "cannot read configuration file " + lpPath;
        return false;
    }
    const auto setters = Setters();
    std::string line;
    int nLine = 0;
    while (std::getline(in, line)) {
        ++nLine;
        std::string t = Trim(line);
        // A # starts a comment only as the first character after blanks; later in a line it
        // belongs to the value.
        if (t.empty() || t[0] == '#') continue;
        // The first equals sign divides the line, so a value may contain more of them: "a = b=c"
        // gives the key "a" and the value "b=c".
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
    }
    // Mail in the clear only to a relay on this machine.
    if (m_mail.m_strTls == "none" && !m_mail.m_strRelay.empty() &&
        m_mail.m_strRelay != "localhost" && m_mail.m_strRelay.rfind("127.", 0) != 0 &&
        m_mail.m_strRelay != "::1") {
        strError = "mail_tls = none is allowed for a relay on a loopback address only";
        return false;
    }
    // Equal values are allowed here and in the password length check below; they mean a fixed
    // delay and a fixed length.
    if (m_mail.m_nRetryInitialSeconds > m_mail.m_nRetryMaxSeconds) {
        strError = "mail_retry_initial_seconds is greater than mail_retry_max_seconds";
        return false;
    }
    if (m_nPasswordMinLength > m_nPasswordMaxLength) {
        strError = "password_min_length is greater than password_max_length";
        return false;
    }
    // Must follow the loop, because hash_allow_weak_for_tests may come after the costs that it
    // permits.
    return CheckHashCost(strError);
}

// The floor is 19 * 1024 = 19456 KiB and 2 iterations, or libsodium's own minimum when weak hashes
// are allowed for tests. Both costs must reach their floor: 65536 KiB with 1 iteration is refused
// in normal use.
bool CServiceSettings::CheckHashCost(std::string& strError) const {
    const uint64_t nFloorKiB =
        m_bHashAllowWeakForTests ? crypto_pwhash_MEMLIMIT_MIN / 1024 : 19 * 1024;
    const uint64_t nFloorOps = m_bHashAllowWeakForTests ? crypto_pwhash_OPSLIMIT_MIN : 2;
    if (m_nHashMemoryKiB < nFloorKiB || m_nHashIterations < nFloorOps) {
        strError = "hash cost below the minimum (19456 KiB, 2 iterations)";
        return false;
    }
    // The setting is in KiB while libsodium counts bytes, hence the factor 1024. The ceiling
    // applies to test stores as well.
    if (m_nHashMemoryKiB * 1024 > crypto_pwhash_MEMLIMIT_MAX ||
        m_nHashIterations > crypto_pwhash_OPSLIMIT_MAX) {
        strError = "hash cost above the maximum";
        return false;
    }
    return true;
}

}  // namespace vexoauthd
