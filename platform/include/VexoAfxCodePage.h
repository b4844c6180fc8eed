// Conversion between the 8-bit system code page and UTF-16.
//
// The system code page is the codeset of the locale that the environment names
// (LC_ALL, then LC_CTYPE, then LANG, as setlocale(LC_CTYPE, "") sees it); it is
// UTF-8 when that locale is C, POSIX or plain ASCII. A Shift-JIS locale
// (ja_JP.SJIS, ja_JP.CP932, ...) converts as CP932. The choice is made once per
// process, on first use.
//
// Conversions never fail: bytes that are not valid in the code page become
// U+FFFD, and UTF-16 that the code page cannot hold (unpaired surrogates,
// unmappable characters) becomes '?'.
#pragma once

#include <string>

#include "VexoAfxString.h"

enum VEXOAFX_CODEPAGE {
    VEXOAFX_CP_UTF8 = 65001,
    VEXOAFX_CP_932 = 932,  // Shift-JIS as Windows extends it
    VEXOAFX_CP_OTHER = 0,  // any other codeset, converted through iconv by name
};

// The code page of this process.
VEXOAFX_API VEXOAFX_CODEPAGE AfxGetAnsiCodePage();
// The iconv name of that codeset ("UTF-8", "CP932", ...).
VEXOAFX_API const char* AfxGetAnsiCodePageName();
// The codeset as the locale spells it ("SJIS" for ja_JP.SJIS), from the locale
// name or else from the installed locale; empty when neither names one.
VEXOAFX_API const char* AfxGetAnsiLocaleCodeset();
// TRUE when the byte starts a double-byte character of the system code page.
VEXOAFX_API BOOL AfxIsLeadByte(unsigned char ch);

// System code page -> UTF-16. A null pointer gives the empty text.
VEXOAFX_API std::u16string AfxAnsiToUnicode(const char* lpsz);
VEXOAFX_API std::u16string AfxAnsiToUnicode(const char* lpch, size_t nLength);
// UTF-16 -> system code page. A null pointer gives the empty text.
VEXOAFX_API CString AfxUnicodeToAnsi(const char16_t* lpwsz);
VEXOAFX_API CString AfxUnicodeToAnsi(const std::u16string& wstr);
// UTF-8 (the encoding of the sources' literals and of wire texts) <-> system code page.
VEXOAFX_API CString AfxUtf8ToAnsi(const char* lpsz);
VEXOAFX_API std::string AfxAnsiToUtf8(const char* lpsz);
// UTF-8 <-> UTF-16, independent of the locale.
VEXOAFX_API std::u16string AfxUtf8ToUnicode(const std::string& str);
VEXOAFX_API std::string AfxUnicodeToUtf8(const std::u16string& wstr);

// For tests and tools: forget the process's choice so that the next call looks
// at the environment again. Not thread-safe; call before any other thread converts.
VEXOAFX_API void AfxResetAnsiCodePage();
