// BLAKE2b (RFC 7693), with any digest length from 1 to 64 bytes and an
// optional key of up to 64 bytes: the entry names of the login caches and the
// SSO cache's entry keys, as libsodium's generichash makes them.
#pragma once

#include <cstddef>

void OccapBlake2b(unsigned char* pOut, std::size_t nOut, const void* pIn, std::size_t nIn,
                  const void* pKey = nullptr, std::size_t nKey = 0);
