// The web console's own pieces, without a service: forms and cookies, CSV
// both ways, a certificate's details and every template parsing.
#include "ConsoleCertificate.h"
#include "ConsoleCsv.h"
#include "ConsoleFiles.h"
#include "ConsoleHttp.h"
#include "ConsoleRefusal.h"
#include "ConsoleView.h"
#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vexoauthd;
using namespace vexoauthd::console;

TEST(VexoAuthdConsoleUnits, FormsDecodeAsBrowsersSendThem) {
    struct SCase {
        const char* m_lpText;
        CFields m_expected;
    };
    // A plus sign is a space, so a real plus arrives as %2B; %E6%97%A5 gives back three UTF-8
    // bytes. In "&&flag&=v" the empty pieces yield no field, a name without = gets an empty value,
    // and an empty name is kept.
    const SCase cases[] = {
        {"a=1&b=two+words", {{"a", "1"}, {"b", "two words"}}},
        {"k=%E6%97%A5%2B%26", {{"k", "\xE6\x97\xA5+&"}}},
        {"x=1&x=2", {{"x", "1"}}},                            // the first value wins
        {"bad=%zz&end=%4", {{"bad", "%zz"}, {"end", "%4"}}},  // broken escapes stay as sent
        {"&&flag&=v", {{"flag", ""}, {"", "v"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpText);
        EXPECT_EQ(c.m_expected, ParseUrlEncoded(c.m_lpText));
    }
    // The encoder writes a space as %20 and not as +, leaves - _ . ~ alone, and encodes & and ?,
    // so that a value put after "q=" comes back as one field.
    EXPECT_EQ("a%20b%2F%3F%26%C3%A9-_.~", UrlEncode("a b/?&\xC3\xA9-_.~"));
    EXPECT_EQ(CFields({{"q", "a b/?&\xC3\xA9"}}),
              ParseUrlEncoded("q=" + UrlEncode("a b/?&\xC3\xA9")));
}

TEST(VexoAuthdConsoleUnits, CookiesAreFoundByTheirWholeName) {
    CHttpRequest req;
    // The header name is given in two spellings, and the cookie looked for is in the second
    // header. The first holds vexo_console_signin, which begins with the same letters, so a match
    // on the prefix would give "pre". The value runs up to the semicolon, so the = inside tok=en
    // stays.
    req.m_rcHeaders = {{"cookie", "vexo_console_signin=pre; other=1"},
                       {"Cookie", "vexo_console=tok=en; x=2"}};
    EXPECT_EQ("tok=en", CookieValue(req, "vexo_console"));
    EXPECT_EQ("pre", CookieValue(req, "vexo_console_signin"));
    EXPECT_EQ("", CookieValue(req, "vexo"));
    const std::string set = SetCookie("vexo_console", "v");
    for (const char* part : {"Secure", "HttpOnly", "SameSite=Strict", "Path=/console"})
        EXPECT_NE(std::string::npos, set.find(std::string("; ") + part)) << part;
    EXPECT_NE(std::string::npos, ClearCookie("vexo_console").find("Max-Age=0"));
}

TEST(VexoAuthdConsoleUnits, TheCsrfTokenBelongsToItsSession) {
    // The same session gives the same token at each call, so a token can be checked by computing
    // it again; the session's own value must not show in it.
    const std::string a = CsrfToken("session-a"), b = CsrfToken("session-b");
    EXPECT_EQ(a, CsrfToken("session-a"));
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string::npos, a.find("session"));
    EXPECT_TRUE(SameSecret(a, CsrfToken("session-a")));
    EXPECT_FALSE(SameSecret(a, b));
    EXPECT_FALSE(SameSecret("", ""));  // no token is never a match
}

TEST(VexoAuthdConsoleUnits, CsvRoundTripsAndDefusesFormulas) {
    struct SCase {
        std::vector<std::string> m_fields;
        const char* m_lpLine;
    };
    // A comma, a quote or a newline puts the field in quotes, with inner quotes doubled. A field
    // starting with =, +, - or @ gets a leading apostrophe, so that a spreadsheet shows it as
    // text: =1+1 is written '=1+1.
    const SCase cases[] = {
        {{"a", "b c", ""}, "a,b c,\r\n"},
        {{"x,y", "say \"hi\"", "two\nlines"}, "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n"},
        {{"=1+1", "+1", "-2", "@SUM(A1)"}, "'=1+1,'+1,'-2,'@SUM(A1)\r\n"},
        {{"山田 太郎"}, "山田 太郎\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpLine);
        EXPECT_EQ(c.m_lpLine, CsvLine(c.m_fields));
    }
    std::vector<std::vector<std::string>> rows;
    // The byte order mark must not become part of the first column's name. CRLF and LF both end a
    // row, "last," still has two fields, and the blank line at the end adds no row.
    ASSERT_TRUE(ParseCsv("\xEF\xBB\xBFUserName,EMail\r\n\"a,b\",\"x\"\"y\"\nlast,\n\n", rows));
    const std::vector<std::vector<std::string>> expected{
        {"UserName", "EMail"}, {"a,b", "x\"y"}, {"last", ""}};
    EXPECT_EQ(expected, rows);
    EXPECT_FALSE(ParseCsv("a,\"open\n", rows));
}

TEST(VexoAuthdConsoleUnits, ACertificatesDetailsAreRead) {
    const std::string dir = testing::TempDir() + "/console-cert";
    std::filesystem::create_directories(dir);
    vexocua::testkit::CCertificateNames names;
    names.m_strCommonName = "idp.example.test";
    ASSERT_TRUE(vexocua::testkit::MakeSelfSignedCertificate(dir + "/c.pem", dir + "/k.pem", names));
    const std::string pem = vexocua::testkit::ReadFile(dir + "/c.pem");
    SCertificateDetails d;
    // The second argument is the moment at which expiry is judged: at 0 the certificate has not
    // expired, at 4,000,000,000 below it has. int64_t{4} makes that product 64-bit, since it does
    // not fit a 32-bit int.
    ASSERT_TRUE(ReadCertificate(pem, 0, d));
    EXPECT_TRUE(d.m_bCertificate);
    EXPECT_EQ("CN=idp.example.test", d.m_strSubject);
    EXPECT_EQ(95u, d.m_strFingerprint.size());  // 32 bytes as AA:BB:...
    EXPECT_EQ("EC prime256v1", d.m_strKey);
    EXPECT_FALSE(d.m_bExpired);
    // The Base64 of the DER alone, as IdP metadata gives it.
    std::string body;
    const size_t begin = pem.find('\n') + 1, end = pem.find("-----END");
    for (char ch : pem.substr(begin, end - begin))
        if (ch != '\n') body += ch;
    SCertificateDetails der;
    ASSERT_TRUE(ReadCertificate(body, 0, der));
    EXPECT_EQ(d.m_strFingerprint, der.m_strFingerprint);
    // Far in the future the certificate has expired.
    ASSERT_TRUE(ReadCertificate(pem, int64_t{4} * 1000 * 1000 * 1000, d));
    EXPECT_TRUE(d.m_bExpired);
    EXPECT_FALSE(ReadCertificate("not a certificate", 0, d));
    EXPECT_FALSE(ReadCertificate(vexocua::testkit::ReadFile(dir + "/k.pem"), 0, d));
}

TEST(VexoAuthdConsoleUnits, EveryTemplateParsesAndEscapes) {
    for (const auto& [name, text] : EmbeddedFiles()) {
        const std::string suffix = ".mustache";
        // The length test comes first because name.size() - suffix.size() would wrap around for a
        // shorter name; a name that is only the suffix is skipped too.
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(
            Render(name.substr(0, name.size() - suffix.size()), nlohmann::json::object()));
    }
    const std::string html = Render("error", {{"message", "<script>&\"'"}});
    EXPECT_NE(std::string::npos, html.find("&lt;script&gt;&amp;&quot;&apos;"));
    EXPECT_EQ(std::string::npos, html.find("<script>"));
    std::string body, type;
    EXPECT_TRUE(FindAsset("console.css", body, type));
    EXPECT_EQ("text/css; charset=utf-8", type);
    EXPECT_FALSE(FindAsset("layout.mustache", body, type));
    EXPECT_FALSE(FindAsset("../console.css", body, type));
}

TEST(VexoAuthdConsoleUnits, RefusalsReadAsTheCatalogueWithTheEnglishLine) {
    const std::string japanese = "EVX106 パスワードが不正です。";
    const std::string english =
        "The password is wrong. Check the password (and Caps Lock) and try again; repeated "
        "failures lock the account.";
    struct SCase {
        const char* m_lpName;
        ELang m_eLang;
        const char* m_lpCode;
        std::string m_strLead;
        std::string m_strLine;  // empty: none
    };
    // The two known rows swap the same pair of texts by language. For an unknown code the lead is
    // a general English sentence, even on a Japanese page, and there is no second line.
    const SCase cases[] = {
        {"a Japanese page leads with the catalogue", ELang::kJapanese, "EOWCC_INVALID_PASSWORD",
         japanese, english},
        {"an English page leads with the English", ELang::kEnglish, "EOWCC_INVALID_PASSWORD",
         english, japanese},
        {"a code the catalogue does not know", ELang::kJapanese, "EOWCC_NOT_YET_KNOWN",
         "The service failed to process the request.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpName);
        nlohmann::json d = RefusalLines(c.m_eLang, c.m_lpCode);
        EXPECT_EQ(c.m_strLead, d.value("error", ""));
        EXPECT_EQ(c.m_strLine, d.value("error_line", ""));
        EXPECT_EQ(c.m_lpCode, d.value("error_code", ""));
        // The page's alert shows both lines and the service's code.
        const std::string html = Render("layout", d);
        // The searches start at the alert, so the same text earlier in the page would not count.
        // The expected texts hold no character that HTML escaping changes, so they can be looked
        // for as they are.
        const size_t nAlert = html.find("role=\"alert\"");
        ASSERT_NE(std::string::npos, nAlert);
        EXPECT_NE(std::string::npos, html.find(c.m_strLead, nAlert));
        if (!c.m_strLine.empty()) {
            EXPECT_NE(std::string::npos, html.find(c.m_strLine, nAlert));
        }
        EXPECT_NE(std::string::npos, html.find(std::string("<code>") + c.m_lpCode, nAlert));
    }
}
