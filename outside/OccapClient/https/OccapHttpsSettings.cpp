/*
 * Turns configuration texts and environment variables into one settings record and decides whether
 * an HTTPS client may be made from it. Values pass through in a fixed order: built-in defaults,
 * then the files in list order, then the environment, so that a later source replaces an earlier
 * one. Numbers are range-checked while a text is parsed. The service address is judged only at the
 * end, on the final record. A failure stops the loading with false and a message, and leaves the
 * record as far as it was filled. The process-wide entry also sets up the diagnostic log and
 * remembers, under a mutex, the last failure it reported.
 */
#include "OccapHttpsSettings.h"

#include "OccapDiagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace {

// Strips the carriage return too, since getline cuts at the line feed only and a file with CRLF
// ends keeps it. A blank text must return early: substr with npos as its start would throw.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts plain decimal digits from nMin to nMax inclusive; nOut is written only on success.
bool ParseNumber(const std::string& strValue, long long nMin, long long nMax, long long& nOut) {
    if (strValue.empty()) return false;
    // strtoll alone would let through leading spaces and a sign, so "+5" and "-1" are refused
    // here.
    for (char c : strValue)
        if (c < '0' || c > '9') return false;
    // strtoll sets errno on overflow but never clears it, so a leftover value would refuse a good
    // number.
    errno = 0;
    char* pEnd = nullptr;
    long long n = std::strtoll(strValue.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax) return false;
    nOut = n;
    return true;
}

}  // namespace

bool OccapApplySettingsText(const std::string& strText, const std::string& strSource,
                            COccapHttpsSettings& settings, std::string& strError) {
    std::istringstream in(strText);
    std::string strLine;
    int nLine = 0;
    // Captures nLine by reference, so the message carries the line being read at the time of the
    // failure, as in "client.conf:3: ...".
    auto fail = [&](const std::string& strWhat) {
        strError = strSource + ":" + std::to_string(nLine) + ": " + strWhat;
        return false;
    };
    while (std::getline(in, strLine)) {
        ++nLine;
        std::string strTrimmed = Trim(strLine);
        // A "#" starts a comment only as the first character of the trimmed line; further on it
        // belongs to the value.
        if (strTrimmed.empty() || strTrimmed[0] == '#') continue;
        size_t nEq = strTrimmed.find('=');
        if (nEq == std::string::npos) return fail("expected \"key = value\"");
        std::string strKey = Trim(strTrimmed.substr(0, nEq));
        std::string strValue = Trim(strTrimmed.substr(nEq + 1));
        long long n = 0;
        // Leaves the parsed number in n for the branch that called it. On failure the message is
        // already set, and the branch has only to return false.
        auto number = [&](long long nMin, long long nMax) {
            if (ParseNumber(strValue, nMin, nMax, n)) return true;
            fail(strKey + " must be a whole number from " + std::to_string(nMin) + " to " +
                 std::to_string(nMax));
            return false;
        };
        // Taken as it stands: the environment may still replace the address, and
        // OccapCheckHttpsSettings judges the one that remains.
        if (strKey == "service_url") {
            settings.m_strServiceUrl = strValue;
        } else if (strKey == "ca_bundle") {
            settings.m_strCaBundle = strValue;
        } else if (strKey == "connect_timeout_seconds") {
            if (!number(1, 3600)) return false;
            settings.m_nConnectTimeoutMs = static_cast<long>(n * 1000);
        } else if (strKey == "timeout_seconds") {
            if (!number(1, 3600)) return false;
            settings.m_nTotalTimeoutMs = static_cast<long>(n * 1000);
        } else if (strKey == "cache_dir") {
            // An empty value passes and replaces the default directory with an empty one.
            if (!strValue.empty() && !OccapIsAbsolutePath(strValue))
                return fail("cache_dir must be an absolute path");
            settings.m_strCacheDir = strValue;
        } else if (strKey == "cache_expiry_days") {
            if (!number(0, 3650)) return false;
            settings.m_nCacheExpiryDays = static_cast<int>(n);
        } else if (strKey == "cache_failed_login_attempts") {
            if (!number(1, 1000)) return false;
            settings.m_nCacheFailedLoginAttempts = static_cast<int>(n);
        } else if (strKey == "cache_lockout_minutes") {
            if (!number(0, 7LL * 24 * 60)) return false;
            settings.m_nCacheLockoutMinutes = static_cast<int>(n);
        } else if (strKey == "cache_failed_login_delay_ms") {
            if (!number(0, 60000)) return false;
            settings.m_nCacheFailedLoginDelayMs = static_cast<long>(n);
        } else if (strKey == "cache_max_entries") {
            if (!number(1, 10000)) return false;
            settings.m_nCacheMaxEntries = static_cast<int>(n);
        } else if (strKey == "cache_hash_opslimit") {
            if (!number(static_cast<long long>(OCCAP_MIN_HASH_OPSLIMIT), 64)) return false;
            settings.m_nCacheHashOpsLimit = static_cast<unsigned long long>(n);
        } else if (strKey == "cache_hash_memlimit_kib") {
            // The key counts KiB and the record bytes: the lowest value, 19 * 1024 = 19456, is
            // stored as 19922944.
            if (!number(OCCAP_MIN_HASH_MEMLIMIT_BYTES / 1024, 4ll * 1024 * 1024)) return false;
            settings.m_nCacheHashMemLimitBytes = static_cast<size_t>(n) * 1024u;
        } else if (strKey == "log") {
            // The level is parsed only to refuse a bad word early, with its line number; the
            // record keeps the text.
            EOccapLogLevel nLevel;
            if (!OccapParseLogLevel(strValue, nLevel))
                return fail("log must be off, warn, info or debug");
            settings.m_strLog = strValue;
        } else if (strKey == "log_file") {
            if (!strValue.empty() && !OccapIsAbsolutePath(strValue))
                return fail("log_file must be an absolute path");
            settings.m_strLogFile = strValue;
        } else {
            return fail("unknown setting \"" + strKey + "\"");
        }
    }
    return true;
}

