// The SQLite store's schema: its versioned migrations, in step with the
// PostgreSQL store's (the same version numbers, the same tables and columns),
// so that migrate-store can move rows between the two unchanged.
#pragma once

#include <cstddef>

namespace vexoauthd {

// Entry i brings the schema from version i to i + 1; released entries are never
// edited. A schema change is a new entry here and in the PostgreSQL store.
extern const char* const kSqliteMigrations[];
extern const size_t kSqliteMigrationCount;
// Entries of kSqliteMigrations that the store finds by their address, because
// it does more than run them (a log of names, keys to fill in).
extern const char* const kSqliteNamesWithoutCase;
extern const char* const kSqliteNameKeys;
extern const char* const kSqliteNameKeysFilled;

}  // namespace vexoauthd
