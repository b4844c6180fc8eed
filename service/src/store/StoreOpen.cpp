/*
 * Decides by the name's prefix which kind of store a string means, opens it, and makes the name
 * fit to print. OpenStore and DiscardNewStore both ask IsStoreUri, so they agree on the kind. For
 * display a URI goes through two passes: RedactedStoreUri masks passwords, then StoreForDisplay
 * cuts the query.
 */
#include "StoreOpen.h"

#include <cctype>

#include "PgStore.h"
#include "SqliteStore.h"

#include <cstdio>

namespace vexoauthd {

const char* const kDefaultStorePath = "vexo-authd.db";

bool IsStoreUri(const std::string& lpStore) {
    // rfind with position 0 can match only at the start, so a file path that holds such text
    // further on stays a path.
    return lpStore.rfind("postgresql://", 0) == 0 || lpStore.rfind("postgres://", 0) == 0;
}

std::string RedactedStoreUri(const std::string& lpStore) {
    if (!IsStoreUri(lpStore)) return lpStore;
    const size_t start = lpStore.find("://") + 3;
    const size_t query = lpStore.find('?', start);
    std::string head = lpStore.substr(0, query);
    const size_t slash = head.find('/', start);
    const size_t at = head.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos && at >= start) {
        const size_t colon = head.find(':', start);
        if (colon != std::string::npos && colon < at)
            head.replace(colon + 1, at - colon - 1, "***");
    }
    if (query == std::string::npos) return head;
    std::string out = head + "?";
    size_t pos = query + 1;
    // Position size() is still let in, so an empty last parameter keeps its '&'.
    while (pos <= lpStore.size()) {
        size_t amp = lpStore.find('&', pos);
        if (amp == std::string::npos) amp = lpStore.size();
        std::string param = lpStore.substr(pos, amp - pos);
        const size_t eq = param.find('=');
        std::string key = param.substr(0, eq);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (eq != std::string::npos && key.find("password") != std::string::npos)
            param = param.substr(0, eq + 1) + "***";
        out += (pos == query + 1 ? "" : "&") + param;
        pos = amp + 1;
    }
    return out;
}

std::string StoreForDisplay(const std::string& lpStore) {
    const std::string shown = RedactedStoreUri(lpStore);
    return IsStoreUri(shown) ? shown.substr(0, shown.find('?')) : shown;
}

std::unique_ptr<CAuthStore> OpenStore(const std::string& lpStore, const std::string& lpPasswordFile,
                                      bool bCreate, std::string& strError) {
    if (IsStoreUri(lpStore)) return CPgStore::Open(lpStore, lpPasswordFile, bCreate, strError);
    return CSqliteStore::Open(lpStore, bCreate, strError);
}

void DiscardNewStore(const std::string& lpStore) {
    if (!IsStoreUri(lpStore)) std::remove(lpStore.c_str());
}

}  // namespace vexoauthd
