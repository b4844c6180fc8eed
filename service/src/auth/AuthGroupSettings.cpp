// CAuthService: a group's settings (password policy, SSO settings, service
// grants, data access authority) and its login history.
#include "AuthService.h"

#include "AuthRequestFields.h"
#include "ServiceCodes.h"
#include "TimeText.h"

#include "OccapSaml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

// An empty key fails as well as one that is too long. The cast matters: isalnum is undefined for
// the negative values that a signed char gives for bytes above 127.
void CheckServiceKey(const std::string& s) {
    bool ok = !s.empty() && s.size() <= kMaxName;
    for (char c : s)
        ok =
            ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    if (!ok) Refuse(EOWCC_INVALID_SERVICEKEYNAME_DATA);
}

// lpPrefix must be in lower case: only the characters of s are lowered, so a capital in the prefix
// would never match.
bool StartsWithNoCase(const std::string& s, const char* lpPrefix) {
    size_t n = std::strlen(lpPrefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != lpPrefix[i]) return false;
    return true;
}

}  // namespace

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

// Reads and checks all fields before CommitChange, so bad input is refused before the group is
// touched. The three numbers and the flag are replaced on each call, while the two addresses may
// be left out.
json CAuthService::OpSetPasswordPolicy(CCall& call) {
    RequireAdministrator(call);
    const json& req = call.m_req;
    // Kept as 64-bit values until the limits are tested, so that a huge number is compared as it
    // was sent and not after being cut to int.
    int64_t history = Int(req, "PasswordHistoryCount");
    int64_t expiry = Int(req, "PasswordExpiryMonth");
    int64_t lock = Int(req, "AccountLockInputErrorCount");
    bool notify = Bool(req, "NewDeviceNotification");
    std::optional<std::string> email1 = OptStr(req, "NewDeviceNotificationEmail1");
    std::optional<std::string> email2 = OptStr(req, "NewDeviceNotificationEmail2");
    if (history < 0 || expiry < 0 || lock < 0) Refuse(EOWCC_INVALID_DATA);
    // The limit itself is allowed: with a maximum of 24, a count of 24 passes and 25 is refused.
    // Each of the three limits has its own code.
    if (history > m_settings.m_nPolicyMaxHistoryCount)
        Refuse(EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW);
    if (expiry > m_settings.m_nPolicyMaxExpiryMonths)
        Refuse(EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW);
    if (lock > m_settings.m_nPolicyMaxLockCount)
        Refuse(EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW);
    if (email1) CheckEmail(*email1);
    if (email2) CheckEmail(*email2);
    // The event shows the new numbers and the flag, but of the addresses only that they were
    // given, not their text.
    call.m_strEventDetail = "PasswordHistoryCount=" + std::to_string(history) +
                            " PasswordExpiryMonth=" + std::to_string(expiry) +
                            " AccountLockInputErrorCount=" + std::to_string(lock) +
                            " NewDeviceNotification=" + (notify ? "true" : "false") +
                            (email1 ? " NewDeviceNotificationEmail1" : "") +
                            (email2 ? " NewDeviceNotificationEmail2" : "");
    CommitChange(call, [&] {
        // The row is read again inside the change and only the policy fields are set on it.
        // UpdateGroup takes the whole row, so writing back the copy in the call's context could
        // undo a change to other settings made since it was loaded.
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
// Shared by the open request and the signed-in one, so a field added here also reaches callers
// without a login.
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
        // The code of an unknown group, given before the name is looked up: a held address cannot
        // tell from it whether the group exists.
        Refuse(EOWCC_GROUP_NOT_FOUND);
    }
    CGroupRow g = LoadGroupCounted(call, name);
    // Comes after the group is loaded and passes on the admission from above, which tells the
    // throttle which counts there may be to end.
    m_throttle.Succeeded(call.m_admission, call.m_strPeer, name, "");
    // Without stored settings the answer is Delivered=false alone. A group that stored them with
    // SSO off answers Delivered=true and UseSSO=false, so a client must look at both.
    if (!g.m_bSsoConfigured) return json{{"Delivered", false}};
    json j = SsoJson(g);
    j["Delivered"] = true;
    return j;
}

json CAuthService::OpGetSSOSettings(CCall& call) {
    // Unlike the open request, this answers without Delivered; a group that has no stored settings
    // shows the fields as they stand in its row.
    return SsoJson(call.m_ctx.m_group);
}

// Replaces the settings as a whole: an empty text sent while SSO is off overwrites the stored one,
// unlike the addresses of the password policy, where leaving one out keeps it.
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
    // The size is tested first, so an oversized text is refused without being handed to the
    // certificate check.
    if ((use || !cert.empty()) && (cert.size() > kMaxCertKey || !OccapCheckSamlCertKey(cert).Ok()))
        Refuse(EOWCC_INVALID_CERTKEY_DATA);
    // Issuer and Url are written in full, CertKey by name only.
    call.m_strEventDetail = std::string("UseSSO=") + (use ? "true" : "false") +
                            " Issuer=" + issuer + " Url=" + url + " CertKey";
    CommitChange(call, [&] {
        auto g = m_store.FindGroupById(call.m_ctx.m_group.m_nId);
        if (!g) Refuse(EOWCC_GROUP_NOT_FOUND);
        // Set even when UseSSO is false: from here on OpGetSSOSettingsByGroupName delivers the
        // group's settings.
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
    // Grants are stored by id but answered by key name. Both maps are filled once, before the
    // loop, so that naming the ids needs no further reads; each service still takes four reads for
    // its setting, tiers, workgroups and users.
    std::map<int64_t, std::string> wgKeys, userKeys;
    for (const auto& w : m_store.ListWorkgroups(gid)) wgKeys[w.m_nId] = w.m_strKeyName;
    for (const auto& u : m_store.ListUsers(gid)) userKeys[u.m_nId] = u.m_strKeyName;
    json list = json::array();
    for (const auto& s : m_store.ListServices(nKind)) {
        json wgs = json::array(), users = json::array();
        for (int64_t id : m_store.ListGrantWorkgroups(gid, s.m_nId)) wgs.push_back(wgKeys[id]);
        for (int64_t id : m_store.ListGrantUsers(gid, s.m_nId)) users.push_back(userKeys[id]);
        // These are the grants as stored, whatever the setting makes of them; which users end up
        // with the service is worked out in OpGetUserGrantService.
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
    // The answer holds one element for each user of the group, so the count is checked before any
    // list is read.
    RefuseOverBound(m_store.CountUsers(gid));
    int setting = m_store.GetGrantSetting(gid, service->m_nId);
    std::vector<int> tiers = m_store.ListGrantTiers(gid, service->m_nId);
    std::vector<int64_t> wgIds = m_store.ListGrantWorkgroups(gid, service->m_nId);
    std::vector<int64_t> userIds = m_store.ListGrantUsers(gid, service->m_nId);
    // The sets serve the membership tests in the loop below; the workgroup vector is still needed
    // to build the answer in the store's order.
    std::set<int64_t> wgSet(wgIds.begin(), wgIds.end()), userSet(userIds.begin(), userIds.end());
    std::map<int64_t, std::string> wgKeys;
    for (const auto& w : m_store.ListWorkgroups(gid)) wgKeys[w.m_nId] = w.m_strKeyName;
    json wgs = json::array(), userKeys = json::array(), list = json::array();
    for (int64_t id : wgIds) wgs.push_back(wgKeys[id]);
    // One pass does two things: it names the users granted directly, whatever the setting, and
    // works out for each user whether the setting in force grants the service.
    for (const auto& u : m_store.ListUsers(gid)) {
        if (userSet.count(u.m_nId)) userKeys.push_back(u.m_strKeyName);
        bool granted = false;
        // 1 grants everyone, 2 no one and 4 only the users listed by name. Any other value, such
        // as 3, grants on a single match of name, tier or workgroup. With tiers {2} and no names
        // or workgroups, a user whose m_nAuthorityType is 2 gets true under 3 but false under 4.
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
                // This needs one more read of the store for each user, in this case only; the
                // other settings decide from what is already loaded.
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

// The lists are differences, not the new state: a tier, workgroup or user that is not mentioned is
// not touched, while the setting is written on each call. To empty a list, the caller must name
// all its entries in the matching Del list.
json CAuthService::OpSetUserGrantService(CCall& call) {
    RequireAdministrator(call);
    const json& req = call.m_req;
    std::string key = Str(req, "ServiceKeyName");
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
    // The event carries the sizes of the lists, not their names: two users added and one removed
    // read as users+2-1.
    call.m_strEventDetail =
        "service " + key + " UgsAuthorityType=" + std::to_string(setting) + " tiers+" +
        std::to_string(addTiers.size()) + "-" + std::to_string(delTiers.size()) + " workgroups+" +
        std::to_string(addWg.size()) + "-" + std::to_string(delWg.size()) + " users+" +
        std::to_string(addUsers.size()) + "-" + std::to_string(delUsers.size());
    CommitChange(call, [&] {
        // Names become ids inside the change, so they are looked up in the state that the grants
        // are written to. An unknown name throws out of the change before the names after it are
        // handled, and this holds for the Del lists too.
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
        // Removals run before additions, so an entry in both lists ends up granted. Swapping the
        // order would turn that result around.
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
    // The caller's own value, from the user row that came with the call.
    return json{{"DataAccessAuthority", call.m_ctx.m_user.m_nDataAccessAuthority}};
}

// --- login history

CHistoryFilter CAuthService::ReadHistoryFilter(const json& req) {
    // Listing and deleting share this filter, so a request that lists entries selects by the same
    // rules when it is sent to delete them.
    CHistoryFilter f;
    // Equal dates are accepted. ParseUtc drops fractions, so a DateEnd with seconds 59.9 means
    // second 59.
    if (!ParseUtc(Str(req, "DateStart"), f.m_nFrom) || !ParseUtc(Str(req, "DateEnd"), f.m_nTo) ||
        f.m_nFrom > f.m_nTo)
        Refuse(EOWCC_INVALID_DATA);
    // One account type for each request: to cover password and SSO logins a client has to ask
    // twice.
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
    for (const auto& h : m_store.ListHistory(call.m_ctx.m_group.m_nId, f)) {
        // FormatUtc writes a form that ParseUtc reads, so a date from this list can be sent back
        // as DateStart or DateEnd.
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
    // Declared outside the change because the answer needs it afterwards. It is assigned, not
    // added to, so if the transaction runs again it holds the last run's count.
    int n = 0;
    CommitChange(call, [&] {
        n = m_store.DeleteHistory(call.m_ctx.m_group.m_nId, f);
        // Built inside the change, unlike the details of the other setters here, because the
        // number deleted is known only after DeleteHistory.
        call.m_strEventDetail = "login history " + FormatUtc(f.m_nFrom) + " to " +
                                FormatUtc(f.m_nTo) +
                                " AccountType=" + std::to_string(f.m_nAccountType) +
                                (f.m_strUserKeyName ? " UserKeyName=" + *f.m_strUserKeyName : "") +
                                " deleted=" + std::to_string(n);
    });
    return json{{"Result", n}};
}

}  // namespace vexoauthd
