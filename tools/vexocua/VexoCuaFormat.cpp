/*
 * Turns the library's user, workgroup, policy, SSO, service and history records into output on a
 * stream. A print function first looks at bJson: if set, it builds one nlohmann::json document,
 * hands it to VexoCuaPrintJson and returns; otherwise it fills a CVexoCuaTable or CVexoCuaFields
 * and prints that. The small helpers at the top turn strings, tiers and lists into UTF-8 text, so
 * both forms draw on the same conversions. The JSON usually carries the whole set of listed
 * fields, while the tables pick the columns a person needs. Nothing is kept between calls, so the
 * functions can be called in any order.
 */
#include "VexoCuaFormat.h"

#include "VexoCuaCertificate.h"
#include "VexoCuaText.h"

namespace {

// CString text passes through here on its way to the output, because nlohmann::json expects its
// strings in UTF-8 and the tables take std::string cells.
std::string U(const CString& str) {
    return VexoCuaToUtf8(str);
}

// The separator depends on whether the result is still empty, not on the position. {"anna", "ben"}
// gives "anna, ben", an empty list gives an empty cell, and an empty first entry leaves no leading
// comma: {"", "ben"} gives "ben".
std::string Join(const std::vector<std::string>& rc) {
    std::string r;
    for (const auto& s : rc) r += (r.empty() ? "" : ", ") + s;
    return r;
}

// Keeps the order and the count of the array, duplicates included. Named relies on this to put
// names in the places of their keys.
std::vector<std::string> Texts(const CStringArray& rc) {
    std::vector<std::string> r;
    for (INT_PTR i = 0; i < rc.GetSize(); ++i) r.push_back(U(rc[i]));
    return r;
}

// Tiers leave as names in both output forms, so scripts don't see the enum's numbers here.
std::vector<std::string> Tiers(const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& rc) {
    std::vector<std::string> r;
    for (INT_PTR i = 0; i < rc.GetSize(); ++i) r.push_back(VexoCuaAuthorityName(rc[i]));
    return r;
}

// Gives text, so the JSON holds "1" and not the number 1. A value outside 1, 2 and 4 becomes
// "other": 0 and 3 look the same in the output.
const char* TaxTypeName(int n) {
    switch (n) {
        case 1:
            return "1";
        case 2:
            return "2";
        case 4:
            return "4";
        default:
            return "other";
    }
}

// Adds the common user fields to an object the caller has made, so a caller can append its own
// fields afterwards. Fields are copied one by one: a new field of the record stays out of the JSON
// until it is added here, and also in the CVexoCUAUserWithDetail overload, which doesn't use this
// function.
void FillUser(nlohmann::json& j, const CVexoCUAUser& u) {
    j["UserKeyName"] = U(u.UserKeyName);
    j["UserName"] = U(u.UserName);
    j["UserDisplayName"] = U(u.UserDisplayName);
    j["UserDisplayNameF"] = U(u.UserDisplayNameF);
    j["EMail"] = U(u.EMail);
    j["UserAuthorityType"] = VexoCuaAuthorityName(u.UserAuthorityType);
    j["ExtraInfo1"] = U(u.ExtraInfo1);
    j["ExtraInfo2"] = U(u.ExtraInfo2);
    j["DataAccessAuthority"] = VexoCuaDataAccessName(u.DataAccessAuthority);
    // BOOL is an int, so the comparison is what makes this a JSON true or false instead of 0 or 1.
    // Any nonzero value counts as true.
    j["NewDeviceNotificationFlag"] = u.NewDeviceNotificationFlag != FALSE;
    j["PasswordChangeRequestFlag"] = u.PasswordChangeRequestFlag != FALSE;
    j["AccountLockFlag"] = u.AccountLockFlag != FALSE;
    j["IdpNameId"] = U(u.IdpNameId);
    j["AllowVantelAccountLoginFlag"] = u.AllowVantelAccountLoginFlag != FALSE;
}

}  // namespace

// Only CUA_OPERATION_TYPE2 reads as a logout; every other number, known or not, comes out as
// "login".
const char* VexoCuaOperationName(int nOperation) {
    return nOperation == CUA_OPERATION_TYPE2 ? "logout" : "login";
}

nlohmann::json VexoCuaUserJson(const CVexoCUAUser& user) {
    nlohmann::json j = nlohmann::json::object();
    FillUser(j, user);
    return j;
}

