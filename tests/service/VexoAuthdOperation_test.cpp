// Operation of vexo-authd: TLS, start-up refusals, clean shutdown, the request
// log, and malformed requests.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawn below gets it so that the child
// inherits this process's environment.
extern char** environ;

namespace vexoauthd::test {
namespace {

TEST(VexoAuthdOperation, ServesOverTlsWithAVerifiedCertificate) {
    CAuthd d("", /*bTls=*/true);
    ASSERT_TRUE(d.Started());
    CAnswer a = d.Login(kAdmin, kAdminPassword);
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    EXPECT_EQ(200, d.Call("CheckLogin", json::object(), a.m_body["SessionToken"]).m_nStatus);
    // Plain HTTP to the TLS port gets no answer.
    httplib::Client plain("127.0.0.1", d.Port());
    // Caps the wait for data at 5 seconds, so a server that stays silent while it waits for a TLS
    // handshake fails the call instead of stalling the test.
    plain.set_read_timeout(5, 0);
    auto res = plain.Post("/v1/CheckLogin", "{}", "application/json");
    // An httplib result is false when no HTTP response came at all; a bare 400 is the other
    // accepted outcome.
    EXPECT_TRUE(!res || res->status == 400);
}

// The started service supplies a directory and an existing store. A refused start shows as exit
// status 2, which also tells it apart from a crash by signal.
TEST(VexoAuthdOperation, RefusesUnsafeStarts) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    struct {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"plain HTTP off loopback",
         {"serve", "--listen", "0.0.0.0", "--port", "0", "--insecure-http"}},
        {"TLS without a certificate", {"serve", "--listen", "127.0.0.1", "--port", "0"}},
    };
    // Port 0 lets the system pick a free port, so a busy port cannot be what fails. The first case
    // listens beyond loopback; the second stays on loopback but has neither a certificate nor
    // --insecure-http.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(2, d.Command(c.args));
    }
    // A hash cost under the minimum is refused without the test switch.
    std::string strong = d.Dir() + "/strong.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child reads it.
    std::ofstream(strong) << "hash_memory_kib = 1024\nhash_iterations = 1\n";
    std::vector<std::string> args = {VEXOAUTHD_BINARY, "serve",    "--store",
                                     d.StorePath(),    "--config", strong,
                                     "--port",         "0",        "--insecure-http"};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
    // The array has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawn returns an error number and may leave pid unset on failure, so the test must
    // stop here rather than wait for an undefined process.
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, hence this check before it.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
    // init never overwrites a store.
    EXPECT_EQ(2, d.Command({"init", "--group-name", "again", "--admin-password-file", "-"}, nullptr,
                           "Adm1n-Secret!\n"));
    // A weak first password is refused.
    std::string fresh = d.Dir() + "/fresh.db";
    EXPECT_NE(
        0, d.Command({"init", "--group-name", "g", "--admin-password-file", "-", "--store", fresh},
                     nullptr, "short\n"));
    // The refusal must come before the store file is created, or must remove it again, so that a
    // later init can use the same path.
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST(VexoAuthdOperation, SigtermStopsCleanlyAndTheStoreStaysUsable) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    ASSERT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    // Stop yields the service's exit status. The two commands after it run with the service gone,
    // so they show that the store can still be opened, read and changed.
    EXPECT_EQ(0, d.Stop());
    std::string out;
    EXPECT_EQ(0, d.Command({"outbox"}, &out));
    EXPECT_EQ(0, d.Command({"maintenance", "off"}));
}

