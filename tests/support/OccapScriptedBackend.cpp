// The scripted client backend: recording, answer selection and the rendering
// of arguments as text.
#include "OccapScriptedBackend.h"

#include <cstdio>
#include <utility>

#include "VexoAfx.h"

namespace {

// ---------------------------------------------------------------------------
// Rendering

std::string Text(const OccomString& str) {
    // A null string and an empty one stay distinguishable in the record: the first gives "(null)",
    // the second an empty text.
    return str.IsNull() ? std::string("(null)") : AfxUnicodeToUtf8(str.Value());
}
// Without this overload a bool would be promoted to int and recorded as 1 or 0. A plain char
// pointer would also convert to bool and come out as "true", so text has to be passed as an
// OccomString.
std::string Text(bool b) {
    return b ? "true" : "false";
}
std::string Text(int n) {
    return std::to_string(n);
}
// An unset flag gives "(absent)", the same text as an empty std::optional, so that it cannot be
// mistaken for false.
std::string Text(const OccomOptionalBool& b) {
    return b.HasValue() ? Text(b.Value()) : std::string("(absent)");
}
std::string Text(const OccomDateTime& dt) {
    // The widths pad with zeros, which gives for example "2025-01-31 08:05:09.007". They are
    // minimum widths, so a larger number is printed in full, and snprintf cuts the text at the
    // buffer size.
    char sz[64];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02d %02d:%02d:%02d.%03d", dt.Year, dt.Month, dt.Day,
                  dt.Hour, dt.Minute, dt.Second, dt.Millisecond);
    return sz;
}
std::string Text(const OccapEncryptionKeyBytes& key) {
    static const char kHex[] = "0123456789abcdef";
    std::string str;
    // Each byte gives two lower-case digits, high half first: 0xa3 gives index 10, "a", and then
    // index 3, "3". Small bytes keep their leading zero, so the text is twice as long as the key.
    for (std::uint8_t b : key) {
        str += kHex[b >> 4];
        str += kHex[b & 0x0f];
    }
    return str;
}
// Takes part in overload resolution only for enum types, scoped or not. The record shows the
// number and not the enumerator's name, so renumbering an enum changes the recorded text.
template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
std::string Text(E n) {
    return std::to_string(static_cast<int>(n));
}
// Renders each element with its own Text overload: the ints 1 and 2 give "[1,2]", and an empty
// list gives "[]".
template <class T>
std::string Text(const std::vector<T>& vc) {
    std::string str = "[";
    for (size_t i = 0; i < vc.size(); ++i) {
        if (i) str += ",";
        str += Text(vc[i]);
    }
    return str + "]";
}

// Builds "{Name=value;Name=value}".
class CFields {
public:
    // Returns the object itself so that calls can be chained. The static type of the value selects
    // the Text overload.
    template <class T>
    CFields& operator()(const char* lpName, const T& value) {
        // The text starts as a single "{", so a size above 1 means that a field is already there
        // and a separator is due. Two fields A=1 and B=2 grow from "{A=1" to "{A=1;B=2".
        if (m_str.size() > 1) m_str += ";";
        m_str += lpName;
        m_str += "=";
        m_str += Text(value);
        return *this;
    }
    // Adds the closing brace to a copy and leaves the builder unchanged. With no fields the result
    // is "{}".
    std::string Done() const { return m_str + "}"; }

private:
    // The size test in operator() relies on this start value being exactly one character long.
    std::string m_str = "{";
};

// The chain writes the fields in the order given here, so moving or renaming one changes the text
// that a recorded user argument compares equal to.
std::string Text(const OccapUMKeldaUser& u) {
    return CFields()("UserKeyName", u.UserKeyName)("UserName", u.UserName)("Password", u.Password)(
               "UserDisplayName", u.UserDisplayName)("UserDisplayNameF", u.UserDisplayNameF)(
               "EMail", u.EMail)("UserAuthorityType", u.UserAuthorityType)(
               "DataAccessAuthority", u.DataAccessAuthority)("NewDeviceNotificationFlag",
                                                             u.NewDeviceNotificationFlag)(
               "PasswordChangeRequestFlag", u.PasswordChangeRequestFlag)(
               "AccountLockFlag", u.AccountLockFlag)("IdpNameId", u.IdpNameId)(
               "AllowVantelAccountLoginFlag", u.AllowVantelAccountLoginFlag)
        .Done();
}
std::string Text(const OccapUMKeldaUserDetail& d) {
    return CFields()("OfficeID", d.OfficeID)("UserType", d.UserType)("EtaxUserID", d.EtaxUserID)(
               "LtaxUserID", d.LtaxUserID)("UserRegistrationNo", d.UserRegistrationNo)
        .Done();
}
// Makes the filter of the login history calls readable as one argument, "condition", instead of
// one argument for each field.
std::string Text(const OwcapLoginHistoryFilterCondition& c) {
    return CFields()("DateStart", c.DateStart)("DateEnd", c.DateEnd)("AccountType", c.AccountType)(
               "UserKeyName", c.UserKeyName)
        .Done();
}
// Has to stay below the Text overloads for the structures it is used with. They sit in an unnamed
// namespace, which argument-dependent lookup does not search for types declared outside it, so the
// call in the body finds only overloads declared above this point.
template <class T>
std::string Text(const std::optional<T>& value) {
    return value ? Text(*value) : std::string("(absent)");
}

// Stores an argument twice, as text for simple comparison and as a typed copy in std::any. The
// copy makes the record independent of later changes to the caller's object. T is the declared
// type without const or reference, and a std::any_cast must name exactly that type.
template <class T>
COccapRecordedArg A(const char* lpName, const T& value) {
    return COccapRecordedArg{lpName, Text(value), std::any(value)};
}

// ---------------------------------------------------------------------------
// Answer types and defaults

