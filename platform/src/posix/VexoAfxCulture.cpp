// The thread's C locale following its culture (VexoAfxThreadCulture.cpp) where
// a matching locale is installed.
#include <locale.h>
#include <string>
#include <vector>

#include "VexoAfxCodePage.h"
#include "VexoAfxCulturePort.h"

namespace {

// Trivially destructible so that it stays readable while other thread-local
// objects are destroyed at thread exit; the locale it holds is released by the
// closer below.
struct ThreadLocaleSlot {
    bool m_bCloserRegistered;
    bool m_bThreadEnding;
    locale_t m_locApplied;  // ours: made for the current culture, owned by this slot
    locale_t m_locBefore;   // the thread's locale before we switched it
};

thread_local ThreadLocaleSlot t_locale = {false, false, nullptr, nullptr};

bool IsCurrentLocale(locale_t loc) {
    return uselocale(nullptr) == loc;
}

// Gives the locale up: if the thread still uses it, it goes back to locRestore
// first, so that freelocale never pulls a locale from under the thread.
void ReleaseAppliedLocale(ThreadLocaleSlot& slot, locale_t locRestore) {
    if (slot.m_locApplied == nullptr) return;
    if (IsCurrentLocale(slot.m_locApplied)) uselocale(locRestore);
    freelocale(slot.m_locApplied);
    slot.m_locApplied = nullptr;
}

struct ThreadCultureCloser {
    ~ThreadCultureCloser() {
        // At thread exit the locale saved from before may already be gone
        // (freed by another thread-local destructor), so fall back to the global one.
        ReleaseAppliedLocale(t_locale, LC_GLOBAL_LOCALE);
        vexoafx::ForgetThreadLocale();
        t_locale.m_bThreadEnding = true;
    }
};

void RegisterCloser() {
    static thread_local ThreadCultureCloser t_closer;
    (void)&t_closer;
    t_locale.m_bCloserRegistered = true;
}

bool IsAsciiAlpha(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
bool IsAsciiDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// "ja-JP" -> "ja_JP"; a script subtag is passed over ("zh-Hant-TW" -> "zh_TW").
// Empty when the name carries no language and region.
std::string LocaleBaseOfCulture(const char* lpszName) {
    std::vector<std::string> vcSubtags;
    std::string strSubtag;
    for (const char* p = lpszName;; ++p) {
        if (*p == '-' || *p == '_' || *p == '\0') {
            vcSubtags.push_back(strSubtag);
            strSubtag.clear();
            if (*p == '\0') break;
        } else {
            strSubtag += *p;
        }
    }
    auto allOf = [](const std::string& str, bool (*fn)(char)) {
        for (char ch : str) {
            if (!fn(ch)) return false;
        }
        return true;
    };
    const std::string& strLanguage = vcSubtags[0];
    if (strLanguage.size() < 2 || strLanguage.size() > 3 || !allOf(strLanguage, IsAsciiAlpha)) {
        return std::string();
    }
    size_t nNext = 1;
    if (nNext < vcSubtags.size() && vcSubtags[nNext].size() == 4 &&
        allOf(vcSubtags[nNext], IsAsciiAlpha)) {
        ++nNext;
    }
    if (nNext >= vcSubtags.size()) return std::string();
    const std::string& strRegion = vcSubtags[nNext];
    const bool bRegion = (strRegion.size() == 2 && allOf(strRegion, IsAsciiAlpha)) ||
                         (strRegion.size() == 3 && allOf(strRegion, IsAsciiDigit));
    if (!bRegion) return std::string();

    std::string strBase;
    for (char ch : strLanguage) strBase += static_cast<char>(ch | 0x20);
    strBase += '_';
    for (char ch : strRegion) strBase += IsAsciiAlpha(ch) ? static_cast<char>(ch & ~0x20) : ch;
    return strBase;
}

// The installed locale for a culture: in the system's codeset first, then in
// UTF-8. Null when there is none.
locale_t OpenCultureLocale(const char* lpszName) {
    const std::string strBase = LocaleBaseOfCulture(lpszName);
    if (strBase.empty()) return nullptr;
    std::vector<std::string> vcCandidates;
    for (const char* lpszCodeset :
         {AfxGetAnsiLocaleCodeset(), AfxGetAnsiCodePageName(), "UTF-8", "utf8"}) {
        if (!lpszCodeset || !*lpszCodeset) continue;
        std::string strCandidate = strBase + "." + lpszCodeset;
        bool bSeen = false;
        for (const std::string& str : vcCandidates) bSeen = bSeen || str == strCandidate;
        if (!bSeen) vcCandidates.push_back(std::move(strCandidate));
    }
    for (const std::string& strCandidate : vcCandidates) {
        locale_t loc = newlocale(LC_ALL_MASK, strCandidate.c_str(), nullptr);
        if (loc != nullptr) return loc;
    }
    return nullptr;
}

}  // namespace

BOOL vexoafx::ApplyThreadCulture(const char* lpszName, bool bSameName) {
    ThreadLocaleSlot& slot = t_locale;
    // The closer has run: hold no locale that nobody would free.
    if (slot.m_bThreadEnding) return FALSE;
    // The same culture again (every gateway sets it): keep what it resolved to,
    // unless someone has since switched the thread to another locale.
    if (bSameName && (slot.m_locApplied == nullptr || IsCurrentLocale(slot.m_locApplied))) {
        return slot.m_locApplied != nullptr ? TRUE : FALSE;
    }

    locale_t locNew = OpenCultureLocale(lpszName);
    if (locNew == nullptr) {
        // No such locale: the thread goes back to what it had before we touched it.
        ReleaseAppliedLocale(slot, slot.m_locBefore);
        return FALSE;
    }
    if (slot.m_locApplied == nullptr || !IsCurrentLocale(slot.m_locApplied)) {
        slot.m_locBefore = uselocale(nullptr);
    }
    if (!slot.m_bCloserRegistered) RegisterCloser();
    uselocale(locNew);
    if (slot.m_locApplied != nullptr) freelocale(slot.m_locApplied);
    slot.m_locApplied = locNew;
    return TRUE;
}
