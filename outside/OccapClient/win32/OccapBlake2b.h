// BLAKE2b (RFC 7693), unkeyed, with any digest length from 1 to 64 bytes:
// the entry names of the login caches, as libsodium's generichash makes them.
#pragma once

#include <cstddef>

void OccapBlake2b(unsigned char* pOut, std::size_t nOut, const void* pIn, std::size_t nIn);
