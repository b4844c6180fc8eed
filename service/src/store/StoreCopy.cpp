/*
 * Copies one store into another table by table, in the order of kStoreTables, and keeps the two
 * checks that decide which names may go into SQL text. The source's transaction encloses the
 * target's, so reading, writing and checking happen while both are open. A refusal is thrown as
 * CCopyRefused from inside the two lambdas, passes out of both transactions and becomes false with
 * strError in CopyStore.
 */
#include "StoreCopy.h"

#include <iterator>
#include <map>

namespace vexoauthd {

// The order matters to CopyStore, which writes in it: a row of workgroup_members is written when
// its users and workgroups are already there.
const char* const kStoreTables[] = {
    "product",           "tenants",         "users",          "password_history",
    "devices",           "outbox",          "sessions",       "workgroups",
    "workgroup_members", "services",        "grant_settings", "grant_tiers",
    "grant_workgroups",  "grant_users",     "login_history",  "sso_assertions",
    "login_throttle",    "security_events", "device_proofs",
};
const size_t kStoreTableCount = std::size(kStoreTables);

bool IsStoreTable(const std::string& lpName) {
    for (const char* t : kStoreTables)
        if (lpName == t) return true;
    return false;
}

// "tenant_id" passes; "Tenant", "a-b", an empty name and one of 64 characters do not.
bool IsStoreColumnName(const std::string& lpName) {
    if (lpName.empty() || lpName.size() > 63) return false;
    for (char c : lpName)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

namespace {
// Thrown inside the target's transaction so that it is rolled back.
struct CCopyRefused {
    std::string m_strWhy;
};
}  // namespace

bool CopyStore(CAuthStore& from, CAuthStore& to, std::string& strError) {
    if (from.SchemaVersion() != to.SchemaVersion()) {
        strError = "the schema versions differ (" + std::to_string(from.SchemaVersion()) + " and " +
                   std::to_string(to.SchemaVersion()) + ")";
        return false;
    }
    try {
        // The source is read inside one transaction too, so that the copy is
        // one consistent state even while an instance still writes to it.
        from.Transact([&] {
            to.Transact([&] {
                // Looked at inside the target's transaction and before the first write, so a
                // refusal here has nothing to undo.
                for (const char* t : kStoreTables)
                    if (to.CountRows(t) != 0)
                        throw CCopyRefused{std::string("the target is not empty (table ") + t +
                                           ")"};
                std::map<std::string, int64_t> counts;
                for (const char* t : kStoreTables) {
                    std::vector<std::string> columns;
                    int64_t n = 0;
                    // The first callback stores the column names that WriteRow is given with each
                    // row, so they have to arrive before the rows do.
                    from.ReadTable(
                        t, [&](const std::vector<std::string>& c) { columns = c; },
                        [&](const std::vector<CStoreValue>& row) {
                            to.WriteRow(t, columns, row);
                            ++n;
                        });
                    counts[t] = n;
                }
                to.FinishCopy();
                // Three numbers must agree: the rows handed over, the source's count and the
                // target's. With 10 rows handed over and 9 found in the target, the copy is
                // refused and rolled back.
                for (const char* t : kStoreTables) {
                    int64_t a = from.CountRows(t), b = to.CountRows(t);
                    if (a != counts[t] || b != counts[t])
                        throw CCopyRefused{std::string("row counts differ in table ") + t + " (" +
                                           std::to_string(a) + " read, " + std::to_string(b) +
                                           " written)"};
                }
            });
        });
    } catch (const CCopyRefused& r) {
        strError = r.m_strWhy;
        return false;
    } catch (const CStoreError& e) {
        strError = e.what();
        return false;
    }
    return true;
}

}  // namespace vexoauthd