struct COpInfo {
    const char* m_lpName;
    // An object obtained from typeid lives until the program ends, so keeping its address is fine.
    const std::type_info* m_pType;
    // Builds the answer used when nothing was scripted. Being a function, it makes a fresh value
    // for each call, so calls share no state.
    std::any (*m_pMakeDefault)();
};

// T() value-initializes, so an unscripted bool answer is false, an int is 0 and an enum has the
// value 0.
template <class T>
std::any MakeDefault() {
    return std::any(T());
}
// std::in_place creates an optional that holds an empty list. A default-constructed optional would
// hold no list at all, which is a different answer for the code under test.
template <class T>
std::any MakeEmptyList() {
    return std::any(std::optional<T>(std::in_place));
}
// For operations without output. The empty std::any goes unread, since these operations pass their
// action straight to Leave.
std::any MakeNothing() {
    return std::any();
}

const std::vector<COpInfo>& Operations() {
    // Built once, on first use, and thread-safe as a local static. In each row the type and the
    // factory must agree, because AnswerType reports the first while the operation reads what the
    // second made. A new operation needs a row here, or both scripting and calling it throw.
    static const std::vector<COpInfo> kAnswerTypes = {
        {"Login", &typeid(COccapLoginAnswer), &MakeDefault<COccapLoginAnswer>},
        {"LoginAndChangePassword", &typeid(COccapLoginAnswer), &MakeDefault<COccapLoginAnswer>},
        {"LoginBySSO", &typeid(COccapLoginAnswer), &MakeDefault<COccapLoginAnswer>},
        {"Logout", &typeid(void), &MakeNothing},
        {"LogoutByForce", &typeid(void), &MakeNothing},
        {"CheckLogin", &typeid(COccapCheckLoginAnswer), &MakeDefault<COccapCheckLoginAnswer>},
        {"ExistsLoginCacheInfo", &typeid(bool), &MakeDefault<bool>},
        {"GetLoginCacheInfo", &typeid(COccapLoginAnswer), &MakeDefault<COccapLoginAnswer>},
        {"GetLoginCacheInfoBySSO", &typeid(COccapLoginAnswer), &MakeDefault<COccapLoginAnswer>},
        {"GetUserListWithLoginState", &typeid(std::optional<OccapUAUserListWithLoginState>),
         &MakeEmptyList<OccapUAUserListWithLoginState>},
        {"GetUserList", &typeid(std::optional<OccapUAUserList>), &MakeEmptyList<OccapUAUserList>},
        {"SetUserInfo", &typeid(void), &MakeNothing},
        {"SetUserInfoBySSO", &typeid(void), &MakeNothing},
        {"SetPassword", &typeid(void), &MakeNothing},
        {"InitializeUserInfo", &typeid(void), &MakeNothing},
        {"GetWorkgroupList", &typeid(std::optional<OccapUAWorkgroupList>),
         &MakeEmptyList<OccapUAWorkgroupList>},
        {"GetWorkgroupListByUser", &typeid(std::optional<OccapUAWorkgroupList>),
         &MakeEmptyList<OccapUAWorkgroupList>},
        {"GetUserListByWorkgroupName", &typeid(std::optional<OccapUAUserList>),
         &MakeEmptyList<OccapUAUserList>},
        {"AddWorkgroup", &typeid(void), &MakeNothing},
        {"DeleteWorkgroupAll", &typeid(void), &MakeNothing},
        {"DeleteWorkgroup", &typeid(void), &MakeNothing},
        {"AddWorkgroupUser", &typeid(void), &MakeNothing},
        {"DeleteWorkgroupUser", &typeid(void), &MakeNothing},
        {"DeleteWorkgroupUserFromAllWorkgroup", &typeid(void), &MakeNothing},
        {"SetWorkgroupInfo", &typeid(void), &MakeNothing},
        {"GetPasswordPolicy", &typeid(COccapPasswordPolicyAnswer),
         &MakeDefault<COccapPasswordPolicyAnswer>},
        {"SetPasswordPolicy", &typeid(void), &MakeNothing},
        {"GetSSOSettingsByGroupName", &typeid(COccapSSOSettingsAnswer),
         &MakeDefault<COccapSSOSettingsAnswer>},
        {"GetSSOSettings", &typeid(COccapSSOSettingsAnswer), &MakeDefault<COccapSSOSettingsAnswer>},
        {"SetSSOSettings", &typeid(void), &MakeNothing},
        {"GetUserGrantAppServiceList", &typeid(std::optional<OccapUAUserGrantServiceList>),
         &MakeEmptyList<OccapUAUserGrantServiceList>},
        {"GetUserGrantToolServiceList", &typeid(std::optional<OccapUAUserGrantServiceList>),
         &MakeEmptyList<OccapUAUserGrantServiceList>},
        {"GetUserGrantService", &typeid(COccapUserGrantServiceAnswer),
         &MakeDefault<COccapUserGrantServiceAnswer>},
        {"SetUserGrantService", &typeid(void), &MakeNothing},
        {"GetDataAccessAuthority", &typeid(OwccUsrDataAccessAuthorityType),
         &MakeDefault<OwccUsrDataAccessAuthorityType>},
        {"GetLoginHistoryList", &typeid(std::optional<OwccLoginHistoryInfoList>),
         &MakeEmptyList<OwccLoginHistoryInfoList>},
        {"DeleteLoginHistory", &typeid(int), &MakeDefault<int>},
        {"InitializeUserInfoWithDetail", &typeid(void), &MakeNothing},
        {"UpdateUserInfoWithDetail", &typeid(void), &MakeNothing},
        {"ExportUserWithDetail", &typeid(std::optional<OccapUMKeldaUserWithDetailList>),
         &MakeEmptyList<OccapUMKeldaUserWithDetailList>},
        {"ExportWorkgroupWithUsers", &typeid(std::optional<OccapUMWorkgroupWithUsersList>),
         &MakeEmptyList<OccapUMWorkgroupWithUsersList>},
    };
    return kAnswerTypes;
}

