/*
 * Answers JSON requests by operation name. Handle finds the name in a table, checks the body, the
 * opening hours and, where the entry asks for it, the session, then runs the handler; a refusal
 * thrown on the way becomes a status, a code and a message. The field readers and text checks at
 * the top throw on bad input, so a handler goes on with values that have the right form. User
 * changes are worked out on a row read beforehand and checked again inside the store's
 * transaction, where the row and its event are written together. CCall carries the request, the
 * session's owner and the event texts between these steps.
 */
#include "AuthService.h"

#include "AnswerWriter.h"
#include "Encoding.h"
#include "LoginHistory.h"
#include "Metrics.h"
#include "NameForm.h"
#include "ServiceLog.h"
#include "ServiceCodes.h"
#include "TimeText.h"
#include "Validation.h"

#include "OccapSaml.h"
#include "SsoLog.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <set>
#include <tuple>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

// Bounds group, user and workgroup names, the user name typed at a login, and also a service key,
// so a new value here moves several rules at once.
const size_t kMaxName = 64;
const size_t kMaxDisplay = 128;
const size_t kMaxIdp = 256;
const size_t kMaxComputer = 256;
// In bytes, and tested before the certificate check runs, so an oversized text is refused without
// being looked into.
const size_t kMaxCertKey = 16384;

// --- request field readers: a missing or mistyped field is EOWCC_INVALID_DATA

const json& Field(const json& j, const char* lpName) {
    // The result is a reference into j, which has to outlive it. A field that is present but null
    // is handed back like another value, and the caller decides whether null is allowed. On a
    // value that is not an object, find gives end, so that is refused as a missing field.
    auto it = j.find(lpName);
    if (it == j.end()) Refuse(EOWCC_INVALID_DATA);
    return *it;
}

std::string Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) Refuse(EOWCC_INVALID_DATA);
    return v.get<std::string>();
}

// Absent and null both come back as no value, while an empty text is a value of its own.
// OpSetPasswordPolicy rests on that difference: no value keeps a stored address, an empty text
// clears it.
std::optional<std::string> OptStr(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) Refuse(EOWCC_INVALID_DATA);
    return it->get<std::string>();
}

bool Bool(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_boolean()) Refuse(EOWCC_INVALID_DATA);
    return v.get<bool>();
}

int64_t Int(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    // The type is tested, not the amount: 3 passes, while 3.0 and 3e0 are parsed as floating point
    // and refused. Without the test the conversion below would silently cut off a fraction.
    if (!v.is_number_integer()) Refuse(EOWCC_INVALID_DATA);
    return v.get<int64_t>();
}

// Compares in 64 bits and returns the matching allowed value, so 4294967297 is refused rather than
// cut down to 1. The function can end without a return because Refuse leaves by an exception.
int Enum(const json& j, const char* lpName, std::initializer_list<int> rcAllowed) {
    int64_t v = Int(j, lpName);
    for (int a : rcAllowed)
        if (v == a) return a;
    Refuse(EOWCC_INVALID_DATA);
}

std::vector<std::string> StrList(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) Refuse(EOWCC_INVALID_DATA);
    std::vector<std::string> rc;
    for (const auto& e : v) {
        // One entry of another type refuses the whole list. An empty list passes, and repeated
        // entries are kept; callers that must not see them go through UniqueNames.
        if (!e.is_string()) Refuse(EOWCC_INVALID_DATA);
        rc.push_back(e.get<std::string>());
    }
    return rc;
}

// A list of names taken once each, in the order first given: a name repeated
// a hundred thousand times must not cost a hundred thousand answers.
std::vector<std::string> UniqueNames(std::vector<std::string> rcNames) {
    // The set keeps a copy and the move happens only after the insert, so the moved text is not
    // read again. The list b, a, b gives b, a. Names are compared byte for byte: two spellings of
    // one user both stay, which is why the exports also drop repeats by id.
    std::set<std::string> seen;
    std::vector<std::string> rc;
    for (auto& n : rcNames)
        if (seen.insert(n).second) rc.push_back(std::move(n));
    return rc;
}

// What one answer may hold: its lists' entries (users, workgroups, history
// entries), nested or not. Past it the request is refused before the
// answer is built.
const size_t kMaxAnswerEntries = 100000;

// The limit itself is allowed: 100000 entries pass and 100001 are refused.
void RefuseOverBound(size_t nEntries) {
    if (nEntries > kMaxAnswerEntries) Refuse(EOWCC_INVALID_DATA);
}

std::vector<int> TierList(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) Refuse(EOWCC_INVALID_DATA);
    std::vector<int> rc;
    for (const auto& e : v) {
        if (!e.is_number_integer()) Refuse(EOWCC_INVALID_DATA);
        int64_t t = e.get<int64_t>();
        // The test relies on the administrator's constant being the lowest tier and the general
        // one the highest. It is made on the 64-bit value, before the cast to int could change it.
        if (t < AUTHORITY_ADMINISTRATOR || t > AUTHORITY_GENERAL) Refuse(EOWCC_INVALID_DATA);
        rc.push_back(static_cast<int>(t));
    }
    return rc;
}

// --- the service's rules on texts

void CheckGroupName(const std::string& s) {
    // These checks differ in the code they throw as well as in their limits. LoadGroupCounted
    // recognises a malformed group name by this very code, so changing it here changes what is
    // counted as guessing there.
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_GROUPNAME_DATA);
}
void CheckUserName(const std::string& s) {
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_USERNAME_DATA);
}
// A new or renamed user's name as it will be stored: plain, in NFKC form.
std::string NewUserName(const std::string& s) {
    // Checked before and after normalising, because NFKC can lengthen a text (one ligature
    // character becomes two letters) and a result that came out empty has to fail the lower limit
    // of 1. What is returned is the form to store, so callers must keep this value and not the one
    // they passed in.
    CheckUserName(s);
    if (!IsPlainName(s)) Refuse(EOWCC_INVALID_USERNAME_DATA);
    std::string n = NormalizedName(s);
    CheckUserName(n);
    return n;
}
void CheckDisplayName(const std::string& s) {
    if (!IsFreeText(s, kMaxDisplay)) Refuse(EOWCC_INVALID_USERDISPLAYNAME_DATA);
}
void CheckDisplayNameF(const std::string& s) {
    if (!IsFreeText(s, kMaxDisplay)) Refuse(EOWCC_INVALID_USERDISPLAYNAME_F_DATA);
}
void CheckEmail(const std::string& s) {
    if (!IsEmail(s)) Refuse(EOWCC_INVALID_EMAIL_DATA);
}
// Besides our own name rule, a stored IdP name id must be one that the SAML
// verifier can hand out as a NameID, or its user could never log in by SSO.
void CheckIdp(const std::string& s) {
    // An empty text means that the user has no name id and is accepted. Users without one are
    // passed over when an SSO login looks for its user, so several of them can exist in a group.
    if (s.empty()) return;
    if (!IsNameText(s, 1, kMaxIdp) || !OccapCheckSamlNameId(s).Ok())
        Refuse(EOWCC_INVALID_IDPNAMEID_DATA);
}
void CheckWorkgroupName(const std::string& s) {
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_WORKGROUPNAME_DATA);
}
void CheckWorkgroupDisplayName(const std::string& s) {
    if (!IsFreeText(s, kMaxDisplay)) Refuse(EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA);
}
void CheckServiceKey(const std::string& s) {
    bool ok = !s.empty() && s.size() <= kMaxName;
    // The cast matters: isalnum is undefined for negative values, which bytes above 127 would be
    // where char is signed. The key's length is counted in bytes.
    for (char c : s)
        ok =
            ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    if (!ok) Refuse(EOWCC_INVALID_SERVICEKEYNAME_DATA);
}
std::string ComputerName(const json& req) {
    std::string s = Str(req, "ComputerName");
    // The computer's name is what StartSession remembers a device by, so unlike a display name it
    // must not be empty.
    if (s.empty() || !IsFreeText(s, kMaxComputer)) Refuse(EOWCC_INVALID_DATA);
    return s;
}
void CheckPasswordData(const std::string& s, size_t nMax) {
    // Looks at the form only: not empty, within nMax bytes, printable ASCII. Length minimum,
    // character classes, likeness to the user's name and the history are left to SetNewPassword.
    if (s.empty() || s.size() > nMax || !IsPrintableAscii(s)) Refuse(EOWCC_INVALID_PASSWORD_DATA);
}

// Tests the form without decoding. Blanks and line breaks are skipped in the count but still use
// up nMax. "QUI=" has 4 characters with 1 pad and passes, "QUI" has 3 and fails, and "QQ=A" fails
// because a letter follows the padding.
bool IsBase64Text(const std::string& s, size_t nMax) {
    if (s.empty() || s.size() > nMax) return false;
    size_t nChars = 0, nPad = 0;
    for (char c : s) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++nPad;
            ++nChars;
            continue;
        }
        if (nPad > 0) return false;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
        ++nChars;
    }
    return nChars > 0 && nChars % 4 == 0 && nPad <= 2;
}

bool StartsWithNoCase(const std::string& s, const char* lpPrefix) {
    size_t n = std::strlen(lpPrefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != lpPrefix[i]) return false;
    return true;
}

// The hours are minutes of the day in UTC. A negative bound means that no hours are set, and equal
// bounds mean the whole day; both count as open.
[[nodiscard]] bool ServiceOpenAt(int nFrom, int nTo, int64_t nNow) {
    if (nFrom < 0 || nTo < 0) return true;
    int minute = MinuteOfDayUtc(nNow);
    if (nFrom == nTo) return true;
    // The start belongs to the window and the end does not: 540 to 1080 is open from 09:00 up to
    // and including 17:59. When the start is the later one, as in 1320 to 360, the last line
    // applies: minute 1380 (23:00) is open, 359 is open, 360 is closed.
    if (nFrom < nTo) return minute >= nFrom && minute < nTo;
    return minute >= nFrom || minute < nTo;  // the window crosses midnight
}

// Whether the arrays and objects of a JSON text nest at most nMax deep
// (brackets inside strings do not count).
[[nodiscard]] bool NestsAtMost(const std::string& lpText, int nMax) {
    // One pass over the text, before a tree is built from it. It judges depth only and leaves
    // broken JSON to the parser. The escaped flag covers exactly one character, so in "a\"[" the
    // quote does not end the string and the bracket is not counted.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : lpText) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Raised first and compared after: with nMax 32 the 32nd open bracket passes and the
            // 33rd ends the scan.
            if (++depth > nMax) return false;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets can take the depth below zero and let more opening ones
            // through later. That does no harm to the limit, since the parser stops at the first
            // surplus bracket and refuses the text.
            --depth;
        }
    }
    return true;
}

void CheckGroupState(const CGroupRow& g) {
    // A state other than these two passes. Authenticate calls this for a group that is not active
    // and adds its own refusal after it, for the states that have no code here.
    if (g.m_nState == GROUP_INACTIVE) Refuse(EOWCC_INACTIVE_GROUP);
    if (g.m_nState == GROUP_MERGED) Refuse(EOWCC_MERGED_GROUP);
}

// A user's record changed between the read a change was built on and its
// transaction: the change is taken again on the record as it is then.
struct CChangedMeanwhile {};
// Counts the first try too: ChangeUser and OpSetPassword give up with CStoreBusy when the fifth
// try also meets a changed record.
constexpr int kChangeAttempts = 5;

// Everything of a user's row but what logins write (the last login, the
// count of wrong entries): a change built on a read holds only while these
// are as read.
bool SameBesidesLogins(const CUserRow& a, const CUserRow& b) {
    // The lambda ties references to the fields, so nothing is copied for the comparison.
    // CommitUserChange writes the whole row it prepared; a column of CUserRow that is missing from
    // this list could be changed by another request and then be overwritten without notice. The
    // columns left out are put right there by hand.
    auto key = [](const CUserRow& u) {
        return std::tie(
            u.m_nId, u.m_nGroupId, u.m_strKeyName, u.m_strUserName, u.m_strDisplayName,
            u.m_strDisplayNameF, u.m_strEMail, u.m_nAuthorityType, u.m_nDataAccessAuthority,
            u.m_bNewDeviceNotificationFlag, u.m_bPasswordChangeRequestFlag, u.m_bAccountLockFlag,
            u.m_strIdpNameId, u.m_bAllowVantelAccountLoginFlag, u.m_strPasswordHash,
            u.m_nPasswordChangedAt, u.m_strEncryptionKey, u.m_strOfficeID, u.m_nUserType,
            u.m_strEtaxUserID, u.m_strLtaxUserID, u.m_strUserRegistrationNo);
    };
    return key(a) == key(b);
}

std::string Hex(const unsigned char* p, size_t n) {
    // sodium_bin2hex writes two digits a byte and a closing zero byte, so the buffer has one place
    // more, which is dropped afterwards. Six bytes need 13 places and give 12 digits.
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

// "unknown:" and 12 hex digits of a hash keyed by a secret of this process.
std::string UnknownNameTag(const std::string& lpName) {
    // Made on first use, once even when several threads arrive together, and kept until the
    // process ends. The same name therefore gives the same tag within a run, while tags of
    // different runs or instances cannot be matched with each other.
    static const std::string key = [] {
        std::string k(crypto_generichash_KEYBYTES, '\0');
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    unsigned char h[6];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(lpName.data()),
                       lpName.size(), reinterpret_cast<const unsigned char*>(key.data()),
                       key.size());
    return "unknown:" + Hex(h, sizeof h);
}

}  // namespace

// --- helpers shared with the commands: Encoding's, under the names callers know

std::string CAuthService::RandomBytes(size_t n) {
    // The namespace in front is needed: without it the name would mean this method, which would
    // call itself for ever. The same holds for the four forwarders below.
    return vexoauthd::RandomBytes(n);
}

std::string CAuthService::RandomKeyName() {
    return vexoauthd::RandomKeyName();
}

std::string CAuthService::Base64(const std::string& lpBytes) {
    return vexoauthd::Base64(lpBytes);
}

bool CAuthService::DecodeBase64(const std::string& lpText, std::string& strBytes) {
    return vexoauthd::DecodeBase64(lpText, strBytes);
}

std::string CAuthService::HashToken(const std::string& lpToken) {
    return vexoauthd::HashToken(lpToken);
}

// Gives the first rule that is broken, or no value when the password passes; it does not throw, so
// SetNewPassword turns the result into a refusal. The form is tested first, and as only printable
// ASCII gets past it, the byte counts below are character counts.
std::optional<EServiceCode> CAuthService::CheckPasswordRules(const CServiceSettings& settings,
                                                             const std::string& lpUserName,
                                                             const std::string& lpPassword) {
    if (lpPassword.empty() ||
        lpPassword.size() > static_cast<size_t>(settings.m_nPasswordMaxLength) ||
        !IsPrintableAscii(lpPassword))
        return EOWCC_INVALID_PASSWORD_DATA;
    if (lpPassword.size() < static_cast<size_t>(settings.m_nPasswordMinLength))
        return EOWCC_PASSWORD_LENGTH_ERROR;
    bool lower = false, upper = false, digit = false, other = false;
    for (char c : lpPassword) {
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            other = true;
    }
    // The flags add up as 0 or 1 each. "abc123" has lower-case letters and digits and counts 2, so
    // it fails when the settings ask for 3 classes; "Abc123" counts 3 and passes.
    if (lower + upper + digit + other < settings.m_nPasswordMinCharacterClasses)
        return EOWCC_PASSWORD_COMPLEXITY_ERROR;
    // Compared with letter case put aside, so "Bob-2000" is refused for the user "bob-2000". The
    // caller must pass the name the user will have after the change, not the old one.
    std::string a = lpPassword, b = lpUserName;
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::tolower(c); });
    if (a == b) return EOWCC_PASSWORD_SAME_AS_USERNAME;
    return std::nullopt;
}

// --- dispatch

CAuthService::CAuthService(CAuthStore& store, const CServiceSettings& settings,
                           CPasswordHasher& hasher)
    : m_store(store),
      m_settings(settings),
      m_hasher(hasher),
      m_events(store, settings.m_nSecurityEventRetentionDays),
      m_throttle(store, settings, m_events) {}

