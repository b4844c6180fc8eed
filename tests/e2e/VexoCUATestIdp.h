// The test identity provider of the end-to-end runs: the group's key pair and
// an attacker's (tools/vexo-test-idp.sh), and fresh responses signed by
// xmlsec1, valid for five minutes from now.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"

namespace vexocua::e2e {

// The service's entity id when its configuration names none.
inline const char* const kSsoAudience = "urn:vexo:authd";
inline const char* const kSsoIssuer = "https://idp.vexo.test/metadata";

inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The test identity provider: the group's key pair and an attacker's.
class CTestIdp {
public:
    explicit CTestIdp(const std::string& strDir) : m_strDir(strDir) {
        // The script of the source tree that this file belongs to.
        m_strScript = (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                       "tools" / "vexo-test-idp.sh")
                          .string();
        m_bOk = Keygen("idp") && Keygen("other");
    }
    bool IsReady() const { return m_bOk; }
    std::string CertPem() const {
        return vexocua::testkit::ReadFile(m_strDir + "/idp/idp-cert.pem");
    }
    std::string OtherCertPem() const {
        return vexocua::testkit::ReadFile(m_strDir + "/other/idp-cert.pem");
    }

    // A fresh Base64 response for lpNameId, valid for five minutes from now.
    std::string Response(const std::string& strNameId, const std::vector<std::string>& vcExtra = {},
                         const char* lpKey = "idp") const {
        const std::string strKeyDir = m_strDir + "/" + lpKey;
        std::string strCommand = "TMPDIR=" + vexocua::testkit::ShellQuote(m_strDir) + " bash " +
                                 vexocua::testkit::ShellQuote(m_strScript) + " response";
        for (const std::string& s :
             {std::string("--key"), strKeyDir + "/idp-key.pem", std::string("--cert"),
              strKeyDir + "/idp-cert.pem", std::string("--name-id"), strNameId,
              std::string("--issuer"), std::string(kSsoIssuer), std::string("--audience"),
              std::string(kSsoAudience)})
            strCommand.append(" ").append(vexocua::testkit::ShellQuote(s));
        for (const std::string& s : vcExtra)
            strCommand.append(" ").append(vexocua::testkit::ShellQuote(s));
        bool bOk = false;
        std::string strOut = vexocua::testkit::RunShell(strCommand + " 2>/dev/null", bOk);
        EXPECT_TRUE(bOk) << strCommand;
        return Trim(strOut);
    }

private:
    bool Keygen(const char* lpName) {
        bool bOk = false;
        vexocua::testkit::RunShell(
            "bash " + vexocua::testkit::ShellQuote(m_strScript) + " keygen --dir " +
                vexocua::testkit::ShellQuote(m_strDir + "/" + lpName) + " >/dev/null 2>&1",
            bOk);
        return bOk;
    }

    std::string m_strDir;
    std::string m_strScript;
    bool m_bOk = false;
};

}  // namespace vexocua::e2e