// Looks the name up by exact, case-sensitive comparison. Throwing on an unknown name means that a
// typing error in a test's script shows up at once and not as an answer that is never used.
const COpInfo& FindOperation(const std::string& strOperation) {
    for (const COpInfo& info : Operations()) {
        if (strOperation == info.m_lpName) return info;
    }
    throw std::invalid_argument("COccapScriptedBackend: unknown operation " + strOperation);
}

// What a login delivers of the scripted values: the values 1 to 13 always,
// the IdP name id and the authentication information where that login has them.
void WriteLogin(const COccapLoginAnswer& v, bool bIdpNameId, bool bAuthenticationInfo,
                COccapLoginAnswer& answer) {
    // The two fields are saved before the whole structure is overwritten. A login that does not
    // deliver one of them thus leaves the caller's old value in place instead of clearing it.
    // Login, for example, passes false and true: IdpNameId stays as it was and AuthenticationInfo
    // is replaced.
    const OccomString idpNameId = answer.IdpNameId;
    const OccomString authenticationInfo = answer.AuthenticationInfo;
    answer = v;
    if (!bIdpNameId) answer.IdpNameId = idpNameId;
    if (!bAuthenticationInfo) answer.AuthenticationInfo = authenticationInfo;
}

// Appends the four proxy arguments behind the operation's own, so the three online logins record
// them under the same names and in the same order. The list is taken by value and handed back.
std::vector<COccapRecordedArg> ProxyArgs(const COccapLoginRequest& r,
                                         std::vector<COccapRecordedArg> vcArgs) {
    vcArgs.push_back(A("proxyAddress", r.ProxyAddress));
    vcArgs.push_back(A("proxyUserName", r.ProxyUserName));
    vcArgs.push_back(A("proxyPassword", r.ProxyPassword));
    vcArgs.push_back(A("proxyDomain", r.ProxyDomain));
    return vcArgs;
}

// The arguments of SetUserInfo (and, with the old IdP name id, SetUserInfoBySSO).
std::vector<COccapRecordedArg> ChangeArgs(const COccapUserInfoChange& c, bool bOldIdpNameId,
                                          const OccomString& authenticationInfo) {
    // The names and their order are what ArgNames returns, so they are part of what tests can
    // compare.
    std::vector<COccapRecordedArg> vc = {
        A("loginUser", c.LoginUser),
        A("oldUserName", c.OldUserName),
        A("newUserName", c.NewUserName),
        A("userKeyNameUpdateFlag", c.UserKeyNameUpdateFlag),
        A("newUserDisplayName", c.NewUserDisplayName),
        A("newUserDisplayNameF", c.NewUserDisplayNameF),
        A("newEMail", c.NewEMail),
        A("oldPassword", c.OldPassword),
        A("newPassword", c.NewPassword),
        A("newUserAuthorityType", c.NewUserAuthorityType),
        A("newDataAccessAuthority", c.NewDataAccessAuthority),
        A("newNewDeviceNotificationFlag", c.NewNewDeviceNotificationFlag),
        A("newPasswordChangeRequestFlag", c.NewPasswordChangeRequestFlag),
        A("newAccountLockFlag", c.NewAccountLockFlag)};
    // The extra argument goes in the middle, directly before newIdpNameId, and not at the end.
    // SetUserInfo therefore records 14 + 3 = 17 arguments and SetUserInfoBySSO 18, with the
    // positions shifted from the fifteenth on.
    if (bOldIdpNameId) vc.push_back(A("oldIdpNameId", c.OldIdpNameId));
    vc.push_back(A("newIdpNameId", c.NewIdpNameId));
    vc.push_back(A("newAllowVantelAccountLoginFlag", c.NewAllowVantelAccountLoginFlag));
    vc.push_back(A("authenticationInfo", authenticationInfo));
    return vc;
}

}  // namespace

// ---------------------------------------------------------------------------
// COccapRecordedCall

bool COccapRecordedCall::HasArg(const std::string& strName) const {
    // Gives false for a missing name where Arg and Find throw, so it suits checks that an argument
    // was not passed.
    for (const COccapRecordedArg& arg : m_vcArgs) {
        if (arg.m_strName == strName) return true;
    }
    return false;
}

// Returns a reference into this call's own list, so it is valid only while the call object lives.
// LastCall returns a copy: a reference taken from that temporary dangles after the statement
// unless the copy is kept in a variable.
const COccapRecordedArg& COccapRecordedCall::Find(const std::string& strName) const {
    for (const COccapRecordedArg& arg : m_vcArgs) {
        if (arg.m_strName == strName) return arg;
    }
    // The message names the operation and the argument, so a failing test shows which lookup was
    // wrong.
    throw std::out_of_range(m_strOperation + " has no argument " + strName);
}

// Gives the rendered text only, for example "true" or "(null)". The typed value is reached through
// Find.
const std::string& COccapRecordedCall::Arg(const std::string& strName) const {
    return Find(strName).m_strText;
}

// Keeps the order in which the operation listed its arguments, so entry i here belongs to entry i
// of ArgTexts.
std::vector<std::string> COccapRecordedCall::ArgNames() const {
    std::vector<std::string> vc;
    for (const COccapRecordedArg& arg : m_vcArgs) vc.push_back(arg.m_strName);
    return vc;
}

std::vector<std::string> COccapRecordedCall::ArgTexts() const {
    std::vector<std::string> vc;
    for (const COccapRecordedArg& arg : m_vcArgs) vc.push_back(arg.m_strText);
    return vc;
}

// ---------------------------------------------------------------------------
// Scripting

COccapScriptedBackend::COccapScriptedBackend() = default;
COccapScriptedBackend::~COccapScriptedBackend() = default;

