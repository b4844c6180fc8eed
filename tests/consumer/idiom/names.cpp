// A caller that defines the framework's text names itself, some before the
// library's headers (as macros and as typedefs) and some after: the library's
// own definitions give way, and nothing clashes.
#define _TCHAR_DEFINED
typedef char TCHAR;
#define LPCTSTR const char*
#define _T(x) x

#include <VexoCUAuthentication.h>

#include <cstdio>
#include <cstring>

typedef char* LPTSTR;  // the same type as the library's: a valid redeclaration
#ifndef TEXT
#error "TEXT comes from the library's headers"
#endif

// The length of the caller's own text, copied through a TCHAR buffer.
int CallerNamesLength(LPCTSTR lpText) {
    TCHAR szBuffer[64] = {};
    LPTSTR lpBuffer = szBuffer;
    std::snprintf(lpBuffer, sizeof(szBuffer), _T("%s%s"), lpText, TEXT(""));
    return static_cast<int>(std::strlen(lpBuffer));
}
