#pragma once
// The bodies of CStoreCore's methods: included by each driver's .cpp after its
// statement type is complete, which then instantiates the core for itself.

#include "StoreCore.h"

namespace vexoauthd {

template <class TDriver>
void CStoreCore<TDriver>::InsertGroup(CGroupRow& g) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO tenants (key_name, name, display_name, state, name_key) "
        "VALUES (?, ?, ?, ?, ?) RETURNING id");
    s.Bind(g.m_strKeyName)
        .Bind(g.m_strName)
        .Bind(g.m_strDisplayName)
        .Bind(g.m_nState)
        .Bind(NameKey(g.m_strName));
    g.m_nId = InsertedId(s);
}

template <class TDriver>
std::optional<CGroupRow> CStoreCore<TDriver>::FindGroupByName(const std::string& strName) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sqlExact = GroupSql("name = ?");
    {
        auto s = Statement(sqlExact.c_str());
        s.Bind(strName);
        if (auto g = ReadFirstRow<CGroupRow>(s, ReadGroupRow)) return g;
    }
    static const std::string sqlFolded = GroupSql("name_key = ? LIMIT 2");
    auto s = Statement(sqlFolded.c_str());
    s.Bind(NameKey(strName));
    return OnlyRow<CGroupRow>(s, ReadGroupRow);
}

template <class TDriver>
bool CStoreCore<TDriver>::IsGroupNameTaken(const std::string& strName) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT 1 FROM tenants WHERE name_key = ? LIMIT 1");
    s.Bind(NameKey(strName));
    return s.Step();
}

template <class TDriver>
std::optional<CGroupRow> CStoreCore<TDriver>::FindGroupById(int64_t nId) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = GroupSql("id = ?");
    auto s = Statement(sql.c_str());
    s.Bind(nId);
    return ReadFirstRow<CGroupRow>(s, ReadGroupRow);
}

template <class TDriver>
void CStoreCore<TDriver>::UpdateGroup(const CGroupRow& g) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement(
        "UPDATE tenants SET display_name = ?, state = ?, pw_history_count = ?, "
        "pw_expiry_months = ?, lock_count = ?, new_device_notification = ?, "
        "notify_email1 = ?, notify_email2 = ?, sso_configured = ?, use_sso = ?, "
        "issuer = ?, url = ?, cert_key = ? WHERE id = ?")
        .Bind(g.m_strDisplayName)
        .Bind(g.m_nState)
        .Bind(g.m_nPasswordHistoryCount)
        .Bind(g.m_nPasswordExpiryMonth)
        .Bind(g.m_nAccountLockInputErrorCount)
        .Bind(g.m_bNewDeviceNotification)
        .Bind(g.m_strNewDeviceNotificationEmail1)
        .Bind(g.m_strNewDeviceNotificationEmail2)
        .Bind(g.m_bSsoConfigured)
        .Bind(g.m_bUseSso)
        .Bind(g.m_strIssuer)
        .Bind(g.m_strUrl)
        .Bind(g.m_strCertKey)
        .Bind(g.m_nId)
        .Run();
}

template <class TDriver>
std::vector<CGroupRow> CStoreCore<TDriver>::ListGroups() {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = GroupSql("1 = 1 ORDER BY name");
    auto s = Statement(sql.c_str());
    return ReadRows<CGroupRow>(s, ReadGroupRow);
}

template <class TDriver>
std::vector<CNameTwin> CStoreCore<TDriver>::ListNameTwins() {
    [[maybe_unused]] auto hold = D().Hold();
    std::vector<CNameTwin> rc;
    static const std::string sqlGroups = GroupNameTwinsSql(TDriver::kTextInBytes);
    {
        auto s = Statement(sqlGroups.c_str());
        while (s.Step()) rc.push_back({s.Text(0), "", s.Text(1)});
    }
    static const std::string sqlUsers = UserNameTwinsSql(TDriver::kTextInBytes);
    auto s = Statement(sqlUsers.c_str());
    while (s.Step()) rc.push_back({s.Text(0), s.Text(1), s.Text(2)});
    return rc;
}

template <class TDriver>
void CStoreCore<TDriver>::InsertUser(CUserRow& u) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO users (tenant_id, key_name, user_name, display_name, display_name_f, "
        "email, authority_type, data_access, new_device_flag, change_request_flag, "
        "lock_flag, idp_name_id, allow_vantel, password_hash, password_changed_at, "
        "failed_count, encryption_key, last_login_at, office_id, user_type, etax_user_id, "
        "ltax_user_id, registration_no, name_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    s.Bind(u.m_nGroupId).Bind(u.m_strKeyName);
    BindUserValues(s, u).Bind(NameKey(u.m_strUserName));
    u.m_nId = InsertedId(s);
}

