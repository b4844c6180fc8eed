// The end-to-end table on Windows: the DLL's public classes in a Windows
// program under wine (VexoCUAWindowsClient), over WinHTTP and TLS, against a
// real vexo-authd on loopback. The service's certificate (for localhost) is
// trusted the way Windows trusts one, through the certificate store: wine
// builds its root store from the system's CA bundle, so the client runs in a
// private mount namespace where a copy of the bundle with the test
// certificate is mounted over the system's; the machine's bundle is never
// changed. Run by the mingw build's ctest, once per code page
// (VEXOCUA_WINDOWS_CLIENT, VEXOCUA_WINE_RUN, VEXOCUA_WINEPREFIX, VEXOCUA_EXPECTED_ACP).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OccapCacheFiles.h"
#include "OccapClient.h"
#include "OccapLoginCache.h"
#include "OccapHttpsSettings.h"
#include "OccapSsoCache.h"
#include "VexoAfxCodePage.h"
#include "VexoCUAEndToEndService.h"
#include "VexoCUAFaultServer.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUASsoGroup.h"
#include "VexoCUATestIdp.h"
#include "VexoCUATestSupport.h"

using vexocua::e2e::CService;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;
using vexocua::e2e::kSsoAudience;
using vexocua::e2e::kSsoIssuer;
using vexocua::testkit::ReadFile;
using vexocua::testkit::ShellQuote;
using vexocua::testkit::WriteFile;

namespace {

const char* const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
const char* const kAlice = "alice";
const char* const kAlicePassword = "Alice-Secret1";
const char* const kBob = "bob";
const char* const kBobPassword = "Bob-Secret1";
const char* const kAliceId = "alice@idp.vexo.test";
const char* const kCarolId = "carol@idp.vexo.test";

std::string Env(const char* lpName) {
    const char* lp = std::getenv(lpName);
    return lp ? lp : "";
}

// One step of the table: a command line for the Windows program and what it
// must answer (the whole line, or its start when bPrefix).
struct CStep {
    std::string m_strCommand;
    std::string m_strAnswer;
    bool m_bPrefix = false;
};

std::string Line(const std::vector<std::string>& rcFields) {
    std::string s;
    for (const std::string& f : rcFields) s += (s.empty() ? "" : "\t") + f;
    return s;
}

// A folder of the user's profile inside the wine prefix ("Roaming", "Local").
std::string WineAppData(const char* lpKind) {
    const passwd* pw = getpwuid(geteuid());
    return Env("VEXOCUA_WINEPREFIX") + "/drive_c/users/" + (pw ? pw->pw_name : "root") +
           "/AppData/" + lpKind + "/vexo";
}

// An entry with one byte of its sealed data changed.
std::string Tampered(std::string strText) {
    const size_t nData = strText.find("\"data\":\"");
    EXPECT_NE(nData, std::string::npos);
    char& c = strText[nData + 12];
    c = c == 'A' ? 'B' : 'A';
    return strText;
}

// A certificate as one line: its Base64 without the PEM lines, which the
// client takes as the IdP certificate.
std::string BareBase64(const std::string& strPem) {
    std::string strOut;
    std::istringstream in(strPem);
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine.rfind("-----", 0) != 0) strOut += strLine;
    return strOut;
}

std::string Hex(const std::vector<unsigned char>& rcBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : rcBytes) s += std::string{kDigits[b >> 4], kDigits[b & 15]};
    return s;
}

