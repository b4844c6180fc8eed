// What the console needs of HTTP beyond the service's own layer: forms and
// queries, its cookies, the CSRF token and the headers every page carries.
#pragma once

#include "HttpRoutes.h"

#include <map>
#include <string>
#include <string_view>

namespace vexoauthd::console {

using CFields = std::map<std::string, std::string>;

// name=value&... with + and %XX decoded; a repeated name keeps its first value.
CFields ParseUrlEncoded(std::string_view lpText);
std::string UrlEncode(std::string_view lpText);
// The value of one cookie of the request's Cookie headers, empty when none.
std::string CookieValue(const CHttpRequest& req, const std::string& lpName);

// The console's session cookie holds the service's own session token, so the
// console's session ends exactly when that session does.
extern const char* const kSessionCookie;
// Before sign-in the form is bound to this cookie (double submit), so that
// another site cannot sign a browser in to an account of its choosing.
extern const char* const kSignInCookie;
extern const char* const kLanguageCookie;
std::string SetCookie(const std::string& lpName, const std::string& lpValue, int64_t nMaxAge = -1);
std::string ClearCookie(const std::string& lpName);

// The token every form of a session carries: derived from the session's
// secret, so it needs no storage and dies with the session.
std::string CsrfToken(const std::string& lpSecret);
// Compares in constant time.
bool SameSecret(const std::string& a, const std::string& b);
std::string RandomToken();

// An HTML page (or other body) with the console's security headers.
CHttpAnswer Page(int nStatus, std::string strBody, const std::string& lpContentType);
CHttpAnswer Redirect(const std::string& lpLocation);

}  // namespace vexoauthd::console
