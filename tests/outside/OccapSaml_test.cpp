// The SAML response verifier against responses signed by the xmlsec1 tool
// (through tools/vexo-test-idp.sh), and against the known ways of getting a
// forged or stale response past a service provider.
#include "OccapSaml.h"
#include "OccapSamlCases.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VexoCUATestSupport.h"

namespace {

using vexocua::testkit::ReadFile;
using vexocua::testkit::RunShell;
using vexocua::testkit::ShellQuote;

using namespace occap_saml_cases;

class OccapSamlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pIdp = new CTestIdp(); }
    static void TearDownTestSuite() {
        delete s_pIdp;
        s_pIdp = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_pIdp->IsReady()) << "openssl or xmlsec1 missing"; }

    static COccapSamlSettings Settings() {
        COccapSamlSettings settings;
        settings.m_strIssuer = kIssuer;
        settings.m_strCertificatePem = s_pIdp->CertPem();
        settings.m_strAudience = kAudience;
        settings.m_strRecipient = kRecipient;
        settings.m_nClockSkewSeconds = 120;
        return settings;
    }

    static std::string Verify(const std::string& strXml, std::time_t tNow = kNow,
                              COccapSamlResult* pResult = nullptr,
                              COccapSamlReplayCache* pCache = nullptr) {
        COccapSamlResult result;
        std::string strCode =
            OccapVerifySamlResponse(Base64(strXml), Settings(), tNow, result, pCache).Code();
        if (pResult) *pResult = result;
        return strCode;
    }

    static CTestIdp* s_pIdp;
};

CTestIdp* OccapSamlTest::s_pIdp = nullptr;

// ---------------------------------------------------------------------------

