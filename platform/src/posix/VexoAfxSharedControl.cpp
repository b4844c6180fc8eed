// The companion control block of a named block on Linux: a small file beside
// the block, mapped (see VexoAfxSharedInternal.h), and the creator's identity
// that its stamps carry (VexoAfxSharedGeneration.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VexoAfxSharedInternal.h"

namespace vexoafx {

namespace {

const char kControlPrefix[] = ".vexoafx-seq.";

}  // namespace

// The start time of this process in clock ticks since boot (field 22 of
// /proc/self/stat): with the pid it names the creator even after pid reuse.
std::uint64_t ThisProcessStart() {
    FILE* pFile = std::fopen("/proc/self/stat", "re");
    if (pFile == nullptr) return 0;
    char szLine[1024];
    std::uint64_t nStart = 0;
    if (std::fgets(szLine, sizeof(szLine), pFile) != nullptr) {
        // The command name may hold spaces and parentheses: count from its end.
        const char* p = std::strrchr(szLine, ')');
        for (int nField = 2; p != nullptr && nField < 22; ++nField) p = std::strchr(p + 1, ' ');
        if (p != nullptr) nStart = std::strtoull(p + 1, nullptr, 10);
    }
    std::fclose(pFile);
    return nStart;
}

std::uint64_t ThisProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

std::uint64_t RandomValue() {
    std::uint64_t nValue = 0;
    if (::getrandom(&nValue, sizeof(nValue), GRND_NONBLOCK) != sizeof(nValue))
        nValue = static_cast<std::uint64_t>(::getpid()) << 32 ^
                 static_cast<std::uint64_t>(::time(nullptr));
    return nValue;
}

int MapControl(const CAfxSessionDir& dir, const char* lpName, BOOL bCreate,
               CAfxControlBlock*& pControl) {
    pControl = nullptr;
    std::string strName = kControlPrefix;
    strName += lpName;
    if (strName.size() > 255) return ENAMETOOLONG;
    int fd = -1;
    int nErr = 0;
    if (bCreate) {
        nErr = OpenLockFile(dir.m_nFd, strName.c_str(), dir.m_nUid, fd);
    } else {
        fd = ::openat(dir.m_nFd, strName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            nErr = errno == ELOOP ? EACCES : errno;
        } else {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                nErr = errno;
            } else if (!IsOwnFile(st, dir.m_nUid)) {
                nErr = EACCES;
            } else if (st.st_size < static_cast<off_t>(sizeof(CAfxControlBlock))) {
                nErr = ENOENT;  // still being made by a creator: not yet in use
            }
        }
    }
    if (nErr == 0 && bCreate) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            nErr = errno;
        else if (st.st_size < static_cast<off_t>(sizeof(CAfxControlBlock)) &&
                 ::ftruncate(fd, sizeof(CAfxControlBlock)) != 0)
            nErr = errno;
    }
    void* pMap = MAP_FAILED;
    if (nErr == 0) {
        pMap = ::mmap(nullptr, sizeof(CAfxControlBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pMap == MAP_FAILED) nErr = errno;
    }
    if (fd >= 0) ::close(fd);  // the mapping stays without it
    if (nErr != 0) return nErr;
    CAfxControlBlock* p = static_cast<CAfxControlBlock*>(pMap);
    if (!SettleControl(*p, bCreate)) {
        ::munmap(pMap, sizeof(CAfxControlBlock));
        return ENOENT;
    }
    pControl = p;
    return 0;
}

void UnmapControl(CAfxControlBlock* pControl) {
    if (pControl != nullptr) ::munmap(pControl, sizeof(CAfxControlBlock));
}

}  // namespace vexoafx
