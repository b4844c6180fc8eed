// Single sign-on on the whole road: responses signed by the real xmlsec1 tool
// (tools/vexo-test-idp.sh) through CVexoCUALogin1::LoginBySSO, the gateway and
// the HTTPS client to a real vexo-authd that verifies them; then, with the
// service stopped, the offered SSO cache login that verifies a fresh response
// locally against the certificate the application gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "OccapClient.h"
#include "VexoCUAEndToEndService.h"
#include "VexoCUAEndToEndSession.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUASsoGroup.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestIdp.h"
#include "VexoCUATestSupport.h"
#include "VexoCUAuthentication.h"

using vexocua::e2e::CAnswer;
using vexocua::e2e::CClientHome;
using vexocua::e2e::CService;
using vexocua::e2e::CSessionView;
using vexocua::e2e::json;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;
using vexocua::e2e::LastCode;
using vexocua::e2e::LastError;
using vexocua::e2e::ViewSession;

namespace {

// Takes single sign-on responses from the test IdP through a client login and compares the
// outcome, the error code and the session view. The fixture builds a private client home, the
// IdP's keys and a running service, tells the service which issuer and certificate to accept, and
// then installs the HTTPS backend. Tests send signed or spoiled responses with LoginBySSO, and
// once the service is stopped they continue on the same login object with CacheLoginBySSO. A
// response counts as used after one successful login, so a test makes a new one for each login
// that should succeed.
const char* const kAlice = "alice";
const char* const kAlicePassword = "Alice-Secret1";
// The name id differs from the user name on purpose: a session that shows "alice" after a response
// for this id proves that the service applied the link made in SetUp.
const char* const kAliceId = "alice@idp.vexo.test";
// CTestIdp::Response signs with this issuer by default, so the group must be registered with the
// same constant or good responses would be refused.
const char* const kIssuer = vexocua::e2e::kSsoIssuer;
const char* const kIdpUrl = "https://idp.vexo.test/sso";

using vexocua::testkit::ReadFile;
using vexocua::testkit::RunShell;
using vexocua::testkit::ShellQuote;

using vexocua::e2e::CTestIdp;

class SsoEndToEndTest : public testing::Test {
protected:
    // Each step needs the one before it: the IdP writes its keys below the home, UseService needs
    // the port of a started service, and the group setup needs an administrator token from it.
    void SetUp() override {
        m_pHome = std::make_unique<CClientHome>("vexocua-e2e-sso");
        ASSERT_TRUE(m_pHome->Ready());
        // Two key pairs end up below this directory, in idp/idp for the group and in idp/other for
        // responses that must fail.
        std::filesystem::create_directories(m_pHome->Path() + "/idp");
        m_pIdp = std::make_unique<CTestIdp>(m_pHome->Path() + "/idp");
        ASSERT_TRUE(m_pIdp->IsReady()) << "openssl or xmlsec1 missing";

        m_pAuthd = std::make_unique<CService>();
        ASSERT_TRUE(m_pAuthd->Started());
        m_pHome->UseService(*m_pAuthd);
        m_pAuthd->AddUser(kAlice, kAlicePassword);

        // The group uses SSO with the test IdP; alice is its user kAliceId.
        const std::string strAdmin = m_pAuthd->Token(kAdmin, kAdminPassword);
        // Only the certificate of the "idp" key is registered, which is why responses signed with
        // "other" are refused later.
        CAnswer a =
            vexocua::testkit::UseSso(*m_pAuthd, strAdmin, {kIssuer, kIdpUrl, m_pIdp->CertPem()});
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        // Without this link the name id would belong to no user, the situation that the "a name id
        // of nobody" case expects to fail with EVX154.
        a = vexocua::testkit::LinkIdpName(*m_pAuthd, strAdmin, kAlice, kAliceId);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();

        std::string strError;
        ASSERT_TRUE(OccapInstallHttpsBackend(&strError)) << strError;
    }

    // Undoes SetUp in reverse: the logout runs while the backend is still installed, and the home
    // goes last because the IdP's keys lie in it. GoogleTest calls this even when an ASSERT in
    // SetUp failed, so some pointers may still be null; resetting those does nothing.
    void TearDown() override {
        CVexoCUALogin1().Logout();
        OccapSetClientBackend(nullptr);
        m_pAuthd.reset();
        m_pIdp.reset();
        m_pHome.reset();
    }

