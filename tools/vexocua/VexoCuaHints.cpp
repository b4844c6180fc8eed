#include "VexoCuaHints.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "OccapClient.h"

namespace {

// The advice for refusals over a limit of the service, with {name} where
// the limit of that setting goes: only the refusal knows the values its
// service was started with.
struct CVexoCuaLimitHint {
    const char* m_lpCode;
    const char* m_lpWhatToDo;
};

constexpr CVexoCuaLimitHint kLimitHints[] = {
    {"EVX128", "Give a --history of {policy_max_history_count} or less."},
    {"EVX129", "Give --expiry-months of {policy_max_expiry_months} or less."},
    {"EVX132",
     "Choose a password of {password_min_length} to {password_max_length} characters (the "
     "service's limits)."},
    {"EVX144",
     "Give a --lock-count of {policy_max_lock_count} or less (the service's limit); 0 "
     "switches the lock-out off."},
};

// lpText with every {name} replaced by its limit; empty when one is missing.
std::string FillLimits(const char* lpText, const std::map<std::string, int64_t>& rcLimits) {
    std::string strOut;
    for (const char* lp = lpText; *lp;) {
        const char* lpEnd = *lp == '{' ? std::strchr(lp, '}') : nullptr;
        if (!lpEnd) {
            strOut += *lp++;
            continue;
        }
        auto it = rcLimits.find(std::string(lp + 1, lpEnd));
        if (it == rcLimits.end()) return {};
        strOut += std::to_string(it->second);
        lp = lpEnd + 1;
    }
    return strOut;
}

}  // namespace

const CVexoCuaHint* VexoCuaHints(int& nCount) {
    nCount = static_cast<int>(sizeof kVexoErrorHints / sizeof kVexoErrorHints[0]);
    return kVexoErrorHints;
}

const CVexoCuaHint* VexoCuaFindHint(const std::string& strCode) {
    for (const CVexoCuaHint& hint : kVexoErrorHints)
        if (strCode == hint.m_lpCode) return &hint;
    return nullptr;
}

std::string VexoCuaWhatToDo(const CVexoCuaHint& hint) {
    for (const CVexoCuaLimitHint& limit : kLimitHints) {
        if (std::strcmp(limit.m_lpCode, hint.m_lpCode) != 0) continue;
        std::string strText = FillLimits(limit.m_lpWhatToDo, OccapLastRefusalLimits());
        if (!strText.empty()) return strText;
    }
    return hint.m_lpWhatToDo;
}

// Reads the environment on each call, so a change made with setenv counts from the next call on.
// It looks at the variables alone and does not ask setlocale or test whether the locale is
// installed.
bool VexoCuaMessagesAreJapanese() {
    const char* lp = nullptr;
    // The first variable with a value decides and later ones are not looked at: LC_ALL=C with
    // LANG=ja_JP.UTF-8 is not Japanese.
    for (const char* lpName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        lp = std::getenv(lpName);
        // A variable that is set but empty counts as not set, as POSIX has it: an empty LC_ALL
        // lets LANG=ja_JP.UTF-8 decide.
        if (lp && *lp) break;
        // Drops the pointer to an empty value, so that after the loop a null pointer means that
        // none of the three had a value.
        lp = nullptr;
    }
    // Only the first two characters count, so "ja", "ja_JP" and "ja_JP.UTF-8" all match while "C"
    // and "en_US" do not. With no variable set the answer is false, and the reader counts as
    // needing English.
    return lp && std::strncmp(lp, "ja", 2) == 0;
}