TEST_F(OccapSamlTest, AcceptsResponsesSignedByXmlsec1) {
    struct {
        const char* lpSign;
        const char* lpKeyInfo;
    } rcCases[] = {
        {"assertion", "x509"},     {"response", "x509"}, {"both", "x509"},
        {"assertion", "keyvalue"}, {"response", "none"}, {"both", "none"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(std::string(c.lpSign) + " / " + c.lpKeyInfo);
        COccapSamlResult result;
        EXPECT_EQ("", Verify(s_pIdp->Xml({"--sign", c.lpSign, "--key-info", c.lpKeyInfo}), kNow,
                             &result));
        EXPECT_EQ(kNameId, result.m_strNameId);
        EXPECT_EQ(kAssertionId, result.m_strAssertionId);
        EXPECT_EQ(kIssuer, result.m_strIssuer);
        EXPECT_EQ(kNotOnOrAfterT, result.m_tNotOnOrAfter);
    }
}

TEST_F(OccapSamlTest, AcceptsTheKeyAsCertificatePublicKeyOrBareBase64) {
    const std::string strXml = s_pIdp->Xml();
    std::string strBare = s_pIdp->CertPem();
    strBare = strBare.substr(strBare.find('\n') + 1);
    strBare = strBare.substr(0, strBare.find("-----END"));
    for (const std::string& strKey : {s_pIdp->CertPem(), s_pIdp->PublicKeyPem(), strBare}) {
        SCOPED_TRACE(strKey.substr(0, 40));
        COccapSamlSettings settings = Settings();
        settings.m_strCertificatePem = strKey;
        COccapSamlResult result;
        EXPECT_EQ("", OccapVerifySamlResponse(Base64(strXml), settings, kNow, result));
        EXPECT_EQ(kNameId, result.m_strNameId);
    }
}

TEST_F(OccapSamlTest, AcceptsTheEarlierEndOfConditionsAndConfirmation) {
    COccapSamlResult result;
    EXPECT_EQ("", Verify(s_pIdp->Xml({"--confirmation-not-on-or-after", "2030-06-01T12:03:00Z"}),
                         kNow, &result));
    EXPECT_EQ(Utc(2030, 6, 1, 12, 3, 0), result.m_tNotOnOrAfter);
}

TEST_F(OccapSamlTest, ValidityHoldsWithinTheClockSkewOnly) {
    const std::string strXml = s_pIdp->Xml();
    for (const CSamlTime& c : SkewCases()) {
        SCOPED_TRACE(c.lpName);
        EXPECT_EQ(c.lpCode, Verify(strXml, c.tNow));
    }
}

// A comment splits the NameID's text into two nodes; the signature covers the
// joined text, and that is what must come out, never the part before it.
TEST_F(OccapSamlTest, NameIdIsReadWholeAcrossCommentsAndCdata) {
    for (const CSamlCase& c : SplitNameIdCases(*s_pIdp)) {
        SCOPED_TRACE(c.strName);
        COccapSamlResult result;
        EXPECT_EQ(c.lpCode, OccapVerifySamlResponse(c.strBase64, Settings(), kNow, result));
        EXPECT_EQ(SplitNameId(), result.m_strNameId);
    }
}

TEST_F(OccapSamlTest, RefusesHostileResponses) {
    std::vector<CSamlCase> vcCases = HostileSamlCases(*s_pIdp);
    for (const CSamlCase& c : vcCases) {
        SCOPED_TRACE(c.strName);
        COccapSamlResult result;
        EXPECT_EQ(c.lpCode, OccapVerifySamlResponse(c.strBase64, Settings(), kNow, result));
        EXPECT_EQ("", result.m_strNameId);
    }
}

TEST_F(OccapSamlTest, AReplayedAssertionIsRefused) {
    COccapSamlReplayCache cache;
    const std::string strXml = s_pIdp->Xml();
    EXPECT_EQ("", Verify(strXml, kNow, nullptr, &cache));
    EXPECT_EQ(kInvalid, Verify(strXml, kNow + 10, nullptr, &cache));
    // The same id signed into another response is the same assertion.
    EXPECT_EQ(kInvalid, Verify(s_pIdp->Xml({"--sign", "response"}), kNow + 20, nullptr, &cache));
    // Another assertion of the same user is fine.
    EXPECT_EQ("", Verify(s_pIdp->Xml({"--assertion-id", "_a2"}), kNow + 30, nullptr, &cache));
    // A refused response does not use up its id.
    const std::string strOtherAudience =
        s_pIdp->Xml({"--assertion-id", "_a3", "--audience", "https://other-sp.example.test/"});
    EXPECT_EQ(kInvalid, Verify(strOtherAudience, kNow, nullptr, &cache));
    EXPECT_EQ("", Verify(s_pIdp->Xml({"--assertion-id", "_a3"}), kNow, nullptr, &cache));
    EXPECT_EQ(3u, cache.GetCount());
}

TEST_F(OccapSamlTest, AnUnreadableKeySettingIsReportedAsSuch) {
    for (const std::string& strKey :
         {std::string(), std::string("not a key"), s_pIdp->CertPem().substr(0, 200)}) {
        COccapSamlSettings settings = Settings();
        settings.m_strCertificatePem = strKey;
        COccapSamlResult result;
        EXPECT_EQ("EOWCC_INVALID_CERTKEY_DATA",
                  OccapVerifySamlResponse(Base64(s_pIdp->Xml()), settings, kNow, result));
    }
}

TEST_F(OccapSamlTest, EmptyIssuerOrAudienceSettingsAcceptNothing) {
    for (int i = 0; i < 2; ++i) {
        COccapSamlSettings settings = Settings();
        (i == 0 ? settings.m_strIssuer : settings.m_strAudience).clear();
        COccapSamlResult result;
        EXPECT_EQ(kInvalid, OccapVerifySamlResponse(Base64(s_pIdp->Xml()), settings, kNow, result));
    }
}

TEST_F(OccapSamlTest, ARefusalSaysWhichCheckFailed) {
    COccapSamlReplayCache cache;
    const std::string strGood = s_pIdp->Xml();
    ASSERT_EQ("", Verify(strGood, kNow, nullptr, &cache));
    struct {
        const char* name;
        std::string xml;
        const char* reason;
    } cases[] = {
        {"replayed", strGood, "replayed"},
        {"another audience", s_pIdp->Xml({"--audience", "https://other-sp.example.test/"}),
         "wrong audience"},
        {"another ACS", s_pIdp->Xml({"--recipient", "https://evil.example.test/acs"}),
         "wrong recipient"},
        {"another issuer", s_pIdp->Xml({"--issuer", "https://evil.example.test/"}), "wrong issuer"},
        {"another key", s_pIdp->Xml({}, "other"), "signature: the assertion's does not verify"},
        {"expired", s_pIdp->Xml(), "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COccapSamlResult result;
        std::string strReason = "left over";
        const std::time_t tNow = std::string(c.name) == "expired" ? kNow + 86400 : kNow;
        EXPECT_NE("", OccapVerifySamlResponse(Base64(c.xml), Settings(), tNow, result, &cache,
                                              &strReason));
        EXPECT_EQ(0u, strReason.find(c.reason)) << strReason;
    }
    // An accepted response leaves no reason behind.
    COccapSamlResult result;
    std::string strReason = "left over";
    EXPECT_EQ("", OccapVerifySamlResponse(Base64(s_pIdp->Xml({"--assertion-id", "_r2"})),
                                          Settings(), kNow, result, &cache, &strReason));
    EXPECT_EQ("", strReason);
}

TEST_F(OccapSamlTest, FurtherAcsUrlsAreRecipientsToo) {
    COccapSamlSettings settings = Settings();
    settings.m_rcRecipients = {"http://127.0.0.1:47613/acs", "https://app.example.test/acs"};
    for (const char* acs :
         {kRecipient, "http://127.0.0.1:47613/acs", "https://app.example.test/acs"}) {
        SCOPED_TRACE(acs);
        COccapSamlResult result;
        EXPECT_EQ("", OccapVerifySamlResponse(Base64(s_pIdp->Xml({"--recipient", acs})), settings,
                                              kNow, result));
    }
    COccapSamlResult result;
    EXPECT_EQ(kInvalid, OccapVerifySamlResponse(
                            Base64(s_pIdp->Xml({"--recipient", "http://127.0.0.1:47614/acs"})),
                            settings, kNow, result));
    // The list alone, without the single setting, is checked as well.
    settings.m_strRecipient.clear();
    EXPECT_EQ(kInvalid, OccapVerifySamlResponse(Base64(s_pIdp->Xml()), settings, kNow, result));
}

TEST(OccapSamlStatusTest, SuccessAndRefusalAreToldApartByOkNotByText) {
    const COccapSamlStatus ok = OccapCheckSamlIssuer("https://idp.example.test/");
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ("", ok.Code());
    const COccapSamlStatus refused = OccapCheckSamlIssuer("");
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ("EOWCC_INVALID_ISSUER_DATA", refused.Code());
    EXPECT_EQ(COccapSamlStatus::Refusal("EOWCC_INVALID_ISSUER_DATA"), refused);
    EXPECT_NE(ok, refused);
    std::ostringstream os;
    os << ok << ' ' << refused;
    EXPECT_EQ("success EOWCC_INVALID_ISSUER_DATA", os.str());
}

TEST_F(OccapSamlTest, AudiencesAreReadWhereTheVerifierLooks) {
    std::vector<std::string> rcAudiences{"stale"};
    EXPECT_EQ("", OccapReadSamlAudiences(Base64(s_pIdp->Xml()), rcAudiences));
    EXPECT_EQ(std::vector<std::string>{kAudience}, rcAudiences);
    // A comment splits the text as the verifier sees it: joined.
    const std::string strSplit = Replace(s_pIdp->Xml(), std::string(">") + kAudience + "<",
                                         ">https://vexo-authd.<!-- x -->example.test/sp<");
    EXPECT_EQ("", OccapReadSamlAudiences(Base64(strSplit), rcAudiences));
    EXPECT_EQ(std::vector<std::string>{kAudience}, rcAudiences);
    EXPECT_EQ(kData, OccapReadSamlAudiences("not*base64", rcAudiences));
    EXPECT_TRUE(rcAudiences.empty());
    EXPECT_EQ(kData, OccapReadSamlAudiences(Base64("<samlp:AuthnRequest/>"), rcAudiences));
}

TEST_F(OccapSamlTest, InResponseToIsReadWithTheStrictParser) {
    std::string strId = "x";
    EXPECT_EQ("", OccapReadSamlInResponseTo(Base64(s_pIdp->Xml()), strId));
    EXPECT_EQ("", strId);
    EXPECT_EQ("",
              OccapReadSamlInResponseTo(Base64(s_pIdp->Xml({"--in-response-to", "_req1"})), strId));
    EXPECT_EQ("_req1", strId);
    // The bearer confirmation may not name another request than the Response.
    const std::string strTwo = Replace(s_pIdp->Xml({"--in-response-to", "_req1"}),
                                       "<saml:SubjectConfirmationData NotOnOrAfter",
                                       "<saml:SubjectConfirmationData InResponseTo=\"_req2\" "
                                       "NotOnOrAfter");
    EXPECT_EQ(kInvalid, OccapReadSamlInResponseTo(
                            Base64(Replace(strTwo, " InResponseTo=\"_req1\"/>", "/>")), strId));
    EXPECT_EQ(kData, OccapReadSamlInResponseTo("not*base64", strId));
    EXPECT_EQ(kData,
              OccapReadSamlInResponseTo(
                  Base64("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x/>"), strId));
    EXPECT_EQ(kData, OccapReadSamlInResponseTo(Base64("<samlp:AuthnRequest/>"), strId));
}

TEST_F(OccapSamlTest, VerifiesFromManyThreadsAtOnce) {
    const std::string strB64 = Base64(s_pIdp->Xml());
    const std::string strBad = Base64(s_pIdp->Xml({}, "other"));
    const COccapSamlSettings settings = Settings();
    std::vector<std::string> vcFailures(8);
    std::vector<std::thread> vcThreads;
    for (int t = 0; t < 8; ++t) {
        vcThreads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                COccapSamlResult result;
                if (OccapVerifySamlResponse(strB64, settings, kNow, result) != "" ||
                    result.m_strNameId != kNameId)
                    vcFailures[t] = "good response refused";
                if (OccapVerifySamlResponse(strBad, settings, kNow, result) != kInvalid)
                    vcFailures[t] = "forged response accepted";
            }
        });
    }
    for (std::thread& t : vcThreads) t.join();
    for (const std::string& s : vcFailures) EXPECT_EQ("", s);
}

