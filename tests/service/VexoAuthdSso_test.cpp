// Single sign-on against a running vexo-authd: SAML responses signed by the
// real xmlsec1 tool (tools/vexo-test-idp.sh), hostile responses, the SSO
// settings and the IdP name ids of users.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <sstream>

namespace vexoauthd::test {
namespace {

const char* const kUserPassword = "Us3r-Secret!";
const char* const kAliceId = "alice@vexo.test";
const char* const kAdminId = "admin@vexo.test";

// Replaces the first lpFrom in strText; fails the test when it is not there.
std::string ReplaceFirst(std::string strText, const std::string& lpFrom, const std::string& lpTo) {
    size_t pos = strText.find(lpFrom);
    // Without this check a text that was not found would leave the response unaltered, and a
    // hostile case would quietly send a good one.
    EXPECT_NE(std::string::npos, pos) << "no " << lpFrom;
    if (pos != std::string::npos) strText.replace(pos, lpFrom.size(), lpTo);
    return strText;
}

// The element that begins with lpOpen and ends with the first lpClose after it.
std::string Element(const std::string& strXml, const std::string& lpOpen,
                    const std::string& lpClose) {
    size_t b = strXml.find(lpOpen);
    // A missing start is carried over into e, so the single test below covers both a missing start
    // and a missing end.
    size_t e = b == std::string::npos ? b : strXml.find(lpClose, b);
    EXPECT_NE(std::string::npos, e) << "no " << lpOpen;
    if (e == std::string::npos) return "";
    // The closing text is part of the result: in "x<a>1</a>" b is 1 and e is 5, so 5 + 4 - 1 = 8
    // characters are taken, "<a>1</a>".
    return strXml.substr(b, e + lpClose.size() - b);
}

// An unsigned copy of the signed assertion that names lpNameId instead.
std::string ForgedAssertion(const std::string& strSignedAssertion, const std::string& lpNameId) {
    // The signature is cut out first, since the copy is meant to be unsigned; it could not cover
    // the changed name anyway.
    std::string forged = ReplaceFirst(
        strSignedAssertion, Element(strSignedAssertion, "<ds:Signature", "</ds:Signature>"), "");
    forged = ReplaceFirst(forged, std::string(">") + kAliceId + "<", ">" + lpNameId + "<");
    size_t id = forged.find("ID=\"");
    // Inserts right after the opening quote, so ID="_ab" becomes ID="forged_ab". The copy then has
    // an ID of its own when it stands in one document with the signed assertion.
    if (id != std::string::npos) forged.insert(id + 4, "forged");
    return forged;
}

class VexoAuthdSso : public ::testing::Test {
protected:
    // One provider for the suite, so the certificate stored by each SetUp belongs to the key that
    // signs the responses.
    static void SetUpTestSuite() { s_pIdp = std::make_unique<CTestIdp>(); }
    static void TearDownTestSuite() { s_pIdp.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_pIdp->Ready());
        ASSERT_TRUE(m_d.Started());
        m_d.AddUser("alice", kUserPassword);
        // Must come before the calls below: SetSso and SetIdp fall back on this token when none is
        // given.
        m_strAdmin = m_d.AdminToken();
        ASSERT_EQ(200, SetSso(true, kIdpIssuer, kIdpUrl, Idp().CertPem()).m_nStatus);
        ASSERT_EQ(200, SetIdp("alice", kAliceId).m_nStatus);
        // The administrator is linked too, so a forged response in that name would really open a
        // session if it were accepted. Without the link it would be refused merely as an unknown
        // name.
        ASSERT_EQ(200, SetIdp(kAdmin, kAdminId).m_nStatus);
    }

    static CTestIdp& Idp() { return *s_pIdp; }