    // An SSO login with no proxy; its result, the IdP name id and the offer flag.
    BOOL LoginBySSO(CVexoCUALogin1& login, const std::string& strResponse, CString& idpNameId,
                    int& bCanTryCacheLogin) {
        // -1 equals neither TRUE nor FALSE, so the checks on the flag also prove that LoginBySSO
        // wrote it.
        bCanTryCacheLogin = -1;
        return login.LoginBySSO(kGroup, strResponse.c_str(), idpNameId, bCanTryCacheLogin, "", "",
                                "", "");
    }

    // Being a member, it exists before SetUp and is destroyed after TearDown, so it also covers
    // the final logout.
    CVexoCUASessionDir m_session;
    std::unique_ptr<CClientHome> m_pHome;
    std::unique_ptr<CTestIdp> m_pIdp;
    std::unique_ptr<CService> m_pAuthd;
};

TEST_F(SsoEndToEndTest, Xmlsec1SignedResponsesLogTheMappedUserIn) {
    // One helper process serves all three rounds, so it has to notice each new login and not just
    // the state at its start.
    CVexoCUAShmHelper peer(VEXOCUA_E2E_PEER);
    // The signature may sit on the assertion, on the whole response or on both, and each form must
    // log alice in.
    for (const char* lpSign : {"assertion", "response", "both"}) {
        SCOPED_TRACE(lpSign);
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        ASSERT_TRUE(LoginBySSO(login, m_pIdp->Response(kAliceId, {"--sign", lpSign}), idpNameId,
                               bCanTryCacheLogin))
            << LastError();
        EXPECT_EQ(std::string(kAliceId), idpNameId.GetString());
        EXPECT_EQ(FALSE, bCanTryCacheLogin);
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_EQ(kGroup, view.m_strGroup);
        EXPECT_EQ(kAlice, view.m_strUser);
        EXPECT_FALSE(view.m_bCache);
        // Another process of the session sees alice, logged in online.
        std::string strWho = peer.Call("who");
        // rfind with position 0 matches only at the start of the text, so this is a prefix test: 0
        // when strWho begins with login, group and user, npos otherwise.
        EXPECT_EQ(0u, strWho.rfind(std::string("login|") + kGroup + "|" + kAlice + "|", 0))
            << strWho;
        EXPECT_NE(std::string::npos, strWho.find("|cache=0|")) << strWho;
        EXPECT_TRUE(login.Logout()) << LastError();
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
}

TEST_F(SsoEndToEndTest, RefusedResponsesLeaveNoLogin) {
    const std::string strGood = m_pIdp->Response(kAliceId);
    {
        // This login uses strGood up. If it failed, the "replayed" case would be a first use and
        // prove nothing, hence the ASSERT.
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        ASSERT_TRUE(LoginBySSO(login, strGood, idpNameId, bCanTryCacheLogin)) << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // The responses are made while this table is built and last five minutes, so the loop has to
    // finish within that time. Response appends the extra options after its defaults, so a row
    // that repeats --audience depends on the later value winning.
    struct {
        const char* lpWhat;
        std::string strResponse;
        const char* lpCode;
    } rcCases[] = {
        {"replayed", strGood, "EVX154"},
        {"signed with another key", m_pIdp->Response(kAliceId, {}, "other"), "EVX154"},
        {"unsigned", m_pIdp->Response(kAliceId, {"--sign", "none"}), "EVX154"},
        {"another audience", m_pIdp->Response(kAliceId, {"--audience", "urn:other:sp"}), "EVX154"},
        {"expired",
         m_pIdp->Response(kAliceId, {"--not-before", "2020-01-01T00:00:00Z", "--not-on-or-after",
                                     "2020-01-01T00:05:00Z"}),
         "EVX156"},
        {"a name id of nobody", m_pIdp->Response("nobody@idp.vexo.test"), "EVX154"},
        {"not Base64", "%%% not base64 %%%", "EVX152"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(LoginBySSO(login, c.strResponse, idpNameId, bCanTryCacheLogin));
        EXPECT_EQ(c.lpCode, LastCode()) << LastError();
        // The service answered and refused, so there must be no offer of a cache login; the offer
        // belongs to a service that cannot be reached.
        EXPECT_EQ(FALSE, bCanTryCacheLogin);
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
}

TEST_F(SsoEndToEndTest, StoppedServiceOffersTheSsoCacheLogin) {
    {
        // The online SSO login leaves alice's SSO cache entry.
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        ASSERT_TRUE(LoginBySSO(login, m_pIdp->Response(kAliceId), idpNameId, bCanTryCacheLogin))
            << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // Has to come after the online login, which needs the service, and before the next one, which
    // would otherwise be answered online and bring no offer.
    ASSERT_EQ(0, m_pAuthd->Stop());

    CVexoCUAShmHelper peer(VEXOCUA_E2E_PEER);
    const std::string strFresh = m_pIdp->Response(kAliceId);
    {
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        // The failed call still matters: CacheLoginBySSO takes only a certificate, so the response
        // it verifies is the one given here to the same login object.
        EXPECT_FALSE(LoginBySSO(login, strFresh, idpNameId, bCanTryCacheLogin));
        EXPECT_EQ("EVX124", LastCode());
        EXPECT_EQ(TRUE, bCanTryCacheLogin);
        EXPECT_FALSE(ViewSession().m_bLogin);

        ASSERT_TRUE(login.CacheLoginBySSO(m_pIdp->CertPem().c_str())) << LastError();
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_EQ(kGroup, view.m_strGroup);
        EXPECT_EQ(kAlice, view.m_strUser);
        EXPECT_TRUE(view.m_bCache);
        std::string strWho = peer.Call("who");
        EXPECT_EQ(0u, strWho.rfind(std::string("login|") + kGroup + "|" + kAlice + "|", 0))
            << strWho;
        EXPECT_NE(std::string::npos, strWho.find("|cache=1|")) << strWho;
        login.Logout();
        EXPECT_FALSE(ViewSession().m_bLogin);

        // The same response does not log in a second time.
        EXPECT_FALSE(login.CacheLoginBySSO(m_pIdp->CertPem().c_str()));
        EXPECT_EQ("EVX154", LastCode());
        EXPECT_FALSE(ViewSession().m_bLogin);
    }

    // Hostile responses offline: the offer comes (the service was not asked),
    // the local verification refuses.
    struct {
        // The certificate is a column of its own because the offline check works with what the
        // application passes in. In the second row signature and certificate match each other, yet
        // EVX154 is still expected. The last row is properly signed but has no cache entry, hence
        // the different code EVX139.
        const char* lpWhat;
        std::string strResponse;
        std::string strCert;
        const char* lpCode;
    } rcCases[] = {
        {"signed with another key, the group's certificate given",
         m_pIdp->Response(kAliceId, {}, "other"), m_pIdp->CertPem(), "EVX154"},
        {"signed with another key, that key's certificate given",
         m_pIdp->Response(kAliceId, {}, "other"), m_pIdp->OtherCertPem(), "EVX154"},
        {"unsigned", m_pIdp->Response(kAliceId, {"--sign", "none"}), m_pIdp->CertPem(), "EVX154"},
        {"another issuer", m_pIdp->Response(kAliceId, {"--issuer", "https://evil.vexo.test/"}),
         m_pIdp->CertPem(), "EVX154"},
        {"expired",
         m_pIdp->Response(kAliceId, {"--not-before", "2020-01-01T00:00:00Z", "--not-on-or-after",
                                     "2020-01-01T00:05:00Z"}),
         m_pIdp->CertPem(), "EVX156"},
        {"another user, who never logged in here", m_pIdp->Response("bob@idp.vexo.test"),
         m_pIdp->CertPem(), "EVX139"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(LoginBySSO(login, c.strResponse, idpNameId, bCanTryCacheLogin));
        EXPECT_EQ("EVX124", LastCode());
        // Stops the test if no offer came, since the refusal below would then say nothing about
        // the local verification.
        ASSERT_EQ(TRUE, bCanTryCacheLogin);
        EXPECT_FALSE(login.CacheLoginBySSO(c.strCert.c_str()));
        EXPECT_EQ(c.lpCode, LastCode()) << LastError();
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
}

}  // namespace
