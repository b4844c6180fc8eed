// vexocua against a real vexo-authd on loopback (TLS with a generated
// certificate, a fresh store): the login held across processes, the
// background form with a logout from another process, JSON parsed back and the
// exit statuses of the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "VexoCuaRun.h"

// Without the service in the build there is nothing to run against.
#ifdef VEXOAUTHD_BINARY

namespace {

const char kGroup[] = "Tenant A";
const char kAdminPassword[] = "Adm1n-Secret!";
const char kAlicePassword[] = "Al1ce-Secret!";

bool WaitFor(const std::function<bool()>& fnDone) {
    for (int i = 0; i < 1500; ++i) {
        if (fnDone()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class VexoCuaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = m_dir.Path();
        ASSERT_FALSE(d.empty());
        m_dir.Write(
            "authd.conf",
            "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n");
        const std::string strCert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
            d + "/key.pem' -out '" + d + "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(system(strCert.c_str()), 0);
        ASSERT_EQ(Authd({"init", "--group-name", kGroup, "--admin-password-file", "-"},
                        std::string(kAdminPassword) + "\n"),
                  0);
        ASSERT_EQ(
            Authd({"add-user", "--group", kGroup, "--user-name", "alice", "--password-file", "-"},
                  std::string(kAlicePassword) + "\n"),
            0);
        m_nService = fork();
        ASSERT_GE(m_nService, 0);
        if (m_nService == 0) {
            const std::string strStore = d + "/store.db", strConf = d + "/authd.conf",
                              strPort = d + "/port", strCertPath = d + "/cert.pem",
                              strKey = d + "/key.pem", strLog = d + "/authd.log";
            freopen(strLog.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            execl(VEXOAUTHD_BINARY, VEXOAUTHD_BINARY, "serve", "--store", strStore.c_str(),
                  "--config", strConf.c_str(), "--port", "0", "--port-file", strPort.c_str(),
                  "--cert", strCertPath.c_str(), "--key", strKey.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/port").empty(); }));
        const std::string strPort = ReadFile(d + "/port");
        mkdir((d + "/run").c_str(), 0700);
        m_rcEnv = {
            {"XDG_RUNTIME_DIR", d + "/run"},
            {"XDG_CONFIG_HOME", d + "/config"},
            {"XDG_STATE_HOME", d + "/state"},
            {"VEXO_AUTH_SERVICE_URL", "https://127.0.0.1:" + strPort.substr(0, strPort.find('\n'))},
            {"VEXO_AUTH_CA_BUNDLE", d + "/cert.pem"},
            {"LC_ALL", "C.UTF-8"}};
        m_strAdminPw = m_dir.Write("admin.pw", std::string(kAdminPassword) + "\n");
        m_strAlicePw = m_dir.Write("alice.pw", std::string(kAlicePassword) + "\n");
    }
    void TearDown() override {
        Tool({"logout"});
        if (m_nService > 0) {
            kill(m_nService, SIGTERM);
            int nStatus = 0;
            waitpid(m_nService, &nStatus, 0);
        }
    }
    int Authd(std::vector<std::string> rcArgs, const std::string& strInput) {
        rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
        rcArgs.insert(rcArgs.end(), {"--store", m_dir.Path() + "/store.db", "--config",
                                     m_dir.Path() + "/authd.conf"});
        return VexoCuaRunProgram(rcArgs, {}, strInput).m_nExit;
    }
    CVexoCuaRun Tool(std::vector<std::string> rcArgs, const std::string& strInput = "") {
        rcArgs.insert(rcArgs.begin(), VEXOCUA_TOOL_BINARY);
        return VexoCuaRunProgram(rcArgs, m_rcEnv, strInput);
    }
    std::vector<std::string> LoginArgs(const std::string& strUser, const std::string& strPwFile) {
        return {"login", "-g", kGroup, "-u", strUser, "--password-file", strPwFile};
    }
    // Starts vexocua without waiting for it; its pid.
    pid_t StartTool(const std::vector<std::string>& rcArgs) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& [k, v] : m_rcEnv) setenv(k.c_str(), v.c_str(), 1);
            freopen("/dev/null", "r", stdin);
            std::vector<char*> argv{const_cast<char*>(VEXOCUA_TOOL_BINARY)};
            for (const auto& s : rcArgs) argv.push_back(const_cast<char*>(s.c_str()));
            argv.push_back(nullptr);
            execv(VEXOCUA_TOOL_BINARY, argv.data());
            _exit(127);
        }
        return pid;
    }

    CVexoCuaTempDir m_dir;
    pid_t m_nService = -1;
    std::map<std::string, std::string> m_rcEnv;
    std::string m_strAdminPw, m_strAlicePw;
};

TEST_F(VexoCuaEndToEnd, CommandSeesTheLoginAndItEndsWithTheCommand) {
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             std::string(VEXOCUA_TOOL_BINARY) + " --json whoami; exit 7"});
    const CVexoCuaRun run = Tool(args);
    EXPECT_EQ(run.m_nExit, 7) << run.m_strErr;
    const nlohmann::json who = nlohmann::json::parse(run.m_strOut);
    EXPECT_EQ(who["LoggedIn"], true);
    EXPECT_EQ(who["UserName"], "alice");
    EXPECT_EQ(who["GroupName"], kGroup);
    EXPECT_EQ(who["CacheLogin"], false);
    const CVexoCuaRun after = Tool({"whoami"});
    EXPECT_EQ(after.m_nExit, 5);
    EXPECT_EQ(after.m_strErr, "EVX110 ログインされていません。\n");
}

