/*
 * Runs the SQL that both drivers share: a method takes the driver's hold or enters Transact,
 * prepares a statement, binds its values in the order of the placeholders and then runs it or
 * reads rows with the readers of StoreBinding.h. Simple deletes and list queries go through
 * RunWith, SetGrantRow, ListWith and FindUser, which take the hold themselves. Inserts that return
 * an id write it back into the caller's row. Conditions that must hold against other instances,
 * such as an old password hash or an outbox claim, stand in the SQL itself, so the store decides
 * them and the result tells the caller who won.
 */
#pragma once
// The bodies of CStoreCore's methods: included by each driver's .cpp after its
// statement type is complete, which then instantiates the core for itself.

#include <algorithm>

#include "StoreCopy.h"
#include "StoreCore.h"

namespace vexoauthd {

// Writes the names, the state and the lookup key only. The other settings of g are not stored
// here, and the new row has what the schema gives those columns; UpdateGroup writes them.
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
    // Reading the returned id is also what executes the insert: there is no separate Run(), and
    // InsertedId steps until the statement is done.
    g.m_nId = InsertedId(s);
}

// Two lookups, the second only when the first finds nothing. If two groups share one key, asking
// for either by its exact spelling finds it, while a third spelling of that key gives none.
template <class TDriver>
std::optional<CGroupRow> CStoreCore<TDriver>::FindGroupByName(const std::string& strName) {
    [[maybe_unused]] auto hold = D().Hold();
    // The text is built at the first call and then reused, once for each driver, since a static in
    // a template method belongs to its instantiation. Only parameters may vary between calls,
    // never the text.
    static const std::string sqlExact = GroupSql("name = ?");
    {
        auto s = Statement(sqlExact.c_str());
        s.Bind(strName);
        if (auto g = ReadFirstRow<CGroupRow>(s, ReadGroupRow)) return g;
    }
    // Two rows are enough to tell "one" from "several", and OnlyRow needs the second to see that
    // the key is shared. With LIMIT 1 it would take any of the twins for the answer.
    static const std::string sqlFolded = GroupSql("name_key = ? LIMIT 2");
    auto s = Statement(sqlFolded.c_str());
    s.Bind(NameKey(strName));
    return OnlyRow<CGroupRow>(s, ReadGroupRow);
}

// Goes by the key, not by the spelling. It can therefore say true where FindGroupByName finds
// none, namely when several groups share the key and none has this exact spelling.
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

// The group's name, its key and key_name are not among the columns set, so a changed m_strName in
// g has no effect here. An id that no row has changes nothing and is not reported.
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
    // GroupSql puts WHERE before what it is given, so a list without a condition needs one that is
    // true of every row.
    static const std::string sql = GroupSql("1 = 1 ORDER BY name");
    auto s = Statement(sql.c_str());
    return ReadRows<CGroupRow>(s, ReadGroupRow);
}

// Groups and users come back in one list. An entry with an empty user name stands for a group, and
// a user's entry carries its group's name before its own.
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

// The bound values have to follow the column list: group and key_name first, then the 21 values of
// BindUserValues, then the lookup key, 24 in all. A new column between them has to be added in the
// same place in both.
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

// Replaces the whole row except its id, group and key_name with the values in u. Changes made to
// the row since u was read are overwritten, which is why RecordLogin, SetLoginFailures and the
// password methods set their few columns directly.
template <class TDriver>
void CStoreCore<TDriver>::UpdateUser(const CUserRow& u) {
    [[maybe_unused]] auto hold = D().Hold();
    // In an UPDATE the right-hand sides see the row as it was, so "user_name = ?1" compares the
    // stored name with the new one although user_name is set in the same statement. ?1 uses the
    // first value again and takes no new number: after the 21 shared values the plain "?" in the
    // CASE is the 22nd and the id the 23rd.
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

// Works as FindGroupByName does, within one group: the exact name wins, and a key shared by
// several users finds none of them by another spelling.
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

// The excepted id lets a user keep its own name or change to another spelling of the same key. An
// id that no user has leaves the whole group in the search, as a new user needs.
template <class TDriver>
bool CStoreCore<TDriver>::IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                                          int64_t nExceptUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s =
        Statement("SELECT 1 FROM users WHERE tenant_id = ? AND name_key = ? AND id <> ? LIMIT 1");
    s.Bind(nGroupId).Bind(NameKey(strName)).Bind(nExceptUserId);
    return s.Step();
}

// FindUser takes the hold, so the methods that only build their text and call it take none.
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

// An empty strIdp finds nobody, even though users without such an id may hold an empty one: the
// "<> ''" keeps them out. Of several users with the same id, the one with the lowest row id is
// taken.
template <class TDriver>
std::optional<CUserRow> CStoreCore<TDriver>::FindUserByIdp(int64_t nGroupId,
                                                           const std::string& strIdp) {
    static const std::string sql =
        UserSql("tenant_id = ? AND idp_name_id = ? AND idp_name_id <> '' ORDER BY id LIMIT 1");
    return FindUser(sql, nGroupId, strIdp);
}

// The same rules as for FindUserByIdp: empty matches no one, and the lowest id wins among equals.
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

// Goes by the authority type alone, so administrators whose account is locked are counted too.
template <class TDriver>
int CStoreCore<TDriver>::CountAdministrators(int64_t nGroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND authority_type = ?");
    // The cast hands Bind a plain int, the type it is given for this column in BindUserValues.
    s.Bind(nGroupId).Bind(static_cast<int>(AUTHORITY_ADMINISTRATOR));
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

// Clears the count of failures but leaves lock_flag as it is: a locked account is not unlocked by
// this.
template <class TDriver>
void CStoreCore<TDriver>::RecordLogin(int64_t nUserId, int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE users SET failed_count = 0, last_login_at = ? WHERE id = ?")
        .Bind(nAt)
        .Bind(nUserId)
        .Run();
}

// The count is stored as given, not added to the one in the row. Count and lock go in one
// statement, so no reader sees a new count with an old lock.
template <class TDriver>
void CStoreCore<TDriver>::SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE users SET failed_count = ?, lock_flag = ? WHERE id = ?")
        .Bind(nFailedCount)
        .Bind(bLocked)
        .Bind(nUserId)
        .Run();
}