// The first value says whether Handle authenticates the caller before the handler runs; where it
// is false, the handler must not use call.m_ctx. The third is what HashesPassword reports. An
// operation that changes data also has to be listed in ChangeEvent, or it leaves no event.
const std::map<std::string, CAuthService::SOperation>& CAuthService::Table() {
    constexpr bool kHashes = true;
    static const std::map<std::string, SOperation> table = {
        {"Login", {false, &CAuthService::OpLogin, kHashes}},
        {"LoginAndChangePassword", {false, &CAuthService::OpLoginAndChangePassword, kHashes}},
        {"LoginBySSO", {false, &CAuthService::OpLoginBySSO}},
        {"CheckLogin", {true, &CAuthService::OpCheckLogin}},
        {"Logout", {true, &CAuthService::OpLogout}},
        {"LogoutByForce", {true, &CAuthService::OpLogoutByForce}},
        {"GetUserListWithLoginState", {true, &CAuthService::OpGetUserListWithLoginState}},
        {"GetUserList", {true, &CAuthService::OpGetUserList}},
        {"SetUserInfo", {true, &CAuthService::OpSetUserInfo, kHashes}},
        {"SetUserInfoBySSO", {true, &CAuthService::OpSetUserInfoBySSO, kHashes}},
        {"SetPassword", {true, &CAuthService::OpSetPassword, kHashes}},
        {"InitializeUserInfo", {true, &CAuthService::OpInitializeUserInfo, kHashes}},
        {"InitializeUserInfoWithDetail",
         {true, &CAuthService::OpInitializeUserInfoWithDetail, kHashes}},
        {"UpdateUserInfoWithDetail", {true, &CAuthService::OpUpdateUserInfoWithDetail, kHashes}},
        {"ExportUserWithDetail", {true, &CAuthService::OpExportUserWithDetail}},
        {"GetWorkgroupList", {true, &CAuthService::OpGetWorkgroupList}},
        {"GetWorkgroupListByUser", {true, &CAuthService::OpGetWorkgroupListByUser}},
        {"GetUserListByWorkgroupName", {true, &CAuthService::OpGetUserListByWorkgroupName}},
        {"AddWorkgroup", {true, &CAuthService::OpAddWorkgroup}},
        {"DeleteWorkgroupAll", {true, &CAuthService::OpDeleteWorkgroupAll}},
        {"DeleteWorkgroup", {true, &CAuthService::OpDeleteWorkgroup}},
        {"AddWorkgroupUser", {true, &CAuthService::OpAddWorkgroupUser}},
        {"DeleteWorkgroupUser", {true, &CAuthService::OpDeleteWorkgroupUser}},
        {"DeleteWorkgroupUserFromAllWorkgroup",
         {true, &CAuthService::OpDeleteWorkgroupUserFromAllWorkgroup}},
        {"SetWorkgroupInfo", {true, &CAuthService::OpSetWorkgroupInfo}},
        {"ExportWorkgroupWithUsers", {true, &CAuthService::OpExportWorkgroupWithUsers}},
        {"GetPasswordPolicy", {true, &CAuthService::OpGetPasswordPolicy}},
        {"SetPasswordPolicy", {true, &CAuthService::OpSetPasswordPolicy}},
        {"GetSSOSettingsByGroupName", {false, &CAuthService::OpGetSSOSettingsByGroupName}},
        {"GetSSOSettings", {true, &CAuthService::OpGetSSOSettings}},
        {"SetSSOSettings", {true, &CAuthService::OpSetSSOSettings}},
        {"GetUserGrantAppServiceList", {true, &CAuthService::OpGetUserGrantAppServiceList}},
        {"GetUserGrantToolServiceList", {true, &CAuthService::OpGetUserGrantToolServiceList}},
        {"GetUserGrantService", {true, &CAuthService::OpGetUserGrantService}},
        {"SetUserGrantService", {true, &CAuthService::OpSetUserGrantService}},
        {"GetDataAccessAuthority", {true, &CAuthService::OpGetDataAccessAuthority}},
        {"GetLoginHistoryList", {true, &CAuthService::OpGetLoginHistoryList}},
        {"DeleteLoginHistory", {true, &CAuthService::OpDeleteLoginHistory}},
    };
    return table;
}

std::vector<std::string> CAuthService::Operations() {
    std::vector<std::string> rc;
    for (const auto& [name, op] : Table()) rc.push_back(name);
    return rc;
}

bool CAuthService::HashesPassword(const std::string& lpOperation) {
    auto it = Table().find(lpOperation);
    // An unknown operation gives false and no error; refusing it is left to Handle.
    return it != Table().end() && it->second.m_bHashes;
}

std::string CRequestContext::Header(const std::string& lpName) const {
    // Names are compared without regard to letter case, and the first match wins. A missing header
    // and an empty one both give an empty text, so a caller cannot tell them apart.
    for (const auto& [name, value] : m_rcHeaders)
        if (strcasecmp(name.c_str(), lpName.c_str()) == 0) return value;
    return {};
}

CReply CAuthService::Handle(const std::string& lpOperation, const std::string& lpBody,
                            const std::string& lpBearer, const std::string& lpPeer) {
    // For callers that have an address but no headers. The context is a local that the other
    // overload only points to, which is enough because the whole request is answered before this
    // returns.
    CRequestContext request{lpPeer, {}};
    return Handle(lpOperation, lpBody, lpBearer, request);
}

CReply CAuthService::Handle(const std::string& lpOperation, const std::string& lpBody,
                            const std::string& lpBearer, const CRequestContext& request) {
    const std::string& lpPeer = request.m_strPeer;
    CReply reply;
    // Lives outside the try block because handlers set the wait through call.m_nRetryAfter and
    // then throw: the call is gone by the time refuse builds the answer, while this variable still
    // holds the seconds.
    int64_t nRetryAfter = 0;
    // Fills in the reply from the code's own entry, so the status, the code and the message belong
    // together. The text of a caught exception does not go into the answer.
    auto refuse = [&](EServiceCode code) {
        const SServiceCode& c = GetServiceCode(code);
        reply.m_nStatus = c.m_nHttpStatus;
        reply.m_strCode = c.m_lpCode;
        reply.m_body = json{{"code", c.m_lpCode}, {"message", c.m_lpMessage}};
        reply.m_nRetryAfterSeconds = nRetryAfter;
        return reply;
    };
    auto it = Table().find(lpOperation);
    // An unknown name is answered before the body is looked at.
    if (it == Table().end()) return refuse(EOWCOM_UNEXPECT_ERROR);
    try {
        // No request nests deeper than a few levels; a deeply nested body
        // would cost tens of times its size as a JSON tree.
        if (!NestsAtMost(lpBody, 32)) Refuse(EOWCC_INVALID_DATA);
        // An empty body stands for an empty object, so an operation without fields can be called
        // with no body at all. The parser is told not to throw; a broken text gives a discarded
        // value, caught in the next line together with a top-level array, text or number. Handlers
        // can thus take call.m_req to be an object.
        json req = lpBody.empty() ? json::object() : json::parse(lpBody, nullptr, false);
        if (req.is_discarded() || !req.is_object()) Refuse(EOWCC_INVALID_DATA);
        // Comes before the session is looked up and holds for logins as well: during maintenance
        // or outside the hours no session is read, touched or ended by a request.
        CheckServiceOpen();
        CCall call{req, lpPeer, {}, nRetryAfter, {}, {}, {}, &request, {}, lpOperation, {}, false};
        if (it->second.m_bNeedsSession) {
            call.m_ctx = Authenticate(lpBearer);
            // Every request but the time-out check counts as activity. Times
            // are in seconds: a session seen this second is not written
            // again, which spares a synchronous commit per request.
            int64_t now = NowSeconds();
            if (lpOperation != "CheckLogin" && call.m_ctx.m_session.m_nLastSeenAt != now)
                m_store.TouchSession(call.m_ctx.m_session.m_nId, now);
        }
        // The handler may change call as it goes: what it leaves in m_strWrittenAnswer and
        // m_bChangeRecorded decides the steps below.
        reply.m_body = (this->*(it->second.m_fn))(call);
        // A handler answers in one of two ways: it returns JSON, or it writes the text into
        // m_strWrittenAnswer and returns null. The text wins when there is one. Null with no text
        // becomes an empty object, so the client still gets JSON.
        if (!call.m_strWrittenAnswer.empty())
            reply.m_strWrittenBody = std::move(call.m_strWrittenAnswer);
        else if (reply.m_body.is_null())
            reply.m_body = json::object();
        // A change made through CommitChange has stored its event already, and recording it here
        // would double it. For an operation that ChangeEvent does not know, such as a plain list,
        // this does nothing.
        if (!call.m_bChangeRecorded) RecordChange(lpOperation, call);
        return reply;
    } catch (const CRefusal& r) {
        // The order of the handlers counts: json::exception is a std::exception, so below the
        // general handler a badly typed request would be answered as an internal error.
        return refuse(r.Code());
    } catch (const json::exception&) {
        return refuse(EOWCC_INVALID_DATA);
    } catch (const CStoreError&) {
        CMetrics::Get().StoreError();
        return refuse(EOWCC_INTERNAL_SERVER_ERROR);
    } catch (const std::exception&) {
        return refuse(EOWCC_INTERNAL_SERVER_ERROR);
    }
}

void CAuthService::CheckServiceOpen() {
    // Asks the store at each request instead of keeping the state in this object, so all instances
    // follow the same record. When both reasons hold, maintenance is the one named.
    CProductState st = m_store.GetProductState();
    if (st.m_bMaintenance) Refuse(EOWCC_ON_MAINTENANCE);
    if (!ServiceOpenAt(st.m_nHoursFrom, st.m_nHoursTo, NowSeconds())) Refuse(EOWCC_SERVICE_CLOSED);
}

bool CAuthService::IsSessionLive(const CSessionRow& s, int64_t nNow) const {
    // Both limits must still have time left, and reaching one ends the session: with an idle limit
    // of 1800 seconds a session last seen 1799 seconds ago is live and one seen 1800 seconds ago
    // is not. Activity moves the first limit but not the second, which runs from the login.
    return nNow - s.m_nLastSeenAt < m_settings.m_nSessionIdleTimeoutSeconds &&
           nNow - s.m_nCreatedAt < m_settings.m_nSessionAbsoluteTimeoutSeconds;
}

CSessionContext CAuthService::Authenticate(const std::string& lpBearer) {
    // Gives the session with its user and group, or throws. The length is limited before the token
    // is hashed. The store knows a token only by its hash, so the lookup hashes what the client
    // sent; a missing, overlong or unknown token gets the same code.
    if (lpBearer.empty() || lpBearer.size() > 256) Refuse(EOWCC_NOT_LOGIN);
    // The session, its user and its group in one read.
    auto found = m_store.FindSessionWithOwners(HashToken(lpBearer));
    if (!found) Refuse(EOWCC_NOT_LOGIN);
    // Points into found, so it must not be used once the parts of found are moved out at the end.
    const CSessionRow* session = &found->m_session;
    int64_t now = NowSeconds();
    if (!IsSessionLive(*session, now)) {
        // Under the store's lock, so that a concurrent sweep does not record
        // the same time-out again.
        bool bEnded = false;
        m_store.Transact([&] {
            // A request that finds the row gone leaves bEnded false and records nothing, but is
            // refused all the same.
            if (!m_store.FindSessionByTokenHash(session->m_strTokenHash)) return;
            m_store.DeleteSession(session->m_nId);
            bEnded = true;
        });
        if (bEnded) RecordTimeouts({*session}, now);
        Refuse(EOWCC_NOT_LOGIN);
    }
    // Handlers take the group from the context and the caller's authority from the user row, so
    // the two have to belong together; a session for which they do not counts as no login.
    if (found->m_user.m_nGroupId != found->m_group.m_nId) Refuse(EOWCC_NOT_LOGIN);
    // Locking an account or deactivating a group ends its sessions where it
    // is done; a session that slipped past that (a login at the same moment,
    // a store from before) ends at its next request rather than waiting.
    if (found->m_user.m_bAccountLockFlag || found->m_group.m_nState != GROUP_ACTIVE) {
        m_store.DeleteSession(session->m_nId);
        // Throws the group's own code when the group is inactive or merged. A locked account in an
        // active group passes through it to the plain "not logged in" below. Either way the
        // session is deleted first.
        CheckGroupState(found->m_group);
        Refuse(EOWCC_NOT_LOGIN);
    }
    CSessionContext ctx;
    ctx.m_session = std::move(found->m_session);
    ctx.m_user = std::move(found->m_user);
    ctx.m_group = std::move(found->m_group);
    return ctx;
}

void CAuthService::RequireAdministrator(const CCall& call) {
    // Judges by the user row read together with the session for this very request, so an authority
    // taken away no longer counts at the user's next request, without a new login.
    if (call.m_ctx.m_user.m_nAuthorityType != AUTHORITY_ADMINISTRATOR)
        Refuse(EOWCC_INVALID_OPERATION);
}

// A name as typed finds its own spelling first (names stored before names
// were normalised stay addressable as they are), else its NFKC form.
std::optional<CUserRow> CAuthService::FindUserByTypedName(int64_t nGroupId,
                                                          const std::string& lpName) {
    auto u = m_store.FindUserByName(nGroupId, lpName);
    if (u) return u;
    std::string n = NormalizedName(lpName);
    // An empty normal form cannot name anybody, and one equal to what was typed has just been
    // searched for; both spare the second lookup.
    if (n.empty() || n == lpName) return std::nullopt;
    return m_store.FindUserByName(nGroupId, n);
}

CGroupRow CAuthService::LoadGroupForLogin(const std::string& lpGroupName) {
    // Throws one of three kinds of refusal: a malformed name, an unknown group, or a group whose
    // state allows no login. LoadGroupCounted tells them apart by their codes.
    CheckGroupName(lpGroupName);
    auto group = m_store.FindGroupByName(lpGroupName);
    if (!group) {
        std::string n = NormalizedName(lpGroupName);
        if (!n.empty() && n != lpGroupName) group = m_store.FindGroupByName(n);
    }
    if (!group) Refuse(EOWCC_GROUP_NOT_FOUND);
    CheckGroupState(*group);
    return *group;
}

CUserRow CAuthService::FindUser(int64_t nGroupId, const std::string& lpName) {
    // A malformed name and an unknown one get different codes. Callers pass the group of their own
    // session, so a name that exists only in another group is simply not found.
    CheckUserName(lpName);
    auto u = FindUserByTypedName(nGroupId, lpName);
    if (!u) Refuse(EOWCC_USER_NOT_FOUND);
    return *u;
}

// Inside the transaction that writes the name: another instance (or thread)
// may have given it to another user since the first check.
void CAuthService::CheckNameFree(int64_t nGroupId, const CUserRow& user) {
    // The row passed in already carries the new name but must not be written yet. The stored row
    // is read further down to see whether the name changes at all; after UpdateUser both would be
    // equal and the look-alike test would be skipped. The user's own row is told from others by
    // its id.
    auto other = m_store.FindUserByName(nGroupId, user.m_strUserName);
    if (other && other->m_nId != user.m_nId) Refuse(EOWCC_USER_ALREADY_EXIST);
    // A name the user holds already keeps, even beside a stored look-alike.
    auto stored = m_store.FindUserById(user.m_nId);
    if (stored && stored->m_strUserName == user.m_strUserName) return;
    if (IsUserNameLookAlikeTaken(m_store, nGroupId, user.m_strUserName, user.m_nId))
        Refuse(EOWCC_USER_ALREADY_EXIST);
}

CWorkgroupRow CAuthService::FindWorkgroup(int64_t nGroupId, const std::string& lpName) {
    CheckWorkgroupName(lpName);
    auto w = m_store.FindWorkgroupByName(nGroupId, lpName);
    if (!w) Refuse(EOWCC_WORKGROUP_NOT_FOUND);
    return *w;
}

void CAuthService::WriteHistory(const CUserRow& user, EHistoryOperation eOperation,
                                int nAccountType, const std::string& lpComputer,
                                const std::string& lpPeer, int64_t nNow) {
    // Callers do this inside the transaction that starts or ends the session, so the entry and the
    // session's change are kept or dropped together.
    CHistoryRow h = HistoryEntry(user, eOperation, nAccountType, lpComputer, lpPeer, nNow);
    m_store.InsertHistory(h);
}

