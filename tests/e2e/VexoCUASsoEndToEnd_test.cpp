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
#include "VexoCUAShmTestSupport.h"
#include "VexoCUAuthentication.h"

using vexocua::e2e::CAnswer;
using vexocua::e2e::CService;
using vexocua::e2e::json;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;

namespace {

const char* const kAlice = "alice";
const char* const kAlicePassword = "Alice-Secret1";
// Differs from the login name alice, so a test that sees kAlice in the session also shows that the
// IdpNameId stored in SetUp was used to find the user.
const char* const kAliceId = "alice@idp.vexo.test";
// Goes both into the group's SSO settings and into the --issuer option of a response; the two have
// to agree for a login to succeed.
const char* const kIssuer = "https://idp.vexo.test/metadata";
const char* const kIdpUrl = "https://idp.vexo.test/sso";
// The service's entity id when its configuration names none.
const char* const kAudience = "urn:vexo:authd";

// Sets an environment variable for as long as the object lives, then puts the earlier state back.
// The change is process-wide, and child processes started meanwhile inherit it.
class CEnvVar {
public:
    CEnvVar(const char* lpName, const std::string& strValue) : m_strName(lpName) {
        // The old value is copied before setenv, because the pointer from getenv may no longer be
        // valid afterwards. A null result leaves m_oldValue empty, which keeps "was not set" apart
        // from "was set to an empty string".
        if (const char* lpOld = std::getenv(lpName)) m_oldValue = lpOld;
        setenv(lpName, strValue.c_str(), 1);
    }
    ~CEnvVar() {
        if (m_oldValue)
            setenv(m_strName.c_str(), m_oldValue->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }
    // A copy would restore the variable a second time, possibly while the other object still needs
    // its value.
    CEnvVar(const CEnvVar&) = delete;
    CEnvVar& operator=(const CEnvVar&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_oldValue;
};

// Returns only the code of the last error. The tests read it right after the failed call, before
// ViewSession makes further library calls.
std::string LastCode() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return info.m_strCode.GetString();
}

std::string LastError() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return std::string(info.m_strCode.GetString()) + " " + info.m_strMessage.GetString();
}

// A file that can't be opened gives an empty string and no error, so the mistake shows up only
// where the text is used.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// becomes close, escaped quote, reopen: it's turns into 'it'\''s'. An empty argument gives '' and
// still counts as an argument.
std::string Quote(const std::string& strArg) {
    std::string strOut = "'";
    for (char c : strArg) strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

// Returns the command's standard output; bOk is true only if the shell started and exited with
// status 0. Output is read to its end before pclose, so the child isn't cut off while still
// writing.
std::string RunShell(const std::string& strCommand, bool& bOk) {
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    bOk = pPipe != nullptr;
    if (!pPipe) return strOut;
    char rcBuffer[4096];
    size_t n;
    while ((n = fread(rcBuffer, 1, sizeof rcBuffer, pPipe)) > 0) strOut.append(rcBuffer, n);
    bOk = pclose(pPipe) == 0;
    return strOut;
}

// Removes only line ends at the tail, such as the newline a command prints after its result;
// spaces stay.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The test identity provider: the group's key pair and an attacker's.
class CTestIdp {
public:
    // Three parent_path steps lead from tests/e2e/<this file> to the root of the tree. If the
    // compiler was given a relative path, __FILE__ is relative too and the tests must run from the
    // matching directory.
    explicit CTestIdp(const std::string& strDir) : m_strDir(strDir) {
        // The script of the source tree that this file belongs to.
        m_strScript = (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                       "tools" / "vexo-test-idp.sh")
                          .string();
        // Needs m_strScript, so it follows the assignment above. If the first key pair fails, the
        // second isn't tried and IsReady stays false.
        m_bOk = Keygen("idp") && Keygen("other");
    }
    bool IsReady() const { return m_bOk; }
    // Read from disk on each call, so it works only until TearDown removes the directory.
    std::string CertPem() const { return ReadFile(m_strDir + "/idp/idp-cert.pem"); }
    std::string OtherCertPem() const { return ReadFile(m_strDir + "/other/idp-cert.pem"); }

    // A fresh Base64 response for lpNameId, valid for five minutes from now.
    std::string Response(const std::string& strNameId, const std::vector<std::string>& vcExtra = {},
                         const char* lpKey = "idp") const {
        // lpKey names one of the two directories made by the constructor, "idp" or "other". Key
        // and certificate come from the same directory, so an "other" response is consistent in
        // itself but isn't signed with the key of the group's certificate.
        const std::string strKeyDir = m_strDir + "/" + lpKey;
        // TMPDIR keeps the script's temporary files below the test's own directory, where TearDown
        // removes them.
        std::string strCommand =
            "TMPDIR=" + Quote(m_strDir) + " bash " + Quote(m_strScript) + " response";
        for (const std::string& s :
             {std::string("--key"), strKeyDir + "/idp-key.pem", std::string("--cert"),
              strKeyDir + "/idp-cert.pem", std::string("--name-id"), strNameId,
              std::string("--issuer"), std::string(kIssuer), std::string("--audience"),
              std::string(kAudience)})
            strCommand.append(" ").append(Quote(s));
        // The extras come after the defaults. With {"--audience", "urn:other:sp"} the script gets
        // --audience twice, and the test's value is the last one.
        for (const std::string& s : vcExtra) strCommand.append(" ").append(Quote(s));
        bool bOk = false;
        std::string strOut = RunShell(strCommand + " 2>/dev/null", bOk);
        // An ASSERT can't be used in a function that returns a value, so a failed script marks the
        // test as failed and the caller continues with whatever was printed.
        EXPECT_TRUE(bOk) << strCommand;
        return Trim(strOut);
    }

private:
    // Success is judged by the exit status alone, as all output is discarded. Both pairs use the
    // file names idp-key.pem and idp-cert.pem; only the directory tells them apart.
    bool Keygen(const char* lpName) {
        bool bOk = false;
        RunShell("bash " + Quote(m_strScript) + " keygen --dir " + Quote(m_strDir + "/" + lpName) +
                     " >/dev/null 2>&1",
                 bOk);
        return bOk;
    }

    std::string m_strDir;
    std::string m_strScript;
    bool m_bOk = false;
};

// The group, user and cache fields are filled only when m_bLogin is true; otherwise they keep
// their defaults.
struct CSessionView {
    bool m_bLogin = false;
    std::string m_strGroup;
    std::string m_strUser;
    bool m_bCache = false;
};

// Asks a newly created info object instead of the CVexoCUALogin1 that logged in, so the answer
// comes from the shared session. If that object can't be set up, the returned view says "not
// logged in", but the recorded failure keeps a test expecting that from passing.
CSessionView ViewSession() {
    CSessionView view;
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    EXPECT_TRUE(VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo));
    if (pInfo.IsNull() || !pInfo->Initialize()) {
        ADD_FAILURE() << "Initialize: " << LastError();
        return view;
    }
    view.m_bLogin = pInfo->IsLogin() != FALSE;
    if (view.m_bLogin) {
        CString strGroup, strUser;
        EXPECT_TRUE(pInfo->GetGroupName(strGroup));
        EXPECT_TRUE(pInfo->GetUserName(strUser));
        view.m_strGroup = strGroup.GetString();
        view.m_strUser = strUser.GetString();
        view.m_bCache = pInfo->IsCacheLogin() != FALSE;
    }
    return view;
}

// Each test gets its own directory, key pairs and service, so a used response or a cache entry
// from one test can't affect another.
class SsoEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "vexocua-e2e-sso-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the writable data(). m_strHome
        // is set only after it succeeds; until then it is empty and TearDown deletes nothing.
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_strHome = strTemplate;
        // These come before the service and the client backend start, and point configuration,
        // state and cache into the temporary directory instead of the developer's own.
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_CONFIG_HOME", m_strHome + "/config"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_STATE_HOME", m_strHome + "/state"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_CACHE_HOME", m_strHome + "/cache"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_OEM_MODE", "1"));
        std::filesystem::create_directories(m_strHome + "/config/vexo");
        std::filesystem::create_directories(m_strHome + "/idp");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything can read it.
        std::ofstream(m_strHome + "/config/vexo/client.conf")
            << "connect_timeout_seconds = 5\n"
               "timeout_seconds = 60\n"
               "cache_hash_memlimit_kib = 19456\n"
               "cache_hash_opslimit = 2\n"
               "cache_failed_login_delay_ms = 0\n";
        m_pIdp = std::make_unique<CTestIdp>(m_strHome + "/idp");
        // A fatal failure in SetUp skips the test body, but TearDown still runs and must cope with
        // members that are still null.
        ASSERT_TRUE(m_pIdp->IsReady()) << "openssl or xmlsec1 missing";

        m_pAuthd = std::make_unique<CService>();
        ASSERT_TRUE(m_pAuthd->Started());
        // The URL and certificate path are taken from the started service, so these two variables
        // can't be set with the others above.
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_AUTH_SERVICE_URL", m_pAuthd->Url()));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_AUTH_CA_BUNDLE", m_pAuthd->CertPath()));
        m_pAuthd->AddUser(kAlice, kAlicePassword);

        // The group uses SSO with the test IdP; alice is its user kAliceId.
        const std::string strAdmin = m_pAuthd->Token(kAdmin, kAdminPassword);
        // Only the certificate of the "idp" pair is registered; this is what makes the "other"
        // pair a foreign key for the group.
        CAnswer a = m_pAuthd->Call("SetSSOSettings",
                                   {{"UseSSO", true},
                                    {"Issuer", kIssuer},
                                    {"Url", kIdpUrl},
                                    {"CertKey", m_pIdp->CertPem()}},
                                   strAdmin);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        json user = vexocua::e2e::FindByName(
            m_pAuthd->Call("GetUserList", json::object(), strAdmin).m_body["UserList"], kAlice);
        ASSERT_TRUE(user.is_object());
        // The update gets alice's listed values back for these fields, so that the name id is what
        // changes on her account.
        json u;
        for (const char* k :
             {"UserKeyName", "UserName", "UserDisplayName", "UserDisplayNameF", "EMail",
              "UserAuthorityType", "DataAccessAuthority", "NewDeviceNotificationFlag",
              "PasswordChangeRequestFlag", "AccountLockFlag", "AllowVantelAccountLoginFlag"})
            u[k] = user[k];
        u["Password"] = "";
        u["IdpNameId"] = kAliceId;
        a = m_pAuthd->Call("UpdateUserInfoWithDetail",
                           {{"OldUserName", kAlice},
                            {"OldPassword", nullptr},
                            {"User", u},
                            {"UserKeyNameUpdateFlag", false},
                            {"UserDetail", nullptr}},
                           strAdmin);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();

        std::string strError;
        ASSERT_TRUE(OccapInstallHttpsBackend(&strError)) << strError;
    }

    void TearDown() override {
        // Logout comes first, while the backend is still installed. Its result is ignored, because
        // a test may have logged out already or stopped the service.
        CVexoCUALogin1().Logout();
        OccapSetClientBackend(nullptr);
        m_pAuthd.reset();
        m_pIdp.reset();
        // Restored only after the service and the IdP are gone. The directory goes last, and the
        // error_code overload keeps a failed removal from throwing.
        m_vcEnv.clear();
        std::error_code ec;
        if (!m_strHome.empty()) std::filesystem::remove_all(m_strHome, ec);
    }

    // An SSO login with no proxy; its result, the IdP name id and the offer flag.
    BOOL LoginBySSO(CVexoCUALogin1& login, const std::string& strResponse, CString& idpNameId,
                    int& bCanTryCacheLogin) {
        // -1 is neither TRUE nor FALSE, so a later check for either value also proves that the
        // call wrote the flag.
        bCanTryCacheLogin = -1;
        return login.LoginBySSO(kGroup, strResponse.c_str(), idpNameId, bCanTryCacheLogin, "", "",
                                "", "");
    }

    // Declared first, so it is constructed before SetUp runs and destroyed after the other
    // members.
    CVexoCUASessionDir m_session;
    std::string m_strHome;
    std::vector<std::unique_ptr<CEnvVar>> m_vcEnv;
    std::unique_ptr<CTestIdp> m_pIdp;
    std::unique_ptr<CService> m_pAuthd;
};

