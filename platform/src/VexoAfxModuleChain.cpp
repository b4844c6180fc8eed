// The process's chain of extension modules, the same on every platform; the
// platform locks it and names the modules' files.
#include "VexoAfxModule.h"
#include "VexoAfxModulePort.h"

using namespace vexoafx;

namespace {

// Constant-initialised and never destroyed: modules may unload after static
// destruction. Read and written under a CAfxChainLock only.
constinit CDynLinkLibrary* g_pHead = nullptr;

}  // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE hInstance) {
    if (hInstance == nullptr) return FALSE;
    state.hModule = hInstance;
    state.strModulePath = ModulePath(hInstance);
    state.bInitialized = TRUE;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state)
    : m_hModule(state.hModule), m_strModulePath(state.strModulePath) {
    CAfxChainLock lock;
    m_pNextDLL = g_pHead;
    g_pHead = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    CAfxChainLock lock;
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
            CAfxChainLock lock;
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
    CAfxChainLock lock;
    for (CDynLinkLibrary* p = g_pHead; p != nullptr; p = p->m_pNextDLL)
        rcPaths.Add(p->m_strModulePath);
}
