// The process's chain of extension modules.
#include "VexoAfxModule.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Keeps a process-wide linked list of extension modules, guarded by one mutex.
// AfxInitExtensionModule fills a state with handle and path, and a CDynLinkLibrary built from it
// copies both and links itself in, so initialisation must come first. Termination deletes the
// entries that carry the state's handle.
struct CModuleChain {
    std::mutex m_mutex;
    CDynLinkLibrary* m_pHead = nullptr;
};

CModuleChain& GetChain() {
    static CModuleChain* pChain =
        new CModuleChain();  // modules may unload after static destruction
    return *pChain;
}

}  // namespace

// The handle is the load base of the module containing the address, not a dlopen handle;
// AfxInitExtensionModule can therefore pass it back to dladdr to find the path.
HINSTANCE AfxGetModuleHandleOf(const void* pAddress) {
    Dl_info info{};
    if (pAddress == nullptr || dladdr(pAddress, &info) == 0) return nullptr;
    return info.dli_fbase;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE hInstance) {
    if (hInstance == nullptr) return FALSE;
    state.hModule = hInstance;
    Dl_info info{};
    state.strModulePath = dladdr(hInstance, &info) != 0 && info.dli_fname ? info.dli_fname : "";
    state.bInitialized = TRUE;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state)
    : m_hModule(state.hModule), m_strModulePath(state.strModulePath) {
    CModuleChain& chain = GetChain();
    std::lock_guard<std::mutex> lock(chain.m_mutex);
    // Pushed at the head, so registering A then B lists B before A.
    m_pNextDLL = chain.m_pHead;
    chain.m_pHead = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    CModuleChain& chain = GetChain();
    std::lock_guard<std::mutex> lock(chain.m_mutex);
    // Walking the links themselves makes removing the head the same as removing a later entry.
    for (CDynLinkLibrary** pp = &chain.m_pHead; *pp != nullptr; pp = &(*pp)->m_pNextDLL) {
        if (*pp == this) {
            *pp = m_pNextDLL;
            break;
        }
    }
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll) {
    (void)bAll;
    if (!state.bInitialized) return;
    CModuleChain& chain = GetChain();
    for (;;) {
        CDynLinkLibrary* pFound = nullptr;
        {
            // The lock must end before the delete below: the destructor takes this same
            // non-recursive mutex. Each pass then restarts from the head.
            std::lock_guard<std::mutex> lock(chain.m_mutex);
            for (CDynLinkLibrary* p = chain.m_pHead; p != nullptr; p = p->m_pNextDLL) {
                if (p->m_hModule == state.hModule) {
                    pFound = p;
                    break;
                }
            }
        }
        if (pFound == nullptr) break;
        // Entries must come from new, since they are deleted here.
        delete pFound;  // unlinks itself
    }
    state.bInitialized = FALSE;
}

void AfxGetExtensionModulePaths(CStringArray& rcPaths) {
    rcPaths.RemoveAll();
    CModuleChain& chain = GetChain();
    std::lock_guard<std::mutex> lock(chain.m_mutex);
    for (CDynLinkLibrary* p = chain.m_pHead; p != nullptr; p = p->m_pNextDLL)
        rcPaths.Add(p->m_strModulePath);
}