int CAuthService::EndSessions(const CUserRow& user, const std::string& lpPeer, int64_t nNow,
                              int64_t nKeepSessionId) {
    // To be called inside a transaction. It removes the user's sessions except nKeepSessionId; 0
    // keeps none. A session that has run out is removed too, but without a logout entry and
    // uncounted. Of three sessions, one of them run out, with 0 as the kept id, all three go and
    // the result is 2. The address written is that of the request that ends them.
    int nEnded = 0;
    for (const auto& s : m_store.ListSessionsOfUser(user.m_nId)) {
        if (s.m_nId == nKeepSessionId) continue;
        if (IsSessionLive(s, nNow)) {
            WriteHistory(user, HISTORY_LOGOUT, s.m_nAccountType, s.m_strComputerName, lpPeer, nNow);
            ++nEnded;
        }
        m_store.DeleteSession(s.m_nId);
    }
    return nEnded;
}

void CAuthService::RecordForcedLogout(const std::string& lpGroupName, const std::string& lpUserName,
                                      const std::string& lpPeer, int nEnded, const char* lpReason,
                                      const std::string& lpActor) {
    // Nothing is recorded when no live session was ended, so callers need not test the count
    // themselves. This writes the event on its own; code inside CommitChange takes
    // ForcedLogoutEvent and StageEvent instead.
    if (nEnded == 0) return;
    m_events.Record(ForcedLogoutEvent(lpGroupName, lpUserName, lpPeer, nEnded, lpReason, lpActor));
}

CSecurityEventRow CAuthService::ForcedLogoutEvent(const std::string& lpGroupName,
                                                  const std::string& lpUserName,
                                                  const std::string& lpPeer, int nEnded,
                                                  const char* lpReason,
                                                  const std::string& lpActor) const {
    CSecurityEventRow e;
    e.m_strKind = kEventForcedLogout;
    e.m_strGroupName = lpGroupName;
    e.m_strUserName = lpUserName;
    e.m_strAddress = lpPeer;
    e.m_strReason = lpReason;
    e.m_strActor = lpActor;
    e.m_strDetail = "sessions=" + std::to_string(nEnded);
    return e;
}

// Checks the policy and the history, hashes, and updates the row in memory;
// the caller writes the row and the history entry.
void CAuthService::SetNewPassword(CUserRow& user, const CGroupRow& group,
                                  const std::string& lpPassword, int64_t nNow) {
    // Works on the row in memory, and the name in it must already be the new one when the same
    // change renames the user. The rules come before the history because they cost next to
    // nothing, while each history entry costs a full password verification.
    if (auto code = CheckPasswordRules(m_settings, user.m_strUserName, lpPassword)) Refuse(*code);
    // The history count covers the current password and the ones before it.
    if (group.m_nPasswordHistoryCount > 0) {
        // With a history count of 3 the new password is tried against the current hash and 2 older
        // ones. With 0 this block is skipped, and even the current password may be set again.
        if (!user.m_strPasswordHash.empty() && m_hasher.Verify(user.m_strPasswordHash, lpPassword))
            Refuse(EOWCC_PASSWORD_HISTORY_ERROR);
        for (const auto& h :
             m_store.ListPasswordHistory(user.m_nId, group.m_nPasswordHistoryCount - 1))
            if (m_hasher.Verify(h, lpPassword)) Refuse(EOWCC_PASSWORD_HISTORY_ERROR);
    }
    std::string hash;
    // The hash goes into a local first, so a failure leaves the row as it was.
    if (!m_hasher.Hash(lpPassword, hash)) Refuse(EOWCC_INTERNAL_SERVER_ERROR);
    user.m_strPasswordHash = hash;
    user.m_nPasswordChangedAt = nNow;
}

json CAuthService::UserJson(const CUserRow& u) {
    // Used for the user lists, the exports, the members of a workgroup and the grant view, so a
    // field added here appears in each of them. The password hash and the encryption key are not
    // included. A time of 0 means that it has not happened and is given as an empty text instead
    // of a date in 1970.
    return json{
        {"UserKeyName", u.m_strKeyName},
        {"UserName", u.m_strUserName},
        {"UserDisplayName", u.m_strDisplayName},
        {"UserDisplayNameF", u.m_strDisplayNameF},
        {"EMail", u.m_strEMail},
        {"UserAuthorityType", u.m_nAuthorityType},
        {"ExtraInfo1", u.m_nLastLoginAt ? FormatUtc(u.m_nLastLoginAt) : ""},
        {"ExtraInfo2", u.m_nPasswordChangedAt ? FormatUtc(u.m_nPasswordChangedAt) : ""},
        {"DataAccessAuthority", u.m_nDataAccessAuthority},
        {"NewDeviceNotificationFlag", u.m_bNewDeviceNotificationFlag},
        {"PasswordChangeRequestFlag", u.m_bPasswordChangeRequestFlag},
        {"AccountLockFlag", u.m_bAccountLockFlag},
        {"IdpNameId", u.m_strIdpNameId},
        {"AllowVantelAccountLoginFlag", u.m_bAllowVantelAccountLoginFlag},
    };
}

// --- security events

CGroupRow CAuthService::LoadGroupCounted(CCall& call, const std::string& lpGroupName) {
    // Adds to LoadGroupForLogin what a failed attempt leaves behind: an event with the cause and,
    // for a name that is unknown or malformed, a count in the throttle. Operations open to callers
    // without a session load their group through this.
    try {
        return LoadGroupForLogin(lpGroupName);
    } catch (const CRefusal& r) {
        bool bUnknown = r.Code() == EOWCC_GROUP_NOT_FOUND;
        bool bBadName = r.Code() == EOWCC_INVALID_GROUPNAME_DATA;
        LoginFailed(call, lpGroupName, "", r.Code(),
                    bUnknown   ? "unknown_group"
                    : bBadName ? "bad_group_name"
                               : "group_state");
        // Trying group names is guessing too; a group's state is not.
        if (bUnknown || bBadName)
            call.m_nRetryAfter = m_throttle.Failed(call.m_strPeer, lpGroupName, "");
        // The same refusal goes on to Handle, so the client gets the group's own code, together
        // with the wait that the throttle may have set just above.
        throw;
    }
}

void CAuthService::LoginFailed(const CCall& call, const std::string& lpGroupName,
                               const std::string& lpUserName, EServiceCode eCode,
                               const std::string& lpCause) {
    // The code is what the client sees; the finer cause is kept in the event only. The user name
    // is stored as given, which is why CountWrongPassword masks a name that matches no account
    // before it comes here.
    CSecurityEventRow e;
    e.m_strKind = kEventLoginFailed;
    e.m_strGroupName = lpGroupName;
    e.m_strUserName = lpUserName;
    e.m_strAddress = call.m_strPeer;
    e.m_strReason = ServiceCodeText(eCode);
    e.m_strDetail = lpCause;
    m_events.Record(e);
}

void CAuthService::AccountLocked(const CCall& call, const std::string& lpGroupName,
                                 const std::string& lpUserName, const std::string& lpReason,
                                 const std::string& lpActor) {
    // For a lock that is already committed. An administrator's lock goes another way:
    // CommitUserChange stages the LockedEvent within its transaction and counts the metric
    // afterwards.
    CMetrics::Get().Lockout(lpReason);
    m_events.Record(LockedEvent(call, lpGroupName, lpUserName, lpReason, lpActor));
}

CSecurityEventRow CAuthService::LockedEvent(const CCall& call, const std::string& lpGroupName,
                                            const std::string& lpUserName,
                                            const std::string& lpReason,
                                            const std::string& lpActor) const {
    CSecurityEventRow e;
    e.m_strKind = kEventAccountLocked;
    e.m_strGroupName = lpGroupName;
    e.m_strUserName = lpUserName;
    e.m_strAddress = call.m_strPeer;
    e.m_strReason = lpReason;
    e.m_strActor = lpActor;
    return e;
}

// The event of every change that an administrator's request makes.
// Self-service changes (LoginUser true) are the user's own, not an
// administrator's.
std::optional<CSecurityEventRow> CAuthService::ChangeEvent(const std::string& lpOperation,
                                                           const CCall& call) const {
    // The names are those of the operation table. LogoutByForce is not among them, as it records a
    // forced-logout event of its own.
    static const std::set<std::string> kChanges = {"SetUserInfo",
                                                   "SetUserInfoBySSO",
                                                   "SetPassword",
                                                   "InitializeUserInfo",
                                                   "InitializeUserInfoWithDetail",
                                                   "UpdateUserInfoWithDetail",
                                                   "AddWorkgroup",
                                                   "DeleteWorkgroupAll",
                                                   "DeleteWorkgroup",
                                                   "AddWorkgroupUser",
                                                   "DeleteWorkgroupUser",
                                                   "DeleteWorkgroupUserFromAllWorkgroup",
                                                   "SetWorkgroupInfo",
                                                   "SetPasswordPolicy",
                                                   "SetSSOSettings",
                                                   "SetUserGrantService",
                                                   "DeleteLoginHistory"};
    if (!kChanges.count(lpOperation)) return std::nullopt;
    auto self = call.m_req.find("LoginUser");
    // Only a LoginUser that is present and true keeps the event back. A request where it is
    // missing or not a boolean is recorded as an administrator's.
    if (self != call.m_req.end() && self->is_boolean() && self->get<bool>()) return std::nullopt;
    CSecurityEventRow e;
    e.m_strKind = kEventAdminChange;
    e.m_strGroupName = call.m_ctx.m_group.m_strName;
    // This text and the detail are set by the handler, before its transaction or within it; the
    // event is built after the change has run, so both places are early enough. They stay empty
    // where a change concerns no single user.
    e.m_strUserName = call.m_strEventUser;
    e.m_strAddress = call.m_strPeer;
    e.m_strReason = lpOperation;
    e.m_strActor = call.m_ctx.m_user.m_strUserName;
    e.m_strDetail = call.m_strEventDetail;
    return e;
}

void CAuthService::RecordChange(const std::string& lpOperation, const CCall& call) {
    if (auto e = ChangeEvent(lpOperation, call)) m_events.Record(*e);
}

// The change and its events commit together: an event never tells of a
// change that was rolled back, and the write costs the store one sync.
void CAuthService::CommitChange(CCall& call, const std::function<void()>& fnChange) {
    // An exception from fnChange leaves through here with the transaction undone and the change
    // not marked as recorded, which is how a refusal or CChangedMeanwhile gets back to the
    // handler. The event is made after fnChange because the change may fill in the event's texts,
    // as InitializeSeat and OpDeleteLoginHistory do.
    m_store.Transact([&] {
        // A transaction run again starts afresh.
        call.m_rcEventsInChange.clear();
        fnChange();
        if (auto e = ChangeEvent(call.m_strOperation, call)) StageEvent(call, *e);
    });
    // Reached only when the transaction went through. The mark stops Handle from recording the
    // change a second time, and the staged events are announced now because until the commit they
    // could still have been undone.
    call.m_bChangeRecorded = true;
    for (const auto& e : call.m_rcEventsInChange) m_events.Logged(e);
}

void CAuthService::StageEvent(CCall& call, CSecurityEventRow row) {
    // Belongs inside the transaction of CommitChange, which empties the list at the start and
    // announces what is in it at the end. The row is stored before it is moved into the list.
    m_events.Store(row);
    call.m_rcEventsInChange.push_back(std::move(row));
}

// A session that timed out, at the time it did.
void CAuthService::RecordTimeouts(const std::vector<CSessionRow>& rcSessions, int64_t nNow) {
    for (const auto& s : rcSessions) {
        int64_t idleAt = s.m_nLastSeenAt + m_settings.m_nSessionIdleTimeoutSeconds;
        int64_t absoluteAt = s.m_nCreatedAt + m_settings.m_nSessionAbsoluteTimeoutSeconds;
        CSecurityEventRow e;
        // The time-out is dated at the limit that was reached first, not at the moment somebody
        // noticed. Last seen at 1000 with an idle limit of 600, created at 0 with an absolute
        // limit of 5000 and found at 2000, a session is recorded at 1600 with the reason "idle".
        // The current time is the upper bound, so no event lies in the future.
        e.m_nAt = std::min({idleAt, absoluteAt, nNow});
        e.m_strKind = kEventSessionTimeout;
        try {
            // The names are an extra: where the group or user is gone, or the store fails at this
            // read, the event is recorded with the name left empty.
            if (auto g = m_store.FindGroupById(s.m_nGroupId)) e.m_strGroupName = g->m_strName;
            if (auto u = m_store.FindUserById(s.m_nUserId)) e.m_strUserName = u->m_strUserName;
        } catch (const CStoreError&) {
        }
        e.m_strAddress = s.m_strIpAddress;
        e.m_strReason = idleAt <= absoluteAt ? "idle" : "absolute";
        e.m_strDetail = "ComputerName=" + s.m_strComputerName;
        m_events.Record(e);
    }
}

// --- logins

