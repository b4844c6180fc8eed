// The SAML attack table on Windows: the responses the Linux verifier's tests
// sign with xmlsec1 (tests/outside/OccapSamlCases.h), put to the Windows
// verifier (our reader, exclusive c14n, CNG) in a Windows program under wine,
// VexoCUASamlCheck. Every case must give the code it gives on Linux, which the
// Linux verifier answers beside it. Run by the mingw build's ctest
// (VEXOCUA_WINE_RUN, VEXOCUA_WINEPREFIX, VEXOCUA_SAML_CHECK).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "OccapSaml.h"
#include "OccapSamlCases.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUATestSupport.h"

using namespace occap_saml_cases;
using vexocua::testkit::WriteFile;

namespace {

std::string Env(const char* lpName) {
    const char* lp = std::getenv(lpName);
    return lp ? lp : "";
}

std::string Hex(const std::string& strBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strOut;
    for (unsigned char c : strBytes) {
        strOut += kDigits[c >> 4];
        strOut += kDigits[c & 15];
    }
    return strOut;
}

// One verification: the settings, the time, an optional shared replay cache
// and what must come out.
struct CCheck {
    std::string strName;
    std::string strBase64;
    const char* lpCode = "";
    std::time_t tNow = kNow;
    std::string strCertKey;
    std::string strReplay = "-";
    std::string strNameId;  // checked on success
    std::time_t tNotOnOrAfter = kNotOnOrAfterT;
    std::string strIssuer = kIssuer;
    std::string strAudience = kAudience;
};

class WindowsSamlTest : public testing::Test {
protected:
    void SetUp() override {
        if (Env("VEXOCUA_SAML_CHECK").empty() || Env("VEXOCUA_WINE_RUN").empty())
            GTEST_SKIP() << "run by the mingw build's ctest (VEXOCUA_SAML_CHECK, VEXOCUA_WINE_RUN)";
        ASSERT_TRUE(m_idp.IsReady()) << "openssl or xmlsec1 missing";
    }

    CCheck Good(const std::string& strName, const std::string& strXml) {
        CCheck c;
        c.strName = strName;
        c.strBase64 = Base64(strXml);
        c.strCertKey = m_idp.CertPem();
        c.strNameId = kNameId;
        return c;
    }
    // A response given as Base64 and the code it must get ("" for success).
    CCheck Expect(const std::string& strName, const std::string& strBase64, const char* lpCode) {
        CCheck c = Good(strName, "");
        c.strBase64 = strBase64;
        c.lpCode = lpCode;
        return c;
    }

    // Puts every check to the Linux verifier here and to the Windows one in a
    // single wine run, and compares both with what the check expects.
    void RunAll(const std::vector<CCheck>& vcChecks) {
        CVexoCUATempDir dir("windowssaml");
        std::string strInput;
        for (const CCheck& c : vcChecks)
            strInput += c.strIssuer + "\t" + c.strAudience + "\t" + kRecipient + "\t" +
                        Hex(c.strCertKey) + "\t" + std::to_string((long long)c.tNow) + "\t" +
                        c.strReplay + "\t" + c.strBase64 + "\n";
        const std::string strCases = dir.Path() + "/cases.txt";
        WriteFile(strCases, strInput);
        bool bOk = false;
        const std::string strOutput = RunShell(
            ShellQuote(Env("VEXOCUA_WINE_RUN")) + " " + ShellQuote(Env("VEXOCUA_WINEPREFIX")) +
                " " + ShellQuote(Env("VEXOCUA_SAML_CHECK")) + " < " + ShellQuote(strCases),
            bOk);
        ASSERT_TRUE(bOk) << strOutput;
        std::vector<std::string> vcLines;
        std::string strLine;
        for (char ch : strOutput) {
            if (ch == '\r') continue;
            if (ch == '\n') {
                vcLines.push_back(strLine);
                strLine.clear();
            } else {
                strLine += ch;
            }
        }
        ASSERT_EQ(vcChecks.size(), vcLines.size()) << strOutput;

        std::map<std::string, COccapSamlReplayCache> mapCaches;
        for (std::size_t i = 0; i < vcChecks.size(); ++i) {
            const CCheck& c = vcChecks[i];
            SCOPED_TRACE(c.strName);
            const std::string strWant = *c.lpCode ? c.lpCode : "ok";
            // On success the NameID and the validity's end must agree too.
            const std::string strWindows = strWant == "ok"
                                               ? strWant + "\t" + c.strNameId + "\t" +
                                                     std::to_string((long long)c.tNotOnOrAfter)
                                               : strWant + "\t\t0";
            EXPECT_EQ(strWindows, vcLines[i]) << "Windows";

            COccapSamlSettings settings;
            settings.m_strIssuer = c.strIssuer;
            settings.m_strAudience = c.strAudience;
            settings.m_strRecipient = kRecipient;
            settings.m_strCertificatePem = c.strCertKey;
            COccapSamlResult result;
            COccapSamlStatus status =
                OccapVerifySamlResponse(c.strBase64, settings, c.tNow, result,
                                        c.strReplay == "-" ? nullptr : &mapCaches[c.strReplay]);
            EXPECT_EQ(strWant, status.Ok() ? "ok" : status.Code()) << "Linux";
        }
    }

