/*
 * Wraps libsodium's random source, SHA-256, hex and Base64 in functions that return std::string.
 * The text encoders size their buffer for libsodium's closing NUL and cut it off before returning.
 * RandomToken makes a secret and HashToken the digest to keep for it; the digest covers the
 * token's text, not the 32 bytes behind it.
 */
#include "Encoding.h"

#include <sodium.h>

#include <cstring>

#ifndef VEXOAUTHD_VERSION
#define VEXOAUTHD_VERSION "0"
#endif

namespace vexoauthd {

namespace {

std::string Hex(const unsigned char* p, size_t n) {
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

}  // namespace

std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    randombytes_buf(s.data(), n);
    return s;
}

std::string RandomKeyName() {
    std::string b = RandomBytes(16);
    return Hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

std::string Base64(const std::string& lpBytes) {
    std::string s(sodium_base64_ENCODED_LEN(lpBytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), reinterpret_cast<const unsigned char*>(lpBytes.data()),
                      lpBytes.size(), sodium_base64_VARIANT_ORIGINAL);
    s.resize(std::strlen(s.c_str()));
    return s;
}

bool DecodeBase64(const std::string& lpText, std::string& strBytes) {
    std::string out(lpText.size(), '\0');
    size_t n = 0;
    // With no ignore set and no end pointer, whitespace or trailing text makes the call fail.
    // Decoded bytes are fewer than the characters they come from, so out is large enough.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), lpText.data(),
                          lpText.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(n);
    strBytes = out;
    return true;
}

std::string HashToken(const std::string& lpToken) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(lpToken.data()), lpToken.size());
    return Hex(h, sizeof h);
}

std::string RandomToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    std::string token(
        sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(token.data(), token.size(), bytes, sizeof bytes,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    token.resize(std::strlen(token.c_str()));
    // Wipes the raw copy from the stack; the returned text still carries the same secret.
    sodium_memzero(bytes, sizeof bytes);
    return token;
}

const char* ServiceVersion() {
    return VEXOAUTHD_VERSION;
}

}  // namespace vexoauthd
