// CAuthService: the logins and their sessions (Login, LoginAndChangePassword,
// LoginBySSO, CheckLogin, Logout, LogoutByForce) and the proof of a current
// password, counted as a login's.
#include "AuthService.h"

#include "AuthRequestFields.h"
#include "Encoding.h"
#include "Metrics.h"
#include "ServiceCodes.h"
#include "ServiceLog.h"
#include "TimeText.h"
#include "Validation.h"

#include "OccapSaml.h"
#include "SsoLog.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

std::string ComputerName(const json& req) {
    std::string s = Str(req, "ComputerName");
    if (s.empty() || !IsFreeText(s, kMaxComputer)) Refuse(EOWCC_INVALID_DATA);
    return s;
}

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

std::string Hex(const unsigned char* p, size_t n) {
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

// "unknown:" and 12 hex digits of a hash keyed by a secret of this process.
std::string UnknownNameTag(const std::string& lpName) {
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

// --- logins

json CAuthService::StartSession(CUserRow& user, const CGroupRow& group,
                                const std::string& lpComputer, const std::string& lpPeer,
                                int nAccountType, int64_t nNow,
                                const std::function<void(CUserRow&)>& fnRecheck) {
    const std::string token = RandomToken();

    CSessionRow s;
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
        fnRecheck(*stored);
        user = *stored;
        int64_t idleBefore = nNow - m_settings.m_nSessionIdleTimeoutSeconds;
        int64_t createdBefore = nNow - m_settings.m_nSessionAbsoluteTimeoutSeconds;
        expired = m_store.ListExpiredSessions(idleBefore, createdBefore);
        m_store.DeleteExpiredSessions(idleBefore, createdBefore);
        user.m_nFailedCount = 0;
        user.m_nLastLoginAt = nNow;
        m_store.RecordLogin(user.m_nId, nNow);
        m_store.InsertSession(s);
        WriteHistory(user, HISTORY_LOGIN, nAccountType, lpComputer, lpPeer, nNow);
        if (!m_store.HasDevice(user.m_nId, lpComputer)) {
            m_store.AddDevice(user.m_nId, lpComputer, nNow);
            if (group.m_bNewDeviceNotification && user.m_bNewDeviceNotificationFlag) {
                for (const auto* to : {&group.m_strNewDeviceNotificationEmail1,
                                       &group.m_strNewDeviceNotificationEmail2}) {
                    if (to->empty()) continue;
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

    int validDays = -1;
    if (group.m_nPasswordExpiryMonth > 0 && nAccountType == ACCOUNT_PASSWORD) {
        int64_t expiry = AddMonths(user.m_nPasswordChangedAt, group.m_nPasswordExpiryMonth);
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
    const int64_t now = NowSeconds();
    bool bLockedNow = false;
    int nEnded = 0;
    if (user && !user->m_bAccountLockFlag) {
        // The count and the lock only, on the row as it is now.
        m_store.Transact([&] {
            bLockedNow = false;
            nEnded = 0;
            auto fresh = m_store.FindUserById(user->m_nId);
            if (!fresh) return;
            int failed = fresh->m_nFailedCount + 1;
            bool locked = fresh->m_bAccountLockFlag;
            if (group.m_nAccountLockInputErrorCount > 0 &&
                failed >= group.m_nAccountLockInputErrorCount) {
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
        call.m_nRetryAfter = m_throttle.Failed(call.m_strPeer, lpGroupName, lpUserName,
                                               call.m_admission.m_strDeviceKey);
    } catch (const CStoreError& e) {
        LogLine(ELogLevel::kError,
                std::string("vexo-authd: a failed login not counted: ") + e.what());
    }
}

json CAuthService::PasswordLogin(CCall& call, bool bChangePassword) {
    const json& req = call.m_req;
    std::string groupName = Str(req, "GroupName");
    std::string userName = Str(req, "UserName");
    std::string password = Str(req, bChangePassword ? "OldPassword" : "Password");
    std::string newPassword = bChangePassword ? Str(req, "NewPassword") : std::string();
    std::string computer = ComputerName(req);
    // Before anything costly: while the address or the account must wait, the
    // login is refused at once with the answer of a wrong password, the same
    // for every user name, known or not. A known device waits only for its
    // own failures.
    std::optional<CDeviceProofRow> device = FindKnownDevice(req, groupName, userName, NowSeconds());
    auto admit = [&] {
        call.m_admission =
            m_throttle.Admit(call.m_strPeer, groupName, userName,
                             device ? ThrottleDeviceKey(device->m_strTokenHash) : std::string());
        if (call.m_admission.m_nWaitSeconds <= 0) return;
        CMetrics::Get().ThrottledLogin();
        call.m_nRetryAfter = call.m_admission.m_nWaitSeconds;
        Refuse(EOWCC_INVALID_PASSWORD);
    };
    admit();
    CGroupRow group = LoadGroupCounted(call, groupName);

    // Unknown users, seats without a password and wrong passwords all cost one
    // verification and give the same answer.
    std::optional<CUserRow> user;
    if (IsNameText(userName, 1, kMaxName)) user = FindUserByTypedName(group.m_nId, userName);
    // A proof given to a user who has since lost this name is no proof.
    if (device && (!user || user->m_nId != device->m_nUserId)) {
        device.reset();
        admit();
    }
    bool ok = false;
    if (user && !user->m_strPasswordHash.empty() && password.size() <= 1024)
        ok = m_hasher.Verify(user->m_strPasswordHash, password);
    else
        m_hasher.VerifyDummy(password);
    int64_t now = NowSeconds();
    if (!ok) {
        const char* cause = !user                             ? "unknown_user"
                            : user->m_strPasswordHash.empty() ? "no_password"
                            : user->m_bAccountLockFlag        ? "wrong_password_locked_account"
                                                              : "wrong_password";
        CountWrongPassword(call, group, user, groupName, userName, cause);
        Refuse(EOWCC_INVALID_PASSWORD);
    }
    m_throttle.Succeeded(call.m_admission, call.m_strPeer, groupName, userName);
    try {
        return ProvenPasswordLogin(call, group, *user, bChangePassword, password, newPassword,
                                   computer, now, device);
    } catch (const CRefusal& r) {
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
    if (user.m_bAccountLockFlag) Refuse(EOWCC_LOCKED_ACCOUNT);
    if (group.m_bUseSso && !user.m_bAllowVantelAccountLoginFlag) Refuse(EOWCC_MUST_USE_SSO);
    if (bChangePassword) return;
    if (user.m_bPasswordChangeRequestFlag) Refuse(EOWCC_MUST_CHANGE_PASSOWRD);
    if (group.m_nPasswordExpiryMonth > 0 &&
        nNow >= AddMonths(user.m_nPasswordChangedAt, group.m_nPasswordExpiryMonth))
        Refuse(EOWCC_PASSWORD_EXPIRY_MONTH_OVER);
}

json CAuthService::ProvenPasswordLogin(CCall& call, const CGroupRow& group, const CUserRow& proven,
                                       bool bChangePassword, const std::string& password,
                                       const std::string& newPassword, const std::string& computer,
                                       int64_t now, const std::optional<CDeviceProofRow>& device) {
    // From here the caller has proven the password, so the refusals may say
    // what is wrong with the account.
    std::optional<CUserRow> user = m_store.FindUserById(proven.m_nId);
    if (!user) Refuse(EOWCC_INVALID_PASSWORD);
    const std::string verified = proven.m_strPasswordHash;
    CheckProvenAccount(group, *user, verified, bChangePassword, now);
    // The hash to store in the session's transaction: the new password's, or
    // the proven one's at the current cost; empty: none.
    std::string newHash;
    if (bChangePassword) {
        CUserRow changed = *user;
        SetNewPassword(changed, group, newPassword, now);
        newHash = changed.m_strPasswordHash;
    } else if (m_hasher.NeedsRehash(user->m_strPasswordHash)) {
        if (!m_hasher.Hash(password, newHash)) newHash.clear();
    }
    int nEnded = 0;
    std::string proof;
    json answer = StartSession(
        *user, group, computer, call.m_strPeer, ACCOUNT_PASSWORD, now, [&](CUserRow& stored) {
            CheckProvenAccount(group, stored, verified, bChangePassword, now);
            nEnded = 0;
            if (bChangePassword) {
                if (!m_store.ReplacePassword(stored.m_nId, verified, newHash, now, false))
                    Refuse(EOWCC_INVALID_PASSWORD);
                m_store.AddPasswordHistory(stored.m_nId, verified, now);
                // Before this login's session is added: it is the only one
                // left on the new password.
                nEnded = EndSessions(stored, call.m_strPeer, now);
                stored.m_strPasswordHash = newHash;
                stored.m_nPasswordChangedAt = now;
                stored.m_bPasswordChangeRequestFlag = false;
            } else if (!newHash.empty() &&
                       m_store.ReplacePasswordHash(stored.m_nId, verified, newHash)) {
                stored.m_strPasswordHash = newHash;
            }
            // After a new password ended the user's proofs, this device gets one.
            proof = RenewDeviceProof(device, stored, Str(call.m_req, "GroupName"),
                                     Str(call.m_req, "UserName"), now, bChangePassword);
        });
    if (!proof.empty()) answer["DeviceProof"] = proof;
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
        LoginFailed(call, groupName, lpNameId, eCode, lpCause);
        RefuseSso(group.m_strName, eCode, lpReason, peer);
    };
    if (!group.m_bSsoConfigured || !group.m_bUseSso) {
        LoginFailed(call, groupName, "", EOWCC_SSO_UNAVAILABLE, "sso_off");
        RefuseSso(group.m_strName, EOWCC_SSO_UNAVAILABLE, "the group does not use SSO", peer);
    }
    if (!IsBase64Text(saml, m_settings.m_nMaxBodyBytes))
        failed(EOWCC_INVALID_SAML_RESPONSE_DATA, "", "not_base64", "not Base64 text");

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
    const int64_t keepUntil = static_cast<int64_t>(result.m_tNotOnOrAfter) +
                              std::max(0, m_settings.m_nSsoClockSkewSeconds);
    if (!m_store.RememberAssertion(result.m_strIssuer, result.m_strAssertionId, keepUntil, now))
        failed(EOWCC_INVALID_SAML_RESPONSE, "", "replayed",
               "replayed: the assertion " + result.m_strAssertionId + " was accepted before");

    // The NameID names exactly one user of the group. An unknown (or, from old
    // data, ambiguous) name id gets the same answer as a bad signature, so the
    // refusal tells nothing about which name ids exist.
    std::optional<CUserRow> user;
    int nMatches = 0;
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
    if (user->m_bAccountLockFlag) {
        LoginFailed(call, groupName, user->m_strUserName, EOWCC_LOCKED_ACCOUNT, "locked_account");
        Refuse(EOWCC_LOCKED_ACCOUNT);
    }
    json answer =
        StartSession(*user, group, computer, call.m_strPeer, ACCOUNT_SSO, now, [&](CUserRow& u) {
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
    if (target.m_nId != call.m_ctx.m_user.m_nId) RequireAdministrator(call);
    int64_t now = NowSeconds();
    // Under the store's lock: of two at once, the second finds no live session.
    int nEnded = 0;
    m_store.Transact([&] {
        bool any = false;
        for (const auto& s : m_store.ListSessionsOfUser(target.m_nId))
            any = any || IsSessionLive(s, now);
        if (!any) Refuse(EOWCC_SPECIFIED_USER_NOT_LOGIN);
        nEnded = EndSessions(target, call.m_strPeer, now);
    });
    RecordForcedLogout(call.m_ctx.m_group.m_strName, target.m_strUserName, call.m_strPeer, nEnded,
                       "LogoutByForce", call.m_ctx.m_user.m_strUserName);
    return json::object();
}

// A wrong current password counts as a failed login of the account: a stolen
// session must not become a way to guess it unthrottled.
void CAuthService::ProveCurrentPassword(const CCall& call, const CUserRow& user,
                                        const std::string& lpPassword, bool bBySso) {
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
    CountWrongPassword(call, group, user, group.m_strName, user.m_strUserName,
                       "wrong_current_password");
    Refuse(EOWCC_INVALID_PASSWORD);
}

}  // namespace vexoauthd