// Has the same keys as the plain user, with the three login fields added, so a script that reads
// plain users can read these too.
nlohmann::json VexoCuaUserJson(const CVexoCUAUserWithLoginState& user) {
    nlohmann::json j = nlohmann::json::object();
    FillUser(j, user);
    j["LoginState"] = user.LoginState != FALSE;
    j["LoginInfo"] = U(user.LoginInfo);
    j["LoginDate"] = VexoCuaDateJson(user.LoginDate);
    return j;
}

// Spells out its fields instead of calling FillUser, with the same key names where the two
// overlap. ExtraInfo1 and ExtraInfo2 are not among them; the office and tax fields are extra.
nlohmann::json VexoCuaUserJson(const CVexoCUAUserWithDetail& u) {
    nlohmann::json j = nlohmann::json::object();
    j["UserKeyName"] = U(u.UserKeyName);
    j["UserName"] = U(u.UserName);
    j["UserDisplayName"] = U(u.UserDisplayName);
    j["UserDisplayNameF"] = U(u.UserDisplayNameF);
    j["EMail"] = U(u.EMail);
    j["UserAuthorityType"] = VexoCuaAuthorityName(u.UserAuthorityType);
    j["DataAccessAuthority"] = VexoCuaDataAccessName(u.DataAccessAuthority);
    j["NewDeviceNotificationFlag"] = u.NewDeviceNotificationFlag != FALSE;
    j["PasswordChangeRequestFlag"] = u.PasswordChangeRequestFlag != FALSE;
    j["AccountLockFlag"] = u.AccountLockFlag != FALSE;
    j["IdpNameId"] = U(u.IdpNameId);
    j["AllowVantelAccountLoginFlag"] = u.AllowVantelAccountLoginFlag != FALSE;
    j["OfficeID"] = U(u.OfficeID);
    j["UserType"] = TaxTypeName(u.UserType);
    j["EtaxUserID"] = U(u.EtaxUserID);
    j["LtaxUserID"] = U(u.LtaxUserID);
    j["UserRegistrationNo"] = U(u.UserRegistrationNo);
    return j;
}

void VexoCuaPrintUsers(std::ostream& out, bool bJson, const std::vector<CVexoCUAUser>& rcUsers) {
    if (bJson) {
        // Starting from json::array() makes an empty list print as []. A default-constructed json
        // is null, which a script would have to treat as a special case.
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& u : rcUsers) doc.push_back(VexoCuaUserJson(u));
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaTable table(
        {"NAME", "DISPLAY NAME", "AUTHORITY", "DATA ACCESS", "E-MAIL", "LOCKED", "KEY"});
    for (const auto& u : rcUsers) {
        // The cells follow the order of the headings above; a column added to or moved in one list
        // has to change in the other as well.
        table.AddRow({U(u.UserName), U(u.UserDisplayName),
                      VexoCuaAuthorityName(u.UserAuthorityType),
                      VexoCuaDataAccessName(u.DataAccessAuthority), U(u.EMail),
                      VexoCuaYesNo(u.AccountLockFlag), U(u.UserKeyName)});
    }
    table.Print(out);
}

void VexoCuaPrintUsersWithLoginState(std::ostream& out, bool bJson,
                                     const std::vector<CVexoCUAUserWithLoginState>& rcUsers) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& u : rcUsers) doc.push_back(VexoCuaUserJson(u));
        VexoCuaPrintJson(out, doc);
        return;
    }
    // Leaves out the key, the e-mail and the data access to make room for the login columns.
    // LoginInfo appears only in the JSON.
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "AUTHORITY", "LOGGED IN", "LOGIN DATE", "LOCKED"});
    for (const auto& u : rcUsers) {
        table.AddRow({U(u.UserName), U(u.UserDisplayName),
                      VexoCuaAuthorityName(u.UserAuthorityType), VexoCuaYesNo(u.LoginState),
                      VexoCuaFormatDate(u.LoginDate), VexoCuaYesNo(u.AccountLockFlag)});
    }
    table.Print(out);
}

