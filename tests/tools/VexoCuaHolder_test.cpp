// The login holder with stand-in login operations: it ends the login when
// COMMAND ends, on a logout request over its socket, on a signal, and when a
// check finds the login gone, and only then; exactly once.
#include "VexoCUATempDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "VexoCuaHolder.h"

namespace {

// The operations handed to the holder are counting fakes, so each test judges VexoCuaHold by its
// return value, the two counters and the error text. Tests that talk to the holder while it runs
// put VexoCuaHold on a second thread and use Ask from the test's own; the others call it directly,
// because the command, a signal or a check ends it.
class VexoCuaHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path would turn the socket name into "/holder.sock" in the root directory, so
        // the test stops here.
        ASSERT_NE(m_dir.Path(), "");
        m_strSocket = m_dir.Path() + "/holder.sock";
        std::string strError;
        // This has to come before a test sends SIGTERM or SIGINT to its own process, as the
        // default action of either would end the whole test program.
        ASSERT_TRUE(VexoCuaPrepareSignals(strError)) << strError;
        m_ops.m_fnLogout = [this]() {
            ++m_nLogouts;
            return Ok();
        };
        m_ops.m_fnCheck = [this]() {
            // The answer is read at the time of the call, so a test may change m_checkAnswer after
            // SetUp. It is a plain field without a lock, so change it before the holder thread
            // starts.
            ++m_nChecks;
            return m_checkAnswer;
        };
    }
    void TearDown() override { ASSERT_TRUE(m_dir.Remove()); }
    static CVexoCuaError Ok() {
        CVexoCuaError ok;
        ok.m_nExit = VEXOCUA_EXIT_OK;
        return ok;
    }
    // A failed start is recorded but does not stop the test. The child runs from this moment, so
    // it can end before VexoCuaHold is even called.
    pid_t Spawn(const std::string& strScript) {
        pid_t nChild = -1;
        int nExit = 0;
        std::string strError;
        EXPECT_TRUE(VexoCuaSpawn({"/bin/sh", "-c", strScript}, nChild, nExit, strError))
            << strError;
        return nChild;
    }
    // Waits (bounded) until the file exists.
    bool WaitForFile(const std::string& strPath) {
        // 1000 rounds of 10 ms give the file about ten seconds to appear.
        for (int i = 0; i < 1000; ++i) {
            if (access(strPath.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Gives one result for both layers: a request that got no reply comes back as
    // VEXOCUA_EXIT_FAILURE with the transport's message, and otherwise the reply line is decoded
    // into the outcome it carries. *pReply is written only when a reply arrived. bNoHolder is
    // dropped here, so a test that needs it calls VexoCuaAskHolder itself.
    CVexoCuaError Ask(const std::string& strRequest, std::string* pReply = nullptr) {
        std::string strReply, strError;
        bool bNoHolder = false;
        CVexoCuaError result;
        result.m_nExit = VEXOCUA_EXIT_FAILURE;
        // The holder thread may not have reached its loop yet: the socket
        // already listens, so the request simply waits in the backlog.
        if (!VexoCuaAskHolder(m_strSocket, strRequest, strReply, bNoHolder, strError)) {
            result.m_strMessage = strError;
            return result;
        }
        if (pReply) *pReply = strReply;
        return VexoCuaErrorFromReply(strReply);
    }

    // The socket path is built from this directory and must fit into sun_path, which holds 108
    // bytes on Linux including the final zero, so keep the base and the prefix short.
    vexocua::testkit::CTempDir m_dir{"vexocua-hold-", "/tmp"};
    std::string m_strSocket;
    CVexoCuaHoldOps m_ops;
    // Atomic because the holder thread counts while the test thread reads.
    std::atomic<int> m_nLogouts{0};
    std::atomic<int> m_nChecks{0};
    CVexoCuaError m_checkAnswer = Ok();
    // A plain stream that the holder may write to, so read it only after VexoCuaHold has returned.
    std::ostringstream m_err;
};

TEST_F(VexoCuaHolderTest, CommandEndEndsTheLoginWithTheCommandsStatus) {
    // The script exits with 7 only if the variable equals this process's pid, and with 1
    // otherwise, so the single status 7 proves both the environment and the passing on of the
    // status.
    const std::string strPid = std::to_string(getpid());
    // The command sees who holds its login.
    const pid_t nChild = Spawn("[ \"$VEXOCUA_HOLDER_PID\" = " + strPid + " ] && exit 7 || exit 1");
    CVexoCuaControlServer server;
    std::string strError;
    ASSERT_TRUE(server.Open(m_strSocket, strError)) << strError;
    CVexoCuaHoldSettings settings;
    settings.m_nChild = nChild;
    EXPECT_EQ(VexoCuaHold(settings, m_ops, server, m_err), 7);
    EXPECT_EQ(m_nLogouts, 1);
    // The socket goes with the login.
    EXPECT_NE(access(m_strSocket.c_str(), F_OK), 0);
}

TEST_F(VexoCuaHolderTest, CommandKilledBySignalGives128PlusSignal) {
    // The server is never opened here: a hold without a control socket must still wait for its
    // command and log out.
    CVexoCuaControlServer server;
    CVexoCuaHoldSettings settings;
    // $$ is the shell's own pid, so the command dies by signal 9 and the expected status is 128 +
    // 9 = 137.
    settings.m_nChild = Spawn("kill -KILL $$");
    EXPECT_EQ(VexoCuaHold(settings, m_ops, server, m_err), 128 + SIGKILL);
    EXPECT_EQ(m_nLogouts, 1);
}

TEST_F(VexoCuaHolderTest, CommandThatCannotStart) {
    pid_t nChild = -1;
    int nExit = 0;
    std::string strError;
    EXPECT_FALSE(VexoCuaSpawn({m_dir.Path() + "/no-such-program"}, nChild, nExit, strError));
    // The shell's convention: 127 for a program that is not found, 126 for one that is found but
    // cannot be run.
    EXPECT_EQ(nExit, 127);
    EXPECT_NE(strError.find("no-such-program"), std::string::npos);
    const std::string strPlain = m_dir.Path() + "/not-executable";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // spawn. It is created without execute permission, which is what makes the start fail.
    std::ofstream(strPlain) << "#!/bin/sh\n";
    EXPECT_FALSE(VexoCuaSpawn({strPlain}, nChild, nExit, strError));
    EXPECT_EQ(nExit, 126);
}

TEST_F(VexoCuaHolderTest, LogoutRequestEndsABackgroundHolder) {
    CVexoCuaControlServer server;
    std::string strError;
    ASSERT_TRUE(server.Open(m_strSocket, strError)) << strError;
    int nHoldExit = -1;
    std::thread holder([&]() {
        // No command and no check interval are set, so the logout request is what ends this hold.
        CVexoCuaHoldSettings settings;
        nHoldExit = VexoCuaHold(settings, m_ops, server, m_err);
    });
    std::string strReply;
    // Neither ping nor the unknown request may end the hold: the logout after them is still
    // answered. The holder is a thread of this process, hence getpid() in the reply.
    EXPECT_EQ(Ask("ping", &strReply).m_nExit, VEXOCUA_EXIT_OK);
    EXPECT_EQ(strReply, "ok " + std::to_string(getpid()));
    EXPECT_EQ(Ask("frobnicate").m_nExit, VEXOCUA_EXIT_USAGE);
    EXPECT_EQ(Ask("logout").m_nExit, VEXOCUA_EXIT_OK);
    // nHoldExit is written by the other thread and may be read only after the join.
    holder.join();
    EXPECT_EQ(nHoldExit, VEXOCUA_EXIT_OK);
    EXPECT_EQ(m_nLogouts, 1);
    // Nobody listens any more: a later logout finds no holder.
    std::string strError2;
    bool bNoHolder = false;
    EXPECT_FALSE(VexoCuaAskHolder(m_strSocket, "logout", strReply, bNoHolder, strError2));
    EXPECT_TRUE(bNoHolder);
}

TEST_F(VexoCuaHolderTest, LogoutFailureReachesTheAsker) {
    // Replaces the fake from SetUp before the holder thread starts. The hold still ends after this
    // failure, otherwise the join below would never return.
    m_ops.m_fnLogout = [this]() {
        ++m_nLogouts;
        return CVexoCuaError{"EVX124", "インターネットへの接続に失敗しました。",
                             VEXOCUA_EXIT_UNREACHABLE};
    };
    CVexoCuaControlServer server;
    std::string strError;
    ASSERT_TRUE(server.Open(m_strSocket, strError)) << strError;
    std::thread holder([&]() {
        CVexoCuaHoldSettings settings;
        VexoCuaHold(settings, m_ops, server, m_err);
    });
    const CVexoCuaError result = Ask("logout");
    holder.join();
    EXPECT_EQ(result.m_nExit, VEXOCUA_EXIT_UNREACHABLE);
    EXPECT_EQ(result.m_strCode, "EVX124");
    EXPECT_EQ(m_nLogouts, 1);
}

TEST_F(VexoCuaHolderTest, LogoutWhileTheCommandRunsKeepsWaitingForIt) {
    CVexoCuaControlServer server;
    std::string strError;
    ASSERT_TRUE(server.Open(m_strSocket, strError)) << strError;
    const std::string strGo = m_dir.Path() + "/go";
    CVexoCuaHoldSettings settings;
    // The command polls for the file every 20 ms, and the file is created only after the logout
    // was answered. The reply therefore cannot wait for the end of the command, or both sides
    // would wait for ever.
    settings.m_nChild = Spawn("while [ ! -e '" + strGo + "' ]; do sleep 0.02; done; exit 3");
    int nHoldExit = -1;
    std::thread holder([&]() { nHoldExit = VexoCuaHold(settings, m_ops, server, m_err); });
    EXPECT_EQ(Ask("logout").m_nExit, VEXOCUA_EXIT_OK);
    // The count is already 1 when the reply is in, so the logout runs before the asker is
    // answered.
    EXPECT_EQ(m_nLogouts, 1);
    std::ofstream(strGo) << "";
    holder.join();
    EXPECT_EQ(nHoldExit, 3);
    EXPECT_EQ(m_nLogouts, 1);  // not again when the command ends
}

TEST_F(VexoCuaHolderTest, SignalFromAProcessEndsTheLoginAndReachesTheCommand) {
    CVexoCuaControlServer server;
    const std::string strReady = m_dir.Path() + "/ready";
    CVexoCuaHoldSettings settings;
    // The ready file is written after the trap is set. Without waiting for it, SIGTERM could reach
    // the shell too early and give 128 + 15 = 143 instead of 9.
    settings.m_nChild =
        Spawn("trap 'exit 9' TERM; : > '" + strReady + "'; while :; do sleep 0.02; done");
    ASSERT_TRUE(WaitForFile(strReady));
    // The signal goes to the test process, not to the child, and before the hold begins. It must
    // be kept until VexoCuaHold takes it and passes it on, as only the trap yields 9.
    kill(getpid(), SIGTERM);
    EXPECT_EQ(VexoCuaHold(settings, m_ops, server, m_err), 9);
    EXPECT_EQ(m_nLogouts, 1);
}

TEST_F(VexoCuaHolderTest, CheckThatFindsTheLoginGoneEndsIt) {
    m_checkAnswer = {"EVX110", "ログインされていません。", VEXOCUA_EXIT_NOT_LOGGED_IN};
    CVexoCuaControlServer server;
    CVexoCuaHoldSettings settings;
    settings.m_nCheckSeconds = 1;
    // A login found gone is a normal end, so the status is OK and not that of the check. The
    // logout operation still runs once, and no second check follows.
    EXPECT_EQ(VexoCuaHold(settings, m_ops, server, m_err), VEXOCUA_EXIT_OK);
    EXPECT_EQ(m_nChecks, 1);
    EXPECT_EQ(m_nLogouts, 1);
    EXPECT_NE(m_err.str().find("the login has ended: EVX110"), std::string::npos);
}

TEST_F(VexoCuaHolderTest, NetworkFailureOfACheckKeepsTheLogin) {
    m_checkAnswer = {"EVX124", "インターネットへの接続に失敗しました。", VEXOCUA_EXIT_UNREACHABLE};
    CVexoCuaControlServer server;
    std::string strError;
    ASSERT_TRUE(server.Open(m_strSocket, strError)) << strError;
    std::thread holder([&]() {
        CVexoCuaHoldSettings settings;
        settings.m_nCheckSeconds = 1;
        VexoCuaHold(settings, m_ops, server, m_err);
    });
    // Waiting for a second check shows that the hold went on after the first failure. With one
    // check a second this takes about two seconds, and the loop gives up after about ten.
    for (int i = 0; i < 1000 && m_nChecks < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(m_nChecks, 2);
    EXPECT_EQ(m_nLogouts, 0);
    EXPECT_EQ(Ask("logout").m_nExit, VEXOCUA_EXIT_OK);
    holder.join();
    EXPECT_EQ(m_nLogouts, 1);
}

TEST_F(VexoCuaHolderTest, OneHolderPerSocket) {
    CVexoCuaControlServer first, second;
    std::string strError;
    ASSERT_TRUE(first.Open(m_strSocket, strError)) << strError;
    // The first one listens (its backlog answers the probe only when it is
    // served, so serve it from a thread).
    std::thread serve([&]() {
        // Stands in for the holder's loop: it answers one request in the form of a ping reply, so
        // that the second Open finds a live owner and must leave the socket alone.
        for (int i = 0; i < 1000; ++i) {
            int nClient = -1;
            std::string strRequest;
            if (first.Accept(nClient, strRequest)) {
                CVexoCuaControlServer::Reply(nClient, "ok 1");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_FALSE(second.Open(m_strSocket, strError));
    EXPECT_NE(strError.find("another vexocua"), std::string::npos);
    serve.join();
    first.Close();
    EXPECT_NE(access(m_strSocket.c_str(), F_OK), 0);
}

TEST_F(VexoCuaHolderTest, SocketLeftByADeadHolderIsReplaced) {
    // A socket file whose listener is gone, as after a kill -9.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, m_strSocket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the descriptor does not remove the file that bind created, so the path exists but
    // nothing accepts connections on it.
    close(fd);
    CVexoCuaControlServer server;
    std::string strError;
    EXPECT_TRUE(server.Open(m_strSocket, strError)) << strError;
    struct stat st {};
    ASSERT_EQ(lstat(m_strSocket.c_str(), &st), 0);
    // The mask 0077 covers the group's and others' bits: 0600 gives 0, while 0755 would give 0055.
    EXPECT_EQ(st.st_mode & 0077, 0u);  // for the user only
}

TEST_F(VexoCuaHolderTest, SocketOnlyInAPrivateDirectory) {
    // Mode 0755 lets other users into the directory, and Open must then refuse whatever the
    // socket's own mode would be.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    CVexoCuaControlServer server;
    std::string strError;
    EXPECT_FALSE(server.Open(m_strSocket, strError));
    EXPECT_NE(strError.find("not private"), std::string::npos);
    const std::string strLong = m_dir.Path() + "/" + std::string(120, 'x');
    EXPECT_FALSE(server.Open(strLong, strError));
}

TEST(VexoCuaHolderWait, ExitStatusOfAWaitStatus) {
    EXPECT_EQ(VexoCuaExitOfWaitStatus(0), 0);
    // In a Linux wait status the exit code sits in bits 8 to 15 and the signal in the low seven
    // bits: 3 << 8 is 768 and gives 3, a bare 15 gives 143.
    EXPECT_EQ(VexoCuaExitOfWaitStatus(3 << 8), 3);
    EXPECT_EQ(VexoCuaExitOfWaitStatus(SIGTERM), 128 + SIGTERM);
}

TEST(VexoCuaHolderPath, SessionDirectoryFollowsTheRuntimeDirectory) {
    const char* lpSaved = getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv and unsetenv below may invalidate the pointer. After that
    // lpSaved only tells whether the variable was set, so an empty value is restored as well.
    const std::string strSaved = lpSaved ? lpSaved : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(VexoCuaSessionDir(), "/run/user/4242");
    EXPECT_EQ(VexoCuaControlSocketPath(), "/run/user/4242/vexocua-holder.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(VexoCuaSessionDir(), "/dev/shm/vexoafx-" + std::to_string(geteuid()));
    if (lpSaved) setenv("XDG_RUNTIME_DIR", strSaved.c_str(), 1);
}

}  // namespace

namespace {

TEST(VexoCuaHolderSignals, TerminationBeforeTheHoldIsTakenOnce) {
    std::string strError;
    ASSERT_TRUE(VexoCuaPrepareSignals(strError)) << strError;
    // A signal stays noted for the whole process until it is taken, so a leftover would spoil the
    // zero expected next.
    VexoCuaTakeTerminationSignal();  // whatever an earlier test left
    EXPECT_EQ(VexoCuaTakeTerminationSignal(), 0);
    // The end of a child is not a request to terminate, so it must not be reported here.
    kill(getpid(), SIGCHLD);
    EXPECT_EQ(VexoCuaTakeTerminationSignal(), 0);
    kill(getpid(), SIGINT);
    EXPECT_EQ(VexoCuaTakeTerminationSignal(), SIGINT);
    EXPECT_EQ(VexoCuaTakeTerminationSignal(), 0);
}

}  // namespace
