// The Windows client's cost under wine, against the Linux client, in one run
// and against one vexo-authd: Login (the test store's weak hash) and
// GetWorkgroupList through the public classes, each as the mean of N calls;
// on Windows also the same POSTs on bare WinHTTP, the floor that wine itself
// sets. Neither side keeps a login cache, so both do the same work.
//   VexoCUAWindowsClient_bench WINE_RUN WINEPREFIX CLIENT.exe [N]
// Needs root (the client trusts the service through a private mount namespace,
// as in tests/windows/e2e).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VexoCUAEndToEndService.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"
#include "VexoCUAuthentication.h"

using vexocua::e2e::CService;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;
using vexocua::testkit::ReadFile;
using vexocua::testkit::ShellQuote;
using vexocua::testkit::WriteFile;

namespace {

template <class TFn>
double MeanMicros(int nCount, TFn&& fn) {
    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < nCount; ++i)
        if (!fn()) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tStart)
               .count() /
           nCount;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WINE_RUN WINEPREFIX CLIENT.exe [N]\n", argv[0]);
        return 2;
    }
    const int n = argc > 4 ? std::atoi(argv[4]) : 50;
    CVexoCUATempDir tmp("vexocua-winbench");
    CVexoCUASessionDir session;
    vexocua::testkit::CCertificateNames names;
    names.m_strAltNames = "DNS:localhost,IP:127.0.0.1";
    CService authd(names);
    if (!authd.Started()) return 1;
    const std::string strUrl = "https://localhost:" + std::to_string(authd.Port());

    // Linux: the library over libcurl, no login cache.
    std::filesystem::create_directories(tmp.Path() + "/vexo");
    WriteFile(tmp.Path() + "/vexo/client.conf", "cache_dir =\n");
    setenv("XDG_CONFIG_HOME", tmp.Path().c_str(), 1);
    setenv("XDG_STATE_HOME", tmp.Path().c_str(), 1);
    setenv("VEXO_AUTH_SERVICE_URL", strUrl.c_str(), 1);
    setenv("VEXO_AUTH_CA_BUNDLE", authd.CertPath().c_str(), 1);
    CVexoCUALogin1 login;
    auto linuxLogin = [&] {
        int bOffer = 0;
        return login.Login(kGroup, kAdmin, kAdminPassword, bOffer, "", "", "", "") != FALSE;
    };
    CVexoCUAWorkgroupManage1 manage;
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rc;
    if (!linuxLogin() || !manage.AddWorkgroup("sales", "Sales")) {
        std::fprintf(stderr, "the Linux client cannot log in\n");
        return 1;
    }
    const double dLinuxLogin = MeanMicros(n, linuxLogin);
    const double dLinuxList = MeanMicros(n, [&] { return manage.GetWorkgroupList(rc) != FALSE; });
    login.Logout();

    // Windows under wine: the same calls (its client.conf in the prefix keeps
    // no login cache either, and goes when the run ends), and bare WinHTTP.
    const std::string strWineConf = std::string(argv[2]) + "/drive_c/users/" +
                                    (getenv("USER") ? getenv("USER") : "root") +
                                    "/AppData/Roaming/vexo";
    std::filesystem::create_directories(strWineConf);
    WriteFile(strWineConf + "/client.conf", "cache_dir =\n");
    struct CRemove {
        std::string m_strPath;
        ~CRemove() { std::filesystem::remove(m_strPath); }
    } removeConf{strWineConf + "/client.conf"};
    const std::string strBundle = tmp.Path() + "/ca-certificates.crt";
    WriteFile(strBundle,
              ReadFile("/etc/ssl/certs/ca-certificates.crt") + ReadFile(authd.CertPath()));
    const std::string strScript = tmp.Path() + "/client.sh";
    // Windows trusts through its store: no CA bundle for it (it would refuse one).
    WriteFile(strScript, "#!/bin/sh\nunset VEXO_AUTH_CA_BUNDLE\nexport VEXO_AUTH_SERVICE_URL=" +
                             ShellQuote(strUrl) +
                             "\nexec unshare -m sh -c 'mount --bind \"$0\" "
                             "/etc/ssl/certs/ca-certificates.crt && exec \"$1\" \"$2\" \"$3\"' " +
                             ShellQuote(strBundle) + " " + ShellQuote(argv[1]) + " " +
                             ShellQuote(argv[2]) + " " + ShellQuote(argv[3]) + "\n");
    std::filesystem::permissions(strScript, std::filesystem::perms::owner_all);
    CVexoCUAShmHelper client(strScript.c_str());
    const std::string strN = std::to_string(n);
    const std::string strWindows = client.Call(
        "bench\t" + std::string(kGroup) + "\t" + kAdmin + "\t" + kAdminPassword + "\t" + strN,
        600000);
    const std::string strLoginBody = std::string("{\"GroupName\":\"") + kGroup +
                                     "\",\"UserName\":\"" + kAdmin + "\",\"Password\":\"" +
                                     kAdminPassword + "\",\"ComputerName\":\"bench\"}";
    const std::string strBareLogin =
        client.Call("bench-bare\t" + strUrl + "/v1/Login\t" + strLoginBody + "\t\t" + strN, 600000);
    const std::string strToken = authd.Token(kAdmin, kAdminPassword);
    const std::string strBareList = client.Call(
        "bench-bare\t" + strUrl + "/v1/GetWorkgroupList\t{}\t" + strToken + "\t" + strN, 600000);
    client.Send("quit");
    client.Wait(60000);

    double dWinLogin = -1, dWinList = -1;
    if (std::sscanf(strWindows.c_str(), "%lf %lf", &dWinLogin, &dWinList) != 2)
        std::fprintf(stderr, "the Windows client answered: %s\n", strWindows.c_str());
    const double dBareLogin = std::atof(strBareLogin.c_str());
    const double dBareList = std::atof(strBareList.c_str());
    std::printf("mean microseconds of %d calls, one run, one vexo-authd\n", n);
    std::printf("%-18s %12s %12s %12s %10s %10s\n", "call", "Linux curl", "wine WinHTTP",
                "wine bare", "win/linux", "win/bare");
    auto row = [](const char* lpCall, double dLinux, double dWin, double dBare) {
        std::printf("%-18s %12.0f %12.0f %12.0f %10.2f %10.2f\n", lpCall, dLinux, dWin, dBare,
                    dWin / dLinux, dWin / dBare);
    };
    row("Login", dLinuxLogin, dWinLogin, dBareLogin);
    row("GetWorkgroupList", dLinuxList, dWinList, dBareList);
    return dWinLogin > 0 && dWinList > 0 && dBareLogin > 0 && dBareList > 0 ? 0 : 1;
}