// The old hash in the WHERE makes this a compare and swap. If two changes both start from hash A
// and the first stores B, the second finds no row with A, changes nothing and returns false. False
// also means that the user does not exist.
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

// Swaps the hash on the same condition as ReplacePassword, but leaves the time of change and the
// change request alone, so the password does not count as newly set.
template <class TDriver>
bool CStoreCore<TDriver>::ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                                              const std::string& lpNewHash) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?");
    s.Bind(lpNewHash).Bind(nUserId).Bind(lpOldHash).Run();
    return s.Changed() > 0;
}

// --- sessions

template <class TDriver>
void CStoreCore<TDriver>::InsertSession(CSessionRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO sessions (token_hash, login_key, user_id, tenant_id, created_at, "
        "last_seen_at, computer_name, ip_address, account_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?) RETURNING id");
    // Nine values in the order of the column list. The id is not among them: it comes from the
    // store and goes into r below.
    s.Bind(r.m_strTokenHash)
        .Bind(r.m_strLoginKey)
        .Bind(r.m_nUserId)
        .Bind(r.m_nGroupId)
        .Bind(r.m_nCreatedAt)
        .Bind(r.m_nLastSeenAt)
        .Bind(r.m_strComputerName)
        .Bind(r.m_strIpAddress)
        .Bind(r.m_nAccountType);
    r.m_nId = InsertedId(s);
}

template <class TDriver>
std::optional<CSessionRow> CStoreCore<TDriver>::FindSessionByTokenHash(const std::string& strHash) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = SessionSql("token_hash = ?");
    auto s = Statement(sql.c_str());
    s.Bind(strHash);
    return ReadFirstRow<CSessionRow>(s, ReadSessionRow);
}

// Reads a session, its user and its group from one row of one query, so the three belong to the
// same moment, which three separate lookups could not promise.
template <class TDriver>
std::optional<CSessionOwners> CStoreCore<TDriver>::FindSessionWithOwners(
    const std::string& strHash) {
    [[maybe_unused]] auto hold = D().Hold();
    static const CSessionWithOwnersSql q = SessionWithOwnersSql("?");
    auto s = Statement(q.m_strSql.c_str());
    s.Bind(strHash);
    if (!s.Step()) return std::nullopt;
    CSessionOwners o;
    o.m_session = ReadSessionRow(s);
    // The readers count their columns from 0, so the base is moved to where each table's columns
    // begin. With a base of 10, s.Int(0) reads column 10 of the row. The session is read first,
    // while the base is still at its start.
    s.SetColumnBase(q.m_nUserBase);
    o.m_user = ReadUserRow(s);
    s.SetColumnBase(q.m_nGroupBase);
    o.m_group = ReadGroupRow(s);
    return o;
}

template <class TDriver>
std::optional<CSessionRow> CStoreCore<TDriver>::FindSessionById(int64_t nId) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = SessionSql("id = ?");
    auto s = Statement(sql.c_str());
    s.Bind(nId);
    return ReadFirstRow<CSessionRow>(s, ReadSessionRow);
}

// The comparison is made by the store in the same statement as the write. With 100 stored,
// requests at 120 and then 110 leave 120; had the caller read and compared first, the 110 could
// have overwritten the 120.
template <class TDriver>
void CStoreCore<TDriver>::TouchSession(int64_t nId, int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE sessions SET last_seen_at = ? WHERE id = ? AND last_seen_at < ?")
        .Bind(nAt)
        .Bind(nId)
        .Bind(nAt)
        .Run();
}

template <class TDriver>
void CStoreCore<TDriver>::DeleteSession(int64_t nId) {
    RunWith("DELETE FROM sessions WHERE id = ?", nId);
}

template <class TDriver>
std::vector<CSessionRow> CStoreCore<TDriver>::ListSessionsOfUser(int64_t nUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    // The id settles the order of sessions made at the same time.
    static const std::string sql = SessionSql("user_id = ? ORDER BY created_at DESC, id DESC");
    auto s = Statement(sql.c_str());
    s.Bind(nUserId);
    return ReadRows<CSessionRow>(s, ReadSessionRow);
}

template <class TDriver>
void CStoreCore<TDriver>::DeleteSessionsOfUser(int64_t nUserId) {
    RunWith("DELETE FROM sessions WHERE user_id = ?", nUserId);
}

// Either limit is enough, and both are strict: with nIdleBefore 1000, a session last seen at 999
// goes and one seen at 1000 stays, unless it was created before nCreatedBefore.
template <class TDriver>
void CStoreCore<TDriver>::DeleteExpiredSessions(int64_t nIdleBefore, int64_t nCreatedBefore) {
    RunWith("DELETE FROM sessions WHERE last_seen_at < ? OR created_at < ?", nIdleBefore,
            nCreatedBefore);
}

// Has the condition of DeleteExpiredSessions, word for word. The two must stay alike, so that
// listing and then deleting with the same limits speak of the same sessions.
template <class TDriver>
std::vector<CSessionRow> CStoreCore<TDriver>::ListExpiredSessions(int64_t nIdleBefore,
                                                                  int64_t nCreatedBefore) {
    static const std::string sql = SessionSql("last_seen_at < ? OR created_at < ?");
    return ListWith<CSessionRow>(sql.c_str(), ReadSessionRow, nIdleBefore, nCreatedBefore);
}

// --- workgroups and their members

