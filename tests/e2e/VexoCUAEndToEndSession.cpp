/*
 * Reads back, through the public classes, the last error record and the login that the desktop
 * session shows; a failed Initialize is recorded as a test failure and yields the default,
 * logged-out view.
 */
#include "VexoCUAEndToEndSession.h"

#include <gtest/gtest.h>

#include "VexoCUAuthentication.h"

namespace vexocua::e2e {

std::string LastCode() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return info.m_strCode.GetString();
}

std::string LastError() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return std::string(info.m_strCode.GetString()) + " " + info.m_strMessage.GetString();
}

CSessionView ViewSession() {
    CSessionView view;
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    EXPECT_TRUE(VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo));
    if (pInfo.IsNull() || !pInfo->Initialize()) {
        ADD_FAILURE() << "Initialize: " << LastError();
        return view;
    }
    // The names are asked for only under a login; otherwise the view keeps its empty strings and
    // false flags.
    view.m_bLogin = pInfo->IsLogin() != FALSE;
    if (view.m_bLogin) {
        CString strGroup, strUser;
        EXPECT_TRUE(pInfo->GetGroupName(strGroup));
        EXPECT_TRUE(pInfo->GetUserName(strUser));
        view.m_strGroup = strGroup.GetString();
        view.m_strUser = strUser.GetString();
        view.m_bCache = pInfo->IsCacheLogin() != FALSE;
    }
    return view;
}

}  // namespace vexocua::e2e
