#include "VexoCuaHints.h"

#include <cstdlib>
#include <cstring>

const CVexoCuaHint* VexoCuaHints(int& nCount) {
    nCount = static_cast<int>(sizeof kVexoErrorHints / sizeof kVexoErrorHints[0]);
    return kVexoErrorHints;
}

const CVexoCuaHint* VexoCuaFindHint(const std::string& strCode) {
    for (const CVexoCuaHint& hint : kVexoErrorHints)
        if (strCode == hint.m_lpCode) return &hint;
    return nullptr;
}

bool VexoCuaMessagesAreJapanese() {
    const char* lp = nullptr;
    for (const char* lpName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        lp = std::getenv(lpName);
        if (lp && *lp) break;
        lp = nullptr;
    }
    return lp && std::strncmp(lp, "ja", 2) == 0;
}