template <class TDriver>
void CStoreCore<TDriver>::InsertWorkgroup(CWorkgroupRow& w) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO workgroups (tenant_id, key_name, name, display_name) VALUES (?, ?, ?, ?) "
        "RETURNING id");
    // The name is stored as spelled, with no folded key beside it, unlike groups and users. That
    // is why FindWorkgroupByName has the exact spelling only.
    s.Bind(w.m_nGroupId).Bind(w.m_strKeyName).Bind(w.m_strName).Bind(w.m_strDisplayName);
    w.m_nId = InsertedId(s);
}

template <class TDriver>
std::optional<CWorkgroupRow> CStoreCore<TDriver>::FindWorkgroupByName(int64_t nGroupId,
                                                                      const std::string& strName) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = WorkgroupSql("tenant_id = ? AND name = ?");
    auto s = Statement(sql.c_str());
    s.Bind(nGroupId).Bind(strName);
    return ReadFirstRow<CWorkgroupRow>(s, ReadWorkgroupRow);
}

template <class TDriver>
std::optional<CWorkgroupRow> CStoreCore<TDriver>::FindWorkgroupByKey(int64_t nGroupId,
                                                                     const std::string& strKey) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = WorkgroupSql("tenant_id = ? AND key_name = ?");
    auto s = Statement(sql.c_str());
    s.Bind(nGroupId).Bind(strKey);
    return ReadFirstRow<CWorkgroupRow>(s, ReadWorkgroupRow);
}

template <class TDriver>
std::vector<CWorkgroupRow> CStoreCore<TDriver>::ListWorkgroups(int64_t nGroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = WorkgroupSql("tenant_id = ? ORDER BY id");
    auto s = Statement(sql.c_str());
    s.Bind(nGroupId);
    return ReadRows<CWorkgroupRow>(s, ReadWorkgroupRow);
}

template <class TDriver>
std::vector<CWorkgroupRow> CStoreCore<TDriver>::ListWorkgroupsOfUser(int64_t nUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    // The columns are qualified because the query joins two tables, and a name that both have
    // would be ambiguous. Their order is that of kWorkgroupColumns, so ReadWorkgroupRow fits the
    // joined row as well.
    static const std::string sql =
        "SELECT " + QualifiedColumns("w", kWorkgroupColumns) +
        " FROM workgroups w JOIN workgroup_members m ON m.workgroup_id = w.id WHERE m.user_id = ? "
        "ORDER BY w.id";
    auto s = Statement(sql.c_str());
    s.Bind(nUserId);
    return ReadRows<CWorkgroupRow>(s, ReadWorkgroupRow);
}

// The row is found by id; key_name and the group stay as they are, whatever w holds for them.
template <class TDriver>
void CStoreCore<TDriver>::UpdateWorkgroup(const CWorkgroupRow& w) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("UPDATE workgroups SET name = ?, display_name = ? WHERE id = ?")
        .Bind(w.m_strName)
        .Bind(w.m_strDisplayName)
        .Bind(w.m_nId)
        .Run();
}

// The statement names the workgroup's row alone. That members and grants go with it rests on the
// schema, so a new table that refers to workgroups has to provide for this as well.
template <class TDriver>
void CStoreCore<TDriver>::DeleteWorkgroup(int64_t nId) {
    RunWith("DELETE FROM workgroups WHERE id = ?", nId);
}

template <class TDriver>
void CStoreCore<TDriver>::DeleteAllWorkgroups(int64_t nGroupId) {
    RunWith("DELETE FROM workgroups WHERE tenant_id = ?", nGroupId);
}

template <class TDriver>
bool CStoreCore<TDriver>::IsMember(int64_t nWorkgroupId, int64_t nUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT 1 FROM workgroup_members WHERE workgroup_id = ? AND user_id = ?");
    s.Bind(nWorkgroupId).Bind(nUserId);
    return s.Step();
}

// Without an ON CONFLICT clause, unlike the grant inserts, so the statement does not quietly pass
// over a pair that is there already. IsMember tells beforehand.
template <class TDriver>
void CStoreCore<TDriver>::AddMember(int64_t nWorkgroupId, int64_t nUserId) {
    RunWith("INSERT INTO workgroup_members (workgroup_id, user_id) VALUES (?, ?)", nWorkgroupId,
            nUserId);
}

template <class TDriver>
void CStoreCore<TDriver>::RemoveMember(int64_t nWorkgroupId, int64_t nUserId) {
    RunWith("DELETE FROM workgroup_members WHERE workgroup_id = ? AND user_id = ?", nWorkgroupId,
            nUserId);
}

template <class TDriver>
void CStoreCore<TDriver>::RemoveUserFromAllWorkgroups(int64_t nUserId) {
    RunWith("DELETE FROM workgroup_members WHERE user_id = ?", nUserId);
}

template <class TDriver>
std::vector<CUserRow> CStoreCore<TDriver>::ListMembers(int64_t nWorkgroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    // Whole user rows through the link table, with the columns qualified as in
    // ListWorkgroupsOfUser and read by the usual ReadUserRow.
    static const std::string sql =
        "SELECT " + QualifiedColumns("u", kUserColumns) +
        " FROM users u JOIN workgroup_members m ON m.user_id = u.id WHERE m.workgroup_id = ? "
        "ORDER BY u.id";
    auto s = Statement(sql.c_str());
    s.Bind(nWorkgroupId);
    return ReadRows<CUserRow>(s, ReadUserRow);
}

