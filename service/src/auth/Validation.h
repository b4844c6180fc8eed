// The service's rules for names, e-mail addresses and texts.
#pragma once

#include <string>

namespace vexoauthd {

// Valid UTF-8 without control characters, between nMin and nMax code points,
// with no white space at either end. Quotes and any other printable
// characters are allowed and stored unchanged.
[[nodiscard]] bool IsNameText(const std::string& s, size_t nMin, size_t nMax);
// Like IsNameText, but white space at the ends is allowed too.
[[nodiscard]] bool IsFreeText(const std::string& s, size_t nMax);
// Empty, or local@domain with printable ASCII, at most 254 bytes.
[[nodiscard]] bool IsEmail(const std::string& s);
// Printable ASCII (space included).
[[nodiscard]] bool IsPrintableAscii(const std::string& s);
size_t CodePoints(const std::string& s);

}  // namespace vexoauthd
