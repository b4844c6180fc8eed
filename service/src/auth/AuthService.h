// The domain of vexo-authd: one handler per request of the protocol, each
// acting only inside the group of the caller's session.
#pragma once

#include "PasswordHasher.h"
#include "SecurityEvents.h"
#include "ServiceCodes.h"
#include "Settings.h"
#include "Store.h"
#include "Throttle.h"
#include "UserChange.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexoauthd {

struct CReply {
    int m_nStatus = 200;
    std::string m_strCode;  // empty on success
    nlohmann::json m_body;
    int64_t m_nRetryAfterSeconds = 0;  // above 0: the front end sends Retry-After
    // The answer already written out (big lists); when set, m_body is unused.
    std::string m_strWrittenBody;
};

// What the front end knows of a request besides its name and body: the TCP
// peer and the request's headers (names as sent).
struct CRequestContext {
    std::string m_strPeer;
    std::vector<std::pair<std::string, std::string>> m_rcHeaders;
    // The first header of that name (any case), empty when none.
    std::string Header(const std::string& lpName) const;
};

struct CSessionContext {
    CSessionRow m_session;
    CUserRow m_user;
    CGroupRow m_group;
};

class CAuthService {
public:
    CAuthService(CAuthStore& store, const CServiceSettings& settings, CPasswordHasher& hasher);
    ~CAuthService() = default;
    CAuthService(const CAuthService&) = delete;
    CAuthService& operator=(const CAuthService&) = delete;

    // Answers one request. lpBearer is the token of the Authorization header
    // (empty when none), lpPeer the client's IP address (behind trusted
    // proxies, the one they name).
    CReply Handle(const std::string& lpOperation, const std::string& lpBody,
                  const std::string& lpBearer, const std::string& lpPeer);
    // The same, with the request's context (its peer and headers).
    CReply Handle(const std::string& lpOperation, const std::string& lpBody,
                  const std::string& lpBearer, const CRequestContext& request);

    // Every request name, for the router and the protocol document check.
    static std::vector<std::string> Operations();
    // Whether the request checks or sets a password (false for unknown names).
    static bool HashesPassword(const std::string& lpOperation);

    // Shared with the operator commands.
    static std::string RandomKeyName();
    static std::string RandomBytes(size_t n);
    static std::string Base64(const std::string& lpBytes);
    [[nodiscard]] static bool DecodeBase64(const std::string& lpText, std::string& strBytes);
    static std::string HashToken(const std::string& lpToken);
    // Password rules for a new password of lpUserName, without history: the
    // code of the first rule it breaks, none when it keeps them all.
    [[nodiscard]] static std::optional<EServiceCode> CheckPasswordRules(
        const CServiceSettings& settings, const std::string& lpUserName,
        const std::string& lpPassword);

private:
    struct CCall {
        const nlohmann::json& m_req;
        std::string m_strPeer;
        CSessionContext m_ctx;
        // Set by a throttled or throttling login: the answer's Retry-After.
        int64_t& m_nRetryAfter;
        // A login's admission by the throttle.
        CAdmission m_admission;
        // An administrator's change: whom (a user name) and what.
        std::string m_strEventUser;
        std::string m_strEventDetail;
        const CRequestContext* m_pRequest = nullptr;  // null for calls without one
        std::string m_strWrittenAnswer;               // set by handlers that write their answer out
        std::string m_strOperation;
        // The events stored in the change's own transaction (CommitChange);
        // true once it committed, so that none is recorded twice.
        std::vector<CSecurityEventRow> m_rcEventsInChange;
        bool m_bChangeRecorded = false;
    };
    using Handler = nlohmann::json (CAuthService::*)(CCall&);
    struct SOperation {
        bool m_bNeedsSession;
        Handler m_fn;
        // Checks or sets a password: runs on the hash lane, bounded by the
        // hash cost, so that a burst of logins never takes the other
        // requests' threads.
        bool m_bHashes = false;
    };
    static const std::map<std::string, SOperation>& Table();

