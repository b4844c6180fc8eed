#include "OccapDiagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

struct COccapLogState {
    std::atomic<int> m_nLevel{0};
    std::mutex m_mutex;  // the file name and the writing of one line
    std::string m_strFile;
};

COccapLogState& LogState() {
    // Before any settings are read, the environment decides; a bad level is
    // off here (the settings' loader names it).
    static COccapLogState* s_pState = [] {
        auto* p = new COccapLogState();
        EOccapLogLevel nLevel = EOccapLogLevel::kOff;
        const char* lpLevel = std::getenv(OCCAP_ENV_LOG);
        if (lpLevel && OccapParseLogLevel(lpLevel, nLevel)) p->m_nLevel = static_cast<int>(nLevel);
        if (const char* lpFile = std::getenv(OCCAP_ENV_LOG_FILE)) p->m_strFile = lpFile;
        return p;
    }();
    return *s_pState;
}

const char* LevelName(EOccapLogLevel nLevel) {
    switch (nLevel) {
        case EOccapLogLevel::kWarn:
            return "warn";
        case EOccapLogLevel::kInfo:
            return "info";
        case EOccapLogLevel::kDebug:
            return "debug";
        default:
            return "off";
    }
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const long nMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tmUtc{};
#if defined(_WIN32)
    gmtime_s(&tmUtc, &t);
#else
    gmtime_r(&t, &tmUtc);
#endif
    char sz[80];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tmUtc.tm_year + 1900,
                  tmUtc.tm_mon + 1, tmUtc.tm_mday, tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec, nMs);
    return sz;
}

thread_local COccapRequestNote t_lastRequest;

}  // namespace

bool OccapParseLogLevel(const std::string& strText, EOccapLogLevel& nLevel) {
    static const struct {
        const char* m_lpName;
        EOccapLogLevel m_nLevel;
    } kLevels[] = {{"", EOccapLogLevel::kOff},
                   {"off", EOccapLogLevel::kOff},
                   {"warn", EOccapLogLevel::kWarn},
                   {"info", EOccapLogLevel::kInfo},
                   {"debug", EOccapLogLevel::kDebug}};
    for (const auto& level : kLevels) {
        if (strText == level.m_lpName) {
            nLevel = level.m_nLevel;
            return true;
        }
    }
    return false;
}

void OccapConfigureLog(const COccapHttpsSettings& settings) {
    EOccapLogLevel nLevel = EOccapLogLevel::kOff;
    if (!OccapParseLogLevel(settings.m_strLog, nLevel)) return;
    COccapLogState& state = LogState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    state.m_nLevel = static_cast<int>(nLevel);
    state.m_strFile = settings.m_strLogFile;
}

bool OccapLogWanted(EOccapLogLevel nLevel) {
    return nLevel != EOccapLogLevel::kOff && static_cast<int>(nLevel) <= LogState().m_nLevel;
}

void OccapLogLine(EOccapLogLevel nLevel, const std::string& strText) {
    if (!OccapLogWanted(nLevel)) return;
    std::string strLine = "vexo-auth " + UtcNow() + " " + LevelName(nLevel) + " ";
    // One line per step, whatever the texts inside it hold.
    for (char c : strText) strLine += (c == '\n' || c == '\r') ? ' ' : c;
    strLine += '\n';
    COccapLogState& state = LogState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    // Opened for each line in append mode: processes sharing the file keep whole lines.
    std::FILE* pFile = state.m_strFile.empty() ? nullptr : std::fopen(state.m_strFile.c_str(), "a");
    std::FILE* pOut = pFile ? pFile : stderr;
    std::fputs(strLine.c_str(), pOut);
    std::fflush(pOut);
    if (pFile) std::fclose(pFile);
}

void OccapNoteRequest(const std::string& strOperation, const std::string& strRequestId) {
    t_lastRequest.m_strOperation = strOperation;
    t_lastRequest.m_strRequestId = strRequestId;
}

COccapRequestNote OccapTakeLastRequest() {
    COccapRequestNote note = std::move(t_lastRequest);
    t_lastRequest = COccapRequestNote();
    return note;
}
