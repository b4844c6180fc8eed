// CAuthService: the users of a group (their lists, the user-change pipeline,
// SetPassword, seats given anew, the export with details).
#include "AuthService.h"

#include "AnswerWriter.h"
#include "AuthRequestFields.h"
#include "Metrics.h"
#include "NameForm.h"
#include "ServiceCodes.h"
#include "TimeText.h"
#include "Validation.h"

#include "OccapSaml.h"

#include <sodium.h>

#include <set>
#include <tuple>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

// A new or renamed user's name as it will be stored: plain, in NFKC form.
std::string NewUserName(const std::string& s) {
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
// Besides our own name rule, a stored IdP name id must be one that the SAML
// verifier can hand out as a NameID, or its user could never log in by SSO.
void CheckIdp(const std::string& s) {
    if (s.empty()) return;
    if (!IsNameText(s, 1, kMaxIdp) || !OccapCheckSamlNameId(s).Ok())
        Refuse(EOWCC_INVALID_IDPNAMEID_DATA);
}
void CheckPasswordData(const std::string& s, size_t nMax) {
    if (s.empty() || s.size() > nMax || !IsPrintableAscii(s)) Refuse(EOWCC_INVALID_PASSWORD_DATA);
}

// A user's record changed between the read a change was built on and its
// transaction: the change is taken again on the record as it is then.
struct CChangedMeanwhile {};
constexpr int kChangeAttempts = 5;

// Everything of a user's row but what logins write (the last login, the
// count of wrong entries): a change built on a read holds only while these
// are as read.
bool SameBesidesLogins(const CUserRow& a, const CUserRow& b) {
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

}  // namespace

// --- users

// Written a batch of rows at a time, never as one tree.
void CAuthService::WriteUserList(int64_t nGroupId, const char* lpListName,
                                 const std::function<void(json&, const CUserRow&)>& fnMore,
                                 std::string& strOut) {
    const size_t kBatch = 256;
    const size_t nUsers = m_store.CountUsers(nGroupId);
    RefuseOverBound(nUsers);
    CAnswerWriter out(strOut);
    out.Text(std::string("{\"") + lpListName + "\":[");
    int64_t after = 0;
    bool first = true;
    for (size_t nWritten = 0;;) {
        std::vector<CUserRow> rows = m_store.ListUsersPage(nGroupId, after, kBatch);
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
        if (rows.size() < kBatch) break;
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
    c.m_strOldPassword = OptStr(req, "OldPassword").value_or("");
    c.m_bRename = Bool(req, "UserKeyNameUpdateFlag");
    const json& userObj = Field(req, "User");
    const json& detailObj = Field(req, "UserDetail");
    if (!userObj.is_null() && !userObj.is_object()) Refuse(EOWCC_INVALID_DATA);
    if (!detailObj.is_null() && !detailObj.is_object()) Refuse(EOWCC_INVALID_DATA);
    c.m_eProof = EPasswordProof::kOwnNewPassword;
    return c;
}

void ParseUpdateParts(const json& req, CUserChange& c) {
    const json& userObj = Field(req, "User");
    const json& detailObj = Field(req, "UserDetail");
    if (userObj.is_object())
        c.m_fields =
            ParseUserFields(userObj, "UserName", "Password", "UserDisplayName", "UserDisplayNameF",
                            "EMail", "UserAuthorityType", "DataAccessAuthority",
                            "NewDeviceNotificationFlag", "PasswordChangeRequestFlag",
                            "AccountLockFlag", "IdpNameId", "AllowVantelAccountLoginFlag");
    if (detailObj.is_object()) {
        CUserDetailFields d;
        d.m_strOfficeID = Str(detailObj, "OfficeID");
        d.m_nUserType = Int(detailObj, "UserType");
        d.m_strEtaxUserID = Str(detailObj, "EtaxUserID");
        d.m_strLtaxUserID = Str(detailObj, "LtaxUserID");
        d.m_strUserRegistrationNo = Str(detailObj, "UserRegistrationNo");
        c.m_detail = d;
    }
}

void ApplyUserFields(const CUserFields& f, bool bRename, CUserRow& user) {
    if (bRename) user.m_strUserName = f.m_strUserName;
    user.m_strDisplayName = f.m_strDisplayName;
    user.m_strDisplayNameF = f.m_strDisplayNameF;
    user.m_strEMail = f.m_strEMail;
    user.m_nAuthorityType = f.m_nAuthorityType;
    user.m_nDataAccessAuthority = f.m_nDataAccessAuthority;
    user.m_bNewDeviceNotificationFlag = f.m_bNewDeviceNotificationFlag;
    user.m_bPasswordChangeRequestFlag = f.m_bPasswordChangeRequestFlag;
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
    if (bRename) CheckUserName(f.m_strUserName);
    CheckDisplayName(f.m_strDisplayName);
    CheckDisplayNameF(f.m_strDisplayNameF);
    CheckEmail(f.m_strEMail);
    CheckIdp(f.m_strIdpNameId);
    if (!f.m_strPassword.empty()) CheckPasswordData(f.m_strPassword, nPasswordMax);
}

void CheckUserDetail(const CUserDetailFields& d) {
    bool officeOk = d.m_strOfficeID.size() <= 20;
    for (char c : d.m_strOfficeID) officeOk = officeOk && c >= '0' && c <= '9';
    if (!officeOk) Refuse(EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID);
    int64_t type = d.m_nUserType;
    if (type != 1 && type != 2 && type != 4 && type != 8)
        Refuse(EOWCAP_MDB_TAXACC_INVALID_PARAMETER);
    for (const auto* t : {&d.m_strEtaxUserID, &d.m_strLtaxUserID, &d.m_strUserRegistrationNo})
        if (t->size() > 64 || !IsPrintableAscii(*t)) Refuse(EOWCAP_MDB_TAXACC_INVALID_PARAMETER);
}

}  // namespace

// Letter case and look aside: the user's own name in another case or form is
// no clash; another user's name that looks the same is.
void CAuthService::RefuseTakenName(int64_t nGroupId, const std::string& lpNewName,
                                   const CUserRow& user) {
    if (lpNewName == user.m_strUserName) return;
    if (m_store.IsUserNameTaken(nGroupId, lpNewName, user.m_nId) ||
        IsUserNameLookAlikeTaken(m_store, nGroupId, lpNewName, user.m_nId))
        Refuse(EOWCC_USER_ALREADY_EXIST);
}

void CAuthService::RefuseTakenIdp(int64_t nGroupId, const CUserRow& after, const CUserRow& before) {
    if (after.m_strIdpNameId.empty() || after.m_strIdpNameId == before.m_strIdpNameId) return;
    auto other = m_store.FindUserByIdp(nGroupId, after.m_strIdpNameId);
    if (other && other->m_nId != after.m_nId) Refuse(EOWCC_IDPNAMEID_ALREADY_EXIST);
}

void CAuthService::RefuseTakenRegistrationNo(int64_t nGroupId, const CUserRow& after) {
    if (after.m_strUserRegistrationNo.empty()) return;
    auto other = m_store.FindUserByRegistrationNo(nGroupId, after.m_strUserRegistrationNo);
    if (other && other->m_nId != after.m_nId) Refuse(EOWCAP_MDB_TAXACC_INSERT_DUPLICATE);
}

json CAuthService::ChangeUser(CCall& call, const CUserChange& change, const CUserRow& before) {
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
        if (read.m_nId != before.m_nId) Refuse(EOWCC_USER_NOT_FOUND);
    }
}

