// Fast reads of named blocks on Windows (see the Windows notes of
// VexoAfxSharedReader.h): per thread, the name's control block and a handle
// to the block's creator are kept; the block itself is mapped for one copy.
#include "VexoAfxSharedReader.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VexoAfxSharedInternal.h"

using namespace vexoafx;

namespace {

// Rounds a reader waits for a writer before it takes the writers' mutex, which
// waits for a live writer and finds a dead one's half-way mark.
const int kSpinRounds = 2000;
const int kCopyRounds = 16;

struct CKeptBlock {
    std::string m_strName;
    HANDLE m_hControl = nullptr;
    CAfxControlBlock* m_pControl = nullptr;
    // The creator of the generation below, opened when that generation was seen.
    HANDLE m_hCreator = nullptr;
    std::uint64_t m_nGeneration = 0;

    CKeptBlock() = default;
    CKeptBlock(const CKeptBlock&) = delete;
    CKeptBlock& operator=(const CKeptBlock&) = delete;
    ~CKeptBlock() { DropAll(); }

    void DropCreator() {
        if (m_hCreator != nullptr) ::CloseHandle(m_hCreator);
        m_hCreator = nullptr;
        m_nGeneration = 0;
    }
    void DropAll() {
        DropCreator();
        UnmapControl(m_hControl, m_pControl);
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

// TRUE when a block of the name exists at all (whoever holds it).
BOOL BlockExists(const char* lpName) {
    CAfxSharedMemory block;
    return block.Open(lpName, FALSE) != ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
}

int MapKeptControl(CKeptBlock& kept) {
    kept.DropAll();
    int nErr = MapControl(kept.m_strName.c_str(), FALSE, TRUE, kept.m_hControl, kept.m_pControl);
    if (nErr == ERROR_FILE_NOT_FOUND) {
        // No control block: nobody made a block here, or one that is read by name.
        return BlockExists(kept.m_strName.c_str()) ? VEXOAFX_ERROR_NO_CONTROL
                                                   : ERROR_FILE_NOT_FOUND;
    }
    return nErr;
}

// The creator of the present generation; FALSE when it has ended (or none was
// recorded), so that the block reads as absent.
BOOL WatchCreator(CKeptBlock& kept) {
    for (int nTry = 0; nTry < 4; ++nTry) {
        const std::uint64_t nBefore =
            kept.m_pControl->m_nGeneration.load(std::memory_order_acquire);
        if (kept.m_hCreator != nullptr && kept.m_nGeneration == nBefore)
            return IsProcessAlive(kept.m_hCreator);
        kept.DropCreator();
        // A new generation: a block made anew, or one let go (Delete) whose
        // creator lives on. Only the first has a block under the name.
        HANDLE hCreator = OpenCreator(*kept.m_pControl);
        if (hCreator != nullptr && !BlockExists(kept.m_strName.c_str())) {
            ::CloseHandle(hCreator);
            hCreator = nullptr;
        }
        if (kept.m_pControl->m_nGeneration.load(std::memory_order_acquire) != nBefore) {
            // A new block got the name meanwhile: its creator may not be this one.
            if (hCreator != nullptr) ::CloseHandle(hCreator);
            continue;
        }
        if (hCreator == nullptr) return FALSE;
        kept.m_hCreator = hCreator;
        kept.m_nGeneration = nBefore;
        return TRUE;
    }
    return FALSE;
}

// The block's text, from a view mapped for this copy only. FALSE when no
// block of the name exists any more.
BOOL CopyByName(const CKeptBlock& kept, std::string& strCopy) {
    std::wstring wstrName;
    if (!MakeObjectName(kept.m_strName.c_str(), L"", wstrName)) return FALSE;
    HANDLE hMapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wstrName.c_str());
    if (hMapping == nullptr) return FALSE;
    const char* pView = static_cast<const char*>(::MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0));
    BOOL bDone = FALSE;
    if (pView != nullptr) {
        MEMORY_BASIC_INFORMATION mbi{};
        const size_t nSize = ::VirtualQuery(pView, &mbi, sizeof(mbi)) != 0 ? mbi.RegionSize : 0;
        const void* pZero = std::memchr(pView, '\0', nSize);
        const size_t nLength =
            pZero ? static_cast<size_t>(static_cast<const char*>(pZero) - pView) : nSize;
        strCopy.assign(pView, nLength);
        ::UnmapViewOfFile(pView);
        bDone = TRUE;
    }
    ::CloseHandle(hMapping);
    return bDone;
}

enum EReadResult { kReadDone, kReadRetry, kReadLocked, kReadGone };

// One seqlock read: the stamp, and a copy when wanted and not already known.
EReadResult ReadOptimistic(const CKeptBlock& kept, bool bWant, std::string& strCopy, bool& bCopied,
                           CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    CAfxControlBlock& control = *kept.m_pControl;
    int nSpins = 0;
    for (int nRound = 0; nRound < kCopyRounds;) {
        const std::uint64_t nSequence = control.m_nSequence.load(std::memory_order_acquire);
        if ((nSequence & 1) != 0) {
            if (++nSpins > kSpinRounds) return kReadLocked;
            YieldProcessor();
            continue;
        }
        const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
        if (nGeneration != kept.m_nGeneration) return kReadRetry;
        CAfxSharedStamp seen;
        seen.m_nGeneration = nGeneration;
        seen.m_nSequence = nSequence;
        const bool bCopy = bWant && (pKnown == nullptr || *pKnown != seen);
        if (bCopy && !CopyByName(kept, strCopy)) return kReadGone;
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

// Under the writers' mutex: no writer is half-way unless it died there (its
// mutex then came abandoned), and then its mark is ended here.
int ReadLocked(const CKeptBlock& kept, const char* lpMutexName, bool bWant, std::string& strCopy,
               bool& bCopied, CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown,
               EReadResult& eResult) {
    CAfxNamedMutex mutex;
    int nErr = mutex.Open(lpMutexName);
    if (nErr == 0) nErr = mutex.Lock();
    if (nErr != 0) return nErr;
    CAfxControlBlock& control = *kept.m_pControl;
    if ((control.m_nSequence.load(std::memory_order_acquire) & 1) != 0) EndWrite(control);
    const std::uint64_t nGeneration = control.m_nGeneration.load(std::memory_order_acquire);
    if (nGeneration != kept.m_nGeneration) {
        eResult = kReadRetry;
        return 0;
    }
    CAfxSharedStamp seen;
    seen.m_nGeneration = nGeneration;
    seen.m_nSequence = control.m_nSequence.load(std::memory_order_acquire);
    const bool bCopy = bWant && (pKnown == nullptr || *pKnown != seen);
    if (bCopy && !CopyByName(kept, strCopy)) {
        eResult = kReadGone;
        return 0;
    }
    bCopied = bCopy;
    stamp = seen;
    eResult = kReadDone;
    return 0;  // the mutex is released as it closes
}

}  // namespace

int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                      CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    std::wstring wstrCheck;
    if (!MakeObjectName(lpName, L"", wstrCheck) || !MakeObjectName(lpMutexName, L"", wstrCheck))
        return ERROR_INVALID_NAME;
    CKeptBlock& kept = FindKept(lpName);
    for (int nTry = 0; nTry < 4; ++nTry) {
        if (kept.m_pControl == nullptr) {
            int nErr = MapKeptControl(kept);
            if (nErr != 0) return nErr;
        }
        if (!WatchCreator(kept)) {
            // Its creator ended, or nobody holds a block of this generation.
            kept.DropCreator();
            return ERROR_FILE_NOT_FOUND;
        }
        CAfxSharedStamp seen;
        std::string strCopy;
        bool bCopied = false;
        const bool bWant = pText != nullptr;
        EReadResult eResult = ReadOptimistic(kept, bWant, strCopy, bCopied, seen, pKnown);
        if (eResult == kReadLocked) {
            int nErr =
                ReadLocked(kept, lpMutexName, bWant, strCopy, bCopied, seen, pKnown, eResult);
            if (nErr != 0) return nErr;
        }
        if (eResult == kReadRetry) continue;
        if (eResult == kReadGone) {
            // Deleted between the stamp and the copy.
            kept.DropCreator();
            return ERROR_FILE_NOT_FOUND;
        }
        // The creator lived through the copy: what was copied is its login.
        if (!IsProcessAlive(kept.m_hCreator)) {
            kept.DropCreator();
            return ERROR_FILE_NOT_FOUND;
        }
        if (bCopied) pText->swap(strCopy);
        stamp = seen;
        return 0;
    }
    return VEXOAFX_ERROR_NO_CONTROL;
}

void AfxReleaseSharedReaders() {
    t_vcKept.clear();
}