std::vector<unsigned char> FromHex(const std::string& strHex) {
    std::vector<unsigned char> rc;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        rc.push_back(static_cast<unsigned char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    return rc;
}

class WindowsEndToEndTest : public testing::Test {
protected:
    void TearDown() override {
        if (m_strClient.empty()) return;
        std::error_code ec;
        std::filesystem::remove(WineAppData("Roaming") + "/client.conf", ec);
        std::filesystem::remove_all(WineCacheDir(), ec);
    }

    static std::string WineCacheDir() { return WineAppData("Local") + "/login-cache"; }

    // The user's client.conf in the prefix: the cheapest login cache the
    // client accepts and no pause after a wrong offline password, and more.
    static void WriteWineClientConf(const std::string& strMore = "") {
        std::filesystem::create_directories(WineAppData("Roaming"));
        WriteFile(WineAppData("Roaming") + "/client.conf",
                  "cache_failed_login_delay_ms = 0\ncache_hash_memlimit_kib = 19456\n" + strMore);
    }

    void SetUp() override {
        m_strClient = Env("VEXOCUA_WINDOWS_CLIENT");
        if (m_strClient.empty()) GTEST_SKIP() << "run by the mingw build's ctest";
        if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
        vexocua::testkit::CCertificateNames names;
        names.m_strAltNames = "DNS:localhost,IP:127.0.0.1";
        m_pAuthd = std::make_unique<CService>(names);
        ASSERT_TRUE(m_pAuthd->Started());
        m_pAuthd->AddUser(kAlice, kAlicePassword);
        m_pAuthd->AddUser(kBob, kBobPassword, "intermediate", true);
        // The system's bundle and the service's certificate, for the client's eyes only.
        m_strBundle = m_tmp.Path() + "/ca-certificates.crt";
        m_strUrl = "https://localhost:" + std::to_string(m_pAuthd->Port());
        std::error_code ec;
        std::filesystem::remove_all(WineCacheDir(), ec);
        WriteWineClientConf();
    }

    // The Windows program in its namespace; the environment decides its service.
    std::unique_ptr<CVexoCUAShmHelper> StartClient(const std::string& strServiceUrl,
                                                   const std::string& strExtraTrust = "",
                                                   const std::string& strCaBundle = "") {
        WriteFile(m_strBundle,
                  ReadFile(kSystemBundle) + ReadFile(m_pAuthd->CertPath()) + strExtraTrust);
        const std::string strScript = m_tmp.Path() + "/client.sh";
        WriteFile(strScript,
                  "#!/bin/sh\n"
                  "export VEXO_AUTH_SERVICE_URL=" +
                      ShellQuote(strServiceUrl) + "\n" +
                      (strCaBundle.empty()
                           ? std::string()
                           : "export VEXO_AUTH_CA_BUNDLE=" + ShellQuote(strCaBundle) + "\n") +
                      "exec unshare -m sh -c 'mount --bind \"$0\" " + kSystemBundle +
                      " && exec \"$1\" \"$2\" \"$3\"' " + ShellQuote(m_strBundle) + " " +
                      ShellQuote(Env("VEXOCUA_WINE_RUN")) + " " +
                      ShellQuote(Env("VEXOCUA_WINEPREFIX")) + " " + ShellQuote(m_strClient) + "\n");
        std::filesystem::permissions(strScript, std::filesystem::perms::owner_all);
        // Wine imports the bundle into the prefix's Root store once per
        // process, and a process that finds another one importing (outside
        // this namespace, without the service's certificate) waits for it and
        // imports nothing: such a client is started again.
        const std::string strThumbprint = Sha1Thumbprint(m_pAuthd->CertPath());
        for (int nTry = 1;; ++nTry) {
            auto pClient = std::make_unique<CVexoCUAShmHelper>(strScript.c_str());
            if (nTry == 3 || pClient->Call("trusted\t" + strThumbprint, 90000) == "1")
                return pClient;
            std::cout << "client started again: its Root store lacked the service's certificate"
                      << std::endl;
            Quit(*pClient);
        }
    }

    // The SHA-1 thumbprint of a PEM certificate, in hex.
    static std::string Sha1Thumbprint(const std::string& strPem) {
        bool bOk = false;
        std::string strOut = vexocua::testkit::RunShell(
            "openssl x509 -noout -fingerprint -sha1 -in " + ShellQuote(strPem), bOk);
        EXPECT_TRUE(bOk) << strOut;
        std::string strHex;
        for (char c : strOut.substr(strOut.find('=') + 1))
            if (std::isxdigit(static_cast<unsigned char>(c))) strHex += c;
        return strHex;
    }

    void RunTable(CVexoCUAShmHelper& client, const std::vector<CStep>& rcSteps) {
        for (const CStep& step : rcSteps) {
            SCOPED_TRACE(step.m_strCommand);
            const std::string strAnswer = client.Call(step.m_strCommand, 90000);
            if (step.m_bPrefix)
                EXPECT_EQ(strAnswer.rfind(step.m_strAnswer, 0), 0u) << strAnswer;
            else
                EXPECT_EQ(strAnswer, step.m_strAnswer);
        }
    }

    // The group signs in by SSO with idp; alice is its user kAliceId.
    void UseSso(const vexocua::e2e::CTestIdp& idp) {
        const std::string strAdmin = m_pAuthd->Token(kAdmin, kAdminPassword);
        auto a = vexocua::testkit::UseSso(*m_pAuthd, strAdmin,
                                          {kSsoIssuer, "https://idp.vexo.test/sso", idp.CertPem()});
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        a = vexocua::testkit::LinkIdpName(*m_pAuthd, strAdmin, kAlice, kAliceId);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
    }

    // The Windows user's SSO cache key, through DPAPI in a Windows program:
    // "unwrap" gives it in hex, "wrap HEX" makes HEX the key.
    static std::string SsoKey(const std::string& strArgs) {
        bool bOk = false;
        std::string strOut = vexocua::testkit::RunShell(
            ShellQuote(Env("VEXOCUA_WINE_RUN")) + " " + ShellQuote(Env("VEXOCUA_WINEPREFIX")) +
                " " + ShellQuote(Env("VEXOCUA_SSO_KEY")) + " " + strArgs + " 2>/dev/null",
            bOk);
        while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r'))
            strOut.pop_back();
        EXPECT_TRUE(bOk) << strOut;
        return strOut;
    }

    static void Quit(CVexoCUAShmHelper& client) {
        client.Send("quit");
        EXPECT_EQ(client.Wait(60000), 0);
    }

    CVexoCUATempDir m_tmp;
    std::string m_strClient;
    std::string m_strBundle;
    std::string m_strUrl;
    std::unique_ptr<CService> m_pAuthd;
};

TEST_F(WindowsEndToEndTest, TheDllLogsInAndAdministersOverWinHttp) {
    auto pClient = StartClient(m_strUrl);
    const std::string strLoggedIn = std::string("login|") + kGroup + "|";
    RunTable(*pClient,
             {
                 {"acp", Env("VEXOCUA_EXPECTED_ACP")},
                 {"who", "none"},
                 // Every login outcome.
                 {Line({"login", kGroup, kAlice, "Wrong-Secret1"}), "0 EVX106 offer=0"},
                 {Line({"login", "No Such Group", kAlice, kAlicePassword}), "0", true},
                 {Line({"login", kGroup, kBob, kBobPassword}), "0", true},
                 {Line({"login-change", kGroup, kBob, kBobPassword, "Bob-Secret2"}), "1"},
                 {"logout", "1"},
                 {Line({"login", kGroup, kBob, "Bob-Secret2"}), "1 offer=0", true},
                 {"logout", "1"},
                 {Line({"login", kGroup, kAlice, kAlicePassword}), "1", true},
                 // The login as this process and a second one read it.
                 {"who", strLoggedIn + kAlice + "|cache=0|authority=2|keys=1|workgroups=0"},
                 {"peer", strLoggedIn + kAlice + "|cache=0|authority=2|keys=1|workgroups=0"},
                 {"islogin", "1 minutes=positive"},
                 {"logout", "1"},
                 {"who", "none"},
                 {"peer", "none"},
                 {"islogin", "0 EVX110 minutes=-1"},
                 {"workgroups", "0 EVX110"},
                 // An administration round trip.
                 {Line({"login", kGroup, kAdmin, kAdminPassword}), "1", true},
                 {Line({"add-workgroup", "sales", "Sales"}), "1"},
                 {Line({"add-workgroup", "sales", "Again"}), "0 EVX112"},
                 {Line({"add-workgroup-user", "sales", kAlice}), "1"},
                 {"workgroups", "1 sales=Sales"},
                 {"users", "1 ", true},
                 {"logout", "1"},
             });
    Quit(*pClient);

    // With the service stopped: the network code, the cache offer, and the
    // cache logins of the users who logged in online on this computer.
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    pClient = StartClient(m_strUrl);
    RunTable(*pClient,
             {
                 {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=1"},
                 {"cache-login", "1"},
                 {"who", strLoggedIn + kAlice + "|cache=1|authority=2|keys=1|workgroups=0"},
                 {"peer", strLoggedIn + kAlice + "|cache=1|", true},
                 {"logout", "", true},  // no session at the service to end; the records go
                 {"who", "none"},
                 {Line({"login", kGroup, kAlice, "Wrong-Secret1"}), "0 EVX124 offer=1"},
                 {"cache-login", "0 EVX106"},
                 {Line({"login", kGroup, kBob, "Bob-Secret2"}), "0 EVX124 offer=1"},
                 {"cache-login", "1"},
                 {"who", strLoggedIn + kBob + "|cache=1|authority=1|", true},
                 {"logout", "", true},
             });
    Quit(*pClient);
}

// The login cache's entries are one format: an entry that Windows wrote opens
// on Linux, one that Linux wrote opens on Windows, and a tampered one is
// refused by both.
TEST_F(WindowsEndToEndTest, LoginCacheEntriesReadTheSameOnBothSystems) {
    namespace fs = std::filesystem;
    auto pClient = StartClient(m_strUrl);
    RunTable(*pClient,
             {{Line({"login", kGroup, kAlice, kAlicePassword}), "1 offer=0"}, {"logout", "1"}});
    Quit(*pClient);
    std::vector<fs::path> rcWritten;
    for (const auto& e : fs::directory_iterator(WineCacheDir()))
        if (e.path().extension() == ".login") rcWritten.push_back(e.path());
    ASSERT_EQ(rcWritten.size(), 1u);

    // On Linux, from a private copy of the Windows directory.
    const std::string strLinuxDir = m_tmp.Path() + "/linux-cache";
    fs::create_directories(strLinuxDir);
    fs::permissions(strLinuxDir, fs::perms::owner_all);
    COccapHttpsSettings settings;
    settings.m_strCacheDir = strLinuxDir;
    settings.m_nCacheFailedLoginDelayMs = 0;
    settings.m_nCacheHashMemLimitBytes = OCCAP_MIN_HASH_MEMLIMIT_BYTES;
    COccapLoginCache linuxCache(settings);
    auto place = [&](const std::string& strText, const std::string& strDir,
                     const std::string& strName) {
        WriteFile(strDir + "/" + strName, strText);
        fs::permissions(strDir + "/" + strName, fs::perms::owner_read | fs::perms::owner_write);
    };
    const std::string strWindowsEntry = ReadFile(rcWritten[0].string());
    const std::string strName = rcWritten[0].filename().string();
    EXPECT_EQ(strName, fs::path(linuxCache.EntryPath(kGroup, kAlice)).filename().string());
    place(strWindowsEntry, strLinuxDir, strName);
    const COccapLoginAnswer alice = linuxCache.Login(kGroup, kAlice, kAlicePassword);
    EXPECT_EQ(AfxUnicodeToUtf8(alice.UserName.Value()), kAlice);
    EXPECT_EQ(AfxUnicodeToUtf8(alice.GroupName.Value()), kGroup);
    EXPECT_FALSE(alice.LoginKey.Value().empty());

    // One byte of the sealed data changed: refused (and removed) on Linux.
    place(Tampered(strWindowsEntry), strLinuxDir, strName);
    try {
        linuxCache.Login(kGroup, kAlice, kAlicePassword);
        ADD_FAILURE() << "a tampered entry opened";
    } catch (const OccomException& e) {
        EXPECT_EQ(AfxUnicodeToUtf8(e.ErrorCode.Value()), "EOCCAP_ULC_NOT_FOUND");
    }

    // Written on Linux, for a user Windows never saw, then tampered for another.
    COccapLoginAnswer carol = alice;
    carol.UserName = OccomString(u"carol");
    ASSERT_TRUE(linuxCache.Store(kGroup, "carol", "Carol-Secret1", carol));
    const std::string strCarol = ReadFile(linuxCache.EntryPath(kGroup, "carol"));
    COccapLoginAnswer dave = alice;
    dave.UserName = OccomString(u"dave");
    ASSERT_TRUE(linuxCache.Store(kGroup, "dave", "Dave-Secret1", dave));
    const std::string strDave = ReadFile(linuxCache.EntryPath(kGroup, "dave"));
    WriteFile(
        WineCacheDir() + "/" + fs::path(linuxCache.EntryPath(kGroup, "carol")).filename().string(),
        strCarol);
    WriteFile(
        WineCacheDir() + "/" + fs::path(linuxCache.EntryPath(kGroup, "dave")).filename().string(),
        Tampered(strDave));
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    pClient = StartClient(m_strUrl);
    const std::string strLoggedIn = std::string("login|") + kGroup + "|";
    RunTable(*pClient, {
                           {Line({"login", kGroup, "carol", "Carol-Secret1"}), "0 EVX124 offer=1"},
                           {"cache-login", "1"},
                           {"who", strLoggedIn + "carol|cache=1|", true},
                           {"logout", "", true},
                           {Line({"login", kGroup, "dave", "Dave-Secret1"}), "0 EVX124 offer=1"},
                           {"cache-login", "0 EVX139"},
                           {"who", "none"},
                           // The Windows entry opens on Windows too.
                           {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=1"},
                           {"cache-login", "1"},
                           {"logout", "", true},
                       });
    Quit(*pClient);
}

// Single sign-on on Windows: the online login through the service, whose
// response the client verifies again with the Windows verifier before it
// keeps the SSO cache entry; then, with the service stopped, the cache login
// with a fresh response checked against the certificate the application
// gives, and the responses it must refuse.
TEST_F(WindowsEndToEndTest, SsoCacheLogsInOfflineWithAFreshResponse) {
    std::filesystem::create_directories(m_tmp.Path() + "/idp");
    const vexocua::e2e::CTestIdp idp(m_tmp.Path() + "/idp");
    ASSERT_TRUE(idp.IsReady()) << "openssl or xmlsec1 missing";
    UseSso(idp);
    const std::string strCert = BareBase64(idp.CertPem());
    const std::string strAlice = std::string("login|") + kGroup + "|" + kAlice + "|";
    auto pClient = StartClient(m_strUrl);
    RunTable(*pClient, {
                           {Line({"login-sso", kGroup, idp.Response(kAliceId)}),
                            std::string("1 offer=0 id=") + kAliceId},
                           {"who", strAlice + "cache=0|", true},
                           {"logout", "1"},
                       });
    Quit(*pClient);
    // The directory's key is kept under DPAPI, not as it is.
    const std::string strKeyText = ReadFile(WineCacheDir() + "/sso.key");
    const std::vector<unsigned char> rcKey = FromHex(SsoKey("unwrap"));
    ASSERT_EQ(rcKey.size(), 32u);
    EXPECT_NE(strKeyText, OccapCacheToBase64(rcKey.data(), rcKey.size()));

    ASSERT_EQ(m_pAuthd->Stop(), 0);
    pClient = StartClient(m_strUrl);
    const std::string strFresh = idp.Response(kAliceId);
    const std::string strOffered = "0 EVX124 offer=1";
    RunTable(
        *pClient,
        {
            {Line({"login-sso", kGroup, strFresh}), strOffered},
            {Line({"cache-login-sso", strCert}), "1"},
            {"who", strAlice + "cache=1|", true},
            {"peer", strAlice + "cache=1|", true},
            {"logout", "", true},
            // The same response does not log in a second time.
            {Line({"cache-login-sso", strCert}), "0 EVX154"},
            {"who", "none"},
            // Refused by the local verification.
            {Line({"login-sso", kGroup, idp.Response(kAliceId, {}, "other")}), strOffered},
            {Line({"cache-login-sso", strCert}), "0 EVX154"},
            {Line({"login-sso", kGroup, idp.Response(kAliceId, {}, "other")}), strOffered},
            {Line({"cache-login-sso", BareBase64(idp.OtherCertPem())}), "0 EVX154"},
            {Line({"login-sso", kGroup, idp.Response(kAliceId, {"--sign", "none"})}), strOffered},
            {Line({"cache-login-sso", strCert}), "0 EVX154"},
            {Line({"login-sso", kGroup,
                   idp.Response(kAliceId, {"--issuer", "https://evil.vexo.test/"})}),
             strOffered},
            {Line({"cache-login-sso", strCert}), "0 EVX154"},
            {Line({"login-sso", kGroup,
                   idp.Response(kAliceId, {"--not-before", "2020-01-01T00:00:00Z",
                                           "--not-on-or-after", "2020-01-01T00:05:00Z"})}),
             strOffered},
            {Line({"cache-login-sso", strCert}), "0 EVX156"},
            {Line({"login-sso", kGroup, idp.Response(kCarolId)}), strOffered},
            {Line({"cache-login-sso", strCert}), "0 EVX139"},
            {"who", "none"},
        });
    Quit(*pClient);
}

// The SSO cache's entries are one format: one that Windows wrote opens on
// Linux and one that Linux wrote opens on Windows, under the same name, given
// the directory's key (which each system keeps its own way: DPAPI on Windows);
// a tampered entry and a damaged key file are refused.
TEST_F(WindowsEndToEndTest, SsoCacheEntriesReadTheSameOnBothSystems) {
    namespace fs = std::filesystem;
    fs::create_directories(m_tmp.Path() + "/idp");
    const vexocua::e2e::CTestIdp idp(m_tmp.Path() + "/idp");
    ASSERT_TRUE(idp.IsReady()) << "openssl or xmlsec1 missing";
    UseSso(idp);
    auto pClient = StartClient(m_strUrl);
    RunTable(*pClient, {{Line({"login-sso", kGroup, idp.Response(kAliceId)}),
                         std::string("1 offer=0 id=") + kAliceId},
                        {"logout", "1"}});
    Quit(*pClient);
    std::vector<fs::path> rcWritten;
    for (const auto& e : fs::directory_iterator(WineCacheDir()))
        if (e.path().extension() == ".sso") rcWritten.push_back(e.path());
    ASSERT_EQ(rcWritten.size(), 1u);
    const std::vector<unsigned char> rcKey = FromHex(SsoKey("unwrap"));
    ASSERT_EQ(rcKey.size(), 32u);

    // On Linux, from a private copy: the Windows entry with the key as Linux keeps it.
    const std::string strLinuxDir = m_tmp.Path() + "/linux-sso";
    fs::create_directories(strLinuxDir);
    fs::permissions(strLinuxDir, fs::perms::owner_all);
    auto place = [](const std::string& strText, const std::string& strPath) {
        WriteFile(strPath, strText);
        fs::permissions(strPath, fs::perms::owner_read | fs::perms::owner_write);
    };
    place(OccapCacheToBase64(rcKey.data(), rcKey.size()), strLinuxDir + "/sso.key");
    COccapHttpsSettings settings;
    settings.m_strCacheDir = strLinuxDir;
    COccapSsoCache linuxCache(settings);
    const std::string strName = rcWritten[0].filename().string();
    EXPECT_EQ(strName, fs::path(linuxCache.EntryPath(kGroup, kAliceId)).filename().string());
    const std::string strWindowsEntry = ReadFile(rcWritten[0].string());
    place(strWindowsEntry, strLinuxDir + "/" + strName);
    const COccapLoginAnswer alice = linuxCache.Login(kGroup, idp.CertPem(), idp.Response(kAliceId));
    EXPECT_EQ(AfxUnicodeToUtf8(alice.UserName.Value()), kAlice);
    EXPECT_EQ(AfxUnicodeToUtf8(alice.GroupName.Value()), kGroup);
    EXPECT_FALSE(alice.LoginKey.Value().empty());

    // One byte of the sealed data changed: refused (and removed) on Linux.
    place(Tampered(strWindowsEntry), strLinuxDir + "/" + strName);
    try {
        linuxCache.Login(kGroup, idp.CertPem(), idp.Response(kAliceId));
        ADD_FAILURE() << "a tampered entry opened";
    } catch (const OccomException& e) {
        EXPECT_EQ(AfxUnicodeToUtf8(e.ErrorCode.Value()), "EOCCAP_ULC_NOT_FOUND");
    }

    // Written on Linux for carol (and for dave, then tampered), with the same key.
    const COccapSsoTrust trust{kSsoIssuer, kSsoAudience, idp.CertPem()};
    COccapLoginAnswer carol = alice;
    carol.UserName = OccomString(u"carol");
    std::string strError;
    ASSERT_TRUE(linuxCache.Store(kGroup, idp.Response(kCarolId), kCarolId, trust, carol, &strError))
        << strError;
    const std::string strDaveId = "dave@idp.vexo.test";
    COccapLoginAnswer dave = alice;
    dave.UserName = OccomString(u"dave");
    ASSERT_TRUE(
        linuxCache.Store(kGroup, idp.Response(strDaveId), strDaveId, trust, dave, &strError))
        << strError;
    for (const auto& [strId, bTamper] :
         {std::pair<std::string, bool>{kCarolId, false}, {strDaveId, true}}) {
        const std::string strEntry = ReadFile(linuxCache.EntryPath(kGroup, strId));
        WriteFile(WineCacheDir() + "/" +
                      fs::path(linuxCache.EntryPath(kGroup, strId)).filename().string(),
                  bTamper ? Tampered(strEntry) : strEntry);
    }
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    const std::string strCert = BareBase64(idp.CertPem());
    const std::string strOffered = "0 EVX124 offer=1";
    const std::string strLoggedIn = std::string("login|") + kGroup + "|";
    pClient = StartClient(m_strUrl);
    RunTable(*pClient, {
                           {Line({"login-sso", kGroup, idp.Response(kCarolId)}), strOffered},
                           {Line({"cache-login-sso", strCert}), "1"},
                           {"who", strLoggedIn + "carol|cache=1|", true},
                           {"logout", "", true},
                           {Line({"login-sso", kGroup, idp.Response(strDaveId)}), strOffered},
                           {Line({"cache-login-sso", strCert}), "0 EVX139"},
                           // The Windows entry opens on Windows too.
                           {Line({"login-sso", kGroup, idp.Response(kAliceId)}), strOffered},
                           {Line({"cache-login-sso", strCert}), "1"},
                           {"logout", "", true},
                       });
    Quit(*pClient);

    // A key file that DPAPI does not open (damaged, or another user's) opens nothing.
    WriteFile(WineCacheDir() + "/sso.key", OccapCacheToBase64(rcKey.data(), rcKey.size()));
    pClient = StartClient(m_strUrl);
    RunTable(*pClient, {
                           {Line({"login-sso", kGroup, idp.Response(kAliceId)}), strOffered},
                           {Line({"cache-login-sso", strCert}), "0 EVX139"},
                           {"who", "none"},
                       });
    Quit(*pClient);
    // And the key put back under DPAPI by Windows opens the entries again.
    EXPECT_EQ("ok", SsoKey("wrap " + Hex(rcKey)));
    pClient = StartClient(m_strUrl);
    RunTable(*pClient, {
                           {Line({"login-sso", kGroup, idp.Response(kCarolId)}), strOffered},
                           {Line({"cache-login-sso", strCert}), "1"},
                           {"logout", "", true},
                       });
    Quit(*pClient);
}

TEST_F(WindowsEndToEndTest, WithoutAServiceTheRecordSaysSo) {
    auto pClient = StartClient("");
    RunTable(*pClient,
             {
                 {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=0"},
                 {"message",
                  "(no authentication service is configured: set VEXO_AUTH_SERVICE_URL or "
                  "service_url in %APPDATA%\\vexo\\client.conf or "
                  "%ProgramData%\\vexo\\client.conf)"},
                 {Line({"login-proxy", kGroup, kAlice, kAlicePassword, "127.0.0.1:9"}),
                  "0 EVX123 offer=0"},
                 {"message", "(no authentication service is configured", true},
             });
    Quit(*pClient);

    // A CA bundle is refused on Windows, and the record names it as the cause.
    pClient = StartClient(m_strUrl, "", m_pAuthd->CertPath());
    RunTable(*pClient,
             {
                 {Line({"login", kGroup, kAlice, kAlicePassword}), "0 EVX124 offer=0"},
                 {"message",
                  "(no authentication service is configured in this process: the client's "
                  "settings cannot be used: ca_bundle (VEXO_AUTH_CA_BUNDLE) is not used on "
                  "Windows",
                  true},
             });
    Quit(*pClient);
}

// Certificates and peers the transport must refuse or give up on, each with
// its code and within its time-outs (2 s to connect, 3 s in all).
TEST_F(WindowsEndToEndTest, TransportFaultsHaveTheirCodesInBoundedTime) {
    using EMode = CVexoCUAFaultServer::EMode;
    namespace kit = vexocua::testkit;
    const std::string d = m_tmp.Path() + "/";
    auto make = [&](const char* lpName, const std::string& strAltNames, int nDays) {
        kit::CCertificateNames names;
        names.m_strAltNames = strAltNames;
        names.m_nDays = nDays;
        EXPECT_TRUE(
            kit::MakeSelfSignedCertificate(d + lpName + ".pem", d + lpName + ".key", names));
    };
    make("good", "DNS:localhost", 1);
    make("wrong-name", "DNS:wrong.example", 1);
    make("self-signed", "DNS:localhost", 1);
    make("ca", "DNS:unknown-ca.example", 1);
    // A leaf for localhost issued by an authority nobody trusts.
    bool bIssued = false;
    kit::RunShell(
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-subj /CN=localhost -keyout " +
            ShellQuote(d + "issued.key") + " -out " + ShellQuote(d + "issued.csr") +
            " >/dev/null 2>&1 && printf 'subjectAltName=DNS:localhost' > " +
            ShellQuote(d + "issued.ext") + " && openssl x509 -req -days 1 -in " +
            ShellQuote(d + "issued.csr") + " -CA " + ShellQuote(d + "ca.pem") + " -CAkey " +
            ShellQuote(d + "ca.key") + " -CAcreateserial -extfile " + ShellQuote(d + "issued.ext") +
            " -out " + ShellQuote(d + "issued.pem") + " >/dev/null 2>&1",
        bIssued);
    EXPECT_TRUE(bIssued);
    // One that ended in 2020: "openssl ca" is the tool that takes the dates.
    WriteFile(d + "index.txt", "");
    WriteFile(d + "serial", "01\n");
    WriteFile(d + "ca.conf", "[ca]\ndefault_ca=c\n[c]\ndatabase=" + d +
                                 "index.txt\nnew_certs_dir=" + d + "\nserial=" + d +
                                 "serial\ndefault_md=sha256\npolicy=p\n" +
                                 "[p]\ncommonName=supplied\n");
    bool bExpired = false;
    kit::RunShell("cd " + ShellQuote(d) +
                      " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-subj /CN=localhost -keyout expired.key -out expired.csr >/dev/null 2>&1 "
                      "&& openssl ca -batch -config ca.conf -selfsign -keyfile expired.key -in "
                      "expired.csr -startdate 20200101000000Z -enddate 20200102000000Z -extfile "
                      "issued.ext -out expired.pem >/dev/null 2>&1",
                  bExpired);
    EXPECT_TRUE(bExpired);
    WriteWineClientConf("connect_timeout_seconds = 2\ntimeout_seconds = 3\n");

    struct CCase {
        const char* m_lpWhat;
        EMode m_eMode;
        const char* m_lpCert;
        const char* m_lpAnswer;
    };
    const CCase rcCases[] = {
        {"expired", EMode::Answer500, "expired", "0 EVX125 offer=0"},
        {"wrong name", EMode::Answer500, "wrong-name", "0 EVX125 offer=0"},
        {"unknown authority", EMode::Answer500, "issued", "0 EVX125 offer=0"},
        {"self-signed", EMode::Answer500, "self-signed", "0 EVX125 offer=0"},
        {"accepts and never answers", EMode::SilentAfterHandshake, "good", "0 EVX124 offer=0"},
        {"hangs in the handshake", EMode::SilentBeforeHandshake, "good", "0 EVX124 offer=0"},
        {"answers 500", EMode::Answer500, "good", "0 EVX124 offer=0"},
    };
    std::vector<std::unique_ptr<CVexoCUAFaultServer>> rcServers;
    for (const CCase& c : rcCases)
        rcServers.push_back(std::make_unique<CVexoCUAFaultServer>(
            c.m_eMode, d + c.m_lpCert + ".pem", d + c.m_lpCert + ".key"));
    // What the machine trusts: every certificate here but the self-signed one
    // and the unknown authority, so that only the fault itself is refused.
    const std::string strTrust =
        ReadFile(d + "good.pem") + ReadFile(d + "wrong-name.pem") + ReadFile(d + "expired.pem");
    for (size_t i = 0; i < rcServers.size(); ++i) {
        const CCase& c = rcCases[i];
        SCOPED_TRACE(c.m_lpWhat);
        ASSERT_GT(rcServers[i]->Port(), 0);
        // A proxy-less login with the address given per process: one client each.
        auto pClient =
            StartClient("https://localhost:" + std::to_string(rcServers[i]->Port()), strTrust);
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(pClient->Call(Line({"login", kGroup, kAlice, kAlicePassword}), 60000),
                  c.m_lpAnswer);
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - tStart)
                             .count();
        EXPECT_LT(nMs, 10000);
        Quit(*pClient);
    }
}

}  // namespace
