/*
 * Computes BLAKE2b digests in one call, with the whole input in memory. OccapBlake2b puts a key,
 * if there is one, in a padded block before the input; Hash sets up the state, feeds it 128-byte
 * blocks and writes out the digest; Compress mixes one block into the state. No state is kept
 * between calls. The caller must keep nOut within 1 to 64 and nKey within 64, since no length is
 * checked.
 */
#include "OccapBlake2b.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const uint64_t kIv[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                         0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                         0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// Rows 10 and 11 repeat rows 0 and 1, so the loop in Compress can walk twelve rounds without a
// modulo.
const unsigned char kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                      {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                      {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                      {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                      {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                      {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                      {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                      {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                      {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                      {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                      {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

uint64_t Rotr(uint64_t v, int n) {
    return (v >> n) | (v << (64 - n));
}

// nCount is the number of input bytes up to and including this block, without padding. It fills
// only the low counter word; the high one stays zero, as a 64-bit length needs no more.
void Compress(uint64_t* h, const unsigned char* pBlock, uint64_t nCount, bool bLast) {
    uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = 0;
        // Reads each word little-endian whatever the machine's byte order, starting from its
        // highest byte.
        for (int b = 7; b >= 0; --b) m[i] = (m[i] << 8) | pBlock[8 * i + b];
    }
    for (int i = 0; i < 8; ++i) v[i] = h[i], v[i + 8] = kIv[i];
    v[12] ^= nCount;
    if (bLast) v[14] = ~v[14];
    auto g = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
        v[a] = v[a] + v[b] + x, v[d] = Rotr(v[d] ^ v[a], 32);
        v[c] = v[c] + v[d], v[b] = Rotr(v[b] ^ v[c], 24);
        v[a] = v[a] + v[b] + y, v[d] = Rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d], v[b] = Rotr(v[b] ^ v[c], 63);
    };
    for (const unsigned char* s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]), g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]), g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]), g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]), g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

void Hash(unsigned char* pOut, std::size_t nOut, const void* pIn, std::size_t nIn,
          std::size_t nKey) {
    uint64_t h[8];
    std::memcpy(h, kIv, sizeof h);
    // The parameter block's first word: digest length, key length, then fanout and depth of 1. A
    // 16-byte digest without a key gives 0x01010010, a 32-byte one with a 32-byte key 0x01012020.
    h[0] ^= 0x01010000ull ^ (static_cast<uint64_t>(nKey) << 8) ^ static_cast<uint64_t>(nOut);
    const auto* p = static_cast<const unsigned char*>(pIn);
    uint64_t nCount = 0;
    // Every full block but the last is compressed as it comes.
    while (nIn > 128) {
        nCount += 128;
        Compress(h, p, nCount, false);
        p += 128;
        nIn -= 128;
    }
    // The last block is marked as final, so it must be held back even when full: 128 bytes skip
    // the loop and are compressed here, 129 leave one byte. Empty input still compresses one zero
    // block, with a count of 0.
    unsigned char rcLast[128] = {0};
    std::memcpy(rcLast, p, nIn);
    nCount += nIn;
    Compress(h, rcLast, nCount, true);
    for (std::size_t i = 0; i < nOut; ++i)
        pOut[i] = static_cast<unsigned char>(h[i / 8] >> (8 * (i % 8)));
}

}  // namespace

void OccapBlake2b(unsigned char* pOut, std::size_t nOut, const void* pIn, std::size_t nIn,
                  const void* pKey, std::size_t nKey) {
    if (nKey > 0) {
        // A keyed hash is the unkeyed one over the key padded to a block, then
        // the input, with the key's length in the parameter block.
        std::vector<unsigned char> rcKeyed(128 + nIn, 0);
        std::memcpy(rcKeyed.data(), pKey, nKey);
        if (nIn) std::memcpy(rcKeyed.data() + 128, pIn, nIn);
        Hash(pOut, nOut, rcKeyed.data(), rcKeyed.size(), nKey);
        // Writing through a volatile pointer keeps the compiler from dropping the wipe of the key
        // block just before the vector is freed.
        volatile unsigned char* pWipe = rcKeyed.data();
        for (std::size_t i = 0; i < 128; ++i) pWipe[i] = 0;
        return;
    }
    Hash(pOut, nOut, pIn, nIn, 0);
}
