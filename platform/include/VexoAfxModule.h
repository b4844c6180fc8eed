// Extension modules: a library of the family registers itself when it is loaded
// into a process and unregisters when it is unloaded, so that the process can
// tell which of them are present. The chain is process-wide and guarded.
#pragma once

#include "VexoAfxArray.h"

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HINSTANCE hModule = nullptr;
    CString strModulePath;
};

// Records the module's handle and file path. FALSE for a null handle.
VEXOAFX_API BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE hInstance);
// Removes and destroys every CDynLinkLibrary record of the module.
VEXOAFX_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// One entry of the chain. Constructing one adds it; destroying it removes it.
class VEXOAFX_API CDynLinkLibrary {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state);
    virtual ~CDynLinkLibrary();
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    HINSTANCE m_hModule;
    CString m_strModulePath;
    CDynLinkLibrary* m_pNextDLL = nullptr;
};

// The file paths of the registered modules, most recent first.
VEXOAFX_API void AfxGetExtensionModulePaths(CStringArray& rcPaths);
// The handle of the shared object that contains the given address (its base).
VEXOAFX_API HINSTANCE AfxGetModuleHandleOf(const void* pAddress);
