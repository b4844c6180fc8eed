// What each platform's code page supplies to the conversions that are the same
// everywhere (VexoAfxAnsiConvert.cpp): the system's own converter, asked only
// when the process's code page is not UTF-8, which our own codec handles.
#pragma once

#include <cstddef>
#include <string>

namespace vexoafx {

// Appends the UTF-16 of bytes in the system code page: ill-formed bytes
// become U+FFFD.
void DecodeCodePage(const char* lpch, size_t nLength, std::u16string& out);
// Appends the system code page's bytes for the units: what it cannot hold
// becomes '?'.
void EncodeCodePage(const char16_t* lpwch, size_t nLength, std::string& out);

}  // namespace vexoafx
