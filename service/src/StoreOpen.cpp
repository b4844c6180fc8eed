/*
 * Picks the backend from the form of the store's name: a PostgreSQL URI goes to CPgStore, and
 * other text is taken as the path of an SQLite file.
 */
#include "StoreOpen.h"

#include "PgStore.h"
#include "SqliteStore.h"

#include <cstdio>

namespace vexoauthd {

const char* const kDefaultStorePath = "vexo-authd.db";

bool IsStoreUri(const std::string& lpStore) {
    return lpStore.rfind("postgresql://", 0) == 0 || lpStore.rfind("postgres://", 0) == 0;
}

// Cuts a URI at its first '?', so its parameters are not shown; without one, find gives npos and
// substr keeps the whole text.
std::string StoreForDisplay(const std::string& lpStore) {
    return IsStoreUri(lpStore) ? lpStore.substr(0, lpStore.find('?')) : lpStore;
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
