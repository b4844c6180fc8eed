// Basic scalar types of the application framework that the product family's
// libraries are written against: BOOL results, handles and sized integers.
#pragma once

#include <cstddef>
#include <cstdint>

#define VEXOAFX_API __attribute__((visibility("default")))

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned int UINT;
typedef std::uint32_t ULONG;
typedef std::uint32_t DWORD;
typedef std::intptr_t INT_PTR;
typedef const char* LPCSTR;
typedef char* LPSTR;

// The framework's generic text names, in its 8-bit build: TCHAR is char and
// _T("...") / TEXT("...") leave the literal as it is. Each is defined only
// where the caller has not defined it already; TCHAR uses the guard that the
// Windows headers use, and the pointer typedefs name the same types as theirs,
// so either may come first.
#if !defined(_TCHAR_DEFINED) && !defined(TCHAR)
#define _TCHAR_DEFINED
typedef char TCHAR;
#endif
#ifndef LPTSTR
typedef char* LPTSTR;
#endif
#ifndef LPCTSTR
typedef const char* LPCTSTR;
#endif
#ifndef _T
#define _T(x) x
#endif
#ifndef TEXT
#define TEXT(quote) quote
#endif

// A loaded module: the base address of the shared object in this process.
typedef void* HINSTANCE;
