// The set-up that every single-sign-on test against a real vexo-authd shares:
// the group signs in through a test IdP, and some of its users carry their
// IdP name ids. Written for any service handle whose
// Call(operation, body, token) answers with m_nStatus and m_body.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vexocua::testkit {

// The entry named lpName in a user or workgroup list; null when absent.
inline nlohmann::json FindByName(const nlohmann::json& list, const std::string& lpName) {
    if (!list.is_array()) return nlohmann::json();
    for (const auto& e : list)
        if (e.value("UserName", "") == lpName || e.value("WorkgroupName", "") == lpName) return e;
    return nlohmann::json();
}

// A user-list entry as UpdateUserInfoWithDetail takes it back: the same
// fields, and an empty password (which leaves the password as it is).
inline nlohmann::json UserObjectFrom(const nlohmann::json& entry) {
    nlohmann::json u;
    for (const char* k : {"UserKeyName", "UserName", "UserDisplayName", "UserDisplayNameF", "EMail",
                          "UserAuthorityType", "DataAccessAuthority", "NewDeviceNotificationFlag",
                          "PasswordChangeRequestFlag", "AccountLockFlag", "IdpNameId",
                          "AllowVantelAccountLoginFlag"})
        u[k] = entry[k];
    u["Password"] = "";
    return u;
}

// What the group's SSO settings say: the IdP's issuer, its sign-in address
// and the PEM certificate whose key signs its responses.
struct CSsoIdp {
    std::string m_strIssuer;
    std::string m_strUrl;
    std::string m_strCertPem;
};

// Turns single sign-on on for the group of lpAdminToken; the answer.
template <class TService>
auto UseSso(TService& service, const std::string& lpAdminToken, const CSsoIdp& idp) {
    return service.Call("SetSSOSettings",
                        {{"UseSSO", true},
                         {"Issuer", idp.m_strIssuer},
                         {"Url", idp.m_strUrl},
                         {"CertKey", idp.m_strCertPem}},
                        lpAdminToken);
}

// Gives user lpUser the IdP name id lpIdpNameId, changing nothing else; the
// answer of the update (status 0 when the user is not in the list).
template <class TService>
auto LinkIdpName(TService& service, const std::string& lpAdminToken, const std::string& lpUser,
                 const std::string& lpIdpNameId) {
    const nlohmann::json entry = FindByName(
        service.Call("GetUserList", nlohmann::json::object(), lpAdminToken).m_body["UserList"],
        lpUser);
    if (!entry.is_object()) return decltype(service.Call("", {}, lpAdminToken)){};
    nlohmann::json u = UserObjectFrom(entry);
    u["IdpNameId"] = lpIdpNameId;
    return service.Call("UpdateUserInfoWithDetail",
                        {{"OldUserName", lpUser},
                         {"OldPassword", nullptr},
                         {"User", u},
                         {"UserKeyNameUpdateFlag", false},
                         {"UserDetail", nullptr}},
                        lpAdminToken);
}

}  // namespace vexocua::testkit
