/*
 * Answers protocol operations: Handle looks the operation up in a table, parses the body, checks
 * that the service is open, authenticates the bearer token where the entry asks for it, and calls
 * the handler. A failed check calls Refuse, and Handle turns the resulting CRefusal into the
 * reply, so a refusal from any depth ends the request. One CCall goes with the request and carries
 * the session, the retry delay and the details for events. A change made through CommitChange
 * stores its event in the same transaction; otherwise Handle records the event after the handler
 * has returned.
 */
#include "AuthService.h"

#include "AuthRequestFields.h"
#include "Encoding.h"
#include "LoginHistory.h"
#include "Metrics.h"
#include "NameForm.h"
#include "RefusalLimits.h"
#include "ServiceCodes.h"
#include "TimeText.h"
#include "Validation.h"

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <set>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

void CheckGroupName(const std::string& s) {
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_GROUPNAME_DATA);
}

// Both bounds are minutes of the UTC day; a negative one means no window is set, and two equal
// ones mean open all day. The start belongs to the window and the end does not: with 540 to 1080,
// minute 1080 is closed. With 1320 to 360, minute 1380 passes the first half of the last test,
// minute 30 the second, and minute 360 neither.
[[nodiscard]] bool ServiceOpenAt(int nFrom, int nTo, int64_t nNow) {
    if (nFrom < 0 || nTo < 0) return true;
    int minute = MinuteOfDayUtc(nNow);
    if (nFrom == nTo) return true;
    if (nFrom < nTo) return minute >= nFrom && minute < nTo;
    return minute >= nFrom || minute < nTo;  // the window crosses midnight
}

// Whether the arrays and objects of a JSON text nest at most nMax deep
// (brackets inside strings do not count).
[[nodiscard]] bool NestsAtMost(const std::string& lpText, int nMax) {
    int depth = 0;
    // The character after a backslash is passed over, so an escaped quote does not end the string
    // and a bracket after it stays uncounted.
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
            // Leaves at the first bracket too deep, so the rest of a large body is not scanned.
            if (++depth > nMax) return false;
        } else if (c == ']' || c == '}') {
            // Text that is not valid JSON can take the depth below zero; the parse in Handle is
            // what turns such text away.
            --depth;
        }
    }
    return true;
}

// Passes every state but these two, so a caller that needs an active group has to compare with
// GROUP_ACTIVE itself, as Authenticate does.
void CheckGroupState(const CGroupRow& g) {
    if (g.m_nState == GROUP_INACTIVE) Refuse(EOWCC_INACTIVE_GROUP);
    if (g.m_nState == GROUP_MERGED) Refuse(EOWCC_MERGED_GROUP);
}

}  // namespace

// --- helpers shared with the commands: Encoding's, under the names callers know

