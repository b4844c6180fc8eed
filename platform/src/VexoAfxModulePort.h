// What each platform's module source supplies to the module chain that is the
// same everywhere (VexoAfxModuleChain.cpp): the chain's lock, and a module's
// file path.
#pragma once

#include "VexoAfxString.h"

namespace vexoafx {

// Holds the process's chain of modules while it lives. Safe wherever a
// module registers (on Windows in DllMain, under the loader lock) and after
// static destruction, when modules may still unload.
class CAfxChainLock {
public:
    CAfxChainLock();
    ~CAfxChainLock();
    CAfxChainLock(const CAfxChainLock&) = delete;
    CAfxChainLock& operator=(const CAfxChainLock&) = delete;
};

// The module's file path in the system code page; empty when it cannot be had.
CString ModulePath(HINSTANCE hModule);

}  // namespace vexoafx
