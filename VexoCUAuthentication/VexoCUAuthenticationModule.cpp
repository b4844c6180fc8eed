// Module start and stop: the library registers itself with the framework when
// it is loaded and unregisters when it is unloaded. Nothing else runs at load
// time: no thread, no shared memory, no setting is read.
#include <cstdio>
#include <cstdlib>

#include "VexoAfxModule.h"

namespace {

// A plain pointer, constant-initialised: a global object with a constructor
// could be initialised after the load function below has already run.
AFX_EXTENSION_MODULE* g_pVexoCUAuthenticationModule = nullptr;

__attribute__((constructor)) void VexoCUAuthenticationLoad() {
    HINSTANCE hInstance = AfxGetModuleHandleOf(reinterpret_cast<const void*>(&VexoCUAuthenticationLoad));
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
