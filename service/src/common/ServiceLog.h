// The service's log on standard error: one line each, with the UTC time and a
// level first, as text (key=value) or as one JSON object per line
// (log_format). It never holds a body, a header, a password, a token or a key.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vexoauthd {

enum class ELogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };
enum class ELogFormat { kText, kJson };

// Set once at start, before other threads log.
void ConfigureLog(ELogFormat eFormat, ELogLevel eMinimum);
ELogFormat LogFormat();
bool LogEnabled(ELogLevel eLevel);
const char* LogLevelName(ELogLevel eLevel);

// lpText with the characters that some readers take for a line break or a
// terminal command (the C1 controls, U+0085 among them, U+2028 and U+2029)
// written as \uXXXX escapes; every record and event line passes through it.
std::string EscapeUnicodeBreaks(const std::string& lpText);

// A line of prose (its JSON form: {"msg": lpText}).
void LogLine(const std::string& lpText);
void LogLine(ELogLevel eLevel, const std::string& lpText);
// One record: lpText is the text form (after the time and level), object the
// JSON form (time and level are added first). nAt: the record's time, 0 now.
void LogRecord(ELogLevel eLevel, const std::string& lpText, const nlohmann::json& object,
               int64_t nAt = 0);
// A record for whoever started the service (the bound port), on standard
// output but in the same format as the log.
void LogToStdout(const std::string& lpText, const nlohmann::json& object);

}  // namespace vexoauthd
