// VexoInstInf: which edition of the product is installed on this machine.
#pragma once

#include "VexoAfxTypes.h"

#ifdef VEXOINSTINF_BUILDING
#define VEXOINSTINF_API VEXOAFX_DLL_EXPORT
#else
#define VEXOINSTINF_API VEXOAFX_DLL_IMPORT
#endif

enum VexoOEMMode {
    VexoOEMModeUnknown = 0,
    VexoOEMModeOrmeli = 1,          // the product's own edition
    VexoOEMModeNorvaneOrmeli = 2,   // partner edition
    VexoOEMModeNorvaneQuadrix = 3,  // partner edition
};

class VEXOINSTINF_API CVexoOEMInfo {
public:
    // The edition named by the setting, read on every call: the environment
    // variable VEXO_OEM_MODE, else the first line of the file /etc/vexo/oem-mode,
    // else 1. A setting that is not a decimal number gives VexoOEMModeUnknown;
    // a number outside 1 to 3 is returned as it is (no supported edition).
    static VexoOEMMode GetOEMMode();
};