void VexoCuaPrintUsersWithDetail(
    std::ostream& out, bool bJson,
    const CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& rcUsers) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& u : rcUsers) doc.push_back(VexoCuaUserJson(u));
        VexoCuaPrintJson(out, doc);
        return;
    }
    // Shows the office and tax fields in place of the flags and the e-mail, which are left to the
    // JSON.
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "AUTHORITY", "OFFICE ID", "USER TYPE", "E-TAX ID",
                         "L-TAX ID", "REGISTRATION NO"});
    for (const auto& u : rcUsers) {
        table.AddRow({U(u.UserName), U(u.UserDisplayName),
                      VexoCuaAuthorityName(u.UserAuthorityType), U(u.OfficeID),
                      TaxTypeName(u.UserType), U(u.EtaxUserID), U(u.LtaxUserID),
                      U(u.UserRegistrationNo)});
    }
    table.Print(out);
}

void VexoCuaPrintWorkgroups(std::ostream& out, bool bJson,
                            const CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& rcList) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& w : rcList) {
            // Each inner brace pair starts with a string, so nlohmann::json reads the outer braces
            // as an object, and push_back appends that object as one element.
            doc.push_back({{"WorkgroupKeyName", U(w.WorkgroupKeyName)},
                           {"WorkgroupName", U(w.WorkgroupName)},
                           {"WorkgroupDisplayName", U(w.WorkgroupDisplayName)}});
        }
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "KEY"});
    for (const auto& w : rcList) {
        table.AddRow({U(w.WorkgroupName), U(w.WorkgroupDisplayName), U(w.WorkgroupKeyName)});
    }
    table.Print(out);
}

void VexoCuaPrintWorkgroupsWithUsers(
    std::ostream& out, bool bJson,
    const CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& rcList) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& w : rcList) {
            // Made anew for each workgroup, so members don't run over into the next one, and a
            // workgroup without members still gets "Users": [].
            nlohmann::json users = nlohmann::json::array();
            for (const auto& u : w.Users) users.push_back(VexoCuaUserJson(u));
            doc.push_back({{"WorkgroupKeyName", U(w.WorkgroupKeyName)},
                           {"WorkgroupName", U(w.WorkgroupName)},
                           {"WorkgroupDisplayName", U(w.WorkgroupDisplayName)},
                           {"Users", users}});
        }
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "MEMBERS"});
    for (const auto& w : rcList) {
        // The table has room only for the members' names, joined in one cell; the JSON holds the
        // full user objects.
        std::vector<std::string> rcNames;
        for (const auto& u : w.Users) rcNames.push_back(U(u.UserName));
        table.AddRow({U(w.WorkgroupName), U(w.WorkgroupDisplayName), Join(rcNames)});
    }
    table.Print(out);
}

void VexoCuaPrintPolicy(std::ostream& out, bool bJson, const CVexoCuaPolicy& p) {
    if (bJson) {
        // The limits go out as bare numbers, so a switched-off rule is simply 0 here. The wording
        // that explains a zero is for the text form only.
        VexoCuaPrintJson(out, {{"PasswordHistoryCount", p.m_nHistory},
                               {"PasswordExpiryMonth", p.m_nExpiryMonths},
                               {"AccountLockInputErrorCount", p.m_nLockCount},
                               {"NewDeviceNotification", p.m_bNotify != 0},
                               {"NewDeviceNotificationEmail1", U(p.m_strEmail1)},
                               {"NewDeviceNotificationEmail2", U(p.m_strEmail2)}});
        return;
    }
    CVexoCuaFields fields;
    // A zero switches the rule off; the number alone would read as a limit of 0.
    auto number = [](int n, const char* lpOff) {
        // With 0 and "passwords do not expire" this gives "0 (off: passwords do not expire)"; with
        // 6 it gives "6". The std::string around the first literal is needed, because two
        // character pointers can't be joined with +.
        return n == 0 ? std::string("0 (off: ") + lpOff + ")" : std::to_string(n);
    };
    fields.Add("Password history", number(p.m_nHistory, "any earlier password may be reused"));
    fields.Add("Expiry months", number(p.m_nExpiryMonths, "passwords do not expire"));
    fields.Add("Lock after wrong passwords",
               number(p.m_nLockCount, "wrong passwords never lock the account"));
    fields.Add("New-device notification", VexoCuaYesNo(p.m_bNotify));
    fields.Add("Notification e-mail 1", U(p.m_strEmail1));
    fields.Add("Notification e-mail 2", U(p.m_strEmail2));
    fields.Print(out);
}

