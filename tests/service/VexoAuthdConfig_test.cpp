// The configuration file as the one source of what serve runs: the options
// over it, show-config's sources, check-config's verdicts, and the log's
// format on every line the service writes.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <sstream>

#include "VexoCUAFiles.h"
#include "VexoCUAProcess.h"

namespace vexoauthd::test {
namespace {

using vexocua::testkit::ReadFile;
using vexocua::testkit::Spawn;
using vexocua::testkit::WaitExit;
using vexocua::testkit::WaitForPortFile;
using vexocua::testkit::WriteFile;

const char* const kWeakHash =
    "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n";

// Splits with getline, so a final newline adds no empty entry and an empty text gives no lines. An
// empty line in the middle is kept, and the JSON test then rejects it as unparsable.
std::vector<std::string> Lines(const std::string& lpText) {
    std::vector<std::string> rc;
    std::istringstream in(lpText);
    for (std::string line; std::getline(in, line);) rc.push_back(line);
    return rc;
}

TEST(VexoAuthdConfig, TheFileAloneSaysWhatServeRunsAndTheCommandsRead) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string conf = d.Dir() + "/only.conf";
    // Line 4: the store; the address and plain HTTP on the lines after it.
    WriteFile(conf, std::string(kWeakHash) + "store = " + d.StorePath() +
                        "\nlisten = 127.0.0.1\nport = 0\ninsecure_http = true\nport_file = " +
                        d.Dir() + "/only.port\n");

    // This service is started directly and not through the harness, whose own instance passes
    // options that override its file. Only --config is given here, so the file is what gives it
    // its store, address and port.
    pid_t pid = Spawn({VEXOAUTHD_BINARY, "serve", "--config", conf},
                      {"/dev/null", d.Dir() + "/only.out", d.Dir() + "/only.err"});
    ASSERT_GT(pid, 0);
    int port = WaitForPortFile(d.Dir() + "/only.port", pid, 10);
    ASSERT_GT(port, 0) << ReadFile(d.Dir() + "/only.err");
    httplib::Client client("127.0.0.1", port);
    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(200, health->status);
    const std::string log = ReadFile(d.Dir() + "/only.err");
    EXPECT_NE(std::string::npos, log.find("configuration " + conf + "; argon2id")) << log;
    EXPECT_EQ(std::string::npos, log.find("overridden by the command line")) << log;
    // The harness's instance runs with options over its file, and says so.
    EXPECT_NE(std::string::npos,
              d.ServerLog().find(", overridden by the command line: --store (store), --listen "
                                 "(listen), --port (port), --insecure-http (insecure_http)"))
        << d.ServerLog();
    kill(pid, SIGTERM);
    EXPECT_EQ(0, WaitExit(pid, 20));