std::string CAuthService::RandomBytes(size_t n) {
    // The qualifier picks the namespace's function. Unqualified, the name would find this member
    // first and the call would recurse without end; the same holds for the wrappers below.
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

// Returns the code of the first rule broken, or nullopt when the password meets them all. The
// order decides which code the user sees: characters and maximum length, then minimum length, then
// character classes, then likeness to the user name.
std::optional<EServiceCode> CAuthService::CheckPasswordRules(const CServiceSettings& settings,
                                                             const std::string& lpUserName,
                                                             const std::string& lpPassword) {
    // size() counts bytes, which equals the count of characters for a password that passes the
    // ASCII test here.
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
    // The four flags add up as 0 or 1 each: "abc123" sets lower and digit, so the sum is 2 and a
    // minimum of 3 refuses it.
    if (lower + upper + digit + other < settings.m_nPasswordMinCharacterClasses)
        return EOWCC_PASSWORD_COMPLEXITY_ERROR;
    std::string a = lpPassword, b = lpUserName;
    // The lambdas take unsigned char because std::tolower is undefined for negative values, which
    // the bytes of a non-ASCII user name can have.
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

// Built once, at the first call, and shared by all instances. An entry holds whether a session is
// needed, the handler, and the mark that HashesPassword reports. The first flag asks for a session
// of any user, not for an administrator's. A new operation that changes data must also be named in
// ChangeEvent's set, or no change event is made for it.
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

// The names come out sorted, since the table is a std::map.
std::vector<std::string> CAuthService::Operations() {
    std::vector<std::string> rc;
    for (const auto& [name, op] : Table()) rc.push_back(name);
    return rc;
}

// An unknown operation gives false here; refusing it is left to Handle.
bool CAuthService::HashesPassword(const std::string& lpOperation) {
    auto it = Table().find(lpOperation);
    return it != Table().end() && it->second.m_bHashes;
}

// Letter case is ignored, as HTTP header names require, and the first match wins. An absent header
// and an empty one both come back as an empty string.
std::string CRequestContext::Header(const std::string& lpName) const {
    for (const auto& [name, value] : m_rcHeaders)
        if (strcasecmp(name.c_str(), lpName.c_str()) == 0) return value;
    return {};
}

CReply CAuthService::Handle(const std::string& lpOperation, const std::string& lpBody,
                            const std::string& lpBearer, const std::string& lpPeer) {
    // Lives until the inner Handle has returned, which matters because the CCall there keeps a
    // pointer to it.
    CRequestContext request{lpPeer, {}};
    return Handle(lpOperation, lpBody, lpBearer, request);
}

CReply CAuthService::Handle(const std::string& lpOperation, const std::string& lpBody,
                            const std::string& lpBearer, const CRequestContext& request) {
    const std::string& lpPeer = request.m_strPeer;
    CReply reply;
    // Declared outside the try so that it outlives the CCall built with it: refuse reads it in the
    // catch blocks, after the handler has unwound.
    int64_t nRetryAfter = 0;
    auto refuse = [&](EServiceCode code) {
        const SServiceCode& c = GetServiceCode(code);
        reply.m_nStatus = c.m_nHttpStatus;
        reply.m_strCode = c.m_lpCode;
        reply.m_body = json{{"code", c.m_lpCode}, {"message", c.m_lpMessage}};
        // A code for which RefusalLimits gives null gets a body without the limits member.
        if (json limits = RefusalLimits(code, m_settings); !limits.is_null())
            reply.m_body["limits"] = std::move(limits);
        reply.m_nRetryAfterSeconds = nRetryAfter;
        return reply;
    };
    auto it = Table().find(lpOperation);
    if (it == Table().end()) return refuse(EOWCOM_UNEXPECT_ERROR);
    try {
        // No request nests deeper than a few levels; a deeply nested body
        // would cost tens of times its size as a JSON tree.
        if (!NestsAtMost(lpBody, 32)) Refuse(EOWCC_INVALID_DATA);
        // An empty body counts as an object without fields. With the last argument false, a parse
        // error gives a discarded value instead of an exception, which the next line refuses along
        // with arrays and bare values.
        json req = lpBody.empty() ? json::object() : json::parse(lpBody, nullptr, false);
        if (req.is_discarded() || !req.is_object()) Refuse(EOWCC_INVALID_DATA);
        // Comes before authentication, so maintenance and closing hours stop every operation in
        // the table, Login included.
        CheckServiceOpen();
        // The values follow the order of CCall's members, so a member inserted there needs its
        // value inserted here.
        CCall call{req, lpPeer, {}, nRetryAfter, {}, {}, {}, &request, {}, lpOperation, {}, false};
        if (it->second.m_bNeedsSession) {
            call.m_ctx = Authenticate(lpBearer);
            // Every request but the time-out check counts as activity. Times
            // are in seconds: a session seen this second is not written
            // again, which spares a synchronous commit per request.
            int64_t now = NowSeconds();
            // The touch comes before the handler runs, so a request that the handler then refuses
            // still counts as activity.
            if (lpOperation != "CheckLogin" && call.m_ctx.m_session.m_nLastSeenAt != now)
                m_store.TouchSession(call.m_ctx.m_session.m_nId, now);
        }
        reply.m_body = (this->*(it->second.m_fn))(call);
        // A handler may leave its answer as ready text, which then goes out as the written body.
        // Otherwise a null result becomes an empty object, so a handler with nothing to tell may
        // return null.
        if (!call.m_strWrittenAnswer.empty())
            reply.m_strWrittenBody = std::move(call.m_strWrittenAnswer);
        else if (reply.m_body.is_null())
            reply.m_body = json::object();
        // Reached only when the handler did not throw, so a refused request leaves no change event
        // here. CommitChange sets the flag when it has stored the event already.
        if (!call.m_bChangeRecorded) RecordChange(lpOperation, call);
        return reply;
    } catch (const CRefusal& r) {
        return refuse(r.Code());
    } catch (const json::exception&) {
        // A JSON error raised anywhere in the handler is answered as bad request data. This clause
        // must stay ahead of std::exception, the base of the library's exceptions.
        return refuse(EOWCC_INVALID_DATA);
    } catch (const CStoreError&) {
        // Store errors are counted apart from other failures, though the client gets the same code
        // for both.
        CMetrics::Get().StoreError();
        return refuse(EOWCC_INTERNAL_SERVER_ERROR);
    } catch (const std::exception&) {
        return refuse(EOWCC_INTERNAL_SERVER_ERROR);
    }
}

// Maintenance is tested first, so its code wins when the service is also outside its hours.
void CAuthService::CheckServiceOpen() {
    CProductState st = m_store.GetProductState();
    if (st.m_bMaintenance) Refuse(EOWCC_ON_MAINTENANCE);
    if (!ServiceOpenAt(st.m_nHoursFrom, st.m_nHoursTo, NowSeconds())) Refuse(EOWCC_SERVICE_CLOSED);
}

// Both limits must hold, and reaching one ends the session: with an idle limit of 900, a session
// last seen 899 seconds ago is live and one seen 900 seconds ago is not.
bool CAuthService::IsSessionLive(const CSessionRow& s, int64_t nNow) const {
    return nNow - s.m_nLastSeenAt < m_settings.m_nSessionIdleTimeoutSeconds &&
           nNow - s.m_nCreatedAt < m_settings.m_nSessionAbsoluteTimeoutSeconds;
}

// A missing, unknown or expired token and a locked account all get EOWCC_NOT_LOGIN. An inactive or
// merged group gets its own code through CheckGroupState. The context returned holds a user and a
// group that belong together.
CSessionContext CAuthService::Authenticate(const std::string& lpBearer) {
    // An overlong token is turned away before it is hashed or looked up.
    if (lpBearer.empty() || lpBearer.size() > 256) Refuse(EOWCC_NOT_LOGIN);
    // The session, its user and its group in one read.
    auto found = m_store.FindSessionWithOwners(HashToken(lpBearer));
    if (!found) Refuse(EOWCC_NOT_LOGIN);
    // Points into found, so it must not be read after the members are moved out below.
    const CSessionRow* session = &found->m_session;
    int64_t now = NowSeconds();
    if (!IsSessionLive(*session, now)) {
        // Under the store's lock, so that a concurrent sweep does not record
        // the same time-out again.
        bool bEnded = false;
        m_store.Transact([&] {
            if (!m_store.FindSessionByTokenHash(session->m_strTokenHash)) return;
            m_store.DeleteSession(session->m_nId);
            bEnded = true;
        });
        // Recorded by the caller that removed the row and by no other; the refusal follows either
        // way.
        if (bEnded) RecordTimeouts({*session}, now);
        Refuse(EOWCC_NOT_LOGIN);
    }
    if (found->m_user.m_nGroupId != found->m_group.m_nId) Refuse(EOWCC_NOT_LOGIN);
    // Locking an account or deactivating a group ends its sessions where it
    // is done; a session that slipped past that (a login at the same moment,
    // a store from before) ends at its next request rather than waiting.
    if (found->m_user.m_bAccountLockFlag || found->m_group.m_nState != GROUP_ACTIVE) {
        // The row has to go first, since both checks after it leave by refusal. CheckGroupState
        // answers for an inactive or merged group, and the last line catches a locked account in
        // an active one.
        m_store.DeleteSession(session->m_nId);
        CheckGroupState(found->m_group);
        Refuse(EOWCC_NOT_LOGIN);
    }
    CSessionContext ctx;
    ctx.m_session = std::move(found->m_session);
    ctx.m_user = std::move(found->m_user);
    ctx.m_group = std::move(found->m_group);
    return ctx;
}

// The operation table does not know about this rule, so a handler reserved for administrators has
// to call it itself.
void CAuthService::RequireAdministrator(const CCall& call) {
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
    // An empty form gives nothing to look for, and an unchanged one would repeat the lookup that
    // has just failed.
    if (n.empty() || n == lpName) return std::nullopt;
    return m_store.FindUserByName(nGroupId, n);
}

// Refuses with one of three kinds of code: bad name, not found, or the group's state.
// LoadGroupCounted tells them apart, so a new refusal here needs a look there.
CGroupRow CAuthService::LoadGroupForLogin(const std::string& lpGroupName) {
    CheckGroupName(lpGroupName);
    auto group = m_store.FindGroupByName(lpGroupName);
    if (!group) {
        // As with user names, the spelling given goes first. A name typed in full-width letters
        // has plain letters in its NFKC form and can be found that way.
        std::string n = NormalizedName(lpGroupName);
        if (!n.empty() && n != lpGroupName) group = m_store.FindGroupByName(n);
    }
    if (!group) Refuse(EOWCC_GROUP_NOT_FOUND);
    CheckGroupState(*group);
    return *group;
}

CUserRow CAuthService::FindUser(int64_t nGroupId, const std::string& lpName) {
    CheckUserName(lpName);
    auto u = FindUserByTypedName(nGroupId, lpName);
    if (!u) Refuse(EOWCC_USER_NOT_FOUND);
    return *u;
}

// Inside the transaction that writes the name: another instance (or thread)
// may have given it to another user since the first check.
void CAuthService::CheckNameFree(int64_t nGroupId, const CUserRow& user) {
    auto other = m_store.FindUserByName(nGroupId, user.m_strUserName);
    // Finding the user's own row is no conflict: the ids are equal when a row is saved again under
    // its present name.
    if (other && other->m_nId != user.m_nId) Refuse(EOWCC_USER_ALREADY_EXIST);
    // A name the user holds already keeps, even beside a stored look-alike.
    auto stored = m_store.FindUserById(user.m_nId);
    if (stored && stored->m_strUserName == user.m_strUserName) return;
    if (IsUserNameLookAlikeTaken(m_store, nGroupId, user.m_strUserName, user.m_nId))
        Refuse(EOWCC_USER_ALREADY_EXIST);
}

CWorkgroupRow CAuthService::FindWorkgroup(int64_t nGroupId, const std::string& lpName) {
    CheckWorkgroupName(lpName);
    // Tries the name just as given; there is no second lookup by normalised form as there is for
    // users and groups.
    auto w = m_store.FindWorkgroupByName(nGroupId, lpName);
    if (!w) Refuse(EOWCC_WORKGROUP_NOT_FOUND);
    return *w;
}

void CAuthService::WriteHistory(const CUserRow& user, EHistoryOperation eOperation,
                                int nAccountType, const std::string& lpComputer,
                                const std::string& lpPeer, int64_t nNow) {
    CHistoryRow h = HistoryEntry(user, eOperation, nAccountType, lpComputer, lpPeer, nNow);
    m_store.InsertHistory(h);
}

// Returns how many live sessions were ended. Expired ones are deleted too, but get no logout entry
// and are not counted: with one session kept, one expired and one live, two rows go and the result
// is 1. The device proofs go even when a session is kept.
int CAuthService::EndSessions(const CUserRow& user, const std::string& lpPeer, int64_t nNow,
                              int64_t nKeepSessionId) {
    int nEnded = 0;
    for (const auto& s : m_store.ListSessionsOfUser(user.m_nId)) {
        if (s.m_nId == nKeepSessionId) continue;
        if (IsSessionLive(s, nNow)) {
            WriteHistory(user, HISTORY_LOGOUT, s.m_nAccountType, s.m_strComputerName, lpPeer, nNow);
            ++nEnded;
        }
        m_store.DeleteSession(s.m_nId);
    }
    // What ends a user's sessions by force ends the user's known devices.
    m_store.DeleteDeviceProofsOfUser(user.m_nId);
    return nEnded;
}

void CAuthService::RecordForcedLogout(const std::string& lpGroupName, const std::string& lpUserName,
                                      const std::string& lpPeer, int nEnded, const char* lpReason,
                                      const std::string& lpActor) {
    // No event when there was no live session to end, even if expired rows were deleted.
    if (nEnded == 0) return;
    m_events.Record(ForcedLogoutEvent(lpGroupName, lpUserName, lpPeer, nEnded, lpReason, lpActor));
}

// Builds the row without storing it, so a caller can record it at once or stage it within a
// change. A count of 3 gives the detail "sessions=3".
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
    // The cheap rules run before any hash is verified or computed.
    if (auto code = CheckPasswordRules(m_settings, user.m_strUserName, lpPassword)) Refuse(*code);
    // The history count covers the current password and the ones before it.
    if (group.m_nPasswordHistoryCount > 0) {
        // With a history count of 3, the current password is tried here and up to 2 earlier ones
        // below; a count of 1 asks the list for 0. A user without a stored hash has no current
        // password to compare.
        if (!user.m_strPasswordHash.empty() && m_hasher.Verify(user.m_strPasswordHash, lpPassword))
            Refuse(EOWCC_PASSWORD_HISTORY_ERROR);
        for (const auto& h :
             m_store.ListPasswordHistory(user.m_nId, group.m_nPasswordHistoryCount - 1))
            if (m_hasher.Verify(h, lpPassword)) Refuse(EOWCC_PASSWORD_HISTORY_ERROR);
    }
    std::string hash;
    // The row is changed only after hashing succeeds, so a failure leaves the old password and its
    // time in place.
    if (!m_hasher.Hash(lpPassword, hash)) Refuse(EOWCC_INTERNAL_SERVER_ERROR);
    user.m_strPasswordHash = hash;
    user.m_nPasswordChangedAt = nNow;
}

// The password hash is left out on purpose of the shape: a field added to the row does not appear
// until it is named here. ExtraInfo1 carries the last login and ExtraInfo2 the last password
// change, each an empty string while its time is 0.
json CAuthService::UserJson(const CUserRow& u) {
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
    // A refusal is recorded as a failed login and then passed on. Other exceptions, such as a
    // store error, go through without being recorded or counted against the peer.
    try {
        return LoadGroupForLogin(lpGroupName);
    } catch (const CRefusal& r) {
        // Whatever is neither of these two codes is taken to be the group's state.
        bool bUnknown = r.Code() == EOWCC_GROUP_NOT_FOUND;
        bool bBadName = r.Code() == EOWCC_INVALID_GROUPNAME_DATA;
        LoginFailed(call, lpGroupName, "", r.Code(),
                    bUnknown   ? "unknown_group"
                    : bBadName ? "bad_group_name"
                               : "group_state");
        // Trying group names is guessing too; a group's state is not.
        if (bUnknown || bBadName)
            call.m_nRetryAfter = m_throttle.Failed(call.m_strPeer, lpGroupName, "");
        // Rethrows the same refusal, so Handle answers with its code.
        throw;
    }
}

// Only records; counting the failure towards a delay is a separate call to m_throttle. The reason
// holds the code's text and the detail a finer cause, such as "unknown_group".
void CAuthService::LoginFailed(const CCall& call, const std::string& lpGroupName,
                               const std::string& lpUserName, EServiceCode eCode,
                               const std::string& lpCause) {
    CSecurityEventRow e;
    e.m_strKind = kEventLoginFailed;
    e.m_strGroupName = lpGroupName;
    e.m_strUserName = lpUserName;
    e.m_strAddress = call.m_strPeer;
    e.m_strReason = ServiceCodeText(eCode);
    e.m_strDetail = lpCause;
    m_events.Record(e);
}

// Counts the lockout and records it at once. LockedEvent only builds the row, so a caller that
// stages that row has not touched the metric.
void CAuthService::AccountLocked(const CCall& call, const std::string& lpGroupName,
                                 const std::string& lpUserName, const std::string& lpReason,
                                 const std::string& lpActor) {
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
    // The names must match the table's spelling exactly; one that differs yields no event and no
    // error.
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
    // Read leniently: a LoginUser that is missing or not a boolean counts as an administrator's
    // change, so the event is made.
    auto self = call.m_req.find("LoginUser");
    if (self != call.m_req.end() && self->is_boolean() && self->get<bool>()) return std::nullopt;
    CSecurityEventRow e;
    e.m_strKind = kEventAdminChange;
    e.m_strGroupName = call.m_ctx.m_group.m_strName;
    // The handler has to fill the event's user and detail before the row is built, which in
    // CommitChange means by the end of fnChange.
    e.m_strUserName = call.m_strEventUser;
    e.m_strAddress = call.m_strPeer;
    e.m_strReason = lpOperation;
    e.m_strActor = call.m_ctx.m_user.m_strUserName;
    e.m_strDetail = call.m_strEventDetail;
    return e;
}

// The way for changes made outside CommitChange; the event is then a write of its own, after the
// change.
void CAuthService::RecordChange(const std::string& lpOperation, const CCall& call) {
    if (auto e = ChangeEvent(lpOperation, call)) m_events.Record(*e);
}

// The change and its events commit together: an event never tells of a
// change that was rolled back, and the write costs the store one sync.
void CAuthService::CommitChange(CCall& call, const std::function<void()>& fnChange) {
    m_store.Transact([&] {
        // A transaction run again starts afresh.
        call.m_rcEventsInChange.clear();
        fnChange();
        // Built after fnChange, so details that the change itself fills in are part of the event.
        if (auto e = ChangeEvent(call.m_strOperation, call)) StageEvent(call, *e);
    });
    // Keeps Handle from recording the event a second time. If the transaction throws, neither this
    // line nor the logging below is reached.
    call.m_bChangeRecorded = true;
    for (const auto& e : call.m_rcEventsInChange) m_events.Logged(e);
}

// Meant for use inside fnChange: CommitChange clears the list at the start and hands its rows to
// Logged after the commit. The row is stored before the move empties it.
void CAuthService::StageEvent(CCall& call, CSecurityEventRow row) {
    m_events.Store(row);
    call.m_rcEventsInChange.push_back(std::move(row));
}

// A session that timed out, at the time it did.
void CAuthService::RecordTimeouts(const std::vector<CSessionRow>& rcSessions, int64_t nNow) {
    for (const auto& s : rcSessions) {
        int64_t idleAt = s.m_nLastSeenAt + m_settings.m_nSessionIdleTimeoutSeconds;
        int64_t absoluteAt = s.m_nCreatedAt + m_settings.m_nSessionAbsoluteTimeoutSeconds;
        CSecurityEventRow e;
        // The earlier limit gives the time, capped at now. Last seen at 1000 and created at 500,
        // with limits of 900 and 36000, the session has idleAt 1900 and absoluteAt 36500; found at
        // 5000, it is recorded at 1900 as "idle".
        e.m_nAt = std::min({idleAt, absoluteAt, nNow});
        e.m_strKind = kEventSessionTimeout;
        try {
            // The names are a help to the reader, not a condition: if the group or user is gone or
            // the store fails, the event is recorded with the name left empty.
            if (auto g = m_store.FindGroupById(s.m_nGroupId)) e.m_strGroupName = g->m_strName;
            if (auto u = m_store.FindUserById(s.m_nUserId)) e.m_strUserName = u->m_strUserName;
        } catch (const CStoreError&) {
        }
        e.m_strAddress = s.m_strIpAddress;
        // When both limits fall on the same second, the reason given is "idle".
        e.m_strReason = idleAt <= absoluteAt ? "idle" : "absolute";
        e.m_strDetail = "ComputerName=" + s.m_strComputerName;
        m_events.Record(e);
    }
}

}  // namespace vexoauthd
