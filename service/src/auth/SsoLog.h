// The operator's line for each refused SAML response: which check failed and
// for which group, so that a misconfigured identity provider can be told from
// an attack. The client only ever gets the catalogue's code.
#pragma once

#include <string>

namespace vexoauthd {

// Writes one line to standard error; never the response itself.
void LogSsoRefusal(const std::string& lpGroup, const std::string& lpCode,
                   const std::string& lpReason, const std::string& lpPeer);

// lpText in double quotes, with quotes, backslashes and control characters
// escaped, so that a name cannot forge or split a log line.
std::string QuoteForLog(const std::string& lpText);

}  // namespace vexoauthd
