// The group's password policy: each value with its meaning, 0 shown as off.
#include "ConsolePages.h"
#include "ServiceCodes.h"

namespace vexoauthd::console {

using nlohmann::json;

namespace {

// Each name is at once the protocol's field, the form's input and part of two text keys. A new
// name therefore needs "policy_" plus the name, and the same with "_meaning", in the text table;
// otherwise the page shows the bare key.
const char* const kCounts[] = {"PasswordHistoryCount", "PasswordExpiryMonth",
                               "AccountLockInputErrorCount"};

CHttpAnswer ShowPolicy(const CPage& p, const json& policy, json d, int nStatus) {
    json values = json::array();
    for (const char* k : kCounts) {
        // A missing field counts as 0, shown as off. A field that holds text would make value()
        // throw, so callers pass numbers here.
        const int n = policy.value(k, 0);
        values.push_back({{"name", k},
                          {"label", Text(p.m_eLang, std::string("policy_") + k)},
                          {"meaning", Text(p.m_eLang, std::string("policy_") + k + "_meaning")},
                          {"value", std::to_string(n)},
                          {"off", n == 0}});
    }
    d["values"] = values;
    d["notify"] = policy.value("NewDeviceNotification", false);
    d["email1"] = policy.value("NewDeviceNotificationEmail1", "");
    d["email2"] = policy.value("NewDeviceNotificationEmail2", "");
    return p.Show("policy", d, nStatus);
}

}  // namespace

CHttpAnswer PolicyPage(CPage& p) {
    CReply r = p.Call("GetPasswordPolicy", json::object());
    if (r.m_nStatus != 200) return p.ShowRefusal(r);
    json d = p.Base("policy_title");
    if (p.Query("done") == "1") d["done"] = Text(p.m_eLang, "policy_saved");
    return ShowPolicy(p, r.m_body, d, 200);
}

CHttpAnswer PolicyPost(CPage& p) {
    json req{{"NewDeviceNotification", p.Form("NewDeviceNotification") == "on"},
             {"NewDeviceNotificationEmail1", p.Form("NewDeviceNotificationEmail1")},
             {"NewDeviceNotificationEmail2", p.Form("NewDeviceNotificationEmail2")}};
    // Two copies: req goes to the protocol and may hold text where a number belongs, while shown
    // keeps numbers only, for ShowPolicy after a refusal.
    json shown = req;
    for (const char* k : kCounts) {
        const std::string v = p.Form(k);
        shown[k] = 0;
        // Not a number: the protocol's own refusal of a field that is not one.
        try {
            // "12" is sent as the number 12 and an empty input as 0. "12abc" is read as 12 with 2
            // of 5 characters used, so the text itself is sent and 12 is shown.
            size_t used = 0;
            const int n = v.empty() ? 0 : std::stoi(v, &used);
            req[k] = used == v.size() ? json(n) : json(v);
            shown[k] = n;
        } catch (const std::exception&) {
            // "abc" or a number too large for int ends here: the text is sent and the form shows
            // 0.
            req[k] = v;
        }
    }
    CReply r = p.Call("SetPasswordPolicy", req);
    if (r.m_nStatus == 200) return Redirect("/console/policy?done=1");
    json d = p.Base("policy_title");
    d.update(RefusalText(p, r));
    return ShowPolicy(p, shown, d, r.m_nStatus);
}

}  // namespace vexoauthd::console