TEST_F(SsoEndToEndTest, Xmlsec1SignedResponsesLogTheMappedUserIn) {
    CVexoCUAShmHelper peer(VEXOCUA_E2E_PEER);
    // Each round makes a new response, since one that has been used is refused. The three values
    // cover a signature on the assertion, on the response, and on both.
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
        // rfind with position 0 can match only at the start, so this tests a prefix; the fields
        // after the user name may vary.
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
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        // This login shows that strGood is acceptable and uses it up. The "replayed" case below is
        // therefore refused for its reuse, not for a defect in the response.
        ASSERT_TRUE(LoginBySSO(login, strGood, idpNameId, bCanTryCacheLogin)) << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // All responses are made before the loop starts, so their five minutes run from here. Each row
    // spoils one thing: the expired one, for example, has the right key, issuer and audience, but
    // its window closed at 00:05 on 1 January 2020.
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
        // The service answered and refused, so no cache login is offered; the offer is for a
        // service that can't be reached, as the next test shows.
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
    // The service has to be down before the next login, or the response would be verified online
    // and no offer would come.
    ASSERT_EQ(0, m_pAuthd->Stop());

    CVexoCUAShmHelper peer(VEXOCUA_E2E_PEER);
    const std::string strFresh = m_pIdp->Response(kAliceId);
    {
        CVexoCUALogin1 login;
        CString idpNameId;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(LoginBySSO(login, strFresh, idpNameId, bCanTryCacheLogin));
        EXPECT_EQ("EVX124", LastCode());
        // The failed online attempt is a required step: it sets the offer, and the cache login
        // below takes only a certificate, so the group and response come from this call on the
        // same object.
        EXPECT_EQ(TRUE, bCanTryCacheLogin);
        EXPECT_FALSE(ViewSession().m_bLogin);

        ASSERT_TRUE(login.CacheLoginBySSO(m_pIdp->CertPem().c_str())) << LastError();
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_EQ(kGroup, view.m_strGroup);
        EXPECT_EQ(kAlice, view.m_strUser);
        // Same group and user as online; only the cache flag tells the two kinds of login apart.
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
        // Every row gives the same code here, even the expired and unsigned ones, because the
        // content isn't judged until CacheLoginBySSO.
        EXPECT_EQ("EVX124", LastCode());
        // Fatal, unlike the checks around it: without the offer, the refusal below would say
        // nothing about the local verification.
        ASSERT_EQ(TRUE, bCanTryCacheLogin);
        EXPECT_FALSE(login.CacheLoginBySSO(c.strCert.c_str()));
        EXPECT_EQ(c.lpCode, LastCode()) << LastError();
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
}

}  // namespace
