// Every example of every command's --help, extracted from the help itself and
// run as written against a real vexo-authd, the way a person would: on a
// terminal that answers the password prompts. A group with the users,
// services and identity provider the examples name is set up first; what an
// example changes that a later one relies on is put back after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "VexoCuaPty.h"
#include "VexoCuaRun.h"

#ifdef VEXOAUTHD_BINARY

namespace {

// The examples run unchanged, so the names and passwords here have to fit what the help texts use.
const char kGroup[] = "tenant-a";
const char kAdminPassword[] = "Adm1n-Secret!";
const char kAlicePassword[] = "Al1ce-Secret!";
const char kBobPassword[] = "B0b-Secret!!";
const char kFrankPassword[] = "Fr4nk-Secret!";

// Gives an empty string for a missing file, which the wait for the port file relies on.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// \"/a/b/tool\" gives \"/a/b\"; a path without a slash comes back whole.
std::string Dir(const std::string& strPath) {
    return strPath.substr(0, strPath.rfind('/'));
}

// The examples of one help text: the lines after "Examples:".
std::vector<std::string> Examples(const std::string& strHelp) {
    // A text without the heading makes find return npos, which min turns into the text's length,
    // so substr yields an empty string instead of throwing. An example is an indented line with
    // \"vexocua \" anywhere in it, so one that starts with a pipe source or a variable counts too;
    // the two spaces of indent are cut off.
    std::vector<std::string> rc;
    std::istringstream in(strHelp.substr(std::min(strHelp.find("\nExamples:"), strHelp.size())));
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.rfind("  ", 0) == 0 && strLine.find("vexocua ") != std::string::npos)
            rc.push_back(strLine.substr(2));
    }
    return rc;
}

// The subcommands a help text lists.
std::vector<std::string> Subcommands(const std::string& strHelp) {
    // The 14 is the length of the heading with both newlines. Reading stops at the first line that
    // is not indented. From \"  users  ...\" the name runs from column 2 to the next space at 7,
    // which gives \"users\". A command without the heading gives an empty list, and that ends the
    // walk through the help there.
    std::vector<std::string> rc;
    const size_t nAt = strHelp.find("\nSubcommands:\n");
    if (nAt == std::string::npos) return rc;
    std::istringstream in(strHelp.substr(nAt + 14));
    for (std::string strLine; std::getline(in, strLine) && strLine.rfind("  ", 0) == 0;)
        rc.push_back(strLine.substr(2, strLine.find(' ', 2) - 2));
    return rc;
}

