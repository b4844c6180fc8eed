// The JSON records of docs/protocol.md in the client's types, both ways. A
// missing or mistyped field of an answer is a protocol failure.
#include "OccapHttpsRecords.h"

#include "OccapHttpsCodec.h"

namespace occap_wire {

// Never returns, so the readers below can use a value straight after its check without an else
// branch. The message is converted from UTF-8, so strWhat must be UTF-8.
[[noreturn]] void BadAnswer(const std::string& strWhat) {
    throw OccomException(OCCAP_CODE_PROTOCOL_ERROR,
                         OccapFromUtf8("the service's answer is not as agreed: " + strWhat));
}

// --- reading answers: a missing or mistyped field is a protocol failure

const json& Field(const json& j, const char* lpName) {
    // The reference handed back points into j, so j must outlive it. A key that is present with
    // null counts as found here; the typed readers then refuse it as the wrong type.
    if (!j.is_object()) BadAnswer("an object was expected");
    auto it = j.find(lpName);
    if (it == j.end()) BadAnswer(std::string("\"") + lpName + "\" is missing");
    return *it;
}

// The text must be there and be a string, and null is refused. The result is converted for the
// client's records; Utf8Str makes the same checks but leaves the text in UTF-8.
OccomString Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) BadAnswer(std::string("\"") + lpName + "\" is not a text");
    return OccapFromUtf8(v.get<std::string>());
}

// Used where the text is still to be worked on as UTF-8, as UserEntry does with the dates it
// passes to OccapLocalDateText.
std::string Utf8Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) BadAnswer(std::string("\"") + lpName + "\" is not a text");
    return v.get<std::string>();
}

int Int(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    // True for signed and unsigned JSON integers but not for a number written with a fraction, so
    // 3.0 is refused.
    if (!v.is_number_integer()) BadAnswer(std::string("\"") + lpName + "\" is not an integer");
    // An unsigned JSON number read as signed would wrap (2^64-1 becomes -1), so
    // each kind is compared with the field's range in its own type.
    bool bInRange = v.is_number_unsigned()
                        ? v.get<uint64_t>() <= uint64_t{INT32_MAX}
                        : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    // 2147483647 passes and 2147483648 does not. The test comes before the cast, which would
    // otherwise cut the value down to 32 bits without a word.
    if (!bInRange) BadAnswer(std::string("\"") + lpName + "\" is out of range");
    return static_cast<int>(v.get<int64_t>());
}

// Only true and false are accepted; 0, 1 and "true" are a protocol failure.
bool Bool(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_boolean()) BadAnswer(std::string("\"") + lpName + "\" is not a flag");
    return v.get<bool>();
}

OccomOptionalBool OptBool(const json& j, const char* lpName) {
    // Looks the key up itself instead of through Field, because a missing key is allowed. Absent
    // is kept apart from false, so callers can tell "not stated" from "no". A value of another
    // type still fails.
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return OccomOptionalBool::Absent();
    if (!it->is_boolean()) BadAnswer(std::string("\"") + lpName + "\" is not a flag");
    return OccomOptionalBool(it->get<bool>());
}

// For arrays that must be present; an empty one is fine. The result refers into j and is valid
// only as long as j is.
const json& Array(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) BadAnswer(std::string("\"") + lpName + "\" is not an array");
    return v;
}

// An array that the service may leave out (or send as null): absent then.
const json* OptArray(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return nullptr;
    if (!it->is_array()) BadAnswer(std::string("\"") + lpName + "\" is not an array");
    // Turns the iterator into a plain pointer into j, which must stay alive while the pointer is
    // used. An empty array gives a pointer, not nullptr, so the caller can tell it from one left
    // out.
    return &*it;
}

// Keeps the order and any repeats of the array. One element that is not a string, null included,
// fails the whole answer rather than being skipped.
OccomStringList StrList(const json& j, const char* lpName) {
    OccomStringList rc;
    for (const json& e : Array(j, lpName)) {
        if (!e.is_string()) BadAnswer(std::string("\"") + lpName + "\" holds a non-text");
        rc.push_back(OccapFromUtf8(e.get<std::string>()));
    }
    return rc;
}

