// The one hook of the console in the service: its rows of the route table.
#pragma once

#include "AuthService.h"
#include "HttpRoutes.h"
#include "Settings.h"
#include "Store.h"

#include <string>

namespace vexoauthd {

// Serves GET and POST under /console. fnClient gives a request's client
// address as the protocol's routes see it (behind trusted proxies).
void AddConsoleRoutes(CRouter& router, CAuthService& service, CAuthStore& store,
                      const CServiceSettings& settings,
                      std::string (*fnClient)(const CHttpRequest&, const CAddressList&));

}  // namespace vexoauthd
