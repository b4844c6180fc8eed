// The JSON records of docs/protocol.md in the client's types, both ways. A
// missing or mistyped field of an answer is a protocol failure; each answer
// is read by a rule of its fields, in the order the document readers checked
// them, so that the failure named is the same.
#include "OccapHttpsRecords.h"

#include "OccapAnswerReader.h"
#include "OccapHttpsCodec.h"

namespace occap_wire {

[[noreturn]] void BadAnswer(const std::string& strWhat) {
    throw OccomException(OCCAP_CODE_PROTOCOL_ERROR,
                         OccapFromUtf8("the service's answer is not as agreed: " + strWhat));
}

// --- writing requests

std::string U8(const OccomString& s) {
    return OccapUtf8(s);
}

void WriteHistoryFilter(COccapJsonWriter& w, const OwcapLoginHistoryFilterCondition& c) {
    w.Text("DateStart", OccapFormatWireDate(c.DateStart))
        .Text("DateEnd", OccapFormatWireDate(c.DateEnd))
        .Int("AccountType", static_cast<int>(c.AccountType))
        .TextOrNull("UserKeyName", c.UserKeyName);
}

void WriteKeldaUser(COccapJsonWriter& w, const OccapUMKeldaUser& u) {
    w.Text("UserKeyName", u.UserKeyName)
        .Text("UserName", u.UserName)
        .Text("Password", u.Password)
        .Text("UserDisplayName", u.UserDisplayName)
        .Text("UserDisplayNameF", u.UserDisplayNameF)
        .Text("EMail", u.EMail)
        .Int("UserAuthorityType", static_cast<int>(u.UserAuthorityType))
        .Int("DataAccessAuthority", static_cast<int>(u.DataAccessAuthority))
        .Bool("NewDeviceNotificationFlag", u.NewDeviceNotificationFlag)
        .Bool("PasswordChangeRequestFlag", u.PasswordChangeRequestFlag)
        .Bool("AccountLockFlag", u.AccountLockFlag)
        .Text("IdpNameId", u.IdpNameId)
        .FlagOrNull("AllowVantelAccountLoginFlag", u.AllowVantelAccountLoginFlag);
}

void WriteUserChange(COccapJsonWriter& w, const COccapUserInfoChange& c) {
    w.Bool("LoginUser", c.LoginUser)
        .Text("OldUserName", c.OldUserName)
        .Text("NewUserName", c.NewUserName)
        .Bool("UserKeyNameUpdateFlag", c.UserKeyNameUpdateFlag)
        .Text("NewUserDisplayName", c.NewUserDisplayName)
        .Text("NewUserDisplayNameF", c.NewUserDisplayNameF)
        .Text("NewEMail", c.NewEMail)
        .Text("OldPassword", c.OldPassword)
        .Text("NewPassword", c.NewPassword)
        .Int("NewUserAuthorityType", static_cast<int>(c.NewUserAuthorityType))
        .Int("NewDataAccessAuthority", static_cast<int>(c.NewDataAccessAuthority))
        .Bool("NewNewDeviceNotificationFlag", c.NewNewDeviceNotificationFlag)
        .Bool("NewPasswordChangeRequestFlag", c.NewPasswordChangeRequestFlag)
        .Bool("NewAccountLockFlag", c.NewAccountLockFlag)
        .Text("NewIdpNameID", c.NewIdpNameId)
        .FlagOrNull("NewAllowVantelAccountLoginFlag", c.NewAllowVantelAccountLoginFlag);
}

// --- reading answers

namespace {

using K = EOccapField;

// The rules of the records, their fields in the order they are checked. An
// entry that lacks one of a listed user's members checks its field all the same.

typedef OccapUAUserListEntry CUser;
const COccapFieldRule kUserFields[] = {
    OccapField<&CUser::UserKeyName>("UserKeyName", K::kText),
    OccapField<&CUser::UserName>("UserName", K::kText),
    OccapField<&CUser::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CUser::UserDisplayNameF>("UserDisplayNameF", K::kText),
    OccapField<&CUser::EMail>("EMail", K::kText),
    OccapField<&CUser::UserAuthorityType>("UserAuthorityType", K::kInt),
    // Last login and last password change: shown in the user's local time.
    OccapField<&CUser::ExtraInfo1>("ExtraInfo1", K::kLocalDateText),
    OccapField<&CUser::ExtraInfo2>("ExtraInfo2", K::kLocalDateText),
    OccapField<&CUser::DataAccessAuthority>("DataAccessAuthority", K::kInt),
    OccapField<&CUser::NewDeviceNotificationFlag>("NewDeviceNotificationFlag", K::kBool),
    OccapField<&CUser::PasswordChangeRequestFlag>("PasswordChangeRequestFlag", K::kBool),
    OccapField<&CUser::AccountLockFlag>("AccountLockFlag", K::kBool),
    OccapField<&CUser::IdpNameId>("IdpNameId", K::kText),
    OccapField<&CUser::AllowVantelAccountLoginFlag>("AllowVantelAccountLoginFlag", K::kOptBool),
};
const COccapRecordRule kUser{kUserFields};

typedef OccapUAUserListWithLoginStateEntry CLoginStateUser;
const COccapFieldRule kLoginStateUserFields[] = {
    OccapField<&CLoginStateUser::UserKeyName>("UserKeyName", K::kText),
    OccapField<&CLoginStateUser::UserName>("UserName", K::kText),
    OccapField<&CLoginStateUser::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CLoginStateUser::UserDisplayNameF>("UserDisplayNameF", K::kText),
    OccapField<&CLoginStateUser::EMail>("EMail", K::kText),
    OccapField<&CLoginStateUser::UserAuthorityType>("UserAuthorityType", K::kInt),
    OccapField<&CLoginStateUser::ExtraInfo1>("ExtraInfo1", K::kLocalDateText),
    OccapField<&CLoginStateUser::ExtraInfo2>("ExtraInfo2", K::kLocalDateText),
    OccapField<&CLoginStateUser::DataAccessAuthority>("DataAccessAuthority", K::kInt),
    OccapChecked("NewDeviceNotificationFlag", K::kBool),
    OccapChecked("PasswordChangeRequestFlag", K::kBool),
    OccapField<&CLoginStateUser::AccountLockFlag>("AccountLockFlag", K::kBool),
    OccapField<&CLoginStateUser::IdpNameId>("IdpNameId", K::kText),
    OccapField<&CLoginStateUser::AllowVantelAccountLoginFlag>("AllowVantelAccountLoginFlag",
                                                              K::kOptBool),
    OccapField<&CLoginStateUser::LoginState>("LoginState", K::kBool),
    OccapField<&CLoginStateUser::LoginInfo>("LoginInfo", K::kText),
    OccapField<&CLoginStateUser::LoginDate>("LoginDate", K::kOptDate),
};
const COccapRecordRule kLoginStateUser{kLoginStateUserFields};

typedef OccapUAUserListWithUserGrantServiceAuthorityEntry CGrantUser;
const COccapFieldRule kGrantUserFields[] = {
    OccapField<&CGrantUser::UserKeyName>("UserKeyName", K::kText),
    OccapField<&CGrantUser::UserName>("UserName", K::kText),
    OccapField<&CGrantUser::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CGrantUser::UserDisplayNameF>("UserDisplayNameF", K::kText),
    OccapField<&CGrantUser::EMail>("EMail", K::kText),
    OccapField<&CGrantUser::UserAuthorityType>("UserAuthorityType", K::kInt),
    OccapField<&CGrantUser::ExtraInfo1>("ExtraInfo1", K::kLocalDateText),
    OccapField<&CGrantUser::ExtraInfo2>("ExtraInfo2", K::kLocalDateText),
    OccapField<&CGrantUser::DataAccessAuthority>("DataAccessAuthority", K::kInt),
    OccapChecked("NewDeviceNotificationFlag", K::kBool),
    OccapChecked("PasswordChangeRequestFlag", K::kBool),
    OccapChecked("AccountLockFlag", K::kBool),
    OccapChecked("IdpNameId", K::kText),
    OccapChecked("AllowVantelAccountLoginFlag", K::kOptBool),
    OccapField<&CGrantUser::UserGrantServiceAuthority>("UserGrantServiceAuthority", K::kBool),
};
const COccapRecordRule kGrantUser{kGrantUserFields};

// A user of the user-management calls; its detail follows in the export.
typedef OccapUMKeldaUserWithDetail CDetailUser;
const COccapFieldRule kDetailUserFields[] = {
    OccapField<&CDetailUser::UserKeyName>("UserKeyName", K::kText),
    OccapField<&CDetailUser::UserName>("UserName", K::kText),
    OccapField<&CDetailUser::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CDetailUser::UserDisplayNameF>("UserDisplayNameF", K::kText),
    OccapField<&CDetailUser::EMail>("EMail", K::kText),
    OccapField<&CDetailUser::UserAuthorityType>("UserAuthorityType", K::kInt),
    OccapField<&CDetailUser::DataAccessAuthority>("DataAccessAuthority", K::kInt),
    OccapField<&CDetailUser::NewDeviceNotificationFlag>("NewDeviceNotificationFlag", K::kBool),
    OccapField<&CDetailUser::PasswordChangeRequestFlag>("PasswordChangeRequestFlag", K::kBool),
    OccapField<&CDetailUser::AccountLockFlag>("AccountLockFlag", K::kBool),
    OccapField<&CDetailUser::IdpNameId>("IdpNameId", K::kText),
    OccapField<&CDetailUser::AllowVantelAccountLoginFlag>("AllowVantelAccountLoginFlag",
                                                          K::kOptBool),
    OccapField<&CDetailUser::OfficeID>("OfficeID", K::kText),
    OccapField<&CDetailUser::UserType>("UserType", K::kInt),
    OccapField<&CDetailUser::EtaxUserID>("EtaxUserID", K::kText),
    OccapField<&CDetailUser::LtaxUserID>("LtaxUserID", K::kText),
    OccapField<&CDetailUser::UserRegistrationNo>("UserRegistrationNo", K::kText),
};
const COccapRecordRule kDetailUser{kDetailUserFields};
// The plain user is the first twelve of the same (the password never comes back).
typedef OccapUMKeldaUser CKeldaUser;
const COccapFieldRule kKeldaUserFields[] = {
    OccapField<&CKeldaUser::UserKeyName>("UserKeyName", K::kText),
    OccapField<&CKeldaUser::UserName>("UserName", K::kText),
    OccapField<&CKeldaUser::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CKeldaUser::UserDisplayNameF>("UserDisplayNameF", K::kText),
    OccapField<&CKeldaUser::EMail>("EMail", K::kText),
    OccapField<&CKeldaUser::UserAuthorityType>("UserAuthorityType", K::kInt),
    OccapField<&CKeldaUser::DataAccessAuthority>("DataAccessAuthority", K::kInt),
    OccapField<&CKeldaUser::NewDeviceNotificationFlag>("NewDeviceNotificationFlag", K::kBool),
    OccapField<&CKeldaUser::PasswordChangeRequestFlag>("PasswordChangeRequestFlag", K::kBool),
    OccapField<&CKeldaUser::AccountLockFlag>("AccountLockFlag", K::kBool),
    OccapField<&CKeldaUser::IdpNameId>("IdpNameId", K::kText),
    OccapField<&CKeldaUser::AllowVantelAccountLoginFlag>("AllowVantelAccountLoginFlag",
                                                         K::kOptBool),
};
const COccapRecordRule kKeldaUser{kKeldaUserFields};

typedef OccapUMWorkgroupWithUsers CWorkgroupWithUsers;
const COccapFieldRule kWorkgroupWithUsersFields[] = {
    OccapField<&CWorkgroupWithUsers::WorkgroupKeyName>("WorkgroupKeyName", K::kText),
    OccapField<&CWorkgroupWithUsers::WorkgroupName>("WorkgroupName", K::kText),
    OccapField<&CWorkgroupWithUsers::WorkgroupDisplayName>("WorkgroupDisplayName", K::kText),
    OccapRecords<&CWorkgroupWithUsers::Users>("Users", kKeldaUser),
};
const COccapRecordRule kWorkgroupWithUsers{kWorkgroupWithUsersFields};

typedef OccapUAWorkgroupListEntry CWorkgroup;
const COccapFieldRule kWorkgroupFields[] = {
    OccapField<&CWorkgroup::WorkgroupKeyName>("WorkgroupKeyName", K::kText),
    OccapField<&CWorkgroup::WorkgroupName>("WorkgroupName", K::kText),
    OccapField<&CWorkgroup::WorkgroupDisplayName>("WorkgroupDisplayName", K::kText),
};
const COccapRecordRule kWorkgroup{kWorkgroupFields};

typedef OccapUAUserGrantServiceListEntry CGrantService;
const COccapFieldRule kGrantServiceFields[] = {
    OccapField<&CGrantService::ServiceKeyName>("ServiceKeyName", K::kText),
    OccapField<&CGrantService::UgsAuthoritySetting>("UgsAuthorityType", K::kInt),
    OccapField<&CGrantService::UserAuthorityTypeList>("UserAuthorityTypeList", K::kTiers),
    OccapField<&CGrantService::WorkgroupKeyNameList>("WorkgroupKeyNameList", K::kTexts),
    OccapField<&CGrantService::UserKeyNameList>("UserKeyNameList", K::kTexts),
};
const COccapRecordRule kGrantService{kGrantServiceFields};

typedef OwccLoginHistoryInfo CHistory;
const COccapFieldRule kHistoryFields[] = {
    OccapField<&CHistory::OperationDate>("OperationDate", K::kDate),
    OccapField<&CHistory::UserName>("UserName", K::kText),
    OccapField<&CHistory::UserDisplayName>("UserDisplayName", K::kText),
    OccapField<&CHistory::OperationType>("OperationType", K::kInt),
    OccapField<&CHistory::ComputerName>("ComputerName", K::kText),
    OccapField<&CHistory::IpAddress>("IpAddress", K::kText),
};
const COccapRecordRule kHistory{kHistoryFields};

// An answer that is one list of entries, absent when missing or null.
template <class TEntry>
struct CListAnswer {
    std::optional<std::vector<TEntry>> m_list;
};
template <class TEntry>
std::optional<std::vector<TEntry>> ReadList(const COccapHttpReply& reply, const char* lpOperation,
                                            const char* lpName, const COccapRecordRule& entry) {
    const COccapFieldRule rcFields[] = {OccapRecords<&CListAnswer<TEntry>::m_list>(lpName, entry)};
    const COccapRecordRule rule{rcFields};
    return OccapReadAnswer<CListAnswer<TEntry>>(reply, lpOperation, rule).m_list;
}
// The same, as one of the client's list classes.
template <class TList, class TEntry>
std::optional<TList> ReadListOf(const COccapHttpReply& reply, const char* lpOperation,
                                const char* lpName, const COccapRecordRule& entry) {
    auto list = ReadList<TEntry>(reply, lpOperation, lpName, entry);
    if (!list) return std::nullopt;
    return TList(std::move(*list));
}

struct CLoginFields : COccapLoginAnswer {
    std::string m_strSessionToken;
    std::string m_strEntityId;
    std::string m_strDeviceProof;
};
const COccapFieldRule kLoginFields[] = {
    OccapField<&CLoginFields::GroupKeyName, CLoginFields>("GroupKeyName", K::kText),
    OccapField<&CLoginFields::GroupName, CLoginFields>("GroupName", K::kText),
    OccapField<&CLoginFields::GroupDisplayName, CLoginFields>("GroupDisplayName", K::kText),
    OccapField<&CLoginFields::UserKeyName, CLoginFields>("UserKeyName", K::kText),
    OccapField<&CLoginFields::UserName, CLoginFields>("UserName", K::kText),
    OccapField<&CLoginFields::UserDisplayName, CLoginFields>("UserDisplayName", K::kText),
    OccapField<&CLoginFields::UserAuthorityType, CLoginFields>("UserAuthorityType", K::kInt),
    OccapField<&CLoginFields::WorkgroupKeyNames, CLoginFields>("WorkgroupKeyNames", K::kTexts),
    OccapField<&CLoginFields::LoginKey, CLoginFields>("LoginKey", K::kText),
    OccapField<&CLoginFields::PasswordValidDays, CLoginFields>("PasswordValidDays", K::kInt),
    OccapField<&CLoginFields::EncryptionKey, CLoginFields>("EncryptionKey", K::kText),
    OccapField<&CLoginFields::DataAccessAuthority, CLoginFields>("DataAccessAuthority", K::kInt),
    OccapField<&CLoginFields::OrmeliEncryptionKey, CLoginFields>("ProductEncryptionKey", K::kText),
    OccapField<&CLoginFields::IdpNameId, CLoginFields>("IdpNameId", K::kText),
    OccapField<&CLoginFields::m_strSessionToken>("SessionToken", K::kText),
    OccapField<&CLoginFields::m_strEntityId>("EntityId", K::kTextIfText),
    OccapField<&CLoginFields::m_strDeviceProof>("DeviceProof", K::kTextIfText),
};
const COccapRecordRule kLogin{kLoginFields};
const size_t kLoginIdpNameId = 13, kLoginSessionToken = 14, kLoginEntityId = 15,
             kLoginDeviceProof = 16;

}  // namespace

COccapLoginReply ReadLoginReply(const COccapHttpReply& reply, const char* lpOperation,
                                bool bIdpNameId) {
    CLoginFields fields;
    const COccapAnswerReader reader = OccapReadAnswerInto(reply, lpOperation, kLogin, &fields);
    reader.Check(0, kLoginIdpNameId);
    COccapLoginReply r;
    if (bIdpNameId) {
        reader.Check(kLoginIdpNameId, kLoginIdpNameId + 1);
        r.m_idpNameId = fields.IdpNameId;
    }
    reader.Check(kLoginSessionToken, kLoginSessionToken + 1);
    if (fields.m_strSessionToken.empty()) BadAnswer("the session token is empty");
    r.m_strSessionToken = std::move(fields.m_strSessionToken);
    if (reader.Has(kLoginEntityId)) r.m_entityId = std::move(fields.m_strEntityId);
    if (reader.Has(kLoginDeviceProof)) r.m_strDeviceProof = std::move(fields.m_strDeviceProof);
    fields.IdpNameId = OccomString();
    r.m_values = std::move(static_cast<COccapLoginAnswer&>(fields));
    return r;
}

void ReadNoFields(const COccapHttpReply& reply, const char* lpOperation) {
    OccapCheckServiceReply(reply, lpOperation);
}

int ReadInt(const COccapHttpReply& reply, const char* lpOperation, const char* lpName) {
    struct CInt {
        int m_n = 0;
    };
    const COccapFieldRule rcFields[] = {OccapField<&CInt::m_n>(lpName, K::kInt)};
    const COccapRecordRule rule{rcFields};
    return OccapReadAnswer<CInt>(reply, lpOperation, rule).m_n;
}

void ReadCheckLogin(const COccapHttpReply& reply, TimeoutType& timeoutType, int& timeoutMinutes) {
    struct CCheck {
        TimeoutType m_eType = TimeoutType0;
        int m_nMinutes = 0;
    };
    static const COccapFieldRule kFields[] = {
        OccapField<&CCheck::m_eType>("TimeoutType", K::kInt),
        OccapField<&CCheck::m_nMinutes>("TimeoutMinutes", K::kInt),
    };
    static const COccapRecordRule kRule{kFields};
    const CCheck c = OccapReadAnswer<CCheck>(reply, "CheckLogin", kRule);
    timeoutType = c.m_eType;
    timeoutMinutes = c.m_nMinutes;
}

std::optional<OccapUAUserList> ReadUserList(const COccapHttpReply& reply, const char* lpOperation) {
    return ReadListOf<OccapUAUserList, CUser>(reply, lpOperation, "UserList", kUser);
}

std::optional<OccapUAUserListWithLoginState> ReadUserListWithLoginState(
    const COccapHttpReply& reply) {
    return ReadListOf<OccapUAUserListWithLoginState, CLoginStateUser>(
        reply, "GetUserListWithLoginState", "UserList", kLoginStateUser);
}

std::optional<OccapUAWorkgroupList> ReadWorkgroupList(const COccapHttpReply& reply,
                                                      const char* lpOperation) {
    return ReadListOf<OccapUAWorkgroupList, CWorkgroup>(reply, lpOperation, "WorkgroupList",
                                                        kWorkgroup);
}

COccapPasswordPolicy ReadPasswordPolicy(const COccapHttpReply& reply) {
    typedef COccapPasswordPolicy C;
    static const COccapFieldRule kFields[] = {
        OccapField<&C::m_nHistoryCount>("PasswordHistoryCount", K::kInt),
        OccapField<&C::m_nExpiryMonth>("PasswordExpiryMonth", K::kInt),
        OccapField<&C::m_nLockInputErrorCount>("AccountLockInputErrorCount", K::kInt),
        OccapField<&C::m_bNewDeviceNotification>("NewDeviceNotification", K::kBool),
        OccapField<&C::m_email1>("NewDeviceNotificationEmail1", K::kText),
        OccapField<&C::m_email2>("NewDeviceNotificationEmail2", K::kText),
    };
    static const COccapRecordRule kRule{kFields};
    return OccapReadAnswer<C>(reply, "GetPasswordPolicy", kRule);
}

COccapSsoSettings ReadSsoSettings(const COccapHttpReply& reply, const char* lpOperation,
                                  bool bDelivered) {
    typedef COccapSsoSettings C;
    static const COccapFieldRule kFields[] = {
        OccapField<&C::m_bDelivered>("Delivered", K::kBool),
        OccapField<&C::m_bUseSso>("UseSSO", K::kBool),
        OccapField<&C::m_issuer>("Issuer", K::kText),
        OccapField<&C::m_url>("Url", K::kText),
        OccapField<&C::m_certKey>("CertKey", K::kText),
    };
    static const COccapRecordRule kRule{kFields};
    C settings;
    const COccapAnswerReader reader = OccapReadAnswerInto(reply, lpOperation, kRule, &settings);
    if (bDelivered) {
        reader.Check(0, 1);
        if (!settings.m_bDelivered) return settings;
    }
    reader.Check(1);
    settings.m_bDelivered = true;
    return settings;
}

bool ReadSsoTrust(const COccapHttpReply& reply, std::string& strIssuer, std::string& strCertKey) {
    struct CTrust {
        bool m_bDelivered = false;
        bool m_bUseSso = false;
        std::string m_strIssuer;
        std::string m_strCertKey;
    };
    static const COccapFieldRule kFields[] = {
        OccapField<&CTrust::m_bDelivered>("Delivered", K::kBool),
        OccapField<&CTrust::m_bUseSso>("UseSSO", K::kBool),
        OccapField<&CTrust::m_strIssuer>("Issuer", K::kText),
        OccapField<&CTrust::m_strCertKey>("CertKey", K::kText),
    };
    static const COccapRecordRule kRule{kFields};
    CTrust t;
    const COccapAnswerReader reader =
        OccapReadAnswerInto(reply, "GetSSOSettingsByGroupName", kRule, &t);
    for (size_t i = 0; i < 4; ++i) {
        if (!reader.Has(i)) return false;
        if (i == 0 && !t.m_bDelivered) return false;
        if (i == 1 && !t.m_bUseSso) return false;
    }
    strIssuer = std::move(t.m_strIssuer);
    strCertKey = std::move(t.m_strCertKey);
    return true;
}

std::optional<OccapUAUserGrantServiceList> ReadGrantServiceList(const COccapHttpReply& reply,
                                                                const char* lpOperation) {
    return ReadListOf<OccapUAUserGrantServiceList, CGrantService>(reply, lpOperation, "ServiceList",
                                                                  kGrantService);
}

COccapGrantService ReadGrantService(const COccapHttpReply& reply) {
    typedef COccapGrantService C;
    static const COccapFieldRule kFields[] = {
        OccapField<&C::m_eSetting>("UgsAuthorityType", K::kInt),
        OccapField<&C::m_rcTiers>("UserAuthorityTypeList", K::kTiers),
        OccapField<&C::m_rcWorkgroupKeyNames>("WorkgroupKeyNameList", K::kTexts),
        OccapField<&C::m_rcUserKeyNames>("UserKeyNameList", K::kTexts),
        OccapRecords<&C::m_users>("UserList", kGrantUser),
    };
    static const COccapRecordRule kRule{kFields};
    return OccapReadAnswer<C>(reply, "GetUserGrantService", kRule);
}

std::optional<OwccLoginHistoryInfoList> ReadLoginHistory(const COccapHttpReply& reply) {
    return ReadList<CHistory>(reply, "GetLoginHistoryList", "LoginHistoryList", kHistory);
}

std::optional<OccapUMKeldaUserWithDetailList> ReadUsersWithDetail(const COccapHttpReply& reply) {
    return ReadList<CDetailUser>(reply, "ExportUserWithDetail", "UserWithDetailList", kDetailUser);
}

std::optional<OccapUMWorkgroupWithUsersList> ReadWorkgroupsWithUsers(const COccapHttpReply& reply) {
    return ReadList<CWorkgroupWithUsers>(reply, "ExportWorkgroupWithUsers",
                                         "WorkgroupWithUsersList", kWorkgroupWithUsers);
}

}  // namespace occap_wire
