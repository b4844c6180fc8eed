/*
 * Turns a service code into the lines a page shows, in two lookups: the service code finds a
 * catalogue entry, and that entry's library code finds the hint with the English words. Each
 * lookup that fails leaves a shorter answer.
 */
#include "ConsoleRefusal.h"

#include "ServiceCodes.h"
#include "VexoErrorTexts.h"

namespace vexoauthd::console {

namespace {

const CVexoCUACatalogueEntry* FindCatalogueEntry(const std::string& lpServiceCode) {
    for (const CVexoCUACatalogueEntry& entry : kVexoErrorCatalogue)
        if (lpServiceCode == entry.m_lpServiceCode) return &entry;
    return nullptr;
}

// Searches by the library's code, not the service's, so it needs the entry found before.
const CVexoCuaHint* FindHint(const std::string& lpLibraryCode) {
    for (const CVexoCuaHint& hint : kVexoErrorHints)
        if (lpLibraryCode == hint.m_lpCode) return &hint;
    return nullptr;
}

}  // namespace

nlohmann::json RefusalLines(ELang eLang, const std::string& lpServiceCode) {
    nlohmann::json d = {{"error_code", lpServiceCode}};
    const CVexoCUACatalogueEntry* pEntry = FindCatalogueEntry(lpServiceCode);
    if (pEntry == nullptr) {
        d["error"] = FindServiceCode(lpServiceCode).m_lpMessage;
        return d;
    }
    // The line vexocua prints: "EVX106 <message>", then its English.
    const std::string japanese = std::string(pEntry->m_lpLibraryCode) + " " + pEntry->m_lpMessage;
    const CVexoCuaHint* pHint = FindHint(pEntry->m_lpLibraryCode);
    // Without a hint there is no English text, so an English page shows the Japanese line too.
    if (pHint == nullptr) {
        d["error"] = japanese;
        return d;
    }
    const std::string english = std::string(pHint->m_lpMeaning) + " " + pHint->m_lpWhatToDo;
    const bool bJapanese = eLang == ELang::kJapanese;
    // Both lines are shown, the page's language first; "error_line_lang" names the language of the
    // second.
    d["error"] = bJapanese ? japanese : english;
    d["error_line"] = bJapanese ? english : japanese;
    d["error_line_lang"] = bJapanese ? "en" : "ja";
    return d;
}

}  // namespace vexoauthd::console
