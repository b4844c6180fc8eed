#include "HttpHead.h"

#include <strings.h>

#include <string>

namespace vexoauthd {

namespace {

bool IsName(std::string_view a, const char* lpName) {
    return a.size() == std::char_traits<char>::length(lpName) &&
           strncasecmp(a.data(), lpName, a.size()) == 0;
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

int CheckHead(std::string_view lpHead, size_t nMaxTarget, size_t nMaxBody, bool* pContinue) {
    *pContinue = false;
    size_t eol = lpHead.find("\r\n");
    if (eol == std::string_view::npos) return 400;
    std::string_view line = lpHead.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return 400;
    if (sp2 - sp1 - 1 > nMaxTarget) return 414;

    bool bLength = false, bTransferEncoding = false, bTooLong = false, bOnlyChunked = false;
    size_t pos = eol + 2;
    while (pos < lpHead.size()) {
        size_t end = lpHead.find("\r\n", pos);
        if (end == std::string_view::npos) return 400;
        std::string_view field = lpHead.substr(pos, end - pos);
        pos = end + 2;
        if (field.empty()) break;
        // Folded lines are obsolete; a name must end right at its colon.
        if (field.front() == ' ' || field.front() == '\t') return 400;
        size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return 400;
        std::string_view name = field.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return 400;
        std::string_view value = TrimSpace(field.substr(colon + 1));
        if (IsName(name, "Content-Length")) {
            // One plain decimal number: no sign, no spaces inside, no list.
            if (bLength || value.empty()) return 400;
            bLength = true;
            size_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return 400;
                // Saturates: any number over the limit is simply too long.
                if (n <= nMaxBody) n = n * 10 + static_cast<size_t>(c - '0');
            }
            bTooLong = n > nMaxBody;
        } else if (IsName(name, "Transfer-Encoding")) {
            // Only a body that is exactly chunked is understood; anything
            // else (a list, an unknown coding, a second field) would leave
            // the body's end to guesswork.
            bOnlyChunked = !bTransferEncoding && value.size() == 7 &&
                           strncasecmp(value.data(), "chunked", 7) == 0;
            bTransferEncoding = true;
        } else if (IsName(name, "Expect")) {
            *pContinue = value.size() == 12 && strncasecmp(value.data(), "100-continue", 12) == 0;
        }
    }
    // Both framings at once is how requests are smuggled past a proxy.
    if (bLength && bTransferEncoding) return 400;
    if (bTransferEncoding && !bOnlyChunked) return 501;
    return bTooLong ? 413 : 0;
}

int HeadOverflowStatus(std::string_view lpText, size_t nMaxTarget) {
    size_t eol = lpText.find("\r\n");
    // "METHOD " and " HTTP/1.1" around the target.
    if (eol == std::string_view::npos || eol > nMaxTarget + 32) return 414;
    return 431;
}

}  // namespace vexoauthd
