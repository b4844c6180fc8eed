// A minimal application: links the installed library and uses its public surface.
#include <VexoCUAuthentication.h>

#include <cstdio>

int main() {
    CCommBaseClass* pComponent = nullptr;
    // An id that names no class: FALSE, and the pointer stays as it was.
    if (VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(0), &pComponent) || pComponent) {
        std::puts("unexpected component");
        return 1;
    }
    // Nobody is logged in in this session: the snapshot says so.
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    if (!VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo) || !pInfo->Initialize() ||
        pInfo->IsLogin()) {
        std::puts("unexpected login state");
        return 1;
    }
    // A server operation without a login fails with EVX110.
    CLPComm<CVexoCUAWorkgroupManage1> pWorkgroups;
    VexoCUACreateInstance(CIDCUA_WORKGROUPMANAGE, pWorkgroups);
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> workgroups;
    if (pWorkgroups->GetWorkgroupList(workgroups)) {
        std::puts("unexpected success");
        return 1;
    }
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    std::printf("consumer ok: %s\n", info.m_strCode.GetString());
    return info.m_strCode == "EVX110" ? 0 : 1;
}