// Who may, the fields' forms, the protections of one's own account, the
// password proof, free names, the password rules, the details; the answer is
// the record as it will be written.
CUserRow CAuthService::ValidateUserChange(const CCall& call, const CUserChange& change,
                                          const CUserRow& before, int64_t nNow) {
    const CGroupRow& group = call.m_ctx.m_group;
    bool isSessionUser = before.m_nId == call.m_ctx.m_user.m_nId;
    bool admin = call.m_ctx.m_user.m_nAuthorityType == AUTHORITY_ADMINISTRATOR;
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
        if (adminFieldsChanged && !admin) Refuse(EOWCC_INVALID_OPERATION);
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
        if (change.m_bRename) user.m_strUserName = newName;
        // A name that is the password would give the password away.
        if (change.m_bRename && !newPassword && newName != before.m_strUserName &&
            !before.m_strPasswordHash.empty() && m_hasher.Verify(before.m_strPasswordHash, newName))
            Refuse(EOWCC_PASSWORD_SAME_AS_USERNAME);
        RefuseTakenIdp(group.m_nId, user, before);
        if (newPassword) {
            if (change.m_eProof == EPasswordProof::kOwnNewPassword && isSessionUser) prove();
            // The rules see the new name when the change renames.
            SetNewPassword(user, group, f->m_strPassword, nNow);
        }
    }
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
    bool locks = after.m_bAccountLockFlag && !before.m_bAccountLockFlag;
    bool unlocks = before.m_bAccountLockFlag && !after.m_bAccountLockFlag;
    // A new password ends the user's other sessions; a lock ends them all.
    const bool isSessionUser = after.m_nId == call.m_ctx.m_user.m_nId;
    const int64_t keep = locks || !isSessionUser ? 0 : call.m_ctx.m_session.m_nId;
    call.m_strEventUser = before.m_strUserName;
    call.m_strEventDetail = ChangedUserFields(before, after);
    CommitChange(call, [&] {
        // The change was built on a read: it holds only while the record is
        // as read (a login's own columns aside), else it is taken again.
        auto stored = m_store.FindUserById(after.m_nId);
        if (!stored) Refuse(EOWCC_USER_NOT_FOUND);
        if (!SameBesidesLogins(*stored, before)) throw CChangedMeanwhile();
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
        if (row.m_nAuthorityType != AUTHORITY_ADMINISTRATOR &&
            stored->m_nAuthorityType == AUTHORITY_ADMINISTRATOR &&
            m_store.CountAdministrators(group.m_nId) <= 1)
            Refuse(EOWCC_NOCHANGE_USERAUTHORITYTYPE);
        m_store.UpdateUser(row);
        if (passwordChanged && !before.m_strPasswordHash.empty())
            m_store.AddPasswordHistory(after.m_nId, before.m_strPasswordHash, nNow);
        int nEnded = 0;
        if (locks || passwordChanged) nEnded = EndSessions(after, call.m_strPeer, nNow, keep);
        if (locks)
            StageEvent(call, LockedEvent(call, group.m_strName, after.m_strUserName,
                                         "administrator", call.m_ctx.m_user.m_strUserName));
        if (nEnded > 0)
            StageEvent(call, ForcedLogoutEvent(
                                 group.m_strName, after.m_strUserName, call.m_strPeer, nEnded,
                                 locks ? kLogoutAccountLocked : kLogoutPasswordChanged,
                                 isSessionUser ? "" : call.m_ctx.m_user.m_strUserName));
    });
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
        CUserRow user = FindUser(call.m_ctx.m_group.m_nId, name);
        const CUserRow before = user;
        bool isSessionUser = user.m_nId == call.m_ctx.m_user.m_nId;
        if (self && !isSessionUser) Refuse(EOWCC_INVALID_OPERATION);
        if (!self) RequireAdministrator(call);
        CheckPasswordData(newPassword, m_settings.m_nPasswordMaxLength);
        if (self || isSessionUser) ProveCurrentPassword(call, user, oldPassword, false);
        int64_t now = NowSeconds();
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