// Gives typeid(void) for operations that deliver nothing, and throws for unknown names as
// FindOperation does.
const std::type_info& COccapScriptedBackend::AnswerType(const std::string& strOperation) {
    return *FindOperation(strOperation).m_pType;
}

// All scripting shown here ends up in this method. One-time actions queue up per operation and are
// used first; the standing action is a single slot that the next one replaces. With two one-time
// failures and a standing success, calls 1 and 2 fail and calls from the third on succeed.
void COccapScriptedBackend::Schedule(const std::string& strOperation, std::any values,
                                     std::exception_ptr pError, bool bValuesBeforeError,
                                     bool bOnce) {
    // Called only for its exception: an unknown name is rejected before anything is stored.
    FindOperation(strOperation);
    CAction action{std::move(values), std::move(pError), bValuesBeforeError};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bOnce) {
        m_mapOnce[strOperation].push_back(std::move(action));
    } else {
        m_mapStanding[strOperation] = std::move(action);
    }
}

// No values and no error means success with the default answer, which Enter fills in. It replaces
// an earlier standing failure, but one-time actions still in the queue run before it.
void COccapScriptedBackend::Succeed(const std::string& strOperation) {
    Schedule(strOperation, std::any(), nullptr, false, false);
}

// Useful in front of a standing failure: the next call succeeds and the ones after it fail.
void COccapScriptedBackend::SucceedOnce(const std::string& strOperation) {
    Schedule(strOperation, std::any(), nullptr, false, true);
}

void COccapScriptedBackend::FailWithCode(const std::string& strOperation, const char* lpCode,
                                         const char* lpMessage) {
    // Null pointers are turned into empty texts before the conversion. The exception takes the
    // code first and the message second.
    Fail(strOperation, OccomException(AfxUtf8ToUnicode(lpCode ? lpCode : ""),
                                      AfxUtf8ToUnicode(lpMessage ? lpMessage : "")));
}

void COccapScriptedBackend::FailWithCodeOnce(const std::string& strOperation, const char* lpCode,
                                             const char* lpMessage) {
    // Same conversion as in FailWithCode, but the failure is queued and used up by a single call.
    FailOnce(strOperation, OccomException(AfxUtf8ToUnicode(lpCode ? lpCode : ""),
                                          AfxUtf8ToUnicode(lpMessage ? lpMessage : "")));
}

// Replaces the previous hook. An empty function switches it off, because Enter tests the hook
// before calling it.
void COccapScriptedBackend::SetHook(std::function<void(const COccapRecordedCall&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

// Clears record, scripts and hook under one lock, so no other thread sees a half-cleared state. A
// call already past the locked part of Enter works on its own copies and still finishes with the
// old action and hook.
void COccapScriptedBackend::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vcCalls.clear();
    m_mapStanding.clear();
    m_mapOnce.clear();
    m_hook = nullptr;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// recording.
std::vector<COccapRecordedCall> COccapScriptedBackend::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vcCalls;
}

// Keeps the order of the calls. The name is not checked against the table, so a misspelled one
// gives an empty list and no exception.
std::vector<COccapRecordedCall> COccapScriptedBackend::CallsOf(
    const std::string& strOperation) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<COccapRecordedCall> vc;
    for (const COccapRecordedCall& call : m_vcCalls) {
        if (call.m_strOperation == strOperation) vc.push_back(call);
    }
    return vc;
}

// Has one entry per call, repeats included, which lets a test compare a whole sequence of
// operations.
std::vector<std::string> COccapScriptedBackend::OperationNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> vc;
    for (const COccapRecordedCall& call : m_vcCalls) vc.push_back(call.m_strOperation);
    return vc;
}

// Also gives 0 for a name that does not exist, so a check for "never called" passes with a typing
// error in it.
size_t COccapScriptedBackend::CallCount(const std::string& strOperation) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const COccapRecordedCall& call : m_vcCalls) {
        if (call.m_strOperation == strOperation) ++n;
    }
    return n;
}

COccapRecordedCall COccapScriptedBackend::LastCall(const std::string& strOperation) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Walks from the newest entry backwards, so the first match is the latest call of that
    // operation.
    for (auto it = m_vcCalls.rbegin(); it != m_vcCalls.rend(); ++it) {
        if (it->m_strOperation == strOperation) return *it;
    }
    throw std::out_of_range("no call of " + strOperation + " was recorded");
}

// Drops only the record. Scripts, the remaining one-time actions and the hook stay, so a test can
// forget its preparation calls and keep its setup.
void COccapScriptedBackend::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vcCalls.clear();
}

// Gives the names in table order, so a test can loop over all operations without a list of its
// own.
std::vector<std::string> COccapScriptedBackend::KnownOperations() {
    std::vector<std::string> vc;
    for (const COpInfo& info : Operations()) vc.push_back(info.m_lpName);
    return vc;
}