template <class TDriver>
size_t CStoreCore<TDriver>::CountMembers(int64_t nWorkgroupId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT COUNT(*) FROM workgroup_members WHERE workgroup_id = ?");
    s.Bind(nWorkgroupId);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

// --- services and grants

template <class TDriver>
void CStoreCore<TDriver>::InsertService(CServiceRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("INSERT INTO services (key_name, kind, name) VALUES (?, ?, ?) RETURNING id");
    // The order here is key, kind, name, as in the INSERT; kServiceColumns has the id before them.
    s.Bind(r.m_strKeyName).Bind(r.m_nKind).Bind(r.m_strName);
    r.m_nId = InsertedId(s);
}

template <class TDriver>
std::optional<CServiceRow> CStoreCore<TDriver>::FindServiceByKey(const std::string& strKey) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql =
        std::string("SELECT ") + kServiceColumns + " FROM services WHERE key_name = ?";
    auto s = Statement(sql.c_str());
    s.Bind(strKey);
    return ReadFirstRow<CServiceRow>(s, ReadServiceRow);
}

template <class TDriver>
std::vector<CServiceRow> CStoreCore<TDriver>::ListServices(int nKind) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql =
        std::string("SELECT ") + kServiceColumns + " FROM services WHERE kind = ? ORDER BY id";
    auto s = Statement(sql.c_str());
    s.Bind(nKind);
    return ReadRows<CServiceRow>(s, ReadServiceRow);
}

// The default is given by the code and not stored, so a group without a row and a group with a
// stored 3 look the same to the caller.
template <class TDriver>
int CStoreCore<TDriver>::GetGrantSetting(int64_t nGroupId, int64_t nServiceId) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT setting FROM grant_settings WHERE tenant_id = ? AND service_id = ?");
    s.Bind(nGroupId).Bind(nServiceId);
    return s.Step() ? static_cast<int>(s.Int(0)) : 3;
}

// A setting is replaced and never removed, so bOn is always true and the empty delete text is
// never prepared. "excluded" is the row the INSERT would have added: with 1 stored and 2 given,
// the conflict turns the insert into an update to 2.
template <class TDriver>
void CStoreCore<TDriver>::SetGrantSetting(int64_t nGroupId, int64_t nServiceId, int nSetting) {
    SetGrantRow(true,
                "INSERT INTO grant_settings (tenant_id, service_id, setting) VALUES (?, ?, ?) "
                "ON CONFLICT (tenant_id, service_id) DO UPDATE SET setting = excluded.setting",
                "", nGroupId, nServiceId, nSetting);
}

template <class TDriver>
std::vector<int> CStoreCore<TDriver>::ListGrantTiers(int64_t nGroupId, int64_t nServiceId) {
    // ReadIntRow gives 64-bit integers, so the rows are read as such and narrowed one by one to
    // the int of the interface.
    std::vector<int> rc;
    for (int64_t n : ListWith<int64_t>(
             "SELECT tier FROM grant_tiers WHERE tenant_id = ? AND service_id = ? ORDER BY tier",
             ReadIntRow, nGroupId, nServiceId))
        rc.push_back(static_cast<int>(n));
    return rc;
}

// SetGrantRow picks one of the two texts and binds the same three values to it, so both must name
// group, service and tier in that order. The same holds for the workgroup and user grants below.
template <class TDriver>
void CStoreCore<TDriver>::SetGrantTier(int64_t nGroupId, int64_t nServiceId, int nTier, bool bOn) {
    SetGrantRow(bOn,
                "INSERT INTO grant_tiers (tenant_id, service_id, tier) VALUES (?, ?, ?) "
                "ON CONFLICT DO NOTHING",
                "DELETE FROM grant_tiers WHERE tenant_id = ? AND service_id = ? AND tier = ?",
                nGroupId, nServiceId, nTier);
}

// Ids only, in ascending order; FindWorkgroupByKey and the other lookups are not involved.
template <class TDriver>
std::vector<int64_t> CStoreCore<TDriver>::ListGrantWorkgroups(int64_t nGroupId,
                                                              int64_t nServiceId) {
    return ListWith<int64_t>(
        "SELECT workgroup_id FROM grant_workgroups WHERE tenant_id = ? AND service_id = ? "
        "ORDER BY workgroup_id",
        ReadIntRow, nGroupId, nServiceId);
}

// Turning a grant on twice keeps one row, by the ON CONFLICT, and turning it off when it is not
// there deletes nothing. Callers need not look first.
template <class TDriver>
void CStoreCore<TDriver>::SetGrantWorkgroup(int64_t nGroupId, int64_t nServiceId,
                                            int64_t nWorkgroupId, bool bOn) {
    SetGrantRow(bOn,
                "INSERT INTO grant_workgroups (tenant_id, service_id, workgroup_id) "
                "VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                "DELETE FROM grant_workgroups WHERE tenant_id = ? AND service_id = ? AND "
                "workgroup_id = ?",
                nGroupId, nServiceId, nWorkgroupId);
}

template <class TDriver>
std::vector<int64_t> CStoreCore<TDriver>::ListGrantUsers(int64_t nGroupId, int64_t nServiceId) {
    return ListWith<int64_t>(
        "SELECT user_id FROM grant_users WHERE tenant_id = ? AND service_id = ? ORDER BY user_id",
        ReadIntRow, nGroupId, nServiceId);
}

// Grants to single users, kept apart from those by tier or workgroup: turning one off here leaves
// what the user has through the others.
template <class TDriver>
void CStoreCore<TDriver>::SetGrantUser(int64_t nGroupId, int64_t nServiceId, int64_t nUserId,
                                       bool bOn) {
    SetGrantRow(bOn,
                "INSERT INTO grant_users (tenant_id, service_id, user_id) VALUES (?, ?, ?) "
                "ON CONFLICT DO NOTHING",
                "DELETE FROM grant_users WHERE tenant_id = ? AND service_id = ? AND user_id = ?",
                nGroupId, nServiceId, nUserId);
}

// Spans all groups and services, and takes only the grants made to the user directly. Those
// through a workgroup end with the membership, in RemoveUserFromAllWorkgroups.
template <class TDriver>
void CStoreCore<TDriver>::DeleteGrantsOfUser(int64_t nUserId) {
    RunWith("DELETE FROM grant_users WHERE user_id = ?", nUserId);
}

// --- the product row

