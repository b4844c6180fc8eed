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

// "a, b" with the alias "u" is "u.a, u.b": a column list of one table of a join.
std::string QualifiedColumns(const char* lpAlias, const char* lpColumns);
// How many columns a list names.
int ColumnCount(const char* lpColumns);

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