void VexoCuaPrintSso(std::ostream& out, bool bJson, const CVexoCUAIdpData& d, bool bPem) {
    // Read once before the branch, as both forms use the result. A key that can't be read as a
    // certificate is not an error: m_bParsed then decides what is shown.
    const CVexoCuaCertificate cert = VexoCuaReadCertificate(U(d.CertKey));
    if (bJson) {
        nlohmann::json doc = {{"UseSSO", d.UseSSO != FALSE},
                              {"Issuer", U(d.Issuer)},
                              {"Url", U(d.Url)},
                              {"CertKey", U(d.CertKey)}};
        // The "Certificate" object is present only when the key was parsed, so a script can test
        // for the member itself. The raw CertKey is in the document either way.
        if (cert.m_bParsed) {
            doc["Certificate"] = {{"Subject", cert.m_strSubject},
                                  {"Sha256Fingerprint", cert.m_strSha256},
                                  {"NotBefore", cert.m_strNotBefore},
                                  {"NotAfter", cert.m_strNotAfter},
                                  {"Expired", cert.m_bExpired}};
        }
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaFields fields;
    fields.Add("Single sign-on", VexoCuaYesNo(d.UseSSO));
    fields.Add("Issuer", U(d.Issuer));
    fields.Add("URL", U(d.Url));
    // Three cases: a parsed certificate shows its details, an empty key shows "(none)", and other
    // text shows only its length. The order matters little for the first two, but the last case
    // depends on both having been ruled out.
    if (cert.m_bParsed) {
        fields.Add("Certificate subject", cert.m_strSubject);
        fields.Add("SHA-256 fingerprint", cert.m_strSha256);
        fields.Add("Valid from", cert.m_strNotBefore);
        fields.Add("Valid until", cert.m_strNotAfter + (cert.m_bExpired ? " (expired)" : ""));
    } else if (d.CertKey.IsEmpty()) {
        fields.Add("Certificate", "(none)");
    } else {
        // Tells the size without printing the text. The length is the CString's own, taken before
        // the conversion to UTF-8: a key of length 20 reads "(20 characters, not a certificate)".
        fields.Add("Certificate key",
                   "(" + std::to_string(d.CertKey.GetLength()) + " characters, not a certificate)");
    }
    fields.Print(out);
    // Reached only in the text form, since the JSON branch has returned, so bPem has no effect on
    // JSON. The test is for a non-empty key and not for a parsed one, and the newline sets the
    // block apart from the fields.
    if (bPem && !d.CertKey.IsEmpty()) out << '\n' << VexoCuaPemLines(U(d.CertKey));
}

namespace {

// Keys as names where the names are known.
std::vector<std::string> Named(const CStringArray& rcKeys,
                               const std::map<std::string, std::string>& rcNames) {
    // Starts from the keys and swaps in names where they stand, so the result has the same length
    // and order as rcKeys.
    std::vector<std::string> rc = Texts(rcKeys);
    for (auto& s : rc) {
        const auto it = rcNames.find(s);
        // A key without a name stays as it is, so no entry is lost. With keys {k1, k2} and only k1
        // named "Sales", the result is {"Sales", "k2"}; an empty map leaves all the keys.
        if (it != rcNames.end()) s = it->second;
    }
    return rc;
}

// Shared by the service list and the single-service view, so a service has the same members in
// both. The setting goes out as number and name side by side.
nlohmann::json ServiceJson(const CVexoCUAUserGrantService& s,
                           const std::map<std::string, std::string>& rcNames) {
    nlohmann::json j = {{"ServiceKeyName", U(s.ServiceKeyName)},
                        {"UgsAuthorityType", static_cast<int>(s.UgsAuthorityType)},
                        {"UgsAuthorityTypeName", VexoCuaGrantSettingName(s.UgsAuthorityType)},
                        {"UserAuthorityTypeList", Tiers(s.UserAuthorityTypeList)},
                        {"WorkgroupKeyNameList", Texts(s.WorkgroupKeyNameList)},
                        {"UserKeyNameList", Texts(s.UserKeyNameList)}};
    // Without a map the name lists would only repeat the keys, so they are left out. When present,
    // entry i of a name list belongs to entry i of its key list.
    if (!rcNames.empty()) {
        j["WorkgroupNameList"] = Named(s.WorkgroupKeyNameList, rcNames);
        j["UserNameList"] = Named(s.UserKeyNameList, rcNames);
    }
    return j;
}

}  // namespace

void VexoCuaPrintServices(std::ostream& out, bool bJson,
                          const CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rc,
                          const std::map<std::string, std::string>& rcNames) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& s : rc) doc.push_back(ServiceJson(s, rcNames));
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaTable table({"SERVICE", "SETTING", "AUTHORITIES", "WORKGROUPS", "USERS"});
    for (const auto& s : rc) {
        // Users and workgroups show by name where one is known and by key otherwise, so one cell
        // can mix the two.
        table.AddRow({U(s.ServiceKeyName), VexoCuaGrantSettingName(s.UgsAuthorityType),
                      Join(Tiers(s.UserAuthorityTypeList)),
                      Join(Named(s.WorkgroupKeyNameList, rcNames)),
                      Join(Named(s.UserKeyNameList, rcNames))});
    }
    table.Print(out);
}

