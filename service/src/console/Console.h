// The console: who is signed in, the page table, and the one way a page
// reaches the service (the protocol's own request handler, as the session's
// user), so that every rule and event is the protocol's.
#pragma once

#include "AuthService.h"
#include "ConsoleHttp.h"
#include "ConsoleText.h"
#include "Settings.h"
#include "Store.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vexoauthd::console {

struct CSignedIn {
    std::string m_strToken;  // the service session's bearer token
    std::string m_strCsrf;
    CUserRow m_user;
    CGroupRow m_group;
    bool IsAdministrator() const { return m_user.m_nAuthorityType == AUTHORITY_ADMINISTRATOR; }
};

class CConsole;

// One request to one page.
struct CPage {
    CConsole& m_console;
    const CHttpRequest& m_req;
    std::string m_strClient;
    std::string m_strPath;  // after "/console/"
    CFields m_query;
    CFields m_form;
    ELang m_eLang = ELang::kEnglish;
    std::optional<CSignedIn> m_signedIn;

    // The protocol's request lpOperation, as the signed-in user (or as
    // nobody for the logins).
    CReply Call(const std::string& lpOperation, const nlohmann::json& body) const;
    // What every template gets: texts, the user, the CSRF token, the menu.
    nlohmann::json Base(const std::string& lpTitleKey) const;
    CHttpAnswer Show(const std::string& lpTemplate, nlohmann::json data, int nStatus = 200) const;
    // A refusal of the service as a page: its code and message.
    CHttpAnswer ShowRefusal(const CReply& reply) const;
    CHttpAnswer ShowError(int nStatus, const std::string& lpTextKey) const;
    std::string Query(const std::string& lpName) const;
    std::string Form(const std::string& lpName) const;
};

// kIdentityProvider: anyone, and the form is the IdP's cross-site post,
// bound by its own relay state instead of the CSRF token.
enum class EAccess { kAnyone, kUser, kAdministrator, kIdentityProvider };

struct SPageRoute {
    const char* m_lpMethod;
    const char* m_lpPath;  // after "/console/"
    EAccess m_eAccess;
    CHttpAnswer (*m_fn)(CPage&);
};
const std::vector<SPageRoute>& PageTable();

class CConsole {
public:
    CConsole(CAuthService& service, CAuthStore& store, const CServiceSettings& settings)
        : m_service(service), m_store(store), m_settings(settings) {}
    CHttpAnswer Answer(const CHttpRequest& req, const std::string& lpClient);

    CAuthService& Service() { return m_service; }
    CAuthStore& Store() { return m_store; }
    const CServiceSettings& Settings() const { return m_settings; }

private:
    std::optional<CSignedIn> SignedIn(const CHttpRequest& req, const std::string& lpClient);

    CAuthService& m_service;
    CAuthStore& m_store;
    const CServiceSettings& m_settings;
};

}  // namespace vexoauthd::console