// ---------------------------------------------------------------------------

TEST(OccapSamlReplayCacheTest, RemembersUntilTheValidityEnds) {
    COccapSamlReplayCache cache;
    EXPECT_TRUE(cache.Remember("idp", "_1", 1000, 100));
    EXPECT_FALSE(cache.Remember("idp", "_1", 1000, 999));
    EXPECT_TRUE(cache.Remember("other-idp", "_1", 1500, 500));  // ids are per issuer
    EXPECT_TRUE(cache.Remember("idp", "_1", 2000, 1000));       // forgotten once over
    EXPECT_EQ(2u, cache.GetCount());
}

TEST(OccapSamlReplayCacheTest, WhenFullOfLiveIdsRefusesRatherThanForgets) {
    COccapSamlReplayCache cache(2);
    EXPECT_TRUE(cache.Remember("idp", "_1", 1000, 0));
    EXPECT_TRUE(cache.Remember("idp", "_2", 500, 0));
    EXPECT_FALSE(cache.Remember("idp", "_3", 1000, 10));
    EXPECT_FALSE(cache.Remember("idp", "_1", 1000, 10));
    EXPECT_TRUE(cache.Remember("idp", "_3", 1000, 500));  // _2 has expired
    EXPECT_EQ(2u, cache.GetCount());
}

