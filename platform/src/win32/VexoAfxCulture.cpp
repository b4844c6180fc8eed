// The thread's culture on Windows (VexoAfxThreadCulture.cpp): the thread's
// locale (SetThreadLocale) and its user-interface language
// (SetThreadUILanguage) follow the culture where the system knows its name;
// otherwise the thread goes back to what it had before the first switch.
#include "VexoAfxCulturePort.h"

namespace {

static_assert(vexoafx::kMaxCultureName == LOCALE_NAME_MAX_LENGTH - 1,
              "a culture name is kept as long as the system's longest");

struct ThreadLocaleSlot {
    bool m_bSaved;  // the thread's own values below were taken
    LCID m_lcidBefore;
    LANGID m_langBefore;
};

thread_local ThreadLocaleSlot t_locale = {false, 0, 0};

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

// Windows keeps no locale object of ours: the same culture again is set again.
BOOL vexoafx::ApplyThreadCulture(const char* lpszName, bool bSameName) {
    (void)bSameName;
    ThreadLocaleSlot& slot = t_locale;
    if (!slot.m_bSaved) {
        slot.m_lcidBefore = ::GetThreadLocale();
        slot.m_langBefore = ::GetThreadUILanguage();
        slot.m_bSaved = true;
    }
    const LCID lcid = LocaleOfCulture(lpszName);
    if (lcid != 0 && ::SetThreadLocale(lcid)) {
        ::SetThreadUILanguage(LANGIDFROMLCID(lcid));
        return TRUE;
    }
    ::SetThreadLocale(slot.m_lcidBefore);
    ::SetThreadUILanguage(slot.m_langBefore);
    return FALSE;
}