    void CheckServiceOpen();
    CSessionContext Authenticate(const std::string& lpBearer);
    CGroupRow LoadGroupForLogin(const std::string& lpGroupName);
    void RequireAdministrator(const CCall& call);
    void SetNewPassword(CUserRow& user, const CGroupRow& group, const std::string& lpPassword,
                        int64_t nNow);
    // Opens a session for user in one transaction, and writes only the
    // login's own columns of the user's row. fnRecheck runs first in it on
    // the record as stored then: it refuses when the account changed since
    // it was checked, or writes what the login changes besides (a password).
    // user becomes the record as stored.
    nlohmann::json StartSession(CUserRow& user, const CGroupRow& group,
                                const std::string& lpComputer, const std::string& lpPeer,
                                int nAccountType, int64_t nNow,
                                const std::function<void(CUserRow&)>& fnRecheck);
    void CheckProvenAccount(const CGroupRow& group, const CUserRow& user,
                            const std::string& lpVerifiedHash, bool bChangePassword, int64_t nNow);
    nlohmann::json PasswordLogin(CCall& call, bool bChangePassword);
    // Known devices (KnownDevices.cpp). The login's DeviceProof when it is a
    // live proof given for this group and user name; nothing otherwise.
    std::optional<CDeviceProofRow> FindKnownDevice(const nlohmann::json& req,
                                                   const std::string& lpGroupName,
                                                   const std::string& lpUserName, int64_t nNow);
    // Inside the login's transaction, after its password proved right: a new
    // proof for this device (the one it came with ends), or empty when that
    // one is still young and bProofsEnded is false.
    std::string RenewDeviceProof(const std::optional<CDeviceProofRow>& device, const CUserRow& user,
                                 const std::string& lpGroupName, const std::string& lpUserName,
                                 int64_t nNow, bool bProofsEnded);
    nlohmann::json ProvenPasswordLogin(CCall& call, const CGroupRow& group, const CUserRow& proven,
                                       bool bChangePassword, const std::string& password,
                                       const std::string& newPassword, const std::string& computer,
                                       int64_t now, const std::optional<CDeviceProofRow>& device);
    [[nodiscard]] bool IsSessionLive(const CSessionRow& s, int64_t nNow) const;
    nlohmann::json UserJson(const CUserRow& u);
    // Writes {"<lpListName>":[...]} of the group's users into strOut a batch
    // at a time; fnMore adds fields to each user's object.
    void WriteUserList(int64_t nGroupId, const char* lpListName,
                       const std::function<void(nlohmann::json&, const CUserRow&)>& fnMore,
                       std::string& strOut);
    CUserRow FindUser(int64_t nGroupId, const std::string& lpName);
    std::optional<CUserRow> FindUserByTypedName(int64_t nGroupId, const std::string& lpName);
    CWorkgroupRow FindWorkgroup(int64_t nGroupId, const std::string& lpName);
    void CheckNameFree(int64_t nGroupId, const CUserRow& user);
    // Inside the caller's transaction: deletes the user's sessions but
    // nKeepSessionId (0: every one) and writes a logout of each live one to
    // the history; returns how many live ones it ended.
    int EndSessions(const CUserRow& user, const std::string& lpPeer, int64_t nNow,
                    int64_t nKeepSessionId = 0);
    // The forced_logout event of nEnded sessions (none: no event).
    void RecordForcedLogout(const std::string& lpGroupName, const std::string& lpUserName,
                            const std::string& lpPeer, int nEnded, const char* lpReason,
                            const std::string& lpActor);
    CSecurityEventRow ForcedLogoutEvent(const std::string& lpGroupName,
                                        const std::string& lpUserName, const std::string& lpPeer,
                                        int nEnded, const char* lpReason,
                                        const std::string& lpActor) const;
    void WriteHistory(const CUserRow& user, EHistoryOperation eOperation, int nAccountType,
                      const std::string& lpComputer, const std::string& lpPeer, int64_t nNow);
    // Refuses (and counts) a wrong current password of the session's own
    // user, as a login's: refused before the hash while the throttle holds
    // the account or the address, each failure counted (CountWrongPassword).
    void ProveCurrentPassword(const CCall& call, const CUserRow& user,
                              const std::string& lpPassword, bool bBySso);
    void RefuseTakenName(int64_t nGroupId, const std::string& lpNewName, const CUserRow& user);
    // The user-change pipeline: one validation (returns the record as it will
    // be written) and one commit with the rechecks under the store's lock.
    void RefuseTakenIdp(int64_t nGroupId, const CUserRow& after, const CUserRow& before);
    void RefuseTakenRegistrationNo(int64_t nGroupId, const CUserRow& after);
    nlohmann::json ChangeUser(CCall& call, const CUserChange& change, const CUserRow& before);
    CUserRow ValidateUserChange(const CCall& call, const CUserChange& change,
                                const CUserRow& before, int64_t nNow);
    void CommitUserChange(CCall& call, const CUserChange& change, const CUserRow& before,
                          const CUserRow& after, int64_t nNow);
    nlohmann::json InitializeSeat(CCall& call, bool bClearDetail);
    nlohmann::json GrantServiceList(CCall& call, int nKind);
    CHistoryFilter ReadHistoryFilter(const nlohmann::json& req);
    // Security events of logins, sessions and administrators.
    CGroupRow LoadGroupCounted(CCall& call, const std::string& lpGroupName);
    // A failed credential check, wherever the password was checked (a login,
    // or the current password of a change): the user's failed count and the
    // group's lock, the event, and the throttle's counts with the answer's
    // Retry-After. user is empty for an unknown name.
    void CountWrongPassword(const CCall& call, const CGroupRow& group,
                            const std::optional<CUserRow>& user, const std::string& lpGroupName,
                            const std::string& lpUserName, const char* lpCause);
    void LoginFailed(const CCall& call, const std::string& lpGroupName,
                     const std::string& lpUserName, EServiceCode eCode, const std::string& lpCause);
    void AccountLocked(const CCall& call, const std::string& lpGroupName,
                       const std::string& lpUserName, const std::string& lpReason,
                       const std::string& lpActor);
    void RecordChange(const std::string& lpOperation, const CCall& call);
    // The admin_change event of an administrator's change, none for other
    // requests and for self service.
    std::optional<CSecurityEventRow> ChangeEvent(const std::string& lpOperation,
                                                 const CCall& call) const;
    // Runs fnChange in one transaction with the change's security events
    // (its admin_change, set from the call's event user and detail at the
    // end of fnChange, and any StageEvent), then logs them.
    void CommitChange(CCall& call, const std::function<void()>& fnChange);
    void StageEvent(CCall& call, CSecurityEventRow row);
    CSecurityEventRow LockedEvent(const CCall& call, const std::string& lpGroupName,
                                  const std::string& lpUserName, const std::string& lpReason,
                                  const std::string& lpActor) const;
    void RecordTimeouts(const std::vector<CSessionRow>& rcSessions, int64_t nNow);

