// Reads the login of this desktop session, as any other process of the
// session can: straight from the shared records, without the service.
#include <VexoCUAuthentication.h>

#include <cstdio>

int main() {
    CVexoCUALoginUserInfo1 info;
    if (!info.Refresh() || !info.IsLogin()) {
        std::printf("nobody is logged in\n");
        return 1;
    }
    CString strGroup, strUser;
    info.GetGroupName(strGroup);
    info.GetUserName(strUser);
    std::printf("%s of %s%s\n", strUser.GetString(), strGroup.GetString(),
                info.IsCacheLogin() ? " (from the login cache)" : "");
    return 0;
}
