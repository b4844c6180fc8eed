// The factory: one table from class id to the class it creates. Each class
// joins the table once it exists; an id without a class creates nothing.
#include "VexoCUAComponent.h"

namespace {

typedef CCommBaseClass* (*VexoCUACreator)();

template <class T>
CCommBaseClass* VexoCUACreate() {
    return new T();
}

// Indexed by class id; entry 0 stays empty because 0 names no class.
const VexoCUACreator g_aCreators[] = {
    nullptr,  // 0
    nullptr,  // 1 CIDCUA_LOGIN
    nullptr,  // 2 CIDCUA_LOGINUSERINFO
    nullptr,  // 3 CIDCUA_USERLIST
    nullptr,  // 4 CIDCUA_USERINFOCHANGE
    nullptr,  // 5 CIDCUA_AUTHENTICATIONMAP
    nullptr,  // 6 CIDCUA_LOGINUSERMAP
    nullptr,  // 7 CIDCUA_WORKGROUPMANAGE
    nullptr,  // 8 CIDCUA_WEBSERVICECALL
    nullptr,  // 9 CIDCUA_AUTHENTICATIONINFO
    nullptr,  // 10 CIDCUA_USERLISTWITHLOGINSTATE
    nullptr,  // 11 CIDCUA_GROUPPASSWORDPOLICY
    nullptr,  // 12 CIDCUA_USERGRANTSERVICEMANAGE
    nullptr,  // 13 CIDCUA_USERINFO
    nullptr,  // 14 CIDCUA_ORMELIENCRYPTIONKEYMAP
    nullptr,  // 15 CIDCUA_LOGINHISTORY
    nullptr,  // 16 CIDCUA_USERMANAGE
    nullptr,  // 17 CIDCUA_GROUPSSOSETTINGS
};

}  // namespace

BOOL VexoCUACreateInstance(CIDCUAUTHENTICATION id, CCommBaseClass** ppOut) {
    const int nId = static_cast<int>(id);
    if (nId < 1 || nId > 17 || ppOut == nullptr) return FALSE;
    VexoCUACreator pCreate = g_aCreators[nId];
    if (pCreate == nullptr) return FALSE;
    // An allocation failure leaves here as std::bad_alloc; the public
    // operations' frame turns it into their instance message.
    *ppOut = pCreate();
    return TRUE;
}
