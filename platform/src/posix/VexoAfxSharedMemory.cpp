// Named blocks and mutexes on Linux.
//
// Design, chosen for the fewest system calls that still give the lifetime of a
// named mapping:
// - A block is a file in the user-private session directory. Its creator holds
//   an open-file-description write lock (F_OFD_SETLK) on it for as long as the
//   block lives. The kernel drops that lock when the creator's descriptor
//   closes, on Delete, exit or kill -9 alike, so "the lock is held" is exactly
//   "the creator lives". Readers test it with F_OFD_GETLK without taking it, one
//   call; a file without the lock is a dead block and reads as absent. OFD
//   locks, unlike classic fcntl locks, survive the creator closing other
//   descriptors of the same file (its own readers open and close it freely).
// - Create builds the block unnamed (O_TMPFILE), locks and sizes it, and only
//   then links it under its name. linkat never replaces a name, so creation is
//   exclusive, and a block is never visible before its creator's lock is on
//   it: nobody can mistake a block being made for a dead one.
// - A name that is taken by a dead block is reclaimed under one lock file of the
//   directory (flock, itself dropped by the kernel if its holder dies). Only
//   reclaimers unlink a dead block, so under that lock the name cannot change
//   between the liveness test and the unlink: a reclaim removes exactly the
//   dead file it tested, never a block that a live creator has just linked.
// - A named mutex is flock on a lock file: each Open has its own open file
//   description, so threads of one process exclude each other too, and the
//   lock ends with the descriptor, so a holder that dies releases it.
// - Each block name has a companion control block (VexoAfxSharedControl.cpp):
//   writers bump its sequence counter around each copy and creators its
//   generation, so readers can keep their mapping (VexoAfxSharedReader.cpp).
// Costs per copy by name: open, fstat, the liveness test, the mutex's open,
// fstat and flock, one pread or pwrite, two closes; a write also maps the
// control block. A read through a kept mapping makes one system call.
#include "VexoAfxSharedMemory.h"

#include "VexoAfxSharedInternal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using namespace vexoafx;

const char* const kReclaimLockName = ".vexoafx-reclaim";
const size_t kStackChunk = 4096;
const size_t kHeapChunk = 1 << 20;

struct CAfxSessionState {
    std::mutex m_mutex;
    std::shared_ptr<CAfxSessionDir> m_pDir;
};

CAfxSessionState& GetState() {
    static CAfxSessionState* pState = new CAfxSessionState();  // outlives every caller
    return *pState;
}

}  // namespace