    // status and show-config read the same file the same way.
    std::string out, err;
    ASSERT_EQ(0, d.Run({"status", "--config", conf, "--json"}, &out, &err)) << err;
    // The harness's store path may carry a part after '?', which the commands leave out of what
    // they print. Without a '?' find gives npos and substr returns the whole path, so the
    // comparison holds either way.
    EXPECT_EQ(d.StorePath().substr(0, d.StorePath().find('?')), json::parse(out)["store"]);
    ASSERT_EQ(0, d.Run({"show-config", "--config", conf, "--port", "9", "--json"}, &out, &err))
        << err;
    json shown = json::parse(out);
    EXPECT_EQ(conf, shown["config"]);
    const json& s = shown["settings"];
    struct SCase {
        const char* key;
        std::string value;
        std::string source;
    };
    const SCase cases[] = {
        {"store", d.StorePath().substr(0, d.StorePath().find('?')), conf + ":4"},
        {"listen", "127.0.0.1", conf + ":5"},
        {"port", "9", "option --port"},
        {"insecure_http", "true", conf + ":7"},
        {"session_idle_timeout_seconds", "1800", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.value, s[c.key]["value"]);
        EXPECT_EQ(c.source, s[c.key]["source"]);
    }
    // The text form: one "key = value" a line, the source after it.
    ASSERT_EQ(0, d.Run({"show-config", "--config", conf}, &out, &err)) << err;
    bool found = false;
    for (const auto& line : Lines(out))
        found = found || (line.rfind("port = 0 ", 0) == 0 &&
                          line.find("# " + conf + ":6") != std::string::npos);
    EXPECT_TRUE(found) << out;
}

// Under systemd (Type=notify): READY=1 comes once the port is open, so that
// systemctl start returns when the service answers; STOPPING=1 at the drain.
TEST(VexoAuthdConfig, ReadyIsNotifiedOnceThePortIsOpen) {
    // The harness provides the directory and the store. Its own service is up before NOTIFY_SOCKET
    // is set, so its READY=1 cannot arrive on this test's socket.
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string socketPath = d.Dir() + "/notify";
    // On a datagram socket one recv returns one message, so READY=1 and STOPPING=1 can be read
    // apart. SOCK_CLOEXEC keeps the descriptor from being inherited by the spawned service.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // The socket must be bound before the service starts, or the service would find no receiver at
    // that path.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Without a limit a service that never notifies would hang the test. After 20 seconds recv
    // fails, receive() returns an empty string and the expectation on it fails.
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string conf = d.Dir() + "/notify.conf";
    WriteFile(conf, std::string(kWeakHash) + "store = " + d.StorePath() +
                        "\nport = 0\ninsecure_http = true\nport_file = " + d.Dir() +
                        "/notify.port\n");
    // The child takes the variable from this process's environment, so it is set just before Spawn
    // and removed straight after, which keeps processes started later from notifying this socket.
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    pid_t pid = Spawn({VEXOAUTHD_BINARY, "serve", "--config", conf},
                      {"/dev/null", d.Dir() + "/notify.out", d.Dir() + "/notify.err"});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_GT(pid, 0);
    auto receive = [fd] {
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    const std::string ready = receive();
    EXPECT_NE(std::string::npos, ready.find("READY=1")) << ready;
    // By then the port file is written and the port answers.
    const std::string port = ReadFile(d.Dir() + "/notify.port");
    ASSERT_FALSE(port.empty());
    httplib::Client client("127.0.0.1", std::stoi(port));
    auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(200, health->status);
    kill(pid, SIGTERM);
    // This takes the next datagram in the queue, so a message sent between READY=1 and STOPPING=1
    // would make it fail.
    EXPECT_NE(std::string::npos, receive().find("STOPPING=1"));
    EXPECT_EQ(0, WaitExit(pid, 20));
    close(fd);
}

TEST(VexoAuthdConfig, CheckConfigRefusesEachProblemNamingItsFileAndReason) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string dir = d.Dir();
    const std::string base = std::string(kWeakHash) + "store = " + d.StorePath() + "\n";
    struct SCase {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        int exit;
        std::string message;
    };
    const SCase cases[] = {
        {"plain HTTP on loopback", base + "insecure_http = true\n", {}, 0, "is valid"},
        {"an unknown key", base + "prot = 8443\n", {}, 2, ":5: unknown setting prot"},
        {"a bad port", base + "port = 70000\n", {}, 2, ":5: bad value for port"},
        {"a bad option",
         base + "insecure_http = true\n",
         {"--port", "x"},
         2,
         "bad value for --port: x"},
        {"no TLS pair", base, {}, 2, "TLS needs tls_certificate and tls_key"},
        {"an unreadable key",
         base + "tls_certificate = " + dir + "/none.pem\ntls_key = " + dir + "/none.pem\n",
         {},
         2,
         "cannot read the TLS certificate " + dir + "/none.pem: No such file or directory"},
        {"plain HTTP off loopback",
         base + "insecure_http = true\nlisten = 0.0.0.0\n",
         {},
         2,
         "plain HTTP is allowed on a loopback address only"},
        {"no store",
         std::string(kWeakHash) + "insecure_http = true\nstore = " + dir + "/no.db\n",
         {},
         2,
         "store " + dir + "/no.db does not exist (run vexo-authd init)"},
        {"the option over the file",
         base + "insecure_http = true\n",
         {"--store", dir + "/no.db"},
         2,
         "store " + dir + "/no.db does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir + "/check.conf", c.text);
        std::vector<std::string> args = {"check-config", "--config", dir + "/check.conf"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string out, err;
        EXPECT_EQ(c.exit, d.Run(args, &out, &err)) << out << err;
        EXPECT_NE(std::string::npos, (out + err).find(c.message)) << out << err;
    }
    std::string out, err;
    EXPECT_EQ(2, d.Run({"check-config", "--config", dir + "/missing.conf"}, &out, &err));
    EXPECT_NE(std::string::npos, err.find("cannot read the configuration file " + dir +
                                          "/missing.conf: No such file or directory"))
        << err;
}

TEST(VexoAuthdConfig, InJsonModeEveryLineOfBothStreamsParses) {
    CAuthd d("log_format = json");
    ASSERT_TRUE(d.Started());
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    EXPECT_EQ(401, d.Login(kAdmin, "wrong-password").m_nStatus);
    kill(d.Pid(), SIGHUP);
    // The signal is handled asynchronously; stopping before the reload is logged could end the
    // service without that line.
    EXPECT_TRUE(d.WaitForLog("reload"));
    EXPECT_EQ(0, d.Stop());
    const std::string out = ReadFile(d.Dir() + "/serve.out");
    const std::string err = ReadFile(d.Dir() + "/serve.err");
    for (const auto& [stream, text] : {std::pair{"stdout", out}, {"stderr", err}}) {
        SCOPED_TRACE(stream);
        EXPECT_FALSE(text.empty());
        for (const auto& line : Lines(text)) {
            // With exceptions turned off a broken line gives a discarded value, for which
            // is_object() is false, so contains is not reached and the failure prints the line.
            json j = json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object() && j.contains("time") && j.contains("level")) << line;
        }
    }
    // The port, for whoever started the service, and the stop.
    EXPECT_NE(std::string::npos, out.find("\"msg\":\"listening\"")) << out;
    EXPECT_NE(std::string::npos, err.find("vexo-authd: stopped")) << err;
}

}  // namespace
}  // namespace vexoauthd::test
