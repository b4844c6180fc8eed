// vexocua against a real vexo-authd on loopback (TLS with a generated
// certificate, a fresh store): the login held across processes, the
// background form with a logout from another process, JSON parsed back and the
// exit statuses of the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "VexoCuaPty.h"
#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCuaRun.h"

// Without the service in the build there is nothing to run against.
#ifdef VEXOAUTHD_BINARY

namespace {

using vexocua::testkit::ReadFile;

// The group name has a space, so it must stay one argument wherever it is passed. Nothing here
// builds a shell command line from it. In `$VEXOCUA_LOGIN` the tests expect it joined to the user
// name as `Tenant A/alice`.
const char kGroup[] = "Tenant A";
// The administrator's password, given to `init` on standard input. `init` is not told a user name;
// the tests then log in as `admin` with it.
const char kAdminPassword[] = "Adm1n-Secret!";
// 13 characters long, like the administrator's. Keep both at 12 or more, since the fixture with
// its own limits runs the same SetUp with `password_min_length = 12`.
const char kAlicePassword[] = "Al1ce-Secret!";

// Polls a condition that another process will make true. It is tried before the first sleep, so a
// condition that already holds costs nothing. The limit is 1500 rounds of 20 ms, about 30 s plus
// the time the condition itself takes. Running out of time returns false and fails nothing by
// itself, so the callers wrap the call in ASSERT_TRUE or EXPECT_TRUE.
bool WaitFor(const std::function<bool()>& fnDone) {
    for (int i = 0; i < 1500; ++i) {
        if (fnDone()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Gives a test its own temporary directory, store, certificate and running service, and the
// environment that points the tool at them. State passes between the tool's runs through that
// directory and the service, so the order of calls inside a test matters, while the tests do not
// depend on each other. A test that stops the service itself must set `m_nService` back to -1.
class VexoCuaEndToEnd : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once. GoogleTest then skips the test body but still runs
    // TearDown, which therefore has to cope with a service that was not started.
    void SetUp() override {
        const std::string d = m_dir.Path();
        ASSERT_FALSE(d.empty());
        // The weak hash settings keep the many logins of these tests fast. ExtraConfig() is called
        // from SetUp and not from a constructor, so a derived fixture's override is the one that
        // runs. Its text is appended as it is, so each setting in it needs its own newline.
        m_dir.Write(
            "authd.conf",
            "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n" +
                ExtraConfig());
        ASSERT_TRUE(vexocua::testkit::MakeSelfSignedCertificate(
            d + "/cert.pem", d + "/key.pem", {"localhost", "IP:127.0.0.1,DNS:localhost", 1}));
        // The store is filled by separate runs before the service starts: first `init` creates the
        // group and its administrator, then `add-user` adds alice to that group. The `-` reads the
        // password from standard input, which keeps it out of the argument list.
        ASSERT_EQ(Authd({"init", "--group-name", kGroup, "--admin-password-file", "-"},
                        std::string(kAdminPassword) + "\n"),
                  0);
        ASSERT_EQ(
            Authd({"add-user", "--group", kGroup, "--user-name", "alice", "--password-file", "-"},
                  std::string(kAlicePassword) + "\n"),
            0);
        // The service runs as a direct child, so its pid can be signalled and reaped later. Its
        // error output goes to `authd.log`, which the request id test searches.
        m_nService = fork();
        ASSERT_GE(m_nService, 0);
        if (m_nService == 0) {
            const std::string strStore = d + "/store.db", strConf = d + "/authd.conf",
                              strPort = d + "/port", strCertPath = d + "/cert.pem",
                              strKey = d + "/key.pem", strLog = d + "/authd.log";
            freopen(strLog.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            // Port 0 lets the system choose a free port, and the service reports its choice
            // through the port file. That way test programs running side by side do not compete
            // for a fixed number. The argument list of execl must end with a null pointer.
            execl(VEXOAUTHD_BINARY, VEXOAUTHD_BINARY, "serve", "--store", strStore.c_str(),
                  "--config", strConf.c_str(), "--port", "0", "--port-file", strPort.c_str(),
                  "--cert", strCertPath.c_str(), "--key", strKey.c_str(), nullptr);
            // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process, which would otherwise run or be flushed a second time
            // in the child.
            _exit(127);
        }
        // The port file doubles as the sign that the service has started. Testing for content
        // rather than existence covers a file that has been created but not yet written.
        ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/port").empty(); }));
        const std::string strPort = ReadFile(d + "/port");
        // The XDG rules want the runtime directory to be accessible by its owner alone, hence the
        // mode 0700.
        mkdir((d + "/run").c_str(), 0700);
        // This environment separates the tool from the real user's session, configuration and
        // state. The port is cut at the newline: "40123\n" gives "40123", and text without a
        // newline is kept whole, since find then returns npos. The UTF-8 locale matters because
        // arguments and expected messages contain Japanese text.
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
    // Settings of the service added by a fixture of its own.
    virtual std::string ExtraConfig() const { return ""; }
    // Logs out while the service, if still running, can be told of it. The status is ignored
    // because many tests have already logged out. The check for a positive pid is essential: kill
    // with -1 would signal every process this user may signal. waitpid then reaps the service so
    // that it does not outlive its test.
    void TearDown() override {
        Tool({"logout"});
        if (m_nService > 0) {
            kill(m_nService, SIGTERM);
            int nStatus = 0;
            waitpid(m_nService, &nStatus, 0);
        }
    }
    // Runs an administrative command of the service to its end and returns its exit status alone.
    // The store and configuration are appended here, so the commands work on the same store that
    // `serve` opens later.
    int Authd(std::vector<std::string> rcArgs, const std::string& strInput) {
        rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
        rcArgs.insert(rcArgs.end(), {"--store", m_dir.Path() + "/store.db", "--config",
                                     m_dir.Path() + "/authd.conf"});
        return VexoCuaRunProgram(rcArgs, {}, strInput).m_nExit;
    }
    // Runs the tool to its end with the fixture's environment and returns exit status, output and
    // error output. For a login with a command after `--`, this includes the command's run and
    // what it prints. With `--background` the call returns while another process goes on holding
    // the login.
    CVexoCuaRun Tool(std::vector<std::string> rcArgs, const std::string& strInput = "") {
        rcArgs.insert(rcArgs.begin(), VEXOCUA_TOOL_BINARY);
        return VexoCuaRunProgram(rcArgs, m_rcEnv, strInput);
    }
    // The result contains neither the program nor a `--`, so callers can extend it at both ends:
    // the tool's path or `--json` in front, further options or `--` and a command behind. Options
    // of the login must be added before the `--`.
    std::vector<std::string> LoginArgs(const std::string& strUser, const std::string& strPwFile) {
        return {"login", "-g", kGroup, "-u", strUser, "--password-file", strPwFile};
    }
    // Starts vexocua without waiting for it; its pid.
    pid_t StartTool(const std::vector<std::string>& rcArgs) {
        // The child becomes the tool through execv, which keeps the pid. The returned pid is
        // therefore the tool's own, to be signalled directly and compared with the holder's pid.
        // The caller has to reap it with waitpid.
        const pid_t pid = fork();
        if (pid == 0) {
            // Unlike a replaced environment, this overlays the fixture's variables on the
            // inherited ones. It happens in the child, so the test process keeps its own
            // environment unchanged.
            for (const auto& [k, v] : m_rcEnv) setenv(k.c_str(), v.c_str(), 1);
            freopen("/dev/null", "r", stdin);
            // The array borrows the character data of `rcArgs`, which stays alive in the child
            // until the exec replaces the process. execv takes pointers to non-const characters
            // but does not write through them, so the casts do no harm. The null pointer pushed
            // last ends the list.
            std::vector<char*> argv{const_cast<char*>(VEXOCUA_TOOL_BINARY)};
            for (const auto& s : rcArgs) argv.push_back(const_cast<char*>(s.c_str()));
            argv.push_back(nullptr);
            execv(VEXOCUA_TOOL_BINARY, argv.data());
            _exit(127);
        }
        return pid;
    }

    // Holds everything a test leaves on disk: store, configuration, logs, password files, the
    // tool's XDG directories and the marker files of the shell scripts.
    CVexoCuaTempDir m_dir;
    // The running service, or -1 when there is none to stop.
    pid_t m_nService = -1;
    // Complete only at the end of SetUp. Tests that need a different setting change a copy, so the
    // logout in TearDown still reaches the original session.
    std::map<std::string, std::string> m_rcEnv;
    std::string m_strAdminPw, m_strAlicePw;
};

TEST_F(VexoCuaEndToEnd, CommandSeesTheLoginAndItEndsWithTheCommand) {
    auto args = LoginArgs("alice", m_strAlicePw);
    // The status 7 is not one that the tests expect from the tool itself, so seeing it outside
    // shows that the command's own status was passed on. The output is parsed whole, so the login
    // must print nothing of its own beside the JSON of the inner `whoami`.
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
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The expected text fixes the order of the message: the code and the Japanese line
    // first, then the indented English one.
    EXPECT_EQ(after.m_strErr.rfind("EVX110 ログインされていません。\n  Nobody is logged in", 0), 0u)
        << after.m_strErr;
}

TEST_F(VexoCuaEndToEnd, LoginEndsWhenTheHolderIsKilled) {
    const std::string d = m_dir.Path();
    auto args = LoginArgs("alice", m_strAlicePw);
    // The shell and the test take turns through files. The shell writes `holder`, then the status
    // of a first `whoami` to `before`, waits for `go`, and writes the status of a second `whoami`
    // to `after`. Because `holder` is written first, it is complete once `before` has content.
    args.insert(args.end(),
                {"--", "/bin/sh", "-c",
                 "echo $VEXOCUA_HOLDER_PID > '" + d + "/holder'; " + VEXOCUA_TOOL_BINARY +
                     " whoami > /dev/null 2>&1; echo $? > '" + d + "/before'; while [ ! -e '" + d +
                     "/go' ]; do sleep 0.05; done; " + VEXOCUA_TOOL_BINARY +
                     " whoami > /dev/null 2>&1; echo $? > '" + d + "/after'"});
    const pid_t nTool = StartTool(args);
    ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/before").empty(); }));
    EXPECT_EQ(ReadFile(d + "/before"), "0\n");
    // A login in the foreground is held by the tool's own process, so the pid the command sees
    // must be the one StartTool returned.
    EXPECT_EQ(std::stol(ReadFile(d + "/holder")), static_cast<long>(nTool));
    // A second process of the session sees the login too.
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 0);
    // SIGKILL cannot be caught, so the tool gets no chance to log out or tidy up, and the login
    // has to end merely because its holder is gone. The shell survives as an orphan. Reaping the
    // holder before `go` is created ensures that the second `whoami` runs after its death.
    kill(nTool, SIGKILL);
    int nStatus = 0;
    waitpid(nTool, &nStatus, 0);
    // The temporary stream is destroyed at the end of the statement, which closes the file. The
    // shell's loop tests only that `go` exists.
    std::ofstream(d + "/go") << "";
    ASSERT_TRUE(WaitFor([&]() { return !ReadFile(d + "/after").empty(); }));
    EXPECT_EQ(ReadFile(d + "/after"), "5\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, TerminationSignalLogsOutAndReachesTheCommand) {
    const std::string d = m_dir.Path();
    auto args = LoginArgs("alice", m_strAlicePw);
    // The trap is installed before `ready` is created, so a signal sent after the file appears
    // cannot meet a shell without its handler. The loop sleeps in short steps because a shell runs
    // a trap only once the current foreground command has ended.
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "trap 'echo term > \"" + d + "/term\"; exit 4' TERM; : > '" + d +
                                 "/ready'; while :; do sleep 0.05; done"});
    const pid_t nTool = StartTool(args);
    ASSERT_TRUE(WaitFor([&]() { return access((d + "/ready").c_str(), F_OK) == 0; }));
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 0);
    kill(nTool, SIGTERM);
    int nStatus = 0;
    waitpid(nTool, &nStatus, 0);
    // The tool must end by exiting, not die of the signal. It passes the signal to the command,
    // waits for it, and returns the 4 from the command's trap.
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 4);
    EXPECT_EQ(ReadFile(d + "/term"), "term\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, BackgroundLoginUntilLogoutFromAnotherProcess) {
    // `--json` is a global option and goes before the subcommand, while `--background` belongs to
    // the login and goes behind.
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.begin(), "--json");
    args.push_back("--background");
    const CVexoCuaRun login = Tool(args);
    ASSERT_EQ(login.m_nExit, 0) << login.m_strErr;
    const nlohmann::json info = nlohmann::json::parse(login.m_strOut);
    // The process started by Tool has already exited, so this pid belongs to a different one that
    // stays behind to hold the login.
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
    // Signal 0 delivers nothing and only tests whether the process exists. The holder is not a
    // direct child of the test, so waitpid cannot be used and its end has to be polled for.
    EXPECT_TRUE(WaitFor([&]() { return kill(nHolder, 0) != 0; }));
    // With no login left, a further logout reports the same status 5 as `whoami`.
    EXPECT_EQ(Tool({"logout"}).m_nExit, 5);
}

TEST_F(VexoCuaEndToEnd, AdministrationWithJsonParsedBack) {
    // The login is held in the background so that the separate tool runs below all act as the
    // administrator. Later steps build on earlier ones: the workgroup must exist before alice can
    // join it, and both before the listing.
    auto args = LoginArgs("admin", m_strAdminPw);
    args.push_back("--background");
    ASSERT_EQ(Tool(args).m_nExit, 0);
    EXPECT_EQ(Tool({"workgroups", "add", "sales", "--display-name", "営業"}).m_nExit, 0);
    EXPECT_EQ(Tool({"workgroups", "add-member", "sales", "alice"}).m_nExit, 0);
    const CVexoCuaRun wg = Tool({"--json", "workgroups", "list", "--with-users"});
    ASSERT_EQ(wg.m_nExit, 0) << wg.m_strErr;
    const nlohmann::json groups = nlohmann::json::parse(wg.m_strOut);
    // An ASSERT, because the const JSON array is indexed next and reading past its end would be
    // undefined behaviour. The store is fresh, so the workgroup added above is the only one.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["WorkgroupDisplayName"], "営業");
    EXPECT_EQ(groups[0]["Users"][0]["UserName"], "alice");
    // Adding it again is the service's refusal, with its code.
    const CVexoCuaRun again = Tool({"workgroups", "add", "sales"});
    EXPECT_EQ(again.m_nExit, 3);
    EXPECT_EQ(again.m_strErr.rfind("EVX112 ", 0), 0u) << again.m_strErr;

    const CVexoCuaRun users = Tool({"--json", "users", "list", "--login-state"});
    ASSERT_EQ(users.m_nExit, 0) << users.m_strErr;
    // Stays false when the administrator is missing from the list, so absence fails the check too.
    // The search goes by name because the order of the users is not relied on.
    bool bAdminIn = false;
    for (const auto& u : nlohmann::json::parse(users.m_strOut)) {
        if (u["UserName"] == "admin") bAdminIn = u["LoginState"].get<bool>();
    }
    EXPECT_TRUE(bAdminIn);
    const CVexoCuaRun history = Tool({"--json", "history", "list"});
    ASSERT_EQ(history.m_nExit, 0) << history.m_strErr;
    const nlohmann::json entries = nlohmann::json::parse(history.m_strOut);
    // Checked before the first entry is read, for the same reason as the size of the workgroup
    // list.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["OperationType"], "login");
    const CVexoCuaRun status = Tool({"--json", "status"});
    ASSERT_EQ(status.m_nExit, 0) << status.m_strErr;
    EXPECT_TRUE(nlohmann::json::parse(status.m_strOut)["TimeoutMinutes"].is_number());
    EXPECT_EQ(nlohmann::json::parse(status.m_strOut)["TimeoutTypeName"], "idle");
    // A group that never set up single sign-on has none, rather than a failure.
    const CVexoCuaRun sso = Tool({"sso", "get"});
    EXPECT_EQ(sso.m_nExit, 0) << sso.m_strErr;
    EXPECT_EQ(sso.m_strOut.rfind("Single sign-on:", 0), 0u) << sso.m_strOut;
    EXPECT_EQ(Tool({"logout"}).m_nExit, 0);
}

// One refused request, found by its id in the client's line and the service's log.
TEST_F(VexoCuaEndToEnd, TheRequestIdJoinsTheClientsLineAndTheServicesLog) {
    // A copy, so that logging to the client's file applies to this one login and not to the
    // `doctor` run below.
    auto env = m_rcEnv;
    env["VEXO_AUTH_LOG"] = "warn";
    env["VEXO_AUTH_LOG_FILE"] = m_dir.Path() + "/client.log";
    auto args = LoginArgs("alice", m_dir.Write("wrong.pw", "not-the-password\n"));
    args.insert(args.begin(), VEXOCUA_TOOL_BINARY);
    EXPECT_EQ(VexoCuaRunProgram(args, env).m_nExit, 3);
    const std::string strLines = ReadFile(m_dir.Path() + "/client.log");
    // The search goes in steps: find the refused login's line, take the first request id after
    // that point, and cut it at the next space or newline. From "request_id=ab12 more" it keeps
    // "request_id=ab12". The prefix stays in, so the service's log has to write the id in the same
    // form.
    const size_t nAt = strLines.find("gateway Login: EVX106");
    ASSERT_NE(nAt, std::string::npos) << strLines;
    const size_t nId = strLines.find("request_id=", nAt);
    ASSERT_NE(nId, std::string::npos) << strLines;
    const std::string strId = strLines.substr(nId, strLines.find_first_of(" \n", nId) - nId);
    // The service writes its log in its own time, so the line may appear after the client has
    // already exited.
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(m_dir.Path() + "/authd.log").find(strId) != std::string::npos;
    })) << strId;
    // The client's log must not contain the password that was refused.
    EXPECT_EQ(strLines.find("not-the-password"), std::string::npos);

    const CVexoCuaRun doctor = Tool({"doctor"});
    EXPECT_EQ(doctor.m_nExit, 0) << doctor.m_strOut;
    // The text includes the padding between the columns, so a change in the layout of the `doctor`
    // output fails here as well.
    EXPECT_NE(doctor.m_strOut.find("clock            ok"), std::string::npos) << doctor.m_strOut;
}