TEST(OccapSamlReplayCacheTest, OneIdIsAcceptedOnceAcrossThreads) {
    COccapSamlReplayCache cache;
    std::vector<int> vcAccepted(8, 0);
    std::vector<std::thread> vcThreads;
    for (int t = 0; t < 8; ++t)
        vcThreads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string strId = std::string("_").append(std::to_string(i));
                if (cache.Remember("idp", strId, 10000, 0)) ++vcAccepted[t];
            }
        });
    for (std::thread& t : vcThreads) t.join();
    int nTotal = 0;
    for (int n : vcAccepted) nTotal += n;
    EXPECT_EQ(200, nTotal);
}

// ---------------------------------------------------------------------------

TEST(OccapSamlSettingsTest, Issuer) {
    const std::string strLong(1025, 'a');
    const struct {
        std::string strValue;
        bool bOk;
    } rcCases[] = {
        {"https://idp.example.test/metadata", true},
        {"urn:example:idp", true},
        {"http://www.okta.com/exk1fxp", true},
        {"https://idp.例え.jp/", true},
        {std::string(1024, 'a'), true},
        {"", false},
        {strLong, false},
        {"https://idp.example.test/ metadata", false},
        {" https://idp.example.test/", false},
        {"https://idp.example.test/\n", false},
        {"https://idp\t", false},
        {std::string("a\0b", 3), false},
        {"\xff\xfe", false},
        {"\xc0\xaf", false},  // overlong '/'
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.strValue.substr(0, 60));
        EXPECT_EQ(c.bOk ? "" : "EOWCC_INVALID_ISSUER_DATA", OccapCheckSamlIssuer(c.strValue));
    }
}