// Common entry of every operation: record the call, choose the action, run the hook, then throw or
// hand back the action with its values filled in. One-time actions go before the standing one, and
// without either the call succeeds with the default answer.
COccapScriptedBackend::CAction COccapScriptedBackend::Enter(const std::string& strOperation,
                                                            std::vector<COccapRecordedArg> vcArgs) {
    // Comes first, so that an operation missing from the table throws before it is recorded.
    const COpInfo& info = FindOperation(strOperation);
    COccapRecordedCall call{strOperation, std::move(vcArgs)};
    std::function<void(const COccapRecordedCall&)> hook;
    CAction action;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the outcome is known, so failing calls are counted too. A copy is stored
        // because the hook needs its own: the vector may be cleared or reallocated by another
        // thread once the lock is released.
        m_vcCalls.push_back(call);
        hook = m_hook;
        auto itOnce = m_mapOnce.find(strOperation);
        // The queue is tested for emptiness because its map entry remains after the last action
        // has been taken.
        if (itOnce != m_mapOnce.end() && !itOnce->second.empty()) {
            // Taking from the front uses the actions in the order they were scheduled. The erase
            // is needed as well, since the move leaves an emptied action in its place.
            action = std::move(itOnce->second.front());
            itOnce->second.erase(itOnce->second.begin());
        } else {
            auto itStanding = m_mapStanding.find(strOperation);
            // Copied and not moved, because the standing action has to serve later calls as well.
            if (itStanding != m_mapStanding.end()) action = itStanding->second;
        }
    }
    // Runs after the lock is released, so the hook may call this backend itself, for example Calls
    // or Succeed; std::mutex cannot be locked twice by one thread. The action is already chosen by
    // then, so a script changed in the hook counts from the next call. An exception thrown by the
    // hook leaves through the operation.
    if (hook) hook(call);
    // An ordinary failure ends here, before the operation has touched its output parameters. An
    // error marked as coming after the values passes on and is thrown by Leave.
    if (action.m_pError && !action.m_bValuesBeforeError) std::rethrow_exception(action.m_pError);
    // Also covers an error after the values for which no values were given: the outputs then get
    // the defaults before Leave throws.
    if (!action.m_values.has_value()) action.m_values = info.m_pMakeDefault();
    return action;
}

// Second half of an operation. An error still pending here is one that Enter let through, so
// operations with output parameters call this after writing them. Without an error it does
// nothing.
void COccapScriptedBackend::Leave(const CAction& action) {
    if (action.m_pError) std::rethrow_exception(action.m_pError);
}

// ---------------------------------------------------------------------------
// Login and session

void COccapScriptedBackend::Login(const COccapLoginRequest& r, COccapLoginAnswer& answer) {
    // Records seven arguments: the three of the login itself, then the four proxy values.
    CAction action =
        Enter("Login", ProxyArgs(r, {A("groupName", r.GroupName), A("userName", r.UserName),
                                     A("password", r.Password)}));
    // Login delivers no IdP name id, so the caller's IdpNameId is kept, while AuthenticationInfo
    // is replaced.
    WriteLogin(ValuesOf<COccapLoginAnswer>(action), false, true, answer);
    Leave(action);
}

void COccapScriptedBackend::LoginAndChangePassword(const COccapLoginRequest& r,
                                                   COccapLoginAnswer& answer) {
    // The request's Password is recorded as "oldPassword" here, not as "password" as in Login. A
    // test that looks for the Login name gets the exception from Find.
    CAction action =
        Enter("LoginAndChangePassword",
              ProxyArgs(r, {A("groupName", r.GroupName), A("userName", r.UserName),
                            A("oldPassword", r.Password), A("newPassword", r.NewPassword)}));
    WriteLogin(ValuesOf<COccapLoginAnswer>(action), false, true, answer);
    Leave(action);
}

void COccapScriptedBackend::LoginBySSO(const COccapLoginRequest& r, COccapLoginAnswer& answer) {
    CAction action =
        Enter("LoginBySSO",
              ProxyArgs(r, {A("groupName", r.GroupName), A("samlResponse", r.SamlResponse)}));
    // The only login that passes true for both flags, so it is the only one that hands over a
    // scripted IdpNameId.
    WriteLogin(ValuesOf<COccapLoginAnswer>(action), true, true, answer);
    Leave(action);
}

