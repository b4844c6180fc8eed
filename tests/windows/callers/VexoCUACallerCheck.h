// What both callers do with the DLL: types as windows.h has them, and calls
// through the exports (the program links against the DLL, not the objects).
#pragma once

#include <cstdio>
#include <type_traits>

#include "VexoCUAuthentication.h"

static_assert(std::is_same_v<DWORD, unsigned long>, "DWORD as windows.h has it");
static_assert(std::is_same_v<ULONG, unsigned long>, "ULONG as windows.h has it");
static_assert(std::is_same_v<BOOL, int>, "BOOL as windows.h has it");
static_assert(std::is_same_v<UINT, unsigned int>, "UINT as windows.h has it");
static_assert(std::is_same_v<HINSTANCE, HINSTANCE__*>, "HINSTANCE as windows.h has it");

inline int VexoCUACallerCheck(const char* lpWhat) {
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    if (!VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo)) {
        std::printf("%s: no login user information component\n", lpWhat);
        return 1;
    }
    // Nobody is logged in to the test's session: a snapshot without a user.
    CString strUserName("unchanged");
    const BOOL bRefreshed = pInfo->Refresh();
    const BOOL bLogin = pInfo->IsLogin();
    pInfo->GetUserName(strUserName);
    if (!bRefreshed || bLogin) {
        std::printf("%s: Refresh %d IsLogin %d\n", lpWhat, bRefreshed, bLogin);
        return 1;
    }
    std::printf("%s: ok (user name '%s')\n", lpWhat, strUserName.str().c_str());
    return 0;
}
