// The module chain's lock and the modules' names on Windows
// (VexoAfxModuleChain.cpp). Registration runs in DllMain, under the loader
// lock: the chain's lock is a constant-initialised slim reader/writer lock,
// and paths are converted by the system directly, so that nothing here loads
// a library or waits for another thread.
#include "VexoAfxModule.h"

#include <string>

#include "VexoAfxModulePort.h"

namespace {

SRWLOCK g_lockChain = SRWLOCK_INIT;

// The module's file path in the ANSI code page; empty when it cannot be had.
std::string ModuleFilePath(HINSTANCE hModule) {
    std::wstring wstrPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nLength =
            ::GetModuleFileNameW(hModule, wstrPath.data(), static_cast<DWORD>(wstrPath.size()));
        if (nLength == 0) return std::string();
        if (nLength < wstrPath.size()) {
            wstrPath.resize(nLength);
            break;
        }
        if (wstrPath.size() >= 32768) return std::string();
        wstrPath.resize(wstrPath.size() * 2);
    }
    const int nWide = static_cast<int>(wstrPath.size());
    const int nBytes =
        ::WideCharToMultiByte(CP_ACP, 0, wstrPath.data(), nWide, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return std::string();
    std::string strPath(static_cast<size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wstrPath.data(), nWide, strPath.data(), nBytes, nullptr,
                          nullptr);
    return strPath;
}

}  // namespace

vexoafx::CAfxChainLock::CAfxChainLock() {
    ::AcquireSRWLockExclusive(&g_lockChain);
}

vexoafx::CAfxChainLock::~CAfxChainLock() {
    ::ReleaseSRWLockExclusive(&g_lockChain);
}

CString vexoafx::ModulePath(HINSTANCE hModule) {
    return CString(ModuleFilePath(hModule));
}

HINSTANCE AfxGetModuleHandleOf(const void* pAddress) {
    if (pAddress == nullptr) return nullptr;
    HMODULE hModule = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(pAddress), &hModule)) {
        return nullptr;
    }
    return hModule;
}
