// One change of a user's record, whichever request asked for it: SetUserInfo,
// SetUserInfoBySSO and UpdateUserInfoWithDetail are parsed into this record so
// that one validation and one commit hold every rule of a user change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexoauthd {

// The fields of the user record that a change writes as a whole.
struct CUserFields {
    std::string m_strUserName;  // taken only when the change renames
    std::string m_strPassword;  // empty: the password stays
    std::string m_strDisplayName;
    std::string m_strDisplayNameF;
    std::string m_strEMail;
    int m_nAuthorityType = 0;
    int m_nDataAccessAuthority = 0;
    bool m_bNewDeviceNotificationFlag = false;
    bool m_bPasswordChangeRequestFlag = false;
    bool m_bAccountLockFlag = false;
    std::string m_strIdpNameId;
    bool m_bAllowVantelAccountLoginFlag = false;
};

// The tax-office details of a user.
struct CUserDetailFields {
    std::string m_strOfficeID;
    int64_t m_nUserType = 0;
    std::string m_strEtaxUserID;
    std::string m_strLtaxUserID;
    std::string m_strUserRegistrationNo;
};

// When the caller must prove the user's current password.
enum class EPasswordProof {
    kNone,
    kAlways,          // self service: any change of one's own record
    kOwnNewPassword,  // a new password of the session's own user, whoever asks
};

struct CUserChange {
    std::string m_strOldUserName;
    bool m_bSelf = false;   // self service: only the session's own user
    bool m_bBySso = false;  // the caller proves m_strOldIdpNameId, not a password
    std::string m_strOldIdpNameId;
    bool m_bRename = false;
    std::string m_strOldPassword;
    EPasswordProof m_eProof = EPasswordProof::kNone;
    std::optional<CUserFields> m_fields;        // none: the user record stays
    std::optional<CUserDetailFields> m_detail;  // none: the details stay
};

}  // namespace vexoauthd
