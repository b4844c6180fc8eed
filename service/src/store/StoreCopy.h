// Moving a store: every table copied whole into an empty store of the same
// schema version, in one transaction on the target, row counts checked after.
#pragma once

#include "Store.h"

#include <string>

namespace vexoauthd {

// Every table of the schema, each after the tables it refers to. A migration
// that adds a table adds its name here.
extern const char* const kStoreTables[];
extern const size_t kStoreTableCount;
bool IsStoreTable(const std::string& lpName);
// Lower-case letters, digits and '_': the only column names that reach SQL text.
bool IsStoreColumnName(const std::string& lpName);

// Copies from into to; false with strError when to is not empty, the schema
// versions differ, or a count does not match (nothing is then left in to).
bool CopyStore(CAuthStore& from, CAuthStore& to, std::string& strError);

}  // namespace vexoauthd