    CAnswer SetSso(bool bUse, const std::string& lpIssuer, const std::string& lpUrl,
                   const std::string& lpCert, const std::string& lpToken = "") {
        // Sends all four settings together, so a test that only switches SSO off still has to pass
        // the issuer, URL and certificate it wants to keep.
        return m_d.Call(
            "SetSSOSettings",
            {{"UseSSO", bUse}, {"Issuer", lpIssuer}, {"Url", lpUrl}, {"CertKey", lpCert}},
            lpToken.empty() ? m_strAdmin : lpToken);
    }
    // Reads the user afresh from the service, so the result shows what is stored and not what a
    // test has sent.
    json User(const std::string& lpName, const std::string& lpToken = "") {
        return FindByName(
            m_d.Call("GetUserList", json::object(), lpToken.empty() ? m_strAdmin : lpToken)
                .m_body["UserList"],
            lpName);
    }
    CAnswer Update(const std::string& lpName, const json& user, const std::string& lpToken = "") {
        // Sends a whole user object under the user's present name. Callers start from the stored
        // user and change single fields, so the others keep their values.
        return m_d.Call("UpdateUserInfoWithDetail",
                        {{"OldUserName", lpName},
                         {"OldPassword", nullptr},
                         {"User", user},
                         {"UserKeyNameUpdateFlag", false},
                         {"UserDetail", nullptr}},
                        lpToken.empty() ? m_strAdmin : lpToken);
    }
    CAnswer SetIdp(const std::string& lpName, const std::string& lpIdp,
                   const std::string& lpToken = "") {
        // Reads, changes one field and writes back, all with the same token, so in another group
        // the user of that group is found.
        json u = UserObjectFrom(User(lpName, lpToken));
        u["IdpNameId"] = lpIdp;
        return Update(lpName, u, lpToken);
    }
    CAnswer SsoLogin(const std::string& lpResponse, const std::string& lpGroup = kGroup,
                     const std::string& lpComputer = "PC-SSO") {
        return m_d.Call(
            "LoginBySSO",
            {{"GroupName", lpGroup}, {"SamlResponse", lpResponse}, {"ComputerName", lpComputer}});
    }
    json SsoHistory() {
        // The range of dates takes in everything. AccountType 1 limits the list to SSO accounts,
        // so the administrator's password login in SetUp does not appear in the counts.
        return m_d
            .Call("GetLoginHistoryList",
                  {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2999-01-01T00:00:00Z"},
                   {"AccountType", 1},
                   {"UserKeyName", nullptr}},
                  m_strAdmin)
            .m_body["LoginHistoryList"];
    }

