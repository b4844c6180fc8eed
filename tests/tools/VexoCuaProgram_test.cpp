// The vexocua program itself, where it needs no service: usage errors, no
// login in a fresh session, an unreachable service, and the texts in UTF-8.
#include <gtest/gtest.h>

#include "VexoCuaPty.h"
#include "VexoCuaRun.h"

namespace {

class VexoCuaProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        // A session of its own, no configuration and no login cache of the
        // user's, and a service address where nothing listens.
        m_rcEnv = {{"XDG_RUNTIME_DIR", m_dir.Path()},
                   {"XDG_CONFIG_HOME", m_dir.Path() + "/config"},
                   {"XDG_STATE_HOME", m_dir.Path() + "/state"},
                   {"VEXO_AUTH_SERVICE_URL", "https://127.0.0.1:1"},
                   {"VEXO_AUTH_CA_BUNDLE", ""},
                   {"LC_ALL", "C.UTF-8"}};
    }
    // rcMore changes the environment for this run only.
    CVexoCuaRun Run(std::vector<std::string> rcArgs, const std::string& strInput = "",
                    const std::map<std::string, std::string>& rcMore = {}) {
        rcArgs.insert(rcArgs.begin(), VEXOCUA_TOOL_BINARY);
        std::map<std::string, std::string> rcEnv = m_rcEnv;
        for (const auto& [k, v] : rcMore) rcEnv[k] = v;
        return VexoCuaRunProgram(rcArgs, rcEnv, strInput);
    }
    CVexoCuaTempDir m_dir;
    std::map<std::string, std::string> m_rcEnv;
};

TEST_F(VexoCuaProgramTest, UsageErrorsExitWithTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"no-such-command"}, {"login", "-u", "alice"}, {"users", "list", "--frob"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        const CVexoCuaRun run = Run(args);
        EXPECT_EQ(run.m_nExit, 2);
        EXPECT_FALSE(run.m_strErr.empty());
    }
    // Found by the tool before anything is asked or sent.
    const CVexoCuaRun sso = Run({"login", "-g", "g", "--saml-response", "r.xml", "--offline"});
    EXPECT_EQ(sso.m_nExit, 2);
    EXPECT_NE(sso.m_strErr.find("needs --idp-cert"), std::string::npos) << sso.m_strErr;
    const CVexoCuaRun run = Run({"login", "-g", "g", "-u", "u", "--password", "hunter2"});
    EXPECT_EQ(run.m_nExit, 2);
    EXPECT_EQ(run.m_strErr.find("hunter2"), std::string::npos);
}

TEST_F(VexoCuaProgramTest, HelpExitsWithZero) {
    const CVexoCuaRun run = Run({"workgroups", "add", "--help"});
    EXPECT_EQ(run.m_nExit, 0);
    EXPECT_NE(run.m_strOut.find("vexocua workgroups add sales"), std::string::npos);
}

