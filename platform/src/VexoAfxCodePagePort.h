// What each platform's code page supplies to the conversions that are the same
// everywhere (VexoAfxAnsiConvert.cpp): the process's choice, and the system's
// own converter, asked only when that is not UTF-8, which our own codec handles.
#pragma once

#include <cstddef>
#include <string>

#include "VexoAfxCodePage.h"

namespace vexoafx {

// What the process chose, as every platform records it.
struct CAfxCodePageFacts {
    VEXOAFX_CODEPAGE m_eCodePage = VEXOAFX_CP_UTF8;
    char m_szName[64] = "UTF-8";  // the name the system's converter knows it by
};

// The process's choice, made on first use.
const CAfxCodePageFacts& DecidedCodePage();

// Appends the UTF-16 of bytes in the system code page: ill-formed bytes
// become U+FFFD.
void DecodeCodePage(const char* lpch, size_t nLength, std::u16string& out);
// Appends the system code page's bytes for the units: what it cannot hold
// becomes '?'.
void EncodeCodePage(const char16_t* lpwch, size_t nLength, std::string& out);

}  // namespace vexoafx
