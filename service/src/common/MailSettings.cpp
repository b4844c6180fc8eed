/*
 * Checks a mailbox by its characters alone, without a lookup.
 */
#include "MailSettings.h"

namespace vexoauthd {

bool IsMailAddress(const std::string& lpAddress) {
    size_t at = lpAddress.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= lpAddress.size() ||
        lpAddress.find('@', at + 1) != std::string::npos || lpAddress.size() > 254)
        return false;
    // Unsigned, so UTF-8 bytes above 0x7f pass instead of comparing below a space; CR and LF are
    // refused.
    for (unsigned char c : lpAddress)
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '(' ||
            c == ')' || c == ';' || c == '\\')
            return false;
    return true;
}

}  // namespace vexoauthd
