// The console's pages, one function each; PageTable() (ConsolePages.cpp)
// names their paths and who may open them.
#pragma once

#include "Console.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vexoauthd::console {

// Sign-in, sign-out, the language switch, the home page and one's own account.
CHttpAnswer SignInPage(CPage& p);
CHttpAnswer SignInPost(CPage& p);
CHttpAnswer ChangeAtSignInPost(CPage& p);
CHttpAnswer SignOutPost(CPage& p);
CHttpAnswer LanguagePage(CPage& p);
CHttpAnswer HomePage(CPage& p);
CHttpAnswer OwnPasswordPost(CPage& p);
// ConsoleUsers.cpp
CHttpAnswer UsersPage(CPage& p);
CHttpAnswer UserPage(CPage& p);
CHttpAnswer UserPost(CPage& p);
// ConsoleLogs.cpp
CHttpAnswer HistoryPage(CPage& p);
CHttpAnswer EventsPage(CPage& p);
// ConsoleWorkgroups.cpp
CHttpAnswer WorkgroupsPage(CPage& p);
CHttpAnswer WorkgroupsPost(CPage& p);
CHttpAnswer WorkgroupPage(CPage& p);
CHttpAnswer WorkgroupPost(CPage& p);
// ConsoleImport.cpp
CHttpAnswer UsersCsvPage(CPage& p);
CHttpAnswer ImportPage(CPage& p);
CHttpAnswer ImportPost(CPage& p);
// ConsoleSso.cpp
CHttpAnswer SsoPage(CPage& p);
CHttpAnswer SsoPost(CPage& p);
// ConsoleSsoSignIn.cpp
CHttpAnswer SsoStartPage(CPage& p);
CHttpAnswer SsoAcsPost(CPage& p);
// ConsoleGrants.cpp
CHttpAnswer GrantsPage(CPage& p);
CHttpAnswer GrantPage(CPage& p);
CHttpAnswer GrantPost(CPage& p);
// ConsolePolicy.cpp
CHttpAnswer PolicyPage(CPage& p);
CHttpAnswer PolicyPost(CPage& p);

// The group's users as the protocol lists them (with their login state
// when bLoginState); null after a refusal, which *pRefusal then holds.
nlohmann::json ListUsers(const CPage& p, bool bLoginState, CReply* pRefusal);
// The computer name that the console's logins leave in the login history.
inline constexpr const char* kConsoleComputerName = "web-console";
// A user as UpdateUserInfoWithDetail writes it: every field as stored, the
// password unchanged.
nlohmann::json UserRowToWrite(const CUserRow& u);
// A refusal's lines and code for a page's "error", "error_line" and
// "error_code" (RefusalLines in the page's language).
nlohmann::json RefusalText(const CPage& p, const CReply& r);
// "2027-01-04T10:00:00Z" as "2027-01-04 10:00" (UTC), empty for empty.
std::string ShortTime(const std::string& lpIso);
std::string ShortTime(int64_t nSeconds);

}  // namespace vexoauthd::console
