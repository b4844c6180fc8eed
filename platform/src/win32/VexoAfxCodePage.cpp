// The system code page on Windows: the process's ANSI code page (GetACP),
// converted by the system, except UTF-8, which goes through our own codec
// (VexoAfxAnsiConvert.cpp) so that ill-formed bytes read the same on every
// platform. Unmappable characters become '?' without best-fit look-alikes: a
// best fit can turn a harmless character into a quote or a backslash.
#include "VexoAfxCodePage.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "VexoAfxCodePagePort.h"

namespace {

struct CodePageChoice : vexoafx::CAfxCodePageFacts {
    std::atomic<bool> m_bDecided{false};
    SRWLOCK m_lock = SRWLOCK_INIT;  // constant-initialised, unlike std::mutex here
    UINT m_nCodePage = CP_UTF8;
};

constinit CodePageChoice g_choice;

void DecideCodePage(CodePageChoice& choice) {
    choice.m_nCodePage = ::GetACP();
    if (choice.m_nCodePage == CP_UTF8) {
        choice.m_eCodePage = VEXOAFX_CP_UTF8;
        std::strcpy(choice.m_szName, "UTF-8");
    } else if (choice.m_nCodePage == 932) {
        choice.m_eCodePage = VEXOAFX_CP_932;
        std::strcpy(choice.m_szName, "CP932");
    } else {
        choice.m_eCodePage = VEXOAFX_CP_OTHER;
        std::snprintf(choice.m_szName, sizeof(choice.m_szName), "CP%u", choice.m_nCodePage);
    }
}

const CodePageChoice& Choice() {
    if (!g_choice.m_bDecided.load(std::memory_order_acquire)) {
        ::AcquireSRWLockExclusive(&g_choice.m_lock);
        if (!g_choice.m_bDecided.load(std::memory_order_relaxed)) {
            DecideCodePage(g_choice);
            g_choice.m_bDecided.store(true, std::memory_order_release);
        }
        ::ReleaseSRWLockExclusive(&g_choice.m_lock);
    }
    return g_choice;
}

int CheckedLength(size_t nLength) {
    if (nLength > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    return static_cast<int>(nLength);
}

// The system's converters are called twice: once for the size, once to fill.
template <typename TChar, typename FConvert>
void AppendConverted(std::basic_string<TChar>& out, FConvert convert) {
    const int nUnits = convert(nullptr, 0);
    if (nUnits <= 0) return;
    const size_t nStart = out.size();
    out.resize(nStart + static_cast<size_t>(nUnits));
    convert(out.data() + nStart, nUnits);
}

}  // namespace

void vexoafx::DecodeCodePage(const char* lpch, size_t nLength, std::u16string& out) {
    if (nLength == 0) return;
    const UINT nCodePage = Choice().m_nCodePage;
    const int nIn = CheckedLength(nLength);
    AppendConverted(out, [&](char16_t* pOut, int nOut) {
        return ::MultiByteToWideChar(nCodePage, 0, lpch, nIn, reinterpret_cast<wchar_t*>(pOut),
                                     nOut);
    });
}

void vexoafx::EncodeCodePage(const char16_t* lpwch, size_t nLength, std::string& out) {
    if (nLength == 0) return;
    const UINT nCodePage = Choice().m_nCodePage;
    const int nIn = CheckedLength(nLength);
    const wchar_t* lpw = reinterpret_cast<const wchar_t*>(lpwch);
    AppendConverted(out, [&](char* pOut, int nOut) {
        return ::WideCharToMultiByte(nCodePage, WC_NO_BEST_FIT_CHARS, lpw, nIn, pOut, nOut, "?",
                                     nullptr);
    });
}

const vexoafx::CAfxCodePageFacts& vexoafx::DecidedCodePage() {
    return Choice();
}

// Windows names its code pages by number only; the layer's name stands for both.
const char* AfxGetAnsiLocaleCodeset() {
    return Choice().m_szName;
}

BOOL AfxIsLeadByte(unsigned char ch) {
    const CodePageChoice& choice = Choice();
    if (choice.m_eCodePage == VEXOAFX_CP_UTF8) return FALSE;
    return ::IsDBCSLeadByteEx(choice.m_nCodePage, ch) ? TRUE : FALSE;
}

void AfxResetAnsiCodePage() {
    ::AcquireSRWLockExclusive(&g_choice.m_lock);
    g_choice.m_bDecided.store(false, std::memory_order_release);
    ::ReleaseSRWLockExclusive(&g_choice.m_lock);
}
