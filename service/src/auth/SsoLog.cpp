/*
 * Builds the line for a refused SAML response and passes it to LogRecord as text and as separate
 * fields. Only the text is cut and escaped by QuoteForLog; the fields get the values as they came.
 */
#include "SsoLog.h"

#include "ServiceLog.h"
#include "TimeText.h"

#include <cstdio>
#include <iostream>

namespace vexoauthd {

std::string QuoteForLog(const std::string& lpText) {
    std::string out = "\"";
    // Unsigned, or bytes from 0x80 up could be negative and pass for control characters. The cut
    // is at 256 input bytes; escapes can make the result longer.
    for (unsigned char c : lpText.substr(0, 256)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            // A newline becomes \x0a.
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void LogSsoRefusal(const std::string& lpGroup, const std::string& lpCode,
                   const std::string& lpReason, const std::string& lpPeer) {
    // One write of the whole line, so lines of other threads do not cut into it.
    std::string line = "sso-refused group=" + QuoteForLog(lpGroup) + " code=" + lpCode +
                       " reason=" + QuoteForLog(lpReason) + " peer=" + QuoteForLog(lpPeer);
    LogRecord(ELogLevel::kWarn, line,
              {{"msg", "sso-refused"},
               {"group", lpGroup},
               {"code", lpCode},
               {"reason", lpReason},
               {"peer", lpPeer}});
}

}  // namespace vexoauthd