template <class TDriver>
bool CStoreCore<TDriver>::IsInitialized() {
    [[maybe_unused]] auto hold = D().Hold();
    // COUNT(*) gives a row even for an empty table, so it is the number that answers, not whether
    // there is a row.
    auto s = Statement("SELECT COUNT(*) FROM product");
    return s.Step() && s.Int(0) > 0;
}

// The id is fixed at 1 because the methods below look for exactly that row. The key is bound as a
// blob and read back with Blob, so its bytes need not be valid text.
template <class TDriver>
void CStoreCore<TDriver>::InitProduct(const std::string& strProductKey) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("INSERT INTO product (id, product_key) VALUES (1, ?)").BindBlob(strProductKey).Run();
}

// The row must be there: without it this throws instead of giving defaults. IsInitialized is the
// question to ask first on a new store.
template <class TDriver>
CProductState CStoreCore<TDriver>::GetProductState() {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "SELECT product_key, maintenance, hours_from, hours_to FROM product WHERE id = 1");
    if (!s.Step()) throw CStoreError("store: product row missing");
    CProductState st;
    st.m_strProductKey = s.Blob(0);
    st.m_bMaintenance = s.Int(1) != 0;
    st.m_nHoursFrom = static_cast<int>(s.Int(2));
    st.m_nHoursTo = static_cast<int>(s.Int(3));
    return st;
}

// Changes the existing row only. Before InitProduct there is none, and the call then has no effect
// and reports nothing. SetServiceHours behaves likewise.
template <class TDriver>
void CStoreCore<TDriver>::SetMaintenance(bool bOn) {
    RunWith("UPDATE product SET maintenance = ? WHERE id = 1", bOn ? 1 : 0);
}

template <class TDriver>
void CStoreCore<TDriver>::SetServiceHours(int nFrom, int nTo) {
    RunWith("UPDATE product SET hours_from = ?, hours_to = ? WHERE id = 1", nFrom, nTo);
}

// --- password history and devices

template <class TDriver>
void CStoreCore<TDriver>::AddPasswordHistory(int64_t nUserId, const std::string& strHash,
                                             int64_t nAt) {
    // Held across both statements. RunWith takes the hold once more inside it, so a driver's
    // Hold() has to allow being taken again by the thread that has it.
    [[maybe_unused]] auto hold = D().Hold();
    Statement("INSERT INTO password_history (user_id, hash, set_at) VALUES (?, ?, ?)")
        .Bind(nUserId)
        .Bind(strHash)
        .Bind(nAt)
        .Run();
    // Only the newest entries can ever be compared; older ones are dropped.
    RunWith(
        "DELETE FROM password_history WHERE user_id = ? AND id NOT IN "
        "(SELECT id FROM password_history WHERE user_id = ? ORDER BY id DESC LIMIT 64)",
        nUserId, nUserId);
}

// Newest means last inserted, by id and not by set_at, which is the order AddPasswordHistory trims
// by as well. A limit above 64 therefore brings no more entries.
template <class TDriver>
std::vector<std::string> CStoreCore<TDriver>::ListPasswordHistory(int64_t nUserId, int nLimit) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s =
        Statement("SELECT hash FROM password_history WHERE user_id = ? ORDER BY id DESC LIMIT ?");
    s.Bind(nUserId).Bind(nLimit);
    return ReadRows<std::string>(s, [](auto& r) { return r.Text(0); });
}

template <class TDriver>
void CStoreCore<TDriver>::ClearPasswordHistory(int64_t nUserId) {
    RunWith("DELETE FROM password_history WHERE user_id = ?", nUserId);
}

// The computer name is compared as the store compares text, with no folding through NameKey.
template <class TDriver>
bool CStoreCore<TDriver>::HasDevice(int64_t nUserId, const std::string& strComputer) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("SELECT 1 FROM devices WHERE user_id = ? AND computer_name = ?");
    s.Bind(nUserId).Bind(strComputer);
    return s.Step();
}

// The conflict clause makes repeated sign-ins from one computer harmless: the later nAt is dropped
// with the insert.
template <class TDriver>
void CStoreCore<TDriver>::AddDevice(int64_t nUserId, const std::string& strComputer, int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement(
        "INSERT INTO devices (user_id, computer_name, first_seen) VALUES (?, ?, ?) "
        "ON CONFLICT DO NOTHING")
        .Bind(nUserId)
        .Bind(strComputer)
        .Bind(nAt)
        .Run();
}

template <class TDriver>
void CStoreCore<TDriver>::ClearDevices(int64_t nUserId) {
    RunWith("DELETE FROM devices WHERE user_id = ?", nUserId);
}

// --- the outbox and SSO assertions

template <class TDriver>
void CStoreCore<TDriver>::InsertOutbox(COutboxRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    // State, attempts and the times of sending and claiming are not given here and come from the
    // schema. Of r, only the id is brought up to date, so its other fields may differ from the
    // stored row.
    auto s = Statement(
        "INSERT INTO outbox (tenant_id, created_at, recipient, subject, body) VALUES (?, ?, ?, "
        "?, ?) RETURNING id");
    s.Bind(r.m_nGroupId)
        .Bind(r.m_nCreatedAt)
        .Bind(r.m_strTo)
        .Bind(r.m_strSubject)
        .Bind(r.m_strBody);
    r.m_nId = InsertedId(s);
}

// Lists what is not sent, which includes notices given up by MarkOutboxFailed and those claimed at
// the moment. Only ClaimOutbox sorts these out.
template <class TDriver>
std::vector<COutboxRow> CStoreCore<TDriver>::ListOutbox() {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql =
        std::string("SELECT ") + kOutboxColumns + " FROM outbox WHERE sent_at = 0 ORDER BY id";
    auto s = Statement(sql.c_str());
    return ReadRows<COutboxRow>(s, ReadOutboxRow);
}