    nlohmann::json OpLogin(CCall& call);
    nlohmann::json OpLoginAndChangePassword(CCall& call);
    nlohmann::json OpLoginBySSO(CCall& call);
    nlohmann::json OpCheckLogin(CCall& call);
    nlohmann::json OpLogout(CCall& call);
    nlohmann::json OpLogoutByForce(CCall& call);
    nlohmann::json OpGetUserListWithLoginState(CCall& call);
    nlohmann::json OpGetUserList(CCall& call);
    nlohmann::json OpSetUserInfo(CCall& call);
    nlohmann::json OpSetUserInfoBySSO(CCall& call);
    nlohmann::json OpSetPassword(CCall& call);
    nlohmann::json OpInitializeUserInfo(CCall& call);
    nlohmann::json OpInitializeUserInfoWithDetail(CCall& call);
    nlohmann::json OpUpdateUserInfoWithDetail(CCall& call);
    nlohmann::json OpExportUserWithDetail(CCall& call);
    nlohmann::json OpGetWorkgroupList(CCall& call);
    nlohmann::json OpGetWorkgroupListByUser(CCall& call);
    nlohmann::json OpGetUserListByWorkgroupName(CCall& call);
    nlohmann::json OpAddWorkgroup(CCall& call);
    nlohmann::json OpDeleteWorkgroupAll(CCall& call);
    nlohmann::json OpDeleteWorkgroup(CCall& call);
    nlohmann::json OpAddWorkgroupUser(CCall& call);
    nlohmann::json OpDeleteWorkgroupUser(CCall& call);
    nlohmann::json OpDeleteWorkgroupUserFromAllWorkgroup(CCall& call);
    nlohmann::json OpSetWorkgroupInfo(CCall& call);
    nlohmann::json OpExportWorkgroupWithUsers(CCall& call);
    nlohmann::json OpGetPasswordPolicy(CCall& call);
    nlohmann::json OpSetPasswordPolicy(CCall& call);
    nlohmann::json OpGetSSOSettingsByGroupName(CCall& call);
    nlohmann::json OpGetSSOSettings(CCall& call);
    nlohmann::json OpSetSSOSettings(CCall& call);
    nlohmann::json OpGetUserGrantAppServiceList(CCall& call);
    nlohmann::json OpGetUserGrantToolServiceList(CCall& call);
    nlohmann::json OpGetUserGrantService(CCall& call);
    nlohmann::json OpSetUserGrantService(CCall& call);
    nlohmann::json OpGetDataAccessAuthority(CCall& call);
    nlohmann::json OpGetLoginHistoryList(CCall& call);
    nlohmann::json OpDeleteLoginHistory(CCall& call);

    CAuthStore& m_store;
    const CServiceSettings& m_settings;
    CPasswordHasher& m_hasher;
    CSecurityEvents m_events;
    CLoginThrottle m_throttle;
};

}  // namespace vexoauthd
