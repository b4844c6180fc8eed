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

// A loaded module: the base address of the shared object in this process.
typedef void* HINSTANCE;
