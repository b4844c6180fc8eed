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

// The companion of one block name: a small file of its own beside the block
// (".vexoafx-seq.<name>"), kept for as long as the session directory lives,
// so that the block's bytes and size stay exactly the record's.
// - m_nSequence is odd while a writer (holding the block's named mutex) is
//   copying a text in: readers copy without the mutex and keep a copy only when
//   the counter was even and unchanged around it (a seqlock).
// - m_nGeneration changes before each new block is linked under the name and
//   after its creator lets it go (Delete, Close), so a reader that kept the
//   mapping of an earlier block notices. It starts at a random value, so
//   stamps of different directories never match.
// - The creator's process id and start time say who made the block: readers
//   watch that process (a pidfd) between their tests of the creator's lock.
struct CAfxControlBlock {
    std::atomic<std::uint64_t> m_nMagic;
    std::atomic<std::uint64_t> m_nSequence;
    std::atomic<std::uint64_t> m_nGeneration;
    std::atomic<std::uint64_t> m_nCreatorPid;
    std::atomic<std::uint64_t> m_nCreatorStart;
    std::uint64_t m_anReserved[3];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "shared counters need lock-free atomics");
static_assert(sizeof(CAfxControlBlock) == 64, "the control block's layout is shared");

const std::uint64_t kControlMagic = 0x315153584f584556ull;  // "VEXOXSQ1"

// Maps the control block of lpName. bCreate (creators only) makes the file
// when it is missing and initialises it. ENOENT when there is none and
// bCreate is FALSE; EACCES when it is not the user's own; ENAMETOOLONG when
// the name leaves no room for the prefix (such a block has no control block).
int MapControl(const CAfxSessionDir& dir, const char* lpName, BOOL bCreate,
               CAfxControlBlock*& pControl);
void UnmapControl(CAfxControlBlock* pControl);
// A new generation, and the creator's identity; before the block is linked.
void StampNewBlock(CAfxControlBlock& control);
// A new generation once the creator has let its block go (Delete, Close).
void StampBlockGone(CAfxControlBlock& control);
// Around each copy into a block, under the block's named mutex.
void BeginWrite(CAfxControlBlock& control);
void EndWrite(CAfxControlBlock& control);

}  // namespace vexoafx