    static std::unique_ptr<CTestIdp> s_pIdp;
    // These tests send many refused responses from one address on purpose.
    CAuthd m_d{CTestIdp::Config() + "\nthrottle_address_limit = 1000"};
    // The administrator's session token, set in SetUp and used wherever a helper gets no token.
    std::string m_strAdmin;
};

std::unique_ptr<CTestIdp> VexoAuthdSso::s_pIdp;

TEST_F(VexoAuthdSso, ResponsesSignedByXmlsec1OpenASessionOfTheMappedUser) {
    // The signature may cover the assertion, the response around it, or both; each form has to be
    // accepted.
    for (const char* sign : {"assertion", "response", "both"}) {
        SCOPED_TRACE(sign);
        std::string response = Idp().Response(kAliceId, {"--sign", sign});
        ASSERT_FALSE(response.empty());
        CAnswer a = SsoLogin(response);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        EXPECT_EQ("alice", a.m_body["UserName"]);
        EXPECT_EQ(kAliceId, a.m_body["IdpNameId"]);
        EXPECT_EQ(kGroup, a.m_body["GroupName"]);
        EXPECT_EQ(-1, a.m_body["PasswordValidDays"]);
        std::string token = a.m_body["SessionToken"];
        EXPECT_EQ(200, m_d.Call("CheckLogin", json::object(), token).m_nStatus);
        // Logs out before the response is sent again, so the refusal below can't depend on a
        // session that is still open.
        EXPECT_EQ(200, m_d.Call("Logout", json::object(), token).m_nStatus);
        // A captured response does not log in twice.
        EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", SsoLogin(response).Code());
    }
    // Each login and logout is in the history as an SSO account, with the computer.
    json history = SsoHistory();
    // Three rounds with one login and one logout each make 6 entries. The refused repeat in each
    // round leaves none.
    ASSERT_EQ(6u, history.size()) << history.dump();
    for (const auto& e : history) {
        EXPECT_EQ("alice", e["UserName"]);
        EXPECT_EQ("PC-SSO", e["ComputerName"]);
    }
    EXPECT_EQ(0, history[0]["OperationType"]);
    EXPECT_EQ(1, history[1]["OperationType"]);
}

TEST_F(VexoAuthdSso, ANewComputerIsNotifiedAsForAPasswordLogin) {
    // The notification needs both switches: the policy of the group here and the flag of the user
    // below.
    ASSERT_EQ(200, m_d.Call("SetPasswordPolicy",
                            {{"PasswordHistoryCount", 0},
                             {"PasswordExpiryMonth", 0},
                             {"AccountLockInputErrorCount", 0},
                             {"NewDeviceNotification", true},
                             {"NewDeviceNotificationEmail1", "sec@vexo.test"},
                             {"NewDeviceNotificationEmail2", ""}},
                            m_strAdmin)
                       .m_nStatus);
    json u = UserObjectFrom(User("alice"));
    u["NewDeviceNotificationFlag"] = true;
    ASSERT_EQ(200, Update("alice", u).m_nStatus);
    // Draining empties the outbox, so each call returns only the mail added since the one before.
    auto outbox = [&] {
        std::string out;
        EXPECT_EQ(0, m_d.Command({"outbox", "--drain"}, &out));
        return out;
    };
    // Throws away anything queued so far, so the next reading holds just what the SSO login
    // caused.
    outbox();
    ASSERT_EQ(200, SsoLogin(Idp().Response(kAliceId), kGroup, "LAPTOP-7").m_nStatus);
    std::string first = outbox();
    EXPECT_NE(std::string::npos, first.find("sec@vexo.test")) << first;
    EXPECT_NE(std::string::npos, first.find("LAPTOP-7")) << first;
    // The same computer again but with a new response, since the first one is spent. Only the
    // known computer explains why no mail follows.
    ASSERT_EQ(200, SsoLogin(Idp().Response(kAliceId), kGroup, "LAPTOP-7").m_nStatus);
    EXPECT_EQ("", outbox());
}

TEST_F(VexoAuthdSso, HostileResponsesAreRefusedWithTheirCode) {
    // The last argument asks for plain XML instead of Base64, so that the text can be altered; the
    // altered forms are encoded again before they are sent.
    const std::string signedXml = Idp().Response(kAliceId, {}, true);
    ASSERT_FALSE(signedXml.empty());
    // The assertion with its signature inside, cut out unchanged, so it can be moved around in the
    // document and still be the signed text.
    const std::string signedAssertion = Element(signedXml, "<saml:Assertion", "</saml:Assertion>");
    const std::string forged = ForgedAssertion(signedAssertion, kAdminId);

    // A second, unsigned assertion for the administrator before the signed one.
    std::string twoAssertions = ReplaceFirst(signedXml, signedAssertion, forged + signedAssertion);
    // The signed assertion moved under an unsigned one for the administrator.
    std::string nested = ReplaceFirst(
        signedXml, signedAssertion,
        ReplaceFirst(forged, "</saml:Conditions>",
                     "</saml:Conditions><saml:Advice>" + signedAssertion + "</saml:Advice>"));
    // The NameID changed after signing.
    std::string tampered = ReplaceFirst(signedXml, std::string(">") + kAliceId + "<",
                                        std::string(">") + kAdminId + "<");
    // A comment that cuts the signed NameID short for a parser that reads the
    // first text node only: the whole text names nobody of the group.
    std::string commented =
        ReplaceFirst(Idp().Response("alice@vexo.test.evil.example", {}, true),
                     ">alice@vexo.test.evil.example<", ">alice@vexo.test<!---->.evil.example<");
    // An internal DTD with an external entity.
    std::string dtd = ReplaceFirst(
        signedXml, "<samlp:Response",
        "<!DOCTYPE samlp:Response [<!ENTITY xxe SYSTEM \"file:///etc/hostname\">]><samlp:Response");

    // The key in "another key embedded as KeyValue" comes with the message itself, and only the
    // certificate stored for the group may count. The "not Base64" text has an asterisk, which is
    // outside the alphabet. Time and status problems have codes of their own, while signature,
    // issuer, audience and name problems share one.
    struct {
        const char* name;
        std::string response;
        const char* code;
    } cases[] = {
        {"signed with another key", Idp().Response(kAliceId, {}, false, true),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"another key embedded as KeyValue",
         Idp().Response(kAliceId, {"--key-info", "keyvalue"}, false, true),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"unsigned", Idp().Response(kAliceId, {"--sign", "none"}), "EOWCC_INVALID_SAML_RESPONSE"},
        {"reference to the whole document",
         Idp().Response(kAliceId, {"--sign", "response", "--reference-uri", ""}),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"second unsigned assertion", EncodeBase64(twoAssertions), "EOWCC_INVALID_SAML_RESPONSE"},
        {"signed assertion under an unsigned one", EncodeBase64(nested),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"NameID changed after signing", EncodeBase64(tampered), "EOWCC_INVALID_SAML_RESPONSE"},
        {"comment inside NameID", EncodeBase64(commented), "EOWCC_INVALID_SAML_RESPONSE"},
        {"unknown NameID", Idp().Response("nobody@vexo.test"), "EOWCC_INVALID_SAML_RESPONSE"},
        {"another issuer", Idp().Response(kAliceId, {"--issuer", "https://evil.example/"}),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"another audience", Idp().Response(kAliceId, {"--audience", "urn:another:sp"}),
         "EOWCC_INVALID_SAML_RESPONSE"},
        {"expired",
         Idp().Response(kAliceId, {"--not-before", "2020-01-01T00:00:00Z", "--not-on-or-after",
                                   "2020-01-01T00:05:00Z"}),
         "EOWCC_INVALID_SAML_RESPONSE_EXPIRE"},
        {"confirmation expired",
         Idp().Response(kAliceId, {"--confirmation-not-on-or-after", UtcIn(-3600)}),
         "EOWCC_INVALID_SAML_RESPONSE_EXPIRE"},
        {"not yet valid",
         Idp().Response(kAliceId, {"--not-before", UtcIn(3600), "--not-on-or-after", UtcIn(7200)}),
         "EOWCC_INVALID_SAML_RESPONSE_EXPIRE"},
        {"failed status",
         Idp().Response(kAliceId, {"--status", "urn:oasis:names:tc:SAML:2.0:status:Requester"}),
         "EOWCC_INVALID_SAML_RESPONSE_STATUS"},
        {"DTD with an external entity", EncodeBase64(dtd), "EOWCC_INVALID_SAML_RESPONSE_DATA"},
        {"not XML", EncodeBase64("this is no XML at all"), "EOWCC_INVALID_SAML_RESPONSE_DATA"},
        {"not Base64", "PHNhbWxw*UmVzcG9uc2U+", "EOWCC_INVALID_SAML_RESPONSE_DATA"},
        {"empty", "", "EOWCC_INVALID_SAML_RESPONSE_DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnswer a = SsoLogin(c.response);
        EXPECT_EQ(c.code, a.Code()) << a.m_body.dump();
        // Data that can't be read as a response is a bad request, 400; a readable response that is
        // not accepted is a failed login, 401.
        EXPECT_EQ(std::string(c.code) == "EOWCC_INVALID_SAML_RESPONSE_DATA" ? 400 : 401,
                  a.m_nStatus);
    }
    // None of them opened a session; the untouched response still works.
    EXPECT_EQ(0u, SsoHistory().size());
    // The altered forms were made from this XML and carry its IDs. Its success shows that the
    // refusals did not mark it as used, and that the cases failed for their alterations and not
    // for the set-up.
    CAnswer ok = SsoLogin(EncodeBase64(signedXml));
    EXPECT_EQ(200, ok.m_nStatus) << ok.m_body.dump();
    EXPECT_EQ("alice", ok.m_body["UserName"]);
}

TEST_F(VexoAuthdSso, TheCommentedNameIdIsReadWhole) {
    // With a user whose id is the whole text, the commented response logs in as
    // that user, never as the one named by the text before the comment.
    m_d.AddUser("mallory", kUserPassword);
    // The only difference from the hostile case with the comment: now a user exists for the whole
    // name.
    ASSERT_EQ(200, SetIdp("mallory", "alice@vexo.test.evil.example").m_nStatus);
    // The comment is put in after signing. Canonical XML leaves comments out by default, so the
    // signature still holds and the result depends only on how the NameID text is read.
    std::string commented =
        ReplaceFirst(Idp().Response("alice@vexo.test.evil.example", {}, true),
                     ">alice@vexo.test.evil.example<", ">alice@vexo.test<!---->.evil.example<");
    CAnswer a = SsoLogin(EncodeBase64(commented));
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    EXPECT_EQ("mallory", a.m_body["UserName"]);
}

TEST_F(VexoAuthdSso, ClockSkewIsASetting) {
    // Expired 30 seconds ago: inside the default skew, outside a skew of 10.
    std::vector<std::string> justExpired = {"--not-before", UtcIn(-600), "--not-on-or-after",
                                            UtcIn(-30)};
    EXPECT_EQ(200, SsoLogin(Idp().Response(kAliceId, justExpired)).m_nStatus);

    CAuthd strict(CTestIdp::Config() + "\nsso_clock_skew_seconds = 10");
    ASSERT_TRUE(strict.Started());
    std::string admin = strict.AdminToken();
    ASSERT_EQ(200, UseSso(strict, admin, {kIdpIssuer, kIdpUrl, Idp().CertPem()}).m_nStatus);
    ASSERT_EQ(200, LinkIdpName(strict, admin, kAdmin, kAdminId).m_nStatus);
    auto login = [&](const std::string& response) {
        return strict.Call(
            "LoginBySSO",
            {{"GroupName", kGroup}, {"SamlResponse", response}, {"ComputerName", "PC-1"}});
    };
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE_EXPIRE",
              login(Idp().Response(kAdminId, justExpired)).Code());
    EXPECT_EQ(200, login(Idp().Response(kAdminId)).m_nStatus);
}

TEST_F(VexoAuthdSso, ARecipientSettingIsEnforced) {
    CAuthd withAcs(CTestIdp::Config() + "\nsso_recipient = https://app.vexo.test/acs");
    ASSERT_TRUE(withAcs.Started());
    std::string admin = withAcs.AdminToken();
    ASSERT_EQ(200, UseSso(withAcs, admin, {kIdpIssuer, kIdpUrl, Idp().CertPem()}).m_nStatus);
    ASSERT_EQ(200, LinkIdpName(withAcs, admin, kAdmin, kAdminId).m_nStatus);
    auto login = [&](const std::string& response) {
        return withAcs.Call(
            "LoginBySSO",
            {{"GroupName", kGroup}, {"SamlResponse", response}, {"ComputerName", "PC-1"}});
    };
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE",
              login(Idp().Response(kAdminId, {"--recipient", "https://evil.example/acs"})).Code());
    // Neither Destination nor Recipient: nothing ties it to this service.
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", login(Idp().Response(kAdminId)).Code());
    EXPECT_EQ(
        200,
        login(Idp().Response(kAdminId, {"--recipient", "https://app.vexo.test/acs"})).m_nStatus);
}