TEST_F(VexoCuaEndToEnd, ExitStatusesOfTheFailures) {
    // The command after `--` would exit 0, so a status of 3 also shows that its result did not
    // stand in for the refused login's.
    const CVexoCuaRun wrong =
        Tool({"login", "-g", kGroup, "-u", "alice", "--password-stdin", "--", "true"},
             "not-the-password\n");
    EXPECT_EQ(wrong.m_nExit, 3);
    // Compared as a whole and not by its beginning: the refusal consists of exactly this message,
    // with nothing before or after it.
    EXPECT_EQ(wrong.m_strErr,
              "EVX106 パスワードが不正です。\n  The password is wrong. Check the password (and "
              "Caps Lock) and try again; repeated failures lock the account.\n");
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
    // An option the tool does not know is a usage error with its own status 2, although nobody is
    // logged in at this point either.
    EXPECT_EQ(Tool({"users", "list", "--frob"}).m_nExit, 2);
    auto unreachable = m_rcEnv;
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused at once instead of running into a timeout. The status 4 stands for a service that
    // cannot be reached, as opposed to 3 for one that says no.
    unreachable["VEXO_AUTH_SERVICE_URL"] = "https://127.0.0.1:1";
    auto args = LoginArgs("alice", m_strAlicePw);
    args.insert(args.begin(), VEXOCUA_TOOL_BINARY);
    args.insert(args.end(), {"--", "true"});
    EXPECT_EQ(VexoCuaRunProgram(args, unreachable).m_nExit, 4);
    // A general user's administration is refused by the service.
    auto alice = LoginArgs("alice", m_strAlicePw);
    // Alice's login itself succeeds. The 3 and the message come from the inner `history list` and
    // pass through the outer login.
    alice.insert(alice.end(), {"--", VEXOCUA_TOOL_BINARY, "history", "list"});
    const CVexoCuaRun refused = Tool(alice);
    EXPECT_EQ(refused.m_nExit, 3);
    EXPECT_EQ(refused.m_strErr.rfind("EVX117 無効な操作です。\n  The operation is not allowed", 0),
              0u)
        << refused.m_strErr;
}