json CAuthService::InitializeSeat(CCall& call, bool bClearDetail) {
    RequireAdministrator(call);
    std::string oldName = Str(call.m_req, "OldUserName");
    std::string newName = Str(call.m_req, "NewUserName");
    const CGroupRow& group = call.m_ctx.m_group;
    CUserRow user = FindUser(group.m_nId, oldName);
    if (newName != user.m_strUserName) newName = NewUserName(newName);
    if (user.m_nId == call.m_ctx.m_user.m_nId) Refuse(EOWCC_INVALID_OPERATION);
    RefuseTakenName(group.m_nId, newName, user);
    int64_t now = NowSeconds();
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
        CheckNameFree(group.m_nId, seat);
        m_store.UpdateUser(seat);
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
    auto detail = [](json& j, const CUserRow& u) {
        j.erase("ExtraInfo1");
        j.erase("ExtraInfo2");
        j["OfficeID"] = u.m_strOfficeID;
        j["UserType"] = u.m_nUserType;
        j["EtaxUserID"] = u.m_strEtaxUserID;
        j["LtaxUserID"] = u.m_strLtaxUserID;
        j["UserRegistrationNo"] = u.m_strUserRegistrationNo;
    };
    if (names.empty()) {
        WriteUserList(group.m_nId, "UserWithDetailList", detail, call.m_strWrittenAnswer);
        return nullptr;
    }
    RefuseOverBound(names.size());
    // Names that differ only in letter case are one user, given once.
    std::vector<CUserRow> users;
    std::set<int64_t> seen;
    for (const auto& n : names) {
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

}  // namespace vexoauthd
