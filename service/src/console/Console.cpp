/*
 * Serves the administrators' web pages. A request becomes a CPage, which Answer takes through a
 * fixed order of checks: path, assets, form type, page table, session, role and form token. Only
 * then does the page's function run; it reaches the service through CPage::Call and answers with
 * one of the Show methods. CConsole itself holds only references, so what belongs to one request
 * lives in its CPage.
 */
#include "Console.h"

#include "ConsoleRefusal.h"
#include "ConsoleRoutes.h"
#include "ConsoleView.h"
#include "ServiceCodes.h"

#include <memory>

namespace vexoauthd::console {

namespace {

// Every form of the console may check or set a password (sign-in, changes,
// resets, user changes): the hash lane, as the protocol's password requests.
bool IsFormPost(const CHttpRequest& req) {
    // Judged by the method alone, so a POST that turns out to have no page also takes the hash
    // lane.
    return req.m_strMethod == "POST";
}

}  // namespace

// Runs the operation in process through the service's Handle, with the client and headers of the
// browser's request. Without a signed-in user the token is empty.
CReply CPage::Call(const std::string& lpOperation, const nlohmann::json& body) const {
    CRequestContext ctx{m_strClient, m_req.m_rcHeaders};
    CReply r = m_console.Service().Handle(lpOperation, body.dump(),
                                          m_signedIn ? m_signedIn->m_strToken : "", ctx);
    // A big answer comes written out; the pages read every answer as JSON.
    if (!r.m_strWrittenBody.empty()) {
        // After this m_body is the only form of the answer, so pages need not ask which one they
        // got. Text that is not JSON would throw here.
        r.m_body = nlohmann::json::parse(r.m_strWrittenBody);
        r.m_strWrittenBody.clear();
    }
    return r;
}

// A missing field and an empty one both give an empty string, so pages can't tell them apart.
std::string CPage::Query(const std::string& lpName) const {
    auto it = m_query.find(lpName);
    return it == m_query.end() ? std::string() : it->second;
}

std::string CPage::Form(const std::string& lpName) const {
    auto it = m_form.find(lpName);
    return it == m_form.end() ? std::string() : it->second;
}

nlohmann::json CPage::Base(const std::string& lpTitleKey) const {
    nlohmann::json d;
    d["t"] = Texts(m_eLang);
    d["lang"] = LanguageTag(m_eLang);
    d["title"] = Text(m_eLang, lpTitleKey);
    d["other_lang"] = m_eLang == ELang::kJapanese ? "en" : "ja";
    d["other_lang_name"] = m_eLang == ELang::kJapanese ? "English" : "日本語";
    // The switch comes back to this page (a GET shows the same again).
    d["here"] = UrlEncode(
        "/console/" + m_strPath +
        (m_req.m_strMethod == "GET" && !m_req.m_strQuery.empty() ? "?" + m_req.m_strQuery : ""));
    // Before sign-in these keys are absent, not empty or false, so a template must test for them
    // before use.
    if (m_signedIn) {
        d["signed_in"] = true;
        d["csrf"] = m_signedIn->m_strCsrf;
        d["me"] = {{"user_name", m_signedIn->m_user.m_strUserName},
                   {"display_name", m_signedIn->m_user.m_strDisplayName},
                   {"group", m_signedIn->m_group.m_strDisplayName.empty()
                                 ? m_signedIn->m_group.m_strName
                                 : m_signedIn->m_group.m_strDisplayName}};
        d["admin"] = m_signedIn->IsAdministrator();
    }
    return d;
}

CHttpAnswer CPage::Show(const std::string& lpTemplate, nlohmann::json data, int nStatus) const {
    return Page(nStatus, RenderPage(lpTemplate, std::move(data)), "text/html; charset=utf-8");
}

CHttpAnswer CPage::ShowRefusal(const CReply& reply) const {
    nlohmann::json d = Base("error_title");
    const nlohmann::json lines = RefusalLines(m_eLang, reply.m_strCode);
    d["code"] = reply.m_strCode;
    d["message"] = lines["error"];
    d["line"] = lines.value("error_line", "");
    d["line_lang"] = lines.value("error_line_lang", "");
    // A refusal must not go out as a success: 403 stays 403, but a status below 400 becomes 500.
    return Show("error", d, reply.m_nStatus >= 400 ? reply.m_nStatus : 500);
}

CHttpAnswer CPage::ShowError(int nStatus, const std::string& lpTextKey) const {
    nlohmann::json d = Base("error_title");
    d["message"] = Text(m_eLang, lpTextKey);
    return Show("error", d, nStatus);
}

// Gives the user and group behind the session cookie, or nothing if any step fails. The cookie's
// length is checked first, so an overlong value never reaches the service.
std::optional<CSignedIn> CConsole::SignedIn(const CHttpRequest& req, const std::string& lpClient) {
    std::string token = CookieValue(req, kSessionCookie);
    if (token.empty() || token.size() > 64) return std::nullopt;
    // A request of the protocol decides whether the session is live (its
    // time-outs, its group's state, maintenance) and counts the page as
    // activity; only then is its user read.
    CRequestContext ctx{lpClient, req.m_rcHeaders};
    CReply probe = m_service.Handle("GetDataAccessAuthority", "{}", token, ctx);
    if (probe.m_nStatus != 200) return std::nullopt;
    // The store is searched by the token's hash, not the token. The session, user or group may
    // have gone since the probe, so each result is tested again.
    auto session = m_store.FindSessionByTokenHash(CAuthService::HashToken(token));
    if (!session) return std::nullopt;
    auto user = m_store.FindUserById(session->m_nUserId);
    auto group = m_store.FindGroupById(session->m_nGroupId);
    if (!user || !group) return std::nullopt;
    // The CSRF token is worked out again from the session token on each request, so a form shown
    // earlier still matches when it is posted.
    return CSignedIn{token, CsrfToken(token), std::move(*user), std::move(*group)};
}

CHttpAnswer CConsole::Answer(const CHttpRequest& req, const std::string& lpClient) {
    // Has to come before the substr below: "/console" has 8 characters, and substr(9) on it would
    // throw.
    if (req.m_strPath == "/console") return Redirect("/console/");
    // Filled by position, so this list must follow the order of CPage's fields. The form stays
    // empty until a POST is parsed, and the user until the route asks for one.
    CPage page{*this,
               req,
               lpClient,
               req.m_strPath.substr(std::string("/console/").size()),
               ParseUrlEncoded(req.m_strQuery),
               {},
               LanguageOf(req),
               std::nullopt};
    if (req.m_strPath.rfind("/console/", 0) != 0) return page.ShowError(404, "not_found");
    // Assets are answered before the page table and the session check, so they load for visitors
    // who are not signed in. 7 is the length of "assets/".
    if (page.m_strPath.rfind("assets/", 0) == 0) {
        std::string body, type;
        if (req.m_strMethod != "GET" || !FindAsset(page.m_strPath.substr(7), body, type))
            return page.ShowError(404, "not_found");
        return Page(200, std::move(body), type);
    }
    if (req.m_strMethod == "POST") {
        std::string type = req.Header("Content-Type");
        // Only the start is compared, so a "; charset=utf-8" after the type is accepted.
        if (type.rfind("application/x-www-form-urlencoded", 0) != 0)
            return page.ShowError(415, "bad_form");
        page.m_form = ParseUrlEncoded(req.m_strBody);
    }
    // Path and method must both match; a known path with the wrong method gets 404 like an unknown
    // one.
    const SPageRoute* route = nullptr;
    for (const auto& r : PageTable())
        if (page.m_strPath == r.m_lpPath && req.m_strMethod == r.m_lpMethod) route = &r;
    if (!route) return page.ShowError(404, "not_found");
    // On these routes the session is not looked up at all: m_signedIn stays empty even when the
    // browser has a live session, and Call then sends no token.
    const bool bAnyone =
        route->m_eAccess == EAccess::kAnyone || route->m_eAccess == EAccess::kIdentityProvider;
    if (!bAnyone) {
        page.m_signedIn = SignedIn(req, lpClient);
        if (!page.m_signedIn) {
            // A redirect would lose the posted form, so only a GET is sent to the sign-in page. A
            // cookie that no longer works is cleared on the way.
            if (req.m_strMethod != "GET") return page.ShowError(401, "signed_out");
            CHttpAnswer a = Redirect("/console/sign-in");
            if (!CookieValue(req, kSessionCookie).empty())
                a.m_rcHeaders.emplace_back("Set-Cookie", ClearCookie(kSessionCookie));
            return a;
        }
        if (route->m_eAccess == EAccess::kAdministrator && !page.m_signedIn->IsAdministrator())
            return page.ShowError(403, "administrators_only");
    }
    // Every form carries its token: the session's, or before sign-in the
    // sign-in cookie's.
    if (req.m_strMethod == "POST" && route->m_eAccess != EAccess::kIdentityProvider) {
        // The identity provider's post is left out because it comes from another site and can't
        // know our token.
        const std::string expected =
            page.m_signedIn ? page.m_signedIn->m_strCsrf : CookieValue(req, kSignInCookie);
        if (!SameSecret(page.Form("csrf"), expected)) return page.ShowError(403, "bad_csrf");
    }
    return route->m_fn(page);
}

}  // namespace vexoauthd::console

namespace vexoauthd {

// Both routes share one CConsole, kept alive by the handler's copies of the shared pointer. It
// holds references to service, store and settings, which must therefore outlive the router.
void AddConsoleRoutes(CRouter& router, CAuthService& service, CAuthStore& store,
                      const CServiceSettings& settings,
                      std::string (*fnClient)(const CHttpRequest&, const CAddressList&)) {
    auto console = std::make_shared<console::CConsole>(service, store, settings);
    auto handler = [console, &settings, fnClient](const CHttpRequest& req) {
        // The trusted proxies are read from the settings at each request, and the client found
        // with them is what the service sees as the caller.
        return console->Answer(req, fnClient(req, settings.m_trustedProxies));
    };
    auto lane = [](const CHttpRequest& req) {
        return console::IsFormPost(req) ? ELane::kHash : ELane::kWorker;
    };
    router.Add({"GET", "/console", true, lane, handler});
    router.Add({"POST", "/console", true, lane, handler});
}

}  // namespace vexoauthd