TEST_F(VexoCuaEndToEnd, OfflineLoginFromTheCacheWhenTheServiceIsGone) {
    // An online login leaves the cache entry.
    auto first = LoginArgs("alice", m_strAlicePw);
    first.insert(first.end(), {"--", "true"});
    ASSERT_EQ(Tool(first).m_nExit, 0);
    // Waiting for the service to end ensures that the next login really finds nobody listening.
    // The pid is then reset so that TearDown does not signal a process that has already been
    // reaped.
    kill(m_nService, SIGTERM);
    int nStatus = 0;
    waitpid(m_nService, &nStatus, 0);
    m_nService = -1;
    auto offline = LoginArgs("alice", m_strAlicePw);
    // The lambda extends a copy, so `offline` still has no command and can be extended differently
    // below. Without `--offline` the login fails, but its message must point to that option.
    const CVexoCuaRun hint = Tool([&] {
        auto a = offline;
        a.insert(a.end(), {"--", "true"});
        return a;
    }());
    EXPECT_EQ(hint.m_nExit, 4);
    EXPECT_NE(hint.m_strErr.find("--offline"), std::string::npos);
    // Copied before `offline` receives its own command, since the two logins need different ones
    // after the `--`.
    auto needsService = offline;
    offline.insert(offline.end(), {"--offline", "--", VEXOCUA_TOOL_BINARY, "--json", "whoami"});
    const CVexoCuaRun run = Tool(offline);
    ASSERT_EQ(run.m_nExit, 0) << run.m_strErr;
    // The counterpart of the online login in the first test, where the same field is false.
    EXPECT_EQ(nlohmann::json::parse(run.m_strOut)["CacheLogin"], true);
    // A command that needs the service says why instead of "nobody is logged in".
    needsService.insert(needsService.end(),
                        {"--offline", "--", VEXOCUA_TOOL_BINARY, "workgroups", "list"});
    const CVexoCuaRun refused = Tool(needsService);
    EXPECT_EQ(refused.m_nExit, 5);
    EXPECT_NE(refused.m_strErr.find("logged in from the login cache: the service is needed for "
                                    "this; log in online"),
              std::string::npos)
        << refused.m_strErr;
}

