// Named shared memory blocks and named mutexes of the user's desktop session.
//
// The namespace is the session directory: $XDG_RUNTIME_DIR when it is set,
// else /dev/shm/vexoafx-<uid>, which is created with mode 0700. Either must be
// a real directory owned by the effective user with no access for group or
// others; otherwise every call fails with EACCES. A name is one file name in
// that directory: empty names, names holding '/', and names beginning with '.'
// (".", "..", and the layer's own files) are refused with EINVAL.
//
// A block is a memory-backed file created exclusively with mode 0600. It is
// visible from Create until its creator's Delete or the end of the creator's
// process (a kill -9 included): a block whose creator is gone reads as absent
// everywhere and is reclaimed by the next Create. Files owned by another user
// are refused as if absent.
//
// A named mutex is a lock file; the kernel drops the lock when its holder's
// descriptor closes, so a holder that dies never blocks the others.
//
// Every operation returns 0 or the errno value of the failing call.
// Internal to the platform layer's users: not installed with the public headers.
#pragma once

#include <string>

#include "VexoAfxTypes.h"

namespace vexoafx {
struct CAfxControlBlock;
}

// One block: either held by its creator (Create .. Delete), or opened by name
// for one copy (Open .. Close). Not copyable; one thread at a time.
class VEXOAFX_API CAfxSharedMemory {
public:
    CAfxSharedMemory() = default;
    ~CAfxSharedMemory();
    CAfxSharedMemory(const CAfxSharedMemory&) = delete;
    CAfxSharedMemory& operator=(const CAfxSharedMemory&) = delete;

    // Creates a zero-filled block of nSize bytes (at least 1). EEXIST when a
    // block of that name exists and its creator lives.
    int Create(const char* lpName, unsigned long long nSize);
    // Removes the creator's block and closes it. On failure the block stays
    // held and alive. Only a block made by Create can be deleted (EBADF).
    int Delete();

    // Opens the live block of that name for one copy. ENOENT when there is
    // none, its creator is gone, or it is not the user's own.
    int Open(const char* lpName, BOOL bWrite);
    // Closes a block opened by Open (a held block is given up without removing
    // its name: use Delete for that).
    void Close();

    BOOL IsOpen() const { return m_nFd >= 0 ? TRUE : FALSE; }
    unsigned long long GetSize() const { return m_nSize; }

    // Replaces strText by the block's text: its bytes up to the first zero
    // (all of them when there is no zero).
    int ReadText(std::string& strText) const;
    // Copies the text and its terminating zero to the start of the block.
    // EFBIG, with nothing written, when they do not fit.
    int WriteText(const char* lpText, size_t nLength) const;

private:
    int m_nFd = -1;
    int m_nDirFd = -1;  // the session directory the block was made in (creator only)
    unsigned long long m_nSize = 0;
    BOOL m_bCreator = FALSE;
    std::string m_strName;
    // The block's control block (creators and writers): each copy in bumps its
    // counter, so that readers who keep a mapping see the change.
    vexoafx::CAfxControlBlock* m_pControl = nullptr;
};

// A named mutex, created or opened by name. Lock waits without a time limit;
// Close releases a held lock.
class VEXOAFX_API CAfxNamedMutex {
public:
    CAfxNamedMutex() = default;
    ~CAfxNamedMutex() { Close(); }
    CAfxNamedMutex(const CAfxNamedMutex&) = delete;
    CAfxNamedMutex& operator=(const CAfxNamedMutex&) = delete;

    int Open(const char* lpName);
    int Lock();
    int Unlock();
    // Closing the descriptor releases the lock: one call instead of two.
    void Close();
    BOOL IsOpen() const { return m_nFd >= 0 ? TRUE : FALSE; }

private:
    int m_nFd = -1;
};

// The session directory that the next call will use, without creating it.
VEXOAFX_API std::string AfxGetSharedMemoryDirectory();
