// The service's log on standard error: one line each, with the UTC time first.
// It never holds a body, a header, a password, a token or a key.
#pragma once

#include <string>

namespace vexoauthd {

void LogLine(const std::string& lpText);

}  // namespace vexoauthd
