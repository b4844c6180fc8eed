// What the shared-block sources of the platform layer share between them: the
// checked session directory, the file checks, the creator's liveness test and
// the companion control block that lets readers keep their mapping.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "VexoAfxSharedControlBlock.h"
#include "VexoAfxTypes.h"

namespace vexoafx {

// The session directory as it was verified: a descriptor kept open so that
// every name is looked up in the directory that was checked, not in whatever
// the path names later.
struct CAfxSessionDir {
    int m_nFd = -1;
    uid_t m_nUid = 0;
    std::string m_strPath;
    ~CAfxSessionDir() {
        if (m_nFd >= 0) ::close(m_nFd);
    }
};

std::string SessionPath(uid_t nUid);
// TRUE when the session directory of the next call would be strPath; reads
// the environment without allocating, for the readers' every call.
BOOL IsSessionPath(const std::string& strPath);
int GetSessionDir(std::shared_ptr<CAfxSessionDir>& pDir, BOOL bRefresh = FALSE);
BOOL IsDirGone(const CAfxSessionDir& dir);
BOOL IsValidName(const char* lpName);
BOOL IsOwnFile(const struct stat& st, uid_t nUid);
// TRUE while the creator's lock is on the file.
int TestAlive(int fd, BOOL& bAlive);
int OpenLockFile(int nDirFd, const char* lpName, uid_t nUid, int& nFd);

// Maps the control block of lpName. bCreate (creators only) makes the file
// when it is missing and initialises it. ENOENT when there is none and
// bCreate is FALSE; EACCES when it is not the user's own; ENAMETOOLONG when
// the name leaves no room for the prefix (such a block has no control block).
int MapControl(const CAfxSessionDir& dir, const char* lpName, BOOL bCreate,
               CAfxControlBlock*& pControl);
void UnmapControl(CAfxControlBlock* pControl);

}  // namespace vexoafx
