// What the operator learns of refused SAML responses (one log line with the
// group and the exact reason, never the response, while the client gets only
// the catalogue's code), the list of ACS URLs that count as our recipient, and
// the SP metadata that publishes them.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>

namespace vexoauthd::test {
namespace {

// Sends SAML responses made by a test identity provider to a running vexo-authd and compares the
// client's answer with the log. One CTestIdp serves the whole suite, while each test has its own
// CAuthd, where SetUp stores the provider's certificate and links alice to her name id. Response
// builds a good answer for alice that the cases spoil one property at a time. The last test runs
// the sp-metadata command instead of logging in.
const char* const kAliceId = "alice@vexo.test";
const char* const kOldAcs = "https://old.vexo.test/acs";
const char* const kAppAcs = "https://app.vexo.test/acs";
const char* const kToolAcs = "http://127.0.0.1:47613/acs";

class VexoAuthdSsoLog : public ::testing::Test {
protected:
    // Shared by the tests of the suite, so one key signs the responses and its certificate is what
    // every SetUp stores.
    static void SetUpTestSuite() { s_pIdp = std::make_unique<CTestIdp>(); }
    static void TearDownTestSuite() { s_pIdp.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_pIdp->Ready());
        ASSERT_TRUE(m_d.Started());
        m_d.AddUser("alice", "Us3r-Secret!");
        std::string admin = m_d.AdminToken();
        // Needs the administrator's token from the line above; the link that follows needs alice
        // to exist.
        ASSERT_EQ(200, UseSso(m_d, admin, {kIdpIssuer, kIdpUrl, s_pIdp->CertPem()}).m_nStatus);
        ASSERT_EQ(200, LinkIdpName(m_d, admin, "alice", kAliceId).m_nStatus);
    }

    CAnswer SsoLogin(const std::string& lpResponse) {
        return m_d.Call(
            "LoginBySSO",
            {{"GroupName", kGroup}, {"SamlResponse", lpResponse}, {"ComputerName", "PC-SSO"}});
    }
    std::string Response(std::vector<std::string> rcOptions = {}, bool bOtherKey = false) {
        // The default recipient goes in front, so a case can pass its own --recipient after it:
        // the "another ACS" case counts on the later one taking effect.
        rcOptions.insert(rcOptions.begin(), {"--recipient", kAppAcs});
        return s_pIdp->Response(kAliceId, rcOptions, false, bOtherKey);
    }

    static std::string Config() {
        // The recipients come from two settings: sso_recipient holds one URL, sso_acs_urls a
        // comma-separated list.
        return CTestIdp::Config() + "\nsso_recipient = " + kOldAcs + "\nsso_acs_urls = " + kAppAcs +
               ", " + kToolAcs + "\n";
    }