template <class TDriver>
void CStoreCore<TDriver>::DeleteOutbox(int64_t nId) {
    RunWith("DELETE FROM outbox WHERE id = ?", nId);
}

// A notice can be claimed when it is unsent, still in state 0, due, and not under a claim that is
// running. Claimed at 1000 until 1060, it is passed over by another instance at 1030 but can be
// taken at 1060, so a claimer that stops without an answer does not keep it for good.
template <class TDriver>
std::vector<COutboxRow> CStoreCore<TDriver>::ClaimOutbox(const std::string& lpClaimer, int64_t nNow,
                                                         int64_t nClaimUntil, int nLimit) {
    std::vector<COutboxRow> rc;
    this->Transact([&] {
        // The parameters are numbered because the present time is used twice. The values are bound
        // by number, not by place in the text: claimer, end of claim, now, limit.
        static const std::string sql =
            std::string(
                "UPDATE outbox SET claimed_by = ?1, claimed_until = ?2 WHERE id IN (SELECT id "
                "FROM outbox WHERE sent_at = 0 AND state = 0 AND next_attempt_at <= ?3 AND "
                "claimed_until <= ?3 ORDER BY id LIMIT ?4) RETURNING ") +
            kOutboxColumns;
        auto s = Statement(sql.c_str());
        s.Bind(lpClaimer).Bind(nClaimUntil).Bind(nNow).Bind(static_cast<int64_t>(nLimit));
        // Assigned, not appended: if the driver runs the body again, the rows of the last run
        // replace the earlier ones.
        rc = ReadRows<COutboxRow>(s, ReadOutboxRow);
    });
    // RETURNING gives the rows in no set order.
    std::sort(rc.begin(), rc.end(), [](auto& a, auto& b) { return a.m_nId < b.m_nId; });
    return rc;
}

// True only for the instance whose claim is the latest. If A's claim ran out and B took the
// notice, A's late report matches no row and gives false. A second report by B gives false as
// well, since sent_at is no longer 0.
template <class TDriver>
bool CStoreCore<TDriver>::MarkOutboxSent(int64_t nId, const std::string& lpClaimer, int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s =
        Statement("UPDATE outbox SET sent_at = ? WHERE id = ? AND claimed_by = ? AND sent_at = 0");
    s.Bind(nAt).Bind(nId).Bind(lpClaimer).Run();
    return s.Changed() > 0;
}

// Setting claimed_until to 0 gives up the claim, so that nNextAt alone decides when the notice is
// due. With a claim until 1060 left in place, a retry set for 1010 would wait until 1060. The
// state is not touched and stays open to ClaimOutbox.
template <class TDriver>
void CStoreCore<TDriver>::RetryOutboxLater(int64_t nId, int nAttempts, int64_t nNextAt,
                                           const std::string& strError) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement(
        "UPDATE outbox SET attempts = ?, next_attempt_at = ?, claimed_until = 0, "
        "last_error = ? WHERE id = ?")
        .Bind(static_cast<int64_t>(nAttempts))
        .Bind(nNextAt)
        .Bind(strError)
        .Bind(nId)
        .Run();
}

// State 2 takes the notice out of ClaimOutbox, which looks for state 0, while sent_at stays 0, so
// ListOutbox still shows it with its last error.
template <class TDriver>
void CStoreCore<TDriver>::MarkOutboxFailed(int64_t nId, int nAttempts,
                                           const std::string& strError) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement(
        "UPDATE outbox SET state = 2, attempts = ?, claimed_until = 0, last_error = ? "
        "WHERE id = ?")
        .Bind(static_cast<int64_t>(nAttempts))
        .Bind(strError)
        .Bind(nId)
        .Run();
}

// True the first time an issuer and id are seen, false while they are remembered. Looking and
// inserting share one transaction, so that they act as one step. True says only that the pair was
// not held; whether the assertion is still valid is not judged here.
template <class TDriver>
bool CStoreCore<TDriver>::RememberAssertion(const std::string& lpIssuer, const std::string& lpId,
                                            int64_t nKeepUntil, int64_t nNow) {
    bool bFresh = false;
    this->Transact([&] {
        // The cleaning comes first, so what is past its time no longer counts. A pair kept until
        // 500 gives false at 400, and at 500 its row is gone.
        Statement("DELETE FROM sso_assertions WHERE keep_until <= ?").Bind(nNow).Run();
        auto s = Statement("SELECT 1 FROM sso_assertions WHERE issuer = ? AND assertion_id = ?");
        s.Bind(lpIssuer).Bind(lpId);
        // Set on every run of the body, so a repeated transaction does not keep an old answer. The
        // return below leaves only the lambda: the transaction ends normally and the cleaning
        // stays done.
        bFresh = !s.Step();
        // Already outside its validity: nothing to keep.
        if (!bFresh || nKeepUntil <= nNow) return;
        Statement("INSERT INTO sso_assertions (issuer, assertion_id, keep_until) VALUES (?, ?, ?)")
            .Bind(lpIssuer)
            .Bind(lpId)
            .Bind(nKeepUntil)
            .Run();
    });
    return bFresh;
}

// --- the guessing throttle and security events

template <class TDriver>
std::optional<CThrottleRow> CStoreCore<TDriver>::FindThrottle(const std::string& strKey) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql =
        std::string("SELECT ") + kThrottleColumns + " FROM login_throttle WHERE key = ?";
    auto s = Statement(sql.c_str());
    s.Bind(strKey);
    return ReadFirstRow<CThrottleRow>(s, ReadThrottleRow);
}

// Removes the row whatever its state. TakeEndedThrottles will then not return it, so a caller that
// wants its contents reads them first.
template <class TDriver>
void CStoreCore<TDriver>::DeleteThrottle(const std::string& strKey) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("DELETE FROM login_throttle WHERE key = ?").Bind(strKey).Run();
}

