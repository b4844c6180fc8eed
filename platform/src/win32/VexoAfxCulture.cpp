// Per-thread culture on Windows: the thread's locale (SetThreadLocale) and its
// user-interface language (SetThreadUILanguage) follow the culture where the
// system knows its name; otherwise the thread goes back to what it had before
// the first switch.
#include "VexoAfxCulture.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest culture name kept (the platform's limit, without the terminator).
constexpr size_t kMaxCultureName = LOCALE_NAME_MAX_LENGTH - 1;

struct ThreadCultureSlot {
    char m_szName[kMaxCultureName + 1];
    BOOL m_bUseUserOverride;
    BOOL m_bLocaleApplied;
    bool m_bSaved;  // the thread's own values below were taken
    LCID m_lcidBefore;
    LANGID m_langBefore;
};

thread_local ThreadCultureSlot t_culture = {"", TRUE, FALSE, false, 0, 0};

// The locale of a culture name, or 0 when the system knows no such culture.
LCID LocaleOfCulture(const char* lpszName) {
    wchar_t wszName[LOCALE_NAME_MAX_LENGTH];
    size_t i = 0;
    for (; lpszName[i] != '\0' && i + 1 < LOCALE_NAME_MAX_LENGTH; ++i) {
        const unsigned char ch = static_cast<unsigned char>(lpszName[i]);
        if (ch >= 0x80) return 0;  // culture names are ASCII
        wszName[i] = static_cast<wchar_t>(ch);
    }
    wszName[i] = L'\0';
    if (i == 0) return 0;
    const LCID lcid = ::LocaleNameToLCID(wszName, 0);
    // Names the system does not know come back as 0 or as a custom locale.
    if (lcid == 0 || lcid == LOCALE_CUSTOM_DEFAULT || lcid == LOCALE_CUSTOM_UNSPECIFIED ||
        lcid == LOCALE_CUSTOM_UI_DEFAULT) {
        return 0;
    }
    return lcid;
}

}  // namespace

void AfxSetThreadCulture(const char* lpszName, BOOL bUseUserOverride) {
    ThreadCultureSlot& slot = t_culture;
    const char* lpszNew = lpszName ? lpszName : "";
    const size_t nLength = std::min(std::strlen(lpszNew), kMaxCultureName);
    std::memcpy(slot.m_szName, lpszNew, nLength);
    slot.m_szName[nLength] = '\0';
    slot.m_bUseUserOverride = bUseUserOverride ? TRUE : FALSE;

    if (!slot.m_bSaved) {
        slot.m_lcidBefore = ::GetThreadLocale();
        slot.m_langBefore = ::GetThreadUILanguage();
        slot.m_bSaved = true;
    }
    const LCID lcid = LocaleOfCulture(slot.m_szName);
    if (lcid != 0 && ::SetThreadLocale(lcid)) {
        ::SetThreadUILanguage(LANGIDFROMLCID(lcid));
        slot.m_bLocaleApplied = TRUE;
        return;
    }
    ::SetThreadLocale(slot.m_lcidBefore);
    ::SetThreadUILanguage(slot.m_langBefore);
    slot.m_bLocaleApplied = FALSE;
}

CString AfxGetThreadCultureName() {
    return CString(t_culture.m_szName);
}

BOOL AfxGetThreadCultureUseUserOverride() {
    return t_culture.m_bUseUserOverride;
}

BOOL AfxIsThreadLocaleApplied() {
    return t_culture.m_bLocaleApplied;
}
