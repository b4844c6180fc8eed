// Which store the service tests run on. VEXO_TEST_STORE=postgres runs every
// test on a fresh database of one PostgreSQL cluster: the one that ctest's
// fixture started (its directory in VEXOAUTHD_PG_CLUSTER_FILE), or else one
// this process starts for itself and stops when it ends.
#pragma once

#include <string>

namespace vexoauthd::test {

bool UsePostgres();

// A new empty database; returns its postgresql:// URI ("" on failure, with
// the reason in strError).
std::string CreateTestDatabase(std::string& strError);
void DropTestDatabase(const std::string& lpUri);
// Runs one SQL text on a database of the cluster; the error text, "" on success.
std::string ExecOnDatabase(const std::string& lpUri, const std::string& lpSql);

}  // namespace vexoauthd::test
