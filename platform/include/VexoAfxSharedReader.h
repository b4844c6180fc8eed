// Fast reads of named blocks (VexoAfxSharedMemory.h): each thread maps a
// block once and keeps the mapping, and copies its text without the writers'
// named mutex and without opening anything, under the sequence counter of the
// block's control block. A read costs two loads, the copy and one liveness
// test of the creator (a poll of its pidfd, and at least once a millisecond
// F_OFD_GETLK of its lock on the kept descriptor), so a block whose creator
// ended (exit, kill -9) reads as absent at the next read, and a block made
// anew under the name (a new generation) is mapped in its place.
// Ownership and permissions are checked when a mapping is made, as Open does.
// Internal to the platform layer's users: not installed with the public headers.
#pragma once

#include <string>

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
// instead), or the errno of a failing call. lpMutexName is the writers' mutex,
// taken only when a writer seems to have stopped half-way.
VEXOAFX_API int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                                  CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown = nullptr);

// Gives up the calling thread's kept mappings (their descriptors and address
// space); the next read maps again. A thread's mappings end with the thread.
VEXOAFX_API void AfxReleaseSharedReaders();
