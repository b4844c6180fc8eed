// Module start and stop: the library registers itself with the framework when
// it is loaded and unregisters when it is unloaded. Nothing else runs at load
// time: no thread, no shared memory, no setting is read.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "VexoAfxModule.h"

#ifdef _WIN32

namespace {

// Owned from process attach to process detach; the chain owns its entry.
AFX_EXTENSION_MODULE* g_pVexoCUAuthenticationModule = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    (void)lpReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_pVexoCUAuthenticationModule = new (std::nothrow) AFX_EXTENSION_MODULE();
        // A load that cannot register fails: the loader then unloads the DLL.
        if (g_pVexoCUAuthenticationModule == nullptr) return FALSE;
        if (!AfxInitExtensionModule(*g_pVexoCUAuthenticationModule, hInstance)) {
            delete g_pVexoCUAuthenticationModule;
            g_pVexoCUAuthenticationModule = nullptr;
            return FALSE;
        }
        new (std::nothrow) CDynLinkLibrary(*g_pVexoCUAuthenticationModule);  // owned by the chain
    } else if (dwReason == DLL_PROCESS_DETACH && g_pVexoCUAuthenticationModule != nullptr) {
        AfxTermExtensionModule(*g_pVexoCUAuthenticationModule);
        delete g_pVexoCUAuthenticationModule;
        g_pVexoCUAuthenticationModule = nullptr;
    }
    // Attaching and detaching threads does nothing.
    return TRUE;
}

#else

namespace {

// A plain pointer, constant-initialised: a global object with a constructor
// could be initialised after the load function below has already run.
AFX_EXTENSION_MODULE* g_pVexoCUAuthenticationModule = nullptr;

__attribute__((constructor)) void VexoCUAuthenticationLoad() {
    HINSTANCE hInstance =
        AfxGetModuleHandleOf(reinterpret_cast<const void*>(&VexoCUAuthenticationLoad));
    g_pVexoCUAuthenticationModule = new AFX_EXTENSION_MODULE();
    if (!AfxInitExtensionModule(*g_pVexoCUAuthenticationModule, hInstance)) {
        // A load that cannot register must not go on half-initialised.
        std::fputs("VexoCUAuthentication: the module could not be registered\n", stderr);
        std::abort();
    }
    new CDynLinkLibrary(*g_pVexoCUAuthenticationModule);  // owned by the chain
}

__attribute__((destructor)) void VexoCUAuthenticationUnload() {
    if (g_pVexoCUAuthenticationModule == nullptr) return;
    AfxTermExtensionModule(*g_pVexoCUAuthenticationModule);
    delete g_pVexoCUAuthenticationModule;
    g_pVexoCUAuthenticationModule = nullptr;
}

}  // namespace

#endif  // _WIN32
