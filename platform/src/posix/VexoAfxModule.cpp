// The module chain's lock and the modules' names on Linux
// (VexoAfxModuleChain.cpp).
#include "VexoAfxModule.h"

#include <dlfcn.h>

#include <mutex>

#include "VexoAfxModulePort.h"

namespace {

std::mutex& ChainMutex() {
    static std::mutex* pMutex = new std::mutex();  // modules may unload after static destruction
    return *pMutex;
}

}  // namespace

vexoafx::CAfxChainLock::CAfxChainLock() {
    ChainMutex().lock();
}

vexoafx::CAfxChainLock::~CAfxChainLock() {
    ChainMutex().unlock();
}

CString vexoafx::ModulePath(HINSTANCE hModule) {
    Dl_info info{};
    return CString(dladdr(hModule, &info) != 0 && info.dli_fname ? info.dli_fname : "");
}

HINSTANCE AfxGetModuleHandleOf(const void* pAddress) {
    Dl_info info{};
    if (pAddress == nullptr || dladdr(pAddress, &info) == 0) return nullptr;
    return info.dli_fbase;
}
