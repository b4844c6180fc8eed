// The PostgreSQL store's schema: its versioned migrations, in step with the
// SQLite store's (the same version numbers, the same tables and columns), so
// that migrate-store can move rows between the two unchanged.
#pragma once

#include <cstddef>

namespace vexoauthd {

// Entry i brings the schema from version i to i + 1; released entries are never
// edited. A schema change is a new entry here and in the SQLite store.
extern const char* const kPgMigrations[];
extern const size_t kPgMigrationCount;
// The entry that gives names their folded key; the program fills the keys in
// after it, then runs kPgNameKeysFilled.
extern const char* const kPgNameKeys;
extern const char* const kPgNameKeysFilled;
// Tables whose id is an identity column: after a copy with explicit ids each
// identity is moved past the highest id.
extern const char* const kPgIdentityTables[];
extern const size_t kPgIdentityTableCount;

}  // namespace vexoauthd