TEST_F(VexoAuthdSso, AGroupWithoutSsoRefusesEvenAGoodResponse) {
    // One response goes through the whole test and must still work at the end, so every refusal in
    // between has to happen before the response is recorded as used.
    std::string response = Idp().Response(kAliceId);
    // Only the switch changes; issuer, URL and certificate stay right, so nothing but UseSSO can
    // cause the refusal.
    ASSERT_EQ(200, SetSso(false, kIdpIssuer, kIdpUrl, Idp().CertPem()).m_nStatus);
    EXPECT_EQ("EOWCC_SSO_UNAVAILABLE", SsoLogin(response).Code());
    EXPECT_EQ(403, SsoLogin(response).m_nStatus);

    // A group that never stored settings, and the checks of the group first.
    m_d.AddGroup("Tenant B", "boss", "B0ss-Secret!");
    EXPECT_EQ("EOWCC_SSO_UNAVAILABLE", SsoLogin(response, "Tenant B").Code());
    EXPECT_EQ("EOWCC_GROUP_NOT_FOUND", SsoLogin(response, "Tenant Z").Code());
    // The name begins with a space and is refused for its form, with another code than a
    // well-formed name that no group has.
    EXPECT_EQ("EOWCC_INVALID_GROUPNAME_DATA", SsoLogin(response, " padded").Code());
    // SSO is switched on again first; otherwise the refusal below could come from the switch
    // instead of the inactive group.
    ASSERT_EQ(200, SetSso(true, kIdpIssuer, kIdpUrl, Idp().CertPem()).m_nStatus);
    ASSERT_EQ(0, m_d.Command({"set-group-state", "--group", kGroup, "--state", "inactive"}));
    EXPECT_EQ("EOWCC_INACTIVE_GROUP", SsoLogin(response).Code());
    ASSERT_EQ(0, m_d.Command({"set-group-state", "--group", kGroup, "--state", "active"}));
    // The request lacks ComputerName, and that is refused even though the response in it is good.
    EXPECT_EQ("EOWCC_INVALID_DATA",
              m_d.Call("LoginBySSO", {{"GroupName", kGroup}, {"SamlResponse", response}}).Code());
    // The refusals above did not spend the response.
    EXPECT_EQ(200, SsoLogin(response).m_nStatus);
}