void COccapScriptedBackend::Logout(const OccomString& authenticationInfo) {
    // The form used by operations without output: the result of Enter goes straight into Leave.
    // With nothing to write in between, it makes no difference to the caller which of the two
    // throws.
    Leave(Enter("Logout", {A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::LogoutByForce(const OccomString& userName,
                                          const OccomString& authenticationInfo) {
    Leave(Enter("LogoutByForce",
                {A("userName", userName), A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                                       const OccomString& authenticationInfo) {
    CAction action = Enter("CheckLogin", {A("authenticationInfo", authenticationInfo)});
    // Both outputs are assigned before Leave, so an error after the values reaches a caller whose
    // variables have already changed.
    const COccapCheckLoginAnswer& v = ValuesOf<COccapCheckLoginAnswer>(action);
    timeoutType = v.Type;
    timeoutMinutes = v.Minutes;
    Leave(action);
}

// The default answer is false, that is, no cached login unless a test scripts one.
bool COccapScriptedBackend::ExistsLoginCacheInfo() {
    CAction action = Enter("ExistsLoginCacheInfo", {});
    // Read before Leave, but if Leave throws the caller gets no return value, so a scripted value
    // is lost in that case.
    const bool bExists = ValuesOf<bool>(action);
    Leave(action);
    return bExists;
}

void COccapScriptedBackend::GetLoginCacheInfo(const COccapLoginRequest& r,
                                              COccapLoginAnswer& answer) {
    CAction action =
        Enter("GetLoginCacheInfo",
              {A("groupName", r.GroupName), A("userName", r.UserName), A("password", r.Password)});
    // Both flags are false: a cached login leaves IdpNameId and AuthenticationInfo as the caller
    // passed them, even if the script sets them. No proxy arguments are recorded either.
    WriteLogin(ValuesOf<COccapLoginAnswer>(action), false, false, answer);
    Leave(action);
}

void COccapScriptedBackend::GetLoginCacheInfoBySSO(const COccapLoginRequest& r,
                                                   COccapLoginAnswer& answer) {
    // The IdP certificate is recorded in this operation only; LoginBySSO does not record it.
    CAction action = Enter("GetLoginCacheInfoBySSO",
                           {A("groupName", r.GroupName), A("idpCertificate", r.IdpCertificate),
                            A("samlResponse", r.SamlResponse)});
    WriteLogin(ValuesOf<COccapLoginAnswer>(action), false, false, answer);
    Leave(action);
}

// ---------------------------------------------------------------------------
// Users

void COccapScriptedBackend::GetUserListWithLoginState(
    std::optional<OccapUAUserListWithLoginState>& list, const OccomString& authenticationInfo,
    const OccapEncryptionKeyBytes& encryptionKey) {
    // The key is recorded as hex text. The list is an output and does not appear among the
    // arguments.
    CAction action =
        Enter("GetUserListWithLoginState",
              {A("authenticationInfo", authenticationInfo), A("encryptionKey", encryptionKey)});
    // Replaces the caller's optional as a whole, so a scripted empty optional also removes a list
    // that was there before.
    list = ValuesOf<std::optional<OccapUAUserListWithLoginState>>(action);
    Leave(action);
}

void COccapScriptedBackend::GetUserList(std::optional<OccapUAUserList>& list,
                                        const OccomString& authenticationInfo) {
    CAction action = Enter("GetUserList", {A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAUserList>>(action);
    Leave(action);
}

void COccapScriptedBackend::SetUserInfo(const COccapUserInfoChange& change,
                                        const OccomString& authenticationInfo) {
    // Passes false, so the change's OldIdpNameId does not show up in the record even when it is
    // set.
    Leave(Enter("SetUserInfo", ChangeArgs(change, false, authenticationInfo)));
}

void COccapScriptedBackend::SetUserInfoBySSO(const COccapUserInfoChange& change,
                                             const OccomString& authenticationInfo) {
    // Passes true, which adds "oldIdpNameId" before "newIdpNameId".
    Leave(Enter("SetUserInfoBySSO", ChangeArgs(change, true, authenticationInfo)));
}

void COccapScriptedBackend::SetPassword(bool loginUser, const OccomString& userName,
                                        const OccomString& oldPassword,
                                        const OccomString& newPassword,
                                        const OccomString& authenticationInfo) {
    // The flag loginUser is recorded as "true" or "false" next to the name, so a test can tell a
    // user's own change from a change to another user.
    Leave(Enter("SetPassword",
                {A("loginUser", loginUser), A("userName", userName), A("oldPassword", oldPassword),
                 A("newPassword", newPassword), A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::InitializeUserInfo(const OccomString& oldUserName,
                                               const OccomString& newUserName,
                                               const OccomString& authenticationInfo) {
    Leave(Enter("InitializeUserInfo", {A("oldUserName", oldUserName), A("newUserName", newUserName),
                                       A("authenticationInfo", authenticationInfo)}));
}

// ---------------------------------------------------------------------------
// Workgroups

void COccapScriptedBackend::GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                                             const OccomString& authenticationInfo) {
    // Unscripted, this delivers an empty list and not an absent one. A test that needs the absent
    // case must script an empty optional.
    CAction action = Enter("GetWorkgroupList", {A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAWorkgroupList>>(action);
    Leave(action);
}

void COccapScriptedBackend::GetWorkgroupListByUser(const OccomString& userName,
                                                   std::optional<OccapUAWorkgroupList>& list,
                                                   const OccomString& authenticationInfo) {
    // The user name is recorded although it plays no part in the answer: the scripted list is the
    // same for every name. A test checks the filter through the recorded argument.
    CAction action = Enter("GetWorkgroupListByUser",
                           {A("userName", userName), A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAWorkgroupList>>(action);
    Leave(action);
}

void COccapScriptedBackend::GetUserListByWorkgroupName(const OccomString& workgroupName,
                                                       std::optional<OccapUAUserList>& list,
                                                       const OccomString& authenticationInfo) {
    CAction action =
        Enter("GetUserListByWorkgroupName",
              {A("workgroupName", workgroupName), A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAUserList>>(action);
    Leave(action);
}

void COccapScriptedBackend::AddWorkgroup(const OccomString& workgroupName,
                                         const OccomString& workgroupDisplayName,
                                         const OccomString& authenticationInfo) {
    // Changes nothing in the scripted lists. A workgroup added here appears in GetWorkgroupList
    // only if a test scripts it there.
    Leave(Enter("AddWorkgroup",
                {A("workgroupName", workgroupName), A("workgroupDisplayName", workgroupDisplayName),
                 A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::DeleteWorkgroupAll(const OccomString& authenticationInfo) {
    // A separate operation name, so deleting everything cannot be confused in the record with
    // DeleteWorkgroup, which also carries a workgroup name.
    Leave(Enter("DeleteWorkgroupAll", {A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::DeleteWorkgroup(const OccomString& workgroupName,
                                            const OccomString& authenticationInfo) {
    Leave(Enter("DeleteWorkgroup",
                {A("workgroupName", workgroupName), A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::AddWorkgroupUser(const OccomString& workgroupName,
                                             const OccomString& userName,
                                             const OccomString& authenticationInfo) {
    Leave(Enter("AddWorkgroupUser", {A("workgroupName", workgroupName), A("userName", userName),
                                     A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::DeleteWorkgroupUser(const OccomString& workgroupName,
                                                const OccomString& userName,
                                                const OccomString& authenticationInfo) {
    Leave(Enter("DeleteWorkgroupUser", {A("workgroupName", workgroupName), A("userName", userName),
                                        A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::DeleteWorkgroupUserFromAllWorkgroup(
    const OccomString& userName, const OccomString& authenticationInfo) {
    // Records the user name alone; DeleteWorkgroupUser records the workgroup name as well.
    Leave(Enter("DeleteWorkgroupUserFromAllWorkgroup",
                {A("userName", userName), A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::SetWorkgroupInfo(const OccomString& workgroupName,
                                             const OccomString& newWorkgroupDisplayName,
                                             const OccomString& authenticationInfo) {
    Leave(Enter("SetWorkgroupInfo", {A("workgroupName", workgroupName),
                                     A("newWorkgroupDisplayName", newWorkgroupDisplayName),
                                     A("authenticationInfo", authenticationInfo)}));
}

// ---------------------------------------------------------------------------
// Group settings, grants, data access, login history

void COccapScriptedBackend::GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                                              int& accountLockInputErrorCount,
                                              bool& newDeviceNotification,
                                              OccomString& newDeviceNotificationEmail1,
                                              OccomString& newDeviceNotificationEmail2,
                                              const OccomString& authenticationInfo) {
    CAction action = Enter("GetPasswordPolicy", {A("authenticationInfo", authenticationInfo)});
    const COccapPasswordPolicyAnswer& v = ValuesOf<COccapPasswordPolicyAnswer>(action);
    // The six outputs are copied one by one, so a field added to the answer type reaches callers
    // only with a further line here. They are written before Leave, so they are also set when an
    // error follows the values.
    passwordHistoryCount = v.PasswordHistoryCount;
    passwordExpiryMonth = v.PasswordExpiryMonth;
    accountLockInputErrorCount = v.AccountLockInputErrorCount;
    newDeviceNotification = v.NewDeviceNotification;
    newDeviceNotificationEmail1 = v.NewDeviceNotificationEmail1;
    newDeviceNotificationEmail2 = v.NewDeviceNotificationEmail2;
    Leave(action);
}

void COccapScriptedBackend::SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                                              int accountLockInputErrorCount,
                                              bool newDeviceNotification,
                                              const OccomString& newDeviceNotificationEmail1,
                                              const OccomString& newDeviceNotificationEmail2,
                                              const OccomString& authenticationInfo) {
    // Uses the names of the outputs of GetPasswordPolicy, so what was read and what was saved can
    // be compared name by name.
    Leave(Enter("SetPasswordPolicy", {A("passwordHistoryCount", passwordHistoryCount),
                                      A("passwordExpiryMonth", passwordExpiryMonth),
                                      A("accountLockInputErrorCount", accountLockInputErrorCount),
                                      A("newDeviceNotification", newDeviceNotification),
                                      A("newDeviceNotificationEmail1", newDeviceNotificationEmail1),
                                      A("newDeviceNotificationEmail2", newDeviceNotificationEmail2),
                                      A("authenticationInfo", authenticationInfo)}));
}

bool COccapScriptedBackend::GetSSOSettingsByGroupName(
    const OccomString& groupName, const OccomString& proxyAddress, const OccomString& proxyUserName,
    const OccomString& proxyPassword, const OccomString& proxyDomain, bool& useSSO,
    OccomString& issuer, OccomString& url, OccomString& certKey) {
    // Takes a group name and the proxy values and has no authenticationInfo argument, unlike
    // GetSSOSettings.
    CAction action = Enter("GetSSOSettingsByGroupName",
                           {A("groupName", groupName), A("proxyAddress", proxyAddress),
                            A("proxyUserName", proxyUserName), A("proxyPassword", proxyPassword),
                            A("proxyDomain", proxyDomain)});
    const COccapSSOSettingsAnswer& v = ValuesOf<COccapSSOSettingsAnswer>(action);
    // The outputs are written whatever Delivered says, so with a false return they hold the
    // scripted values and not the caller's old ones.
    useSSO = v.UseSSO;
    issuer = v.Issuer;
    url = v.Url;
    certKey = v.CertKey;
    Leave(action);
    // Reached only if Leave did not throw, so a scripted error takes precedence over the return
    // value.
    return v.Delivered;
}

void COccapScriptedBackend::GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url,
                                           OccomString& certKey,
                                           const OccomString& authenticationInfo) {
    CAction action = Enter("GetSSOSettings", {A("authenticationInfo", authenticationInfo)});
    // Shares its answer type with GetSSOSettingsByGroupName, but Delivered has no effect here
    // because nothing is returned. The two are scripted separately under their own names.
    const COccapSSOSettingsAnswer& v = ValuesOf<COccapSSOSettingsAnswer>(action);
    useSSO = v.UseSSO;
    issuer = v.Issuer;
    url = v.Url;
    certKey = v.CertKey;
    Leave(action);
}

void COccapScriptedBackend::SetSSOSettings(bool useSSO, const OccomString& issuer,
                                           const OccomString& url, const OccomString& certKey,
                                           const OccomString& authenticationInfo) {
    Leave(Enter("SetSSOSettings",
                {A("useSSO", useSSO), A("issuer", issuer), A("url", url), A("certKey", certKey),
                 A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::GetUserGrantAppServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    CAction action =
        Enter("GetUserGrantAppServiceList", {A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAUserGrantServiceList>>(action);
    Leave(action);
}

void COccapScriptedBackend::GetUserGrantToolServiceList(
    std::optional<OccapUAUserGrantServiceList>& list, const OccomString& authenticationInfo) {
    CAction action =
        Enter("GetUserGrantToolServiceList", {A("authenticationInfo", authenticationInfo)});
    list = ValuesOf<std::optional<OccapUAUserGrantServiceList>>(action);
    Leave(action);
}

void COccapScriptedBackend::GetUserGrantService(
    const OccomString& serviceKeyName, OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
    OwccUsrUserAuthorityTypeList& userAuthorityTypeList, OccomStringList& workgroupKeyNameList,
    OccomStringList& userKeyNameList,
    std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
    const OccomString& authenticationInfo) {
    CAction action = Enter("GetUserGrantService", {A("serviceKeyName", serviceKeyName),
                                                   A("authenticationInfo", authenticationInfo)});
    const COccapUserGrantServiceAnswer& v = ValuesOf<COccapUserGrantServiceAnswer>(action);
    // The five outputs come from one scripted answer, so a test sets them together. What it leaves
    // out has the answer type's default and overwrites the caller's value.
    ugsSetting = v.UgsSetting;
    userAuthorityTypeList = v.UserAuthorityTypeList;
    workgroupKeyNameList = v.WorkgroupKeyNameList;
    userKeyNameList = v.UserKeyNameList;
    userList = v.UserList;
    Leave(action);
}

void COccapScriptedBackend::SetUserGrantService(
    const OccomString& serviceKeyName, OccapUAUserGrantServiceAuthoritySetting ugsSetting,
    const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
    const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
    const OccomStringList& addWorkgroupKeyNameList, const OccomStringList& delWorkgroupKeyNameList,
    const OccomStringList& addUserKeyNameList, const OccomStringList& delUserKeyNameList,
    const OccomString& authenticationInfo) {
    // The lists to add and to remove are separate arguments. An empty one is recorded as "[]" and
    // not left out, so a test can check that nothing was to be removed.
    Leave(Enter(
        "SetUserGrantService",
        {A("serviceKeyName", serviceKeyName), A("ugsSetting", ugsSetting),
         A("addUserAuthorityTypeList", addUserAuthorityTypeList),
         A("delUserAuthorityTypeList", delUserAuthorityTypeList),
         A("addWorkgroupKeyNameList", addWorkgroupKeyNameList),
         A("delWorkgroupKeyNameList", delWorkgroupKeyNameList),
         A("addUserKeyNameList", addUserKeyNameList), A("delUserKeyNameList", delUserKeyNameList),
         A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::GetDataAccessAuthority(
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, const OccomString& authenticationInfo) {
    CAction action = Enter("GetDataAccessAuthority", {A("authenticationInfo", authenticationInfo)});
    // Without a script this is the enum value 0, whether or not an enumerator with that value
    // exists.
    dataAccessAuthority = ValuesOf<OwccUsrDataAccessAuthorityType>(action);
    Leave(action);
}

std::optional<OwccLoginHistoryInfoList> COccapScriptedBackend::GetLoginHistoryList(
    const OwcapLoginHistoryFilterCondition& condition, const OccomString& authenticationInfo) {
    CAction action = Enter("GetLoginHistoryList", {A("condition", condition),
                                                   A("authenticationInfo", authenticationInfo)});
    // Leave comes first here because the list is the return value: when an error is thrown there
    // is no way to hand values over with it. An error scheduled after the values thus acts like an
    // ordinary failure.
    Leave(action);
    return ValuesOf<std::optional<OwccLoginHistoryInfoList>>(action);
}

int COccapScriptedBackend::DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                                              const OccomString& authenticationInfo) {
    CAction action = Enter("DeleteLoginHistory", {A("condition", condition),
                                                  A("authenticationInfo", authenticationInfo)});
    // As in GetLoginHistoryList, the error is thrown before the number is read. Without a script
    // the result is 0.
    Leave(action);
    return ValuesOf<int>(action);
}

// ---------------------------------------------------------------------------
// OccapUserManage

void COccapScriptedBackend::InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                                         const OccomString& newUserName,
                                                         const OccomString& authenticationInfo) {
    // Has the same arguments as InitializeUserInfo but its own name, so the record shows which of
    // the two was called.
    Leave(Enter("InitializeUserInfoWithDetail",
                {A("oldUserName", oldUserName), A("newUserName", newUserName),
                 A("authenticationInfo", authenticationInfo)}));
}

void COccapScriptedBackend::UpdateUserInfoWithDetail(
    const OccomString& oldUserName, const OccomString& oldPassword,
    const std::optional<OccapUMKeldaUser>& user, bool userKeyNameUpdateFlag,
    const std::optional<OccapUMKeldaUserDetail>& userDetail,
    const OccomString& authenticationInfo) {
    // The user and the detail are optional: each is recorded as "(absent)" or as its fields in
    // braces. The typed copies hold the std::optional itself, so a std::any_cast has to name the
    // optional and not the structure inside it.
    Leave(Enter("UpdateUserInfoWithDetail",
                {A("oldUserName", oldUserName), A("oldPassword", oldPassword), A("user", user),
                 A("userKeyNameUpdateFlag", userKeyNameUpdateFlag), A("userDetail", userDetail),
                 A("authenticationInfo", authenticationInfo)}));
}

std::optional<OccapUMKeldaUserWithDetailList> COccapScriptedBackend::ExportUserWithDetail(
    const OccomStringList& userNameList, const OccomString& authenticationInfo) {
    CAction action = Enter("ExportUserWithDetail", {A("userNameList", userNameList),
                                                    A("authenticationInfo", authenticationInfo)});
    // Thrown before the return value is built, so no list comes with an error. An unscripted call
    // returns an empty list, whatever names were asked for.
    Leave(action);
    return ValuesOf<std::optional<OccapUMKeldaUserWithDetailList>>(action);
}

std::optional<OccapUMWorkgroupWithUsersList> COccapScriptedBackend::ExportWorkgroupWithUsers(
    const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) {
    CAction action = Enter(
        "ExportWorkgroupWithUsers",
        {A("workgroupNameList", workgroupNameList), A("authenticationInfo", authenticationInfo)});
    // Same order as in ExportUserWithDetail: the error first, then the list as return value.
    Leave(action);
    return ValuesOf<std::optional<OccapUMWorkgroupWithUsersList>>(action);
}

// ---------------------------------------------------------------------------
// Installing

COccapBackendScope::COccapBackendScope(std::shared_ptr<OccapClientBackend> pBackend)
    : m_pPrevious(OccapSetClientBackend(std::move(pBackend))) {}

// Puts back the backend that was installed when the scope began. Nested scopes must therefore end
// in reverse order, or an outer backend that is already finished would be installed again.
COccapBackendScope::~COccapBackendScope() {
    OccapSetClientBackend(std::move(m_pPrevious));
}

// Creates the backend and installs it in one step. Members are initialized in the order of their
// declaration, so m_pBackend has to be declared before m_scope. Destruction runs the other way
// round: the previous backend is back in place before this object gives up its own pointer.
COccapScriptedBackendScope::COccapScriptedBackendScope()
    : m_pBackend(std::make_shared<COccapScriptedBackend>()), m_scope(m_pBackend) {}