// Takes the value itself, not its parent, so required and optional dates can share it; lpName
// serves only the message. The type is tested first because get<std::string> on another type would
// throw the JSON library's own exception instead of a protocol failure.
OccomDateTime Date(const json& v, const char* lpName) {
    OccomDateTime d;
    if (!v.is_string() || !OccapParseWireDate(v.get<std::string>(), d))
        BadAnswer(std::string("\"") + lpName + "\" is not a date");
    return d;
}

// Only a missing key or null counts as absent. Anything else must parse as a date, so a malformed
// one is reported and not taken as "no date".
OccomOptionalDateTime OptDate(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return OccomOptionalDateTime::Absent();
    return OccomOptionalDateTime(Date(*it, lpName));
}

// One element that is not an integer fails the whole list; order and repeats are kept.
OwccUsrUserAuthorityTypeList Tiers(const json& j, const char* lpName) {
    OwccUsrUserAuthorityTypeList rc;
    for (const json& t : Array(j, lpName)) {
        if (!t.is_number_integer()) BadAnswer("a tier is not an integer");
        rc.push_back(static_cast<OwccUsrUserAuthorityType>(t.get<int>()));
    }
    return rc;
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

// --- records

OccapUAUserListEntry UserEntry(const json& u) {
    // Reads the fields that several answers share; UserWithLoginStateEntry and UserWithGrantEntry
    // start from it. Each field must be present except AllowVantelAccountLoginFlag.
    OccapUAUserListEntry e;
    e.UserKeyName = Str(u, "UserKeyName");
    e.UserName = Str(u, "UserName");
    e.UserDisplayName = Str(u, "UserDisplayName");
    e.UserDisplayNameF = Str(u, "UserDisplayNameF");
    e.EMail = Str(u, "EMail");
    // Int checks only that the number fits an int. The cast does not compare it with the enum's
    // names, so a value the client has no name for is carried along unchanged.
    e.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(Int(u, "UserAuthorityType"));
    // Last login and last password change: shown in the user's local time.
    e.ExtraInfo1 = OccapFromUtf8(OccapLocalDateText(Utf8Str(u, "ExtraInfo1")));
    // A text that is not a wire date passes through unchanged, so these two fields cannot fail on
    // their content, only when missing or not a string.
    e.ExtraInfo2 = OccapFromUtf8(OccapLocalDateText(Utf8Str(u, "ExtraInfo2")));
    e.DataAccessAuthority =
        static_cast<OwccUsrDataAccessAuthorityType>(Int(u, "DataAccessAuthority"));
    e.NewDeviceNotificationFlag = Bool(u, "NewDeviceNotificationFlag");
    e.PasswordChangeRequestFlag = Bool(u, "PasswordChangeRequestFlag");
    e.AccountLockFlag = Bool(u, "AccountLockFlag");
    e.IdpNameId = Str(u, "IdpNameId");
    e.AllowVantelAccountLoginFlag = OptBool(u, "AllowVantelAccountLoginFlag");
    return e;
}

std::optional<OccapUAUserList> UserList(const json& j, const char* lpName) {
    const json* pList = OptArray(j, lpName);
    // No list at all gives nullopt, while an empty array gives an empty list. A bad entry throws,
    // so no partly filled list is returned.
    if (!pList) return std::nullopt;
    OccapUAUserList list;
    for (const json& u : *pList) list.Add(UserEntry(u));
    return list;
}

// Much the same keys as UserEntry, but into the OccapUM types and without the two ExtraInfo texts.
// A password is not read, so that member of the result keeps its initial value.
OccapUMKeldaUser KeldaUser(const json& u) {
    OccapUMKeldaUser k;
    k.UserKeyName = Str(u, "UserKeyName");
    k.UserName = Str(u, "UserName");
    k.UserDisplayName = Str(u, "UserDisplayName");
    k.UserDisplayNameF = Str(u, "UserDisplayNameF");
    k.EMail = Str(u, "EMail");
    k.UserAuthorityType = static_cast<OccapUMUserAuthorityType>(Int(u, "UserAuthorityType"));
    k.DataAccessAuthority =
        static_cast<OccapUMDataAccessAuthorityType>(Int(u, "DataAccessAuthority"));
    k.NewDeviceNotificationFlag = Bool(u, "NewDeviceNotificationFlag");
    k.PasswordChangeRequestFlag = Bool(u, "PasswordChangeRequestFlag");
    k.AccountLockFlag = Bool(u, "AccountLockFlag");
    k.IdpNameId = Str(u, "IdpNameId");
    k.AllowVantelAccountLoginFlag = OptBool(u, "AllowVantelAccountLoginFlag");
    return k;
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

std::optional<OccapUAUserGrantServiceList> GrantServiceList(const json& j) {
    const json* pList = OptArray(j, "ServiceList");
    if (!pList) return std::nullopt;
    OccapUAUserGrantServiceList list;
    for (const json& s : *pList) {
        OccapUAUserGrantServiceListEntry e;
        e.ServiceKeyName = Str(s, "ServiceKeyName");
        // The wire name ends in Type while the member ends in Setting; the two belong together.
        e.UgsAuthoritySetting =
            static_cast<OccapUAUserGrantServiceAuthoritySetting>(Int(s, "UgsAuthorityType"));
        // The three lists must be present in each entry, though they may be empty. Only
        // ServiceList itself may be left out.
        e.UserAuthorityTypeList = Tiers(s, "UserAuthorityTypeList");
        e.WorkgroupKeyNameList = StrList(s, "WorkgroupKeyNameList");
        e.UserKeyNameList = StrList(s, "UserKeyNameList");
        list.Add(e);
    }
    return list;
}

// Fills the caller's record field by field. If a later field is bad, the earlier ones are already
// set, so the record should not be used after an exception.
void ReadLoginValues(const json& j, COccapLoginAnswer& a) {
    a.GroupKeyName = Str(j, "GroupKeyName");
    a.GroupName = Str(j, "GroupName");
    a.GroupDisplayName = Str(j, "GroupDisplayName");
    a.UserKeyName = Str(j, "UserKeyName");
    a.UserName = Str(j, "UserName");
    a.UserDisplayName = Str(j, "UserDisplayName");
    a.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(Int(j, "UserAuthorityType"));
    a.WorkgroupKeyNames = StrList(j, "WorkgroupKeyNames");
    a.LoginKey = Str(j, "LoginKey");
    a.PasswordValidDays = Int(j, "PasswordValidDays");
    a.EncryptionKey = Str(j, "EncryptionKey");
    a.DataAccessAuthority =
        static_cast<OwccUsrDataAccessAuthorityType>(Int(j, "DataAccessAuthority"));
    // The wire key differs from the member's name, and the message for a missing field quotes the
    // wire key.
    a.OrmeliEncryptionKey = Str(j, "ProductEncryptionKey");
}

OccapUAUserListWithLoginStateEntry UserWithLoginStateEntry(const json& u) {
    OccapUAUserListWithLoginStateEntry e;

    // Reuses the checks and the local-time conversion of UserEntry. It also means that
    // NewDeviceNotificationFlag and PasswordChangeRequestFlag must be in the answer, although they
    // are not copied below.
    OccapUAUserListEntry base = UserEntry(u);
    e.UserKeyName = base.UserKeyName;
    e.UserName = base.UserName;
    e.UserDisplayName = base.UserDisplayName;
    e.UserDisplayNameF = base.UserDisplayNameF;
    e.EMail = base.EMail;
    e.UserAuthorityType = base.UserAuthorityType;
    e.LoginState = Bool(u, "LoginState");
    e.LoginInfo = Str(u, "LoginInfo");
    e.ExtraInfo1 = base.ExtraInfo1;
    e.ExtraInfo2 = base.ExtraInfo2;
    e.DataAccessAuthority = base.DataAccessAuthority;
    e.AccountLockFlag = base.AccountLockFlag;
    // The only date here that may be missing or null; LoginState and LoginInfo are required.
    e.LoginDate = OptDate(u, "LoginDate");
    e.IdpNameId = base.IdpNameId;
    e.AllowVantelAccountLoginFlag = base.AllowVantelAccountLoginFlag;
    return e;
}

OccapUAUserListWithUserGrantServiceAuthorityEntry UserWithGrantEntry(const json& u) {
    // UserEntry's demands hold here as well: the account lock flag, IdpNameId and the two request
    // flags must be present even though this record does not take them over.
    OccapUAUserListEntry base = UserEntry(u);

    OccapUAUserListWithUserGrantServiceAuthorityEntry e;
    e.UserKeyName = base.UserKeyName;
    e.UserName = base.UserName;
    e.UserDisplayName = base.UserDisplayName;
    e.UserDisplayNameF = base.UserDisplayNameF;
    e.EMail = base.EMail;
    e.UserAuthorityType = base.UserAuthorityType;
    e.UserGrantServiceAuthority = Bool(u, "UserGrantServiceAuthority");
    e.ExtraInfo1 = base.ExtraInfo1;
    e.ExtraInfo2 = base.ExtraInfo2;
    e.DataAccessAuthority = base.DataAccessAuthority;
    return e;
}

OwccLoginHistoryInfo HistoryEntry(const json& h) {
    OwccLoginHistoryInfo e;

    // Field makes the date required, unlike LoginDate above. The name is given twice because Date
    // sees only the value and needs it for its message.
    e.OperationDate = Date(Field(h, "OperationDate"), "OperationDate");
    e.UserName = Str(h, "UserName");
    e.UserDisplayName = Str(h, "UserDisplayName");
    e.OperationType = static_cast<OwccOperationType>(Int(h, "OperationType"));
    e.ComputerName = Str(h, "ComputerName");
    e.IpAddress = Str(h, "IpAddress");
    return e;
}

OccapUMKeldaUserWithDetail KeldaUserWithDetail(const json& u) {
    // All twelve fields that KeldaUser reads are copied one by one, so a field added there reaches
    // this record only if it is added below too.
    OccapUMKeldaUser k = KeldaUser(u);

    OccapUMKeldaUserWithDetail d;
    d.UserKeyName = k.UserKeyName;
    d.UserName = k.UserName;
    d.UserDisplayName = k.UserDisplayName;
    d.UserDisplayNameF = k.UserDisplayNameF;
    d.EMail = k.EMail;
    d.UserAuthorityType = k.UserAuthorityType;
    d.DataAccessAuthority = k.DataAccessAuthority;
    d.NewDeviceNotificationFlag = k.NewDeviceNotificationFlag;
    d.PasswordChangeRequestFlag = k.PasswordChangeRequestFlag;
    d.AccountLockFlag = k.AccountLockFlag;
    d.IdpNameId = k.IdpNameId;
    d.AllowVantelAccountLoginFlag = k.AllowVantelAccountLoginFlag;
    // The detail fields come from the same JSON object as the user, not from a nested one, and
    // each is required.
    d.OfficeID = Str(u, "OfficeID");
    d.UserType = static_cast<OccapUMTaxAccountantType>(Int(u, "UserType"));
    d.EtaxUserID = Str(u, "EtaxUserID");
    d.LtaxUserID = Str(u, "LtaxUserID");
    d.UserRegistrationNo = Str(u, "UserRegistrationNo");
    return d;
}

OccapUMWorkgroupWithUsers WorkgroupWithUsers(const json& w) {
    OccapUMWorkgroupWithUsers g;

    g.WorkgroupKeyName = Str(w, "WorkgroupKeyName");
    g.WorkgroupName = Str(w, "WorkgroupName");
    g.WorkgroupDisplayName = Str(w, "WorkgroupDisplayName");
    // Users stays unset when the service leaves the array out, and is set to an empty list when
    // the array is empty. The list is filled first and then moved in, which avoids copying the
    // user records.
    if (const json* pUsers = OptArray(w, "Users")) {
        OccapUMKeldaUserList users;
        for (const json& u : *pUsers) users.push_back(KeldaUser(u));
        g.Users = std::move(users);
    }
    return g;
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

}  // namespace occap_wire
