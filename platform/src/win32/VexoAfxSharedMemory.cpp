// Named blocks and mutexes on Windows: page-file-backed file mappings and named
// mutexes in the session namespace, which already have the lifetime the layer
// promises (a mapping ends with its last handle, a dead holder's mutex passes
// to the next waiter). The layer adds the name's namespace, the block's size
// (the system keeps it, but hands out views rounded to pages) and a write order
// that leaves a half-finished copy reading as the empty text. Beside each block
// its control block (VexoAfxSharedControl.cpp) carries the seqlock counter and
// the creator's identity for the readers of VexoAfxSharedReader.cpp; an opener
// also tests the creator's life there, since a reader's copy keeps a block
// alive for a moment after its creator ended. A block is whole
// pages: a text fits when it fits the pages that the requested size spans.
#include "VexoAfxSharedMemory.h"

#include "VexoAfxSharedInternal.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

using namespace vexoafx;

BOOL MakeObjectName(const char* lpName, std::wstring& wstrName) {
    return vexoafx::MakeObjectName(lpName, L"", wstrName);
}

// The size of the block as the system keeps it: whole pages, the same for its
// creator and for every opener (the size asked for at creation is not kept).
struct SectionBasicInformation {
    PVOID BaseAddress;
    ULONG Attributes;
    LARGE_INTEGER Size;
};
typedef LONG(NTAPI* NtQuerySectionFn)(HANDLE, int, PVOID, SIZE_T, PSIZE_T);

unsigned long long QueryBlockSize(HANDLE hMapping, const void* pView) {
    static const NtQuerySectionFn pQuery =
        reinterpret_cast<NtQuerySectionFn>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySection")));
    if (pQuery != nullptr) {
        SectionBasicInformation info{};
        if (pQuery(hMapping, 0 /* SectionBasicInformation */, &info, sizeof(info), nullptr) >= 0 &&
            info.Size.QuadPart > 0) {
            return static_cast<unsigned long long>(info.Size.QuadPart);
        }
    }
    MEMORY_BASIC_INFORMATION mbi{};
    if (::VirtualQuery(pView, &mbi, sizeof(mbi)) == 0) return 0;
    return mbi.RegionSize;
}

}  // namespace

CAfxSharedMemory::~CAfxSharedMemory() {
    Close();
}

int CAfxSharedMemory::Create(const char* lpName, unsigned long long nSize) {
    Close();
    std::wstring wstrName;
    if (!MakeObjectName(lpName, wstrName)) return ERROR_INVALID_NAME;
    if (nSize == 0) return ERROR_INVALID_PARAMETER;
    HANDLE hMapping = ::CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(nSize >> 32),
        static_cast<DWORD>(nSize & 0xFFFFFFFFu), wstrName.c_str());
    if (hMapping == nullptr) return static_cast<int>(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Somebody else's block: leave it to them.
        ::CloseHandle(hMapping);
        return ERROR_ALREADY_EXISTS;
    }
    void* pView = ::MapViewOfFile(hMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (pView == nullptr) {
        const int nErr = static_cast<int>(::GetLastError());
        ::CloseHandle(hMapping);
        return nErr;
    }
    m_hMapping = hMapping;
    m_pView = static_cast<char*>(pView);
    m_nSize = QueryBlockSize(hMapping, pView);
    m_bCreator = TRUE;
    m_strName = lpName;
    // The block is ours only once it exists: its creator is stamped after. A
    // block without a control block is read by name, under its mutex.
    if (MapControl(lpName, TRUE, TRUE, m_hControl, m_pControl) == 0) StampNewBlock(*m_pControl);
    return 0;
}

int CAfxSharedMemory::Delete() {
    if (m_hMapping == nullptr || !m_bCreator) return ERROR_INVALID_HANDLE;
    if (m_pControl != nullptr) StampBlockGone(*m_pControl);
    UnmapControl(m_hControl, m_pControl);
    if (m_pView != nullptr) ::UnmapViewOfFile(m_pView);
    m_pView = nullptr;
    const BOOL bClosed = ::CloseHandle(m_hMapping);
    const int nErr = bClosed ? 0 : static_cast<int>(::GetLastError());
    // A handle that failed to close is no handle either: nothing is left to retry.
    m_hMapping = nullptr;
    m_nSize = 0;
    m_bCreator = FALSE;
    m_strName.clear();
    return nErr;
}