TEST_F(VexoAuthdSso, NameIdsAreLookedUpInTheGroupOnly) {
    m_d.AddGroup("Tenant B", "boss", "B0ss-Secret!");
    std::string boss = m_d.Token("boss", "B0ss-Secret!", "Tenant B");
    // Both groups trust the same provider and certificate, so the signature is good in either and
    // only the lookup of the name id keeps them apart.
    ASSERT_EQ(200, SetSso(true, kIdpIssuer, kIdpUrl, Idp().CertPem(), boss).m_nStatus);
    // The same name id may belong to one user in each group.
    ASSERT_EQ(200, SetIdp("seat001", kAliceId, boss).m_nStatus);

    // The name id belongs to alice in the first group and to seat001 in this one; the group named
    // in the request decides who is logged in.
    CAnswer a = SsoLogin(Idp().Response(kAliceId), "Tenant B");
    ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    EXPECT_EQ("Tenant B", a.m_body["GroupName"]);
    EXPECT_EQ("seat001", a.m_body["UserName"]);
    // Group A's administrator has no user in group B.
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", SsoLogin(Idp().Response(kAdminId), "Tenant B").Code());
}

TEST_F(VexoAuthdSso, ALockedUserIsRefusedAfterTheResponseIsVerified) {
    // Starts from the stored user, so the lock is the only thing that changes and the link to the
    // name id stays.
    json u = UserObjectFrom(User("alice"));
    u["AccountLockFlag"] = true;
    ASSERT_EQ(200, Update("alice", u).m_nStatus);
    // The response itself is good, so the service goes on to the account and reports its lock.
    EXPECT_EQ("EOWCC_LOCKED_ACCOUNT", SsoLogin(Idp().Response(kAliceId)).Code());
    // A hostile response tells nothing about the lock.
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE",
              SsoLogin(Idp().Response(kAliceId, {}, false, true)).Code());
}

