/*
 * Filters log records by level and writes each as one line, in plain text or as a JSON object.
 * LogLine wraps its text as a msg object and passes it to LogRecord, which checks the level and
 * gives it to WriteRecord for standard error. LogToStdout uses the same writer for standard output
 * when the format is JSON. The format and the minimum level are atomics shared by all threads, so
 * ConfigureLog may run while others log.
 */
#include "ServiceLog.h"

#include "TimeText.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vexoauthd {

namespace {

std::atomic<ELogFormat> s_eFormat{ELogFormat::kText};
// Kept as an int because LogEnabled compares levels by number, so the values of ELogLevel must
// rise with severity.
std::atomic<int> s_nMinimum{static_cast<int>(ELogLevel::kInfo)};

}  // namespace

void ConfigureLog(ELogFormat eFormat, ELogLevel eMinimum) {
    s_eFormat = eFormat;
    s_nMinimum = static_cast<int>(eMinimum);
}

ELogFormat LogFormat() {
    return s_eFormat;
}

bool LogEnabled(ELogLevel eLevel) {
    return static_cast<int>(eLevel) >= s_nMinimum;
}

const char* LogLevelName(ELogLevel eLevel) {
    switch (eLevel) {
        case ELogLevel::kDebug:
            return "debug";
        case ELogLevel::kInfo:
            return "info";
        case ELogLevel::kWarn:
            return "warn";
        case ELogLevel::kError:
            return "error";
    }
    // Reached only by a value that is none of the enumerators.
    return "info";
}

void LogLine(const std::string& lpText) {
    LogLine(ELogLevel::kInfo, lpText);
}

void LogLine(ELogLevel eLevel, const std::string& lpText) {
    if (!LogEnabled(eLevel)) return;
    LogRecord(eLevel, lpText, nlohmann::json{{"msg", lpText}});
}

namespace {

void WriteRecord(std::FILE* pOut, ELogLevel eLevel, const std::string& lpText,
                 const nlohmann::json& object, int64_t nAt) {
    // nAt 0 stands for the present moment, which is what LogRecord's callers get when they have no
    // time of their own to pass.
    const std::string time = FormatUtc(nAt ? nAt : NowSeconds());
    std::string line;
    if (s_eFormat == ELogFormat::kJson) {
        // ordered_json keeps insertion order, so time, level and msg lead the line. A time or
        // level key in the caller's object is dropped in favour of these.
        nlohmann::ordered_json out{{"time", time}, {"level", LogLevelName(eLevel)}};
        if (object.is_object()) {
            if (object.contains("msg")) out["msg"] = object["msg"];
            for (const auto& [key, value] : object.items())
                if (key != "time" && key != "level" && key != "msg") out[key] = value;
        }
        // Bad UTF-8 from a client becomes U+FFFD; quotes and control
        // characters are escaped, so no input can end or forge a line.
        line = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = time + " " + LogLevelName(eLevel) + " " + lpText;
    }
    line += '\n';
    // One write per line, so that lines of concurrent threads never mix.
    static std::mutex s_mutex;
    std::lock_guard lock(s_mutex);
    std::fwrite(line.data(), 1, line.size(), pOut);
    std::fflush(pOut);
}

}  // namespace

void LogRecord(ELogLevel eLevel, const std::string& lpText, const nlohmann::json& object,
               int64_t nAt) {
    if (!LogEnabled(eLevel)) return;
    WriteRecord(stderr, eLevel, lpText, object, nAt);
}

// No level is checked here: the line is written whatever minimum is configured.
void LogToStdout(const std::string& lpText, const nlohmann::json& object) {
    // Text keeps its old bare form: scripts read the port from it.
    if (s_eFormat == ELogFormat::kText) {
        std::fputs((lpText + "\n").c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    WriteRecord(stdout, ELogLevel::kInfo, lpText, object, 0);
}

}  // namespace vexoauthd