// A new password that the rules refuse is asked for again on a terminal.
TEST_F(VexoCuaEndToEnd, PasswdAsksAgainForARefusedNewPassword) {
    const std::string strTool = VEXOCUA_TOOL_BINARY;
    // The login takes its password from a file, so the terminal dialogue belongs to `passwd`
    // alone. Each step waits for a prompt and types an answer. After the refusal the new password
    // is asked for twice again but the current one is not, which makes five steps in all.
    const CVexoCuaPtyRun run =
        VexoCuaRunOnPty({strTool, "login", "-g", kGroup, "-u", "alice", "--password-file",
                         m_strAlicePw, "--", strTool, "passwd"},
                        m_rcEnv,
                        {{"Current password: ", kAlicePassword},
                         {"New password: ", "Sh0rt!"},
                         {"Repeat: ", "Sh0rt!"},
                         {"New password: ", "Al1ce-Longer-Secret!"},
                         {"Repeat: ", "Al1ce-Longer-Secret!"}});
    // Comparing the number of steps shows that the dialogue took exactly this course. A missing
    // prompt would leave steps undone even if the exit status happened to match.
    EXPECT_EQ(run.m_nStepsDone, 5u) << run.m_strScreen;
    EXPECT_EQ(run.m_nExit, 0) << run.m_strScreen;
    EXPECT_NE(run.m_strScreen.find("EVX132"), std::string::npos) << run.m_strScreen;
    EXPECT_NE(run.m_strScreen.find("password changed"), std::string::npos) << run.m_strScreen;
}

// A service whose limits are not the defaults: the refusals name them.
class VexoCuaEndToEndOwnLimits : public VexoCuaEndToEnd {
protected:
    // Appended to the base settings by SetUp. The tests below expect these numbers in the
    // messages: "12 to 128 characters" and "5 or less".
    std::string ExtraConfig() const override {
        return "password_min_length = 12\npolicy_max_lock_count = 5\n";
    }
};

// Counts occurrences and moves on by one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa", at 0 and 1. The message codes searched for here cannot overlap
// themselves, so for them the result is the number of messages.
size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t n = 0;
    for (size_t nAt = strText.find(strPart); nAt != std::string::npos;
         nAt = strText.find(strPart, nAt + 1))
        ++n;
    return n;
}