TEST_F(VexoAuthdSso, SettingsStoredBeforeTheyWereCheckedVerifyNothing) {
    // A store of an older service may hold a certificate key that is no key;
    // such a group's responses cannot be verified, and that is all it says.
    EXPECT_EQ("", m_d.ExecSql("UPDATE tenants SET cert_key = 'MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A'"));
    // Reading the value back through the service shows that the direct change of the store reached
    // the settings it works with; SetSSOSettings itself refuses this key.
    ASSERT_EQ("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A",
              m_d.Call("GetSSOSettings", json::object(), m_strAdmin).m_body["CertKey"]);
    CAnswer a = SsoLogin(Idp().Response(kAliceId));
    // The same code as for a bad signature, and 401 instead of a server error, although the cause
    // lies in the stored settings.
    EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", a.Code()) << a.m_body.dump();
    EXPECT_EQ(401, a.m_nStatus);
}

TEST_F(VexoAuthdSso, UsersWithoutTheVantelPermissionMustUseSso) {
    json u = UserObjectFrom(User("alice"));
    u["AllowVantelAccountLoginFlag"] = false;
    ASSERT_EQ(200, Update("alice", u).m_nStatus);
    // The password is right, so the refusal comes from the missing permission alone.
    EXPECT_EQ("EOWCC_MUST_USE_SSO", m_d.Login("alice", kUserPassword).Code());
    EXPECT_EQ(403, m_d.Login("alice", kUserPassword).m_nStatus);
    // Changing the password while logging in must not offer a way around the rule.
    EXPECT_EQ("EOWCC_MUST_USE_SSO",
              m_d.Call("LoginAndChangePassword", {{"GroupName", kGroup},
                                                  {"UserName", "alice"},
                                                  {"OldPassword", kUserPassword},
                                                  {"NewPassword", "N3w-Secret!!"},
                                                  {"ComputerName", "PC-1"}})
                  .Code());
    // Only the right password learns that SSO is needed.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", m_d.Login("alice", "Wrong-Pass-1").Code());
    // The missing permission closes only the password login; the same user still gets in by SSO.
    EXPECT_EQ(200, SsoLogin(Idp().Response(kAliceId)).m_nStatus);

    // With the permission, or once the group stops using SSO, the password works.
    u["AllowVantelAccountLoginFlag"] = true;
    // u still holds all other fields as read at the start, so each update here changes just the
    // flag.
    ASSERT_EQ(200, Update("alice", u).m_nStatus);
    EXPECT_EQ(200, m_d.Login("alice", kUserPassword).m_nStatus);
    u["AllowVantelAccountLoginFlag"] = false;
    ASSERT_EQ(200, Update("alice", u).m_nStatus);
    // The flag counts only while the group uses SSO. Otherwise switching SSO off would leave such
    // users with no way to log in.
    ASSERT_EQ(200, SetSso(false, kIdpIssuer, kIdpUrl, Idp().CertPem()).m_nStatus);
    EXPECT_EQ(200, m_d.Login("alice", kUserPassword).m_nStatus);
}

