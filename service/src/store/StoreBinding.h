#pragma once
// What both stores say alike of the users table: its columns in the order
// the row readers take them, and the values that INSERT and UPDATE share
// (user_name .. registration_no), bound in that order on either store's
// statement type; and a copied row's values.

#include <optional>
#include <string>
#include <vector>

#include "Store.h"

namespace vexoauthd {

inline constexpr const char* kUserColumns =
    "id, tenant_id, key_name, user_name, display_name, display_name_f, email, authority_type, "
    "data_access, new_device_flag, change_request_flag, lock_flag, idp_name_id, allow_vantel, "
    "password_hash, password_changed_at, failed_count, encryption_key, last_login_at, office_id, "
    "user_type, etax_user_id, ltax_user_id, registration_no";

// Names that share their key with another's (CAuthStore::ListNameTwins), in
// the order of bytes (lpBytes: what makes the store's text order bytewise,
// "" or " COLLATE \"C\""): groups (name, key), then users (group name, user
// name, key).
std::string GroupNameTwinsSql(const char* lpBytes);
std::string UserNameTwinsSql(const char* lpBytes);

// "a, b" with the alias "u" is "u.a, u.b": a column list of one table of a join.
std::string QualifiedColumns(const char* lpAlias, const char* lpColumns);
// How many columns a list names.
int ColumnCount(const char* lpColumns);

inline constexpr const char* kGroupColumns =
    "id, key_name, name, display_name, state, pw_history_count, pw_expiry_months, lock_count, "
    "new_device_notification, notify_email1, notify_email2, sso_configured, use_sso, issuer, url, "
    "cert_key";

inline constexpr const char* kSessionColumns =
    "id, token_hash, login_key, user_id, tenant_id, created_at, last_seen_at, computer_name, "
    "ip_address, account_type";

// A session with its user and group by token hash (lpParameter: "?" or "$1"):
// the session's columns, then the user's from nUserBase, the group's from
// nGroupBase.
struct CSessionWithOwnersSql {
    std::string m_strSql;
    int m_nUserBase;
    int m_nGroupBase;
};
CSessionWithOwnersSql SessionWithOwnersSql(const char* lpParameter);

// --- row readers, one per table, over either store's statement type (its
// Int, Text and Blob of the current row, counted from its column base);
// objects, so that ReadRows and ReadFirstRow take them as they are

inline constexpr auto ReadUserRow = [](auto& s) {
    CUserRow u;
    u.m_nId = s.Int(0);
    u.m_nGroupId = s.Int(1);
    u.m_strKeyName = s.Text(2);
    u.m_strUserName = s.Text(3);
    u.m_strDisplayName = s.Text(4);
    u.m_strDisplayNameF = s.Text(5);
    u.m_strEMail = s.Text(6);
    u.m_nAuthorityType = static_cast<int>(s.Int(7));
    u.m_nDataAccessAuthority = static_cast<int>(s.Int(8));
    u.m_bNewDeviceNotificationFlag = s.Int(9) != 0;
    u.m_bPasswordChangeRequestFlag = s.Int(10) != 0;
    u.m_bAccountLockFlag = s.Int(11) != 0;
    u.m_strIdpNameId = s.Text(12);
    u.m_bAllowVantelAccountLoginFlag = s.Int(13) != 0;
    u.m_strPasswordHash = s.Text(14);
    u.m_nPasswordChangedAt = s.Int(15);
    u.m_nFailedCount = static_cast<int>(s.Int(16));
    u.m_strEncryptionKey = s.Blob(17);
    u.m_nLastLoginAt = s.Int(18);
    u.m_strOfficeID = s.Text(19);
    u.m_nUserType = static_cast<int>(s.Int(20));
    u.m_strEtaxUserID = s.Text(21);
    u.m_strLtaxUserID = s.Text(22);
    u.m_strUserRegistrationNo = s.Text(23);
    return u;
};

inline constexpr auto ReadGroupRow = [](auto& s) {
    CGroupRow g;
    g.m_nId = s.Int(0);
    g.m_strKeyName = s.Text(1);
    g.m_strName = s.Text(2);
    g.m_strDisplayName = s.Text(3);
    g.m_nState = static_cast<int>(s.Int(4));
    g.m_nPasswordHistoryCount = static_cast<int>(s.Int(5));
    g.m_nPasswordExpiryMonth = static_cast<int>(s.Int(6));
    g.m_nAccountLockInputErrorCount = static_cast<int>(s.Int(7));
    g.m_bNewDeviceNotification = s.Int(8) != 0;
    g.m_strNewDeviceNotificationEmail1 = s.Text(9);
    g.m_strNewDeviceNotificationEmail2 = s.Text(10);
    g.m_bSsoConfigured = s.Int(11) != 0;
    g.m_bUseSso = s.Int(12) != 0;
    g.m_strIssuer = s.Text(13);
    g.m_strUrl = s.Text(14);
    g.m_strCertKey = s.Text(15);
    return g;
};

inline constexpr auto ReadSessionRow = [](auto& s) {
    CSessionRow r;
    r.m_nId = s.Int(0);
    r.m_strTokenHash = s.Text(1);
    r.m_strLoginKey = s.Text(2);
    r.m_nUserId = s.Int(3);
    r.m_nGroupId = s.Int(4);
    r.m_nCreatedAt = s.Int(5);
    r.m_nLastSeenAt = s.Int(6);
    r.m_strComputerName = s.Text(7);
    r.m_strIpAddress = s.Text(8);
    r.m_nAccountType = static_cast<int>(s.Int(9));
    return r;
};

inline constexpr const char* kWorkgroupColumns = "id, tenant_id, key_name, name, display_name";

inline constexpr auto ReadWorkgroupRow = [](auto& s) {
    CWorkgroupRow w;
    w.m_nId = s.Int(0);
    w.m_nGroupId = s.Int(1);
    w.m_strKeyName = s.Text(2);
    w.m_strName = s.Text(3);
    w.m_strDisplayName = s.Text(4);
    return w;
};

inline constexpr const char* kServiceColumns = "id, key_name, kind, name";

inline constexpr auto ReadServiceRow = [](auto& s) {
    CServiceRow r;
    r.m_nId = s.Int(0);
    r.m_strKeyName = s.Text(1);
    r.m_nKind = static_cast<int>(s.Int(2));
    r.m_strName = s.Text(3);
    return r;
};

inline constexpr const char* kOutboxColumns =
    "id, tenant_id, created_at, recipient, subject, body, state, attempts, next_attempt_at, "
    "last_error";

inline constexpr auto ReadOutboxRow = [](auto& s) {
    COutboxRow r;
    r.m_nId = s.Int(0);
    r.m_nGroupId = s.Int(1);
    r.m_nCreatedAt = s.Int(2);
    r.m_strTo = s.Text(3);
    r.m_strSubject = s.Text(4);
    r.m_strBody = s.Text(5);
    r.m_nState = static_cast<int>(s.Int(6));
    r.m_nAttempts = static_cast<int>(s.Int(7));
    r.m_nNextAttemptAt = s.Int(8);
    r.m_strLastError = s.Text(9);
    return r;
};

inline constexpr const char* kThrottleColumns =
    "key, kind, group_name, user_name, address, failures, last_failure_ms, blocked_until_ms, "
    "reset_at_ms, throttled_since_ms";

inline constexpr auto ReadThrottleRow = [](auto& s) {
    CThrottleRow r;
    r.m_strKey = s.Text(0);
    r.m_nKind = static_cast<int>(s.Int(1));
    r.m_strGroupName = s.Text(2);
    r.m_strUserName = s.Text(3);
    r.m_strAddress = s.Text(4);
    r.m_nFailures = static_cast<int>(s.Int(5));
    r.m_nLastFailureMs = s.Int(6);
    r.m_nBlockedUntilMs = s.Int(7);
    r.m_nResetAtMs = s.Int(8);
    r.m_nThrottledSinceMs = s.Int(9);
    return r;
};

inline constexpr const char* kHistoryColumns =
    "id, tenant_id, user_key_name, user_name, user_display_name, operation_type, account_type, "
    "computer_name, ip_address, at";

inline constexpr auto ReadHistoryRow = [](auto& s) {
    CHistoryRow r;
    r.m_nId = s.Int(0);
    r.m_nGroupId = s.Int(1);
    r.m_strUserKeyName = s.Text(2);
    r.m_strUserName = s.Text(3);
    r.m_strUserDisplayName = s.Text(4);
    r.m_nOperationType = static_cast<int>(s.Int(5));
    r.m_nAccountType = static_cast<int>(s.Int(6));
    r.m_strComputerName = s.Text(7);
    r.m_strIpAddress = s.Text(8);
    r.m_nAt = s.Int(9);
    return r;
};

inline constexpr const char* kSecurityEventColumns =
    "id, at, kind, group_name, user_name, address, reason, actor, detail";

inline constexpr auto ReadSecurityEventRow = [](auto& s) {
    CSecurityEventRow r;
    r.m_nId = s.Int(0);
    r.m_nAt = s.Int(1);
    r.m_strKind = s.Text(2);
    r.m_strGroupName = s.Text(3);
    r.m_strUserName = s.Text(4);
    r.m_strAddress = s.Text(5);
    r.m_strReason = s.Text(6);
    r.m_strActor = s.Text(7);
    r.m_strDetail = s.Text(8);
    return r;
};

// A row's first column as an integer (ids, tiers).
inline constexpr auto ReadIntRow = [](auto& s) { return s.Int(0); };

// The rows a statement gives, each read by read.
template <class TRow, class TStatement, class TRead>
std::vector<TRow> ReadRows(TStatement& s, TRead read) {
    std::vector<TRow> rc;
    while (s.Step()) rc.push_back(read(s));
    return rc;
}
// The first row, if any.
template <class TRow, class TStatement, class TRead>
std::optional<TRow> ReadFirstRow(TStatement& s, TRead read) {
    if (!s.Step()) return std::nullopt;
    return read(s);
}

template <class TStatement>
TStatement& BindUserValues(TStatement& s, const CUserRow& u) {
    return s.Bind(u.m_strUserName)
        .Bind(u.m_strDisplayName)
        .Bind(u.m_strDisplayNameF)
        .Bind(u.m_strEMail)
        .Bind(u.m_nAuthorityType)
        .Bind(u.m_nDataAccessAuthority)
        .Bind(u.m_bNewDeviceNotificationFlag)
        .Bind(u.m_bPasswordChangeRequestFlag)
        .Bind(u.m_bAccountLockFlag)
        .Bind(u.m_strIdpNameId)
        .Bind(u.m_bAllowVantelAccountLoginFlag)
        .Bind(u.m_strPasswordHash)
        .Bind(u.m_nPasswordChangedAt)
        .Bind(u.m_nFailedCount)
        .BindBlob(u.m_strEncryptionKey)
        .Bind(u.m_nLastLoginAt)
        .Bind(u.m_strOfficeID)
        .Bind(u.m_nUserType)
        .Bind(u.m_strEtaxUserID)
        .Bind(u.m_strLtaxUserID)
        .Bind(u.m_strUserRegistrationNo);
}

// A copied row's values (moving a store), each bound as the kind it was read.
template <class TStatement>
void BindCopiedValues(TStatement& s, const std::vector<CStoreValue>& rcValues) {
    for (const CStoreValue& v : rcValues) {
        switch (v.m_eKind) {
            case CStoreValue::INT:
                s.Bind(v.m_nInt);
                break;
            case CStoreValue::TEXT:
                s.Bind(v.m_strBytes);
                break;
            case CStoreValue::BLOB:
                s.BindBlob(v.m_strBytes);
                break;
            case CStoreValue::NUL:
                s.BindNull();
                break;
        }
    }
}

}  // namespace vexoauthd