// Every command that sets a new password asks again on a terminal for one
// the rules refuse, and the refusal's English names the service's limit.
TEST_F(VexoCuaEndToEndOwnLimits, EveryNewPasswordIsAskedAgainOnATerminal) {
    const std::string strTool = VEXOCUA_TOOL_BINARY;
    const std::string kLimitHint = "Choose a password of 12 to 128 characters";
    const std::string kShort = "Sh0rt-Pass!";  // 11 characters: under 12
    const std::string strShortPw = m_dir.Write("short.pw", kShort + "\n");
    // Alice's password at the moment. The cases below change it one after another, and the lambdas
    // capture it by reference so that each case starts from what the previous one set.
    std::string strAlice = kAlicePassword;
    auto asAdmin = [&](std::vector<std::string> rcCommand) {
        std::vector<std::string> rc = {strTool, "login",           "-g",         kGroup, "-u",
                                       "admin", "--password-file", m_strAdminPw, "--",   strTool};
        rc.insert(rc.end(), rcCommand.begin(), rcCommand.end());
        return rc;
    };
    auto asAlice = [&](std::vector<std::string> rcCommand) {
        // The file is written when the arguments are built, so it holds the password valid for
        // this case and not the one from the start of the test.
        const std::string strPw = m_dir.Write("alice-now.pw", strAlice + "\n");
        std::vector<std::string> rc = {strTool, "login",           "-g",  kGroup, "-u",
                                       "alice", "--password-file", strPw, "--",   strTool};
        rc.insert(rc.end(), rcCommand.begin(), rcCommand.end());
        return rc;
    };
    // A short one first, then a good one, each typed twice.
    auto shortThen = [&](const std::string& strGood) {
        return std::vector<CVexoCuaPtyStep>{{"New password: ", kShort},
                                            {"Repeat: ", kShort},
                                            {"New password: ", strGood},
                                            {"Repeat: ", strGood}};
    };
    // The extra steps go in front, because the current password is asked for before the new one.
    auto with = [](std::vector<CVexoCuaPtyStep> rc, const std::vector<CVexoCuaPtyStep>& rcMore) {
        rc.insert(rc.begin(), rcMore.begin(), rcMore.end());
        return rc;
    };
    struct CCase {
        const char* m_lpWhat;
        // Arguments and steps are functions and not stored values. They are called when the case's
        // turn comes, and would otherwise freeze alice's first password into all the cases.
        std::function<std::vector<std::string>()> m_fnArgs;
        std::function<std::vector<CVexoCuaPtyStep>(const std::string&)> m_fnSteps;
        bool m_bForceChange = false;  // alice must change her password first
    };
    const CCase rcCases[] = {
        {"passwd", [&] { return asAlice({"passwd"}); },
         [&](const std::string& strGood) {
             return with(shortThen(strGood), {{"Current password: ", strAlice}});
         }},
        {"login --change-password",
         [&] {
             // No password file is given, so the login asks for the password on the terminal
             // itself. The same applies to the forced change, which differs only in the missing
             // `--change-password`.
             return std::vector<std::string>{
                 strTool, "login", "-g", kGroup, "-u", "alice", "--change-password", "--", "true"};
         },
         [&](const std::string& strGood) {
             return with(shortThen(strGood), {{"Password for alice: ", strAlice}});
         }},
        {"the change a login asks for",
         [&] {
             return std::vector<std::string>{strTool, "login", "-g", kGroup,
                                             "-u",    "alice", "--", "true"};
         },
         [&](const std::string& strGood) {
             return with(shortThen(strGood), {{"Password for alice: ", strAlice}});
         },
         true},
        {"users change",
         [&] {
             // An administrator sets the password of someone else, so no current password is asked
             // for and the dialogue starts directly with the new one.
             return asAdmin({"users", "change", "alice", "--set-password"});
         },
         shortThen},
        {"users update",
         [&] {
             return asAdmin({"users", "update", "alice", "--set-password"});
         },
         shortThen},
    };
    int nCase = 0;
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        // Requested right before the case that needs it; set any earlier, the request would
        // interfere with alice's logins in the cases before.
        if (c.m_bForceChange) {
            const CVexoCuaRun run =
                Tool({"login", "-g", kGroup, "-u", "admin", "--password-file", m_strAdminPw, "--",
                      strTool, "users", "update", "alice", "--password-change-request", "on"});
            ASSERT_EQ(run.m_nExit, 0) << run.m_strErr;
        }
        // The counter makes the password differ from case to case. "Al1ce-Secret-No-1" has 17
        // characters, well over the minimum of 12.
        const std::string strGood = "Al1ce-Secret-No-" + std::to_string(++nCase);
        // Steps and arguments both read alice's current password, so they must be built before
        // `strAlice` is updated further down.
        const std::vector<CVexoCuaPtyStep> rcSteps = c.m_fnSteps(strGood);
        const CVexoCuaPtyRun run = VexoCuaRunOnPty(c.m_fnArgs(), m_rcEnv, rcSteps);
        EXPECT_EQ(run.m_nStepsDone, rcSteps.size()) << run.m_strScreen;
        EXPECT_EQ(run.m_nExit, 0) << run.m_strScreen;
        // Exactly one refusal: the short password is refused once, and the good one typed next is
        // accepted.
        EXPECT_EQ(CountOf(run.m_strScreen, "EVX132 "), 1u) << run.m_strScreen;
        EXPECT_NE(run.m_strScreen.find(kLimitHint), std::string::npos) << run.m_strScreen;
        // From here on the new password counts as the current one. The login that follows proves
        // that the service stored it, and is an ASSERT because the remaining cases would all start
        // from a wrong password.
        strAlice = strGood;
        auto check = LoginArgs("alice", m_dir.Write("alice-now.pw", strAlice + "\n"));
        check.insert(check.end(), {"--", "true"});
        ASSERT_EQ(Tool(check).m_nExit, 0) << "alice logs in with the password set";
    }

    // A new password from a file is not asked for again, terminal or not.
    const CVexoCuaPtyRun fromFile = VexoCuaRunOnPty(
        asAdmin({"users", "update", "alice", "--new-password-file", strShortPw}), m_rcEnv, {});
    // The step list is empty, so nothing would answer a prompt. The run has to end by itself with
    // the service's refusal.
    EXPECT_EQ(fromFile.m_nExit, 3) << fromFile.m_strScreen;
    EXPECT_EQ(CountOf(fromFile.m_strScreen, "EVX132 "), 1u) << fromFile.m_strScreen;
    EXPECT_EQ(fromFile.m_strScreen.find("New password: "), std::string::npos)
        << fromFile.m_strScreen;
}

// Without a terminal the refusal is told once, with the service's limit.
TEST_F(VexoCuaEndToEndOwnLimits, WithoutATerminalTheRefusalNamesTheLimitOnce) {
    const std::string strTool = VEXOCUA_TOOL_BINARY;
    auto alice = LoginArgs("alice", m_strAlicePw);
    alice.insert(alice.end(), {"--", strTool, "passwd", "--old-password-file", m_strAlicePw,
                               "--new-password-stdin"});
    // The second line would be an acceptable password. If `passwd` read on after the refusal it
    // would succeed, so the status 3 shows that only the first line was used. The outer login
    // takes its password from a file, which leaves standard input to the inner command.
    const CVexoCuaRun passwd = Tool(alice, "Sh0rt-Pass!\nAl1ce-Secret-Again!\n");
    EXPECT_EQ(passwd.m_nExit, 3) << passwd.m_strErr;
    EXPECT_EQ(CountOf(passwd.m_strErr, "EVX132 "), 1u) << passwd.m_strErr;
    EXPECT_NE(passwd.m_strErr.find("Choose a password of 12 to 128 characters"), std::string::npos)
        << passwd.m_strErr;
    auto admin = LoginArgs("admin", m_strAdminPw);
    // One more than the `policy_max_lock_count = 5` of this fixture, so the smallest value that is
    // refused.
    admin.insert(admin.end(), {"--", strTool, "policy", "set", "--lock-count", "6"});
    const CVexoCuaRun policy = Tool(admin);
    EXPECT_EQ(policy.m_nExit, 3) << policy.m_strErr;
    EXPECT_NE(policy.m_strErr.find("EVX144 "), std::string::npos) << policy.m_strErr;
    EXPECT_NE(policy.m_strErr.find("Give a --lock-count of 5 or less"), std::string::npos)
        << policy.m_strErr;
}