TEST_F(VexoAuthdSso, SsoSettingsAreValidated) {
    const std::string cert = Idp().CertPem();
    std::string derBase64;  // the Base64 DER body, as IdP metadata gives it
    {
        std::istringstream in(cert);
        // Drops the BEGIN and END lines, which start with five hyphens, and joins the others
        // without line breaks.
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("-----", 0) != 0) derBase64 += line;
    }
    // A missing value matters only while SSO is used, but a value that is present is checked even
    // when it is off. The order counts too: "all empty while off" has to stay the last accepted
    // case, because the check after the loop expects its values.
    struct {
        const char* name;
        bool use;
        std::string issuer, url, cert;
        const char* code;  // "" accepted
    } cases[] = {
        {"complete", true, kIdpIssuer, kIdpUrl, cert, ""},
        {"DER certificate in Base64", true, kIdpIssuer, kIdpUrl, derBase64, ""},
        {"all empty while off", false, "", "", "", ""},
        {"issuer missing", true, "", kIdpUrl, cert, "EOWCC_INVALID_ISSUER_DATA"},
        {"issuer with a space", true, "https://idp.vexo.test/a b", kIdpUrl, cert,
         "EOWCC_INVALID_ISSUER_DATA"},
        {"issuer with a control character", false, "urn:idp\x01", "", "",
         "EOWCC_INVALID_ISSUER_DATA"},
        {"issuer too long", true, "urn:" + std::string(1100, 'i'), kIdpUrl, cert,
         "EOWCC_INVALID_ISSUER_DATA"},
        {"URL missing", true, kIdpIssuer, "", cert, "EOWCC_INVALID_URL_DATA"},
        {"URL without TLS", true, kIdpIssuer, "http://idp.vexo.test/sso", cert,
         "EOWCC_INVALID_URL_DATA"},
        {"URL without a host", true, kIdpIssuer, "https://", cert, "EOWCC_INVALID_URL_DATA"},
        {"URL with a space", true, kIdpIssuer, "https://idp.vexo.test/s so", cert,
         "EOWCC_INVALID_URL_DATA"},
        {"URL not a URL while off", false, "", "javascript:alert(1)", "", "EOWCC_INVALID_URL_DATA"},
        {"certificate missing", true, kIdpIssuer, kIdpUrl, "", "EOWCC_INVALID_CERTKEY_DATA"},
        {"certificate not Base64", true, kIdpIssuer, kIdpUrl, "not*base64",
         "EOWCC_INVALID_CERTKEY_DATA"},
        {"Base64 but no key", true, kIdpIssuer, kIdpUrl, "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A",
         "EOWCC_INVALID_CERTKEY_DATA"},
        {"a private key", true, kIdpIssuer, kIdpUrl, Idp().PrivateKeyPem(),
         "EOWCC_INVALID_CERTKEY_DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnswer a = SetSso(c.use, c.issuer, c.url, c.cert);
        // Code() is empty for an accepted request, which is why "" stands for success in the
        // table.
        EXPECT_EQ(c.code, a.Code()) << a.m_body.dump();
        if (*c.code) {
            EXPECT_EQ(400, a.m_nStatus);
        } else {
            ASSERT_EQ(200, a.m_nStatus);
            // Reads the settings back and expects them character for character, so neither PEM nor
            // Base64 DER is converted into another form.
            json got = m_d.Call("GetSSOSettings", json::object(), m_strAdmin).m_body;
            EXPECT_EQ(c.use, got["UseSSO"]);
            EXPECT_EQ(c.issuer, got["Issuer"]);
            EXPECT_EQ(c.url, got["Url"]);
            EXPECT_EQ(c.cert, got["CertKey"]);
        }
    }
    // A refused change keeps what was stored (here: the last accepted case).
    EXPECT_EQ(false, m_d.Call("GetSSOSettings", json::object(), m_strAdmin).m_body["UseSSO"]);

    // A Base64 DER certificate verifies as well as the PEM one.
    ASSERT_EQ(200, SetSso(true, kIdpIssuer, kIdpUrl, derBase64).m_nStatus);
    EXPECT_EQ(200, SsoLogin(Idp().Response(kAliceId)).m_nStatus);
    // Only an administrator sets them.
    std::string alice = m_d.Token("alice", kUserPassword);
    // The same values were just accepted from the administrator, so only the rights of alice's
    // session can be the reason.
    EXPECT_EQ("EOWCC_INVALID_OPERATION", SetSso(true, kIdpIssuer, kIdpUrl, cert, alice).Code());
}

json SetUserInfoBody(const json& e, bool bLoginUser) {
    return SetUserInfoFrom(e, bLoginUser, "");
}

