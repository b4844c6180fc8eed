// The platform layer's own UTF-8 codec, shared by the code pages of every OS.
#pragma once

#include <cstddef>
#include <string>

// Appends the UTF-16 of the bytes: each ill-formed piece becomes one U+FFFD.
void VexoAfxDecodeUtf8(const char* lpch, size_t nLength, std::u16string& out);
// Appends the UTF-8 of the units: an unpaired surrogate becomes '?'.
void VexoAfxEncodeUtf8(const char16_t* lpwch, size_t nLength, std::string& out);