TEST_F(VexoCuaProgramTest, NobodyLoggedInInAFreshSession) {
    struct Case {
        std::vector<std::string> rcArgs;
    } cases[] = {{{"whoami"}}, {{"proxy"}}, {{"logout"}}, {{"passwd"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcArgs[0]);
        const CVexoCuaRun run = Run(c.rcArgs);
        EXPECT_EQ(run.m_nExit, 5);
        // The library's code and message, in UTF-8 for the terminal, and
        // under a locale that is not Japanese a line of English.
        EXPECT_EQ(run.m_strErr,
                  "EVX110 ログインされていません。\n  Nobody is logged in on this session, or the "
                  "service has ended the login. Log in with vexocua login and run the command "
                  "under that login.\n");
    }
    // Japanese readers get the message alone, as the library records it.
    for (const char* lpVariable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        SCOPED_TRACE(lpVariable);
        std::map<std::string, std::string> rcEnv = {{"LC_ALL", ""}};
        rcEnv[lpVariable] = "ja_JP.UTF-8";
        if (std::string(lpVariable) != "LC_ALL") rcEnv["LC_CTYPE"] = "C.UTF-8";
        EXPECT_EQ(Run({"whoami"}, "", rcEnv).m_strErr, "EVX110 ログインされていません。\n");
    }
    const CVexoCuaRun json = Run({"--json", "whoami"});
    EXPECT_EQ(json.m_nExit, 5);
    EXPECT_EQ(json.m_strOut, "{\n  \"LoggedIn\": false\n}\n");
}

TEST_F(VexoCuaProgramTest, NoServiceAddressIsSaid) {
    struct CCase {
        const char* m_lpWhat;
        std::map<std::string, std::string> m_rcEnv;
        bool m_bSaid;
    };
    const CCase rcCases[] = {
        {"none configured", {{"VEXO_AUTH_SERVICE_URL", ""}}, true},
        {"an address that does not answer", {}, false},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        const CVexoCuaRun run = Run({"sso", "get", "--group", "Tenant A"}, "", c.m_rcEnv);
        EXPECT_EQ(run.m_nExit, 4);
        EXPECT_EQ(run.m_strErr.find("vexocua: no service address: set VEXO_AUTH_SERVICE_URL or "
                                    "service_url") != std::string::npos,
                  c.m_bSaid)
            << run.m_strErr;
    }
    // An address with an empty or zero port is a settings error, not port 443.
    for (const char* lpUrl : {"https://127.0.0.1:", "https://127.0.0.1:0"}) {
        SCOPED_TRACE(lpUrl);
        const CVexoCuaRun run =
            Run({"sso", "get", "--group", "Tenant A"}, "", {{"VEXO_AUTH_SERVICE_URL", lpUrl}});
        EXPECT_NE(run.m_strErr.find("empty or invalid port"), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_nExit, 0);
    }
}

TEST_F(VexoCuaProgramTest, UnreachableServiceExitsWithFour) {
    const CVexoCuaRun run = Run({"login", "-g", "Tenant A", "-u", "alice", "--password-stdin", "--",
                                 "/bin/sh", "-c", "echo ran"},
                                "Al1ce-Secret!\n");
    EXPECT_EQ(run.m_nExit, 4);
    EXPECT_NE(run.m_strErr.find("EVX124 インターネットへの接続に失敗しました。"), std::string::npos)
        << run.m_strErr;
    // No login, so the command never ran, and nothing is left in the session.
    EXPECT_EQ(run.m_strOut.find("ran"), std::string::npos);
    EXPECT_EQ(Run({"whoami"}).m_nExit, 5);
    // The same for a lookup that needs no login.
    const CVexoCuaRun sso = Run({"sso", "get", "--group", "Tenant A"});
    EXPECT_EQ(sso.m_nExit, 4);
    EXPECT_NE(sso.m_strErr.find("EVX124"), std::string::npos);
}

// `vexocua config set` gives login its group and user; on a terminal a missing
// one is asked for. Either way the login goes on (to the unreachable service).
TEST_F(VexoCuaProgramTest, LoginTakesConfiguredOrAskedGroupAndUser) {
    EXPECT_EQ(Run({"config", "set", "colour", "blue"}).m_nExit, 2);
    ASSERT_EQ(Run({"config", "set", "group", "Tenant A"}).m_nExit, 0);
    ASSERT_EQ(Run({"config", "set", "user", "alice"}).m_nExit, 0);
    EXPECT_EQ(Run({"config", "get"}).m_strOut, "group = Tenant A\nuser = alice\n");
    const CVexoCuaRun configured =
        Run({"login", "--password-stdin", "--", "true"}, "Al1ce-Secret!\n");
    EXPECT_EQ(configured.m_nExit, 4) << configured.m_strErr;
    EXPECT_NE(configured.m_strErr.find("EVX124"), std::string::npos) << configured.m_strErr;

    ASSERT_EQ(Run({"config", "set", "group", ""}).m_nExit, 0);
    ASSERT_EQ(Run({"config", "set", "user", ""}).m_nExit, 0);
    EXPECT_EQ(Run({"config", "get"}).m_strOut, "");
    const std::string strPw = m_dir.Write("pw", "Al1ce-Secret!\n");
    const CVexoCuaPtyRun asked =
        VexoCuaRunOnPty({VEXOCUA_TOOL_BINARY, "login", "--password-file", strPw, "--", "true"},
                        m_rcEnv, {{"Group: ", "Tenant A"}, {"User of Tenant A: ", "alice"}});
    EXPECT_EQ(asked.m_nStepsDone, 2u) << asked.m_strScreen;
    EXPECT_EQ(asked.m_nExit, 4) << asked.m_strScreen;
}

TEST_F(VexoCuaProgramTest, PasswordFileProblemsAreLocalFailures) {
    const CVexoCuaRun missing = Run(
        {"login", "-g", "g", "-u", "u", "--password-file", m_dir.Path() + "/absent", "--", "true"});
    EXPECT_EQ(missing.m_nExit, 1);
    EXPECT_NE(missing.m_strErr.find("absent"), std::string::npos);
    // No terminal and no password source: refused rather than sent empty.
    const CVexoCuaRun none = Run({"login", "-g", "g", "-u", "u", "--", "true"});
    EXPECT_EQ(none.m_nExit, 1);
    EXPECT_NE(none.m_strErr.find("--password-file"), std::string::npos);
}

TEST_F(VexoCuaProgramTest, LoginOptionsThatDoNotGoTogether) {
    const std::string strSaml = m_dir.Write("saml.xml", "<Response/>");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"login", "-g", "g"},  // neither a user nor a SAML response
             {"login", "-g", "g", "-u", "u", "--saml-response", strSaml},
             {"login", "-g", "g", "-u", "u", "--change-password", "--offline"},
             {"login", "-g", "g", "-u", "u", "--background", "--", "true"},
             {"login", "-g", "g", "-u", "u", "--new-password-stdin"},
             {"login", "-g", "g", "-u", "u", "--idp-cert", strSaml}}) {
        SCOPED_TRACE(args.back());
        const CVexoCuaRun run = Run(args);
        EXPECT_EQ(run.m_nExit, 2) << run.m_strErr;
    }
}

}  // namespace
