// The calling thread's culture, the same on every platform: its name and
// override flag are kept here, and the platform switches the thread's locale
// to follow it.
#include <algorithm>
#include <cstring>

#include "VexoAfxCulture.h"
#include "VexoAfxCulturePort.h"

using namespace vexoafx;

namespace {

// Trivially destructible so that it stays readable while other thread-local
// objects are destroyed at thread exit.
struct ThreadCultureSlot {
    char m_szName[kMaxCultureName + 1];
    BOOL m_bUseUserOverride;
    BOOL m_bLocaleApplied;
};

thread_local ThreadCultureSlot t_culture = {"", TRUE, FALSE};

}  // namespace

void vexoafx::ForgetThreadLocale() {
    t_culture.m_bLocaleApplied = FALSE;
}

void AfxSetThreadCulture(const char* lpszName, BOOL bUseUserOverride) {
    ThreadCultureSlot& slot = t_culture;
    const char* lpszNew = lpszName ? lpszName : "";
    const size_t nLength = std::min(std::strlen(lpszNew), kMaxCultureName);
    const bool bSameName =
        std::strncmp(slot.m_szName, lpszNew, nLength) == 0 && slot.m_szName[nLength] == '\0';
    std::memcpy(slot.m_szName, lpszNew, nLength);
    slot.m_szName[nLength] = '\0';
    slot.m_bUseUserOverride = bUseUserOverride ? TRUE : FALSE;
    slot.m_bLocaleApplied = ApplyThreadCulture(slot.m_szName, bSameName);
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
