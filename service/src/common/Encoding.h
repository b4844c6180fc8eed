// The encodings every part of the service shares: random keys, Base64, the
// form a session token is stored in, and this build's version. It depends on
// nothing else of the service, so that the store, the mail and the metrics
// need not reach into the request handling for them.
#pragma once

#include <cstddef>
#include <string>

namespace vexoauthd {

// n bytes from the system's random source.
std::string RandomBytes(size_t n);
// A fresh random name: 16 random bytes in lowercase hex.
std::string RandomKeyName();
// Standard Base64 with padding.
std::string Base64(const std::string& lpBytes);
// False when lpText is not standard Base64; strBytes is then unchanged.
[[nodiscard]] bool DecodeBase64(const std::string& lpText, std::string& strBytes);
// The SHA-256 of a token in lowercase hex: what the store keeps instead of it.
std::string HashToken(const std::string& lpToken);
// 32 random bytes in unpadded URL-safe Base64 (43 characters): a bearer token
// or a device proof, kept by the service only as its HashToken.
std::string RandomToken();
// The version that --version, the start-up line and the metrics show.
const char* ServiceVersion();

}  // namespace vexoauthd
