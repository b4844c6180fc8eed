// The SSO login cache: the entry an online SSO login leaves, and the offline
// login that opens it only for a fresh response signed by xmlsec1 with the
// group's key; hostile, stale and replayed responses; damaged entries; modes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OccapClient.h"
#include "OccapSaml.h"
#include "OccapSsoCache.h"
#include "VexoAfxCodePage.h"
#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUATestSupport.h"

namespace {

using vexocua::testkit::ReadFile;
using vexocua::testkit::RunShell;
using vexocua::testkit::ShellQuote;
using vexocua::testkit::WriteFile;

using json = nlohmann::json;

// The signed responses, the trust values and the scripted service's answers are all built from
// these four values, so they agree by default. A test that wants a mismatch changes just one side.
const char kGroup[] = "tenant-a";
const char kIssuer[] = "https://idp.example.test/metadata";
const char kAudience[] = "urn:vexo:authd:test";
const char kNameId[] = "alice@example.test";

// Expected error codes, compared as text with what CodeOf returns. Which code a refusal carries is
// part of what is tested, not only that it is refused.
const char kData[] = "EOWCC_INVALID_SAML_RESPONSE_DATA";
const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";
const char kStatus[] = "EOWCC_INVALID_SAML_RESPONSE_STATUS";
const char kExpire[] = "EOWCC_INVALID_SAML_RESPONSE_EXPIRE";
const char kCertKey[] = "EOWCC_INVALID_CERTKEY_DATA";
const char kNotFound[] = "EOCCAP_ULC_NOT_FOUND";

// tm counts years from 1900 and months from 0, hence the two subtractions. timegm reads the fields
// as UTC, so the result does not depend on the time zone of the machine.
std::time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Fixed time for the tests that set the cache's clock through the fixture. The tests that go
// through the HTTPS backend use the real time instead, since no clock is passed to it.
const std::time_t kNow = Utc(2030, 6, 1, 12, 0, 0);

// Formats in UTC to match the literal Z at the end: kNow becomes 2030-06-01T12:00:00Z.
std::string DateTime(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return sz;
}

// Bytes are shifted into nBits and leave it six bits at a time, nCount being the bits not yet
// written. The single byte "M" (77) gives 77 >> 2 = 19, T, then its last two bits shifted left by
// four, 16, Q, and padding makes it "TQ==". Empty input gives an empty string.
std::string Base64(const std::string& strBytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    unsigned nBits = 0;
    int nCount = 0;
    for (unsigned char c : strBytes) {
        // Bits already written are never cleared. They move up and fall off the unsigned value,
        // and the mask with 63 hides them until then.
        nBits = (nBits << 8) | c;
        nCount += 8;
        while (nCount >= 6) {
            nCount -= 6;
            strOut += kAlphabet[(nBits >> nCount) & 63];
        }
    }
    // Two or four bits are left when the length is not a multiple of three. They are moved to the
    // top of a last six-bit group, with zeros below.
    if (nCount > 0) strOut += kAlphabet[(nBits << (6 - nCount)) & 63];
    while (strOut.size() % 4) strOut += '=';
    return strOut;
}

// Changes the first occurrence only. A missing strFrom fails the test, because an unchanged
// response would otherwise pass for the altered one that a case means to send.
std::string Replace(std::string strText, const std::string& strFrom, const std::string& strTo) {
    const size_t n = strText.find(strFrom);
    EXPECT_NE(std::string::npos, n) << "no '" << strFrom << "'";
    if (n != std::string::npos) strText.replace(n, strFrom.size(), strTo);
    return strText;
}

// Returns the text with both markers included, so the result can be handed to Replace to cut out
// or swap a whole element. The end marker is searched from the begin marker on, so an earlier one
// is not taken.
std::string Between(const std::string& strText, const std::string& strBegin,
                    const std::string& strEnd) {
    const size_t nBegin = strText.find(strBegin);
    // A missing begin marker is carried on as npos, so the one check below covers both markers.
    const size_t nEnd = nBegin == std::string::npos ? nBegin : strText.find(strEnd, nBegin);
    EXPECT_NE(std::string::npos, nEnd) << "no " << strBegin;
    if (nEnd == std::string::npos) return std::string();
    return strText.substr(nBegin, nEnd + strEnd.size() - nBegin);
}

// Two key pairs (the group's and an attacker's), responses signed by xmlsec1.
class CTestIdp {
public:
    // m_dir is declared first and so exists before this body uses its path. Nothing throws or
    // asserts here when a tool fails: m_bOk and the certificate texts hold the outcome, and SetUp
    // checks them through IsReady.
    CTestIdp() : m_dir("occapsso-idp") {
        m_strScript = std::string(VEXOCUA_SOURCE_DIR) + "/tools/vexo-test-idp.sh";
        m_bOk = Keygen("idp") && Keygen("other");
        m_strCertPem = ReadFile(m_dir.Path() + "/idp/idp-cert.pem");
        m_strOtherCertPem = ReadFile(m_dir.Path() + "/other/idp-cert.pem");
    }
    bool IsReady() const { return m_bOk && !m_strCertPem.empty() && !m_strOtherCertPem.empty(); }
    const std::string& CertPem() const { return m_strCertPem; }
    const std::string& OtherCertPem() const { return m_strOtherCertPem; }

