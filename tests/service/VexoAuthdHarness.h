// Starts and stops a real vexo-authd with a fresh store in a private temp dir.
#pragma once

#include <nlohmann/json.hpp>

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VexoCUASsoGroup.h"
#include "VexoCUATempDir.h"

namespace vexoauthd::test {

using json = nlohmann::json;

struct CAnswer {
    int m_nStatus = 0;
    json m_body;
    std::string m_strRetryAfter;  // the Retry-After header; empty when none
    std::string Code() const {
        return m_body.is_object() && m_body.contains("code") ? m_body["code"].get<std::string>()
                                                             : "";
    }
};

extern const char* const kGroup;
extern const char* const kAdmin;
extern const char* const kAdminPassword;

class CAuthd {
public:
    // lpExtraConfig is appended to the test configuration (weak hash cost).
    explicit CAuthd(const std::string& lpExtraConfig = "", bool bTls = false);
    // Another instance on the store and configuration of first (several
    // instances on one shared store); it never removes the store.
    static std::unique_ptr<CAuthd> Peer(const CAuthd& first);
    // An instance with the configuration of first on another existing store.
    static std::unique_ptr<CAuthd> OnStore(const CAuthd& first, const std::string& lpStore);
    ~CAuthd();
    CAuthd(const CAuthd&) = delete;
    CAuthd& operator=(const CAuthd&) = delete;

    bool Started() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    const std::string& Dir() const { return m_dir.Path(); }
    // The store: a SQLite file, or the postgresql:// URI of this test's own
    // database when VEXO_TEST_STORE=postgres.
    const std::string& StorePath() const { return m_strStore; }
    bool OnPostgres() const;
    // Runs SQL on the store behind the service's back; "" or the error.
    std::string ExecSql(const std::string& lpSql);
    std::string CertPath() const { return m_dir.Path() + "/cert.pem"; }

    // Runs a vexo-authd command on this store; returns its exit code.
    int Command(std::vector<std::string> rcArgs, std::string* pOutput = nullptr,
                const std::string& lpStdin = "");
    // Runs vexo-authd with exactly rcArgs (no --store or --config added);
    // its standard output and error in pOutput and pError.
    int Run(std::vector<std::string> rcArgs, std::string* pOutput = nullptr,
            std::string* pError = nullptr) const;
    // Adds a user with a password (no forced change unless bMustChange).
    void AddUser(const std::string& lpName, const std::string& lpPassword,
                 const std::string& lpAuthority = "general", bool bMustChange = false,
                 const std::string& lpGroup = kGroup);
    void AddGroup(const std::string& lpName, const std::string& lpAdmin,
                  const std::string& lpPassword, int nSeats = 2);

    CAnswer Call(const std::string& lpOperation, const json& body, const std::string& lpToken = "");
    CAnswer Login(const std::string& lpUser, const std::string& lpPassword,
                  const std::string& lpGroup = kGroup, const std::string& lpComputer = "PC-1");
    // A request from another loopback address (127.0.0.2, ...), with extra headers.
    CAnswer CallFrom(const std::string& lpSource, const std::string& lpOperation, const json& body,
                     const httplib::Headers& headers = {});
    CAnswer LoginFrom(const std::string& lpSource, const std::string& lpUser,
                      const std::string& lpPassword, const httplib::Headers& headers = {});
    // Logs in and returns the token; fails the test when the login fails.
    std::string Token(const std::string& lpUser, const std::string& lpPassword,
                      const std::string& lpGroup = kGroup, const std::string& lpComputer = "PC-1");
    std::string AdminToken() { return Token(kAdmin, kAdminPassword); }

    pid_t Pid() const { return m_pid; }
    // Waits up to nSeconds for lpText to appear in the service's log.
    bool WaitForLog(const std::string& lpText, int nSeconds = 10) const;
    // Sends SIGTERM and waits; returns the exit status (-1 when it did not end).
    int Stop();
    // SIGKILL: the instance ends at once, mid-request.
    void Kill();
    // Starts the server again on the same store (after Stop or Kill).
    bool Restart();
    std::string ServerLog() const;

private:
    struct CPeerTag {};
    CAuthd(CPeerTag, const CAuthd& first, const std::string& lpStore);
    bool StartServer();
    std::string m_strStore;
    std::string m_strConfig;
    bool m_bOwnsStore = true;
    vexocua::testkit::CTempDir m_dir{"vexoauthd-"};
    pid_t m_pid = -1;
    int m_nPort = 0;
    bool m_bTls = false;
    std::unique_ptr<httplib::Client> m_client;
    std::map<std::string, std::unique_ptr<httplib::Client>> m_mapSourceClients;
};

// A request on a client of the caller's own (one per thread, or a balancer's).
CAnswer CallVia(httplib::Client& client, const std::string& lpOperation, const json& body,
                const std::string& lpToken = "");

// Runs a program (argv[0] a path) with its output in files of lpDir; returns
// its exit code, -1 when it could not start or did not end in time.
int RunProgram(const std::vector<std::string>& rcArgs, const std::string& lpDir,
               std::string* pOutput = nullptr);

// A test identity provider: tools/vexo-test-idp.sh with two key pairs of its
// own (the group's and another), signing with the real xmlsec1 tool.
extern const char* const kIdpIssuer;
extern const char* const kIdpUrl;      // its sign-in address, as the group's SSO settings name it
extern const char* const kSpEntityId;  // the entity_id that CTestIdp::Config() sets

class CTestIdp {
public:
    // Makes the key pairs in a private temp dir; Ready() tells whether it worked.
    CTestIdp();
    ~CTestIdp();
    CTestIdp(const CTestIdp&) = delete;
    CTestIdp& operator=(const CTestIdp&) = delete;

    bool Ready() const { return m_bReady; }
    // The group's certificate (PEM), what an administrator stores as CertKey.
    std::string CertPem() const;
    std::string OtherCertPem() const;
    std::string PrivateKeyPem() const;
    // Configuration lines for a CAuthd that trusts this IdP's audience.
    static std::string Config() { return std::string("entity_id = ") + kSpEntityId; }
    // A Base64 response (or its XML with bXml) for lpNameId from kIdpIssuer to
    // kSpEntityId; rcOptions go to the script after the defaults and so
    // override them. bOtherKey signs with the other key pair. Empty on failure.
    std::string Response(const std::string& lpNameId,
                         const std::vector<std::string>& rcOptions = {}, bool bXml = false,
                         bool bOtherKey = false);

private:
    vexocua::testkit::CTempDir m_dir{"vexoauthd-idp-"};
    bool m_bReady = false;
};

// The body of SetUserInfo (and SetUserInfoBySSO) that changes nothing of the
// user-list entry e: no rename, no new password.
json SetUserInfoFrom(const json& e, bool bLoginUser, const std::string& lpOldPassword);

// xs:dateTime (UTC) of now + nSeconds, for a response's validity times.
std::string UtcIn(long nSeconds);

// Base64 of any bytes (the POST binding's encoding of a response).
std::string EncodeBase64(const std::string& lpBytes);

// The SSO group set-up, and the user records it builds on (the test kit).
using vexocua::testkit::CSsoIdp;
using vexocua::testkit::FindByName;
using vexocua::testkit::LinkIdpName;
using vexocua::testkit::UserObjectFrom;
using vexocua::testkit::UseSso;

}  // namespace vexoauthd::test
