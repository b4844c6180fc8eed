// The end-to-end table on Windows: the DLL's public classes in a Windows
// program under wine (VexoCUAWindowsClient), over WinHTTP and TLS, against a
// real vexo-authd on loopback. The service's certificate (for localhost) is
// trusted the way Windows trusts one, through the certificate store: wine
// builds its root store from the system's CA bundle, so the client runs in a
// private mount namespace where a copy of the bundle with the test
// certificate is mounted over the system's; the machine's bundle is never
// changed. Run by the mingw build's ctest, once per code page
// (VEXOCUA_WINDOWS_CLIENT, VEXOCUA_WINE_RUN, VEXOCUA_WINEPREFIX, VEXOCUA_EXPECTED_ACP).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VexoCUAEndToEndService.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"

using vexocua::e2e::CService;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;
using vexocua::testkit::ReadFile;
using vexocua::testkit::ShellQuote;
using vexocua::testkit::WriteFile;

namespace {

const char* const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
const char* const kAlice = "alice";
const char* const kAlicePassword = "Alice-Secret1";
const char* const kBob = "bob";
const char* const kBobPassword = "Bob-Secret1";

std::string Env(const char* lpName) {
    const char* lp = std::getenv(lpName);
    return lp ? lp : "";
}

// One step of the table: a command line for the Windows program and what it
// must answer (the whole line, or its start when bPrefix).
struct CStep {
    std::string m_strCommand;
    std::string m_strAnswer;
    bool m_bPrefix = false;
};

std::string Line(const std::vector<std::string>& rcFields) {
    std::string s;
    for (const std::string& f : rcFields) s += (s.empty() ? "" : "\t") + f;
    return s;
}

class WindowsEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        m_strClient = Env("VEXOCUA_WINDOWS_CLIENT");
        if (m_strClient.empty()) GTEST_SKIP() << "run by the mingw build's ctest";
        if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
        vexocua::testkit::CCertificateNames names;
        names.m_strAltNames = "DNS:localhost,IP:127.0.0.1";
        m_pAuthd = std::make_unique<CService>(names);
        ASSERT_TRUE(m_pAuthd->Started());
        m_pAuthd->AddUser(kAlice, kAlicePassword);
        m_pAuthd->AddUser(kBob, kBobPassword, "intermediate", true);
        // The system's bundle and the service's certificate, for the client's eyes only.
        m_strBundle = m_tmp.Path() + "/ca-certificates.crt";
        WriteFile(m_strBundle, ReadFile(kSystemBundle) + ReadFile(m_pAuthd->CertPath()));
        m_strUrl = "https://localhost:" + std::to_string(m_pAuthd->Port());
    }

    // The Windows program in its namespace; the environment decides its service.
    std::unique_ptr<CVexoCUAShmHelper> StartClient(const std::string& strServiceUrl) {
        const std::string strScript = m_tmp.Path() + "/client.sh";
        WriteFile(strScript,
                  "#!/bin/sh\n"
                  "export VEXO_AUTH_SERVICE_URL=" + ShellQuote(strServiceUrl) + "\n" +
                      "exec unshare -m sh -c 'mount --bind \"$0\" " + kSystemBundle +
                      " && exec \"$1\" \"$2\" \"$3\"' " + ShellQuote(m_strBundle) + " " +
                      ShellQuote(Env("VEXOCUA_WINE_RUN")) + " " +
                      ShellQuote(Env("VEXOCUA_WINEPREFIX")) + " " + ShellQuote(m_strClient) +
                      "\n");
        std::filesystem::permissions(strScript, std::filesystem::perms::owner_all);
        return std::make_unique<CVexoCUAShmHelper>(strScript.c_str());
    }

    void RunTable(CVexoCUAShmHelper& client, const std::vector<CStep>& rcSteps) {
        for (const CStep& step : rcSteps) {
            SCOPED_TRACE(step.m_strCommand);
            const std::string strAnswer = client.Call(step.m_strCommand, 90000);
            if (step.m_bPrefix)
                EXPECT_EQ(strAnswer.rfind(step.m_strAnswer, 0), 0u) << strAnswer;
            else
                EXPECT_EQ(strAnswer, step.m_strAnswer);
        }
    }

    static void Quit(CVexoCUAShmHelper& client) {
        client.Send("quit");
        EXPECT_EQ(client.Wait(60000), 0);
    }

    CVexoCUATempDir m_tmp;
    std::string m_strClient;
    std::string m_strBundle;
    std::string m_strUrl;
    std::unique_ptr<CService> m_pAuthd;
};

TEST_F(WindowsEndToEndTest, TheDllLogsInAndAdministersOverWinHttp) {
    auto pClient = StartClient(m_strUrl);
    const std::string strLoggedIn = std::string("login|") + kGroup + "|";
    RunTable(*pClient, {
        {"acp", Env("VEXOCUA_EXPECTED_ACP")},
        {"who", "none"},
        // Every login outcome.
        {Line({"login", kGroup, kAlice, "Wrong-Secret1"}), "0 EVX106 offer=0"},
        {Line({"login", "No Such Group", kAlice, kAlicePassword}), "0", true},
        {Line({"login", kGroup, kBob, kBobPassword}), "0", true},
        {Line({"login-change", kGroup, kBob, kBobPassword, "Bob-Secret2"}), "1"},
        {"logout", "1"},
        {Line({"login", kGroup, kBob, "Bob-Secret2"}), "1 offer=0", true},
        {"logout", "1"},
        {Line({"login", kGroup, kAlice, kAlicePassword}), "1", true},
        // The login as this process and a second one read it.
        {"who", strLoggedIn + kAlice + "|cache=0|authority=2|keys=1|workgroups=0"},
        {"peer", strLoggedIn + kAlice + "|cache=0|authority=2|keys=1|workgroups=0"},
        {"islogin", "1 minutes=positive"},
        {"logout", "1"},
        {"who", "none"},
        {"peer", "none"},
        {"islogin", "0 EVX110 minutes=-1"},
        {"workgroups", "0 EVX110"},
        // An administration round trip.
        {Line({"login", kGroup, kAdmin, kAdminPassword}), "1", true},
        {Line({"add-workgroup", "sales", "Sales"}), "1"},
        {Line({"add-workgroup", "sales", "Again"}), "0 EVX112"},
        {Line({"add-workgroup-user", "sales", kAlice}), "1"},
        {"workgroups", "1 sales=Sales"},
        {"users", "1 ", true},
        {"logout", "1"},
    });
    Quit(*pClient);

    // With the service stopped: the network code and no cache to offer (the
    // Windows login cache is not built yet), so the cache logins refuse.
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    pClient = StartClient(m_strUrl);
    RunTable(*pClient, {
        {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=0"},
        {"cache-login", "0", true},
        {"who", "none"},
    });
    Quit(*pClient);
}

TEST_F(WindowsEndToEndTest, WithoutAServiceTheRecordSaysSo) {
    auto pClient = StartClient("");
    RunTable(*pClient, {
        {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=0"},
        {"message", "(no authentication service is configured: set VEXO_AUTH_SERVICE_URL or "
                    "service_url in %APPDATA%\\vexo\\client.conf or "
                    "%ProgramData%\\vexo\\client.conf)"},
        {Line({"login-proxy", kGroup, kAlice, kAlicePassword, "127.0.0.1:9"}), "0 EVX123 offer=0"},
        {"message", "(no authentication service is configured", true},
    });
    Quit(*pClient);
}

}  // namespace