TEST(OccapSamlSettingsTest, Url) {
    const struct {
        const char* lpValue;
        bool bOk;
    } rcCases[] = {
        {"https://idp.example.test/sso/saml", true},
        {"http://localhost:8080/idp?SAMLRequest=x&RelayState=%2Fhome", true},
        {"HTTPS://IDP.EXAMPLE.TEST", true},
        {"https://[2001:db8::1]:8443/sso", true},
        {"https://10.0.0.1/sso#frag", true},
        {"", false},
        {"idp.example.test/sso", false},
        {"ftp://idp.example.test/", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user:pass@idp.example.test/", false},
        {"https://idp.example.test:0/", false},
        {"https://idp.example.test:65536/", false},
        {"https://idp.example.test:/", false},
        {"https://idp.example.test/a b", false},
        {"https://idp.example.test/<script>", false},
        {"https://idp.example.test/%zz", false},
        {"https://idp.example.test/\"", false},
        {"https://idp..example.test/", false},
        {"https://[2001:db8::1/", false},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpValue);
        EXPECT_EQ(c.bOk ? "" : "EOWCC_INVALID_URL_DATA", OccapCheckSamlUrl(c.lpValue));
    }
    EXPECT_EQ("EOWCC_INVALID_URL_DATA",
              OccapCheckSamlUrl("https://idp.example.test/" + std::string(2048, 'a')));
}

TEST(OccapSamlSettingsTest, NameId) {
    const struct {
        std::string strValue;
        bool bOk;
    } rcCases[] = {
        {"alice@example.test", true},
        {"CN=Alice Example,O=Example", true},
        {"EXAMPLE\\alice", true},
        {"鈴木一郎", true},
        {"", false},
        {" alice", false},
        {"alice ", false},
        {"alice\n", false},
        {"ali\tce", false},
        {std::string("ali\0ce", 6), false},
        {"\xe3\x81", false},
        {std::string(1025, 'a'), false},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.strValue.substr(0, 60));
        EXPECT_EQ(c.bOk ? "" : "EOWCC_INVALID_IDPNAMEID_DATA", OccapCheckSamlNameId(c.strValue));
    }
}

TEST(OccapSamlSettingsTest, CertKey) {
    CVexoCUATempDir dir("occapsamlkey");
    const std::string strScript = std::string(VEXOCUA_SOURCE_DIR) + "/tools/vexo-test-idp.sh";
    bool bOk = false;
    RunShell(
        "bash " + ShellQuote(strScript) + " keygen --dir " + ShellQuote(dir.Path()) + " >/dev/null",
        bOk);
    ASSERT_TRUE(bOk);
    const std::string strCert = ReadFile(dir.Path() + "/idp-cert.pem");
    const std::string strPublic = ReadFile(dir.Path() + "/idp-pubkey.pem");
    const std::string strPrivate = ReadFile(dir.Path() + "/idp-key.pem");
    RunShell("openssl req -x509 -newkey rsa:1024 -nodes -days 1 -subj /CN=weak -keyout " +
                 ShellQuote(dir.Path() + "/weak-key.pem") + " -out " +
                 ShellQuote(dir.Path() + "/weak.pem") + " 2>/dev/null",
             bOk);
    ASSERT_TRUE(bOk);
    const std::string strWeak = ReadFile(dir.Path() + "/weak.pem");
    RunShell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=ec -keyout " +
            ShellQuote(dir.Path() + "/ec-key.pem") + " -out " + ShellQuote(dir.Path() + "/ec.pem") +
            " 2>/dev/null",
        bOk);
    ASSERT_TRUE(bOk);
    const std::string strEc = ReadFile(dir.Path() + "/ec.pem");
    std::string strBare = strCert.substr(strCert.find('\n') + 1);
    strBare = strBare.substr(0, strBare.find("-----END"));

    const struct {
        const char* lpName;
        std::string strValue;
        bool bOk;
    } rcCases[] = {
        {"certificate", strCert, true},
        {"public key", strPublic, true},
        {"bare Base64 certificate", strBare, true},
        {"EC certificate", strEc, true},
        {"certificate with CRLF line ends", CrLf(strCert), true},
        {"empty", "", false},
        {"private key", strPrivate, false},
        {"certificate and private key", strCert + strPrivate, false},
        {"two certificates", strCert + strEc, false},
        {"RSA 1024", strWeak, false},
        {"truncated", strCert.substr(0, strCert.size() / 2), false},
        {"Base64 of nothing useful", "QUJDRA==", false},
        {"text", "this is not a certificate", false},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpName);
        EXPECT_EQ(c.bOk ? "" : "EOWCC_INVALID_CERTKEY_DATA", OccapCheckSamlCertKey(c.strValue));
    }
}

}  // namespace
