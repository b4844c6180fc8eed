// The public conversions of the system code page, the same on every platform:
// UTF-8 goes through our own codec, so that ill-formed bytes read alike
// everywhere; any other code page goes to the platform's converter.
#include <cstring>
#include <string>

#include "VexoAfxCodePage.h"
#include "VexoAfxCodePagePort.h"
#include "VexoAfxUtf8.h"

using namespace vexoafx;

namespace {

// Callers pass an empty out, because DecodeCodePage appends to it. The UTF-8 test must come first:
// DecodeCodePage expects some other code page.
void AnsiToUnicode(const char* lpch, size_t nLength, std::u16string& out) {
    if (AfxGetAnsiCodePage() == VEXOAFX_CP_UTF8) {
        VexoAfxDecodeUtf8(lpch, nLength, out);
        return;
    }
    DecodeCodePage(lpch, nLength, out);
}

void UnicodeToAnsi(const char16_t* lpwch, size_t nLength, std::string& out) {
    if (AfxGetAnsiCodePage() == VEXOAFX_CP_UTF8) {
        VexoAfxEncodeUtf8(lpwch, nLength, out);
        return;
    }
    EncodeCodePage(lpwch, nLength, out);
}

}  // namespace

VEXOAFX_CODEPAGE AfxGetAnsiCodePage() {
    return DecidedCodePage().m_eCodePage;
}

// Points into the process-wide choice, so the caller must not free it; a new decision after
// AfxResetAnsiCodePage rewrites the text in place.
const char* AfxGetAnsiCodePageName() {
    return DecidedCodePage().m_szName;
}

std::u16string AfxAnsiToUnicode(const char* lpsz) {
    std::u16string wstr;
    if (lpsz) AnsiToUnicode(lpsz, std::strlen(lpsz), wstr);
    return wstr;
}

// The length is taken as given, with no search for a terminating zero; a null pointer gives the
// empty text whatever nLength says.
std::u16string AfxAnsiToUnicode(const char* lpch, size_t nLength) {
    std::u16string wstr;
    if (lpch) AnsiToUnicode(lpch, nLength, wstr);
    return wstr;
}

CString AfxUnicodeToAnsi(const char16_t* lpwsz) {
    std::string str;
    // The length counts UTF-16 units, so a surrogate pair counts as two.
    if (lpwsz) UnicodeToAnsi(lpwsz, std::char_traits<char16_t>::length(lpwsz), str);
    return CString(std::move(str));
}

CString AfxUnicodeToAnsi(const std::u16string& wstr) {
    std::string str;
    UnicodeToAnsi(wstr.data(), wstr.size(), str);
    return CString(std::move(str));
}

CString AfxUtf8ToAnsi(const char* lpsz) {
    if (!lpsz) return CString();
    // The bytes are copied without passing through the codec, so ill-formed UTF-8 comes out
    // unchanged.
    if (AfxGetAnsiCodePage() == VEXOAFX_CP_UTF8) return CString(lpsz);
    std::u16string wstr;
    VexoAfxDecodeUtf8(lpsz, std::strlen(lpsz), wstr);
    // Under code page 932, the UTF-8 bytes E3 81 82 become the single unit U+3042 and then the two
    // bytes 82 A0.
    return AfxUnicodeToAnsi(wstr);
}

std::string AfxAnsiToUtf8(const char* lpsz) {
    if (!lpsz) return std::string();
    if (AfxGetAnsiCodePage() == VEXOAFX_CP_UTF8) return std::string(lpsz);
    std::u16string wstr;
    AnsiToUnicode(lpsz, std::strlen(lpsz), wstr);
    std::string str;
    VexoAfxEncodeUtf8(wstr.data(), wstr.size(), str);
    return str;
}