TEST_F(VexoCuaEndToEnd, LoginEndsWhenTheHolderIsKilled) {
    const std::string d = m_dir.Path();
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.end(),
                {"--", "/bin/sh", "-c",
                 "echo $VEXOCUA_HOLDER_PID > '" + d + "/holder'; " + VEXOCUA_TOOL_BINARY +
                     " whoami > /dev/null 2>&1; echo $? > '" + d + "/before'; while [ ! -e '" + d +
                     "/go' ]; do sleep 0.05; done; " + VEXOCUA_TOOL_BINARY +
                     " whoami > /dev/null 2>&1; echo $? > '" + d + "/after'"});
    const pid_t nTool = StartTool(args);
    ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/before").empty(); }));
    EXPECT_EQ(ReadFile(d + "/before"), "0\n");
    EXPECT_EQ(std::stol(ReadFile(d + "/holder")), static_cast<long>(nTool));
    // A second process of the session sees the login too.
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 0);
    kill(nTool, SIGKILL);
    int nStatus = 0;
    waitpid(nTool, &nStatus, 0);
    std::ofstream(d + "/go") << "";
    ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/after").empty(); }));
    EXPECT_EQ(ReadFile(d + "/after"), "5\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, TerminationSignalLogsOutAndReachesTheCommand) {
    const std::string d = m_dir.Path();
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "trap 'echo term > \"" + d + "/term\"; exit 4' TERM; : > '" + d +
                                 "/ready'; while :; do sleep 0.05; done"});
    const pid_t nTool = StartTool(args);
    ASSERT_TRUE(WaitFor([&]() { return access((d + "/ready").c_str(), F_OK) == 0; }));
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 0);
    kill(nTool, SIGTERM);
    int nStatus = 0;
    waitpid(nTool, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 4);
    EXPECT_EQ(ReadFile(d + "/term"), "term\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, BackgroundLoginUntilLogoutFromAnotherProcess) {
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.begin(), "--json");
    args.push_back("--background");
    const CVexoCuaRun login = Tool(args);
    ASSERT_EQ(login.m_nExit, 0) << login.m_strErr;
    const nlohmann::json info = nlohmann::json::parse(login.m_strOut);
    const pid_t nHolder = info["HolderPid"].get<pid_t>();
    EXPECT_GT(nHolder, 0);
    const CVexoCuaRun who = Tool({"--json", "whoami"});
    ASSERT_EQ(who.m_nExit, 0) << who.m_strErr;
    EXPECT_EQ(nlohmann::json::parse(who.m_strOut)["UserName"], "alice");
    // A second login in the same session is refused.
    EXPECT_EQ(Tool(LoginArgs("alice", m_strAlicePw)).m_nExit, 3);

    const CVexoCuaRun logout = Tool({"logout"});
    EXPECT_EQ(logout.m_nExit, 0) << logout.m_strErr;
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
    EXPECT_TRUE(WaitFor([&]() { return kill(nHolder, 0) != 0; }));
    EXPECT_EQ(Tool({"logout"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, AdministrationWithJsonParsedBack) {
    auto args = LoginArgs("admin", m_strAdminPw);
    args.push_back("--background");
    ASSERT_EQ(Tool(args).m_nExit, 0);
    EXPECT_EQ(Tool({"workgroups", "add", "sales", "--display-name", "営業"}).m_nExit, 0);
    EXPECT_EQ(Tool({"workgroups", "add-member", "sales", "alice"}).m_nExit, 0);
    const CVexoCuaRun wg = Tool({"--json", "workgroups", "list", "--with-users"});
    ASSERT_EQ(wg.m_nExit, 0) << wg.m_strErr;
    const nlohmann::json groups = nlohmann::json::parse(wg.m_strOut);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["WorkgroupDisplayName"], "営業");
    EXPECT_EQ(groups[0]["Users"][0]["UserName"], "alice");
    // Adding it again is the service's refusal, with its code.
    const CVexoCuaRun again = Tool({"workgroups", "add", "sales"});
    EXPECT_EQ(again.m_nExit, 3);
    EXPECT_EQ(again.m_strErr.rfind("EVX112 ", 0), 0u) << again.m_strErr;

    const CVexoCuaRun users = Tool({"--json", "users", "list", "--login-state"});
    ASSERT_EQ(users.m_nExit, 0) << users.m_strErr;
    bool bAdminIn = false;
    for (const auto& u : nlohmann::json::parse(users.m_strOut)) {
        if (u["UserName"] == "admin") bAdminIn = u["LoginState"].get<bool>();
    }
    EXPECT_TRUE(bAdminIn);
    const CVexoCuaRun history = Tool({"--json", "history", "list"});
    ASSERT_EQ(history.m_nExit, 0) << history.m_strErr;
    const nlohmann::json entries = nlohmann::json::parse(history.m_strOut);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["OperationType"], "login");
    const CVexoCuaRun status = Tool({"--json", "status"});
    ASSERT_EQ(status.m_nExit, 0) << status.m_strErr;
    EXPECT_TRUE(nlohmann::json::parse(status.m_strOut)["TimeoutMinutes"].is_number());
    EXPECT_EQ(Tool({"logout"}).m_nExit, 0);
}