// A request whose body is still arriving when SIGTERM comes is answered
// before the service exits.
TEST(VexoAuthdOperation, SigtermFinishesTheRequestInFlight) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    // A raw socket lets the test send half a body and pause, which the HTTP client's single Post
    // call does not offer.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // With MSG_NOSIGNAL a connection closed by the server makes send return -1; otherwise SIGPIPE
    // would kill the whole test process.
    auto send = [&](const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); };
    auto receive = [&] {
        std::string got;
        char buf[4096];
        // An answer may arrive in several pieces. Reading stops once the blank line after the
        // headers and a closing brace of the JSON body are both there, or when recv reports a
        // close or an error. Waiting for a close alone would not do, since the connection stays
        // open between requests.
        while (got.find("\r\n\r\n") == std::string::npos || got.find('}') == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    // A first request makes sure that a worker holds this connection.
    ASSERT_GT(send("POST /v1/CheckLogin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"), 0);
    // Reading this answer also empties the socket, so the second receive cannot mistake it for the
    // login's answer.
    EXPECT_NE(std::string::npos, receive().find("EOWCC_NOT_LOGIN"));
    std::string body = json{
        {"GroupName", kGroup},
        {"UserName", kAdmin},
        {"Password", kAdminPassword},
        {"ComputerName",
         "PC-1"}}.dump();
    // Content-Length announces the whole body although only 10 bytes follow at first: for a body
    // of 90 bytes the server still waits for 80.
    std::string head =
        "POST /v1/Login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_GT(send(head + body.substr(0, 10)), 0);
    // Gives the worker time to read the headers and begin waiting for the rest of the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stop waits for the service to exit, and the service has to wait for the rest of the body,
    // which this thread sends. Called directly here, it would block the send that it depends on.
    std::thread stopper([&] { EXPECT_EQ(0, d.Stop()); });
    // Lets the signal arrive first. Without this pause the request could be complete before the
    // stop begins, and the test would no longer cover a request in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GT(send(body.substr(10)), 0);
    std::string answer = receive();
    EXPECT_NE(std::string::npos, answer.find("HTTP/1.1 200")) << answer;
    EXPECT_NE(std::string::npos, answer.find("SessionToken"));
    // The thread uses d by reference, and destroying a thread that was not joined ends the
    // process.
    stopper.join();
    close(fd);
}

TEST(VexoAuthdOperation, RequestLogHoldsNoSecrets) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    CAnswer a = d.Login(kAdmin, kAdminPassword);
    ASSERT_EQ(200, a.m_nStatus);
    std::string token = a.m_body["SessionToken"];
    // The key is sent as a request argument, so a log that copied request bodies would be caught
    // below.
    d.Call("GetUserListWithLoginState", {{"EncryptionKey", a.m_body["EncryptionKey"]}}, token);
    d.Login(kAdmin, "Wrong-Guess-1");
    // The log is read only after the service has ended, when no more lines can be added.
    d.Stop();
    std::string log = d.ServerLog();
    // These three checks prove that the requests were logged; with an empty log the search for
    // secrets would pass without showing anything.
    EXPECT_NE(std::string::npos, log.find("op=Login status=200 code=OK"));
    EXPECT_NE(std::string::npos, log.find("op=Login status=401 code=EOWCC_INVALID_PASSWORD"));
    EXPECT_NE(std::string::npos, log.find("op=GetUserListWithLoginState"));
    for (std::string secret : {std::string(kAdminPassword), std::string("Wrong-Guess-1"), token,
                               a.m_body["EncryptionKey"].get<std::string>(),
                               a.m_body["ProductEncryptionKey"].get<std::string>()}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, log.find(secret));
    }
}

TEST(VexoAuthdOperation, MalformedRequestsAreRefusedWithCodes) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    httplib::Client c("127.0.0.1", d.Port());
    // The first three bodies fail by form: no JSON, no object, a number for a name. The fourth
    // lacks ComputerName, while the fifth has all four fields but an empty group name and so gets
    // a code of its own. The last two name an unknown request and an unknown version.
    struct {
        const char* path;
        const char* body;
        int status;
        const char* code;
    } cases[] = {
        {"/v1/Login", "{not json", 400, "EOWCC_INVALID_DATA"},
        {"/v1/Login", "[1,2]", 400, "EOWCC_INVALID_DATA"},
        {"/v1/Login", "{\"GroupName\":7}", 400, "EOWCC_INVALID_DATA"},
        {"/v1/Login", "{\"GroupName\":\"Tenant A\",\"UserName\":\"admin\",\"Password\":\"x\"}", 400,
         "EOWCC_INVALID_DATA"},
        {"/v1/Login",
         "{\"GroupName\":\"\",\"UserName\":\"a\",\"Password\":\"x\",\"ComputerName\":\"c\"}", 400,
         "EOWCC_INVALID_GROUPNAME_DATA"},
        {"/v1/NoSuchRequest", "{}", 404, "EOWCOM_UNEXPECT_ERROR"},
        {"/v2/Login", "{}", 404, "EOWCOM_UNEXPECT_ERROR"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + k.body);
        auto res = c.Post(k.path, k.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(k.status, res->status);
        // The false argument makes parse return a discarded value on bad JSON instead of throwing;
        // the lookups below need an object.
        json b = json::parse(res->body, nullptr, false);
        EXPECT_EQ(k.code, b.value("code", ""));
        EXPECT_FALSE(b.value("message", "").empty());
    }
    // A path of the protocol with another method is refused as a method.
    auto get = c.Get("/v1/Login");
    ASSERT_TRUE(get);
    EXPECT_EQ(405, get->status);
    EXPECT_EQ("POST", get->get_header_value("Allow"));
}

}  // namespace
}  // namespace vexoauthd::test
