#include "ServiceLog.h"

#include "TimeText.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vexoauthd {

namespace {

std::atomic<ELogFormat> s_eFormat{ELogFormat::kText};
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
    return "info";
}

std::string EscapeUnicodeBreaks(const std::string& lpText) {
    std::string out;
    out.reserve(lpText.size());
    for (size_t i = 0; i < lpText.size(); ++i) {
        const auto c = static_cast<unsigned char>(lpText[i]);
        const auto next = i + 1 < lpText.size() ? static_cast<unsigned char>(lpText[i + 1]) : 0;
        const auto third = i + 2 < lpText.size() ? static_cast<unsigned char>(lpText[i + 2]) : 0;
        char escaped[8];
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
            std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
            out += escaped;
            i += 1;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            out += third == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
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
    const std::string time = FormatUtc(nAt ? nAt : NowSeconds());
    std::string line;
    if (s_eFormat == ELogFormat::kJson) {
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
    line = EscapeUnicodeBreaks(line) + '\n';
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
