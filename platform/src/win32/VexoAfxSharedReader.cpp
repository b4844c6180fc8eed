// Fast reads of named blocks on Windows (see the Windows notes of
// VexoAfxSharedReader.h): per thread, the name's control block and a handle
// to the block's creator are kept; the block itself is mapped for one copy.
#include "VexoAfxSharedReader.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VexoAfxSharedInternal.h"
#include "VexoAfxSharedSeqRead.h"

using namespace vexoafx;

namespace {

struct CKeptBlock : CAfxKeptName {
    HANDLE m_hControl = nullptr;
    CAfxControlBlock* m_pControl = nullptr;
    // The creator of the generation below, opened when that generation was seen.
    HANDLE m_hCreator = nullptr;
    std::uint64_t m_nGeneration = 0;

    CKeptBlock() = default;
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

thread_local CAfxKeptList<CKeptBlock> t_kept;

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
BOOL CopyByName(const void* pBlock, std::string& strCopy) {
    const CKeptBlock& kept = *static_cast<const CKeptBlock*>(pBlock);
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

}  // namespace

int AfxReadSharedText(const char* lpName, const char* lpMutexName, std::string* pText,
                      CAfxSharedStamp& stamp, const CAfxSharedStamp* pKnown) {
    std::wstring wstrCheck;
    if (!MakeObjectName(lpName, L"", wstrCheck) || !MakeObjectName(lpMutexName, L"", wstrCheck))
        return ERROR_INVALID_NAME;
    CKeptBlock& kept = t_kept.Find(lpName);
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
        const CAfxSeqBlock block{kept.m_pControl, kept.m_nGeneration, CopyByName, &kept};
        CAfxSeqRead read(pText, pKnown);
        EAfxSeqResult eResult = kSeqDone;
        int nErr = ReadSequenced(block, lpMutexName, read, eResult);
        if (nErr != 0) return nErr;
        if (eResult == kSeqRemap) continue;
        if (eResult == kSeqGone) {
            // Deleted between the stamp and the copy.
            kept.DropCreator();
            return ERROR_FILE_NOT_FOUND;
        }
        // The creator lived through the copy: what was copied is its login.
        if (!IsProcessAlive(kept.m_hCreator)) {
            kept.DropCreator();
            return ERROR_FILE_NOT_FOUND;
        }
        read.Deliver(pText, stamp);
        return 0;
    }
    return VEXOAFX_ERROR_NO_CONTROL;
}

void AfxReleaseSharedReaders() {
    t_kept.Clear();
}
