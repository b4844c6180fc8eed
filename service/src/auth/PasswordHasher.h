// argon2id password hashes (libsodium), at most one hash per core at a time so
// that a burst of logins queues instead of exhausting memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace vexoauthd {

class CPasswordHasher {
public:
    CPasswordHasher(uint64_t nMemoryKiB, uint64_t nIterations, int nConcurrency);
    [[nodiscard]] bool Hash(const std::string& lpPassword, std::string& strHash);
    [[nodiscard]] bool Verify(const std::string& lpHash, const std::string& lpPassword);
    [[nodiscard]] bool NeedsRehash(const std::string& lpHash) const;
    // Spends the time of one verification without a stored hash, so that an
    // unknown user costs what a wrong password costs.
    void VerifyDummy(const std::string& lpPassword);

private:
    void Acquire();
    void Release();

    uint64_t m_nMemoryBytes;
    uint64_t m_nIterations;
    int m_nSlots;
    uint64_t m_nNextTicket = 0;
    uint64_t m_nFinished = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_strDummyHash;
};

}  // namespace vexoauthd