// A token hash that exists already is taken over whole: its user, account key and both times
// become those of r. There is never a second row for one hash through this insert.
template <class TDriver>
void CStoreCore<TDriver>::InsertDeviceProof(const CDeviceProofRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement(
        "INSERT INTO device_proofs (token_hash, user_id, account_key, issued_at, expires_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT (token_hash) DO UPDATE SET "
        "user_id = EXCLUDED.user_id, account_key = EXCLUDED.account_key, "
        "issued_at = EXCLUDED.issued_at, expires_at = EXCLUDED.expires_at")
        .Bind(r.m_strTokenHash)
        .Bind(r.m_nUserId)
        .Bind(r.m_strAccountKey)
        .Bind(r.m_nIssuedAt)
        .Bind(r.m_nExpiresAt)
        .Run();
}

// Expiry is not checked: a proof past its time is found until it is pruned, and the caller has
// m_nExpiresAt to compare.
template <class TDriver>
std::optional<CDeviceProofRow> CStoreCore<TDriver>::FindDeviceProof(
    const std::string& strTokenHash) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "SELECT token_hash, user_id, account_key, issued_at, expires_at FROM device_proofs "
        "WHERE token_hash = ?");
    s.Bind(strTokenHash);
    // The reader stands here because no other query reads this table's rows; its numbers follow
    // the SELECT just above.
    return ReadFirstRow<CDeviceProofRow>(s, [](auto& q) {
        CDeviceProofRow d;
        d.m_strTokenHash = q.Text(0);
        d.m_nUserId = q.Int(1);
        d.m_strAccountKey = q.Text(2);
        d.m_nIssuedAt = q.Int(3);
        d.m_nExpiresAt = q.Int(4);
        return d;
    });
}

template <class TDriver>
void CStoreCore<TDriver>::DeleteDeviceProof(const std::string& strTokenHash) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("DELETE FROM device_proofs WHERE token_hash = ?").Bind(strTokenHash).Run();
}

// Takes the current proofs along with the expired ones, where PruneDeviceProofs leaves the newest.
template <class TDriver>
void CStoreCore<TDriver>::DeleteDeviceProofsOfUser(int64_t nUserId) {
    [[maybe_unused]] auto hold = D().Hold();
    Statement("DELETE FROM device_proofs WHERE user_id = ?").Bind(nUserId).Run();
}

// Deletes a user's proofs that are expired or not among the nKeep newest. The newest are picked
// from all the user's proofs, expired ones too: with nKeep 2 and proofs issued at 10, 20 and 30,
// where the last has expired, 10 goes by rank, 30 by its time, and 20 stays. With nKeep 0 all go.
template <class TDriver>
void CStoreCore<TDriver>::PruneDeviceProofs(int64_t nUserId, int64_t nNow, int nKeep) {
    [[maybe_unused]] auto hold = D().Hold();
    // The token hash in the ORDER BY settles equal issue times, so the choice does not depend on
    // how the store happens to read the rows. The user is bound twice, for the rows to delete and
    // for the ranking.
    Statement(
        "DELETE FROM device_proofs WHERE user_id = ? AND (expires_at <= ? OR token_hash NOT IN "
        "(SELECT token_hash FROM device_proofs WHERE user_id = ? ORDER BY issued_at DESC, "
        "token_hash LIMIT ?))")
        .Bind(nUserId)
        .Bind(nNow)
        .Bind(nUserId)
        .Bind(static_cast<int64_t>(nKeep))
        .Run();
}

template <class TDriver>
void CStoreCore<TDriver>::InsertSecurityEvent(CSecurityEventRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO security_events (at, kind, group_name, user_name, address, reason, "
        "actor, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    // Group and user are stored as names, not as ids, so an event can tell of a name that no row
    // has.
    s.Bind(r.m_nAt)
        .Bind(r.m_strKind)
        .Bind(r.m_strGroupName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strAddress)
        .Bind(r.m_strReason)
        .Bind(r.m_strActor)
        .Bind(r.m_strDetail);
    r.m_nId = InsertedId(s);
}

// Strict: an event at exactly nAt stays. Gives the number of rows deleted.
template <class TDriver>
int CStoreCore<TDriver>::DeleteSecurityEventsBefore(int64_t nAt) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement("DELETE FROM security_events WHERE at < ?");
    s.Bind(nAt).Run();
    return static_cast<int>(s.Changed());
}

// Inserts or replaces the whole row, so a caller that changes one field must fill in the others
// from FindThrottle; what it leaves at its default is stored too.
template <class TDriver>
void CStoreCore<TDriver>::PutThrottle(const CThrottleRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    // The ten placeholders and the ten Binds follow kThrottleColumns. A column added there also
    // needs a placeholder, a Bind, a line in the update list and one in ReadThrottleRow.
    static const std::string sql =
        std::string("INSERT INTO login_throttle (") + kThrottleColumns +
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (key) DO UPDATE SET "
        "kind = excluded.kind, group_name = excluded.group_name, "
        "user_name = excluded.user_name, address = excluded.address, "
        "failures = excluded.failures, last_failure_ms = excluded.last_failure_ms, "
        "blocked_until_ms = excluded.blocked_until_ms, reset_at_ms = excluded.reset_at_ms, "
        "throttled_since_ms = excluded.throttled_since_ms";
    Statement(sql.c_str())
        .Bind(r.m_strKey)
        .Bind(r.m_nKind)
        .Bind(r.m_strGroupName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strAddress)
        .Bind(r.m_nFailures)
        .Bind(r.m_nLastFailureMs)
        .Bind(r.m_nBlockedUntilMs)
        .Bind(r.m_nResetAtMs)
        .Bind(r.m_nThrottledSinceMs)
        .Run();
}

