// A caller that includes windows.h before the library's header: the macros
// that windows.h defines (GetUserName -> GetUserNameA) rename the method here
// as they did in the DLL, so the call links against the DLL's export.
#include <windows.h>

#include "VexoCUACallerCheck.h"

int main() {
    return VexoCUACallerCheck("windows.h first");
}
