// Fast reads of named blocks (VexoAfxSharedMemory.h): each thread maps a
// block once and keeps the mapping, and copies its text without the writers'
// named mutex and without opening anything, under the sequence counter of the
// block's control block. A read costs a clock read, two loads, the copy and
// the liveness test of the creator when it is due (a poll of its pidfd at
// most every 10 us, and at least once a millisecond F_OFD_GETLK of its lock
// on the kept descriptor), so a block whose creator ended (exit, kill -9)
// reads as absent at the first read more than 10 us later, and a block made
// anew under the name (a new generation) is mapped in its place.
// Ownership and permissions are checked when a mapping is made, as Open does.
// Internal to the platform layer's users: not installed with the public headers.
#pragma once

#include <string>

#include "VexoAfxSharedMemory.h"
#include "VexoAfxTypes.h"

// Which state of a block a read saw: the block's generation and the write
// count of its name. Two reads with equal valid stamps saw the same text.
struct CAfxSharedStamp {
    unsigned long long m_nGeneration = 0;
    unsigned long long m_nSequence = 0;
    BOOL IsValid() const { return m_nGeneration != 0 ? TRUE : FALSE; }
    bool operator==(const CAfxSharedStamp& other) const {
        return m_nGeneration == other.m_nGeneration && m_nSequence == other.m_nSequence;
    }
    bool operator!=(const CAfxSharedStamp& other) const { return !(*this == other); }
};

// Reads the text of the live block lpName (its bytes up to the first zero)
// into *pText and sets stamp. pText null, or pKnown equal to the block's
// present stamp: nothing is copied and *pText is left as it is. Returns 0,
// ENOENT (no live block of the user's own under the name, *pText unchanged),
// EOPNOTSUPP (the block has no control block: copy it by name under its mutex
// instead), or the errno of a failing call; on Windows the same results are
// VEXOAFX_ERROR_NOT_FOUND and VEXOAFX_ERROR_NO_CONTROL (see the Windows notes
// at the end of this file). lpMutexName is the writers' mutex,
// taken only when a writer seems to have stopped half-way.
VEXOAFX_API int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                                  CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown = nullptr);

// Gives up the calling thread's kept mappings (their descriptors and address
// space); the next read maps again. A thread's mappings end with the thread.
VEXOAFX_API void AfxReleaseSharedReaders();

// On Windows a thread keeps the name's control block and a handle to the
// block's creator process, never the block itself: a mapped view would keep
// the block alive after its creator ended (Windows ends a mapping with its last
// view or handle), and a dead creator's block would then hold its name against
// the next login. A read whose stamp is known and whose creator lives (the
// process handle is not signalled; its creation time matches the one stamped,
// against pid reuse) opens nothing; a copy opens and maps the block by name for
// that copy only, under the sequence counter instead of the writers' mutex.
