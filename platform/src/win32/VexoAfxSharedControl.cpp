// The control block of a named block on Windows: a small named mapping beside
// the block (see VexoAfxSharedControlBlock.h), and the creator's identity that
// its stamps carry (VexoAfxSharedGeneration.cpp) and readers test its life by.
#include <cstring>
#include <string>

#include "VexoAfxSharedInternal.h"

namespace vexoafx {

namespace {

const wchar_t kControlPrefix[] = L".vexoafx-seq.";

// Joins the two halves of the creation time into one 64-bit value; 0 means the query failed.
std::uint64_t CreationTime(HANDLE hProcess) {
    FILETIME ftCreation, ftExit, ftKernel, ftUser;
    if (!::GetProcessTimes(hProcess, &ftCreation, &ftExit, &ftKernel, &ftUser)) return 0;
    return (static_cast<std::uint64_t>(ftCreation.dwHighDateTime) << 32) | ftCreation.dwLowDateTime;
}

}  // namespace

std::uint64_t RandomValue() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    FILETIME ftNow;
    ::GetSystemTimeAsFileTime(&ftNow);
    // With equal clock and counter readings, processes whose ids differ in their low 24 bits still
    // get different values, as the id is shifted to bits 40 and up.
    return (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
           static_cast<std::uint64_t>(counter.QuadPart) ^
           ((static_cast<std::uint64_t>(ftNow.dwHighDateTime) << 32) | ftNow.dwLowDateTime);
}

std::uint64_t ThisProcessId() {
    return ::GetCurrentProcessId();
}

std::uint64_t ThisProcessStart() {
    return CreationTime(::GetCurrentProcess());
}

BOOL MakeObjectName(const char* lpName, const wchar_t* lpPrefix, std::wstring& wstrName) {
    // A backslash separates the namespace from the rest of a kernel object name, so the caller's
    // name may not hold one.
    if (lpName == nullptr || *lpName == '\0' || std::strchr(lpName, '\\') != nullptr) return FALSE;
    const size_t nLength = std::strlen(lpName);
    if (nLength > 255) return FALSE;
    // The length is passed explicitly, so nWide counts no terminator. With kControlPrefix, "state"
    // becomes 6 + 13 + 5 = 24 characters.
    const int nWide =
        ::MultiByteToWideChar(CP_ACP, 0, lpName, static_cast<int>(nLength), nullptr, 0);
    if (nWide <= 0) return FALSE;
    wstrName.assign(L"Local\\");
    wstrName += lpPrefix;
    const size_t nPrefix = wstrName.size();
    wstrName.resize(nPrefix + static_cast<size_t>(nWide));
    ::MultiByteToWideChar(CP_ACP, 0, lpName, static_cast<int>(nLength), &wstrName[nPrefix], nWide);
    return TRUE;
}

// Returns 0 with a handle and a view that UnmapControl gives back, or an error code with both
// outputs null.
int MapControl(const char* lpName, BOOL bCreate, BOOL bWrite, HANDLE& hControl,
               CAfxControlBlock*& pControl) {
    hControl = nullptr;
    pControl = nullptr;
    std::wstring wstrName;
    if (!MakeObjectName(lpName, kControlPrefix, wstrName)) return ERROR_INVALID_NAME;
    // Creating also opens a mapping that already has this name; a new one starts zero-filled.
    HANDLE h = bCreate
                   ? ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          sizeof(CAfxControlBlock), wstrName.c_str())
                   : ::OpenFileMappingW(bWrite ? (FILE_MAP_READ | FILE_MAP_WRITE) : FILE_MAP_READ,
                                        FALSE, wstrName.c_str());
    if (h == nullptr) return static_cast<int>(::GetLastError());
    void* pView =
        ::MapViewOfFile(h, (bCreate || bWrite) ? (FILE_MAP_READ | FILE_MAP_WRITE) : FILE_MAP_READ,
                        0, 0, sizeof(CAfxControlBlock));
    if (pView == nullptr) {
        // Taken before CloseHandle, which may change the thread's last error.
        const int nErr = static_cast<int>(::GetLastError());
        ::CloseHandle(h);
        return nErr;
    }
    CAfxControlBlock* p = static_cast<CAfxControlBlock*>(pView);
    // A block that SettleControl turns down is reported as if no mapping had been found.
    if (!SettleControl(*p, bCreate)) {
        ::UnmapViewOfFile(pView);
        ::CloseHandle(h);
        return ERROR_FILE_NOT_FOUND;
    }
    hControl = h;
    pControl = p;
    return 0;
}

// Nulls both outputs, so a second call does nothing, and accepts a pair that was never mapped.
void UnmapControl(HANDLE& hControl, CAfxControlBlock*& pControl) {
    if (pControl != nullptr) ::UnmapViewOfFile(pControl);
    if (hControl != nullptr) ::CloseHandle(hControl);
    pControl = nullptr;
    hControl = nullptr;
}

// Returns a process handle that the caller must close, or null when the creator has ended, cannot
// be opened or was never recorded.
HANDLE OpenCreator(const CAfxControlBlock& control) {
    const std::uint64_t nPid = control.m_nCreatorPid.load(std::memory_order_relaxed);
    const std::uint64_t nStart = control.m_nCreatorStart.load(std::memory_order_relaxed);
    // A larger value would be cut by the cast to DWORD and name another process: 0x100000004 would
    // become 4.
    if (nPid == 0 || nPid > 0xFFFFFFFFu) return nullptr;
    HANDLE hProcess = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                    static_cast<DWORD>(nPid));
    if (hProcess == nullptr) return nullptr;
    // A process that has ended can still be opened while others hold handles to it, hence the life
    // test. Windows also reuses ids, so the start time must match the recorded one too.
    if (!IsProcessAlive(hProcess) || CreationTime(hProcess) != nStart) {
        ::CloseHandle(hProcess);
        return nullptr;
    }
    return hProcess;
}

BOOL IsProcessAlive(HANDLE hProcess) {
    // A process handle is signalled once the process ends, so a zero wait that times out means it
    // still runs. The handle needs SYNCHRONIZE access; a failed wait counts as not alive.
    return ::WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT ? TRUE : FALSE;
}

}  // namespace vexoafx
