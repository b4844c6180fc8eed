// Basic scalar types of the application framework that the product family's
// libraries are written against: BOOL results, handles and sized integers.
#pragma once

#include <cstddef>
#include <cstdint>

// What a library of the family marks as its interface: on Linux a visible
// name of the shared object; on Windows a name the DLL exports, which every
// other module imports. Each library defines its own *_API from these, as
// export while it is being built and as import for everyone else.
#ifdef _WIN32
#define VEXOAFX_DLL_EXPORT __declspec(dllexport)
#define VEXOAFX_DLL_IMPORT __declspec(dllimport)
#else
#define VEXOAFX_DLL_EXPORT __attribute__((visibility("default")))
#define VEXOAFX_DLL_IMPORT __attribute__((visibility("default")))
#endif

#ifdef VEXOAFX_BUILDING
#define VEXOAFX_API VEXOAFX_DLL_EXPORT
#else
#define VEXOAFX_API VEXOAFX_DLL_IMPORT
#endif

#ifdef _WIN32
// On Windows the scalar types, handles and text names are the system's own, as
// the framework has them: windows.h comes with every public header, so the
// DLL and each caller see the same types and the same (macro-renamed) names,
// whichever header a caller includes first.
#if defined(UNICODE) || defined(_UNICODE)
#error "The VexoCUA libraries use 8-bit texts in the ANSI code page: build without UNICODE."
#endif
#include <windows.h>
// A Win16 leftover that would rename COleDateTime::GetCurrentTime.
#undef GetCurrentTime
#else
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

// A loaded module: the base address of the shared object in this process.
typedef void* HINSTANCE;
#endif  // _WIN32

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
