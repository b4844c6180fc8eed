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

}  // namespace vexoauthd
