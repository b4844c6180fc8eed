// Dates on the wire: ISO 8601 in UTC, "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstdint>
#include <string>

namespace vexoauthd {

int64_t NowSeconds();
std::string FormatUtc(int64_t nSeconds);
// Accepts "YYYY-MM-DDTHH:MM:SS" with optional fraction, then "Z" or "+00:00".
[[nodiscard]] bool ParseUtc(const std::string& lpText, int64_t& nSeconds);
// Adds whole calendar months, clamping the day to the month's last day.
int64_t AddMonths(int64_t nSeconds, int nMonths);
// The minute of the UTC day, 0 to 1439.
int MinuteOfDayUtc(int64_t nSeconds);

}  // namespace vexoauthd
