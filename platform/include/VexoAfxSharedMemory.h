// Named shared memory blocks and named mutexes of the user's desktop session.
//
// The namespace is the session directory: $XDG_RUNTIME_DIR when it is set,
// else /run/user/<uid> when it exists, else ~/.cache/vexoafx (created with
// mode 0700): never a name in a shared directory, which another local user
// could create first. Whichever it is must be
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
//
// On Windows a block is a page-file-backed file mapping and a mutex a named
// mutex, both in the session namespace (Local\); the name is any text of the
// ANSI code page without '\'. A block lives while any process holds a handle to
// it (its creator until Delete or its end, an opener for one copy); a mutex
// whose holder died is acquired by the next waiter (WAIT_ABANDONED). A block
// is whole pages: GetSize is the requested size rounded up to the page. Every
// operation returns 0 or the GetLastError value of the failing call.
// Internal to the platform layer's users: not installed with the public headers.
#pragma once

#include <string>

#include "VexoAfxTypes.h"

// The results that callers tell apart, in the platform's own numbering (every
// other failure is the system's code, for the message).
#ifdef _WIN32
#define VEXOAFX_ERROR_EXISTS ERROR_ALREADY_EXISTS        // 183
#define VEXOAFX_ERROR_NOT_FOUND ERROR_FILE_NOT_FOUND     // 2
#define VEXOAFX_ERROR_BAD_HANDLE ERROR_INVALID_HANDLE    // 6
#define VEXOAFX_ERROR_TOO_BIG ERROR_INSUFFICIENT_BUFFER  // 122
#define VEXOAFX_ERROR_NO_CONTROL ERROR_NOT_SUPPORTED     // 50
#else
#include <cerrno>
#define VEXOAFX_ERROR_EXISTS EEXIST
#define VEXOAFX_ERROR_NOT_FOUND ENOENT
#define VEXOAFX_ERROR_BAD_HANDLE EBADF
#define VEXOAFX_ERROR_TOO_BIG EFBIG
#define VEXOAFX_ERROR_NO_CONTROL EOPNOTSUPP
#endif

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

#ifdef _WIN32
    BOOL IsOpen() const {
        return m_hMapping != nullptr ? TRUE : FALSE;
    }
#else
    BOOL IsOpen() const {
        return m_nFd >= 0 ? TRUE : FALSE;
    }
#endif
    unsigned long long GetSize() const {
        return m_nSize;
    }

    // Replaces strText by the block's text: its bytes up to the first zero
    // (all of them when there is no zero).
    int ReadText(std::string& strText) const;
    // Copies the text and its terminating zero to the start of the block.
    // EFBIG, with nothing written, when they do not fit.
    int WriteText(const char* lpText, size_t nLength) const;

private:
#ifdef _WIN32
    HANDLE m_hMapping = nullptr;
    char* m_pView = nullptr;      // the whole block, mapped from Create or Open to Close
    HANDLE m_hControl = nullptr;  // the mapping of m_pControl
#else
    int m_nFd = -1;
    int m_nDirFd = -1;  // the session directory the block was made in (creator only)
#endif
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
#ifdef _WIN32
    BOOL IsOpen() const {
        return m_hMutex != nullptr ? TRUE : FALSE;
    }
    // TRUE when the last Lock took the mutex over from a holder that died
    // holding it: what it guarded may be half-written.
    BOOL IsAbandoned() const {
        return m_bAbandoned;
    }
#else
    BOOL IsOpen() const {
        return m_nFd >= 0 ? TRUE : FALSE;
    }
#endif

private:
#ifdef _WIN32
    HANDLE m_hMutex = nullptr;
    BOOL m_bHeld = FALSE;  // a Windows mutex stays owned when its handle closes
    BOOL m_bAbandoned = FALSE;
#else
    int m_nFd = -1;
#endif
};

// The session directory that the next call will use, without creating it
// ("Local\\" on Windows).
VEXOAFX_API std::string AfxGetSharedMemoryDirectory();
