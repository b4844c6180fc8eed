// Chooses the store by its name: a postgresql:// (or postgres://) URI is the
// shared PostgreSQL store, anything else the path of a SQLite file.
#pragma once

#include "Store.h"

#include <memory>
#include <string>

namespace vexoauthd {

// Where no --store and no store setting is given.
extern const char* const kDefaultStorePath;

bool IsStoreUri(const std::string& lpStore);
// The store as it may be shown (show-config, status, the log): a URI's
// password in its user part and every parameter named like a password
// (password, sslpassword) written as ***. A file path is shown as it is.
std::string RedactedStoreUri(const std::string& lpStore);
// The store as the log, show-config and status print it: every place that
// shows a store name goes through here. A URI loses its query (which may
// name files and options).
std::string StoreForDisplay(const std::string& lpStore);
// bCreate: a new store (a new SQLite file, or a PostgreSQL database without
// one). lpPasswordFile is read for a PostgreSQL password only.
std::unique_ptr<CAuthStore> OpenStore(const std::string& lpStore, const std::string& lpPasswordFile,
                                      bool bCreate, std::string& strError);
// Undoes a failed init: removes a new SQLite file. A PostgreSQL database is
// left to its owner (its rows are rolled back).
void DiscardNewStore(const std::string& lpStore);

}  // namespace vexoauthd
