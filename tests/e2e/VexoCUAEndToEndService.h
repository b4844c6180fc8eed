// A real vexo-authd for one test: a fresh store and a generated certificate in
// a private temp dir, serving TLS on a free loopback port; stopped and removed
// with the object. Operator commands run on the same store while it serves.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "VexoCUACertificate.h"
#include "VexoCUASsoGroup.h"
#include "VexoCUATempDir.h"
#include "VexoCUATestSupport.h"

namespace httplib {
class SSLClient;
}

namespace vexocua::e2e {

using json = nlohmann::json;

extern const char* const kGroup;
extern const char* const kAdmin;
extern const char* const kAdminPassword;

struct CAnswer {
    int m_nStatus = 0;
    json m_body;
};

class CService {
public:
    // names: the certificate's names (the kit's default: localhost, 127.0.0.1).
    explicit CService(const vexocua::testkit::CCertificateNames& names = {});
    ~CService();
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    bool Started() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_nPort); }
    std::string CertPath() const { return m_dir.Path() + "/cert.pem"; }

    // A vexo-authd operator command on this store; its exit code.
    int Command(std::vector<std::string> rcArgs, const std::string& lpStdin = "");
    void AddUser(const std::string& lpName, const std::string& lpPassword,
                 const std::string& lpAuthority = "general", bool bMustChange = false);

    // A request of the wire protocol, made directly (not through the library),
    // to check what the service itself says.
    CAnswer Call(const std::string& lpOperation, const json& body, const std::string& lpToken = "");
    CAnswer Login(const std::string& lpUser, const std::string& lpPassword);
    std::string Token(const std::string& lpUser, const std::string& lpPassword);

    // SIGTERM and wait; the exit status, -1 when it did not end.
    int Stop();
    std::string Log() const;

private:
    vexocua::testkit::CTempDir m_dir{"vexocua-e2e-authd-"};
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::unique_ptr<httplib::SSLClient> m_pClient;
};

// The client's side of one test, as an application's desktop session would
// have it: private configuration, state (the login cache) and cache
// directories, the product's own edition, and a client.conf with short
// time-outs, the cheapest login cache the client accepts and no pause after
// a wrong offline password, so that the cache tests stay quick. Everything is
// put back and removed with the object.
class CClientHome {
public:
    explicit CClientHome(const char* lpPrefix);
    ~CClientHome();
    CClientHome(const CClientHome&) = delete;
    CClientHome& operator=(const CClientHome&) = delete;

    bool Ready() const { return m_home.Made(); }
    const std::string& Path() const { return m_home.Path(); }
    // Points the client at the service: its address and its certificate.
    void UseService(const CService& service);

private:
    vexocua::testkit::CTempDir m_home;
    std::vector<std::unique_ptr<CVexoCUAScopedEnv>> m_vcEnv;
};

using vexocua::testkit::FindByName;

}  // namespace vexocua::e2e