    CTestIdp m_idp;
};

TEST_F(WindowsSamlTest, TheLinuxVerifiersTableGivesTheSameCodesOnWindows) {
    std::vector<CCheck> vcChecks;

    // Responses signed as identity providers sign them.
    for (const char* lpSign : {"assertion", "response", "both"})
        for (const char* lpKeyInfo : {"x509", "keyvalue", "none"})
            vcChecks.push_back(Good(std::string("signed ") + lpSign + " / " + lpKeyInfo,
                                    m_idp.Xml({"--sign", lpSign, "--key-info", lpKeyInfo})));
    for (const char* lpMethod : {"rsa-sha384", "rsa-sha512"})
        vcChecks.push_back(Good(lpMethod, m_idp.Xml({"--sign-method", lpMethod})));
    for (const char* lpDigest : {"sha384", "sha512"})
        vcChecks.push_back(Good(lpDigest, m_idp.Xml({"--digest-method", lpDigest})));

    // The key as a certificate, a public key or the bare Base64 of a certificate.
    std::string strBare = m_idp.CertPem();
    strBare = strBare.substr(strBare.find('\n') + 1);
    strBare = strBare.substr(0, strBare.find("-----END"));
    for (const std::string& strKey : {m_idp.PublicKeyPem(), strBare, CrLf(m_idp.CertPem())}) {
        CCheck c = Good("key " + strKey.substr(0, 30), m_idp.Xml());
        c.strCertKey = strKey;
        vcChecks.push_back(c);
    }
    for (const std::string& strKey :
         {std::string(), std::string("not a key"), m_idp.CertPem().substr(0, 200)}) {
        CCheck c = Expect("unreadable key " + strKey.substr(0, 20), Base64(m_idp.Xml()),
                          "EOWCC_INVALID_CERTKEY_DATA");
        c.strCertKey = strKey;
        vcChecks.push_back(c);
    }
    for (int i = 0; i < 2; ++i) {
        CCheck c =
            Expect(i == 0 ? "no issuer set" : "no audience set", Base64(m_idp.Xml()), kInvalid);
        (i == 0 ? c.strIssuer : c.strAudience).clear();
        vcChecks.push_back(c);
    }

    // The validity and the clock skew.
    CCheck earlier = Good("the confirmation ends first",
                          m_idp.Xml({"--confirmation-not-on-or-after", "2030-06-01T12:03:00Z"}));
    earlier.tNotOnOrAfter = Utc(2030, 6, 1, 12, 3, 0);
    vcChecks.push_back(earlier);
    for (const CSamlTime& t : SkewCases()) {
        CCheck c = Good(t.lpName, m_idp.Xml());
        c.tNow = t.tNow;
        c.lpCode = t.lpCode;
        vcChecks.push_back(c);
    }

    // Comments and CDATA inside the NameID: the whole text comes out.
    for (const CSamlCase& c : SplitNameIdCases(m_idp)) {
        CCheck check = Expect("NameID split by a " + c.strName, c.strBase64, c.lpCode);
        check.strNameId = SplitNameId();
        vcChecks.push_back(check);
    }

    // Every hostile response of the Linux table.
    for (const CSamlCase& h : HostileSamlCases(m_idp))
        vcChecks.push_back(Expect(h.strName, h.strBase64, h.lpCode));

    // Replay: one assertion logs in once, a refused response spends nothing.
    auto replay = [&](const char* lpName, const std::string& strXml, const char* lpCode,
                      std::time_t tNow) {
        CCheck c = Good(lpName, strXml);
        c.lpCode = lpCode;
        c.tNow = tNow;
        c.strReplay = "replay";
        vcChecks.push_back(c);
    };
    replay("first use", m_idp.Xml(), "", kNow);
    replay("replayed", m_idp.Xml(), kInvalid, kNow + 10);
    replay("the same id in a signed response", m_idp.Xml({"--sign", "response"}), kInvalid,
           kNow + 20);
    replay("another assertion", m_idp.Xml({"--assertion-id", "_a2"}), "", kNow + 30);
    replay("refused for its audience",
           m_idp.Xml({"--assertion-id", "_a3", "--audience", "https://other-sp.example.test/"}),
           kInvalid, kNow);
    replay("then accepted", m_idp.Xml({"--assertion-id", "_a3"}), "", kNow);

    RunAll(vcChecks);
}

}  // namespace