// The service gone, logout still ends the session's login: exit 0 and a note.
TEST_F(VexoCuaEndToEnd, LogoutWithTheServiceGoneEndsTheLocalLogin) {
    auto args = LoginArgs("alice", m_strAlicePw);
    args.push_back("--background");
    ASSERT_EQ(Tool(args).m_nExit, 0);
    // Asked while the service still runs; the stop comes afterwards, so that only the logout meets
    // its absence.
    const CVexoCuaRun status = Tool({"status"});
    EXPECT_EQ(status.m_nExit, 0) << status.m_strErr;
    EXPECT_NE(status.m_strOut.find("Expires"), std::string::npos) << status.m_strOut;
    EXPECT_NE(status.m_strOut.find("(local time)"), std::string::npos) << status.m_strOut;
    kill(m_nService, SIGTERM);
    waitpid(m_nService, nullptr, 0);
    m_nService = -1;
    const CVexoCuaRun bye = Tool({"logout"});
    EXPECT_EQ(bye.m_nExit, 0) << bye.m_strErr;
    // The exit status alone would hide that the service did not hear of the logout, so the note on
    // the error output is checked as well.
    EXPECT_NE(bye.m_strErr.find("the login of this session ended; the service could not be told"),
              std::string::npos)
        << bye.m_strErr;
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

// The person at a terminal mends a failed login on the spot; a script (no
// terminal) meets the same failure with today's exit status.
TEST_F(VexoCuaEndToEnd, RecoveryOnTheSpotOnATerminalAndNotInScripts) {
    const std::string strTool = VEXOCUA_TOOL_BINARY;
    // Alice's password moves through the cases below: the first changes it from `kAlicePassword`
    // to `kInterim`, the second from that to `kChanged`, which the remaining cases use.
    const std::string kChanged = "Al1ce-Changed!";
    const std::string strChangedPw = m_dir.Write("changed.pw", kChanged + "\n");
    const std::string kInterim = "Al1ce-Interim!";
    const std::string strInterimPw = m_dir.Write("interim.pw", kInterim + "\n");
    // An ASSERT inside a lambda leaves only the lambda, so the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto requestChange = [&]() {
        auto admin = LoginArgs("admin", m_strAdminPw);
        admin.insert(admin.end(), {"--", strTool, "users", "update", "alice",
                                   "--password-change-request", "on"});
        const CVexoCuaRun run = Tool(admin);
        ASSERT_EQ(run.m_nExit, 0) << run.m_strErr;
    };
    auto onPty = [&](std::vector<std::string> rcArgs, const std::vector<CVexoCuaPtyStep>& rcSteps) {
        rcArgs.insert(rcArgs.begin(), strTool);
        return VexoCuaRunOnPty(rcArgs, m_rcEnv, rcSteps);
    };
    // Contains no source for the password. On a terminal the tool therefore asks for it, while the
    // script forms add a file or standard input.
    const std::vector<std::string> rcAlice = {"login", "-g", kGroup, "-u", "alice"};
    auto with = [](std::vector<std::string> rc, const std::vector<std::string>& rcMore) {
        rc.insert(rc.end(), rcMore.begin(), rcMore.end());
        return rc;
    };
    // One situation, met first on a terminal and then without one. The first group of fields
    // describes the dialogue and its outcome, the second the same login as a script would run it.
    struct CCase {
        const char* m_lpWhat;
        std::function<void()> m_fnBefore;
        std::vector<std::string> m_rcArgs;
        std::vector<CVexoCuaPtyStep> m_rcSteps;
        int m_nExit;
        std::vector<std::string> m_rcScreen;  // texts the terminal shows
        // The same without a terminal: arguments, standard input, exit status.
        std::vector<std::string> m_rcScriptArgs;
        std::string m_strScriptInput;
        int m_nScriptExit;
        bool m_bMustChange = false;  // the script meets EVX141 too
    };
    // The order of the rows is part of the test. Each one relies on the password left by those
    // before it, and the two rows on the login cache come last because the service is stopped for
    // good between them and the rest.
    const CCase rcCases[] = {
        {"a password that must be changed, for a login held in the background",
         requestChange,
         with(rcAlice, {"--background"}),
         {{"Password for alice: ", kAlicePassword},
          {"New password: ", kInterim},
          {"Repeat: ", kInterim}},
         0,
         {"EVX141", "password changed", "holds the login until `vexocua logout`"},
         with(rcAlice, {"--password-file", strInterimPw, "--background"}),
         "",
         3,
         true},
        {"a password that must be changed is changed at once",
         requestChange,
         with(rcAlice, {"--", "/bin/sh", "-c", "echo \"in:$VEXOCUA_LOGIN\""}),
         {{"Password for alice: ", kInterim}, {"New password: ", kChanged}, {"Repeat: ", kChanged}},
         0,
         {"EVX141", "password changed", std::string("in:") + kGroup + "/alice"},
         with(rcAlice, {"--password-file", strChangedPw, "--", "true"}),
         "",
         3,
         true},
        {"an empty password is not sent",
         [] {},
         with(rcAlice, {"--", "true"}),
         {{"Password for alice: ", ""}},
         1,
         {"no password was entered"},
         with(rcAlice, {"--password-stdin", "--", "true"}),
         "\n",
         3},
        {"a self-service change asks for the current password",
         [] {},
         with(rcAlice, {"--", strTool, "users", "change", "alice", "--display-name", "Alice L"}),
         {{"Password for alice: ", kChanged}, {"Current password of alice: ", kChanged}},
         0,
         {},
         with(rcAlice, {"--password-file", strChangedPw, "--", strTool, "users", "change", "alice",
                        "--display-name", "Alice M"}),
         "",
         3},
        {"the shell started for the login says so",
         [] {},
         rcAlice,
         {{"Password for alice: ", kChanged},
          {"leave this shell to log out", "echo \"in:$VEXOCUA_LOGIN\"; exit 0"}},
         0,
         {std::string("in:") + kGroup + "/alice"},
         with(rcAlice, {"--password-file", strChangedPw}),
         "echo \"in:$VEXOCUA_LOGIN\"\n",
         0},
        {"the login cache is offered and taken",
         [&] {
             // Stops the service for this row and the next, whose own preparation is empty. The
             // cache entry they use comes from the earlier online logins with `kChanged`.
             kill(m_nService, SIGTERM);
             waitpid(m_nService, nullptr, 0);
             m_nService = -1;
         },
         with(rcAlice, {"--", strTool, "--json", "whoami"}),
         {{"Password for alice: ", kChanged}, {"Log in from the login cache? [y/N] ", "y"}},
         0,
         {"EVX124", "\"CacheLogin\": true"},
         with(rcAlice, {"--password-file", strChangedPw, "--", "true"}),
         "",
         4},
        {"the login cache is offered and refused",
         [] {},
         with(rcAlice, {"--", "true"}),
         {{"Password for alice: ", kChanged}, {"Log in from the login cache? [y/N] ", "n"}},
         4,
         {"EVX124"},
         with(rcAlice, {"--password-file", strChangedPw, "--", "true"}),
         "",
         4},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        ASSERT_NO_FATAL_FAILURE(c.m_fnBefore());
        const CVexoCuaPtyRun run = onPty(c.m_rcArgs, c.m_rcSteps);
        // All the prompts must have come, in order; an exit status that matches by chance is not
        // enough.
        EXPECT_EQ(run.m_nStepsDone, c.m_rcSteps.size()) << run.m_strScreen;
        EXPECT_EQ(run.m_nExit, c.m_nExit) << run.m_strScreen;
        for (const auto& strText : c.m_rcScreen)
            EXPECT_NE(run.m_strScreen.find(strText), std::string::npos) << strText << " in:\n"
                                                                        << run.m_strScreen;
        // No password is ever echoed.
        EXPECT_EQ(run.m_strScreen.find(kChanged), std::string::npos) << run.m_strScreen;
        // Frees the session before the script's run. A login still held would have the next one
        // refused with status 3, which some rows expect for quite another reason. For rows that
        // hold nothing, the failing logout is ignored.
        Tool({"logout"});  // a login held in the background
        if (getenv("VEXOCUA_TEST_SHOW"))
            std::cerr << "=== " << c.m_lpWhat << "\n" << run.m_strScreen;
        // The terminal run has just fulfilled the request by changing the password, so it has to
        // be made again for the script to meet it.
        if (c.m_bMustChange) {
            ASSERT_NO_FATAL_FAILURE(requestChange());
        }
        const CVexoCuaRun script = Tool(c.m_rcScriptArgs, c.m_strScriptInput);
        EXPECT_EQ(script.m_nExit, c.m_nScriptExit) << script.m_strErr;
        Tool({"logout"});
        if (c.m_bMustChange) {
            // The script is told how to change it; nothing is asked.
            EXPECT_NE(script.m_strErr.find("--change-password"), std::string::npos);
            // The script did not change the password, so the request is still pending. It is
            // withdrawn here, or it would reach into the next row, such as the one with the empty
            // password.
            auto admin = LoginArgs("admin", m_strAdminPw);
            admin.insert(admin.end(), {"--", strTool, "users", "update", "alice",
                                       "--password-change-request", "off"});
            ASSERT_EQ(Tool(admin).m_nExit, 0);
        }
    }
}