void VexoCuaPrintServiceGrants(
    std::ostream& out, bool bJson, const CVexoCUAUserGrantService& service,
    const std::vector<CVexoCUAUserWithUserGrantServiceAuthority>& rcUsers,
    const std::map<std::string, std::string>& rcNames) {
    if (bJson) {
        // The document is the service object itself with "UserList" added to it, not a wrapper
        // around it.
        nlohmann::json doc = ServiceJson(service, rcNames);
        nlohmann::json users = nlohmann::json::array();
        for (const auto& u : rcUsers) {
            // The cast picks the plain-user overload explicitly; the grant flag, which that
            // overload doesn't know, is added right after.
            nlohmann::json j = VexoCuaUserJson(static_cast<const CVexoCUAUser&>(u));
            j["UserGrantServiceAuthority"] = u.UserGrantServiceAuthority != FALSE;
            users.push_back(j);
        }
        doc["UserList"] = users;
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaFields fields;
    fields.Add("Service", U(service.ServiceKeyName));
    fields.Add("Setting", std::string(VexoCuaGrantSettingName(service.UgsAuthorityType)) + " (" +
                              std::to_string(static_cast<int>(service.UgsAuthorityType)) + ")");
    fields.Add("Authorities", Join(Tiers(service.UserAuthorityTypeList)));
    fields.Add("Workgroups", Join(Named(service.WorkgroupKeyNameList, rcNames)));
    fields.Add("Users", Join(Named(service.UserKeyNameList, rcNames)));
    fields.Print(out);
    out << '\n';
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "AUTHORITY", "GRANTED", "KEY"});
    // No user is filtered out here: one without the grant stays in the table, and the GRANTED
    // column tells the difference.
    for (const auto& u : rcUsers) {
        table.AddRow({U(u.UserName), U(u.UserDisplayName),
                      VexoCuaAuthorityName(u.UserAuthorityType),
                      VexoCuaYesNo(u.UserGrantServiceAuthority), U(u.UserKeyName)});
    }
    table.Print(out);
}

void VexoCuaPrintHistory(std::ostream& out, bool bJson,
                         const std::vector<CVexoCUALoginHistoryInfo>& rcEntries) {
    if (bJson) {
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& e : rcEntries) {
            // The JSON and the table take the date through different functions, VexoCuaDateJson
            // here and VexoCuaFormatDate below. The entries keep the order in which the caller
            // passed them.
            doc.push_back({{"OperationDate", VexoCuaDateJson(e.OperationDate)},
                           {"UserName", U(e.UserName)},
                           {"UserDisplayName", U(e.UserDisplayName)},
                           {"OperationType", VexoCuaOperationName(e.OperationType)},
                           {"ComputerName", U(e.ComputerName)},
                           {"IpAddress", U(e.IpAddress)}});
        }
        VexoCuaPrintJson(out, doc);
        return;
    }
    CVexoCuaTable table({"DATE", "USER", "DISPLAY NAME", "OPERATION", "COMPUTER", "IP ADDRESS"});
    for (const auto& e : rcEntries) {
        table.AddRow({VexoCuaFormatDate(e.OperationDate), U(e.UserName), U(e.UserDisplayName),
                      VexoCuaOperationName(e.OperationType), U(e.ComputerName), U(e.IpAddress)});
    }
    table.Print(out);
}