TEST_F(VexoCuaEndToEnd, ExitStatusesOfTheFailures) {
    const CVexoCuaRun wrong =
        Tool({"login", "-g", kGroup, "-u", "alice", "--password-stdin", "--", "true"},
             "not-the-password\n");
    EXPECT_EQ(wrong.m_nExit, 3);
    EXPECT_EQ(wrong.m_strErr, "EVX106 パスワードが不正です。\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
    EXPECT_EQ(Tool({"users", "list", "--frob"}).m_nExit, 2);
    auto unreachable = m_rcEnv;
    unreachable["VEXO_AUTH_SERVICE_URL"] = "https://127.0.0.1:1";
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.begin(), VEXOCUA_TOOL_BINARY);
    args.insert(args.end(), {"--", "true"});
    EXPECT_EQ(VexoCuaRunProgram(args, unreachable).m_nExit, 4);
    // A general user's administration is refused by the service.
    auto alice = LoginArgs("alice", m_strAlicePw);
    alice.insert(alice.end(), {"--", VEXOCUA_TOOL_BINARY, "history", "list"});
    const CVexoCuaRun refused = Tool(alice);
    EXPECT_EQ(refused.m_nExit, 3);
    EXPECT_EQ(refused.m_strErr, "EVX117 無効な操作です。\n");
}

TEST_F(VexoCuaEndToEnd, OfflineLoginFromTheCacheWhenTheServiceIsGone) {
    // An online login leaves the cache entry.
    auto first = LoginArgs("alice", m_strAlicePw);
    first.insert(first.end(), {"--", "true"});
    ASSERT_EQ(Tool(first).m_nExit, 0);
    kill(m_nService, SIGTERM);
    int nStatus = 0;
    waitpid(m_nService, &nStatus, 0);
    m_nService = -1;
    auto offline = LoginArgs("alice", m_strAlicePw);
    const CVexoCuaRun hint = Tool([&] {
        auto a = offline;
        a.insert(a.end(), {"--", "true"});
        return a;
    }());
    EXPECT_EQ(hint.m_nExit, 4);
    EXPECT_NE(hint.m_strErr.find("--offline"), std::string::npos);
    offline.insert(offline.end(), {"--offline", "--", VEXOCUA_TOOL_BINARY, "--json", "whoami"});
    const CVexoCuaRun run = Tool(offline);
    ASSERT_EQ(run.m_nExit, 0) << run.m_strErr;
    EXPECT_EQ(nlohmann::json::parse(run.m_strOut)["CacheLogin"], true);
}

}  // namespace

#endif  // VEXOAUTHD_BINARY
