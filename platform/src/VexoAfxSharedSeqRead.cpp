// The seqlock read of a kept block (see VexoAfxSharedSeqRead.h).
#include "VexoAfxSharedSeqRead.h"

#include <atomic>

#include "VexoAfxSharedMemory.h"

namespace vexoafx {

namespace {

// Rounds a reader waits for a writer before it takes the writers' mutex, which
// waits for a live writer and finds a dead one's half-way mark.
const int kSpinRounds = 2000;
const int kCopyRounds = 16;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The copy a read makes of the state seen: none when none is wanted or the
// caller knows that state already. FALSE when the block is gone.
BOOL CopyIfWanted(const CAfxSeqBlock& block, const CAfxSeqRead& read, const CAfxSharedStamp& seen,
                  std::string& strCopy, bool& bCopy) {
    bCopy = read.m_bWant && (read.m_pKnown == nullptr || *read.m_pKnown != seen);
    return !bCopy || block.m_pfnCopy(block.m_pBlock, strCopy) ? TRUE : FALSE;
}

// One seqlock read, without any lock. kSeqDone with FALSE: it gave up on a
// writer that seems stuck, for the locked read to settle.
BOOL ReadOptimistic(const CAfxSeqBlock& block, CAfxSeqRead& read, EAfxSeqResult& eResult) {
    CAfxControlBlock& control = *block.m_pControl;
    int nSpins = 0;
    for (int nRound = 0; nRound < kCopyRounds;) {
        const std::uint64_t nSequence = control.m_nSequence.load(std::memory_order_acquire);
        if ((nSequence & 1) != 0) {
            if (++nSpins > kSpinRounds) return FALSE;
            CpuRelax();
            continue;
        }
        const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
        if (nGeneration != block.m_nGeneration) {
            eResult = kSeqRemap;
            return TRUE;
        }
        CAfxSharedStamp seen;
        seen.m_nGeneration = nGeneration;
        seen.m_nSequence = nSequence;
        bool bCopy = false;
        if (!CopyIfWanted(block, read, seen, read.m_strCopy, bCopy)) {
            eResult = kSeqGone;
            return TRUE;
        }
        // The copy's loads complete before the counter is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (control.m_nSequence.load(std::memory_order_relaxed) != nSequence) {
            ++nRound;
            continue;
        }
        read.m_bCopied = bCopy;
        read.m_stamp = seen;
        eResult = kSeqDone;
        return TRUE;
    }
    return FALSE;
}

// Under the writers' mutex: no writer is half-way unless it died there, and
// then its mark is ended here, as its successor would.
int ReadLocked(const CAfxSeqBlock& block, const char* lpMutexName, CAfxSeqRead& read,
               EAfxSeqResult& eResult) {
    CAfxNamedMutex mutex;
    int nErr = mutex.Open(lpMutexName);
    if (nErr == 0) nErr = mutex.Lock();
    if (nErr != 0) return nErr;
    CAfxControlBlock& control = *block.m_pControl;
    if ((control.m_nSequence.load(std::memory_order_acquire) & 1) != 0) EndWrite(control);
    const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
    if (nGeneration != block.m_nGeneration) {
        eResult = kSeqRemap;
        return 0;
    }
    CAfxSharedStamp seen;
    seen.m_nGeneration = nGeneration;
    seen.m_nSequence = control.m_nSequence.load(std::memory_order_acquire);
    bool bCopy = false;
    if (!CopyIfWanted(block, read, seen, read.m_strCopy, bCopy)) {
        eResult = kSeqGone;
        return 0;
    }
    read.m_bCopied = bCopy;
    read.m_stamp = seen;
    eResult = kSeqDone;
    return 0;  // the mutex is released as it closes
}

}  // namespace

int ReadSequenced(const CAfxSeqBlock& block, const char* lpMutexName, CAfxSeqRead& read,
                  EAfxSeqResult& eResult) {
    if (ReadOptimistic(block, read, eResult)) return 0;
    return ReadLocked(block, lpMutexName, read, eResult);
}

}  // namespace vexoafx