    // The signed XML of a response valid around tAt (a new assertion id each
    // time); vcExtra override the defaults.
    std::string Xml(std::time_t tAt, const std::vector<std::string>& vcExtra = {},
                    const char* lpKey = "idp", const std::string& strNameId = kNameId) {
        const std::string strKeyDir = m_dir.Path() + "/" + lpKey;
        std::string strCommand = "TMPDIR=" + ShellQuote(m_dir.Path()) + " bash " +
                                 ShellQuote(m_strScript) + " response --xml";
        // The window runs from one minute before tAt to five minutes after it. For kNow that is
        // 11:59:00 to 12:05:00, so a response made for kNow + 10 is still inside its window at
        // kNow + 20 but not at kNow + 3600.
        const std::vector<std::string> vcArgs = {"--key",
                                                 strKeyDir + "/idp-key.pem",
                                                 "--cert",
                                                 strKeyDir + "/idp-cert.pem",
                                                 "--name-id",
                                                 strNameId,
                                                 "--issuer",
                                                 kIssuer,
                                                 "--audience",
                                                 kAudience,
                                                 "--issue-instant",
                                                 DateTime(tAt),
                                                 "--not-before",
                                                 DateTime(tAt - 60),
                                                 "--not-on-or-after",
                                                 DateTime(tAt + 300)};
        for (const std::string& s : vcArgs) strCommand.append(" ").append(ShellQuote(s));
        // These come after the defaults, so a repeated option such as --audience overrides only if
        // the script lets the later one win. Keep the order of the two loops.
        for (const std::string& s : vcExtra) strCommand.append(" ").append(ShellQuote(s));
        bool bOk = false;
        // Standard error is joined to the output so that a failed run shows its reason in the
        // message below. It also means that anything the script prints there on success would end
        // up in the XML.
        std::string strXml = RunShell(strCommand + " 2>&1", bOk);
        EXPECT_TRUE(bOk) << strCommand << "\n" << strXml;
        return strXml;
    }
    std::string Response(std::time_t tAt, const std::vector<std::string>& vcExtra = {},
                         const char* lpKey = "idp", const std::string& strNameId = kNameId) {
        return Base64(Xml(tAt, vcExtra, lpKey, strNameId));
    }

private:
    // Leaves idp-key.pem and idp-cert.pem in a directory named after the key, where the
    // constructor and Xml look for them. Only the exit status is kept.
    bool Keygen(const char* lpName) {
        bool bOk = false;
        RunShell("bash " + ShellQuote(m_strScript) + " keygen --dir " +
                     ShellQuote(m_dir.Path() + "/" + lpName) + " >/dev/null",
                 bOk);
        return bOk;
    }

