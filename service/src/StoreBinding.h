#pragma once
// What both stores say alike of the users table: its columns in the order
// the row readers take them, and the values that INSERT and UPDATE share
// (user_name .. registration_no), bound in that order on either store's
// statement type; and a copied row's values.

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
