// Logs in by password and keeps the login for the other processes of this
// desktop session; when the service cannot be reached and a login cache
// exists, logs in from the cache instead.
//
//   login GROUP USER        (the password is read from standard input)
//
// VEXO_AUTH_LOG=warn shows the cause behind a failure (docs/client.md).
#include <VexoCUAuthentication.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GROUP USER < password\n", argv[0]);
        return 2;
    }
    std::string strPassword;
    std::getline(std::cin, strPassword);

    CVexoCUALogin1 login;
    int bCanTryCacheLogin = FALSE;
    // No proxy: address, user, password and domain empty.
    BOOL bOk =
        login.Login(argv[1], argv[2], strPassword.c_str(), bCanTryCacheLogin, "", "", "", "");
    if (!bOk && bCanTryCacheLogin) bOk = login.CacheLogin();
    if (!bOk) {
        CCommErrorInfo error;
        CCommBaseClass::GetCommErrorInfo(error);
        std::fprintf(stderr, "%s %s\n", error.m_strCode.GetString(),
                     error.m_strMessage.GetString());
        return 1;
    }
    std::printf("logged in as %s\n", argv[2]);
    return 0;
}