// A login refused by the throttle says how long to wait after the
// catalogue's line; on a terminal a short wait is waited out once.
class VexoCuaEndToEndThrottled : public VexoCuaEndToEnd {
protected:
    // With the first delay equal to the largest one, the wait stays at 4 s however many failures
    // follow. That is short enough for the terminal login to wait out.
    std::string ExtraConfig() const override {
        return "throttle_first_delay_seconds = 4\nthrottle_max_delay_seconds = 4\n";
    }
};

TEST_F(VexoCuaEndToEndThrottled, TheWaitIsShownAndAShortOneWaitedOut) {
    // Five free failures of the account, the sixth starts a 4 s wait.
    for (int i = 0; i < 6; ++i) {
        const CVexoCuaRun wrong =
            Tool({"login", "-g", kGroup, "-u", "alice", "--password-stdin", "--", "true"},
                 "not-the-password\n");
        ASSERT_EQ(wrong.m_nExit, 3) << wrong.m_strErr;
    }
    // Ends just before the number, as the remaining seconds depend on how quickly the runs follow
    // each other.
    const std::string kWait =
        "vexocua: too many failed logins from this address or for this account; try again in ";
    // A script is told, after the catalogue's line, and not held.
    auto right = LoginArgs("alice", m_strAlicePw);
    // The password is correct this time, so the refusal comes from the throttle and not from a
    // wrong entry. This has to follow the loop directly, while the 4 s are still running.
    right.insert(right.end(), {"--", "true"});
    const CVexoCuaRun script = Tool(right);
    EXPECT_EQ(script.m_nExit, 3);
    EXPECT_EQ(script.m_strErr.rfind("EVX106 ", 0), 0u) << script.m_strErr;
    // The newline in front requires the hint to start a line of its own, after the catalogue's
    // message.
    const size_t nAt = script.m_strErr.find("\n" + kWait);
    ASSERT_NE(nAt, std::string::npos) << script.m_strErr;
    // The error output ends with the unit of the wait, so nothing is printed after the hint. The
    // ASSERT above ensures that there are at least three characters to cut.
    EXPECT_EQ(script.m_strErr.substr(script.m_strErr.size() - 3), " s\n");
    // At a terminal the same login waits and then gets in.
    const CVexoCuaPtyRun run =
        VexoCuaRunOnPty({VEXOCUA_TOOL_BINARY, "login", "-g", kGroup, "-u", "alice", "--", "true"},
                        m_rcEnv, {{"Password for alice: ", kAlicePassword}});
    EXPECT_EQ(run.m_nExit, 0) << run.m_strScreen;
    EXPECT_NE(run.m_strScreen.find(kWait), std::string::npos) << run.m_strScreen;
    EXPECT_NE(run.m_strScreen.find("vexocua: trying again in "), std::string::npos)
        << run.m_strScreen;
}

// A background holder that ends writes why to its log.
TEST_F(VexoCuaEndToEnd, BackgroundHolderLogsWhyItEnds) {
    // Follows from the XDG_STATE_HOME that SetUp puts into the environment.
    const std::string strLog = m_dir.Path() + "/state/vexocua/holder.log";
    auto args = LoginArgs("alice", m_strAlicePw);
    // The interval matters for the second half, where nobody tells the holder in this session
    // anything and it has to notice by itself that the login was ended at the service.
    args.insert(args.end(), {"--background", "--check-interval", "1"});
    ASSERT_EQ(Tool(args).m_nExit, 0);
    ASSERT_EQ(Tool({"logout"}).m_nExit, 0);
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(strLog).find("`vexocua logout`") != std::string::npos;
    })) << ReadFile(strLog);
    // Ended at the service by an administrator of another session.
    const CVexoCuaRun again = Tool(args);
    ASSERT_EQ(again.m_nExit, 0) << again.m_strErr;
    // The log may already contain the first holder's pid, so the search runs from the end.
    // "process " has 8 characters, so the number starts at nAt + 8, and atol stops at the first
    // character that is not a digit: "process 4242 x" gives 4242.
    const pid_t nHolder = [&] {
        const std::string strLine = ReadFile(strLog);
        const size_t nAt = strLine.rfind("process ");
        return static_cast<pid_t>(std::atol(strLine.c_str() + nAt + 8));
    }();
    auto other = m_rcEnv;
    // A runtime directory of its own makes this a second session. In alice's session the
    // administrator's login would be refused, because one is already held there.
    other["XDG_RUNTIME_DIR"] = m_dir.Path() + "/run2";
    mkdir(other["XDG_RUNTIME_DIR"].c_str(), 0700);
    std::vector<std::string> admin = {VEXOCUA_TOOL_BINARY,
                                      "login",
                                      "-g",
                                      kGroup,
                                      "-u",
                                      "admin",
                                      "--password-file",
                                      m_strAdminPw,
                                      "--",
                                      VEXOCUA_TOOL_BINARY,
                                      "logout-user",
                                      "alice"};
    const CVexoCuaRun forced = VexoCuaRunProgram(admin, other);
    ASSERT_EQ(forced.m_nExit, 0) << forced.m_strErr;
    EXPECT_TRUE(WaitFor([&] { return kill(nHolder, 0) != 0; }));
    // The reason differs from the first half: there the log named the logout command, here the
    // code with which the service reported that the login is gone.
    EXPECT_NE(ReadFile(strLog).find("the login has ended: EVX110"), std::string::npos)
        << ReadFile(strLog);
    EXPECT_EQ(Tool({"whoami"}).m_nExit, 5);
}

// After `passwd` the login cache opens with the new password only.
TEST_F(VexoCuaEndToEnd, LoginCacheFollowsPasswd) {
    const std::string kNew = "Al1ce-Renewed!";
    auto args = LoginArgs("alice", m_strAlicePw);
    args.push_back("--background");
    ASSERT_EQ(Tool(args).m_nExit, 0);
    // Both passwords come from standard input, the old one on the first line and the new one on
    // the second. The command runs under the login held in the background, so the cache has to be
    // updated without a new login.
    const CVexoCuaRun passwd = Tool({"passwd", "--old-password-stdin", "--new-password-stdin"},
                                    std::string(kAlicePassword) + "\n" + kNew + "\n");
    ASSERT_EQ(passwd.m_nExit, 0) << passwd.m_strErr;
    EXPECT_EQ(passwd.m_strOut, "password changed\n");
    // The logout comes before the service is stopped, so the offline logins below start from a
    // session without a login.
    ASSERT_EQ(Tool({"logout"}).m_nExit, 0);
    kill(m_nService, SIGTERM);
    waitpid(m_nService, nullptr, 0);
    m_nService = -1;
    const std::string strNew = m_dir.Write("new.pw", kNew + "\n");
    struct CCase {
        std::string m_strPasswordFile;
        int m_nExit;
    };
    // The old password must be refused with the status of a wrong password, and the new one must
    // open the cache although no online login has used it yet.
    const CCase rcCases[] = {{m_strAlicePw, 3}, {strNew, 0}};
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_strPasswordFile);
        auto offline = LoginArgs("alice", c.m_strPasswordFile);
        offline.insert(offline.end(), {"--offline", "--", "true"});
        const CVexoCuaRun run = Tool(offline);
        EXPECT_EQ(run.m_nExit, c.m_nExit) << run.m_strErr;
    }
}