template <class TDriver>
void CStoreCore<TDriver>::UpdateUser(const CUserRow& u) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "UPDATE users SET user_name = ?, display_name = ?, display_name_f = ?, email = ?, "
        "authority_type = ?, data_access = ?, new_device_flag = ?, change_request_flag = ?, "
        "lock_flag = ?, idp_name_id = ?, allow_vantel = ?, password_hash = ?, "
        "password_changed_at = ?, failed_count = ?, encryption_key = ?, last_login_at = ?, "
        "office_id = ?, user_type = ?, etax_user_id = ?, ltax_user_id = ?, "
        "registration_no = ?, name_key = CASE WHEN user_name = ?1 THEN name_key ELSE ? END, "
        "name_twin = CASE WHEN user_name = ?1 THEN name_twin ELSE 0 END WHERE id = ?");
    BindUserValues(s, u).Bind(NameKey(u.m_strUserName)).Bind(u.m_nId).Run();
}

template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserByName(int64_t nGroupId,
                                                            const std::string& strName) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sqlExact = UserSql("tenant_id = ? AND user_name = ?");
    {
        auto s = Statement(sqlExact.c_str());
        s.Bind(nGroupId).Bind(strName);
        if (auto u = ReadFirstRow<CUserRow>(s, ReadUserRow)) return u;
    }
    static const std::string sqlFolded = UserSql("tenant_id = ? AND name_key = ? LIMIT 2");
    auto s = Statement(sqlFolded.c_str());
    s.Bind(nGroupId).Bind(NameKey(strName));
    return OnlyRow<CUserRow>(s, ReadUserRow);
}

template <class TDriver>
bool CStoreCore<TDriver>::IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                                          int64_t nExceptUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s =
        Statement("SELECT 1 FROM users WHERE tenant_id = ? AND name_key = ? AND id <> ? LIMIT 1");
    s.Bind(nGroupId).Bind(NameKey(strName)).Bind(nExceptUserId);
    return s.Step();
}

template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserByKey(int64_t nGroupId,
                                                           const std::string& strKey) {
    static const std::string sql = UserSql("tenant_id = ? AND key_name = ?");
    return FindUser(sql, nGroupId, strKey);
}

template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserById(int64_t nId) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = UserSql("id = ?");
    auto s = Statement(sql.c_str());
    s.Bind(nId);
    return ReadFirstRow<CUserRow>(s, ReadUserRow);
}

template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserByIdp(int64_t nGroupId,
                                                           const std::string& strIdp) {
    static const std::string sql =
        UserSql("tenant_id = ? AND idp_name_id = ? AND idp_name_id <> '' ORDER BY id LIMIT 1");
    return FindUser(sql, nGroupId, strIdp);
}

template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserByRegistrationNo(int64_t nGroupId,
                                                                      const std::string& strNo) {
    static const std::string sql = UserSql(
        "tenant_id = ? AND registration_no = ? AND registration_no <> '' ORDER BY id LIMIT 1");
    return FindUser(sql, nGroupId, strNo);
}

template <class TDriver>
std::vector<CUserRow> CStoreCore<TDriver>::ListUsers(int64_t nGroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = UserSql("tenant_id = ? ORDER BY id");
    auto s = Statement(sql.c_str());
    s.Bind(nGroupId);
    return ReadRows<CUserRow>(s, ReadUserRow);
}

template <class TDriver>
size_t CStoreCore<TDriver>::CountUsers(int64_t nGroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT COUNT(*) FROM users WHERE tenant_id = ?");
    s.Bind(nGroupId);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

template <class TDriver>
int CStoreCore<TDriver>::CountAdministrators(int64_t nGroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND authority_type = ?");
    s.Bind(nGroupId).Bind(static_cast<int>(AUTHORITY_ADMINISTRATOR));
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

template <class TDriver>
void CStoreCore<TDriver>::RecordLogin(int64_t nUserId, int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE users SET failed_count = 0, last_login_at = ? WHERE id = ?")
        .Bind(nAt)
        .Bind(nUserId)
        .Run();
}

template <class TDriver>
void CStoreCore<TDriver>::SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE users SET failed_count = ?, lock_flag = ? WHERE id = ?")
        .Bind(nFailedCount)
        .Bind(bLocked)
        .Bind(nUserId)
        .Run();
}

template <class TDriver>
bool CStoreCore<TDriver>::ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                                          const std::string& lpNewHash, int64_t nChangedAt,
                                          bool bChangeRequest) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "UPDATE users SET password_hash = ?, password_changed_at = ?, "
        "change_request_flag = ? WHERE id = ? AND password_hash = ?");
    s.Bind(lpNewHash).Bind(nChangedAt).Bind(bChangeRequest).Bind(nUserId).Bind(lpOldHash).Run();
    return s.Changed() > 0;
}

template <class TDriver>
bool CStoreCore<TDriver>::ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                                              const std::string& lpNewHash) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?");
    s.Bind(lpNewHash).Bind(nUserId).Bind(lpOldHash).Run();
    return s.Changed() > 0;
}

}  // namespace vexoauthd