// Sets up one service and store that all the examples share, so what one example changes stays for
// the next. It offers two sessions, \"run\" and \"other-run\", with the same settings but separate
// logins.
class VexoCuaHelpExamples : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = m_dir.Path();
        ASSERT_FALSE(d.empty());
        // \"work\" is the directory the examples run in, \"bin\" goes on PATH and \"home\" becomes
        // HOME, so relative names, bare program names and \"~\" all resolve inside the temporary
        // directory.
        for (const char* lpSub : {"/run", "/home", "/work", "/bin", "/idp", "/other-run"})
            mkdir((d + lpSub).c_str(), 0700);
        // Low hashing cost keeps the many logins quick.
        m_dir.Write(
            "authd.conf",
            "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n");
        const std::string strCert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            d + "/key.pem' -out '" + d + "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(system(strCert.c_str()), 0);
        ASSERT_EQ(Authd({"init", "--group-name", kGroup, "--admin-password-file", "-"},
                        std::string(kAdminPassword) + "\n"),
                  0);
        // Name, password and authority; the loop below reads them by position. The administrator
        // already exists from init.
        const std::vector<std::vector<std::string>> rcUsers = {
            {"alice", kAlicePassword, "general"},
            {"bob", kBobPassword, "intermediate"},
            {"carol", "C4rol-Secret!", "general"},
            {"frank", kFrankPassword, "general"}};
        for (const auto& u : rcUsers) {
            ASSERT_EQ(Authd({"add-user", "--group", kGroup, "--user-name", u[0], "--authority",
                             u[2], "--password-file", "-"},
                            u[1] + "\n"),
                      0);
        }
        ASSERT_EQ(Authd({"add-seats", "--group", kGroup, "--count", "3"}, ""), 0);
        ASSERT_EQ(Authd({"add-service", "--key", "app.ledger", "--kind", "app"}, ""), 0);
        ASSERT_EQ(Authd({"add-service", "--key", "tool.export", "--kind", "tool"}, ""), 0);
        m_strIdp = std::string(VEXOCUA_SOURCE_DIR) + "/tools/vexo-test-idp.sh";
        ASSERT_EQ(
            system(("bash '" + m_strIdp + "' keygen --dir '" + d + "/idp' >/dev/null").c_str()), 0);
        // The files and programs the examples name.
        ASSERT_EQ(system(("cp '" + d + "/idp/idp-cert.pem' '" + d + "/work/'").c_str()), 0);
        m_dir.Write("home/.alice.pw", std::string(kAlicePassword) + "\n");
        // A new password for bob, different from kBobPassword, which the examples get as OLD.
        m_dir.Write("work/bob.pw", "B0b-Renewed!!\n");
        for (const char* lpProgram : {"bin/myapp", "work/report.sh"}) {
            chmod(m_dir.Write(lpProgram, "#!/bin/sh\nexit 0\n").c_str(), 0700);
        }

        m_nService = fork();
        ASSERT_GE(m_nService, 0);
        if (m_nService == 0) {
            freopen((d + "/authd.log").c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            execl(VEXOAUTHD_BINARY, VEXOAUTHD_BINARY, "serve", "--store", (d + "/store.db").c_str(),
                  "--config", (d + "/authd.conf").c_str(), "--port", "0", "--port-file",
                  (d + "/port").c_str(), "--cert", (d + "/cert.pem").c_str(), "--key",
                  (d + "/key.pem").c_str(), nullptr);
            // Keeps a child whose execl failed from going on as a second copy of the test.
            _exit(127);
        }
        for (int i = 0; i < 1500 && ReadFile(d + "/port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string strPort = ReadFile(d + "/port");
        ASSERT_FALSE(strPort.empty());
        // PATH leads with the test's own programs and then the directory of the tool, so that a
        // plain \"vexocua\" in an example runs the build under test.
        m_rcEnv = {
            {"PATH", d + "/bin:" + Dir(VEXOCUA_TOOL_BINARY) + ":/usr/bin:/bin"},
            {"HOME", d + "/home"},
            {"SHELL", "/bin/sh"},
            {"XDG_RUNTIME_DIR", d + "/run"},
            {"XDG_CONFIG_HOME", d + "/config"},
            {"XDG_STATE_HOME", d + "/state"},
            {"VEXO_AUTH_SERVICE_URL", "https://127.0.0.1:" + strPort.substr(0, strPort.find('\n'))},
            {"VEXO_AUTH_CA_BUNDLE", d + "/cert.pem"},
            {"LC_ALL", "C.UTF-8"}};
        m_strAdminPw = m_dir.Write("admin.pw", std::string(kAdminPassword) + "\n");
    }
    // Either session may still hold a login if the test stopped early, so both are logged out
    // before the service goes.
    void TearDown() override {
        Tool({"logout"});
        Tool({"logout"}, "other-run");
        // A pid of -1 passed to kill would signal every process the user may signal.
        if (m_nService > 0) {
            kill(m_nService, SIGTERM);
            waitpid(m_nService, nullptr, 0);
        }
    }
    int Authd(std::vector<std::string> rcArgs, const std::string& strInput) {
        rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
        rcArgs.insert(rcArgs.end(), {"--store", m_dir.Path() + "/store.db", "--config",
                                     m_dir.Path() + "/authd.conf"});
        return VexoCuaRunProgram(rcArgs, {}, strInput).m_nExit;
    }
    // The tool without a terminal, in this session or in another one.
    CVexoCuaRun Tool(std::vector<std::string> rcArgs, const std::string& strRun = "run",
                     const std::string& strInput = "") {
        rcArgs.insert(rcArgs.begin(), VEXOCUA_TOOL_BINARY);
        // Only the runtime directory differs between sessions; configuration and state are shared.
        auto rcEnv = m_rcEnv;
        rcEnv["XDG_RUNTIME_DIR"] = m_dir.Path() + "/" + strRun;
        return VexoCuaRunProgram(rcArgs, rcEnv, strInput);
    }
    // The session's login is this user's (logging the previous one out).
    void LoginAs(const std::string& strUser, const std::string& strPassword) {
        // Keeps a login that already fits, which saves a round of logging out and in for most
        // calls. The output is parsed only when whoami succeeded.
        const CVexoCuaRun who = Tool({"--json", "whoami"});
        if (who.m_nExit == 0 && nlohmann::json::parse(who.m_strOut)["UserName"] == strUser) return;
        // A session holds one login at a time, so the old one has to go first. Its status does not
        // matter, as there may be none.
        Tool({"logout"});
        const CVexoCuaRun login =
            Tool({"login", "-g", kGroup, "-u", strUser, "--password-stdin", "--background"}, "run",
                 strPassword + "\n");
        ASSERT_EQ(login.m_nExit, 0) << login.m_strErr;
    }
    // As the administrator, ignoring the outcome (a state that may hold already).
    void Admin(const std::vector<std::string>& rcArgs) {
        // Leaves the administrator logged in, so a caller that needs a free session has to log out
        // afterwards.
        ASSERT_NO_FATAL_FAILURE(LoginAs("admin", kAdminPassword));
        Tool(rcArgs);
    }
    // Can be repeated without harm. The issuer, the certificate and carol's name id have to match
    // what WriteSamlResponse puts into its response, or the login with it is refused.
    void SsoOn() {
        Admin({"sso", "set", "--use", "on", "--issuer", "https://idp.example.com", "--url",
               "https://idp.example.com/sso", "--cert-key-file",
               m_dir.Path() + "/work/idp-cert.pem"});
        Admin({"users", "update", "carol", "--idp-name-id", "carol@idp"});
    }
    void WriteSamlResponse() {
        const std::string d = m_dir.Path();
        // TMPDIR keeps the script's temporary files inside the test's directory. The key belongs
        // to the certificate that SsoOn registers.
        const std::string strCommand =
            "TMPDIR='" + d + "' bash '" + m_strIdp + "' response --key '" + d +
            "/idp/idp-key.pem' --cert '" + d +
            "/idp/idp-cert.pem' --name-id carol@idp --issuer https://idp.example.com "
            "--audience urn:vexo:authd > '" +
            d + "/work/response.xml'";
        ASSERT_EQ(system(strCommand.c_str()), 0);
    }

    CVexoCuaTempDir m_dir;
    pid_t m_nService = -1;
    std::map<std::string, std::string> m_rcEnv;
    std::string m_strAdminPw, m_strIdp;
};

TEST_F(VexoCuaHelpExamples, EveryExampleRunsAsWritten) {
    // Every help text, from the top down.
    std::vector<std::pair<std::string, std::string>> rcExamples;  // command, example
    // Starts with the empty path, the tool itself, and grows while the loop runs: \"users\" is
    // added by the top help, \"users add\" by the help of \"users\". The loop goes by index
    // because push_back may move the elements, which would break an iterator.
    std::vector<std::vector<std::string>> rcPaths = {{}};
    for (size_t i = 0; i < rcPaths.size(); ++i) {
        auto rcArgs = rcPaths[i];
        rcArgs.push_back("--help");
        const CVexoCuaRun help = Tool(rcArgs);
        ASSERT_EQ(help.m_nExit, 0);
        std::string strPath;
        for (const auto& s : rcPaths[i]) strPath += (strPath.empty() ? "" : " ") + s;
        const auto rcHere = Examples(help.m_strOut);
        EXPECT_FALSE(rcHere.empty()) << "no examples for `" << strPath << "`";
        for (const auto& e : rcHere) rcExamples.emplace_back(strPath, e);
        for (const auto& sub : Subcommands(help.m_strOut)) {
            auto rcSub = rcPaths[i];
            rcSub.push_back(sub);
            rcPaths.push_back(rcSub);
        }
    }
    // Guards against a change in the help layout that would leave few examples to find and let the
    // test pass without running much.
    ASSERT_GT(rcExamples.size(), 40u);

    // Each passwd example that succeeds changes this password, so the current one is carried from
    // example to example. Frank is used so that the passwords of the other users stay as set up.
    std::string strFrank = kFrankPassword;
    int nPasswords = 0;
    for (const auto& [strCommand, strExample] : rcExamples) {
        SCOPED_TRACE("`" + strCommand + "`: " + strExample);
        auto has = [&](const char* lp) { return strExample.find(lp) != std::string::npos; };
        const bool bLogin = has("vexocua login ");
        const bool bPasswd = strCommand == "passwd";
        // A browser sign-in needs a person at a browser and an identity
        // provider; VexoCuaBrowserSso runs that flow with Chromium.
        if (bLogin && has("--sso")) continue;
        // What the example needs before it runs.
        if (bLogin) {
            // A login example needs a free session. SsoOn logs the administrator in, hence the
            // second logout after it.
            Tool({"logout"});
            if (has("--saml-response")) {
                ASSERT_NO_FATAL_FAILURE(SsoOn());
                Tool({"logout"});
                ASSERT_NO_FATAL_FAILURE(WriteSamlResponse());
            }
        } else if (bPasswd) {
            ASSERT_NO_FATAL_FAILURE(LoginAs("frank", strFrank));
        } else {
            if (has("--sso") || has("sso get")) {
                ASSERT_NO_FATAL_FAILURE(SsoOn());
            }
            // The group must be absent before the example that adds it and present before the
            // others. Membership is prepared the same way, in the state opposite to the one the
            // example brings about.
            if (has("workgroups add sales")) Admin({"workgroups", "delete", "sales"});
            if (has("workgroups") && !has("workgroups add sales"))
                Admin({"workgroups", "add", "sales"});
            if (has("add-member")) Admin({"workgroups", "remove-member", "sales", "alice"});
            if (has("remove-member")) Admin({"workgroups", "add-member", "sales", "alice"});
            // Gives the example somebody to log out: alice, logged in from the other session.
            if (has("logout-user")) {
                const CVexoCuaRun other =
                    Tool({"login", "-g", kGroup, "-u", "alice", "--password-stdin", "--background"},
                         "other-run", std::string(kAlicePassword) + "\n");
                ASSERT_EQ(other.m_nExit, 0) << other.m_strErr;
            }
            // Comes last because the preparation may have left any login; if it is already the
            // administrator's, nothing happens.
            ASSERT_NO_FATAL_FAILURE(LoginAs("admin", kAdminPassword));
        }
        // A person at the terminal answers what is asked.
        const std::string strNew = "Ex4mple-New-" + std::to_string(++nPasswords) + "!";
        auto rcEnv = m_rcEnv;
        // OLD and NEW are there for examples that pipe passwords from variables rather than typing
        // them.
        rcEnv["OLD"] = bPasswd ? strFrank : kBobPassword;
        rcEnv["NEW"] = strNew;
        const std::vector<std::pair<std::string, std::string>> rcAnswers = {
            {"Password for alice: ", kAlicePassword},
            {"Current password: ", strFrank},
            {"New password: ", strNew},
            {"Repeat: ", strNew}};
        // The && makes a failed cd fail the example instead of running it in the wrong place.
        const std::string strShell = "cd '" + m_dir.Path() + "/work' && " + strExample;
        const CVexoCuaPtyRun run =
            VexoCuaRunOnPtyAnswering({"/bin/sh", "-c", strShell}, rcEnv, rcAnswers);
        EXPECT_EQ(run.m_nExit, 0) << run.m_strScreen;
        // A few outcomes that the exit status alone does not show.
        if (strExample == "vexocua sso get") {
            // The certificate is shown as a fingerprint, not as its full text.
            EXPECT_NE(run.m_strScreen.find("SHA-256 fingerprint:"), std::string::npos);
            EXPECT_EQ(run.m_strScreen.find("BEGIN CERTIFICATE"), std::string::npos);
        }
        if (has("--name alice2")) {
            EXPECT_EQ(Tool({"users", "show", "alice2"}).m_nExit, 0);
        }
        if (has("vexocua passwd")) {
            EXPECT_NE(run.m_strScreen.find("password changed"), std::string::npos);
        }
        // Taken over only on success, since after a failure the old password still holds.
        if (bPasswd && run.m_nExit == 0) strFrank = strNew;
        // What it changed that later examples rely on.
        if (bLogin || has("vexocua logout")) Tool({"logout"});
        // Later examples still say alice and carol@idp, so the new name and the new name id are
        // changed back.
        if (has("--name alice2")) Admin({"users", "change", "alice2", "--name", "alice"});
        if (has("--old-idp-name-id carol@idp"))
            Admin({"users", "change", "carol", "--sso", "--old-idp-name-id", "c@idp",
                   "--idp-name-id", "carol@idp"});
        if (has("logout-user")) Tool({"logout"}, "other-run");
    }

    // Grants given by name are shown by name; JSON keeps the keys beside them.
    ASSERT_NO_FATAL_FAILURE(LoginAs("admin", kAdminPassword));
    ASSERT_EQ(Tool({"grants", "set", "app.ledger", "--add-user", "alice"}).m_nExit, 0);
    const CVexoCuaRun shown = Tool({"--json", "grants", "show", "app.ledger"});
    ASSERT_EQ(shown.m_nExit, 0) << shown.m_strErr;
    const nlohmann::json grant = nlohmann::json::parse(shown.m_strOut);
    EXPECT_EQ(grant["UserNameList"], nlohmann::json::array({"alice"}));
    ASSERT_EQ(grant["UserKeyNameList"].size(), 1u);
    // The key is checked by its length alone, as its value differs from store to store.
    EXPECT_EQ(grant["UserKeyNameList"][0].get<std::string>().size(), 32u);
    const std::string strTable = Tool({"grants", "show", "app.ledger"}).m_strOut;
    const size_t nUsers = strTable.find("\nUsers:");
    ASSERT_NE(nUsers, std::string::npos) << strTable;
    // Cuts out the one line after the newline at nUsers. With that newline at 20 and the next at
    // 33, the text starts at 21 and is 12 long, as in \"Users: alice\". Looking in this line alone
    // keeps a match elsewhere in the table from passing the check.
    const std::string strLine =
        strTable.substr(nUsers + 1, strTable.find('\n', nUsers + 1) - nUsers - 1);
    EXPECT_NE(strLine.find("alice"), std::string::npos) << strLine;
    // A name that names nobody changes nothing.
    const CVexoCuaRun nobody = Tool({"grants", "set", "app.ledger", "--add-user", "nobody"});
    EXPECT_EQ(nobody.m_nExit, 3);
    EXPECT_EQ(nobody.m_strErr, "vexocua: the group has no user named or keyed 'nobody'\n");
}

}  // namespace

#endif  // VEXOAUTHD_BINARY