namespace vexoafx {

namespace {

const char kRunUser[] = "/run/user/";
const char kHomeFallback[] = "/.cache/vexoafx";

// The user's home: $HOME when it is an absolute path, else the account's.
std::string HomeOf(uid_t nUid) {
    const char* lpHome = std::getenv("HOME");
    if (lpHome != nullptr && lpHome[0] == '/') return lpHome;
    struct passwd pw;
    struct passwd* pFound = nullptr;
    char szBuf[4096];
    if (::getpwuid_r(nUid, &pw, szBuf, sizeof szBuf, &pFound) == 0 && pFound != nullptr &&
        pFound->pw_dir != nullptr && pFound->pw_dir[0] == '/')
        return pFound->pw_dir;
    return {};
}

}  // namespace

// Without $XDG_RUNTIME_DIR: a directory that only this user can create, never
// a name in a shared directory that another user could take first.
std::string SessionPath(uid_t nUid) {
    const char* lpRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (lpRuntime != nullptr && *lpRuntime != '\0') return lpRuntime;
    std::string strRun = kRunUser + std::to_string(static_cast<unsigned>(nUid));
    struct stat st;
    if (::stat(strRun.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return strRun;
    std::string strHome = HomeOf(nUid);
    // No home: the runtime path, which then fails the owner check or is missing.
    return strHome.empty() ? strRun : strHome + kHomeFallback;
}

BOOL IsSessionPath(const std::string& strPath) {
    const char* lpRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (lpRuntime != nullptr && *lpRuntime != '\0') return strPath == lpRuntime ? TRUE : FALSE;
    // A fallback of this user: the path was made for the effective user id,
    // which a process keeps, so its form is what tells it from a runtime path.
    const size_t nSuffix = sizeof(kHomeFallback) - 1;
    if (strPath.compare(0, sizeof(kRunUser) - 1, kRunUser) == 0) return TRUE;
    return strPath.size() > nSuffix &&
                   strPath.compare(strPath.size() - nSuffix, nSuffix, kHomeFallback) == 0
               ? TRUE
               : FALSE;
}

}  // namespace vexoafx

namespace {

using namespace vexoafx;

// A directory that only its owner can enter, owned by this user (as tmux
// checks its socket directory).
int OpenVerifiedDir(const std::string& strPath, BOOL bCreate, uid_t nUid, int& nFd) {
    nFd = -1;
    if (bCreate && ::mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    int fd = ::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int nErr = errno;
        ::close(fd);
        return nErr;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != nUid || (st.st_mode & 077) != 0) {
        ::close(fd);
        return EACCES;
    }
    nFd = fd;
    return 0;
}

}  // namespace

namespace vexoafx {

// The directory for this call. The environment is read on every call; the
// check is made again only when the path changes or bRefresh asks for it.
int GetSessionDir(std::shared_ptr<CAfxSessionDir>& pDir, BOOL bRefresh) {
    CAfxSessionState& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_mutex);
    uid_t nUid = state.m_pDir ? state.m_pDir->m_nUid : ::geteuid();
    std::string strPath = SessionPath(nUid);
    if (!bRefresh && state.m_pDir && state.m_pDir->m_strPath == strPath) {
        pDir = state.m_pDir;
        return 0;
    }
    nUid = ::geteuid();
    strPath = SessionPath(nUid);
    const char* lpRuntime = std::getenv("XDG_RUNTIME_DIR");
    BOOL bFallback = (lpRuntime == nullptr || *lpRuntime == '\0') ? TRUE : FALSE;
    // Not make_shared: its type tag would be a unique symbol pinning this library.
    std::shared_ptr<CAfxSessionDir> pNew(new CAfxSessionDir());
    // The home fallback's parent (~/.cache) may not exist yet; /run/user/<uid>
    // is the system's to make, so it is never created here.
    const BOOL bCreate = bFallback && strPath.compare(0, sizeof(kRunUser) - 1, kRunUser) != 0;
    if (bCreate) ::mkdir(strPath.substr(0, strPath.rfind('/')).c_str(), 0700);
    int nErr = OpenVerifiedDir(strPath, bCreate, nUid, pNew->m_nFd);
    if (nErr != 0) {
        state.m_pDir.reset();
        return nErr;
    }
    pNew->m_nUid = nUid;
    pNew->m_strPath = strPath;
    state.m_pDir = pNew;
    pDir = std::move(pNew);
    return 0;
}

// A directory that was removed (and perhaps made again) since it was checked.
BOOL IsDirGone(const CAfxSessionDir& dir) {
    struct stat st;
    return (::fstat(dir.m_nFd, &st) != 0 || st.st_nlink == 0) ? TRUE : FALSE;
}

BOOL IsValidName(const char* lpName) {
    if (lpName == nullptr || *lpName == '\0' || *lpName == '.') return FALSE;
    size_t nLength = std::strlen(lpName);
    if (nLength > 255 || std::memchr(lpName, '/', nLength) != nullptr) return FALSE;
    return TRUE;
}

BOOL IsOwnFile(const struct stat& st, uid_t nUid) {
    return (S_ISREG(st.st_mode) && st.st_uid == nUid && (st.st_mode & 077) == 0) ? TRUE : FALSE;
}

// TRUE while the creator's lock is on the file.
int TestAlive(int fd, BOOL& bAlive) {
    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return errno;
    bAlive = fl.l_type != F_UNLCK ? TRUE : FALSE;
    return 0;
}

int OpenLockFile(int nDirFd, const char* lpName, uid_t nUid, int& nFd) {
    nFd = -1;
    int fd = ::openat(nDirFd, lpName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return errno == ELOOP ? EACCES : errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int nErr = errno;
        ::close(fd);
        return nErr;
    }
    if (!IsOwnFile(st, nUid)) {
        ::close(fd);
        return EACCES;
    }
    nFd = fd;
    return 0;
}

}  // namespace vexoafx

namespace {

using namespace vexoafx;

int LockCreator(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

int FlockWait(int fd, int nOperation) {
    while (::flock(fd, nOperation) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Under the directory's reclaim lock: removes the entry of that name unless it
// is a live block of this user. EEXIST when it is one.
int ReclaimName(const CAfxSessionDir& dir, const char* lpName) {
    int nLock = -1;
    int nErr = OpenLockFile(dir.m_nFd, kReclaimLockName, dir.m_nUid, nLock);
    if (nErr != 0) return nErr;
    nErr = FlockWait(nLock, LOCK_EX);
    if (nErr != 0) {
        ::close(nLock);
        return nErr;
    }
    int fd = ::openat(dir.m_nFd, lpName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        nErr = errno;
        if (nErr == ENOENT) {
            nErr = 0;
        } else if (nErr == ELOOP || nErr == EACCES) {
            // A link or a file we may not open: not one of our blocks.
            nErr = ::unlinkat(dir.m_nFd, lpName, 0) == 0 || errno == ENOENT ? 0 : errno;
        }
        ::close(nLock);
        return nErr;
    }
    struct stat st;
    BOOL bAlive = FALSE;
    if (::fstat(fd, &st) != 0) {
        nErr = errno;
    } else if (IsOwnFile(st, dir.m_nUid) && (nErr = TestAlive(fd, bAlive)) == 0 && bAlive) {
        nErr = EEXIST;
    } else if (nErr == 0) {
        // Dead, or not ours: gone if the name still holds the file just tested.
        struct stat stName;
        if (::fstatat(dir.m_nFd, lpName, &stName, AT_SYMLINK_NOFOLLOW) != 0) {
            nErr = errno == ENOENT ? 0 : errno;
        } else if (stName.st_dev == st.st_dev && stName.st_ino == st.st_ino) {
            nErr = ::unlinkat(dir.m_nFd, lpName, 0) == 0 || errno == ENOENT ? 0 : errno;
        }
    }
    ::close(fd);
    ::close(nLock);
    return nErr;
}

int ReadAll(int fd, unsigned long long nSize, std::string& strText) {
    char szStack[kStackChunk];
    std::unique_ptr<char[]> pHeap;
    char* pBuffer = szStack;
    size_t nChunk = kStackChunk;
    if (nSize > kStackChunk) {
        nChunk = nSize < kHeapChunk ? static_cast<size_t>(nSize) : kHeapChunk;
        pHeap.reset(new char[nChunk]);
        pBuffer = pHeap.get();
    }
    std::string strResult;
    unsigned long long nOffset = 0;
    while (nOffset < nSize) {
        size_t nWant = nSize - nOffset < nChunk ? static_cast<size_t>(nSize - nOffset) : nChunk;
        ssize_t nRead = ::pread(fd, pBuffer, nWant, static_cast<off_t>(nOffset));
        if (nRead < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (nRead == 0) break;
        const void* pZero = std::memchr(pBuffer, '\0', static_cast<size_t>(nRead));
        if (pZero != nullptr) {
            strResult.append(pBuffer, static_cast<const char*>(pZero) - pBuffer);
            break;
        }
        strResult.append(pBuffer, static_cast<size_t>(nRead));
        nOffset += static_cast<unsigned long long>(nRead);
    }
    strText.swap(strResult);
    return 0;
}

int WriteAll(int fd, unsigned long long nSize, const char* lpText, size_t nLength) {
    if (lpText == nullptr) nLength = 0;
    if (nLength >= nSize) return EFBIG;
    // The text and its zero in one call, whether or not the caller's text ends there.
    static const char chZero = '\0';
    struct iovec vec[2];
    vec[0].iov_base = const_cast<char*>(lpText ? lpText : "");
    vec[0].iov_len = nLength;
    vec[1].iov_base = const_cast<char*>(&chZero);
    vec[1].iov_len = 1;
    size_t nTotal = nLength + 1;
    size_t nDone = 0;
    while (nDone < nTotal) {
        ssize_t nWritten;
        if (nDone < nLength) {
            struct iovec part[2] = {{static_cast<char*>(vec[0].iov_base) + nDone, nLength - nDone},
                                    vec[1]};
            nWritten = ::pwritev(fd, part, 2, static_cast<off_t>(nDone));
        } else {
            nWritten = ::pwrite(fd, &chZero, 1, static_cast<off_t>(nDone));
        }
        if (nWritten < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return 0;
}

// A sized, locked file that is not yet visible anywhere.
int MakeUnnamedBlock(const CAfxSessionDir& dir, unsigned long long nSize, int& nFd) {
    nFd = -1;
    int fd = ::openat(dir.m_nFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int nErr = LockCreator(fd);
    if (nErr == 0 && ::ftruncate(fd, static_cast<off_t>(nSize)) != 0) nErr = errno;
    if (nErr != 0) {
        ::close(fd);
        return nErr;
    }
    nFd = fd;
    return 0;
}

int LinkUnnamedBlock(const CAfxSessionDir& dir, int fd, const char* lpName) {
    char szProc[64];
    std::snprintf(szProc, sizeof(szProc), "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, szProc, dir.m_nFd, lpName, AT_SYMLINK_FOLLOW) == 0) return 0;
    int nErr = errno;
    if (nErr == ENOENT && ::linkat(fd, "", dir.m_nFd, lpName, AT_EMPTY_PATH) == 0) return 0;
    if (nErr == ENOENT) nErr = errno;
    return nErr;
}

// Where the directory's file system has no unnamed files: the same steps under
// a private temporary name, which is removed once the block has its own.
int MakeNamedBlock(const CAfxSessionDir& dir, const char* lpName, unsigned long long nSize,
                   int& nFd) {
    nFd = -1;
    static std::atomic<unsigned> s_nCounter{0};
    char szTemp[96];
    std::snprintf(szTemp, sizeof(szTemp), ".vexoafx-new.%d.%u", static_cast<int>(::getpid()),
                  s_nCounter.fetch_add(1));
    int fd = ::openat(dir.m_nFd, szTemp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int nErr = LockCreator(fd);
    if (nErr == 0 && ::ftruncate(fd, static_cast<off_t>(nSize)) != 0) nErr = errno;
    for (int nTry = 0; nErr == 0; ++nTry) {
        if (::linkat(dir.m_nFd, szTemp, dir.m_nFd, lpName, 0) == 0) break;
        nErr = errno;
        if (nErr != EEXIST || nTry == 8) break;
        nErr = ReclaimName(dir, lpName);
    }
    ::unlinkat(dir.m_nFd, szTemp, 0);
    if (nErr != 0) {
        ::close(fd);
        return nErr;
    }
    nFd = fd;
    return 0;
}

}  // namespace

CAfxSharedMemory::~CAfxSharedMemory() {
    Close();
}

int CAfxSharedMemory::Create(const char* lpName, unsigned long long nSize) {
    Close();
    if (!IsValidName(lpName) || nSize == 0) return EINVAL;
    if (nSize > static_cast<unsigned long long>(INT64_MAX)) return EFBIG;
    std::shared_ptr<CAfxSessionDir> pDir;
    int nErr = GetSessionDir(pDir);
    if (nErr == 0 && IsDirGone(*pDir)) nErr = GetSessionDir(pDir, TRUE);
    if (nErr != 0) return nErr;
    // The new generation is out before the block can have its name, so that a
    // reader never pairs the new block with the old block's stamp.
    CAfxControlBlock* pControl = nullptr;
    nErr = MapControl(*pDir, lpName, TRUE, pControl);
    if (nErr == ENAMETOOLONG) nErr = 0;  // readers of such a name copy under the mutex
    if (nErr != 0) return nErr;
    if (pControl != nullptr) StampNewBlock(*pControl);
    int fd = -1;
    nErr = MakeUnnamedBlock(*pDir, nSize, fd);
    if (nErr == 0) {
        // A dead block under the name is reclaimed and the link tried again;
        // the loop is bounded in case other creators keep taking the name.
        for (int nTry = 0;; ++nTry) {
            nErr = LinkUnnamedBlock(*pDir, fd, lpName);
            if (nErr != EEXIST || nTry == 8) break;
            nErr = ReclaimName(*pDir, lpName);
            if (nErr != 0) break;
        }
        if (nErr != 0 && nErr != EEXIST) {
            ::close(fd);
            fd = -1;
            // No unnamed files here (or no way to link them): name it first.
            if (nErr == EOPNOTSUPP || nErr == EPERM || nErr == ENOENT)
                nErr = MakeNamedBlock(*pDir, lpName, nSize, fd);
        }
    } else if (nErr == EOPNOTSUPP || nErr == EISDIR || nErr == EINVAL) {
        nErr = MakeNamedBlock(*pDir, lpName, nSize, fd);
    }
    if (nErr != 0) {
        if (fd >= 0) ::close(fd);
        UnmapControl(pControl);
        return nErr;
    }
    m_nFd = fd;
    m_nSize = nSize;
    m_bCreator = TRUE;
    m_pControl = pControl;
    m_strName = lpName;
    m_nDirFd = ::fcntl(pDir->m_nFd, F_DUPFD_CLOEXEC, 0);
    return 0;
}

int CAfxSharedMemory::Delete() {
    if (m_nFd < 0 || !m_bCreator) return EBADF;
    if (m_nDirFd >= 0) {
        // The name is removed only while it still holds this block.
        struct stat stOwn;
        struct stat stName;
        if (::fstat(m_nFd, &stOwn) != 0) return errno;
        if (::fstatat(m_nDirFd, m_strName.c_str(), &stName, AT_SYMLINK_NOFOLLOW) == 0) {
            if (stName.st_dev == stOwn.st_dev && stName.st_ino == stOwn.st_ino &&
                ::unlinkat(m_nDirFd, m_strName.c_str(), 0) != 0 && errno != ENOENT)
                return errno;
        } else if (errno != ENOENT) {
            return errno;
        }
    }
    Close();
    return 0;
}

int CAfxSharedMemory::Open(const char* lpName, BOOL bWrite) {
    Close();
    if (!IsValidName(lpName)) return EINVAL;
    std::shared_ptr<CAfxSessionDir> pDir;
    int nErr = GetSessionDir(pDir);
    if (nErr != 0) return nErr;
    const int nFlags = (bWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::openat(pDir->m_nFd, lpName, nFlags);
    if (fd < 0 && errno == ENOENT && IsDirGone(*pDir)) {
        // The checked directory was removed: look at the path once more.
        nErr = GetSessionDir(pDir, TRUE);
        if (nErr != 0) return nErr;
        fd = ::openat(pDir->m_nFd, lpName, nFlags);
    }
    if (fd < 0) {
        nErr = errno;
        // A link or another user's file is no block of ours.
        return (nErr == ELOOP || nErr == EACCES || nErr == ENXIO) ? ENOENT : nErr;
    }
    struct stat st;
    BOOL bAlive = FALSE;
    if (::fstat(fd, &st) != 0) {
        nErr = errno;
    } else if (!IsOwnFile(st, pDir->m_nUid)) {
        nErr = ENOENT;
    } else if ((nErr = TestAlive(fd, bAlive)) == 0 && !bAlive) {
        nErr = ENOENT;  // its creator is gone
    }
    if (nErr != 0) {
        ::close(fd);
        return nErr;
    }
    if (bWrite) {
        // A block without a control block has readers that copy under the
        // mutex; any other failure would leave kept readers unaware of the write.
        nErr = MapControl(*pDir, lpName, FALSE, m_pControl);
        if (nErr != 0 && nErr != ENOENT && nErr != ENAMETOOLONG && nErr != EACCES) {
            ::close(fd);
            return nErr;
        }
    }
    m_nFd = fd;
    m_nSize = static_cast<unsigned long long>(st.st_size);
    m_bCreator = FALSE;
    return 0;
}

void CAfxSharedMemory::Close() {
    const BOOL bGone = (m_bCreator && m_pControl != nullptr && m_nFd >= 0) ? TRUE : FALSE;
    if (m_nFd >= 0) ::close(m_nFd);
    // After the lock is gone: readers who kept a mapping look the name up again.
    if (bGone) StampBlockGone(*m_pControl);
    if (m_nDirFd >= 0) ::close(m_nDirFd);
    m_nFd = -1;
    m_nDirFd = -1;
    m_nSize = 0;
    m_bCreator = FALSE;
    m_strName.clear();
    UnmapControl(m_pControl);
    m_pControl = nullptr;
}

int CAfxSharedMemory::ReadText(std::string& strText) const {
    if (m_nFd < 0) return EBADF;
    return ReadAll(m_nFd, m_nSize, strText);
}

int CAfxSharedMemory::WriteText(const char* lpText, size_t nLength) const {
    if (m_nFd < 0) return EBADF;
    if (lpText == nullptr) nLength = 0;
    if (nLength >= m_nSize) return EFBIG;
    if (m_pControl == nullptr) return WriteAll(m_nFd, m_nSize, lpText, nLength);
    BeginWrite(*m_pControl);
    int nErr = WriteAll(m_nFd, m_nSize, lpText, nLength);
    EndWrite(*m_pControl);
    return nErr;
}

int CAfxNamedMutex::Open(const char* lpName) {
    Close();
    if (!IsValidName(lpName)) return EINVAL;
    std::shared_ptr<CAfxSessionDir> pDir;
    int nErr = GetSessionDir(pDir);
    if (nErr != 0) return nErr;
    nErr = OpenLockFile(pDir->m_nFd, lpName, pDir->m_nUid, m_nFd);
    if (nErr == ENOENT && IsDirGone(*pDir)) {
        nErr = GetSessionDir(pDir, TRUE);
        if (nErr == 0) nErr = OpenLockFile(pDir->m_nFd, lpName, pDir->m_nUid, m_nFd);
    }
    return nErr;
}

int CAfxNamedMutex::Lock() {
    if (m_nFd < 0) return EBADF;
    return FlockWait(m_nFd, LOCK_EX);
}

int CAfxNamedMutex::Unlock() {
    if (m_nFd < 0) return EBADF;
    return FlockWait(m_nFd, LOCK_UN);
}

void CAfxNamedMutex::Close() {
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
}

std::string AfxGetSharedMemoryDirectory() {
    return SessionPath(::geteuid());
}
