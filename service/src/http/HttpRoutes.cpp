/*
 * Looks up request headers, builds the JSON body of a refusal that the HTTP layer makes itself,
 * and picks the route for a method and path. Find scans the table in the order of the Add calls
 * and returns the first match, so an early prefix row hides later rows of its method beneath it.
 */
#include "HttpRoutes.h"

#include "ServiceCodes.h"

#include <nlohmann/json.hpp>
#include <strings.h>

namespace vexoauthd {

std::string CHttpRequest::Header(const std::string& lpName) const {
    for (const auto& [name, value] : m_rcHeaders)
        if (strcasecmp(name.c_str(), lpName.c_str()) == 0) return value;
    return {};
}

CHttpAnswer HttpLayerRefusal(int nStatus) {
    const char* message = "The request is not valid HTTP.";
    switch (nStatus) {
        case 404:
            message = "There is no such request.";
            break;
        case 405:
            message = "The method is not allowed for this path.";
            break;
        case 413:
            message = "The request body is over the limit.";
            break;
        case 414:
            message = "The request target is too long.";
            break;
        case 431:
            message = "The request header is too large.";
            break;
        case 501:
            message = "The transfer coding is not supported.";
            break;
        case 503:
            message = "The service is busy.";
            break;
        default:
            break;
    }
    // The statuses share one service code; only the message tells them apart.
    const SServiceCode& c = GetServiceCode(EServiceCode::EOWCOM_UNEXPECT_ERROR);
    CHttpAnswer a;
    a.m_nStatus = nStatus;
    a.m_strCode = c.m_lpCode;
    a.m_strBody = nlohmann::json{{"code", c.m_lpCode}, {"message", message}}.dump();
    return a;
}

// With the rows GET /a and POST /b, POST /a gives 405 and allows GET, GET /c gives 404, and PUT /c
// gives 405 and allows GET, POST.
const CRouter::SRoute* CRouter::Find(const std::string& lpMethod, const std::string& lpPath,
                                     int* pStatus, std::string* pAllow) const {
    std::string allow, all;
    bool bMethodServed = false;
    for (const auto& r : m_rcRoutes) {
        bMethodServed = bMethodServed || r.m_strMethod == lpMethod;
        if (all.find(r.m_strMethod) == std::string::npos)
            all += (all.empty() ? "" : ", ") + r.m_strMethod;
        // A prefix matches by characters, not by path segments: "/ui" also takes "/uix".
        bool pathMatches = r.m_bPrefix ? lpPath.compare(0, r.m_strPath.size(), r.m_strPath) == 0
                                       : lpPath == r.m_strPath;
        if (!pathMatches) continue;
        // Points into the vector, so a later Add may leave it dangling: add the routes first.
        if (r.m_strMethod == lpMethod) return &r;
        if (allow.find(r.m_strMethod) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + r.m_strMethod;
    }
    // A method that no path serves is refused as a method, whatever the path.
    if (allow.empty() && !bMethodServed) allow = all;
    *pStatus = allow.empty() ? 404 : 405;
    if (pAllow) *pAllow = allow;
    return nullptr;
}

}  // namespace vexoauthd