bool OccapLoadHttpsSettingsFrom(const OccapGetEnvFn& getEnv,
                                const std::vector<std::string>& rcFiles,
                                COccapHttpsSettings& settings, std::string& strError) {
    // Starts from the defaults, so nothing of an earlier load survives in the caller's record.
    settings = COccapHttpsSettings();
    settings.m_strCacheDir = OccapDefaultCacheDir(getEnv);
    // The diagnostic keys of the environment hold even when a file is refused,
    // so that the refusal itself can be seen.
    auto applyLogEnvironment = [&] {
        if (const char* lpLog = getEnv(OCCAP_ENV_LOG); lpLog && *lpLog) settings.m_strLog = lpLog;
        if (const char* lpFile = getEnv(OCCAP_ENV_LOG_FILE); lpFile && *lpFile)
            settings.m_strLogFile = lpFile;
    };
    for (const std::string& strFile : rcFiles) {
        // UTF-8 names, also where the narrow file API takes the ANSI code page.
        std::ifstream in(std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(strFile.data()), strFile.size())));
        if (!in) continue;  // a missing file is no error
        std::stringstream ss;
        ss << in.rdbuf();
        if (in.bad()) {
            strError = strFile + ": cannot be read";
            applyLogEnvironment();
            return false;
        }
        // Applied onto the same record: a later file changes only the keys it names.
        if (!OccapApplySettingsText(ss.str(), strFile, settings, strError)) {
            applyLogEnvironment();
            return false;
        }
    }
    // An environment variable set to an empty text counts as unset and leaves the file's value.
    if (const char* lpUrl = getEnv(OCCAP_ENV_SERVICE_URL); lpUrl && *lpUrl)
        settings.m_strServiceUrl = lpUrl;
    if (const char* lpCa = getEnv(OCCAP_ENV_CA_BUNDLE); lpCa && *lpCa)
        settings.m_strCaBundle = lpCa;
    applyLogEnvironment();
    EOccapLogLevel nLevel;
    // A bad level in a file was already refused with its line, so the message here names the
    // environment variable.
    if (!OccapParseLogLevel(settings.m_strLog, nLevel)) {
        strError = std::string(OCCAP_ENV_LOG) + " must be off, warn, info or debug";
        return false;
    }
    return OccapCheckHttpsSettings(settings, strError);
}

namespace {

const char* ProcessEnv(const char* lpName) {
    return std::getenv(lpName);
}

}  // namespace

bool OccapLoadHttpsSettings(COccapHttpsSettings& settings, std::string& strError) {
    const bool bOk =
        OccapLoadHttpsSettingsFrom(ProcessEnv, OccapSettingsFiles(ProcessEnv), settings, strError);
    // Must come before the warning below, and runs after a failed load as well, so that the
    // refusal is written with the log settings just read.
    OccapConfigureLog(settings);
    // Said once: a process may read its settings several times.
    static std::mutex s_mutex;
    // Holds only the last message: the same failure repeated is silent, while a different one is
    // logged and takes its place.
    static std::string s_strLogged;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!bOk && strError != s_strLogged) {
        OccapLogLine(EOccapLogLevel::kWarn,
                     "client settings: " + strError + "; no HTTPS client is made from them");
        s_strLogged = strError;
    }
    return bOk;
}

