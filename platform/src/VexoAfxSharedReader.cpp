// Kept mappings of named blocks, per thread, read under the control block's
// sequence counter (see VexoAfxSharedReader.h).
//
// Why per thread: a thread's own descriptors and mappings share no cache line
// and no lock with any other thread, so readers scale with the threads that
// read. A thread holds at most two descriptors and two small mappings per
// block it has read.
//
// The liveness test, one per read: the creator's lock (F_OFD_GETLK) is the
// truth, but every test of it takes the one spinlock of the block's inode, so
// threads reading at once queue there. Between lock tests, at most a
// millisecond apart, a read polls a pidfd of the creator instead, which the
// kernel answers without a shared lock: its exit (kill -9 included) is seen at
// once, and what a pidfd cannot see (a creator that exec'd, a fork child that
// holds the block on) is settled by the next lock test.
#include "VexoAfxSharedReader.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VexoAfxSharedInternal.h"
#include "VexoAfxSharedMemory.h"

using namespace vexoafx;

namespace {

// Rounds a reader waits for a writer before it takes the writers' mutex, which
// waits for a live writer and finds a dead one's half-way mark.
const int kSpinRounds = 2000;
const int kCopyRounds = 16;
const std::int64_t kLockTestPeriodNs = 1000000;

std::int64_t NowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int OpenPidFd(std::uint64_t nPid) {
#ifdef SYS_pidfd_open
    if (nPid == 0 || nPid > 0x7fffffff) return -1;
    long nFd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(nPid), 0);
    return nFd >= 0 ? static_cast<int>(nFd) : -1;
#else
    (void)nPid;
    return -1;
#endif
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct CKeptBlock {
    std::string m_strName;
    std::string m_strDirPath;
    CAfxControlBlock* m_pControl = nullptr;
    // The mapped block; none while nobody holds a block of the name.
    int m_nFd = -1;
    const char* m_pData = nullptr;
    size_t m_nSize = 0;
    std::uint64_t m_nGeneration = 0;
    int m_nPidFd = -1;  // the creator's process, when it could be watched
    std::int64_t m_nNextLockTest = 0;

    CKeptBlock() = default;
    CKeptBlock(const CKeptBlock&) = delete;
    CKeptBlock& operator=(const CKeptBlock&) = delete;
    ~CKeptBlock() { DropAll(); }

    void DropBlock() {
        if (m_pData != nullptr) ::munmap(const_cast<char*>(m_pData), m_nSize);
        if (m_nFd >= 0) ::close(m_nFd);
        if (m_nPidFd >= 0) ::close(m_nPidFd);
        m_nPidFd = -1;
        m_nNextLockTest = 0;
        m_pData = nullptr;
        m_nSize = 0;
        m_nFd = -1;
        m_nGeneration = 0;
    }
    void DropAll() {
        DropBlock();
        UnmapControl(m_pControl);
        m_pControl = nullptr;
        m_strDirPath.clear();
    }
};

thread_local std::vector<std::unique_ptr<CKeptBlock>> t_vcKept;

CKeptBlock& FindKept(const char* lpName) {
    for (auto& pKept : t_vcKept)
        if (pKept->m_strName == lpName) return *pKept;
    t_vcKept.emplace_back(new CKeptBlock());
    t_vcKept.back()->m_strName = lpName;
    return *t_vcKept.back();
}

// The control block of the name in the present session directory.
int MapKeptControl(CKeptBlock& kept) {
    kept.DropAll();
    std::shared_ptr<CAfxSessionDir> pDir;
    int nErr = GetSessionDir(pDir);
    if (nErr == 0 && IsDirGone(*pDir)) nErr = GetSessionDir(pDir, TRUE);
    if (nErr != 0) return nErr;
    nErr = MapControl(*pDir, kept.m_strName.c_str(), FALSE, kept.m_pControl);
    struct stat st;
    if (nErr == ENOENT &&
        ::fstatat(pDir->m_nFd, kept.m_strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return ENOENT;  // no block was ever made under the name here
    // No control block (or one that is not ours): the block is read by name.
    if (nErr == ENOENT || nErr == ENAMETOOLONG || nErr == EACCES) return EOPNOTSUPP;
    if (nErr != 0) return nErr;
    kept.m_strDirPath = pDir->m_strPath;
    return 0;
}

// Opens and maps the live block of the name, with the checks of an Open, and
// the generation that was current before it was opened and still is after.
int MapKeptBlock(CKeptBlock& kept) {
    kept.DropBlock();
    std::shared_ptr<CAfxSessionDir> pDir;
    int nErr = GetSessionDir(pDir);
    if (nErr != 0) return nErr;
    if (pDir->m_strPath != kept.m_strDirPath) return ESTALE;
    for (int nTry = 0; nTry < 4; ++nTry) {
        const std::uint64_t nBefore =
            kept.m_pControl->m_nGeneration.load(std::memory_order_acquire);
        int fd = ::openat(pDir->m_nFd, kept.m_strName.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            nErr = errno;
            if (nErr == ENOENT && IsDirGone(*pDir)) return ESTALE;
            return (nErr == ELOOP || nErr == EACCES || nErr == ENXIO) ? ENOENT : nErr;
        }
        struct stat st;
        BOOL bAlive = FALSE;
        if (::fstat(fd, &st) != 0) {
            nErr = errno;
        } else if (!IsOwnFile(st, pDir->m_nUid) || st.st_size <= 0) {
            nErr = ENOENT;
        } else if ((nErr = TestAlive(fd, bAlive)) == 0 && !bAlive) {
            nErr = ENOENT;  // its creator is gone
        }
        void* pMap = MAP_FAILED;
        if (nErr == 0) {
            pMap = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (pMap == MAP_FAILED) nErr = errno;
        }
        if (nErr != 0) {
            ::close(fd);
            return nErr;
        }
        // The creator recorded for this generation, alive while its lock is.
        int nPidFd = OpenPidFd(kept.m_pControl->m_nCreatorPid.load(std::memory_order_relaxed));
        if (nPidFd >= 0 && (TestAlive(fd, bAlive) != 0 || !bAlive)) {
            ::close(nPidFd);
            nPidFd = -1;
        }
        const std::uint64_t nAfter = kept.m_pControl->m_nGeneration.load(std::memory_order_acquire);
        if (nAfter != nBefore) {
            // A new block got the name meanwhile: this one may be the old one.
            if (nPidFd >= 0) ::close(nPidFd);
            ::munmap(pMap, static_cast<size_t>(st.st_size));
            ::close(fd);
            continue;
        }
        kept.m_nPidFd = nPidFd;
        kept.m_nNextLockTest = NowNs() + kLockTestPeriodNs;
        kept.m_nFd = fd;
        kept.m_pData = static_cast<const char*>(pMap);
        kept.m_nSize = static_cast<size_t>(st.st_size);
        kept.m_nGeneration = nBefore;
        return 0;
    }
    return EAGAIN;
}

void CopyText(const CKeptBlock& kept, std::string& strCopy) {
    const void* pZero = std::memchr(kept.m_pData, '\0', kept.m_nSize);
    const size_t nLength = pZero != nullptr
                               ? static_cast<size_t>(static_cast<const char*>(pZero) - kept.m_pData)
                               : kept.m_nSize;
    strCopy.assign(kept.m_pData, nLength);
}

// The one liveness test of a read (see the top of this file).
int TestKeptAlive(CKeptBlock& kept, BOOL& bAlive) {
    bAlive = FALSE;
    const std::int64_t nNow = NowNs();
    if (kept.m_nPidFd >= 0 && nNow < kept.m_nNextLockTest) {
        struct pollfd pfd = {kept.m_nPidFd, POLLIN, 0};
        int nReady = ::poll(&pfd, 1, 0);
        if (nReady == 0) {
            bAlive = TRUE;
            return 0;
        }
        // The creator ended (or the pidfd failed): the lock says the rest.
        if (nReady > 0) {
            ::close(kept.m_nPidFd);
            kept.m_nPidFd = -1;
        }
    }
    int nErr = TestAlive(kept.m_nFd, bAlive);
    kept.m_nNextLockTest = nNow + kLockTestPeriodNs;
    return nErr;
}

enum EReadResult { kReadDone, kReadRemap, kReadLocked };

// One seqlock read of the kept block, without any lock.
// A copy is made into strCopy (bCopied) when bWant and the stamp is not pKnown.
EReadResult ReadOptimistic(const CKeptBlock& kept, bool bWant, std::string& strCopy, bool& bCopied,
                           CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    CAfxControlBlock& control = *kept.m_pControl;
    int nSpins = 0;
    for (int nRound = 0; nRound < kCopyRounds;) {
        const std::uint64_t nSequence = control.m_nSequence.load(std::memory_order_acquire);
        if ((nSequence & 1) != 0) {
            if (++nSpins > kSpinRounds) return kReadLocked;
            CpuRelax();
            continue;
        }
        const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
        if (nGeneration != kept.m_nGeneration) return kReadRemap;
        CAfxSharedStamp seen;
        seen.m_nGeneration = nGeneration;
        seen.m_nSequence = nSequence;
        const bool bCopy = bWant && (pKnown == nullptr || *pKnown != seen);
        if (bCopy) CopyText(kept, strCopy);
        // The copy's loads complete before the counter is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (control.m_nSequence.load(std::memory_order_relaxed) != nSequence) {
            ++nRound;
            continue;
        }
        bCopied = bCopy;
        stamp = seen;
        return kReadDone;
    }
    return kReadLocked;
}

// Under the writers' mutex: no writer is half-way unless it died there, and
// then its mark is ended here, as its successor would.
int ReadLocked(CKeptBlock& kept, const char* lpMutexName, bool bWant, std::string& strCopy,
               bool& bCopied, CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown, BOOL& bRemap) {
    bRemap = FALSE;
    CAfxNamedMutex mutex;
    int nErr = mutex.Open(lpMutexName);
    if (nErr == 0) nErr = mutex.Lock();
    if (nErr != 0) return nErr;
    CAfxControlBlock& control = *kept.m_pControl;
    if ((control.m_nSequence.load(std::memory_order_acquire) & 1) != 0) EndWrite(control);
    const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
    if (nGeneration != kept.m_nGeneration) {
        bRemap = TRUE;
        return 0;
    }
    CAfxSharedStamp seen;
    seen.m_nGeneration = nGeneration;
    seen.m_nSequence = control.m_nSequence.load(std::memory_order_acquire);
    bCopied = bWant && (pKnown == nullptr || *pKnown != seen);
    if (bCopied) CopyText(kept, strCopy);
    stamp = seen;
    return 0;  // the mutex is released as it closes
}

}  // namespace

int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                      CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    if (!IsValidName(lpName) || !IsValidName(lpMutexName)) return EINVAL;
    CKeptBlock& kept = FindKept(lpName);
    // A remap follows a dead or replaced block once or twice; a name that
    // keeps changing hands faster than that is read by name instead.
    for (int nTry = 0; nTry < 4; ++nTry) {
        if (kept.m_pControl == nullptr || !IsSessionPath(kept.m_strDirPath)) {
            int nErr = MapKeptControl(kept);
            if (nErr != 0) return nErr;
        }
        if (kept.m_nFd < 0) {
            int nErr = MapKeptBlock(kept);
            if (nErr == ESTALE) {
                kept.DropAll();
                continue;
            }
            if (nErr == EAGAIN) break;
            if (nErr != 0) return nErr;
        }
        CAfxSharedStamp seen;
        std::string strCopy;
        bool bCopied = false;
        const bool bWant = pText != nullptr;
        EReadResult eResult = ReadOptimistic(kept, bWant, strCopy, bCopied, seen, pKnown);
        if (eResult == kReadLocked) {
            BOOL bRemap = FALSE;
            int nErr = ReadLocked(kept, lpMutexName, bWant, strCopy, bCopied, seen, pKnown, bRemap);
            if (nErr != 0) return nErr;
            eResult = bRemap ? kReadRemap : kReadDone;
        }
        if (eResult == kReadRemap) {
            kept.DropBlock();
            continue;
        }
        // The one liveness test: the creator's lock is still on the block.
        BOOL bAlive = FALSE;
        int nErr = TestKeptAlive(kept, bAlive);
        if (nErr != 0) return nErr;
        if (!bAlive) {
            // Its creator ended: nobody holds it, or a new block took the name.
            kept.DropBlock();
            continue;
        }
        if (bCopied) pText->swap(strCopy);
        stamp = seen;
        return 0;
    }
    return EOPNOTSUPP;
}

void AfxReleaseSharedReaders() {
    t_vcKept.clear();
}
