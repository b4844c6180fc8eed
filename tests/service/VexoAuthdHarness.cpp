/*
 * Runs a real server binary as a child process against its own temporary directory and store, and
 * gives tests HTTP clients, direct SQL and command-line access to it. Construction prepares the
 * config and store, runs init, then starts the server, which writes its chosen port to a file that
 * the harness reads before it builds a client. Server, admin commands and SQL share one store
 * path, so a change made through one can be observed through another. A second set of helpers
 * drives a shell script that acts as an identity provider and returns signed responses. Most
 * failures are recorded as test failures where they occur, not thrown.
 */
#include "VexoAuthdHarness.h"

#include "VexoAuthdPgCluster.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUAProcess.h"

namespace vexoauthd::test {

const char* const kGroup = "Tenant A";
const char* const kAdmin = "admin";
const char* const kAdminPassword = "Adm1n-Secret!";

using vexocua::testkit::ReadFile;
using vexocua::testkit::Spawn;
using vexocua::testkit::WaitExit;
using vexocua::testkit::WriteFile;

// The order matters: Command needs m_strStore and m_strConfig, init needs the password file, and
// StartServer needs the certificate files when TLS is on. Each failed step records a test failure
// and returns, so the object can exist without a running server.
CAuthd::CAuthd(const std::string& lpExtraConfig, bool bTls) : m_bTls(bTls) {
    if (!m_dir.Made()) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_strConfig = m_dir.Path() + "/authd.conf";
    if (UsePostgres()) {
        std::string error;
        m_strStore = CreateTestDatabase(error);
        // An empty store string is the failure signal here, with the reason in error.
        if (m_strStore.empty()) {
            ADD_FAILURE() << "no test database: " << error;
            return;
        }
    } else {
        m_strStore = m_dir.Path() + "/store.db";
    }
    // lpExtraConfig goes after the defaults and may hold several lines; the added newline ends its
    // last line. The minimal hash cost keeps each password check in a test quick.
    WriteFile(m_strConfig,
              "# test store: cheap hashes\nhash_allow_weak_for_tests = true\nhash_memory_kib = 64\n"
              "hash_iterations = 1\n" +
                  lpExtraConfig + "\n");
    WriteFile(m_dir.Path() + "/admin.pw", std::string(kAdminPassword) + "\n");
    int rc = Command({"init", "--group-name", kGroup, "--seats", "3", "--admin-name", kAdmin,
                      "--admin-password-file", m_dir.Path() + "/admin.pw"});
    if (rc != 0) {
        ADD_FAILURE() << "init failed: " << ReadFile(m_dir.Path() + "/command.err");
        return;
    }
    if (bTls) {
        if (!vexocua::testkit::MakeSelfSignedCertificate(m_dir.Path() + "/cert.pem",
                                                         m_dir.Path() + "/key.pem")) {
            ADD_FAILURE() << "openssl could not make a certificate";
            return;
        }
    }
    StartServer();
}

// Starts another server on an existing store without running init again. The config path still
// points into the directory of first, so that file must remain as long as this object can start a
// server or run a command.
CAuthd::CAuthd(CPeerTag, const CAuthd& first, const std::string& lpStore) : m_bTls(first.m_bTls) {
    if (!m_dir.Made()) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_strStore = lpStore;
    m_strConfig = first.m_strConfig;
    // Ownership stays elsewhere: the destructor must not drop a database that another instance may
    // still be using.
    m_bOwnsStore = false;
    // StartServer and CertPath look in this object's own directory, so the pair is copied there.
    // Both servers then present the same certificate.
    if (m_bTls) {
        std::filesystem::copy_file(first.CertPath(), CertPath());
        std::filesystem::copy_file(first.m_dir.Path() + "/key.pem", m_dir.Path() + "/key.pem");
    }
    StartServer();
}

std::unique_ptr<CAuthd> CAuthd::Peer(const CAuthd& first) {
    return std::unique_ptr<CAuthd>(new CAuthd(CPeerTag{}, first, first.m_strStore));
}

std::unique_ptr<CAuthd> CAuthd::OnStore(const CAuthd& first, const std::string& lpStore) {
    return std::unique_ptr<CAuthd>(new CAuthd(CPeerTag{}, first, lpStore));
}

bool CAuthd::OnPostgres() const {
    // Starting the reverse search at position 0 allows a match only there, which makes this a
    // prefix test.
    return m_strStore.rfind("postgresql://", 0) == 0;
}

// On the SQLite path an empty result means success and other text is the error. The statement goes
// straight to the store, past the server, which may be running at the time.
std::string CAuthd::ExecSql(const std::string& lpSql) {
    if (OnPostgres()) return ExecOnDatabase(m_strStore, lpSql);
    sqlite3* db = nullptr;
    if (sqlite3_open(m_strStore.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, so it still has to be
        // closed; closing a null handle does nothing.
        sqlite3_close(db);
        return "cannot open " + m_strStore;
    }
    // The server can hold a lock on the same file, so wait up to 10 seconds before giving up with
    // a busy error.
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    std::string e;
    if (sqlite3_exec(db, lpSql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        e = err ? err : "sqlite3_exec failed";
    // The message was copied into e above, so it can be released here; freeing null is harmless.
    sqlite3_free(err);
    sqlite3_close(db);
    return e;
}

bool CAuthd::StartServer() {
    m_nPort = 0;
    // A port file left from the previous run would be taken for the new server's port, so it has
    // to go before the process starts.
    std::remove((m_dir.Path() + "/port").c_str());
    // Port 0 leaves the choice of a free port to the system, so several servers can run side by
    // side. The real number comes back through the port file.
    std::vector<std::string> args = {
        VEXOAUTHD_BINARY, "serve",     "--store",     m_strStore,
        "--config",       m_strConfig, "--listen",    "127.0.0.1",
        "--port",         "0",         "--port-file", m_dir.Path() + "/port"};
    if (m_bTls)
        args.insert(args.end(),
                    {"--cert", m_dir.Path() + "/cert.pem", "--key", m_dir.Path() + "/key.pem"});
    else
        args.push_back("--insecure-http");
    m_pid = Spawn(args, {"/dev/null", m_dir.Path() + "/serve.out", m_dir.Path() + "/serve.err"});
    if (m_pid <= 0) {
        ADD_FAILURE() << "cannot start vexo-authd";
        return false;
    }
    m_nPort = vexocua::testkit::WaitForPortFile(m_dir.Path() + "/port", m_pid, 10);
    if (m_nPort == 0) {
        ADD_FAILURE() << "vexo-authd did not start: " << ServerLog();
        return false;
    }
    if (m_bTls) {
        // The certificate is self-signed, so it serves as its own CA. Verification stays on and
        // the connection fails if the server presents a different one.
        m_client =
            std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(m_nPort));
        m_client->set_ca_cert_path(CertPath());
        m_client->enable_server_certificate_verification(true);
    } else {
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_nPort);
    }
    m_client->set_read_timeout(30, 0);
    return true;
}

// The store and config are kept, but the port is chosen afresh and may differ, so a port number
// saved earlier must not be reused.
bool CAuthd::Restart() {
    Stop();
    return StartServer();
}

// SIGKILL cannot be caught, so the server gets no chance to finish work or shut down in order, as
// in a crash. The store is left as it was at that moment.
void CAuthd::Kill() {
    if (m_pid <= 0) return;
    m_client.reset();
    kill(m_pid, SIGKILL);
    WaitExit(m_pid, 10);
    // Marks the process as gone, so a later Stop returns at once and does not signal a pid the
    // system may have reused.
    m_pid = -1;
}

// The server is stopped first so that it no longer uses the database when that is dropped.
CAuthd::~CAuthd() {
    Stop();
    if (m_bOwnsStore && OnPostgres()) DropTestDatabase(m_strStore);
}

// Returns the exit result of the server, or -1 when none was running or the wait for it gave -1.
// In the latter case SIGKILL follows, yet the caller still sees -1 and can tell that SIGTERM was
// not enough.
int CAuthd::Stop() {
    if (m_pid <= 0) return -1;
    // These clients are tied to the port of the run that is ending, so they must be rebuilt for
    // the next one.
    m_client.reset();
    m_mapSourceClients.clear();
    kill(m_pid, SIGTERM);
    int rc = WaitExit(m_pid, 30);
    if (rc == -1) {
        kill(m_pid, SIGKILL);
        WaitExit(m_pid, 5);
    }
    m_pid = -1;
    return rc;
}

// Rereads the whole log every 20 ms, so text that was already there before the call counts as a
// match. The log is checked at least once, even with nSeconds at 0.
bool CAuthd::WaitForLog(const std::string& lpText, int nSeconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (ServerLog().find(lpText) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string CAuthd::ServerLog() const {
    return ReadFile(m_dir.Path() + "/serve.err");
}

// Adds the store and config options to the given arguments, so callers pass only the subcommand
// and its own options. Input goes through a file, and error text stays in command.err for the
// caller to read before the next command.
int CAuthd::Command(std::vector<std::string> rcArgs, std::string* pOutput,
                    const std::string& lpStdin) {
    rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
    rcArgs.insert(rcArgs.end(), {"--store", m_strStore, "--config", m_strConfig});
    WriteFile(m_dir.Path() + "/command.in", lpStdin);
    pid_t pid = Spawn(rcArgs, {m_dir.Path() + "/command.in", m_dir.Path() + "/command.out",
                               m_dir.Path() + "/command.err"});
    if (pid <= 0) return -1;
    int rc = WaitExit(pid, 60);
    if (pOutput) *pOutput = ReadFile(m_dir.Path() + "/command.out");
    return rc;
}

// Unlike Command, this adds no store or config options; the caller must supply whatever the
// subcommand needs.
int CAuthd::Run(std::vector<std::string> rcArgs, std::string* pOutput, std::string* pError) const {
    rcArgs.insert(rcArgs.begin(), VEXOAUTHD_BINARY);
    int rc = RunProgram(rcArgs, m_dir.Path(), pOutput);
    if (pError) *pError = ReadFile(m_dir.Path() + "/program.err");
    return rc;
}

// The password travels over standard input, selected by "-", and not as an argument. A failed
// assertion returns only from this method, so the calling test goes on with the failure recorded.
void CAuthd::AddUser(const std::string& lpName, const std::string& lpPassword,
                     const std::string& lpAuthority, bool bMustChange, const std::string& lpGroup) {
    std::vector<std::string> args = {"add-user",    "--group",     lpGroup,
                                     "--user-name", lpName,        "--password-file",
                                     "-",           "--authority", lpAuthority};
    if (bMustChange) args.push_back("--must-change");
    ASSERT_EQ(0, Command(args, nullptr, lpPassword + "\n"))
        << ReadFile(m_dir.Path() + "/command.err");
}

void CAuthd::AddGroup(const std::string& lpName, const std::string& lpAdmin,
                      const std::string& lpPassword, int nSeats) {
    ASSERT_EQ(0, Command({"add-group", "--group-name", lpName, "--admin-name", lpAdmin, "--seats",
                          std::to_string(nSeats), "--admin-password-file", "-"},
                         nullptr, lpPassword + "\n"))
        << ReadFile(m_dir.Path() + "/command.err");
}

// Without any HTTP response the answer keeps its default values, so callers can check the status
// without handling an exception. An empty lpToken sends no Authorization header at all.
CAnswer CallVia(httplib::Client& client, const std::string& lpOperation, const json& body,
                const std::string& lpToken) {
    CAnswer a;
    httplib::Headers headers;
    if (!lpToken.empty()) headers.emplace("Authorization", "Bearer " + lpToken);
    auto res =
        client.Post(("/v1/" + lpOperation).c_str(), headers, body.dump(), "application/json");
    if (!res) return a;
    a.m_nStatus = res->status;
    // With exceptions switched off, a body that is not JSON gives a discarded value instead of
    // ending the test.
    a.m_body = json::parse(res->body, nullptr, false);
    a.m_strRetryAfter = res->get_header_value("Retry-After");
    return a;
}

CAnswer CAuthd::Call(const std::string& lpOperation, const json& body, const std::string& lpToken) {
    if (!m_client) return CAnswer();
    return CallVia(*m_client, lpOperation, body, lpToken);
}

CAnswer CAuthd::CallFrom(const std::string& lpSource, const std::string& lpOperation,
                         const json& body, const httplib::Headers& headers) {
    CAnswer a;
    if (m_nPort <= 0 || m_bTls) return a;
    // The first use of an address creates an empty slot, which is filled through this reference;
    // later calls reuse that client.
    auto& client = m_mapSourceClients[lpSource];
    if (!client) {
        client = std::make_unique<httplib::Client>("127.0.0.1", m_nPort);
        client->set_interface(lpSource);
        client->set_read_timeout(30, 0);
    }
    auto res =
        client->Post(("/v1/" + lpOperation).c_str(), headers, body.dump(), "application/json");
    if (!res) return a;
    a.m_nStatus = res->status;
    a.m_body = json::parse(res->body, nullptr, false);
    a.m_strRetryAfter = res->get_header_value("Retry-After");
    return a;
}

CAnswer CAuthd::LoginFrom(const std::string& lpSource, const std::string& lpUser,
                          const std::string& lpPassword, const httplib::Headers& headers) {
    return CallFrom(lpSource, "Login",
                    {{"GroupName", kGroup},
                     {"UserName", lpUser},
                     {"Password", lpPassword},
                     {"ComputerName", "PC-1"}},
                    headers);
}

CAnswer CAuthd::Login(const std::string& lpUser, const std::string& lpPassword,
                      const std::string& lpGroup, const std::string& lpComputer) {
    return Call("Login", {{"GroupName", lpGroup},
                          {"UserName", lpUser},
                          {"Password", lpPassword},
                          {"ComputerName", lpComputer}});
}

// The status check before the field access matters, because an error body need not hold a token.
// After a failed login the result is empty, which Call then treats as no token.
std::string CAuthd::Token(const std::string& lpUser, const std::string& lpPassword,
                          const std::string& lpGroup, const std::string& lpComputer) {
    CAnswer a = Login(lpUser, lpPassword, lpGroup, lpComputer);
    EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
    if (a.m_nStatus != 200) return "";
    return a.m_body["SessionToken"].get<std::string>();
}

// Returns -1 both when the program could not be started and when the wait gave -1; in the second
// case it is killed and the output so far is still read. Each call uses the same two file names in
// lpDir, so read them before the next run there.
int RunProgram(const std::vector<std::string>& rcArgs, const std::string& lpDir,
               std::string* pOutput) {
    pid_t pid = Spawn(rcArgs, {"/dev/null", lpDir + "/program.out", lpDir + "/program.err"});
    if (pid <= 0) return -1;
    int rc = WaitExit(pid, 60);
    if (rc == -1) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5);
    }
    if (pOutput) *pOutput = ReadFile(lpDir + "/program.out");
    return rc;
}

// Response puts kIdpIssuer and kSpEntityId into its script call as issuer and audience, so a
// server meant to accept the result has to be configured with the same values.
const char* const kIdpIssuer = "https://idp.vexo.test/metadata";
const char* const kIdpUrl = "https://idp.vexo.test/sso";
const char* const kSpEntityId = "urn:vexo:authd:sso-test";

namespace {
const std::string kIdpScript = std::string(VEXOCUA_SOURCE_DIR) + "/tools/vexo-test-idp.sh";
}

// Makes two independent key pairs in separate subdirectories. m_bReady is set only after both
// succeed.
CTestIdp::CTestIdp() {
    if (!m_dir.Made()) return;
    for (const char* sub : {"idp", "other"}) {
        if (RunProgram({"/bin/bash", kIdpScript, "keygen", "--dir", m_dir.Path() + "/" + sub},
                       m_dir.Path()) != 0) {
            ADD_FAILURE() << "keygen failed: " << ReadFile(m_dir.Path() + "/program.err");
            return;
        }
    }
    m_bReady = true;
}

CTestIdp::~CTestIdp() = default;

std::string CTestIdp::CertPem() const {
    return ReadFile(m_dir.Path() + "/idp/idp-cert.pem");
}

std::string CTestIdp::OtherCertPem() const {
    return ReadFile(m_dir.Path() + "/other/idp-cert.pem");
}

std::string CTestIdp::PrivateKeyPem() const {
    return ReadFile(m_dir.Path() + "/idp/idp-key.pem");
}

// bOtherKey switches key and certificate together while the issuer stays the same, which yields a
// response that claims the usual issuer but is signed with the second pair. rcOptions follow the
// standard arguments.
std::string CTestIdp::Response(const std::string& lpNameId,
                               const std::vector<std::string>& rcOptions, bool bXml,
                               bool bOtherKey) {
    const std::string keys = m_dir.Path() + (bOtherKey ? "/other" : "/idp");
    std::vector<std::string> args = {"/bin/bash",
                                     kIdpScript,
                                     "response",
                                     "--key",
                                     keys + "/idp-key.pem",
                                     "--cert",
                                     keys + "/idp-cert.pem",
                                     "--name-id",
                                     lpNameId,
                                     "--issuer",
                                     kIdpIssuer,
                                     "--audience",
                                     kSpEntityId};
    args.insert(args.end(), rcOptions.begin(), rcOptions.end());
    if (bXml) args.push_back("--xml");
    std::string out;
    if (RunProgram(args, m_dir.Path(), &out) != 0) {
        ADD_FAILURE() << "vexo-test-idp.sh response failed: "
                      << ReadFile(m_dir.Path() + "/program.err");
        return "";
    }
    // Trailing line ends are stripped so the value can go directly into a request field; XML
    // output is returned unchanged.
    if (!bXml)
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A negative offset gives a time in the past. At 12:00:00 UTC, 300 gives a string ending in
// T12:05:00Z. The text takes 20 characters plus the terminator, which fits the buffer.
std::string UtcIn(long nSeconds) {
    std::time_t t = std::time(nullptr) + nSeconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string EncodeBase64(const std::string& lpBytes) {
    // The length macro counts the terminating zero, which the resize below removes: 4 input bytes
    // need 9, leaving 8 characters with padding. Empty input needs 1 and leaves an empty string.
    std::string s(sodium_base64_ENCODED_LEN(lpBytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), reinterpret_cast<const unsigned char*>(lpBytes.data()),
                      lpBytes.size(), sodium_base64_VARIANT_ORIGINAL);
    s.resize(s.size() - 1);
    return s;
}

// Turns a user entry into an update request that carries its current values over, so a test can
// alter just the field it is about. The entry is const, so a missing key cannot be created on
// access: all the keys read here must be present.
json SetUserInfoFrom(const json& e, bool bLoginUser, const std::string& lpOldPassword) {
    return {{"LoginUser", bLoginUser},
            {"OldUserName", e["UserName"]},
            {"NewUserName", e["UserName"]},
            {"UserKeyNameUpdateFlag", false},
            {"NewUserDisplayName", e["UserDisplayName"]},
            {"NewUserDisplayNameF", e["UserDisplayNameF"]},
            {"NewEMail", e["EMail"]},
            {"OldPassword", lpOldPassword},
            {"NewPassword", ""},
            {"NewUserAuthorityType", e["UserAuthorityType"]},
            {"NewDataAccessAuthority", e["DataAccessAuthority"]},
            {"NewNewDeviceNotificationFlag", e["NewDeviceNotificationFlag"]},
            {"NewPasswordChangeRequestFlag", e["PasswordChangeRequestFlag"]},
            {"NewAccountLockFlag", e["AccountLockFlag"]},
            {"NewIdpNameID", e["IdpNameId"]},
            {"OldIdpNameID", e["IdpNameId"]},
            {"NewAllowVantelAccountLoginFlag", e["AllowVantelAccountLoginFlag"]}};
}

}  // namespace vexoauthd::test