std::vector<std::string> OccapHttpsSettingsFiles() {
    return OccapSettingsFiles(ProcessEnv);
}

namespace {

// "host", "host:port" or "[v6]:port": a port, when a colon announces one,
// must be 1 to 65535; "https://host:" would quietly mean 443.
bool ServicePortIsValid(const std::string& strAuthority) {
    size_t nHostEnd = 0;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        // An IPv6 address has colons of its own, so the port is looked for behind the bracket. In
        // "[::1]:8443" the bracket is at 4, nHostEnd becomes 5, and the port is "8443".
        nHostEnd = strAuthority.find(']');
        if (nHostEnd == std::string::npos) return false;
        ++nHostEnd;
    } else {
        nHostEnd = strAuthority.find(':');
        if (nHostEnd == std::string::npos) return true;
    }
    if (nHostEnd == strAuthority.size()) return true;
    // Reached with another character only after a bracket, as in "[::1]x".
    if (strAuthority[nHostEnd] != ':') return false;
    const std::string strPort = strAuthority.substr(nHostEnd + 1);
    // At most five digits keep nPort at 99999 or below, so the sum cannot overflow before the
    // range test.
    if (strPort.empty() || strPort.size() > 5) return false;
    long nPort = 0;
    for (char c : strPort) {
        if (c < '0' || c > '9') return false;
        nPort = nPort * 10 + (c - '0');
    }
    return nPort >= 1 && nPort <= 65535;
}

}  // namespace

bool OccapCheckHttpsSettings(const COccapHttpsSettings& settings, std::string& strError) {
    const std::string& strUrl = settings.m_strServiceUrl;
    if (!strUrl.empty()) {
        const std::string strScheme = "https://";
        // Requires at least one character after the scheme, which also keeps the index of the loop
        // inside strUrl. Capitals in the scheme are accepted.
        bool bHttps = strUrl.size() > strScheme.size();
        for (size_t i = 0; bHttps && i < strScheme.size(); ++i)
            bHttps = std::tolower(static_cast<unsigned char>(strUrl[i])) == strScheme[i];
        if (!bHttps) {
            strError = "the service address \"" + strUrl + "\" is not an https:// address";
            return false;
        }
        std::string strAuthority = strUrl.substr(strScheme.size());
        strAuthority = strAuthority.substr(0, strAuthority.find_first_of("/?#"));
        if (strAuthority.empty() || strAuthority.find('@') != std::string::npos) {
            strError = "the service address \"" + strUrl + "\" has no host or carries credentials";
            return false;
        }
        if (!ServicePortIsValid(strAuthority)) {
            strError = "the service address \"" + strUrl +
                       "\" has an empty or invalid port (give 1 to 65535, or none for 443)";
            return false;
        }
        // Covers the path and query as well as the host. The unsigned cast matters: where char is
        // signed, bytes from 0x80 up would be negative and count as control characters.
        for (char c : strUrl) {
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
                strError = "the service address contains spaces or control characters";
                return false;
            }
        }
    }
    // Tested again because a record need not come from a parsed text; the upper bounds of the file
    // keys are not repeated here.
    if (settings.m_nConnectTimeoutMs <= 0 || settings.m_nTotalTimeoutMs <= 0) {
        strError = "the time-outs must be positive";
        return false;
    }
    if (settings.m_nCacheExpiryDays < 0 || settings.m_nCacheFailedLoginAttempts < 1 ||
        settings.m_nCacheLockoutMinutes < 0 || settings.m_nCacheFailedLoginDelayMs < 0 ||
        settings.m_nCacheMaxEntries < 1) {
        strError = "a login cache limit is out of range";
        return false;
    }
    // No file key or environment variable read here sets m_bCacheAllowWeakHash, so the floor can
    // be lifted only by code that fills the record itself.
    if (!settings.m_bCacheAllowWeakHash &&
        (settings.m_nCacheHashOpsLimit < OCCAP_MIN_HASH_OPSLIMIT ||
         settings.m_nCacheHashMemLimitBytes < OCCAP_MIN_HASH_MEMLIMIT_BYTES)) {
        strError = "the login cache's hash cost is below the minimum of 19 MiB and 2 passes";
        return false;
    }
    return OccapCheckSystemSettings(settings, strError);
}
