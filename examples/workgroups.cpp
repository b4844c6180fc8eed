// An administration call: lists the workgroups of the logged-in user's
// group. It needs a login of this desktop session (see login.cpp); without
// one it fails with EVX110 before anything is sent.
#include <VexoCUAuthentication.h>

#include <cstdio>

int main() {
    CVexoCUAWorkgroupManage1 manage;
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rcWorkgroups;
    if (!manage.GetWorkgroupList(rcWorkgroups)) {
        CCommErrorInfo error;
        CCommBaseClass::GetCommErrorInfo(error);
        std::fprintf(stderr, "%s %s\n", error.m_strCode.GetString(),
                     error.m_strMessage.GetString());
        return 1;
    }
    for (INT_PTR i = 0; i < rcWorkgroups.GetSize(); ++i)
        std::printf("%s\n", rcWorkgroups[i].WorkgroupName.GetString());
    return 0;
}