json CAuthService::StartSession(CUserRow& user, const CGroupRow& group,
                                const std::string& lpComputer, const std::string& lpPeer,
                                int nAccountType, int64_t nNow,
                                const std::function<void(CUserRow&)>& fnRecheck) {
    std::string tokenBytes = RandomBytes(32);
    // 32 bytes give 43 characters without padding. The length macro also counts the closing zero
    // byte, so the buffer has 44 places and is cut back to 43 below.
    std::string token(sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                      '\0');
    sodium_bin2base64(token.data(), token.size(),
                      reinterpret_cast<const unsigned char*>(tokenBytes.data()), 32,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    token.resize(std::strlen(token.c_str()));
    sodium_memzero(tokenBytes.data(), tokenBytes.size());

    CSessionRow s;
    // Only the hash goes into the row. The token itself leaves in the answer and nowhere else, so
    // a lost token cannot be read back from the store.
    s.m_strTokenHash = HashToken(token);
    s.m_strLoginKey = RandomKeyName();
    s.m_nUserId = user.m_nId;
    s.m_nGroupId = group.m_nId;
    s.m_nCreatedAt = nNow;
    s.m_nLastSeenAt = nNow;
    s.m_strComputerName = lpComputer;
    s.m_strIpAddress = lpPeer;
    s.m_nAccountType = nAccountType;

    json workgroups = json::array();
    std::vector<CSessionRow> expired;
    // Read before the commit: once the session is kept, nothing that can fail
    // may turn the answer into an error.
    const CProductState st = m_store.GetProductState();
    const int64_t nUserId = user.m_nId;
    m_store.Transact([&] {
        workgroups = json::array();  // a transaction may run again after a conflict
        // The account as it is under the store's lock: a lock, a new password
        // or a new authority answered meanwhile holds for this login, and the
        // login writes only its own columns, never the record it read.
        auto stored = m_store.FindUserById(nUserId);
        if (!stored)
            Refuse(nAccountType == ACCOUNT_SSO ? EOWCC_INVALID_SAML_RESPONSE
                                               : EOWCC_INVALID_PASSWORD);
        // Runs on the stored row before the login writes anything: by throwing it refuses the
        // login and undoes the transaction. It may also write, as the password login does when it
        // replaces the hash and ends the old sessions. It must therefore stay ahead of
        // InsertSession, or the new session would be ended with the old ones.
        fnRecheck(*stored);
        // The caller's row is replaced by the stored one, including what the recheck changed in
        // it. The answer below and the caller's later events use this fresh row.
        user = *stored;
        int64_t idleBefore = nNow - m_settings.m_nSessionIdleTimeoutSeconds;
        int64_t createdBefore = nNow - m_settings.m_nSessionAbsoluteTimeoutSeconds;
        // A login also sweeps out sessions that have run out, not just this user's. They are
        // listed before they are deleted because their rows are needed for the events recorded
        // after the commit.
        expired = m_store.ListExpiredSessions(idleBefore, createdBefore);
        m_store.DeleteExpiredSessions(idleBefore, createdBefore);
        user.m_nFailedCount = 0;
        user.m_nLastLoginAt = nNow;
        m_store.RecordLogin(user.m_nId, nNow);
        m_store.InsertSession(s);
        WriteHistory(user, HISTORY_LOGIN, nAccountType, lpComputer, lpPeer, nNow);
        // A computer is remembered at its first login whether or not a message is sent. Turning
        // the notification on later therefore brings no message for computers already known.
        if (!m_store.HasDevice(user.m_nId, lpComputer)) {
            m_store.AddDevice(user.m_nId, lpComputer, nNow);
            if (group.m_bNewDeviceNotification && user.m_bNewDeviceNotificationFlag) {
                for (const auto* to : {&group.m_strNewDeviceNotificationEmail1,
                                       &group.m_strNewDeviceNotificationEmail2}) {
                    if (to->empty()) continue;
                    // Queued in the login's own transaction, so a login that is undone leaves no
                    // message behind. Each address that is set gets a message of its own.
                    COutboxRow o;
                    o.m_nGroupId = group.m_nId;
                    o.m_nCreatedAt = nNow;
                    o.m_strTo = *to;
                    o.m_strSubject = "New device login: " + user.m_strUserName;
                    o.m_strBody = "User " + user.m_strUserName + " of group " + group.m_strName +
                                  " logged in from a new computer \"" + lpComputer + "\" (" +
                                  lpPeer + ") at " + FormatUtc(nNow) + ".";
                    m_store.InsertOutbox(o);
                }
            }
        }
        for (const auto& w : m_store.ListWorkgroupsOfUser(user.m_nId))
            workgroups.push_back(w.m_strKeyName);
    });
    RecordTimeouts(expired, nNow);

    // -1 says that no expiry applies: the group has none set, or the login came by SSO.
    int validDays = -1;
    if (group.m_nPasswordExpiryMonth > 0 && nAccountType == ACCOUNT_PASSWORD) {
        int64_t expiry = AddMonths(user.m_nPasswordChangedAt, group.m_nPasswordExpiryMonth);
        // Full days, rounded down: with 129600 seconds (36 hours) left the client is told 1, and
        // below 86400 seconds it is told 0. A login that changed the password has just set
        // m_nPasswordChangedAt to now, so the days start anew.
        validDays = static_cast<int>(std::max<int64_t>(0, (expiry - nNow) / 86400));
    }
    return json{
        {"GroupKeyName", group.m_strKeyName},
        {"GroupName", group.m_strName},
        {"GroupDisplayName", group.m_strDisplayName},
        {"UserKeyName", user.m_strKeyName},
        {"UserName", user.m_strUserName},
        {"UserDisplayName", user.m_strDisplayName},
        {"UserAuthorityType", user.m_nAuthorityType},
        {"WorkgroupKeyNames", workgroups},
        {"LoginKey", s.m_strLoginKey},
        {"PasswordValidDays", validDays},
        {"EncryptionKey", Base64(user.m_strEncryptionKey)},
        {"DataAccessAuthority", user.m_nDataAccessAuthority},
        {"ProductEncryptionKey", Base64(st.m_strProductKey)},
        {"SessionToken", token},
    };
}

void CAuthService::CountWrongPassword(const CCall& call, const CGroupRow& group,
                                      const std::optional<CUserRow>& user,
                                      const std::string& lpGroupName, const std::string& lpUserName,
                                      const char* lpCause) {
    // Does the whole bookkeeping of a wrong entry and returns; the refusal itself is thrown by the
    // caller. Three records are kept: the account's own count, which can lock it, the event, and
    // the throttle's count by address and names. The last two are also made for unknown users and
    // accounts already locked.
    const int64_t now = NowSeconds();
    bool bLockedNow = false;
    int nEnded = 0;
    if (user && !user->m_bAccountLockFlag) {
        // The count and the lock only, on the row as it is now.
        m_store.Transact([&] {
            // The transaction may run again, so what an earlier run set has to be taken back
            // first.
            bLockedNow = false;
            nEnded = 0;
            auto fresh = m_store.FindUserById(user->m_nId);
            if (!fresh) return;
            // With a limit of 5 and 4 failures stored, this entry makes 5 and locks the account. A
            // limit of 0 means that failures are counted but lock nothing.
            int failed = fresh->m_nFailedCount + 1;
            bool locked = fresh->m_bAccountLockFlag;
            if (group.m_nAccountLockInputErrorCount > 0 &&
                failed >= group.m_nAccountLockInputErrorCount) {
                // False when another request locked the account since the row was read. Sessions
                // are then not ended again, and no second lock event is written.
                bLockedNow = !locked;
                locked = true;
            }
            m_store.SetLoginFailures(fresh->m_nId, failed, locked);
            // A locked account keeps no session open.
            if (bLockedNow) nEnded = EndSessions(*fresh, call.m_strPeer, now);
        });
    }
    // A password typed into the name field must not be kept: a name that
    // is no account's is written as a keyed hash (the same within this
    // run, so repeats still show).
    LoginFailed(call, lpGroupName, user ? lpUserName : UnknownNameTag(lpUserName),
                EOWCC_INVALID_PASSWORD, lpCause);
    if (bLockedNow) {
        AccountLocked(call, lpGroupName, lpUserName, "failed_logins", "");
        RecordForcedLogout(group.m_strName, user->m_strUserName, call.m_strPeer, nEnded,
                           kLogoutAccountLocked, "");
    }
    // The wrong entry is kept already: the answer stays the refusal.
    try {
        call.m_nRetryAfter = m_throttle.Failed(call.m_strPeer, lpGroupName, lpUserName);
    } catch (const CStoreError& e) {
        LogLine(ELogLevel::kError,
                std::string("vexo-authd: a failed login not counted: ") + e.what());
    }
}

json CAuthService::PasswordLogin(CCall& call, bool bChangePassword) {
    // Shared by both password logins. The fields are read first, so a malformed request is refused
    // before the throttle or the store is asked. Everything up to the proof of the password
    // answers with one code; ProvenPasswordLogin takes over after it.
    const json& req = call.m_req;
    std::string groupName = Str(req, "GroupName");
    std::string userName = Str(req, "UserName");
    std::string password = Str(req, bChangePassword ? "OldPassword" : "Password");
    std::string newPassword = bChangePassword ? Str(req, "NewPassword") : std::string();
    std::string computer = ComputerName(req);
    // Before anything costly: while the address or the account must wait, the
    // login is refused at once with the answer of a wrong password, the same
    // for every user name, known or not.
    call.m_admission = m_throttle.Admit(call.m_strPeer, groupName, userName);
    if (call.m_admission.m_nWaitSeconds > 0) {
        CMetrics::Get().ThrottledLogin();
        call.m_nRetryAfter = call.m_admission.m_nWaitSeconds;
        // No event is written for an attempt turned away here, and no password is looked at; only
        // the metric counts it, and the seconds to wait go into the answer.
        Refuse(EOWCC_INVALID_PASSWORD);
    }
    CGroupRow group = LoadGroupCounted(call, groupName);

    // Unknown users, seats without a password and wrong passwords all cost one
    // verification and give the same answer.
    std::optional<CUserRow> user;
    // A malformed user name is not refused with a code of its own: user stays empty and the
    // attempt goes on as one for an unknown user.
    if (IsNameText(userName, 1, kMaxName)) user = FindUserByTypedName(group.m_nId, userName);
    bool ok = false;
    // A password of more than 1024 bytes is not tried against the stored hash and counts as wrong.
    if (user && !user->m_strPasswordHash.empty() && password.size() <= 1024)
        ok = m_hasher.Verify(user->m_strPasswordHash, password);
    else
        m_hasher.VerifyDummy(password);
    int64_t now = NowSeconds();
    if (!ok) {
        // The cause is for the event alone. The client gets the same code in all four cases.
        const char* cause = !user                             ? "unknown_user"
                            : user->m_strPasswordHash.empty() ? "no_password"
                            : user->m_bAccountLockFlag        ? "wrong_password_locked_account"
                                                              : "wrong_password";
        CountWrongPassword(call, group, user, groupName, userName, cause);
        Refuse(EOWCC_INVALID_PASSWORD);
    }
    // Told as soon as the password is right, before the account's state is looked at: an expired
    // password or a locked account is no wrong guess.
    m_throttle.Succeeded(call.m_admission, call.m_strPeer, groupName, userName);
    try {
        return ProvenPasswordLogin(call, group, *user, bChangePassword, password, newPassword,
                                   computer, now);
    } catch (const CRefusal& r) {
        // A refusal after the proof leaves an event with its code but is not added to the
        // account's failures or to the throttle.
        LoginFailed(call, groupName, userName, r.Code(), "right_password");
        throw;
    }
}

// The refusals of an account whose password was proven (lpVerifiedHash):
// checked on the record read after the proof, and again under the store's
// lock when the session is opened.
void CAuthService::CheckProvenAccount(const CGroupRow& group, const CUserRow& user,
                                      const std::string& lpVerifiedHash, bool bChangePassword,
                                      int64_t nNow) {
    // Another request set a new password since the proof.
    if (user.m_strPasswordHash != lpVerifiedHash) Refuse(EOWCC_INVALID_PASSWORD);
    // The first refusal that applies is the one given, so a locked account is told of the lock
    // even when its password has also expired.
    if (user.m_bAccountLockFlag) Refuse(EOWCC_LOCKED_ACCOUNT);
    // In a group that uses SSO a password opens a session only for users who carry the flag that
    // allows it.
    if (group.m_bUseSso && !user.m_bAllowVantelAccountLoginFlag) Refuse(EOWCC_MUST_USE_SSO);
    // A login that sets a new password skips the two rules below, since it is the way out of both;
    // otherwise an expired password could not be replaced by its owner.
    if (bChangePassword) return;
    if (user.m_bPasswordChangeRequestFlag) Refuse(EOWCC_MUST_CHANGE_PASSOWRD);
    // The password is out of date from the very second that AddMonths gives, not after it. 0
    // months switches the rule off.
    if (group.m_nPasswordExpiryMonth > 0 &&
        nNow >= AddMonths(user.m_nPasswordChangedAt, group.m_nPasswordExpiryMonth))
        Refuse(EOWCC_PASSWORD_EXPIRY_MONTH_OVER);
}

json CAuthService::ProvenPasswordLogin(CCall& call, const CGroupRow& group, const CUserRow& proven,
                                       bool bChangePassword, const std::string& password,
                                       const std::string& newPassword, const std::string& computer,
                                       int64_t now) {
    // From here the caller has proven the password, so the refusals may say
    // what is wrong with the account.
    std::optional<CUserRow> user = m_store.FindUserById(proven.m_nId);
    if (!user) Refuse(EOWCC_INVALID_PASSWORD);
    // Taken from the row the password was proven on, not from the fresh one. Comparing the two is
    // how CheckProvenAccount notices that another request set a new password in between, and
    // ReplacePassword later uses it as the hash it expects to find.
    const std::string verified = proven.m_strPasswordHash;
    CheckProvenAccount(group, *user, verified, bChangePassword, now);
    // The hash to store in the session's transaction: the new password's, or
    // the proven one's at the current cost; empty: none.
    std::string newHash;
    if (bChangePassword) {
        // Worked out on a copy, of which only the new hash is used. Verifying and hashing are slow
        // and are done here so that the store's transaction does not wait for them.
        CUserRow changed = *user;
        SetNewPassword(changed, group, newPassword, now);
        newHash = changed.m_strPasswordHash;
    } else if (m_hasher.NeedsRehash(user->m_strPasswordHash)) {
        // A failure here must not stop the login: with an empty newHash the old hash simply stays
        // until a later login.
        if (!m_hasher.Hash(password, newHash)) newHash.clear();
    }
    int nEnded = 0;
    json answer = StartSession(
        *user, group, computer, call.m_strPeer, ACCOUNT_PASSWORD, now, [&](CUserRow& stored) {
            // The same rules once more, now on the row as stored. From here to the commit nobody
            // else can change it.
            CheckProvenAccount(group, stored, verified, bChangePassword, now);
            nEnded = 0;
            if (bChangePassword) {
                // Replaces the hash only where the stored one is still the proven one; otherwise
                // the login is refused and the transaction undone. The last argument is the change
                // request flag, cleared because the user has just chosen the password.
                if (!m_store.ReplacePassword(stored.m_nId, verified, newHash, now, false))
                    Refuse(EOWCC_INVALID_PASSWORD);
                m_store.AddPasswordHistory(stored.m_nId, verified, now);
                // Before this login's session is added: it is the only one
                // left on the new password.
                nEnded = EndSessions(stored, call.m_strPeer, now);
                // Brings the row in memory into line with what was written, because StartSession
                // copies it and works out the remaining days from it.
                stored.m_strPasswordHash = newHash;
                stored.m_nPasswordChangedAt = now;
                stored.m_bPasswordChangeRequestFlag = false;
            } else if (!newHash.empty() &&
                       m_store.ReplacePasswordHash(stored.m_nId, verified, newHash)) {
                // When the stored hash could not be replaced, the row keeps the old one and the
                // login goes on.
                stored.m_strPasswordHash = newHash;
            }
        });
    // An ordinary login ends no sessions, so nEnded is 0 and no event is written.
    RecordForcedLogout(group.m_strName, user->m_strUserName, call.m_strPeer, nEnded,
                       kLogoutPasswordChanged, "");
    return answer;
}

json CAuthService::OpLogin(CCall& call) {
    return PasswordLogin(call, false);
}

json CAuthService::OpLoginAndChangePassword(CCall& call) {
    return PasswordLogin(call, true);
}

namespace {
// The operator learns which check failed; the client only the code.
[[noreturn]] void RefuseSso(const std::string& lpGroup, EServiceCode eCode,
                            const std::string& lpReason, const std::string& lpPeer) {
    LogSsoRefusal(lpGroup, ServiceCodeText(eCode), lpReason, lpPeer);
    Refuse(eCode);
}
}  // namespace

// Goes from throttle to group, form of the text, signature and conditions, replay, user, and
// session. Each step relies on the one before; above all, nothing from the response is believed
// until OccapVerifySamlResponse has accepted it.
json CAuthService::OpLoginBySSO(CCall& call) {
    std::string groupName = Str(call.m_req, "GroupName");
    std::string saml = Str(call.m_req, "SamlResponse");
    std::string computer = ComputerName(call.m_req);
    // A held address is refused before the response is verified (which also
    // leaves its assertion id unspent), for the group names it tried as for
    // passwords. Refused responses are not counted: a signed response cannot
    // be guessed, so counting them would only hold up the address's users.
    call.m_admission = m_throttle.Admit(call.m_strPeer, groupName, "");
    if (call.m_admission.m_nWaitSeconds > 0) {
        CMetrics::Get().ThrottledLogin();
        call.m_nRetryAfter = call.m_admission.m_nWaitSeconds;
        Refuse(EOWCC_INVALID_SAML_RESPONSE);
    }
    CGroupRow group = LoadGroupCounted(call, groupName);
    const std::string& peer = call.m_strPeer;
    // A refusal of the response is a security event, and its exact reason
    // goes to the log (the client gets the code); the user is the NameID once
    // the response is verified.
    auto failed = [&](EServiceCode eCode, const std::string& lpNameId, const char* lpCause,
                      const std::string& lpReason) {
        // Leaves by an exception, since RefuseSso throws. The code after a call of failed runs
        // only when the condition in front of it was not met, which is why there is no return
        // after those calls.
        LoginFailed(call, groupName, lpNameId, eCode, lpCause);
        RefuseSso(group.m_strName, eCode, lpReason, peer);
    };
    if (!group.m_bSsoConfigured || !group.m_bUseSso) {
        // Covers both a group that has no settings and one that has them switched off; the client
        // gets one code for the two.
        LoginFailed(call, groupName, "", EOWCC_SSO_UNAVAILABLE, "sso_off");
        RefuseSso(group.m_strName, EOWCC_SSO_UNAVAILABLE, "the group does not use SSO", peer);
    }
    if (!IsBase64Text(saml, m_settings.m_nMaxBodyBytes))
        failed(EOWCC_INVALID_SAML_RESPONSE_DATA, "", "not_base64", "not Base64 text");

    // The issuer and the certificate are the group's own, the audience and the recipients are the
    // service's. A response is thus measured against the group named in the request.
    COccapSamlSettings samlSettings;
    samlSettings.m_strIssuer = group.m_strIssuer;
    samlSettings.m_strCertificatePem = group.m_strCertKey;
    samlSettings.m_strAudience = m_settings.m_strEntityId;
    samlSettings.m_strRecipient = m_settings.m_strSsoRecipient;
    samlSettings.m_rcRecipients = m_settings.m_rcSsoAcsUrls;
    samlSettings.m_nClockSkewSeconds = m_settings.m_nSsoClockSkewSeconds;
    COccapSamlResult result;
    int64_t now = NowSeconds();
    // The replay record is the store's, not this process's: an assertion id is
    // accepted once across every instance sharing the store and across restarts.
    std::string reason;
    const COccapSamlStatus status = OccapVerifySamlResponse(
        saml, samlSettings, static_cast<std::time_t>(now), result, nullptr, &reason);
    if (!status.Ok()) {
        // Only the verifier's own refusals pass through; a stored key that cannot
        // be read (settings from before they were checked) or anything else
        // means the response cannot be verified.
        const EServiceCode verifierCode = FindServiceCode(status.Code()).m_eCode;
        if (verifierCode == EOWCC_INVALID_SAML_RESPONSE_DATA ||
            verifierCode == EOWCC_INVALID_SAML_RESPONSE_STATUS ||
            verifierCode == EOWCC_INVALID_SAML_RESPONSE_EXPIRE)
            failed(verifierCode, "", "not_verified", reason);
        failed(EOWCC_INVALID_SAML_RESPONSE, "", "not_verified", reason);
    }
    // The verifier allows for clock skew, so the id has to be remembered as much longer. With an
    // end at 1000 and a skew of 60 a response arriving at 1050 may still pass, and its id is kept
    // until 1060 to catch a second use. A negative skew does not shorten the time.
    const int64_t keepUntil = static_cast<int64_t>(result.m_tNotOnOrAfter) +
                              std::max(0, m_settings.m_nSsoClockSkewSeconds);
    // The assertion is spent here, before its user is looked up. If the name id turns out to be
    // unknown or the account locked, the same response cannot be sent again; the user needs a new
    // one from the identity provider.
    if (!m_store.RememberAssertion(result.m_strIssuer, result.m_strAssertionId, keepUntil, now))
        failed(EOWCC_INVALID_SAML_RESPONSE, "", "replayed",
               "replayed: the assertion " + result.m_strAssertionId + " was accepted before");

    // The NameID names exactly one user of the group. An unknown (or, from old
    // data, ambiguous) name id gets the same answer as a bad signature, so the
    // refusal tells nothing about which name ids exist.
    std::optional<CUserRow> user;
    int nMatches = 0;
    // Looks through all the users rather than stopping at the first match, because a second match
    // has to be noticed. Ids are compared byte for byte, and users without one are passed over.
    // The row kept in user is used only when exactly one matched.
    for (auto& u : m_store.ListUsers(group.m_nId)) {
        if (u.m_strIdpNameId.empty() || u.m_strIdpNameId != result.m_strNameId) continue;
        ++nMatches;
        user = std::move(u);
    }
    if (nMatches == 0)
        failed(EOWCC_INVALID_SAML_RESPONSE, result.m_strNameId, "unknown_name_id",
               "unknown NameID: no user of the group has it");
    if (nMatches != 1)
        failed(EOWCC_INVALID_SAML_RESPONSE, result.m_strNameId, "ambiguous_name_id",
               "ambiguous NameID: several users of the group have it");
    // The response is verified at this point, so its sender may be told that the account is
    // locked.
    if (user->m_bAccountLockFlag) {
        LoginFailed(call, groupName, user->m_strUserName, EOWCC_LOCKED_ACCOUNT, "locked_account");
        Refuse(EOWCC_LOCKED_ACCOUNT);
    }
    json answer =
        StartSession(*user, group, computer, call.m_strPeer, ACCOUNT_SSO, now, [&](CUserRow& u) {
            // Repeated on the stored row under the store's lock: the account may have been locked,
            // or its name id given up, since the list was read.
            if (u.m_bAccountLockFlag) Refuse(EOWCC_LOCKED_ACCOUNT);
            if (u.m_strIdpNameId != result.m_strNameId) Refuse(EOWCC_INVALID_SAML_RESPONSE);
        });
    answer["IdpNameId"] = user->m_strIdpNameId;
    return answer;
}

json CAuthService::OpCheckLogin(CCall& call) {
    // Does not count as activity: a client that polls must not keep its
    // session alive for ever.
    int64_t now = NowSeconds();
    const CSessionRow& s = call.m_ctx.m_session;
    // Example with limits of 1800 and 28800 seconds: last seen 300 seconds ago leaves 1500,
    // created 28000 seconds ago leaves 800. The absolute limit comes first, so the answer is type
    // 1 and 800 / 60 = 13 minutes, rounded down. Equal remainders count as idle, type 0.
    int64_t idleLeft = m_settings.m_nSessionIdleTimeoutSeconds - (now - s.m_nLastSeenAt);
    int64_t absLeft = m_settings.m_nSessionAbsoluteTimeoutSeconds - (now - s.m_nCreatedAt);
    bool idleFirst = idleLeft <= absLeft;
    int64_t left = std::max<int64_t>(0, idleFirst ? idleLeft : absLeft);
    return json{{"TimeoutType", idleFirst ? 0 : 1}, {"TimeoutMinutes", left / 60}};
}

json CAuthService::OpLogout(CCall& call) {
    int64_t now = NowSeconds();
    m_store.Transact([&] {
        // Of two logouts of one session at once, the second finds it ended.
        if (!m_store.FindSessionById(call.m_ctx.m_session.m_nId)) Refuse(EOWCC_NOT_LOGIN);
        m_store.DeleteSession(call.m_ctx.m_session.m_nId);
        WriteHistory(call.m_ctx.m_user, HISTORY_LOGOUT, call.m_ctx.m_session.m_nAccountType,
                     call.m_ctx.m_session.m_strComputerName, call.m_strPeer, now);
    });
    return json::object();
}

json CAuthService::OpLogoutByForce(CCall& call) {
    std::string name = Str(call.m_req, "UserName");
    CUserRow target = FindUser(call.m_ctx.m_group.m_nId, name);
    // Ending one's own sessions by name needs no special authority; ending those of somebody else
    // does.
    if (target.m_nId != call.m_ctx.m_user.m_nId) RequireAdministrator(call);
    int64_t now = NowSeconds();
    // Under the store's lock: of two at once, the second finds no live session.
    int nEnded = 0;
    m_store.Transact([&] {
        bool any = false;
        // Sessions that have run out but are not yet swept do not count as being logged in. With
        // only such rows the request is refused and they stay where they are.
        for (const auto& s : m_store.ListSessionsOfUser(target.m_nId))
            any = any || IsSessionLive(s, now);
        if (!any) Refuse(EOWCC_SPECIFIED_USER_NOT_LOGIN);
        nEnded = EndSessions(target, call.m_strPeer, now);
    });
    RecordForcedLogout(call.m_ctx.m_group.m_strName, target.m_strUserName, call.m_strPeer, nEnded,
                       "LogoutByForce", call.m_ctx.m_user.m_strUserName);
    return json::object();
}

// --- users

// Written a batch of rows at a time, never as one tree.
void CAuthService::WriteUserList(int64_t nGroupId, const char* lpListName,
                                 const std::function<void(json&, const CUserRow&)>& fnMore,
                                 std::string& strOut) {
    // Memory use is governed by the batch: rows are turned into text and dropped, and only the
    // finished text grows. fnMore may add to or take from a user's fields before they are written,
    // or be empty.
    const size_t kBatch = 256;
    const size_t nUsers = m_store.CountUsers(nGroupId);
    RefuseOverBound(nUsers);
    CAnswerWriter out(strOut);
    out.Text(std::string("{\"") + lpListName + "\":[");
    int64_t after = 0;
    bool first = true;
    for (size_t nWritten = 0;;) {
        std::vector<CUserRow> rows = m_store.ListUsersPage(nGroupId, after, kBatch);
        // True at most once, after a first full batch with more users to come. If 256 users took
        // 51200 bytes, each is 51200 / 256 + 1 = 201; for 1000 users the call asks for 201 * 744 *
        // 21 / 20 + 16 = 157037 bytes, about a twentieth more than the estimate.
        if (nWritten > 0 && nWritten == kBatch && nUsers > nWritten) {
            // The first batch tells the size of a user; the buffer is made
            // big enough for all once, with a margin, instead of growing.
            size_t each = out.Size() / nWritten + 1;
            out.Reserve(each * (nUsers - nWritten) * 21 / 20 + 16);
        }
        for (const auto& u : rows) {
            json j = UserJson(u);
            if (fnMore) fnMore(j, u);
            out.Element(j, first);
            ++nWritten;
        }
        // A batch that is not full is the last one. When the number of users is a multiple of 256,
        // one more empty batch is read and ends the loop here, so rows.back() below is used only
        // on a full batch.
        if (rows.size() < kBatch) break;
        // The next page starts after this id instead of at a row number, so a user removed
        // meanwhile does not shift the pages.
        after = rows.back().m_nId;
    }
    out.Text("]}");
}

json CAuthService::OpGetUserListWithLoginState(CCall& call) {
    std::string key;
    if (!DecodeBase64(Str(call.m_req, "EncryptionKey"), key) || key.size() != 16)
        Refuse(EOWCC_INVALID_DATA);
    sodium_memzero(key.data(), key.size());
    int64_t now = NowSeconds();
    WriteUserList(
        call.m_ctx.m_group.m_nId, "UserList",
        [&](json& j, const CUserRow& u) {
            // Holds the first live session in the order the store lists them; rows that have run
            // out are passed over. A user without one gets an empty LoginInfo but a null
            // LoginDate, so clients have to accept both forms.
            std::optional<CSessionRow> latest;
            for (const auto& s : m_store.ListSessionsOfUser(u.m_nId)) {
                if (IsSessionLive(s, now)) {
                    latest = s;
                    break;
                }
            }
            j["LoginState"] = latest.has_value();
            j["LoginInfo"] = latest ? latest->m_strComputerName : "";
            j["LoginDate"] = latest ? json(FormatUtc(latest->m_nCreatedAt)) : json(nullptr);
        },
        call.m_strWrittenAnswer);
    return nullptr;
}

json CAuthService::OpGetUserList(CCall& call) {
    WriteUserList(call.m_ctx.m_group.m_nId, "UserList", nullptr, call.m_strWrittenAnswer);
    return nullptr;
}

// --- the user-change pipeline: SetUserInfo, SetUserInfoBySSO and
// UpdateUserInfoWithDetail parse into one CUserChange

namespace {

CUserFields ParseUserFields(const json& j, const char* lpName, const char* lpPassword,
                            const char* lpDisplay, const char* lpDisplayF, const char* lpEMail,
                            const char* lpAuthority, const char* lpDataAccess, const char* lpNotify,
                            const char* lpChangeRequest, const char* lpLock, const char* lpIdp,
                            const char* lpAllowVantel) {
    // The field names are parameters because SetUserInfo and UpdateUserInfoWithDetail call the
    // same things differently, "NewUserName" and "UserName" for example. Each field has to be
    // there with the right type. An empty password means that the password stays as it is. Lengths
    // and forms are checked later, in CheckUserFields.
    CUserFields f;
    f.m_strUserName = Str(j, lpName);
    f.m_strPassword = Str(j, lpPassword);
    f.m_strDisplayName = Str(j, lpDisplay);
    f.m_strDisplayNameF = Str(j, lpDisplayF);
    f.m_strEMail = Str(j, lpEMail);
    f.m_nAuthorityType =
        Enum(j, lpAuthority, {AUTHORITY_ADMINISTRATOR, AUTHORITY_INTERMEDIATE, AUTHORITY_GENERAL});
    f.m_nDataAccessAuthority = Enum(j, lpDataAccess, {1, 2});
    f.m_bNewDeviceNotificationFlag = Bool(j, lpNotify);
    f.m_bPasswordChangeRequestFlag = Bool(j, lpChangeRequest);
    f.m_bAccountLockFlag = Bool(j, lpLock);
    f.m_strIdpNameId = Str(j, lpIdp);
    f.m_bAllowVantelAccountLoginFlag = Bool(j, lpAllowVantel);
    return f;
}

// SetUserInfo and SetUserInfoBySSO: self service when LoginUser is true,
// administration otherwise.
CUserChange ParseSetUserInfo(const json& req, bool bBySso) {
    CUserChange c;
    c.m_bSelf = Bool(req, "LoginUser");
    c.m_bBySso = bBySso;
    c.m_strOldUserName = Str(req, "OldUserName");
    c.m_bRename = Bool(req, "UserKeyNameUpdateFlag");
    c.m_strOldPassword = Str(req, "OldPassword");
    // Read only for the SSO form of the request, where ValidateUserChange compares it with the
    // stored id; the other form need not send it.
    if (bBySso) c.m_strOldIdpNameId = Str(req, "OldIdpNameID");
    c.m_fields = ParseUserFields(req, "NewUserName", "NewPassword", "NewUserDisplayName",
                                 "NewUserDisplayNameF", "NewEMail", "NewUserAuthorityType",
                                 "NewDataAccessAuthority", "NewNewDeviceNotificationFlag",
                                 "NewPasswordChangeRequestFlag", "NewAccountLockFlag",
                                 "NewIdpNameID", "NewAllowVantelAccountLoginFlag");
    // A user changing their own record proves the password first (SSO users
    // have none and prove themselves by the IdP name id); whatever LoginUser
    // says, a new password of one's own is proven where it is set.
    c.m_eProof = c.m_bSelf && !bBySso ? EPasswordProof::kAlways : EPasswordProof::kOwnNewPassword;
    return c;
}

// UpdateUserInfoWithDetail: an administrator's change of the record, the
// details, or both (a null part stays as it is). The request's head is read
// before the user is looked up, its parts after, as the request always has.
CUserChange ParseUpdateHead(const json& req) {
    CUserChange c;
    c.m_strOldUserName = Str(req, "OldUserName");
    // May be missing here. It then counts as an empty password, which fails as soon as a proof is
    // asked for.
    c.m_strOldPassword = OptStr(req, "OldPassword").value_or("");
    c.m_bRename = Bool(req, "UserKeyNameUpdateFlag");
    const json& userObj = Field(req, "User");
    const json& detailObj = Field(req, "UserDetail");
    // Both parts have to be present, but either may be null. ParseUpdateParts relies on this check
    // and takes whatever is not an object to be null.
    if (!userObj.is_null() && !userObj.is_object()) Refuse(EOWCC_INVALID_DATA);
    if (!detailObj.is_null() && !detailObj.is_object()) Refuse(EOWCC_INVALID_DATA);
    c.m_eProof = EPasswordProof::kOwnNewPassword;
    return c;
}

void ParseUpdateParts(const json& req, CUserChange& c) {
    const json& userObj = Field(req, "User");
    const json& detailObj = Field(req, "UserDetail");
    // A null part leaves its optional empty, and ValidateUserChange then skips everything that
    // belongs to it.
    if (userObj.is_object())
        c.m_fields =
            ParseUserFields(userObj, "UserName", "Password", "UserDisplayName", "UserDisplayNameF",
                            "EMail", "UserAuthorityType", "DataAccessAuthority",
                            "NewDeviceNotificationFlag", "PasswordChangeRequestFlag",
                            "AccountLockFlag", "IdpNameId", "AllowVantelAccountLoginFlag");
    if (detailObj.is_object()) {
        CUserDetailFields d;
        d.m_strOfficeID = Str(detailObj, "OfficeID");
        // Kept in 64 bits so that CheckUserDetail sees the number as it was sent; ApplyUserDetail
        // cuts it to int only after that check.
        d.m_nUserType = Int(detailObj, "UserType");
        d.m_strEtaxUserID = Str(detailObj, "EtaxUserID");
        d.m_strLtaxUserID = Str(detailObj, "LtaxUserID");
        d.m_strUserRegistrationNo = Str(detailObj, "UserRegistrationNo");
        c.m_detail = d;
    }
}

void ApplyUserFields(const CUserFields& f, bool bRename, CUserRow& user) {
    // Without the rename flag the name in the request is ignored, even when it differs. The
    // password is not applied here: SetNewPassword does that after its rules.
    if (bRename) user.m_strUserName = f.m_strUserName;
    user.m_strDisplayName = f.m_strDisplayName;
    user.m_strDisplayNameF = f.m_strDisplayNameF;
    user.m_strEMail = f.m_strEMail;
    user.m_nAuthorityType = f.m_nAuthorityType;
    user.m_nDataAccessAuthority = f.m_nDataAccessAuthority;
    user.m_bNewDeviceNotificationFlag = f.m_bNewDeviceNotificationFlag;
    user.m_bPasswordChangeRequestFlag = f.m_bPasswordChangeRequestFlag;
    // Lifting a lock starts the count of wrong entries at 0, or the next one would lock the
    // account again. It has to stand before the line that overwrites the old flag.
    if (user.m_bAccountLockFlag && !f.m_bAccountLockFlag) user.m_nFailedCount = 0;
    user.m_bAccountLockFlag = f.m_bAccountLockFlag;
    user.m_strIdpNameId = f.m_strIdpNameId;
    user.m_bAllowVantelAccountLoginFlag = f.m_bAllowVantelAccountLoginFlag;
}

void ApplyUserDetail(const CUserDetailFields& d, CUserRow& user) {
    user.m_strOfficeID = d.m_strOfficeID;
    user.m_nUserType = static_cast<int>(d.m_nUserType);
    user.m_strEtaxUserID = d.m_strEtaxUserID;
    user.m_strLtaxUserID = d.m_strLtaxUserID;
    user.m_strUserRegistrationNo = d.m_strUserRegistrationNo;
}

void CheckUserFields(const CUserFields& f, bool bRename, size_t nPasswordMax) {
    // The name is checked only when it will be used, so a user with an older name that no longer
    // fits the rule can still have other fields changed.
    if (bRename) CheckUserName(f.m_strUserName);
    CheckDisplayName(f.m_strDisplayName);
    CheckDisplayNameF(f.m_strDisplayNameF);
    CheckEmail(f.m_strEMail);
    CheckIdp(f.m_strIdpNameId);
    if (!f.m_strPassword.empty()) CheckPasswordData(f.m_strPassword, nPasswordMax);
}

void CheckUserDetail(const CUserDetailFields& d) {
    // Up to 20 digits; an empty text is accepted.
    bool officeOk = d.m_strOfficeID.size() <= 20;
    for (char c : d.m_strOfficeID) officeOk = officeOk && c >= '0' && c <= '9';
    if (!officeOk) Refuse(EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID);
    int64_t type = d.m_nUserType;
    // Exactly one of the four values: a sum such as 3 is refused.
    if (type != 1 && type != 2 && type != 4 && type != 8)
        Refuse(EOWCAP_MDB_TAXACC_INVALID_PARAMETER);
    for (const auto* t : {&d.m_strEtaxUserID, &d.m_strLtaxUserID, &d.m_strUserRegistrationNo})
        if (t->size() > 64 || !IsPrintableAscii(*t)) Refuse(EOWCAP_MDB_TAXACC_INVALID_PARAMETER);
}

}  // namespace

// A wrong current password counts as a failed login of the account: a stolen
// session must not become a way to guess it unthrottled.
void CAuthService::ProveCurrentPassword(const CCall& call, const CUserRow& user,
                                        const std::string& lpPassword, bool bBySso) {
    // Returns when the password is proven or there is nothing to prove, and throws otherwise. A
    // user without a password gets through by the SSO case alone; in another session the attempt
    // counts as a wrong entry.
    const bool bNone = user.m_strPasswordHash.empty();
    // Nothing to prove for a user without a password, in a session the
    // identity provider opened.
    if (bNone && bBySso && call.m_ctx.m_session.m_nAccountType == ACCOUNT_SSO) return;
    // Checked as a login's password is: held before the hash while the
    // throttle holds the account or the address; the account key is the
    // group's and user's names as a login types them.
    const CGroupRow& group = call.m_ctx.m_group;
    CAdmission adm = m_throttle.Admit(call.m_strPeer, group.m_strName, user.m_strUserName);
    if (adm.m_nWaitSeconds > 0) {
        CMetrics::Get().ThrottledLogin();
        call.m_nRetryAfter = adm.m_nWaitSeconds;
        Refuse(EOWCC_INVALID_PASSWORD);
    }
    if (!bNone && lpPassword.size() <= 1024 &&
        m_hasher.Verify(user.m_strPasswordHash, lpPassword)) {
        m_throttle.Succeeded(adm, call.m_strPeer, group.m_strName, user.m_strUserName);
        return;
    }
    // This may lock the account, and a lock ends the sessions of the user, the one this request
    // came with included.
    CountWrongPassword(call, group, user, group.m_strName, user.m_strUserName,
                       "wrong_current_password");
    Refuse(EOWCC_INVALID_PASSWORD);
}

// Letter case and look aside: the user's own name in another case or form is
// no clash; another user's name that looks the same is.
void CAuthService::RefuseTakenName(int64_t nGroupId, const std::string& lpNewName,
                                   const CUserRow& user) {
    // An early answer, given before any slow hashing. It does not hold a name: two requests can
    // both pass here, and CheckNameFree decides inside the transaction.
    if (lpNewName == user.m_strUserName) return;
    if (m_store.IsUserNameTaken(nGroupId, lpNewName, user.m_nId) ||
        IsUserNameLookAlikeTaken(m_store, nGroupId, lpNewName, user.m_nId))
        Refuse(EOWCC_USER_ALREADY_EXIST);
}

void CAuthService::RefuseTakenIdp(int64_t nGroupId, const CUserRow& after, const CUserRow& before) {
    // Having no id is no clash, and an id that does not change is not searched for. The row after
    // the change is compared with the row before it, so both have to be given in this order.
    if (after.m_strIdpNameId.empty() || after.m_strIdpNameId == before.m_strIdpNameId) return;
    auto other = m_store.FindUserByIdp(nGroupId, after.m_strIdpNameId);
    if (other && other->m_nId != after.m_nId) Refuse(EOWCC_IDPNAMEID_ALREADY_EXIST);
}

void CAuthService::RefuseTakenRegistrationNo(int64_t nGroupId, const CUserRow& after) {
    // The empty number is no number and may be shared. Unlike RefuseTakenIdp this does not ask
    // whether the number changed; CommitUserChange makes that test before it calls.
    if (after.m_strUserRegistrationNo.empty()) return;
    auto other = m_store.FindUserByRegistrationNo(nGroupId, after.m_strUserRegistrationNo);
    if (other && other->m_nId != after.m_nId) Refuse(EOWCAP_MDB_TAXACC_INSERT_DUPLICATE);
}

json CAuthService::ChangeUser(CCall& call, const CUserChange& change, const CUserRow& before) {
    // The working copy is replaced when the record has changed meanwhile, and the whole
    // validation, password proof included, is then done again on the new one. before stays as it
    // was, so that the id of the first target is still known.
    CUserRow read = before;
    for (int attempt = 1;; ++attempt) {
        int64_t now = NowSeconds();
        CUserRow after = ValidateUserChange(call, change, read, now);
        try {
            CommitUserChange(call, change, read, after, now);
            return json::object();
        } catch (const CChangedMeanwhile&) {
            if (attempt >= kChangeAttempts) throw CStoreBusy("the user's record keeps changing");
        }
        // Taken again on the record as it is now, found by its old name.
        read = FindUser(call.m_ctx.m_group.m_nId, change.m_strOldUserName);
        // The old name may by now belong to somebody else. The change was meant for the first
        // user, so it must not land on another who happens to carry the name.
        if (read.m_nId != before.m_nId) Refuse(EOWCC_USER_NOT_FOUND);
    }
}

// Who may, the fields' forms, the protections of one's own account, the
// password proof, free names, the password rules, the details; the answer is
// the record as it will be written.
CUserRow CAuthService::ValidateUserChange(const CCall& call, const CUserChange& change,
                                          const CUserRow& before, int64_t nNow) {
    const CGroupRow& group = call.m_ctx.m_group;
    // Works out the new row in memory and does not write it. before is the row the later commit
    // insists on finding unchanged, so every decision here may rest on it.
    bool isSessionUser = before.m_nId == call.m_ctx.m_user.m_nId;
    bool admin = call.m_ctx.m_user.m_nAuthorityType == AUTHORITY_ADMINISTRATOR;
    // LoginUser true allows only the caller's own record, for an administrator too; without it the
    // caller has to be an administrator.
    if (change.m_bSelf && !isSessionUser) Refuse(EOWCC_INVALID_OPERATION);
    if (!change.m_bSelf) RequireAdministrator(call);
    if (change.m_bBySso) {
        if (!group.m_bSsoConfigured || !group.m_bUseSso) Refuse(EOWCC_SSO_UNAVAILABLE);
        // This path skips the password check of self service, so only a session
        // that the identity provider opened may use it for its own user.
        if (change.m_bSelf && call.m_ctx.m_session.m_nAccountType != ACCOUNT_SSO)
            Refuse(EOWCC_INVALID_OPERATION);
        CheckIdp(change.m_strOldIdpNameId);
        if (change.m_strOldIdpNameId != before.m_strIdpNameId) Refuse(EOWCC_INVALID_IDPNAMEID_DATA);
    }
    // Null when the request leaves the record alone and brings details only.
    const CUserFields* f = change.m_fields ? &*change.m_fields : nullptr;
    bool newPassword = f && !f->m_strPassword.empty();
    auto prove = [&] {
        ProveCurrentPassword(call, before, change.m_strOldPassword, change.m_bBySso);
    };
    CUserRow user = before;
    if (f) {
        CheckUserFields(*f, change.m_bRename, m_settings.m_nPasswordMaxLength);
        // What only an administrator may change.
        bool adminFieldsChanged =
            f->m_nAuthorityType != before.m_nAuthorityType ||
            f->m_nDataAccessAuthority != before.m_nDataAccessAuthority ||
            f->m_bPasswordChangeRequestFlag != before.m_bPasswordChangeRequestFlag ||
            f->m_bAccountLockFlag != before.m_bAccountLockFlag ||
            f->m_strIdpNameId != before.m_strIdpNameId ||
            f->m_bAllowVantelAccountLoginFlag != before.m_bAllowVantelAccountLoginFlag;
        // The fields are compared with the stored ones, not merely looked for: a client doing self
        // service sends the whole record back and passes as long as these stay the same.
        if (adminFieldsChanged && !admin) Refuse(EOWCC_INVALID_OPERATION);
        // Holds for administrators as well: nobody changes their own authority or, in the next
        // line, locks their own account.
        if (f->m_nAuthorityType != before.m_nAuthorityType && isSessionUser)
            Refuse(EOWCC_NOCHANGE_USERAUTHORITYTYPE);
        if (f->m_bAccountLockFlag && isSessionUser) Refuse(EOWCC_INVALID_OPERATION);
        // Self service proves the password before it learns anything of other
        // users' names; an administrator's own new password is proven where
        // it is set.
        // The name it has already (a stored look-alike included) is no new name.
        const std::string newName = !change.m_bRename ? ""
                                    : f->m_strUserName == before.m_strUserName
                                        ? before.m_strUserName
                                        : NewUserName(f->m_strUserName);
        if (change.m_eProof == EPasswordProof::kAlways) prove();
        if (change.m_bRename) RefuseTakenName(group.m_nId, newName, before);
        ApplyUserFields(*f, change.m_bRename, user);
        // ApplyUserFields has just put the name in as it was typed; the normalised form has to
        // replace it afterwards, before the uniqueness and password rules see the row.
        if (change.m_bRename) user.m_strUserName = newName;
        // A name that is the password would give the password away.
        if (change.m_bRename && !newPassword && newName != before.m_strUserName &&
            !before.m_strPasswordHash.empty() && m_hasher.Verify(before.m_strPasswordHash, newName))
            Refuse(EOWCC_PASSWORD_SAME_AS_USERNAME);
        // user already carries the new id, before still the old one. This early test is repeated
        // in the transaction.
        RefuseTakenIdp(group.m_nId, user, before);
        if (newPassword) {
            if (change.m_eProof == EPasswordProof::kOwnNewPassword && isSessionUser) prove();
            // The rules see the new name when the change renames.
            SetNewPassword(user, group, f->m_strPassword, nNow);
        }
    }
    // Independent of the part above: a request may bring the details alone, and then no password
    // is proven.
    if (change.m_detail) {
        CheckUserDetail(*change.m_detail);
        ApplyUserDetail(*change.m_detail, user);
        RefuseTakenRegistrationNo(group.m_nId, user);
    }
    return user;
}

void CAuthService::CommitUserChange(CCall& call, const CUserChange& change, const CUserRow& before,
                                    const CUserRow& after, int64_t nNow) {
    const CGroupRow& group = call.m_ctx.m_group;
    bool passwordChanged = change.m_fields && !change.m_fields->m_strPassword.empty();
    // These compare the two rows, not the request, so a flag sent as it already is counts neither
    // as a lock nor as an unlock.
    bool locks = after.m_bAccountLockFlag && !before.m_bAccountLockFlag;
    bool unlocks = before.m_bAccountLockFlag && !after.m_bAccountLockFlag;
    // A new password ends the user's other sessions; a lock ends them all.
    const bool isSessionUser = after.m_nId == call.m_ctx.m_user.m_nId;
    // The session to leave open: the caller's own when they change their own record, none (0)
    // after a lock or when the record is another user's.
    const int64_t keep = locks || !isSessionUser ? 0 : call.m_ctx.m_session.m_nId;
    // Set ahead of CommitChange, which builds the event from them. The event carries the old name,
    // so a rename can be followed from it.
    call.m_strEventUser = before.m_strUserName;
    call.m_strEventDetail = ChangedUserFields(before, after);
    CommitChange(call, [&] {
        // The change was built on a read: it holds only while the record is
        // as read (a login's own columns aside), else it is taken again.
        auto stored = m_store.FindUserById(after.m_nId);
        if (!stored) Refuse(EOWCC_USER_NOT_FOUND);
        // The exception undoes the transaction and takes the request back to ChangeUser for
        // another round.
        if (!SameBesidesLogins(*stored, before)) throw CChangedMeanwhile();
        // Logins may have gone on since the read, so their two columns come from the stored row.
        // If the change was built on 2 wrong entries and a third came in meanwhile, 3 is written,
        // not 2. Only an unlock brings its own value, 0.
        CUserRow row = after;
        row.m_nLastLoginAt = stored->m_nLastLoginAt;
        if (!unlocks) row.m_nFailedCount = stored->m_nFailedCount;
        // Checked again under the store's lock: two administrators may give the
        // same name, name id or registration number to two users at once, or
        // take the authority of the last two administrators.
        if (change.m_bRename) CheckNameFree(group.m_nId, row);
        // A number kept as stored was free when it was set; reading the
        // group for it would make changes of different users fight.
        if (change.m_detail && row.m_strUserRegistrationNo != stored->m_strUserRegistrationNo)
            RefuseTakenRegistrationNo(group.m_nId, row);
        RefuseTakenIdp(group.m_nId, row, before);
        // Must come before UpdateUser: the user still counts as an administrator here, so a count
        // of 1 means that this is the last one and the group would be left without any.
        if (row.m_nAuthorityType != AUTHORITY_ADMINISTRATOR &&
            stored->m_nAuthorityType == AUTHORITY_ADMINISTRATOR &&
            m_store.CountAdministrators(group.m_nId) <= 1)
            Refuse(EOWCC_NOCHANGE_USERAUTHORITYTYPE);
        m_store.UpdateUser(row);
        // The old hash is kept only where there was one, so a first password leaves no empty entry
        // in the history.
        if (passwordChanged && !before.m_strPasswordHash.empty())
            m_store.AddPasswordHistory(after.m_nId, before.m_strPasswordHash, nNow);
        int nEnded = 0;
        if (locks || passwordChanged) nEnded = EndSessions(after, call.m_strPeer, nNow, keep);
        if (locks)
            StageEvent(call, LockedEvent(call, group.m_strName, after.m_strUserName,
                                         "administrator", call.m_ctx.m_user.m_strUserName));
        // When one change both locks the account and sets a password, the lock is given as the
        // reason. Users who ended their own sessions are not named as the actor.
        if (nEnded > 0)
            StageEvent(call, ForcedLogoutEvent(
                                 group.m_strName, after.m_strUserName, call.m_strPeer, nEnded,
                                 locks ? kLogoutAccountLocked : kLogoutPasswordChanged,
                                 isSessionUser ? "" : call.m_ctx.m_user.m_strUserName));
    });
    // Counted after the commit, so a transaction that is run again or undone does not add to the
    // metric.
    if (locks) CMetrics::Get().Lockout("administrator");
}

json CAuthService::OpSetUserInfo(CCall& call) {
    CUserChange change = ParseSetUserInfo(call.m_req, false);
    return ChangeUser(call, change, FindUser(call.m_ctx.m_group.m_nId, change.m_strOldUserName));
}

json CAuthService::OpSetUserInfoBySSO(CCall& call) {
    CUserChange change = ParseSetUserInfo(call.m_req, true);
    return ChangeUser(call, change, FindUser(call.m_ctx.m_group.m_nId, change.m_strOldUserName));
}

json CAuthService::OpSetPassword(CCall& call) {
    const json& req = call.m_req;
    bool self = Bool(req, "LoginUser");
    std::string name = Str(req, "UserName");
    std::string oldPassword = Str(req, "OldPassword");
    std::string newPassword = Str(req, "NewPassword");
    for (int attempt = 1;; ++attempt) {
        // Read anew in each round, so the checks and the proof below apply to the record as it is
        // now. A rename in between makes the old name unknown, and the request is refused.
        CUserRow user = FindUser(call.m_ctx.m_group.m_nId, name);
        const CUserRow before = user;
        bool isSessionUser = user.m_nId == call.m_ctx.m_user.m_nId;
        if (self && !isSessionUser) Refuse(EOWCC_INVALID_OPERATION);
        if (!self) RequireAdministrator(call);
        CheckPasswordData(newPassword, m_settings.m_nPasswordMaxLength);
        // One's own password is proven even when an administrator sends the request with LoginUser
        // false. With LoginUser true the user is the caller anyway, as tested above.
        if (self || isSessionUser) ProveCurrentPassword(call, user, oldPassword, false);
        int64_t now = NowSeconds();
        // Saved before SetNewPassword overwrites it. It is the hash the checks were made against,
        // the one ReplacePassword expects, and the one that goes into the history.
        std::string oldHash = user.m_strPasswordHash;
        SetNewPassword(user, call.m_ctx.m_group, newPassword, now);
        // A password that an administrator gives out is changed at the next login.
        user.m_bPasswordChangeRequestFlag = !isSessionUser;
        call.m_strEventUser = before.m_strUserName;
        call.m_strEventDetail = ChangedUserFields(before, user);
        try {
            // Only the password's columns, and only over the password the
            // checks above saw; else the request is taken again.
            CommitChange(call, [&] {
                // False when the stored hash is no longer oldHash; the exception leads to another
                // round with a fresh row.
                if (!m_store.ReplacePassword(user.m_nId, oldHash, user.m_strPasswordHash, now,
                                             user.m_bPasswordChangeRequestFlag))
                    throw CChangedMeanwhile();
                if (!oldHash.empty()) m_store.AddPasswordHistory(user.m_nId, oldHash, now);
                // The user's other sessions end with the old password.
                int nEnded = EndSessions(user, call.m_strPeer, now,
                                         isSessionUser ? call.m_ctx.m_session.m_nId : 0);
                if (nEnded > 0)
                    StageEvent(call, ForcedLogoutEvent(
                                         call.m_ctx.m_group.m_strName, user.m_strUserName,
                                         call.m_strPeer, nEnded, kLogoutPasswordChanged,
                                         isSessionUser ? "" : call.m_ctx.m_user.m_strUserName));
            });
        } catch (const CChangedMeanwhile&) {
            if (attempt >= kChangeAttempts) throw CStoreBusy("the user's password keeps changing");
            continue;
        }
        return json::object();
    }
}

// Gives an existing seat to a new user: the record keeps its id and key name, while almost
// everything else starts from an empty row. With bClearDetail false the office and tax details
// stay with the seat.
json CAuthService::InitializeSeat(CCall& call, bool bClearDetail) {
    RequireAdministrator(call);
    std::string oldName = Str(call.m_req, "OldUserName");
    std::string newName = Str(call.m_req, "NewUserName");
    const CGroupRow& group = call.m_ctx.m_group;
    CUserRow user = FindUser(group.m_nId, oldName);
    // Keeping the present name is allowed as it is stored; another name has to pass the rules and
    // is taken in its normalised form.
    if (newName != user.m_strUserName) newName = NewUserName(newName);
    if (user.m_nId == call.m_ctx.m_user.m_nId) Refuse(EOWCC_INVALID_OPERATION);
    RefuseTakenName(group.m_nId, newName, user);
    int64_t now = NowSeconds();
    // A seat in use is not given away. The test comes here for a quick answer and once more inside
    // the transaction, where it decides.
    for (const auto& s : m_store.ListSessionsOfUser(user.m_nId))
        if (IsSessionLive(s, now)) Refuse(EOWCC_STILL_LOGIN);
    const std::string key = RandomBytes(16);
    CUserRow seat;
    CommitChange(call, [&] {
        // The seat as it is under the store's lock: of administrators giving
        // one seat to different users at once, the first renames it and the
        // others no longer find it under its old name.
        auto stored = m_store.FindUserById(user.m_nId);
        if (!stored || stored->m_strUserName != user.m_strUserName) Refuse(EOWCC_USER_NOT_FOUND);
        for (const auto& s : m_store.ListSessionsOfUser(stored->m_nId))
            if (IsSessionLive(s, now)) Refuse(EOWCC_STILL_LOGIN);
        user = *stored;
        // Starts from a default row, so a column of CUserRow that is not copied below is reset. A
        // new column that should survive the handover has to be added here. The password hash
        // stays empty, so nobody can log in with a password until one is set.
        seat = CUserRow();
        seat.m_nId = user.m_nId;
        seat.m_nGroupId = user.m_nGroupId;
        seat.m_strKeyName = user.m_strKeyName;
        seat.m_strUserName = newName;
        seat.m_bPasswordChangeRequestFlag = true;
        seat.m_strEncryptionKey = key;
        if (!bClearDetail) {
            seat.m_strOfficeID = user.m_strOfficeID;
            seat.m_nUserType = user.m_nUserType;
            seat.m_strEtaxUserID = user.m_strEtaxUserID;
            seat.m_strLtaxUserID = user.m_strLtaxUserID;
            seat.m_strUserRegistrationNo = user.m_strUserRegistrationNo;
        }
        // Before UpdateUser, as CheckNameFree compares with the stored row.
        CheckNameFree(group.m_nId, seat);
        m_store.UpdateUser(seat);
        // The id does not change, so whatever hangs on it has to be removed by hand; otherwise the
        // next holder would inherit the old one's devices, workgroups and grants.
        m_store.ClearPasswordHistory(seat.m_nId);
        m_store.ClearDevices(seat.m_nId);
        m_store.RemoveUserFromAllWorkgroups(seat.m_nId);
        m_store.DeleteGrantsOfUser(seat.m_nId);
        // A login that came in since the check above ends here.
        int nEnded = EndSessions(user, call.m_strPeer, now);
        if (nEnded > 0)
            StageEvent(
                call, ForcedLogoutEvent(group.m_strName, user.m_strUserName, call.m_strPeer, nEnded,
                                        kLogoutSeatReset, call.m_ctx.m_user.m_strUserName));
        // Filled in here because the detail compares the stored row with the new seat.
        // CommitChange reads both texts after this function has run.
        call.m_strEventUser = user.m_strUserName;
        call.m_strEventDetail = "reset seat: " + ChangedUserFields(user, seat);
    });
    return json::object();
}

json CAuthService::OpInitializeUserInfo(CCall& call) {
    return InitializeSeat(call, false);
}

json CAuthService::OpInitializeUserInfoWithDetail(CCall& call) {
    return InitializeSeat(call, true);
}

json CAuthService::OpUpdateUserInfoWithDetail(CCall& call) {
    // Asked before the request is read, so that others get this refusal whatever they sent.
    RequireAdministrator(call);
    CUserChange change = ParseUpdateHead(call.m_req);
    const CUserRow before = FindUser(call.m_ctx.m_group.m_nId, change.m_strOldUserName);
    ParseUpdateParts(call.m_req, change);
    return ChangeUser(call, change, before);
}

json CAuthService::OpExportUserWithDetail(CCall& call) {
    RequireAdministrator(call);
    std::vector<std::string> names = UniqueNames(StrList(call.m_req, "UserNameList"));
    const CGroupRow& group = call.m_ctx.m_group;
    // Turns a user's common fields into the export's: the two times are taken out and the details
    // put in. Both ways of writing below go through it.
    auto detail = [](json& j, const CUserRow& u) {
        j.erase("ExtraInfo1");
        j.erase("ExtraInfo2");
        j["OfficeID"] = u.m_strOfficeID;
        j["UserType"] = u.m_nUserType;
        j["EtaxUserID"] = u.m_strEtaxUserID;
        j["LtaxUserID"] = u.m_strLtaxUserID;
        j["UserRegistrationNo"] = u.m_strUserRegistrationNo;
    };
    // An empty list stands for the whole group.
    if (names.empty()) {
        WriteUserList(group.m_nId, "UserWithDetailList", detail, call.m_strWrittenAnswer);
        return nullptr;
    }
    RefuseOverBound(names.size());
    // Names that differ only in letter case are one user, given once.
    std::vector<CUserRow> users;
    std::set<int64_t> seen;
    for (const auto& n : names) {
        // One unknown name refuses the export as a whole. The users are collected before the first
        // character is written, so no half answer is left behind.
        CUserRow u = FindUser(group.m_nId, n);
        if (seen.insert(u.m_nId).second) users.push_back(std::move(u));
    }
    CAnswerWriter out(call.m_strWrittenAnswer);
    out.Text("{\"UserWithDetailList\":[");
    bool first = true;
    for (const auto& u : users) {
        json j = UserJson(u);
        detail(j, u);
        out.Element(j, first);
    }
    out.Text("]}");
    return nullptr;
}

// --- workgroups

namespace {
json WorkgroupJson(const CWorkgroupRow& w) {
    return json{{"WorkgroupKeyName", w.m_strKeyName},
                {"WorkgroupName", w.m_strName},
                {"WorkgroupDisplayName", w.m_strDisplayName}};
}
}  // namespace

json CAuthService::OpGetWorkgroupList(CCall& call) {
    std::vector<CWorkgroupRow> rows = m_store.ListWorkgroups(call.m_ctx.m_group.m_nId);
    RefuseOverBound(rows.size());
    json list = json::array();
    for (const auto& w : rows) list.push_back(WorkgroupJson(w));
    return json{{"WorkgroupList", list}};
}

json CAuthService::OpGetWorkgroupListByUser(CCall& call) {
    CUserRow user = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    json list = json::array();
    for (const auto& w : m_store.ListWorkgroupsOfUser(user.m_nId)) list.push_back(WorkgroupJson(w));
    return json{{"WorkgroupList", list}};
}

json CAuthService::OpGetUserListByWorkgroupName(CCall& call) {
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    // Counted in the store first, so an oversized workgroup is refused before its members are
    // read.
    RefuseOverBound(m_store.CountMembers(w.m_nId));
    CAnswerWriter out(call.m_strWrittenAnswer);
    out.Text("{\"UserList\":[");
    bool first = true;
    for (const auto& u : m_store.ListMembers(w.m_nId)) out.Element(UserJson(u), first);
    out.Text("]}");
    return nullptr;
}

json CAuthService::OpAddWorkgroup(CCall& call) {
    RequireAdministrator(call);
    std::string name = Str(call.m_req, "WorkgroupName");
    std::string display = Str(call.m_req, "WorkgroupDisplayName");
    CheckWorkgroupName(name);
    CheckWorkgroupDisplayName(display);
    call.m_strEventDetail = "workgroup " + name + " added";
    CommitChange(call, [&] {
        // Looked up within the transaction, so that of two requests adding the same name at once
        // the second finds it taken.
        if (m_store.FindWorkgroupByName(call.m_ctx.m_group.m_nId, name))
            Refuse(EOWCC_WORKGROUP_ALREADY_EXIST);
        CWorkgroupRow w;
        w.m_nGroupId = call.m_ctx.m_group.m_nId;
        w.m_strKeyName = RandomKeyName();
        w.m_strName = name;
        w.m_strDisplayName = display;
        m_store.InsertWorkgroup(w);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupAll(CCall& call) {
    RequireAdministrator(call);
    call.m_strEventDetail = "every workgroup deleted";
    CommitChange(call, [&] { m_store.DeleteAllWorkgroups(call.m_ctx.m_group.m_nId); });
    return json::object();
}

json CAuthService::OpDeleteWorkgroup(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    call.m_strEventDetail = "workgroup " + w.m_strName + " deleted";
    CommitChange(call, [&] { m_store.DeleteWorkgroup(w.m_nId); });
    return json::object();
}

json CAuthService::OpAddWorkgroupUser(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "added to workgroup " + w.m_strName;
    CommitChange(call, [&] {
        // Within the transaction for the same reason as a new workgroup's name; the refusal also
        // drops the event.
        if (m_store.IsMember(w.m_nId, u.m_nId)) Refuse(EOWCC_WORKGROUPUSER_ALREADY_EXIST);
        m_store.AddMember(w.m_nId, u.m_nId);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupUser(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "removed from workgroup " + w.m_strName;
    CommitChange(call, [&] {
        if (!m_store.IsMember(w.m_nId, u.m_nId)) Refuse(EOWCC_USER_NOT_FOUND);
        m_store.RemoveMember(w.m_nId, u.m_nId);
    });
    return json::object();
}

json CAuthService::OpDeleteWorkgroupUserFromAllWorkgroup(CCall& call) {
    RequireAdministrator(call);
    CUserRow u = FindUser(call.m_ctx.m_group.m_nId, Str(call.m_req, "UserName"));
    call.m_strEventUser = u.m_strUserName;
    call.m_strEventDetail = "removed from every workgroup";
    CommitChange(call, [&] { m_store.RemoveUserFromAllWorkgroups(u.m_nId); });
    return json::object();
}

json CAuthService::OpSetWorkgroupInfo(CCall& call) {
    RequireAdministrator(call);
    CWorkgroupRow w = FindWorkgroup(call.m_ctx.m_group.m_nId, Str(call.m_req, "WorkgroupName"));
    std::string display = Str(call.m_req, "NewWorkgroupDisplayName");
    CheckWorkgroupDisplayName(display);
    // On the workgroup as it is now: a rename or a removal made meanwhile holds.
    call.m_strEventDetail = "workgroup " + w.m_strName + " WorkgroupDisplayName";
    CommitChange(call, [&] {
        // Found by its key name rather than by its name, so a rename made since the first lookup
        // does not hide it. Only the display name is put into the stored row, and its other
        // columns are written back as read.
        auto stored = m_store.FindWorkgroupByKey(call.m_ctx.m_group.m_nId, w.m_strKeyName);
        if (!stored) Refuse(EOWCC_WORKGROUP_NOT_FOUND);
        stored->m_strDisplayName = display;
        m_store.UpdateWorkgroup(*stored);
    });
    return json::object();
}

json CAuthService::OpExportWorkgroupWithUsers(CCall& call) {
    std::vector<std::string> names = UniqueNames(StrList(call.m_req, "WorkgroupNameList"));
    const CGroupRow& group = call.m_ctx.m_group;
    RefuseOverBound(names.size());
    std::vector<CWorkgroupRow> rows;
    // No names means all the workgroups of the group. Otherwise one unknown name refuses the whole
    // export, and two spellings of one workgroup are given once.
    if (names.empty()) {
        rows = m_store.ListWorkgroups(group.m_nId);
    } else {
        std::set<int64_t> seen;
        for (const auto& n : names) {
            CWorkgroupRow w = FindWorkgroup(group.m_nId, n);
            if (seen.insert(w.m_nId).second) rows.push_back(std::move(w));
        }
    }
    // Counted before anything is written: every workgroup and every member.
    size_t entries = rows.size();
    for (const auto& w : rows) {
        entries += m_store.CountMembers(w.m_nId);
        RefuseOverBound(entries);
    }
    CAnswerWriter out(call.m_strWrittenAnswer);
    out.Text("{\"WorkgroupWithUsersList\":[");
    bool firstGroup = true;
    for (const auto& w : rows) {
        if (!firstGroup) out.Text(",");
        firstGroup = false;
        // The members first, then the workgroup's own fields (the order of
        // the keys as one JSON object would give them).
        out.Text("{\"Users\":[");
        bool first = true;
        for (const auto& u : m_store.ListMembers(w.m_nId)) out.Element(UserJson(u), first);
        // Text that is not valid UTF-8 is replaced rather than making dump throw halfway through
        // the answer.
        std::string fields = WorkgroupJson(w).dump(-1, ' ', false, json::error_handler_t::replace);
        out.Text("],");
        // The object was opened before "Users", so the opening brace of fields is cut off and its
        // closing one ends the object: {"Users":[...], followed by "WorkgroupDisplayName":...}.
        out.Text(std::string_view(fields).substr(1));
    }
    out.Text("]}");
    return nullptr;
}

// --- policy and SSO

json CAuthService::OpGetPasswordPolicy(CCall& call) {
    const CGroupRow& g = call.m_ctx.m_group;
    return json{{"PasswordHistoryCount", g.m_nPasswordHistoryCount},
                {"PasswordExpiryMonth", g.m_nPasswordExpiryMonth},
                {"AccountLockInputErrorCount", g.m_nAccountLockInputErrorCount},
                {"NewDeviceNotification", g.m_bNewDeviceNotification},
                {"NewDeviceNotificationEmail1", g.m_strNewDeviceNotificationEmail1},
                {"NewDeviceNotificationEmail2", g.m_strNewDeviceNotificationEmail2}};
}

json CAuthService::OpSetPasswordPolicy(CCall& call) {
    RequireAdministrator(call);
    const json& req = call.m_req;
    int64_t history = Int(req, "PasswordHistoryCount");
    int64_t expiry = Int(req, "PasswordExpiryMonth");
    int64_t lock = Int(req, "AccountLockInputErrorCount");
    bool notify = Bool(req, "NewDeviceNotification");
    std::optional<std::string> email1 = OptStr(req, "NewDeviceNotificationEmail1");
    std::optional<std::string> email2 = OptStr(req, "NewDeviceNotificationEmail2");
    // Compared in 64 bits, before the casts below, so a huge number cannot wrap into an allowed
    // one. 0 is valid and switches the rule off: no history check, no expiry, no lock.
    if (history < 0 || expiry < 0 || lock < 0) Refuse(EOWCC_INVALID_DATA);
    if (history > m_settings.m_nPolicyMaxHistoryCount)
        Refuse(EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW);
    if (expiry > m_settings.m_nPolicyMaxExpiryMonths)
        Refuse(EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW);
    if (lock > m_settings.m_nPolicyMaxLockCount)
        Refuse(EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW);
    if (email1) CheckEmail(*email1);
    if (email2) CheckEmail(*email2);
    // The numbers go into the event, but of the mail addresses only the fact that they were set,
    // not the text.
    call.m_strEventDetail = "PasswordHistoryCount=" + std::to_string(history) +
                            " PasswordExpiryMonth=" + std::to_string(expiry) +
                            " AccountLockInputErrorCount=" + std::to_string(lock) +
                            " NewDeviceNotification=" + (notify ? "true" : "false") +
                            (email1 ? " NewDeviceNotificationEmail1" : "") +
                            (email2 ? " NewDeviceNotificationEmail2" : "");
    CommitChange(call, [&] {
        // Read again inside the transaction, because the row is written back whole: with the copy
        // from the session, SSO settings saved in between would be lost.
        auto g = m_store.FindGroupById(call.m_ctx.m_group.m_nId);
        if (!g) Refuse(EOWCC_GROUP_NOT_FOUND);
        g->m_nPasswordHistoryCount = static_cast<int>(history);
        g->m_nPasswordExpiryMonth = static_cast<int>(expiry);
        g->m_nAccountLockInputErrorCount = static_cast<int>(lock);
        g->m_bNewDeviceNotification = notify;
        // An absent address keeps the stored one; an empty text clears it.
        if (email1) g->m_strNewDeviceNotificationEmail1 = *email1;
        if (email2) g->m_strNewDeviceNotificationEmail2 = *email2;
        m_store.UpdateGroup(*g);
    });
    return json::object();
}

namespace {
json SsoJson(const CGroupRow& g) {
    return json{{"UseSSO", g.m_bUseSso},
                {"Issuer", g.m_strIssuer},
                {"Url", g.m_strUrl},
                {"CertKey", g.m_strCertKey}};
}
}  // namespace

// Open to anyone, so an unknown group name counts against the address as a
// failed login does: the request must not list the groups at full speed.
json CAuthService::OpGetSSOSettingsByGroupName(CCall& call) {
    const std::string name = Str(call.m_req, "GroupName");
    call.m_admission = m_throttle.Admit(call.m_strPeer, name, "");
    if (call.m_admission.m_nWaitSeconds > 0) {
        call.m_nRetryAfter = call.m_admission.m_nWaitSeconds;
        // The same code as for an unknown group, so a held caller learns nothing about the name.
        // The wait is given with it.
        Refuse(EOWCC_GROUP_NOT_FOUND);
    }
    CGroupRow g = LoadGroupCounted(call, name);
    m_throttle.Succeeded(call.m_admission, call.m_strPeer, name, "");
    // Tells whether settings were ever saved, not whether SSO is on: a group that switched it off
    // is still delivered, with UseSSO false.
    if (!g.m_bSsoConfigured) return json{{"Delivered", false}};
    json j = SsoJson(g);
    j["Delivered"] = true;
    return j;
}

json CAuthService::OpGetSSOSettings(CCall& call) {
    return SsoJson(call.m_ctx.m_group);
}

json CAuthService::OpSetSSOSettings(CCall& call) {
    RequireAdministrator(call);
    bool use = Bool(call.m_req, "UseSSO");
    std::string issuer = Str(call.m_req, "Issuer");
    std::string url = Str(call.m_req, "Url");
    std::string cert = Str(call.m_req, "CertKey");
    // Empty texts are allowed only while SSO is off; anything stored must pass
    // the checks that the SAML verifier relies on.
    if ((use || !issuer.empty()) && !OccapCheckSamlIssuer(issuer).Ok())
        Refuse(EOWCC_INVALID_ISSUER_DATA);
    // The users' browsers are sent to this URL with their credentials: TLS only.
    if ((use || !url.empty()) &&
        (!OccapCheckSamlUrl(url).Ok() || !StartsWithNoCase(url, "https://")))
        Refuse(EOWCC_INVALID_URL_DATA);
    // The size is tested first, so an overlong text does not reach the certificate check. With SSO
    // off an empty text passes and clears the stored one.
    if ((use || !cert.empty()) && (cert.size() > kMaxCertKey || !OccapCheckSamlCertKey(cert).Ok()))
        Refuse(EOWCC_INVALID_CERTKEY_DATA);
    // The certificate is only named in the event, while the issuer and the address are written
    // out.
    call.m_strEventDetail = std::string("UseSSO=") + (use ? "true" : "false") +
                            " Issuer=" + issuer + " Url=" + url + " CertKey";
    CommitChange(call, [&] {
        auto g = m_store.FindGroupById(call.m_ctx.m_group.m_nId);
        if (!g) Refuse(EOWCC_GROUP_NOT_FOUND);
        // Set even when SSO is being switched off. From then on the settings count as delivered;
        // nothing in this function takes it back.
        g->m_bSsoConfigured = true;
        g->m_bUseSso = use;
        g->m_strIssuer = issuer;
        g->m_strUrl = url;
        g->m_strCertKey = cert;
        m_store.UpdateGroup(*g);
    });
    return json::object();
}

// --- services and grants

json CAuthService::GrantServiceList(CCall& call, int nKind) {
    int64_t gid = call.m_ctx.m_group.m_nId;
    // Grants hold ids, while clients know users and workgroups by key names. Both maps are filled
    // once and serve all the services below.
    std::map<int64_t, std::string> wgKeys, userKeys;
    for (const auto& w : m_store.ListWorkgroups(gid)) wgKeys[w.m_nId] = w.m_strKeyName;
    for (const auto& u : m_store.ListUsers(gid)) userKeys[u.m_nId] = u.m_strKeyName;
    json list = json::array();
    for (const auto& s : m_store.ListServices(nKind)) {
        json wgs = json::array(), users = json::array();
        for (int64_t id : m_store.ListGrantWorkgroups(gid, s.m_nId)) wgs.push_back(wgKeys[id]);
        for (int64_t id : m_store.ListGrantUsers(gid, s.m_nId)) users.push_back(userKeys[id]);
        list.push_back(json{{"ServiceKeyName", s.m_strKeyName},
                            {"UgsAuthorityType", m_store.GetGrantSetting(gid, s.m_nId)},
                            {"UserAuthorityTypeList", m_store.ListGrantTiers(gid, s.m_nId)},
                            {"WorkgroupKeyNameList", wgs},
                            {"UserKeyNameList", users}});
    }
    return json{{"ServiceList", list}};
}

json CAuthService::OpGetUserGrantAppServiceList(CCall& call) {
    return GrantServiceList(call, SERVICE_APP);
}

json CAuthService::OpGetUserGrantToolServiceList(CCall& call) {
    return GrantServiceList(call, SERVICE_TOOL);
}

json CAuthService::OpGetUserGrantService(CCall& call) {
    std::string key = Str(call.m_req, "ServiceKeyName");
    CheckServiceKey(key);
    auto service = m_store.FindServiceByKey(key);
    if (!service) Refuse(EOWCC_SERVICE_NOT_FOUND);
    int64_t gid = call.m_ctx.m_group.m_nId;
    // The answer lists the users of the group with their right, so their number is tested before
    // the lists are read.
    RefuseOverBound(m_store.CountUsers(gid));
    int setting = m_store.GetGrantSetting(gid, service->m_nId);
    std::vector<int> tiers = m_store.ListGrantTiers(gid, service->m_nId);
    std::vector<int64_t> wgIds = m_store.ListGrantWorkgroups(gid, service->m_nId);
    std::vector<int64_t> userIds = m_store.ListGrantUsers(gid, service->m_nId);
    // Sets, because each user of the group is looked up in them.
    std::set<int64_t> wgSet(wgIds.begin(), wgIds.end()), userSet(userIds.begin(), userIds.end());
    std::map<int64_t, std::string> wgKeys;
    for (const auto& w : m_store.ListWorkgroups(gid)) wgKeys[w.m_nId] = w.m_strKeyName;
    json wgs = json::array(), userKeys = json::array(), list = json::array();
    for (int64_t id : wgIds) wgs.push_back(wgKeys[id]);
    for (const auto& u : m_store.ListUsers(gid)) {
        // The key list follows the order of the users and holds only those who are in the group
        // now.
        if (userSet.count(u.m_nId)) userKeys.push_back(u.m_strKeyName);
        bool granted = false;
        // 1 grants the service to everybody, 2 to nobody and 4 only to the users named. In the
        // remaining case one of three is enough: being named, having a listed tier, or belonging
        // to a listed workgroup. A user whose tier is listed is thus granted without being in a
        // workgroup.
        switch (setting) {
            case 1:
                granted = true;
                break;
            case 2:
                granted = false;
                break;
            case 4:
                granted = userSet.count(u.m_nId) > 0;
                break;
            default: {
                granted = userSet.count(u.m_nId) > 0 ||
                          std::find(tiers.begin(), tiers.end(), u.m_nAuthorityType) != tiers.end();
                for (const auto& w : m_store.ListWorkgroupsOfUser(u.m_nId))
                    granted = granted || wgSet.count(w.m_nId) > 0;
            }
        }
        json j = UserJson(u);
        j["UserGrantServiceAuthority"] = granted;
        list.push_back(j);
    }
    return json{{"UgsAuthorityType", setting},
                {"UserAuthorityTypeList", tiers},
                {"WorkgroupKeyNameList", wgs},
                {"UserKeyNameList", userKeys},
                {"UserList", list}};
}

json CAuthService::OpSetUserGrantService(CCall& call) {
    RequireAdministrator(call);
    const json& req = call.m_req;
    std::string key = Str(req, "ServiceKeyName");
    // All the lists have to be there, though they may be empty. They are read before the service
    // is looked up, so a malformed request is told as such even for an unknown service.
    int setting = Enum(req, "UgsAuthorityType", {1, 2, 3, 4});
    std::vector<int> addTiers = TierList(req, "AddUserAuthorityTypeList");
    std::vector<int> delTiers = TierList(req, "DelUserAuthorityTypeList");
    std::vector<std::string> addWg = UniqueNames(StrList(req, "AddWorkgroupKeyNameList"));
    std::vector<std::string> delWg = UniqueNames(StrList(req, "DelWorkgroupKeyNameList"));
    std::vector<std::string> addUsers = UniqueNames(StrList(req, "AddUserKeyNameList"));
    std::vector<std::string> delUsers = UniqueNames(StrList(req, "DelUserKeyNameList"));
    CheckServiceKey(key);
    auto service = m_store.FindServiceByKey(key);
    if (!service) Refuse(EOWCC_SERVICE_NOT_FOUND);
    int64_t gid = call.m_ctx.m_group.m_nId;
    int64_t sid = service->m_nId;
    // Gives the numbers asked for, repeated names taken out, not the numbers that made a
    // difference. Two users to add and one to remove read " users+2-1".
    call.m_strEventDetail =
        "service " + key + " UgsAuthorityType=" + std::to_string(setting) + " tiers+" +
        std::to_string(addTiers.size()) + "-" + std::to_string(delTiers.size()) + " workgroups+" +
        std::to_string(addWg.size()) + "-" + std::to_string(delWg.size()) + " users+" +
        std::to_string(addUsers.size()) + "-" + std::to_string(delUsers.size());
    CommitChange(call, [&] {
        // Turns a key name into an id, within this group only. An unknown key throws, and the
        // whole change is undone, the setting and the grants already made included.
        auto wg = [&](const std::string& k) {
            auto w = m_store.FindWorkgroupByKey(gid, k);
            if (!w) Refuse(EOWCC_WORKGROUP_NOT_FOUND);
            return w->m_nId;
        };
        auto user = [&](const std::string& k) {
            auto u = m_store.FindUserByKey(gid, k);
            if (!u) Refuse(EOWCC_USER_NOT_FOUND);
            return u->m_nId;
        };
        m_store.SetGrantSetting(gid, sid, setting);
        // Removals first, so an entry that stands in both lists ends up granted.
        for (int t : delTiers) m_store.SetGrantTier(gid, sid, t, false);
        for (int t : addTiers) m_store.SetGrantTier(gid, sid, t, true);
        for (const auto& k : delWg) m_store.SetGrantWorkgroup(gid, sid, wg(k), false);
        for (const auto& k : addWg) m_store.SetGrantWorkgroup(gid, sid, wg(k), true);
        for (const auto& k : delUsers) m_store.SetGrantUser(gid, sid, user(k), false);
        for (const auto& k : addUsers) m_store.SetGrantUser(gid, sid, user(k), true);
    });
    return json::object();
}

json CAuthService::OpGetDataAccessAuthority(CCall& call) {
    return json{{"DataAccessAuthority", call.m_ctx.m_user.m_nDataAccessAuthority}};
}

// --- login history

CHistoryFilter CAuthService::ReadHistoryFilter(const json& req) {
    // Shared by the list and the deletion, so the same request fields pick entries by the same
    // rules in both. Equal bounds are allowed, a start after the end is not. The account type has
    // to be given; a missing user key leaves the filter without one.
    CHistoryFilter f;
    if (!ParseUtc(Str(req, "DateStart"), f.m_nFrom) || !ParseUtc(Str(req, "DateEnd"), f.m_nTo) ||
        f.m_nFrom > f.m_nTo)
        Refuse(EOWCC_INVALID_DATA);
    f.m_nAccountType = Enum(req, "AccountType", {ACCOUNT_PASSWORD, ACCOUNT_SSO});
    f.m_strUserKeyName = OptStr(req, "UserKeyName");
    return f;
}

json CAuthService::OpGetLoginHistoryList(CCall& call) {
    RequireAdministrator(call);
    CHistoryFilter f = ReadHistoryFilter(call.m_req);
    // A narrower range of dates gets what a wider one may not.
    RefuseOverBound(m_store.CountHistory(call.m_ctx.m_group.m_nId, f));
    json list = json::array();
    // The names come from the history entries themselves, so the list can be built without looking
    // up the users.
    for (const auto& h : m_store.ListHistory(call.m_ctx.m_group.m_nId, f)) {
        list.push_back(json{{"OperationDate", FormatUtc(h.m_nAt)},
                            {"UserName", h.m_strUserName},
                            {"UserDisplayName", h.m_strUserDisplayName},
                            {"OperationType", h.m_nOperationType},
                            {"ComputerName", h.m_strComputerName},
                            {"IpAddress", h.m_strIpAddress}});
    }
    return json{{"LoginHistoryList", list}};
}

json CAuthService::OpDeleteLoginHistory(CCall& call) {
    RequireAdministrator(call);
    CHistoryFilter f = ReadHistoryFilter(call.m_req);
    int n = 0;
    CommitChange(call, [&] {
        // Both the count and the detail are set anew if the transaction runs again. The detail has
        // to wait for the count, which is early enough because the event is built after this
        // function.
        n = m_store.DeleteHistory(call.m_ctx.m_group.m_nId, f);
        call.m_strEventDetail = "login history " + FormatUtc(f.m_nFrom) + " to " +
                                FormatUtc(f.m_nTo) +
                                " AccountType=" + std::to_string(f.m_nAccountType) +
                                (f.m_strUserKeyName ? " UserKeyName=" + *f.m_strUserKeyName : "") +
                                " deleted=" + std::to_string(n);
    });
    return json{{"Result", n}};
}

}  // namespace vexoauthd
