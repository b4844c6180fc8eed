// Starts and stops a real vexo-authd with a fresh store in a private temp dir.
#pragma once

#include <nlohmann/json.hpp>

#include <httplib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexoauthd::test {

using json = nlohmann::json;

struct CAnswer {
    int m_nStatus = 0;
    json m_body;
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
    ~CAuthd();
    CAuthd(const CAuthd&) = delete;
    CAuthd& operator=(const CAuthd&) = delete;

    bool Started() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    const std::string& Dir() const { return m_strDir; }
    std::string StorePath() const { return m_strDir + "/store.db"; }
    std::string CertPath() const { return m_strDir + "/cert.pem"; }

    // Runs a vexo-authd command on this store; returns its exit code.
    int Command(std::vector<std::string> rcArgs, std::string* pOutput = nullptr,
                const std::string& lpStdin = "");
    // Adds a user with a password (no forced change unless bMustChange).
    void AddUser(const std::string& lpName, const std::string& lpPassword,
                 const std::string& lpAuthority = "general", bool bMustChange = false,
                 const std::string& lpGroup = kGroup);
    void AddGroup(const std::string& lpName, const std::string& lpAdmin,
                  const std::string& lpPassword, int nSeats = 2);

    CAnswer Call(const std::string& lpOperation, const json& body, const std::string& lpToken = "");
    CAnswer Login(const std::string& lpUser, const std::string& lpPassword,
                  const std::string& lpGroup = kGroup, const std::string& lpComputer = "PC-1");
    // Logs in and returns the token; fails the test when the login fails.
    std::string Token(const std::string& lpUser, const std::string& lpPassword,
                      const std::string& lpGroup = kGroup, const std::string& lpComputer = "PC-1");
    std::string AdminToken() { return Token(kAdmin, kAdminPassword); }

    // Sends SIGTERM and waits; returns the exit status (-1 when it did not end).
    int Stop();
    std::string ServerLog() const;

private:
    std::string m_strDir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    bool m_bTls = false;
    std::unique_ptr<httplib::Client> m_client;
};

// A user record for UpdateUserInfoWithDetail built from a user-list entry.
json UserObjectFrom(const json& listEntry);
json FindByName(const json& list, const std::string& lpName);

}  // namespace vexoauthd::test
