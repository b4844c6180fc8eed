/*
 * Runs a real vexo-authd on a store in a temporary directory and talks to it over HTTPS, for
 * end-to-end tests. The CService constructor builds up in order: settings, store, certificate,
 * server process, port, client. A failing step records a test failure and returns, leaving no
 * client, and Call then answers with an untouched CAnswer instead of crashing. CClientHome is the
 * other side: it points the client library's environment at a directory of its own and, through
 * UseService, at the running service.
 */
#include "VexoCUAEndToEndService.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUAProcess.h"

namespace vexocua::e2e {

const char* const kGroup = "Tenant A";
const char* const kAdmin = "admin";
const char* const kAdminPassword = "Adm1n-Secret!";

using vexocua::testkit::ReadFile;
using vexocua::testkit::Spawn;
using vexocua::testkit::WaitExit;
using vexocua::testkit::WriteFile;

CService::CService(const vexocua::testkit::CCertificateNames& names) {
    if (!m_dir.Made()) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    // A test store: cheap password hashes.
    WriteFile(m_dir.Path() + "/authd.conf",
              "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n");
    // The "-" makes init take the password from standard input, which Command feeds from its
    // second argument. The store must exist before serve is started on it below.
    if (Command({"init", "--group-name", kGroup, "--seats", "3", "--admin-name", kAdmin,
                 "--admin-password-file", "-"},
                std::string(kAdminPassword) + "\n") != 0) {
        ADD_FAILURE() << "vexo-authd init failed: " << ReadFile(m_dir.Path() + "/command.err");
        return;
    }
    if (!vexocua::testkit::MakeSelfSignedCertificate(CertPath(), m_dir.Path() + "/key.pem",
                                                     names)) {
        ADD_FAILURE() << "openssl could not make a certificate";
        return;
    }
    // Port 0 lets the system pick a free port, so that services can run side by side. The real
    // number comes back through the port file.
    m_pid =
        Spawn({VEXOAUTHD_BINARY, "serve", "--store", m_dir.Path() + "/store.db", "--config",
               m_dir.Path() + "/authd.conf", "--listen", "127.0.0.1", "--port", "0", "--port-file",
               m_dir.Path() + "/port", "--cert", CertPath(), "--key", m_dir.Path() + "/key.pem"},
              {"/dev/null", m_dir.Path() + "/serve.out", m_dir.Path() + "/serve.err"});
    if (m_pid <= 0) {
        ADD_FAILURE() << "cannot start vexo-authd";
        return;
    }
    m_nPort = vexocua::testkit::WaitForPortFile(m_dir.Path() + "/port", m_pid, 20);
    if (m_nPort == 0) {
        ADD_FAILURE() << "vexo-authd did not start: " << Log();
        return;
    }
    m_pClient = std::make_unique<httplib::SSLClient>("127.0.0.1", m_nPort);
    m_pClient->set_ca_cert_path(CertPath().c_str());
    m_pClient->enable_server_certificate_verification(true);
    m_pClient->set_read_timeout(30, 0);
}

CService::~CService() {
    Stop();
}

// Returns the exit code of the service, or -1 when none is running or it had to be killed. A
// second call, such as the destructor's after a test's own Stop, does nothing.
int CService::Stop() {
    if (m_pid <= 0) return -1;
    m_pClient.reset();
    kill(m_pid, SIGTERM);
    int nExit = WaitExit(m_pid, 30);
    // No exit within the wait after SIGTERM: the process is killed and reaped, while nExit keeps
    // -1 so that the caller can tell.
    if (nExit == -1) {
        kill(m_pid, SIGKILL);
        WaitExit(m_pid, 5);
    }
    // Once reaped, the process id may be given to another process, so it must not be signalled
    // again.
    m_pid = -1;
    return nExit;
}

std::string CService::Log() const {
    return ReadFile(m_dir.Path() + "/serve.err");
}

// Runs one vexo-authd command to its end on the same store and settings as the service. Every call
// uses the same command.in, command.out and command.err, so calls must not overlap, and
// command.err has to be read before the next one. Gives -1 when the process cannot be started.
int CService::Command(std::vector<std::string> rcArgs, const std::string& lpStdin) {
    rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
    rcArgs.insert(rcArgs.end(), {"--store", m_dir.Path() + "/store.db", "--config",
                                 m_dir.Path() + "/authd.conf"});
    WriteFile(m_dir.Path() + "/command.in", lpStdin);
    pid_t pid = Spawn(rcArgs, {m_dir.Path() + "/command.in", m_dir.Path() + "/command.out",
                               m_dir.Path() + "/command.err"});
    return pid <= 0 ? -1 : WaitExit(pid, 60);
}

void CService::AddUser(const std::string& lpName, const std::string& lpPassword,
                       const std::string& lpAuthority, bool bMustChange) {
    std::vector<std::string> rcArgs = {"add-user",    "--group",     kGroup,
                                       "--user-name", lpName,        "--password-file",
                                       "-",           "--authority", lpAuthority};
    if (bMustChange) rcArgs.push_back("--must-change");
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_EQ(0, Command(rcArgs, lpPassword + "\n")) << ReadFile(m_dir.Path() + "/command.err");
}

CAnswer CService::Call(const std::string& lpOperation, const json& body,
                       const std::string& lpToken) {
    CAnswer a;
    if (!m_pClient) return a;
    httplib::Headers headers;
    if (!lpToken.empty()) headers.emplace("Authorization", "Bearer " + lpToken);
    auto res =
        m_pClient->Post(("/v1/" + lpOperation).c_str(), headers, body.dump(), "application/json");
    // No HTTP response at all, as on a refused connection or a timeout: the status keeps its
    // default.
    if (!res) return a;
    a.m_nStatus = res->status;
    // With exceptions off, a body that is not JSON becomes a discarded value, and the status is
    // still there to check.
    a.m_body = json::parse(res->body, nullptr, false);
    return a;
}

CAnswer CService::Login(const std::string& lpUser, const std::string& lpPassword) {
    return Call("Login", {{"GroupName", kGroup},
                          {"UserName", lpUser},
                          {"Password", lpPassword},
                          {"ComputerName", "E2E-CHECK"}});
}

std::string CService::Token(const std::string& lpUser, const std::string& lpPassword) {
    CAnswer a = Login(lpUser, lpPassword);
    EXPECT_EQ(a.m_nStatus, 200) << a.m_body.dump();
    // After a failed login the token is empty, and Call then sends no Authorization header.
    return a.m_nStatus == 200 ? a.m_body.value("SessionToken", "") : "";
}

CClientHome::CClientHome(const char* lpPrefix) : m_home(std::string(lpPrefix) + "-") {
    if (!m_home.Made()) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    // Each variable stays set as long as its object in m_vcEnv lives, so the objects are kept
    // until the destructor.
    m_vcEnv.push_back(std::make_unique<CVexoCUAScopedEnv>("XDG_CONFIG_HOME",
                                                          (m_home.Path() + "/config").c_str()));
    m_vcEnv.push_back(
        std::make_unique<CVexoCUAScopedEnv>("XDG_STATE_HOME", (m_home.Path() + "/state").c_str()));
    m_vcEnv.push_back(
        std::make_unique<CVexoCUAScopedEnv>("XDG_CACHE_HOME", (m_home.Path() + "/cache").c_str()));
    m_vcEnv.push_back(std::make_unique<CVexoCUAScopedEnv>("VEXO_OEM_MODE", "1"));
    std::filesystem::create_directories(m_home.Path() + "/config/vexo");
    WriteFile(m_home.Path() + "/config/vexo/client.conf",
              "# end-to-end test client\n"
              "connect_timeout_seconds = 5\n"
              "timeout_seconds = 60\n"
              "cache_hash_memlimit_kib = 19456\n"
              "cache_hash_opslimit = 2\n"
              "cache_failed_login_delay_ms = 0\n");
}

CClientHome::~CClientHome() {
    // Runs before the members are destroyed, so the variables are let go while the directory they
    // name still exists.
    m_vcEnv.clear();
}

// Takes the address as it is now, so the service must already have its port. The two variables
// join the others in m_vcEnv and end with them.
void CClientHome::UseService(const CService& service) {
    m_vcEnv.push_back(
        std::make_unique<CVexoCUAScopedEnv>("VEXO_AUTH_SERVICE_URL", service.Url().c_str()));
    m_vcEnv.push_back(
        std::make_unique<CVexoCUAScopedEnv>("VEXO_AUTH_CA_BUNDLE", service.CertPath().c_str()));
}

}  // namespace vexocua::e2e
