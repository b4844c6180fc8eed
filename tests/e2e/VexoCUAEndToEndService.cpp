#include "VexoCUAEndToEndService.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexocua::e2e {

const char* const kGroup = "Tenant A";
const char* const kAdmin = "admin";
const char* const kAdminPassword = "Adm1n-Secret!";

namespace {

std::string ReadFile(const std::string& lpPath) {
    std::ifstream in(lpPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& lpPath, const std::string& lpText) {
    std::ofstream(lpPath, std::ios::trunc) << lpText;
}

pid_t Spawn(const std::vector<std::string>& rcArgs, const std::string& lpStdin,
            const std::string& lpStdout, const std::string& lpStderr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, lpStdin.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, lpStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, lpStderr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (const auto& a : rcArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The exit code (128 + signal for a signal); -1 when it did not end in time.
int WaitExit(pid_t pid, int nSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace

CService::CService() {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "vexocua-e2e-authd-XXXXXX").string();
    if (!mkdtemp(strTemplate.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_strDir = strTemplate;
    // A test store: cheap password hashes.
    WriteFile(m_strDir + "/authd.conf",
              "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n");
    if (Command({"init", "--group-name", kGroup, "--seats", "3", "--admin-name", kAdmin,
                 "--admin-password-file", "-"},
                std::string(kAdminPassword) + "\n") != 0) {
        ADD_FAILURE() << "vexo-authd init failed: " << ReadFile(m_strDir + "/command.err");
        return;
    }
    const std::string strOpenssl =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        m_strDir + "/key.pem' -out '" + CertPath() + "' >/dev/null 2>&1";
    if (std::system(strOpenssl.c_str()) != 0) {
        ADD_FAILURE() << "openssl could not make a certificate";
        return;
    }
    m_pid = Spawn({VEXOAUTHD_BINARY, "serve", "--store", m_strDir + "/store.db", "--config",
                   m_strDir + "/authd.conf", "--listen", "127.0.0.1", "--port", "0", "--port-file",
                   m_strDir + "/port", "--cert", CertPath(), "--key", m_strDir + "/key.pem"},
                  "/dev/null", m_strDir + "/serve.out", m_strDir + "/serve.err");
    if (m_pid <= 0) {
        ADD_FAILURE() << "cannot start vexo-authd";
        return;
    }
    // The port file is written whole and renamed into place once it listens.
    for (int i = 0; i < 2000 && m_nPort == 0; ++i) {
        m_nPort = std::atoi(ReadFile(m_strDir + "/port").c_str());
        if (m_nPort != 0) break;
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    std::error_code ec;
    if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, ec);
}

int CService::Stop() {
    if (m_pid <= 0) return -1;
    m_pClient.reset();
    kill(m_pid, SIGTERM);
    int nExit = WaitExit(m_pid, 30);
    if (nExit == -1) {
        kill(m_pid, SIGKILL);
        WaitExit(m_pid, 5);
    }
    m_pid = -1;
    return nExit;
}

std::string CService::Log() const {
    return ReadFile(m_strDir + "/serve.err");
}

int CService::Command(std::vector<std::string> rcArgs, const std::string& lpStdin) {
    rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
    rcArgs.insert(rcArgs.end(),
                  {"--store", m_strDir + "/store.db", "--config", m_strDir + "/authd.conf"});
    WriteFile(m_strDir + "/command.in", lpStdin);
    pid_t pid = Spawn(rcArgs, m_strDir + "/command.in", m_strDir + "/command.out",
                      m_strDir + "/command.err");
    return pid <= 0 ? -1 : WaitExit(pid, 60);
}

void CService::AddUser(const std::string& lpName, const std::string& lpPassword,
                       const std::string& lpAuthority, bool bMustChange) {
    std::vector<std::string> rcArgs = {"add-user",    "--group",     kGroup,
                                       "--user-name", lpName,        "--password-file",
                                       "-",           "--authority", lpAuthority};
    if (bMustChange) rcArgs.push_back("--must-change");
    ASSERT_EQ(0, Command(rcArgs, lpPassword + "\n")) << ReadFile(m_strDir + "/command.err");
}

CAnswer CService::Call(const std::string& lpOperation, const json& body,
                       const std::string& lpToken) {
    CAnswer a;
    if (!m_pClient) return a;
    httplib::Headers headers;
    if (!lpToken.empty()) headers.emplace("Authorization", "Bearer " + lpToken);
    auto res =
        m_pClient->Post(("/v1/" + lpOperation).c_str(), headers, body.dump(), "application/json");
    if (!res) return a;
    a.m_nStatus = res->status;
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
    return a.m_nStatus == 200 ? a.m_body.value("SessionToken", "") : "";
}

json FindByName(const json& list, const std::string& lpName) {
    if (!list.is_array()) return json();
    for (const auto& e : list)
        if (e.value("UserName", "") == lpName) return e;
    return json();
}

}  // namespace vexocua::e2e