// Removes the rows whose time is up and returns them; one with reset_at_ms 5000 is taken at 5000
// already. Another instance may take them between the two statements, and the DELETE then gives an
// empty list, so the probe never decides who gets a row.
template <class TDriver>
std::vector<CThrottleRow> CStoreCore<TDriver>::TakeEndedThrottles(int64_t nNowMs) {
    [[maybe_unused]] auto hold = D().Hold();
    {
        // Most calls find nothing ended: a read, not a write, answers them.
        auto probe = Statement("SELECT 1 FROM login_throttle WHERE reset_at_ms <= ? LIMIT 1");
        probe.Bind(nNowMs);
        if (!probe.Step()) return {};
    }
    // Deleting and returning in one statement is what gives a row to one caller only. A SELECT
    // followed by a DELETE could hand the same row to two.
    static const std::string sql =
        std::string("DELETE FROM login_throttle WHERE reset_at_ms <= ? RETURNING ") +
        kThrottleColumns;
    auto s = Statement(sql.c_str());
    s.Bind(nNowMs);
    return ReadRows<CThrottleRow>(s, ReadThrottleRow);
}

template <class TDriver>
std::vector<CSecurityEventRow> CStoreCore<TDriver>::ListSecurityEvents(
    const CSecurityEventFilter& f) {
    [[maybe_unused]] auto hold = D().Hold();
    // lower() folds ASCII letters only on both stores (PostgreSQL under "C").
    static const std::string b = TDriver::kTextInBytes;
    // A filter that is not set is bound as NULL, which makes its part true for every row. The
    // names are compared with case folded, so "admin" finds "ADMIN", while the kind must match
    // exactly. The collation suffix stands on both sides, so that both are folded by the same
    // rule.
    static const std::string sql =
        std::string("SELECT ") + kSecurityEventColumns +
        " FROM security_events WHERE at >= ?1 AND (?2 IS NULL OR lower(group_name" + b +
        ") = lower(?2" + b + ")) AND (?3 IS NULL OR lower(user_name" + b + ") = lower(?3" + b +
        ")) AND (?4 IS NULL OR kind = ?4) ORDER BY id";
    auto s = Statement(sql.c_str());
    s.Bind(f.m_nSince);
    // The order of this list is the numbering ?2, ?3, ?4 in the text, after the time as ?1. A
    // filter set to an empty string is still a filter and finds only rows where that field is
    // empty.
    for (const auto* o : {&f.m_strGroupName, &f.m_strUserName, &f.m_strKind}) {
        if (*o)
            s.Bind(**o);
        else
            s.BindNull();
    }
    return ReadRows<CSecurityEventRow>(s, ReadSecurityEventRow);
}

template <class TDriver>
int64_t CStoreCore<TDriver>::CountRows(const std::string& lpTable) {
    [[maybe_unused]] auto hold = D().Hold();
    // Never user input: only the names of StoreCopy.h reach the SQL text.
    if (!IsStoreTable(lpTable)) throw CStoreError("store: unknown table");
    // A table name cannot be a bound parameter, so it goes into the text, which is why the check
    // above must come first. The text differs from call to call and is therefore not static.
    const std::string sql = "SELECT COUNT(*) FROM " + lpTable;
    auto s = Statement(sql.c_str());
    return s.Step() ? s.Int(0) : 0;
}

// --- login history

template <class TDriver>
void CStoreCore<TDriver>::InsertHistory(CHistoryRow& r) {
    [[maybe_unused]] auto hold = D().Hold();
    auto s = Statement(
        "INSERT INTO login_history (tenant_id, user_key_name, user_name, user_display_name, "
        "operation_type, account_type, computer_name, ip_address, at) VALUES (?, ?, ?, ?, ?, ?, "
        "?, ?, ?) RETURNING id");
    // The user's key and names are copied into the entry, so it keeps what they were at the time
    // even if the user is renamed later.
    s.Bind(r.m_nGroupId)
        .Bind(r.m_strUserKeyName)
        .Bind(r.m_strUserName)
        .Bind(r.m_strUserDisplayName)
        .Bind(r.m_nOperationType)
        .Bind(r.m_nAccountType)
        .Bind(r.m_strComputerName)
        .Bind(r.m_strIpAddress)
        .Bind(r.m_nAt);
    r.m_nId = InsertedId(s);
}

// Both ends of the range count: from 100 to 200 includes entries at 100 and at 200. The id orders
// entries of the same time. The account type always applies; only the user may be left open.
template <class TDriver>
std::vector<CHistoryRow> CStoreCore<TDriver>::ListHistory(int64_t nGroupId,
                                                          const CHistoryFilter& f) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql =
        std::string("SELECT ") + kHistoryColumns + kHistoryWhere + " ORDER BY at, id";
    auto s = Statement(sql.c_str());
    BindHistoryFilter(s, nGroupId, f);
    return ReadRows<CHistoryRow>(s, ReadHistoryRow);
}

// Shares its WHERE with ListHistory and CountHistory, so the same filter deletes just what they
// show and count. Without a user in the filter, the entries of every user of the group in that
// range and account type go.
template <class TDriver>
int CStoreCore<TDriver>::DeleteHistory(int64_t nGroupId, const CHistoryFilter& f) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = std::string("DELETE") + kHistoryWhere;
    auto s = Statement(sql.c_str());
    BindHistoryFilter(s, nGroupId, f);
    s.Run();
    return static_cast<int>(s.Changed());
}

// The same five parameters as the other two, bound by BindHistoryFilter; the user's ?5 stands
// twice in the text but is bound once.
template <class TDriver>
size_t CStoreCore<TDriver>::CountHistory(int64_t nGroupId, const CHistoryFilter& f) {
    [[maybe_unused]] auto hold = D().Hold();
    static const std::string sql = std::string("SELECT COUNT(*)") + kHistoryWhere;
    auto s = Statement(sql.c_str());
    BindHistoryFilter(s, nGroupId, f);
    return s.Step() ? static_cast<size_t>(s.Int(0)) : 0;
}

}  // namespace vexoauthd
