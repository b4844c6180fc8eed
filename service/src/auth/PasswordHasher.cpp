#include "PasswordHasher.h"

#include "Metrics.h"

#include <sodium.h>

#include <chrono>

#include <thread>

namespace vexoauthd {

CPasswordHasher::CPasswordHasher(uint64_t nMemoryKiB, uint64_t nIterations, int nConcurrency)
    : m_nMemoryBytes(nMemoryKiB * 1024), m_nIterations(nIterations) {
    m_nSlots = nConcurrency > 0
                   ? nConcurrency
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    unsigned char seed[16];
    randombytes_buf(seed, sizeof seed);
    // Without memory for it the dummy hash stays empty and an unknown user
    // costs less; nothing else depends on it.
    static_cast<void>(
        Hash(std::string(reinterpret_cast<char*>(seed), sizeof seed), m_strDummyHash));
}

// Slots are handed out in order of arrival, so that under a burst no login
// waits much longer than the others.
void CPasswordHasher::Acquire() {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    uint64_t ticket = m_nNextTicket++;
    CMetrics::Get().HashQueued(1);
    m_cv.wait(lock, [&] { return ticket < m_nFinished + static_cast<uint64_t>(m_nSlots); });
    CMetrics::Get().HashQueued(-1);
    CMetrics::Get().HashWaited(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void CPasswordHasher::Release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_nFinished;
    }
    m_cv.notify_all();
}

bool CPasswordHasher::Hash(const std::string& lpPassword, std::string& strHash) {
    char out[crypto_pwhash_STRBYTES];
    Acquire();
    int rc = crypto_pwhash_str(out, lpPassword.data(), lpPassword.size(), m_nIterations,
                               static_cast<size_t>(m_nMemoryBytes));
    Release();
    if (rc != 0) return false;
    strHash = out;
    return true;
}

bool CPasswordHasher::Verify(const std::string& lpHash, const std::string& lpPassword) {
    if (lpHash.empty() || lpHash.size() >= crypto_pwhash_STRBYTES) return false;
    Acquire();
    int rc = crypto_pwhash_str_verify(lpHash.c_str(), lpPassword.data(), lpPassword.size());
    Release();
    return rc == 0;
}

bool CPasswordHasher::NeedsRehash(const std::string& lpHash) const {
    return crypto_pwhash_str_needs_rehash(lpHash.c_str(), m_nIterations,
                                          static_cast<size_t>(m_nMemoryBytes)) != 0;
}

void CPasswordHasher::VerifyDummy(const std::string& lpPassword) {
    static_cast<void>(Verify(m_strDummyHash, lpPassword));  // only its time counts
}

}  // namespace vexoauthd
