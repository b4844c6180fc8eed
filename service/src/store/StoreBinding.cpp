#include "StoreBinding.h"

#include <string>

namespace vexoauthd {

std::string QualifiedColumns(const char* lpAlias, const char* lpColumns) {
    std::string out;
    std::string_view rest(lpColumns);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view column = rest.substr(0, comma);
        while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
        if (!out.empty()) out += ", ";
        out.append(lpAlias).append(".").append(column);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

int ColumnCount(const char* lpColumns) {
    int n = 1;
    for (const char* p = lpColumns; *p; ++p) n += *p == ',';
    return n;
}

CSessionWithOwnersSql SessionWithOwnersSql(const char* lpParameter) {
    CSessionWithOwnersSql q;
    q.m_strSql = "SELECT " + QualifiedColumns("s", kSessionColumns) + ", " +
                 QualifiedColumns("u", kUserColumns) + ", " + QualifiedColumns("t", kGroupColumns) +
                 " FROM sessions s JOIN users u ON u.id = s.user_id"
                 " JOIN tenants t ON t.id = s.tenant_id WHERE s.token_hash = " +
                 lpParameter;
    q.m_nUserBase = ColumnCount(kSessionColumns);
    q.m_nGroupBase = q.m_nUserBase + ColumnCount(kUserColumns);
    return q;
}

std::string GroupNameTwinsSql(const char* lpBytes) {
    return std::string(
               "SELECT name, name_key FROM tenants t WHERE EXISTS (SELECT 1 FROM tenants o "
               "WHERE o.id <> t.id AND o.name_key = t.name_key) ORDER BY name_key") +
           lpBytes + ", name" + lpBytes;
}

std::string UserNameTwinsSql(const char* lpBytes) {
    return std::string(
               "SELECT t.name, u.user_name, u.name_key FROM users u JOIN tenants t ON "
               "t.id = u.tenant_id WHERE EXISTS (SELECT 1 FROM users o WHERE o.tenant_id = "
               "u.tenant_id AND o.id <> u.id AND o.name_key = u.name_key) ORDER BY t.id, "
               "u.name_key") +
           lpBytes + ", u.user_name" + lpBytes;
}

}  // namespace vexoauthd
