// A caller that includes only the library's header: it brings windows.h
// itself, so this caller sees the same types and renamed names as the DLL.
#include "VexoCUACallerCheck.h"

#ifndef GetUserName
#error "the public headers bring windows.h on Windows"
#endif

int main() {
    return VexoCUACallerCheck("our headers only");
}