TEST_F(VexoAuthdSso, IdpNameIdsAreValidatedAndUniqueInTheGroup) {
    // Each way of setting an IdP name id: administration by SetUserInfo,
    // SetUserInfoBySSO and UpdateUserInfoWithDetail.
    auto viaSetUserInfo = [&](const char* op) {
        // op is captured by value; it points to a string literal, so it stays valid after the
        // outer lambda has returned.
        return [this, op](const std::string& lpIdp) {
            // Reads the user again for each attempt, so OldIdpNameID matches what the previous
            // accepted case has stored.
            json body = SetUserInfoBody(User("seat001"), false);
            body["NewIdpNameID"] = lpIdp;
            return m_d.Call(op, body, m_strAdmin);
        };
    };
    // Three requests reach the same field, and the ids below run through each of them, so a rule
    // kept by just one or two would show.
    struct {
        const char* name;
        std::function<CAnswer(const std::string&)> set;
    } ways[] = {
        {"SetUserInfo", viaSetUserInfo("SetUserInfo")},
        {"SetUserInfoBySSO", viaSetUserInfo("SetUserInfoBySSO")},
        {"UpdateUserInfoWithDetail",
         [this](const std::string& lpIdp) { return SetIdp("seat001", lpIdp); }},
    };
    struct {
        const char* name;
        std::string idp;
        const char* code;
    } ids[] = {
        {"control character", "bob\x01@vexo.test", "EOWCC_INVALID_IDPNAMEID_DATA"},
        {"leading space", " bob@vexo.test", "EOWCC_INVALID_IDPNAMEID_DATA"},
        {"trailing ideographic space", "bob@vexo.test\xE3\x80\x80", "EOWCC_INVALID_IDPNAMEID_DATA"},
        {"line separator", "bob\xE2\x80\xA8@vexo.test", "EOWCC_INVALID_IDPNAMEID_DATA"},
        {"257 characters", std::string(257, 'b'), "EOWCC_INVALID_IDPNAMEID_DATA"},
        {"another user's", kAliceId, "EOWCC_IDPNAMEID_ALREADY_EXIST"},
        {"another user's, other case", "ALICE@vexo.test", ""},
        {"256 characters", std::string(256, 'b'), ""},
        {"free", "bob@vexo.test", ""},
        {"empty", "", ""},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        for (const auto& c : ids) {
            SCOPED_TRACE(c.name);
            CAnswer a = w.set(c.idp);
            EXPECT_EQ(c.code, a.Code()) << a.m_body.dump();
            if (*c.code == '\0') {
                // An accepted id must be stored exactly as sent, without a change of case or
                // length.
                EXPECT_EQ(c.idp, User("seat001")["IdpNameId"]);
            }
        }
    }
    // Keeping one's own id is no conflict; alice still has hers.
    EXPECT_EQ(200, SetIdp("alice", kAliceId).m_nStatus);
    EXPECT_EQ(kAliceId, User("alice")["IdpNameId"]);
}

TEST_F(VexoAuthdSso, SelfServiceBySsoNeedsASessionOpenedBySso) {
    // The same user with two kinds of session; what the service must tell apart is how each was
    // opened.
    std::string passwordSession = m_d.Token("alice", kUserPassword);
    json body = SetUserInfoBody(User("alice"), true);
    body["NewUserDisplayName"] = "Alice by SSO";
    // The request is valid and the token is alice's own, yet a session opened with a password may
    // not use this call.
    EXPECT_EQ("EOWCC_INVALID_OPERATION",
              m_d.Call("SetUserInfoBySSO", body, passwordSession).Code());

    CAnswer sso = SsoLogin(Idp().Response(kAliceId));
    ASSERT_EQ(200, sso.m_nStatus);
    std::string ssoSession = sso.m_body["SessionToken"];
    json wrongOld = body;
    // The old name id has to match the stored one, so a wrong one is refused even in an SSO
    // session.
    wrongOld["OldIdpNameID"] = "someone@vexo.test";
    EXPECT_EQ("EOWCC_INVALID_IDPNAMEID_DATA",
              m_d.Call("SetUserInfoBySSO", wrongOld, ssoSession).Code());
    // The same body that the password session could not send is accepted here, so only the kind of
    // session made the difference.
    ASSERT_EQ(200, m_d.Call("SetUserInfoBySSO", body, ssoSession).m_nStatus);
    EXPECT_EQ("Alice by SSO", User("alice")["UserDisplayName"]);
    // The IdP name id itself stays the administrator's to change.
    json newId = body;
    // OldIdpNameID is still right in this copy, so the refusal is about the change itself and not
    // about a mismatch.
    newId["NewIdpNameID"] = "alice2@vexo.test";
    EXPECT_EQ("EOWCC_INVALID_OPERATION", m_d.Call("SetUserInfoBySSO", newId, ssoSession).Code());
}

}  // namespace
}  // namespace vexoauthd::test