int CAfxSharedMemory::Open(const char* lpName, BOOL bWrite) {
    Close();
    std::wstring wstrName;
    if (!MakeObjectName(lpName, wstrName)) return ERROR_INVALID_NAME;
    const DWORD dwView = bWrite ? (FILE_MAP_READ | FILE_MAP_WRITE) : FILE_MAP_READ;
    HANDLE hMapping = ::OpenFileMappingW(dwView | SECTION_QUERY, FALSE, wstrName.c_str());
    if (hMapping == nullptr) return static_cast<int>(::GetLastError());
    void* pView = ::MapViewOfFile(hMapping, dwView, 0, 0, 0);
    if (pView == nullptr) {
        const int nErr = static_cast<int>(::GetLastError());
        ::CloseHandle(hMapping);
        return nErr;
    }
    // A block whose recorded creator has ended is a dead login that a reader's
    // copy still holds: absent, as everywhere else.
    HANDLE hControl = nullptr;
    CAfxControlBlock* pControl = nullptr;
    if (MapControl(lpName, FALSE, bWrite, hControl, pControl) == 0) {
        HANDLE hCreator = OpenCreator(*pControl);
        if (hCreator == nullptr) {
            UnmapControl(hControl, pControl);
            ::UnmapViewOfFile(pView);
            ::CloseHandle(hMapping);
            return ERROR_FILE_NOT_FOUND;
        }
        ::CloseHandle(hCreator);
    }
    m_hMapping = hMapping;
    m_pView = static_cast<char*>(pView);
    m_nSize = QueryBlockSize(hMapping, pView);
    m_bCreator = FALSE;
    m_hControl = hControl;
    m_pControl = pControl;
    return 0;
}

void CAfxSharedMemory::Close() {
    if (m_bCreator && m_pControl != nullptr) StampBlockGone(*m_pControl);
    UnmapControl(m_hControl, m_pControl);
    if (m_pView != nullptr) ::UnmapViewOfFile(m_pView);
    if (m_hMapping != nullptr) ::CloseHandle(m_hMapping);
    m_pView = nullptr;
    m_hMapping = nullptr;
    m_nSize = 0;
    m_bCreator = FALSE;
    m_strName.clear();
}

int CAfxSharedMemory::ReadText(std::string& strText) const {
    if (m_pView == nullptr) return ERROR_INVALID_HANDLE;
    const size_t nSize = static_cast<size_t>(m_nSize);
    const void* pZero = std::memchr(m_pView, '\0', nSize);
    const size_t nLength =
        pZero ? static_cast<size_t>(static_cast<const char*>(pZero) - m_pView) : nSize;
    strText.assign(m_pView, nLength);
    return 0;
}

int CAfxSharedMemory::WriteText(const char* lpText, size_t nLength) const {
    if (m_pView == nullptr) return ERROR_INVALID_HANDLE;
    if (lpText == nullptr) nLength = 0;
    if (nLength >= m_nSize) return ERROR_INSUFFICIENT_BUFFER;
    // A writer can be terminated in the middle of its copy (the mutex then
    // passes on abandoned): the first byte is zeroed first and set last, so
    // that a copy that did not finish reads as the empty text, never as a mix
    // of two texts.
    // Readers that copy without the mutex see the odd counter meanwhile.
    if (m_pControl != nullptr) BeginWrite(*m_pControl);
    std::atomic_ref<char> first(m_pView[0]);
    first.store('\0', std::memory_order_seq_cst);
    if (nLength > 1) std::memcpy(m_pView + 1, lpText + 1, nLength - 1);
    m_pView[nLength] = '\0';
    if (nLength > 0) first.store(lpText[0], std::memory_order_seq_cst);
    if (m_pControl != nullptr) EndWrite(*m_pControl);
    return 0;
}

int CAfxNamedMutex::Open(const char* lpName) {
    Close();
    std::wstring wstrName;
    if (!MakeObjectName(lpName, wstrName)) return ERROR_INVALID_NAME;
    HANDLE hMutex = ::CreateMutexW(nullptr, FALSE, wstrName.c_str());
    if (hMutex == nullptr) return static_cast<int>(::GetLastError());
    m_hMutex = hMutex;
    return 0;
}

int CAfxNamedMutex::Lock() {
    if (m_hMutex == nullptr) return ERROR_INVALID_HANDLE;
    switch (::WaitForSingleObject(m_hMutex, INFINITE)) {
        case WAIT_OBJECT_0:
            m_bHeld = TRUE;
            m_bAbandoned = FALSE;
            return 0;
        case WAIT_ABANDONED:
            // Its holder ended without releasing it: ours now, like a lock
            // file whose holder died.
            m_bHeld = TRUE;
            m_bAbandoned = TRUE;
            return 0;
        case WAIT_FAILED:
            return static_cast<int>(::GetLastError());
        default:
            return ERROR_INVALID_HANDLE;
    }
}

int CAfxNamedMutex::Unlock() {
    if (m_hMutex == nullptr) return ERROR_INVALID_HANDLE;
    if (!::ReleaseMutex(m_hMutex)) return static_cast<int>(::GetLastError());
    m_bHeld = FALSE;
    return 0;
}

void CAfxNamedMutex::Close() {
    if (m_hMutex == nullptr) return;
    // Closing the handle alone would keep the mutex owned by this thread.
    if (m_bHeld) ::ReleaseMutex(m_hMutex);
    ::CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    m_bHeld = FALSE;
}

std::string AfxGetSharedMemoryDirectory() {
    return "Local\\";
}
