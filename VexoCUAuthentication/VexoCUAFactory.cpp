// The factory: one table from class id to the class it creates.
#include "VexoCUAComponent.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAGroupPasswordPolicy.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCUALogin.h"
#include "VexoCUALoginHistory.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAUserGrantServiceManage.h"
#include "VexoCUAUserInfo.h"
#include "VexoCUAUserInfoChange.h"
#include "VexoCUAUserList.h"
#include "VexoCUAUserListWithLoginState.h"
#include "VexoCUAUserManage.h"
#include "VexoCUAWebServiceCall.h"
#include "VexoCUAWorkgroupManage.h"

namespace {

typedef CCommBaseClass* (*VexoCUACreator)();

template <class T>
CCommBaseClass* VexoCUACreate() {
    return new T();
}

// Indexed by class id; entry 0 stays empty because 0 names no class.
const VexoCUACreator g_aCreators[] = {
    nullptr,                                          // 0
    &VexoCUACreate<CVexoCUALogin1>,                   // 1 CIDCUA_LOGIN
    &VexoCUACreate<CVexoCUALoginUserInfo1>,           // 2 CIDCUA_LOGINUSERINFO
    &VexoCUACreate<CVexoCUAUserList1>,                // 3 CIDCUA_USERLIST
    &VexoCUACreate<CVexoCUAUserInfoChange1>,          // 4 CIDCUA_USERINFOCHANGE
    &VexoCUACreate<CVexoCUAAuthenticationMap1>,       // 5 CIDCUA_AUTHENTICATIONMAP
    &VexoCUACreate<CVexoCUALoginUserMap1>,            // 6 CIDCUA_LOGINUSERMAP
    &VexoCUACreate<CVexoCUAWorkgroupManage1>,         // 7 CIDCUA_WORKGROUPMANAGE
    &VexoCUACreate<CVexoCUAWebServiceCall1>,          // 8 CIDCUA_WEBSERVICECALL
    &VexoCUACreate<CVexoCUAAuthenticationInfo1>,      // 9 CIDCUA_AUTHENTICATIONINFO
    &VexoCUACreate<CVexoCUAUserListWithLoginState1>,  // 10 CIDCUA_USERLISTWITHLOGINSTATE
    &VexoCUACreate<CVexoCUAGroupPasswordPolicy1>,     // 11 CIDCUA_GROUPPASSWORDPOLICY
    &VexoCUACreate<CVexoCUAUserGrantServiceManage1>,  // 12 CIDCUA_USERGRANTSERVICEMANAGE
    &VexoCUACreate<CVexoCUAUserInfo1>,                // 13 CIDCUA_USERINFO
    &VexoCUACreate<CVexoCUAOrmeliEncryptionKeyMap1>,  // 14 CIDCUA_ORMELIENCRYPTIONKEYMAP
    &VexoCUACreate<CVexoCUALoginHistory1>,            // 15 CIDCUA_LOGINHISTORY
    &VexoCUACreate<CVexoCUAUserManage1>,              // 16 CIDCUA_USERMANAGE
    &VexoCUACreate<CVexoCUAGroupSSOSettings1>,        // 17 CIDCUA_GROUPSSOSETTINGS
};

}  // namespace

BOOL VexoCUACreateInstance(CIDCUAUTHENTICATION id, CCommBaseClass** ppOut) {
    const int nId = static_cast<int>(id);
    if (nId < 1 || nId > 17 || ppOut == nullptr) return FALSE;
    // An allocation failure leaves here as std::bad_alloc; the public
    // operations' frame turns it into their instance message.
    *ppOut = g_aCreators[nId]();
    return TRUE;
}
