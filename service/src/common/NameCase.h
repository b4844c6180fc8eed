// User names within a group, and group names, are one name whatever their
// ASCII letter case, as the library compares them. Other bytes (UTF-8 of any
// other script) are compared as they are.
#pragma once

#include <string_view>

namespace vexoauthd {

inline char FoldAsciiCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
    return true;
}

}  // namespace vexoauthd
