// Kept mappings of named blocks, per thread, read under the control block's
// sequence counter (see VexoAfxSharedReader.h).
//
// Why per thread: a thread's own descriptors and mappings share no cache line
// and no lock with any other thread, so readers scale with the threads that
// read. A thread holds at most two descriptors and two small mappings per
// block it has read.
//
// The liveness test: the creator's lock (F_OFD_GETLK) is the truth, but every
// test of it takes the one spinlock of the block's inode, so threads reading
// at once queue there. Between lock tests, at most a millisecond apart, a
// read polls a pidfd of the creator instead, which the kernel answers without
// a shared lock, and at most every 10 us: a read in between costs a clock
// read, no system call. Its exit (kill -9 included) is seen within 10 us,
// and what a pidfd cannot see (a creator that exec'd, a fork child that holds
// the block on) is settled by the next lock test.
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
#include "VexoAfxSharedSeqRead.h"

using namespace vexoafx;

namespace {

const std::int64_t kLockTestPeriodNs = 1000000;
// A creator's end is seen by a kept reader at its first read more than this
// after the end: an exit takes longer than this to be reaped, so a read after
// a kill and wait already sees it.
const std::int64_t kPidFdPollPeriodNs = 10000;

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

struct CKeptBlock : CAfxKeptName {
    std::string m_strDirPath;
    CAfxControlBlock* m_pControl = nullptr;
    // The mapped block; none while nobody holds a block of the name.
    int m_nFd = -1;
    const char* m_pData = nullptr;
    size_t m_nSize = 0;
    std::uint64_t m_nGeneration = 0;
    int m_nPidFd = -1;  // the creator's process, when it could be watched
    std::int64_t m_nNextLockTest = 0;
    std::int64_t m_nNextPoll = 0;       // before it, the last poll's answer stands
    std::int64_t m_nNextPathCheck = 0;  // before it, the session directory stands

    CKeptBlock() = default;
    ~CKeptBlock() { DropAll(); }

    void DropBlock() {
        if (m_pData != nullptr) ::munmap(const_cast<char*>(m_pData), m_nSize);
        if (m_nFd >= 0) ::close(m_nFd);
        if (m_nPidFd >= 0) ::close(m_nPidFd);
        m_nPidFd = -1;
        m_nNextLockTest = 0;
        m_nNextPoll = 0;
        m_nNextPathCheck = 0;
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

thread_local CAfxKeptList<CKeptBlock> t_kept;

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

// The kept mapping always holds the text: a copy never finds the block gone.
BOOL CopyText(const void* pBlock, std::string& strCopy) {
    const CKeptBlock& kept = *static_cast<const CKeptBlock*>(pBlock);
    const void* pZero = std::memchr(kept.m_pData, '\0', kept.m_nSize);
    const size_t nLength = pZero != nullptr
                               ? static_cast<size_t>(static_cast<const char*>(pZero) - kept.m_pData)
                               : kept.m_nSize;
    strCopy.assign(kept.m_pData, nLength);
    return TRUE;
}

// The one liveness test of a read (see the top of this file).
int TestKeptAlive(CKeptBlock& kept, std::int64_t nNow, BOOL& bAlive) {
    bAlive = FALSE;
    if (kept.m_nPidFd >= 0 && nNow < kept.m_nNextLockTest) {
        if (nNow < kept.m_nNextPoll) {
            bAlive = TRUE;
            return 0;
        }
        struct pollfd pfd = {kept.m_nPidFd, POLLIN, 0};
        int nReady = ::poll(&pfd, 1, 0);
        if (nReady == 0) {
            kept.m_nNextPoll = nNow + kPidFdPollPeriodNs;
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

}  // namespace

int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                      CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    if (!IsValidName(lpName) || !IsValidName(lpMutexName)) return EINVAL;
    CKeptBlock& kept = t_kept.Find(lpName);
    // One clock read a read: it paces the pidfd poll, the lock test and the
    // look at the session directory's name (XDG_RUNTIME_DIR, which a program
    // may change), which follows the poll's pace.
    const std::int64_t nNow = NowNs();
    // A remap follows a dead or replaced block once or twice; a name that
    // keeps changing hands faster than that is read by name instead.
    for (int nTry = 0; nTry < 4; ++nTry) {
        if (kept.m_pControl != nullptr && nNow >= kept.m_nNextPathCheck) {
            if (!IsSessionPath(kept.m_strDirPath)) kept.DropAll();
            kept.m_nNextPathCheck = nNow + kPidFdPollPeriodNs;
        }
        if (kept.m_pControl == nullptr) {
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
        const CAfxSeqBlock block{kept.m_pControl, kept.m_nGeneration, CopyText, &kept};
        CAfxSeqRead read(pText, pKnown);
        EAfxSeqResult eResult = kSeqDone;
        int nErr = ReadSequenced(block, lpMutexName, read, eResult);
        if (nErr != 0) return nErr;
        if (eResult != kSeqDone) {
            kept.DropBlock();
            continue;
        }
        // The one liveness test: the creator's lock is still on the block.
        BOOL bAlive = FALSE;
        nErr = TestKeptAlive(kept, nNow, bAlive);
        if (nErr != 0) return nErr;
        if (!bAlive) {
            // Its creator ended: nobody holds it, or a new block took the name.
            kept.DropBlock();
            continue;
        }
        read.Deliver(pText, stamp);
        return 0;
    }
    return EOPNOTSUPP;
}

void AfxReleaseSharedReaders() {
    t_kept.Clear();
}
