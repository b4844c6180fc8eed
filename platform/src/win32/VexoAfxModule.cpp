// The process's chain of extension modules on Windows. Registration runs in
// DllMain, under the loader lock: the chain is a constant-initialised list
// behind a slim reader/writer lock, and paths are converted by the system
// directly, so that nothing here loads a library or waits for another thread.
#include "VexoAfxModule.h"

#include <string>

namespace {

SRWLOCK g_lockChain = SRWLOCK_INIT;
CDynLinkLibrary* g_pHead = nullptr;

class CChainLock {
public:
    CChainLock() { ::AcquireSRWLockExclusive(&g_lockChain); }
    ~CChainLock() { ::ReleaseSRWLockExclusive(&g_lockChain); }
    CChainLock(const CChainLock&) = delete;
    CChainLock& operator=(const CChainLock&) = delete;
};

// The module's file path in the ANSI code page; empty when it cannot be had.
std::string ModulePath(HINSTANCE hModule) {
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

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE hInstance) {
    if (hInstance == nullptr) return FALSE;
    state.hModule = hInstance;
    state.strModulePath = CString(ModulePath(hInstance));
    state.bInitialized = TRUE;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state)
    : m_hModule(state.hModule), m_strModulePath(state.strModulePath) {
    CChainLock lock;
    m_pNextDLL = g_pHead;
    g_pHead = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    CChainLock lock;
    for (CDynLinkLibrary** pp = &g_pHead; *pp != nullptr; pp = &(*pp)->m_pNextDLL) {
        if (*pp == this) {
            *pp = m_pNextDLL;
            break;
        }
    }
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
    (void)bAll;
    if (!state.bInitialized) return;
    for (;;) {
        CDynLinkLibrary* pFound = nullptr;
        {
            CChainLock lock;
            for (CDynLinkLibrary* p = g_pHead; p != nullptr; p = p->m_pNextDLL) {
                if (p->m_hModule == state.hModule) {
                    pFound = p;
                    break;
                }
            }
        }
        if (pFound == nullptr) break;
        delete pFound;  // unlinks itself
    }
    state.bInitialized = FALSE;
}

void AfxGetExtensionModulePaths(CStringArray& rcPaths) {
    rcPaths.RemoveAll();
    CChainLock lock;
    for (CDynLinkLibrary* p = g_pHead; p != nullptr; p = p->m_pNextDLL)
        rcPaths.Add(p->m_strModulePath);
}