// A real Digest proxy (squid with digest_file_auth): with a domain the user
// name goes alone, as Digest knows no domains, and the login goes through.
TEST_F(VexoCuaEndToEnd, LoginThroughSquidDigestProxyWithADomain) {
    // Both the proxy and its Digest helper are needed. Without them the test is reported as
    // skipped and not as failed.
    if (access("/usr/sbin/squid", X_OK) != 0 ||
        access("/usr/lib/squid/digest_file_auth", X_OK) != 0)
        GTEST_SKIP() << "squid with digest_file_auth is not installed";
    // squid's helpers run as its own user when started by root: a directory
    // they can read.
    vexocua::testkit::CTempDir dir("vexocua-squid-", "/tmp");
    ASSERT_NE(dir.Path(), "");
    const std::string d = dir.Path();
    chmod(d.c_str(), 0755);
    // One line in the form user:password, read by the helper. The temporary stream closes the file
    // at the end of the statement, so it is complete before its mode is changed and squid starts.
    std::ofstream(d + "/digest.pw") << "pxuser:px-Secret1\n";
    chmod((d + "/digest.pw").c_str(), 0644);
    pid_t nSquid = -1;
    int nPort = 0;
    // Between finding a free port and squid binding it, another process may take it. A failed
    // start is therefore repeated with a new port, up to five times. `nPort` stays 0 until a
    // connection has succeeded and so ends both loops.
    for (int nTry = 0; nTry < 5 && nPort == 0; ++nTry) {
        // Binding to port 0 makes the system choose a free port, and getsockname reads the choice
        // back. The socket is closed again so that squid can bind the same number.
        const int nFree = [] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof a;
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            close(fd);
            return static_cast<int>(ntohs(a.sin_port));
        }();
        // Rewritten for each try because the port changes. A shutdown lifetime of 0 lets squid end
        // promptly on SIGTERM, and `http_access` admits only requests that have passed the Digest
        // check.
        std::ofstream(d + "/squid.conf")
            << "http_port 127.0.0.1:" << nFree << "\npid_filename none\ncache_log " << d
            << "/cache.log\naccess_log none\ncache deny all\ncache_mem 4 MB\npinger_enable off\n"
               "shutdown_lifetime 0 seconds\ncoredump_dir "
            << d << "\nauth_param digest program /usr/lib/squid/digest_file_auth " << d
            << "/digest.pw\nauth_param digest realm vexo\nauth_param digest children 2 "
               "startup=1\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
               "http_access deny all\n";
        nSquid = fork();
        ASSERT_GE(nSquid, 0);
        if (nSquid == 0) {
            // Puts squid into a process group of its own, numbered by its pid. The kills with a
            // negative pid below then reach its helper processes too, and not the test itself.
            setpgid(0, 0);
            freopen((d + "/squid.out").c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            execl("/usr/sbin/squid", "squid", "-N", "-f", (d + "/squid.conf").c_str(), nullptr);
            _exit(127);
        }
        // Waits up to 500 rounds of 20 ms, about 10 s, for squid to accept a connection. A new
        // socket is made each time, since one whose connect has failed should not be used again.
        for (int i = 0; i < 500 && nPort == 0; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(nFree));
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) nPort = nFree;
            close(fd);
            // WNOHANG returns the pid only when squid has already ended, for example because the
            // port was taken, and 0 while it still runs. Leaving early saves the rest of the 10 s
            // and goes on to the next port.
            if (nPort == 0 && waitpid(nSquid, nullptr, WNOHANG) == nSquid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (nPort == 0) {
            // Ends a squid that runs but did not answer, together with its helpers. If it was
            // already reaped above, this waitpid just fails and returns at once.
            kill(-nSquid, SIGKILL);
            waitpid(nSquid, nullptr, 0);
        }
    }
    ASSERT_NE(nPort, 0) << ReadFile(d + "/squid.out");
    const std::string strProxyPw = m_dir.Write("proxy.pw", "px-Secret1\n");
    const std::string strProxy = "127.0.0.1:" + std::to_string(nPort);
    struct CCase {
        const char* m_lpWhat;
        std::string m_strDomain;
        std::string m_strProxyPw;
        int m_nExit;
    };
    const std::string strWrong = m_dir.Write("wrong.pw", "not-it\n");
    // The first two rows must give the same result, which shows that the domain does not spoil the
    // Digest user name. The third proves that the proxy really checks the password, since
    // otherwise the first two would say nothing.
    const CCase rcCases[] = {
        {"with a domain", "CORP", strProxyPw, 0},
        {"without a domain", "", strProxyPw, 0},
        {"a wrong proxy password", "CORP", strWrong, 4},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        auto args = LoginArgs("alice", m_strAlicePw);
        args.insert(args.end(), {"--proxy", strProxy, "--proxy-user", "pxuser",
                                 "--proxy-password-file", c.m_strProxyPw});
        // An empty domain means that the option is left out altogether, not that it is passed with
        // an empty value.
        if (!c.m_strDomain.empty()) args.insert(args.end(), {"--proxy-domain", c.m_strDomain});
        // `proxy` runs inside the login and prints the settings that login was given. The domain
        // must still be reported there, although it is not part of the name sent to the proxy.
        args.insert(args.end(), {"--", VEXOCUA_TOOL_BINARY, "--json", "proxy"});
        const CVexoCuaRun run = Tool(args);
        EXPECT_EQ(run.m_nExit, c.m_nExit) << run.m_strErr;
        if (c.m_nExit == 0) {
            const nlohmann::json proxy = nlohmann::json::parse(run.m_strOut);
            EXPECT_EQ(proxy["ProxyDomain"], c.m_strDomain);
            EXPECT_EQ(proxy["ProxyUserName"], "pxuser");
        } else {
            // A refusal by the proxy has a code of its own but the status 4 of an unreachable
            // service, since the login did not get through to it.
            EXPECT_EQ(run.m_strErr.rfind("EVX123 ", 0), 0u) << run.m_strErr;
        }
    }
    // Signals the whole group and waits for squid before the directory is removed, because its
    // configuration, logs and password file lie in there.
    kill(-nSquid, SIGTERM);
    waitpid(nSquid, nullptr, 0);
    EXPECT_TRUE(dir.Remove());
}

}  // namespace

#endif  // VEXOAUTHD_BINARY