    static std::unique_ptr<CTestIdp> s_pIdp;
    // gtest builds a new fixture object for each test, so each one starts its own service and no
    // response used elsewhere counts as a replay.
    CAuthd m_d{Config()};
};

std::unique_ptr<CTestIdp> VexoAuthdSsoLog::s_pIdp;

TEST_F(VexoAuthdSsoLog, EachRefusalIsLoggedWithItsReasonAndTheGroup) {
    // Logged in once here so that the "replayed" case can send the very same response again.
    const std::string used = Response();
    ASSERT_EQ(200, SsoLogin(used).m_nStatus);
    struct {
        const char* name;
        std::string response;
        const char* code;
        const char* reason;
    } cases[] = {
        {"another audience", Response({"--audience", "urn:another:sp"}),
         "EOWCC_INVALID_SAML_RESPONSE", "wrong audience"},
        {"another ACS", Response({"--recipient", "https://evil.example/acs"}),
         "EOWCC_INVALID_SAML_RESPONSE", "wrong recipient"},
        {"another issuer", Response({"--issuer", "https://evil.example/"}),
         "EOWCC_INVALID_SAML_RESPONSE", "wrong issuer"},
        {"expired",
         Response(
             {"--not-before", "2020-01-01T00:00:00Z", "--not-on-or-after", "2020-01-01T00:05:00Z"}),
         "EOWCC_INVALID_SAML_RESPONSE_EXPIRE", "expired"},
        {"not yet valid", Response({"--not-before", UtcIn(3600), "--not-on-or-after", UtcIn(7200)}),
         "EOWCC_INVALID_SAML_RESPONSE_EXPIRE", "not yet valid"},
        {"replayed", used, "EOWCC_INVALID_SAML_RESPONSE", "replayed"},
        {"signed with another key", Response({}, true), "EOWCC_INVALID_SAML_RESPONSE", "signature"},
        {"unsigned", Response({"--sign", "none"}), "EOWCC_INVALID_SAML_RESPONSE",
         "signature: none"},
        {"unknown NameID", s_pIdp->Response("nobody@vexo.test", {"--recipient", kAppAcs}),
         "EOWCC_INVALID_SAML_RESPONSE", "unknown NameID"},
        {"failed status", Response({"--status", "urn:oasis:names:tc:SAML:2.0:status:Requester"}),
         "EOWCC_INVALID_SAML_RESPONSE_STATUS", "the status is not Success"},
        {"not XML", EncodeBase64("no XML"), "EOWCC_INVALID_SAML_RESPONSE_DATA",
         "not well-formed XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.response.empty());
        // Marks the end of the log before the request, so the search covers only what this case
        // has added.
        const size_t nBefore = m_d.ServerLog().size();
        CAnswer a = SsoLogin(c.response);
        // The client learns the code and nothing more.
        EXPECT_EQ(c.code, a.Code()) << a.m_body.dump();
        // Exactly two members: a reason added to the answer would make it three and fail here.
        EXPECT_EQ(2u, a.m_body.size()) << a.m_body.dump();
        const std::string log = m_d.ServerLog().substr(nBefore);
        // The expected line ends without a closing quote, so the reason is matched by its
        // beginning: "signature" also accepts a longer text that explains the failure.
        const std::string line = "sso-refused group=\"" + std::string(kGroup) +
                                 "\" code=" + c.code + " reason=\"" + c.reason;
        EXPECT_NE(std::string::npos, log.find(line)) << log;
        // The first 64 characters of the Base64 text are enough to recognise a logged response; a
        // shorter one is searched for as a whole.
        EXPECT_EQ(std::string::npos, log.find(c.response.substr(0, 64))) << log;
    }
}

TEST_F(VexoAuthdSsoLog, EveryConfiguredAcsUrlIsOurRecipient) {
    for (const char* acs : {kOldAcs, kAppAcs, kToolAcs}) {
        SCOPED_TRACE(acs);
        // A new response for each URL, because a used one would be refused as a replay.
        CAnswer a = SsoLogin(s_pIdp->Response(kAliceId, {"--recipient", acs}));
        EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
    }
    // Only the whole URL counts: another port of the loopback tool is not ours.
    EXPECT_EQ(
        "EOWCC_INVALID_SAML_RESPONSE",
        SsoLogin(s_pIdp->Response(kAliceId, {"--recipient", "http://127.0.0.1:47614/acs"})).Code());
}

TEST_F(VexoAuthdSsoLog, SpMetadataPublishesTheEntityIdAndTheAcsUrls) {
    std::string out;
    ASSERT_EQ(0, RunProgram({VEXOAUTHD_BINARY, "sp-metadata", "--config", m_d.Dir() + "/authd.conf",
                             "--acs", "https://extra.vexo.test/acs"},
                            m_d.Dir(), &out));
    EXPECT_NE(std::string::npos, out.find("<md:EntityDescriptor "));
    EXPECT_NE(std::string::npos, out.find(std::string("entityID=\"") + kSpEntityId + "\""));
    EXPECT_NE(std::string::npos, out.find("<md:SPSSODescriptor "));
    size_t nAt = 0;
    int nIndex = 0;
    // The index counts on from the settings to the command line: sso_recipient gets 0, the two
    // sso_acs_urls 1 and 2, and the URL given with --acs gets 3.
    for (const char* acs : {kOldAcs, kAppAcs, kToolAcs, "https://extra.vexo.test/acs"}) {
        SCOPED_TRACE(acs);
        const std::string entry =
            "Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\" "
            "Location=\"" +
            std::string(acs) + "\" index=\"" + std::to_string(nIndex++) + "\"";
        const size_t nFound = out.find(entry);
        ASSERT_NE(std::string::npos, nFound) << out;
        EXPECT_GT(nFound, nAt);  // in the order of the settings
        nAt = nFound;
    }
    EXPECT_NE(std::string::npos,
              out.find("<md:NameIDFormat>urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress"));

    // Without any ACS URL there is nothing an IdP could register.
    std::ofstream(m_d.Dir() + "/bare.conf") << "entity_id = urn:bare\n";
    // Exit code 2 for a configuration that loads but names no URL to publish.
    EXPECT_EQ(2, RunProgram({VEXOAUTHD_BINARY, "sp-metadata", "--config", m_d.Dir() + "/bare.conf"},
                            m_d.Dir(), &out));
    // The unnamed stream closes at the end of the statement, so the command below finds the file
    // complete. One bad entry spoils the list although the first is valid.
    std::ofstream(m_d.Dir() + "/bad.conf") << "sso_acs_urls = https://a.test/acs, not-a-url\n";
    EXPECT_EQ(2, RunProgram({VEXOAUTHD_BINARY, "sp-metadata", "--config", m_d.Dir() + "/bad.conf"},
                            m_d.Dir(), &out));
}

}  // namespace
}  // namespace vexoauthd::test
