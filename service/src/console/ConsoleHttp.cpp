/*
 * Decodes forms, queries and cookies, and builds the tokens, cookies and answers that the console
 * sends back. Tokens are raw bytes, random or a SHA-256 digest, written as unpadded URL-safe
 * Base64, so they fit in a cookie or form field without escaping. Redirect builds on Page and so
 * carries the same headers.
 */
#include "ConsoleHttp.h"

#include <sodium.h>

#include <cctype>
#include <strings.h>

namespace vexoauthd::console {

const char* const kSessionCookie = "vexo_console";
const char* const kSignInCookie = "vexo_console_signin";
const char* const kLanguageCookie = "vexo_console_lang";

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A % without two hex digits after it is kept as it stands: %41 becomes A (4 * 16 + 1 = 65), while
// %4 and %zz stay unchanged.
std::string Decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
                   HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Base64Url(const unsigned char* p, size_t n) {
    // The length libsodium gives includes the terminating zero, which the resize cuts off again:
    // 32 bytes need 44, and leave 43 characters.
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

}  // namespace

// Splits before decoding, so an encoded & or = stays part of its name or value. For a=1&&b the
// empty pair is skipped and b gets an empty value.
CFields ParseUrlEncoded(std::string_view text) {
    CFields fields;
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string name = Decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1));
        // emplace doesn't overwrite, which is what keeps the first value of a repeated name.
        fields.emplace(std::move(name), std::move(value));
    }
    return fields;
}

std::string UrlEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and the shift below must give an
    // index from 0 to 15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The first cookie of that name wins, across all Cookie headers; header names are compared without
// case, cookie names with it.
std::string CookieValue(const CHttpRequest& req, const std::string& lpName) {
    for (const auto& [name, value] : req.m_rcHeaders) {
        if (strcasecmp(name.c_str(), "Cookie") != 0) continue;
        std::string_view rest(value);
        while (!rest.empty()) {
            size_t semi = rest.find(';');
            std::string_view item = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            size_t eq = item.find('=');
            if (eq != std::string_view::npos && item.substr(0, eq) == lpName)
                return std::string(item.substr(eq + 1));
        }
    }
    return {};
}

// A negative nMaxAge leaves Max-Age out, which makes it a cookie the browser drops when its
// session ends. Name and value are written unescaped, so they must not contain a semicolon.
std::string SetCookie(const std::string& lpName, const std::string& lpValue, int64_t nMaxAge) {
    std::string c = lpName + "=" + lpValue + "; Secure; HttpOnly; SameSite=Strict; Path=/console";
    if (nMaxAge >= 0) c += "; Max-Age=" + std::to_string(nMaxAge);
    return c;
}

// Max-Age=0 makes the browser delete the cookie; it has to go through SetCookie, since the path
// must match the one it was set with.
std::string ClearCookie(const std::string& lpName) {
    return SetCookie(lpName, "", 0);
}

// The same secret gives the same token each time, so it can be recomputed to check a form. The
// label keeps the result different from a plain hash of the secret.
std::string CsrfToken(const std::string& lpSecret) {
    static const std::string label = "vexo-console-csrf\n";
    std::string text = label + lpSecret;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Wipes the joined copy of the secret before its memory is released.
    sodium_memzero(text.data(), text.size());
    return Base64Url(digest, sizeof digest);
}

// Two empty strings don't match, so a missing cookie and a missing field can't pass as equal. The
// lengths are compared first because sodium_memcmp reads the same number of bytes from both.
bool SameSecret(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return Base64Url(bytes, sizeof bytes);
}

CHttpAnswer Page(int nStatus, std::string strBody, const std::string& lpContentType) {
    CHttpAnswer a;
    a.m_nStatus = nStatus;
    a.m_strOperation = "console";
    a.m_strBody = std::move(strBody);
    // default-src 'self' also blocks inline scripts and styles, so templates must load theirs from
    // asset files.
    a.m_rcHeaders = {
        {"Content-Type", lpContentType},
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return a;
}

CHttpAnswer Redirect(const std::string& lpLocation) {
    // 303 makes the browser fetch the new location with GET, even after a POST.
    CHttpAnswer a = Page(303, "", "text/plain; charset=utf-8");
    a.m_rcHeaders.emplace_back("Location", lpLocation);
    return a;
}

}  // namespace vexoauthd::console