    CVexoCUATempDir m_dir;
    std::string m_strScript;
    bool m_bOk = false;
    std::string m_strCertPem, m_strOtherCertPem;
};

// The same value is stored and later compared as a whole with what the offline login returns, so a
// field given a distinct value here is checked on its way through the entry. The privacy test
// searches the entry for some of these strings by their text, so change them in both places.
COccapLoginAnswer SampleLogin() {
    COccapLoginAnswer l;
    l.GroupKeyName = AfxUtf8ToUnicode("gk-1");
    l.GroupName = AfxUtf8ToUnicode(kGroup);
    l.GroupDisplayName = AfxUtf8ToUnicode("テナント A");
    l.UserKeyName = AfxUtf8ToUnicode("uk-alice");
    l.UserName = AfxUtf8ToUnicode("alice");
    l.UserDisplayName = AfxUtf8ToUnicode("Alice");
    l.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(1);
    l.WorkgroupKeyNames = {u"wk-1", u"wk-2"};
    l.LoginKey = AfxUtf8ToUnicode("login-key");
    l.PasswordValidDays = -1;
    l.EncryptionKey = AfxUtf8ToUnicode("AAECAwQFBgcICQoLDA0ODw==");
    l.DataAccessAuthority = static_cast<OwccUsrDataAccessAuthorityType>(1);
    l.OrmeliEncryptionKey = AfxUtf8ToUnicode("EBESExQVFhcYGRobHB0eHw==");
    return l;
}

// An empty string means that fn returned without throwing. Only OccomException is turned into a
// code; another exception passes through and fails the test.
std::string CodeOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const OccomException& e) {
        return AfxUnicodeToUtf8(e.ErrorCode.Value());
    }
    return "";
}

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits, so a comparison with 0600 or 0700 is exact. A missing path gives 0, which matches neither.
mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    if (lstat(strPath.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Looks at the file system and not at the cache. The cache's own Exists can be false while an
// expired entry is still on disk, so tests of removal need this one.
bool Exists(const std::string& strPath) {
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0;
}

// The key pairs are made once for a suite and shared by its tests, while each test has its own
// temporary directory and so starts without an entry, a key file or a replay record. The derived
// backend suite runs the same set-up and tear-down for itself.
class OccapSsoCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pIdp = new CTestIdp(); }
    static void TearDownTestSuite() {
        delete s_pIdp;
        s_pIdp = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows up as
    // this message and not as a string of refused responses.
    void SetUp() override { ASSERT_TRUE(s_pIdp->IsReady()) << "openssl or xmlsec1 missing"; }

    // Neither cache nor sub exists yet, so the first Store has to create both levels. The expiry
    // test places its dates on either side of these 30 days.
    OccapSsoCacheTest() : m_temp("occapsso") {
        m_settings.m_strCacheDir = m_temp.Path() + "/cache/sub";
        m_settings.m_nCacheExpiryDays = 30;
    }

    // Each call builds a new object over the same directory, with the time fixed by value. The
    // tests use this to stand for separate processes: what one call leaves for the next is on
    // disk.
    COccapSsoCache Cache(std::time_t tNow = kNow) {
        COccapSsoCache cache(m_settings);
        cache.SetClock([tNow] { return static_cast<int64_t>(tNow); });
        return cache;
    }

    // The order is issuer, audience, certificate. All three are the values with which CTestIdp
    // signs by default.
    static COccapSsoTrust Trust() { return {kIssuer, kAudience, s_pIdp->CertPem()}; }

    // An online login's entry, written with the response the service accepted.
    void StoreEntry(std::time_t tAt = kNow) {
        // An ASSERT leaves only this helper, not the test that called it. The caller goes on after
        // a failed store, though the test is already marked as failed.
        std::string strError;
        ASSERT_TRUE(Cache(tAt).Store(kGroup, s_pIdp->Response(tAt), kNameId, Trust(), SampleLogin(),
                                     &strError))
            << strError;
    }

    // Takes the response first and the certificate second, the reverse of Login. Both are strings,
    // so the compiler would not notice a swap.
    std::string OfflineCode(const std::string& strResponse, const std::string& strCert,
                            std::time_t tNow = kNow) {
        return CodeOf([&] { Cache(tNow).Login(kGroup, strCert, strResponse); });
    }

    static CTestIdp* s_pIdp;
    CVexoCUATempDir m_temp;
    COccapHttpsSettings m_settings;
};

CTestIdp* OccapSsoCacheTest::s_pIdp = nullptr;

TEST_F(OccapSsoCacheTest, OnlineLoginLeavesPrivateEntryThatFreshResponseOpens) {
    EXPECT_FALSE(Cache().Exists());
    StoreEntry();
    const std::string strDir = m_settings.m_strCacheDir;
    const std::string strEntry = Cache().EntryPath(kGroup, kNameId);
    EXPECT_TRUE(Cache().Exists());
    // Both levels that the store created are checked, the parent as well as the cache directory
    // itself.
    EXPECT_EQ(0700u, ModeOf(strDir));
    EXPECT_EQ(0700u, ModeOf(m_temp.Path() + "/cache"));
    // The replay files are there after the online login alone, before an offline one has run:
    // storing an entry also records the response that was used.
    for (const std::string& strFile :
         {strEntry, strDir + "/sso.key", strDir + "/sso-replay", strDir + "/sso-replay.lock"}) {
        SCOPED_TRACE(strFile);
        EXPECT_EQ(0600u, ModeOf(strFile));
    }
    // Nothing of the login is readable in the entry.
    const std::string strText = ReadFile(strEntry);
    // The NameID is in the list too, so the entry must not name its user in plain text either.
    for (const char* lpSecret : {"login-key", "AAECAwQFBgcICQoLDA0ODw==", "uk-alice", kNameId})
        EXPECT_EQ(std::string::npos, strText.find(lpSecret)) << lpSecret;

    // A later response, from another process (a new cache object) and a minute on.
    COccapLoginAnswer login =
        Cache(kNow + 60).Login(kGroup, s_pIdp->CertPem(), s_pIdp->Response(kNow + 60));
    EXPECT_EQ(SampleLogin(), login);
}

TEST_F(OccapSsoCacheTest, StoreKeepsNothingThatTheResponseDoesNotBear) {
    // One response serves all the cases, and it is valid in itself. What differs is the trust or
    // the name passed beside it, so each refusal comes from that mismatch.
    const std::string strResponse = s_pIdp->Response(kNow);
    struct {
        const char* lpWhat;
        COccapSsoTrust trust;
        std::string strNameId;
    } rcCases[] = {
        {"another key confirmed by the service",
         {kIssuer, kAudience, s_pIdp->OtherCertPem()},
         kNameId},
        {"another issuer", {"https://other.example.test/", kAudience, s_pIdp->CertPem()}, kNameId},
        {"another audience", {kIssuer, "urn:someone:else", s_pIdp->CertPem()}, kNameId},
        {"no audience known", {kIssuer, "", s_pIdp->CertPem()}, kNameId},
        {"the service named another user", Trust(), "bob@example.test"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        std::string strError;
        EXPECT_FALSE(
            Cache().Store(kGroup, strResponse, c.strNameId, c.trust, SampleLogin(), &strError));
        EXPECT_FALSE(strError.empty());
        // No case may leave an entry behind, or this check would fail for the cases after it as
        // well.
        EXPECT_FALSE(Cache().Exists());
    }
}

TEST_F(OccapSsoCacheTest, HostileResponsesAreRefusedWithTheirCode) {
    StoreEntry();
    // Inside the window of the responses made for t, and late enough to differ from the time of
    // the online login.
    const std::time_t t = kNow + 30;
    const std::string strSigned = s_pIdp->Xml(t);
    const std::string strAssertion = Between(strSigned, "<saml:Assertion", "</saml:Assertion>");
    // Works from the inside out: the signature is cut away, the NameID is changed, and the ID gets
    // a leading x. With the new ID the copy does not clash with the signed assertion, so the
    // refusal cannot come from a duplicate ID alone.
    const std::string strUnsignedCopy = Replace(
        Replace(
            Replace(strAssertion, Between(strAssertion, "<ds:Signature", "</ds:Signature>"), ""),
            kNameId, "mallory@example.test"),
        "ID=\"", "ID=\"x");
    const std::string strEvil = "alice@example.test.evil.example";
    // Each case carries its own certificate, so that a bad signature can be tried with a
    // certificate that matches it and with the group's. For the expired case the window closed at
    // kNow - 3300, which is 3330 seconds before t.
    struct {
        const char* lpWhat;
        std::string strResponse;
        std::string strCert;
        const char* lpCode;
    } rcCases[] = {
        {"signed with another key, its certificate given", s_pIdp->Response(t, {}, "other"),
         s_pIdp->OtherCertPem(), kInvalid},
        {"signed with another key, the group's certificate given", s_pIdp->Response(t, {}, "other"),
         s_pIdp->CertPem(), kInvalid},
        {"another key embedded in KeyInfo", s_pIdp->Response(t, {"--key-info", "x509"}, "other"),
         s_pIdp->CertPem(), kInvalid},
        {"unsigned", s_pIdp->Response(t, {"--sign", "none"}), s_pIdp->CertPem(), kInvalid},
        {"a second unsigned assertion",
         Base64(Replace(strSigned, "</saml:Assertion>", "</saml:Assertion>" + strUnsignedCopy)),
         s_pIdp->CertPem(), kInvalid},
        {"the signed assertion moved under an unsigned one",
         Base64(
             Replace(strSigned, strAssertion,
                     Replace(strUnsignedCopy, "</saml:Assertion>",
                             "<saml:Advice>" + strAssertion + "</saml:Advice></saml:Assertion>"))),
         s_pIdp->CertPem(), kInvalid},
        {"a comment inside NameID names someone else",
         Base64(Replace(s_pIdp->Xml(t, {}, "idp", strEvil), strEvil,
                        "alice@example.test<!---->.evil.example")),
         s_pIdp->CertPem(), kNotFound},
        {"expired", s_pIdp->Response(kNow - 3600), s_pIdp->CertPem(), kExpire},
        {"not yet valid", s_pIdp->Response(t, {"--not-before", DateTime(t + 3600)}),
         s_pIdp->CertPem(), kExpire},
        {"failed status",
         s_pIdp->Response(t, {"--status", "urn:oasis:names:tc:SAML:2.0:status:Requester"}),
         s_pIdp->CertPem(), kStatus},
        {"another issuer", s_pIdp->Response(t, {"--issuer", "https://evil.example.test/"}),
         s_pIdp->CertPem(), kInvalid},
        {"another audience", s_pIdp->Response(t, {"--audience", "urn:someone:else"}),
         s_pIdp->CertPem(), kInvalid},
        {"a DTD with an external entity",
         Base64(Replace(strSigned, "<samlp:Response",
                        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><samlp:Response")),
         s_pIdp->CertPem(), kData},
        {"not XML", Base64("this is not XML"), s_pIdp->CertPem(), kData},
        {"not Base64", "!!! not base64 !!!", s_pIdp->CertPem(), kData},
        {"a certificate that is no certificate", s_pIdp->Response(t), "not a certificate",
         kCertKey},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        // The left side is a char pointer and the right side a std::string, so this compares the
        // text and not addresses.
        EXPECT_EQ(c.lpCode, OfflineCode(c.strResponse, c.strCert, t));
    }
    // None of that spent or damaged anything: a good response still logs in.
    EXPECT_EQ(SampleLogin(), Cache(t).Login(kGroup, s_pIdp->CertPem(), s_pIdp->Response(t)));
}

TEST_F(OccapSsoCacheTest, ResponseLogsInOnceAcrossProcesses) {
    // Kept in a variable because the same bytes are needed twice: Store records this response as
    // used, and the offline login must then refuse it.
    const std::string strOnline = s_pIdp->Response(kNow);
    std::string strError;
    ASSERT_TRUE(Cache().Store(kGroup, strOnline, kNameId, Trust(), SampleLogin(), &strError))
        << strError;
    // The response used online does not log in again offline.
    EXPECT_EQ(kInvalid, OfflineCode(strOnline, s_pIdp->CertPem(), kNow + 10));

    // Its window ends at kNow + 310. The repeat at kNow + 20 is therefore refused only because it
    // was used before, while at kNow + 3600 the expiry code is expected although the response is
    // also a used one.
    const std::string strFresh = s_pIdp->Response(kNow + 10);
    EXPECT_EQ("", OfflineCode(strFresh, s_pIdp->CertPem(), kNow + 10));
    // Each call is a new cache object, as a new process would make.
    EXPECT_EQ(kInvalid, OfflineCode(strFresh, s_pIdp->CertPem(), kNow + 20));
    // After its validity it is refused as expired, not accepted.
    EXPECT_EQ(kExpire, OfflineCode(strFresh, s_pIdp->CertPem(), kNow + 3600));
}

TEST_F(OccapSsoCacheTest, ExpiredEntryIsRemoved) {
    StoreEntry();
    const std::string strEntry = Cache().EntryPath(kGroup, kNameId);
    // One day past the 30 days set in the fixture. The response below is made for the same time,
    // so only the age of the entry can be the reason for the refusal.
    const std::time_t tLater = kNow + 31 * 86400;
    EXPECT_FALSE(Cache(tLater).Exists());
    EXPECT_EQ(kNotFound, OfflineCode(s_pIdp->Response(tLater), s_pIdp->CertPem(), tLater));
    // Must ask the file system: the cache already answered false for this entry because of its
    // age, which says nothing about the file.
    EXPECT_FALSE(Exists(strEntry));
    // Within the days it still works.
    StoreEntry();
    // One day short of the limit, counted from the entry just stored again at kNow. That second
    // store works because its response has a new assertion id and is not taken for a repeat.
    const std::time_t tWithin = kNow + 29 * 86400;
    EXPECT_EQ("", OfflineCode(s_pIdp->Response(tWithin), s_pIdp->CertPem(), tWithin));
}

TEST_F(OccapSsoCacheTest, EntriesThatCannotBeTrustedOpenNothing) {
    const std::time_t t = kNow + 30;
    const std::string strEntry = Cache().EntryPath(kGroup, kNameId);
    // bRemoved set means that the failed login must also delete the entry. When it is false the
    // test makes no claim about the file, not that it has to stay.
    struct {
        const char* lpWhat;
        std::function<void()> fnSpoil;
        bool bRemoved;
    } rcCases[] = {
        {"readable by others", [&] { chmod(strEntry.c_str(), 0644); }, false},
        {"the ciphertext edited",
         [&] {
             // Changes one character of the encoded data to another valid Base64 letter. Choosing
             // B when it is already A makes sure that the text really changes.
             json e = json::parse(ReadFile(strEntry));
             std::string s = e["data"];
             s[5] = s[5] == 'A' ? 'B' : 'A';
             e["data"] = s;
             WriteFile(strEntry, e.dump());
         },
         true},
        {"the date edited",
         [&] {
             json e = json::parse(ReadFile(strEntry));
             // The stored time lies in plain JSON beside the encrypted data. Moving it by one
             // second must be enough to stop the entry from opening, or its age could be reset by
             // hand.
             e["stored"] = e["stored"].get<int64_t>() + 1;
             WriteFile(strEntry, e.dump());
         },
         true},
        {"the key file replaced",
         [&] {
             // The entry was encrypted with the key that the store had used, so with another key
             // in the file it can no longer be decrypted.
             WriteFile(m_settings.m_strCacheDir + "/sso.key",
                       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
         },
         true},
        {"not JSON", [&] { WriteFile(strEntry, "{not json"); }, false},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        // Every round writes a fresh entry before spoiling it, so a case never builds on the
        // damage of the one before.
        StoreEntry();
        c.fnSpoil();
        EXPECT_EQ(kNotFound, OfflineCode(s_pIdp->Response(t), s_pIdp->CertPem(), t));
        if (c.bRemoved) {
            EXPECT_FALSE(Exists(strEntry));
        }
        // Both files go, whatever the login did with the entry. Left in place, the replaced key or
        // the wide file mode could carry over into the next round.
        std::remove(strEntry.c_str());
        std::remove((m_settings.m_strCacheDir + "/sso.key").c_str());
    }

    // An entry edited to trust the attacker's key: the attacker's response and
    // certificate then agree with it, but the entry no longer decrypts.
    StoreEntry();
    json e = json::parse(ReadFile(strEntry));
    e["cert_key"] = s_pIdp->OtherCertPem();
    WriteFile(strEntry, e.dump());
    // Response and certificate match each other and the edited cert_key. Only the binding of that
    // field to the encrypted data is left to refuse this login.
    EXPECT_EQ(kNotFound, OfflineCode(s_pIdp->Response(t, {}, "other"), s_pIdp->OtherCertPem(), t));
    EXPECT_FALSE(Exists(strEntry));
}

// Three separate reasons for the same answer: a group without entries, a user without an entry in
// a known group, and a cache directory that does not exist.
TEST_F(OccapSsoCacheTest, NoEntryForGroupOrUser) {
    StoreEntry();
    const std::time_t t = kNow + 30;
    EXPECT_EQ(kNotFound,
              CodeOf([&] { Cache(t).Login("tenant-b", s_pIdp->CertPem(), s_pIdp->Response(t)); }));
    EXPECT_EQ(kNotFound, OfflineCode(s_pIdp->Response(t, {}, "idp", "bob@example.test"),
                                     s_pIdp->CertPem(), t));
    // No clock is set on the object built from these settings, so the expected code must come from
    // the missing directory and not from a time that the test has fixed.
    COccapHttpsSettings none;
    none.m_strCacheDir = m_temp.Path() + "/missing";
    EXPECT_EQ(kNotFound, CodeOf([&] {
                  COccapSsoCache(none).Login(kGroup, s_pIdp->CertPem(), s_pIdp->Response(t));
              }));
}

TEST_F(OccapSsoCacheTest, FirstEntriesWrittenAtOnceShareOneKey) {
    // Several processes' first logins race to make the directory's key file;
    // every entry must still open afterwards.
    const std::vector<std::string> rcUsers = {"u1@example.test", "u2@example.test",
                                              "u3@example.test", "u4@example.test"};
    // All responses are signed before a thread starts, so the threads do nothing but store and
    // their first writes fall close together.
    std::vector<std::string> rcOnline, rcOffline;
    for (const std::string& strUser : rcUsers) {
        rcOnline.push_back(s_pIdp->Response(kNow, {}, "idp", strUser));
        rcOffline.push_back(s_pIdp->Response(kNow + 5, {}, "idp", strUser));
    }
    std::vector<std::thread> rcThreads;
    // int and not bool: std::vector<bool> packs its elements into shared bytes, and threads
    // writing neighbouring ones would race. With int each thread writes its own object.
    std::vector<int> rcStored(rcUsers.size(), 0);
    // Each thread gets its own copy of i and reaches the vectors by reference. That holds because
    // the vectors keep their size while the threads run and outlive them until the join.
    for (size_t i = 0; i < rcUsers.size(); ++i)
        rcThreads.emplace_back([&, i] {
            rcStored[i] = Cache().Store(kGroup, rcOnline[i], rcUsers[i], Trust(), SampleLogin());
        });
    // Has to come before the results are read. It also means that the offline logins below run
    // against a directory to which nobody is writing any more.
    for (std::thread& t : rcThreads) t.join();
    for (size_t i = 0; i < rcUsers.size(); ++i) {
        SCOPED_TRACE(rcUsers[i]);
        EXPECT_TRUE(rcStored[i]);
        // Opening the entry is the real check. A thread that had encrypted with a key of its own,
        // later overwritten in the key file, would still have reported a successful store.
        EXPECT_EQ("", OfflineCode(rcOffline[i], s_pIdp->CertPem(), kNow + 5));
    }
}

// A COccapSsoTrust needs an audience, yet the settings that the scripted service sends further
// down have none. FindAudience takes it from the response, and hands it back only if the response
// verifies with the issuer and certificate given.
TEST_F(OccapSsoCacheTest, FindsTheAudienceThatTheVerifierAccepts) {
    std::string strAudience;
    const std::time_t tNow = std::time(nullptr);
    ASSERT_TRUE(COccapSsoCache::FindAudience(s_pIdp->Response(tNow), kIssuer, s_pIdp->CertPem(),
                                             tNow, strAudience));
    EXPECT_EQ(kAudience, strAudience);
    // Escaped characters are read as the verifier reads them.
    const std::string strOdd = "urn:a&b<c>";
    ASSERT_TRUE(COccapSsoCache::FindAudience(s_pIdp->Response(tNow, {"--audience", strOdd}),
                                             kIssuer, s_pIdp->CertPem(), tNow, strAudience));
    // The audience comes back with its plain characters, not as the entities that XML needs for
    // the ampersand and the angle brackets.
    EXPECT_EQ(strOdd, strAudience);
    // Nothing when the response does not verify with the group's issuer and key.
    EXPECT_FALSE(COccapSsoCache::FindAudience(s_pIdp->Response(tNow), kIssuer,
                                              s_pIdp->OtherCertPem(), tNow, strAudience));
    EXPECT_FALSE(COccapSsoCache::FindAudience(s_pIdp->Response(tNow), "https://x.test/",
                                              s_pIdp->CertPem(), tNow, strAudience));
    EXPECT_FALSE(
        COccapSsoCache::FindAudience("%%%", kIssuer, s_pIdp->CertPem(), tNow, strAudience));
}

// ---------------------------------------------------------------------------
// Through the HTTPS backend, against a scripted service.

struct CTestCertificate {
    // The two paths are fixed first and the files then made at them. The tests check m_bOk before
    // they start a server, which could not serve TLS without these files.
    explicit CTestCertificate(const std::string& strDir)
        : m_strCert(strDir + "/cert.pem"), m_strKey(strDir + "/key.pem") {
        m_bOk = vexocua::testkit::MakeSelfSignedCertificate(m_strCert, m_strKey,
                                                            {"vexo-test", "IP:127.0.0.1", 2});
    }
    std::string m_strCert, m_strKey;
    bool m_bOk = false;
};

// A local HTTPS server that notes the name of each operation and leaves the answer to the handler
// it was given. The handler runs on the server's threads, so whatever it captures must outlive the
// service.
class CScriptedService {
public:
    typedef std::function<void(const std::string&, const json&, httplib::Response&)> Handler;
    CScriptedService(const CTestCertificate& cert, Handler fn)
        : m_server(cert.m_strCert.c_str(), cert.m_strKey.c_str()), m_fn(std::move(fn)) {
        m_server.Post(R"(/v1/([A-Za-z]+))",
                      [this](const httplib::Request& req, httplib::Response& res) {
                          // The last part of the path, so a POST to /v1/LoginBySSO is recorded as
                          // LoginBySSO.
                          std::string strOp = req.matches[1];
                          {
                              // The lock covers the list only and is released before the handler
                              // runs, so the handler does not hold up Seen or another request.
                              std::lock_guard<std::mutex> lock(m_mutex);
                              m_rcSeen.push_back(strOp);
                          }
                          // With exceptions turned off, a body that is not JSON reaches the
                          // handler as a discarded value instead of throwing on a server thread.
                          m_fn(strOp, json::parse(req.body, nullptr, false), res);
                      });
        // An idle keep-alive connection holds a server thread until this timeout. One second keeps
        // the join in the destructor from waiting long for it.
        m_server.set_keep_alive_timeout(1);
        // Binding happens here and not on the thread, so the port is known and Url is usable as
        // soon as the constructor returns. The system picks a free port, which keeps parallel runs
        // apart.
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // stop makes the listening call return and join waits for it. Destroying a thread that is
    // still joinable would end the program, and the thread uses the members that are destroyed
    // next.
    ~CScriptedService() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_nPort); }
    // Returns a copy made under the lock, since a request may add to the list while the caller
    // reads it.
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rcSeen;
    }

private:
    httplib::SSLServer m_server;
    Handler m_fn;
    int m_nPort = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_rcSeen;
};

void Answer(httplib::Response& res, int nStatus, const json& body) {
    res.status = nStatus;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// IdpNameId equals the NameID in the signed response, as the cache keeps nothing when the service
// names another user. UserAuthorityType 2 and ProductEncryptionKey are checked again after the
// offline login, as the General type and as ormeliKey.
json LoginAnswer() {
    return {{"GroupKeyName", "gk-1"},
            {"GroupName", kGroup},
            {"GroupDisplayName", "Tenant A"},
            {"UserKeyName", "uk-alice"},
            {"UserName", "alice"},
            {"UserDisplayName", "Alice"},
            {"UserAuthorityType", 2},
            {"WorkgroupKeyNames", json::array({"wk-1"})},
            {"LoginKey", "lk"},
            {"PasswordValidDays", -1},
            {"EncryptionKey", "AAECAwQFBgcICQoLDA0ODw=="},
            {"DataAccessAuthority", 1},
            {"ProductEncryptionKey", "EBESExQVFhcYGRobHB0eHw=="},
            {"SessionToken", "token-1"},
            {"IdpNameId", kNameId}};
}

// The starting values differ from what the test expects, Administrator against General and 0 days
// against -1. A field that was never filled in therefore does not pass unnoticed.
struct CCacheLogin {
    OccomString groupKeyName, groupName, groupDisplayName, userKeyName, userName, userDisplayName,
        loginKey, encryptionKey, ormeliKey;
    OwccUsrUserAuthorityType eAuthority = OwccUsrUserAuthorityTypeAdministrator;
    OccomStringList rcWorkgroups;
    int nDays = 0;
    OwccUsrDataAccessAuthorityType eAccess = OwccUsrDataAccessAuthorityTypeAll;
};

// Fills out only after the backend call has returned. When the login is refused, out keeps what an
// earlier call had put there, so look at the code before reading it.
std::string BackendCacheLoginCode(OccapClientBackend& backend, const std::string& strCert,
                                  const std::string& strResponse, CCacheLogin& out) {
    return CodeOf([&] {
        COccapLoginRequest r;
        r.GroupName = AfxUtf8ToUnicode(kGroup);
        r.IdpCertificate = AfxUtf8ToUnicode(strCert);
        r.SamlResponse = AfxUtf8ToUnicode(strResponse);
        COccapLoginAnswer a;
        backend.GetLoginCacheInfoBySSO(r, a);
        out.groupKeyName = a.GroupKeyName;
        out.groupName = a.GroupName;
        out.groupDisplayName = a.GroupDisplayName;
        out.userKeyName = a.UserKeyName;
        out.userName = a.UserName;
        out.userDisplayName = a.UserDisplayName;
        out.eAuthority = a.UserAuthorityType;
        out.rcWorkgroups = a.WorkgroupKeyNames;
        out.loginKey = a.LoginKey;
        out.nDays = a.PasswordValidDays;
        out.encryptionKey = a.EncryptionKey;
        out.eAccess = a.DataAccessAuthority;
        out.ormeliKey = a.OrmeliEncryptionKey;
    });
}

std::string BackendLoginCode(OccapClientBackend& backend, const std::string& strResponse,
                             OccomString& idpNameId) {
    return CodeOf([&] {
        COccapLoginRequest r;
        r.GroupName = AfxUtf8ToUnicode(kGroup);
        r.SamlResponse = AfxUtf8ToUnicode(strResponse);
        r.ProxyAddress = r.ProxyUserName = r.ProxyPassword = r.ProxyDomain = u"";
        COccapLoginAnswer a;
        a.IdpNameId = idpNameId;
        // The name is copied back on both paths, so a caller can also see what the backend had set
        // before it threw. The exception is then thrown on for CodeOf to turn into its code.
        try {
            backend.LoginBySSO(r, a);
        } catch (...) {
            idpNameId = a.IdpNameId;
            throw;
        }
        idpNameId = a.IdpNameId;
    });
}

// Uses the same shared keys, temporary directory and settings as the cache tests. The base part is
// constructed first, so m_temp has its path by the time m_cert writes the certificate there.
class OccapSsoBackendTest : public OccapSsoCacheTest {
protected:
    OccapSsoBackendTest() : m_cert(m_temp.Path()) {}

    std::shared_ptr<OccapClientBackend> Backend(const std::string& strUrl) {
        // A copy with the same cache directory, so the fixture's Cache() and the backend work on
        // the same files. Only the connection settings are added.
        COccapHttpsSettings s = m_settings;
        s.m_strServiceUrl = strUrl;
        // The server's certificate is self-signed, so it has to serve as its own authority for the
        // client to accept the connection.
        s.m_strCaBundle = m_cert.m_strCert;
        s.m_nConnectTimeoutMs = 5000;
        s.m_nTotalTimeoutMs = 20000;
        return OccapCreateHttpsBackend(s);
    }

    CTestCertificate m_cert;
};

TEST_F(OccapSsoBackendTest, OnlineLoginWritesEntryThatTheOfflineLoginOpens) {
    ASSERT_TRUE(m_cert.m_bOk);
    // s_pIdp is a static member and needs no capture. An operation that the script does not know
    // gets a 400 with its name in the message.
    CScriptedService service(
        m_cert, [](const std::string& op, const json&, httplib::Response& res) {
            if (op == "LoginBySSO")
                Answer(res, 200, LoginAnswer());
            else if (op == "GetSSOSettingsByGroupName")
                Answer(res, 200,
                       {{"Delivered", true},
                        {"UseSSO", true},
                        {"Issuer", kIssuer},
                        {"Url", "https://idp.example.test/sso"},
                        {"CertKey", s_pIdp->CertPem()}});
            else
                Answer(res, 400, {{"code", "EOWCC_INVALID_DATA"}, {"message", op}});
        });
    auto pBackend = Backend(service.Url());
    EXPECT_FALSE(pBackend->ExistsLoginCacheInfo());
    // The backend is given no clock, so its responses must be valid at the real time. kNow would
    // put them outside their window.
    const std::time_t tNow = std::time(nullptr);
    const std::string strOnline = s_pIdp->Response(tNow);
    OccomString idpNameId;
    ASSERT_EQ("", BackendLoginCode(*pBackend, strOnline, idpNameId));
    EXPECT_EQ(AfxUtf8ToUnicode(kNameId), idpNameId.Value());
    // Exactly two requests in this order: the login comes first, and the group's settings are
    // fetched afterwards to confirm the key before an entry is kept.
    EXPECT_EQ((std::vector<std::string>{"LoginBySSO", "GetSSOSettingsByGroupName"}),
              service.Seen());
    EXPECT_TRUE(pBackend->ExistsLoginCacheInfo());
    EXPECT_EQ(0600u, ModeOf(Cache().EntryPath(kGroup, kNameId)));

    CCacheLogin out;
    // The online login has already used this response, so the backend must refuse it offline. The
    // next line shows that a new response for the same time gets through.
    EXPECT_EQ(kInvalid, BackendCacheLoginCode(*pBackend, s_pIdp->CertPem(), strOnline, out));
    ASSERT_EQ("", BackendCacheLoginCode(*pBackend, s_pIdp->CertPem(), s_pIdp->Response(tNow), out));
    EXPECT_EQ(u"uk-alice", out.userKeyName.Value());
    EXPECT_EQ(u"alice", out.userName.Value());
    EXPECT_EQ(OwccUsrUserAuthorityTypeGeneral, out.eAuthority);
    EXPECT_EQ(-1, out.nDays);
    EXPECT_EQ(u"EBESExQVFhcYGRobHB0eHw==", out.ormeliKey.Value());
    ASSERT_EQ(1u, out.rcWorkgroups.size());
    // The signature matches the certificate that is passed in, but not the key confirmed at the
    // online login. Agreement between the two inputs alone must not open the entry.
    EXPECT_EQ(kInvalid, BackendCacheLoginCode(*pBackend, s_pIdp->OtherCertPem(),
                                              s_pIdp->Response(tNow, {}, "other"), out));
}

TEST_F(OccapSsoBackendTest, NoEntryWhenTheServiceDoesNotConfirmTheKey) {
    ASSERT_TRUE(m_cert.m_bOk);
    // The first two cases are complete answers that differ from a good one in a single value. The
    // last says only that nothing was delivered, so the backend has to cope with the missing
    // fields too.
    struct {
        const char* lpWhat;
        json settings;
    } rcCases[] = {
        {"another key",
         {{"Delivered", true},
          {"UseSSO", true},
          {"Issuer", kIssuer},
          {"Url", "https://idp.example.test/sso"},
          {"CertKey", s_pIdp->OtherCertPem()}}},
        {"SSO off",
         {{"Delivered", true},
          {"UseSSO", false},
          {"Issuer", kIssuer},
          {"Url", "https://idp.example.test/sso"},
          {"CertKey", s_pIdp->CertPem()}}},
        {"not delivered", {{"Delivered", false}}},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpWhat);
        // The handler refers to the c of this round. The service is destroyed at the end of the
        // round, so its thread never sees a case that is gone.
        CScriptedService service(m_cert,
                                 [&](const std::string& op, const json&, httplib::Response& res) {
                                     if (op == "LoginBySSO")
                                         Answer(res, 200, LoginAnswer());
                                     else
                                         Answer(res, 200, c.settings);
                                 });
        // Made anew each round because the service listens on a new port each time.
        auto pBackend = Backend(service.Url());
        OccomString idpNameId;
        // The login itself succeeds; it only cannot be repeated offline.
        EXPECT_EQ("", BackendLoginCode(*pBackend, s_pIdp->Response(std::time(nullptr)), idpNameId));
        // All rounds share one cache directory, so an entry left by one case would also fail the
        // cases that follow it.
        EXPECT_FALSE(pBackend->ExistsLoginCacheInfo());
    }
}

}  // namespace
