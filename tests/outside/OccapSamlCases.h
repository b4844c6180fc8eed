// The SAML verifier's test identity provider (tools/vexo-test-idp.sh signs with
// xmlsec1) and the table of hostile responses, shared by the Linux verifier's
// test and the Windows verifier's table under wine.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "VexoCUAFiles.h"
#include "VexoCUAShell.h"
#include "VexoCUATestSupport.h"

namespace occap_saml_cases {

using vexocua::testkit::ReadFile;
using vexocua::testkit::RunShell;
using vexocua::testkit::ShellQuote;

inline const char kIssuer[] = "https://idp.example.test/metadata";
inline const char kAudience[] = "https://vexo-authd.example.test/sp";
inline const char kRecipient[] = "https://vexo-authd.example.test/sso/acs";
inline const char kNameId[] = "alice@example.test";
inline const char kAssertionId[] = "_a0123456789abcdef";
inline const char kResponseId[] = "_r0123456789abcdef";

inline const char kData[] = "EOWCC_INVALID_SAML_RESPONSE_DATA";
inline const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";
inline const char kStatus[] = "EOWCC_INVALID_SAML_RESPONSE_STATUS";
inline const char kExpire[] = "EOWCC_INVALID_SAML_RESPONSE_EXPIRE";

// The validity every test response carries unless a case says otherwise.
inline const char kIssueInstant[] = "2030-06-01T12:00:00Z";
inline const char kNotBefore[] = "2030-06-01T11:59:00Z";
inline const char kNotOnOrAfter[] = "2030-06-01T12:05:00Z";

inline std::time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

inline const std::time_t kNow = Utc(2030, 6, 1, 12, 1, 0);
inline const std::time_t kNotBeforeT = Utc(2030, 6, 1, 11, 59, 0);
inline const std::time_t kNotOnOrAfterT = Utc(2030, 6, 1, 12, 5, 0);

inline std::string Base64(const std::string& strBytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    std::size_t i = 0;
    for (; i + 2 < strBytes.size(); i += 3) {
        const unsigned n = (unsigned char)strBytes[i] << 16 | (unsigned char)strBytes[i + 1] << 8 |
                           (unsigned char)strBytes[i + 2];
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += kAlphabet[(n >> 6) & 63];
        strOut += kAlphabet[n & 63];
    }
    if (i + 1 == strBytes.size()) {
        const unsigned n = (unsigned char)strBytes[i] << 16;
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += "==";
    } else if (i + 2 == strBytes.size()) {
        const unsigned n = (unsigned char)strBytes[i] << 16 | (unsigned char)strBytes[i + 1] << 8;
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += kAlphabet[(n >> 6) & 63];
        strOut += '=';
    }
    return strOut;
}

inline std::string CrLf(const std::string& strText) {
    std::string strOut;
    for (char c : strText) {
        if (c == '\n') strOut += '\r';
        strOut += c;
    }
    return strOut;
}

inline std::string Replace(std::string strText, const std::string& strFrom,
                           const std::string& strTo) {
    const std::size_t n = strText.find(strFrom);
    EXPECT_NE(std::string::npos, n) << "no '" << strFrom << "' in the response";
    if (n != std::string::npos) strText.replace(n, strFrom.size(), strTo);
    return strText;
}

inline std::string Between(const std::string& strText, const std::string& strBegin,
                           const std::string& strEnd) {
    const std::size_t nBegin = strText.find(strBegin);
    const std::size_t nEnd = strText.find(strEnd, nBegin);
    EXPECT_NE(std::string::npos, nBegin);
    EXPECT_NE(std::string::npos, nEnd);
    if (nBegin == std::string::npos || nEnd == std::string::npos) return std::string();
    return strText.substr(nBegin, nEnd + strEnd.size() - nBegin);
}

// The test identity provider: two key pairs (ours and an attacker's) made once
// for the program, and responses signed by xmlsec1 on demand.
class CTestIdp {
public:
    CTestIdp() : m_dir("occapsaml") {
        m_strScript = std::string(VEXOCUA_SOURCE_DIR) + "/tools/vexo-test-idp.sh";
        m_bOk = Keygen("idp") && Keygen("other");
        m_strCertPem = ReadFile(m_dir.Path() + "/idp/idp-cert.pem");
        m_strPublicKeyPem = ReadFile(m_dir.Path() + "/idp/idp-pubkey.pem");
        m_strOtherCertPem = ReadFile(m_dir.Path() + "/other/idp-cert.pem");
    }

    bool IsReady() const { return m_bOk && !m_strCertPem.empty(); }
    const std::string& CertPem() const { return m_strCertPem; }
    const std::string& PublicKeyPem() const { return m_strPublicKeyPem; }
    const std::string& OtherCertPem() const { return m_strOtherCertPem; }

    // The signed XML of a response; vcExtra override the defaults (later wins).
    std::string Xml(const std::vector<std::string>& vcExtra = {}, const char* lpKey = "idp") {
        std::string strCommand = "TMPDIR=" + ShellQuote(m_dir.Path()) + " bash " +
                                 ShellQuote(m_strScript) + " response --xml";
        const std::string strKeyDir = m_dir.Path() + "/" + lpKey;
        const std::vector<std::string> vcArgs = {"--key",
                                                 strKeyDir + "/idp-key.pem",
                                                 "--cert",
                                                 strKeyDir + "/idp-cert.pem",
                                                 "--name-id",
                                                 kNameId,
                                                 "--issuer",
                                                 kIssuer,
                                                 "--audience",
                                                 kAudience,
                                                 "--recipient",
                                                 kRecipient,
                                                 "--issue-instant",
                                                 kIssueInstant,
                                                 "--not-before",
                                                 kNotBefore,
                                                 "--not-on-or-after",
                                                 kNotOnOrAfter,
                                                 "--assertion-id",
                                                 kAssertionId,
                                                 "--response-id",
                                                 kResponseId};
        for (const std::string& s : vcArgs) strCommand.append(" ").append(ShellQuote(s));
        for (const std::string& s : vcExtra) strCommand.append(" ").append(ShellQuote(s));
        const std::string strKey = strCommand;
        auto it = m_mapCache.find(strKey);
        if (it != m_mapCache.end()) return it->second;
        bool bOk = false;
        std::string strXml = RunShell(strCommand + " 2>&1", bOk);
        EXPECT_TRUE(bOk) << strCommand << "\n" << strXml;
        m_mapCache[strKey] = strXml;
        return strXml;
    }

private:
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
    std::string m_strCertPem, m_strPublicKeyPem, m_strOtherCertPem;
    std::map<std::string, std::string> m_mapCache;
};

// A response and the code the verifier must answer ("" for success).
struct CSamlCase {
    std::string strName;
    std::string strBase64;
    const char* lpCode;
};

// Times around the default response's validity (kNotBefore to kNotOnOrAfter)
// and the codes they get with the clock skew of 120 s.
struct CSamlTime {
    const char* lpName;
    std::time_t tNow;
    const char* lpCode;
};

inline std::vector<CSamlTime> SkewCases() {
    return {
        {"at NotBefore less the skew", kNotBeforeT - 120, ""},
        {"a second earlier", kNotBeforeT - 121, kExpire},
        {"a second before NotOnOrAfter plus the skew", kNotOnOrAfterT + 119, ""},
        {"at NotOnOrAfter plus the skew", kNotOnOrAfterT + 120, kExpire},
        {"a day later", kNotOnOrAfterT + 86400, kExpire},
    };
}

// The NameID that SplitNameIdCases sign, whole.
inline std::string SplitNameId() {
    return std::string(kNameId) + ".evil.example";
}

// A comment or CDATA section splits the signed NameID's text into nodes; the
// signature covers the joined text, and that is what must come out (never the
// part before the split). Each is accepted.
inline std::vector<CSamlCase> SplitNameIdCases(CTestIdp& idp) {
    const std::string strLong = SplitNameId();
    const std::string strSigned = idp.Xml({"--name-id", strLong});
    const std::string strOpen =
        "<saml:NameID Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified\">";
    const struct {
        const char* lpName;
        std::string strNameIdXml;
    } rcSplits[] = {
        {"comment", std::string(kNameId) + "<!---->.evil.example"},
        {"comment with text", std::string(kNameId) + "<!-- x -->.evil.example"},
        {"CDATA", std::string(kNameId) + "<![CDATA[.evil.example]]>"},
        {"comment first", "<!---->" + strLong},
    };
    std::vector<CSamlCase> vcCases;
    for (const auto& c : rcSplits)
        vcCases.push_back(
            {c.lpName,
             Base64(Replace(strSigned, strOpen + strLong + "<", strOpen + c.strNameIdXml + "<")),
             ""});
    return vcCases;
}

// The known ways of getting a forged, stale or foreign response past a
// service provider, each refused with its code at kNow.
inline std::vector<CSamlCase> HostileSamlCases(CTestIdp& idp) {
    const std::string strGood = idp.Xml();
    const std::string strGoodResponseSigned = idp.Xml({"--sign", "response"});
    const std::string strSignedAssertion =
        Between(strGood, "<saml:Assertion ", "</saml:Assertion>");
    // An assertion of the attacker's for another user, unsigned.
    const std::string strEvilAssertion = Replace(
        Replace(Between(idp.Xml({"--sign", "none"}), "<saml:Assertion ", "</saml:Assertion>"),
                kAssertionId, "_evil0123456789"),
        std::string(">") + kNameId + "<", ">mallory@example.test<");
    const std::string strResponseHead = strGood.substr(0, strGood.find("<saml:Assertion "));
    const std::string strXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

    auto xml = [](const char* lpName, const std::string& strXml, const char* lpCode) {
        return CSamlCase{lpName, Base64(strXml), lpCode};
    };
    return {
        {"not Base64", "PHNhbWxwOlJlc3BvbnNl*#!", kData},
        {"Base64 with data after the padding", Base64(strGood) + "=QUJD", kData},
        {"empty", "", kData},
        xml("not XML", "this is not XML at all", kData),
        xml("truncated XML", strGood.substr(0, strGood.size() / 2), kData),
        xml("a DTD with an external entity",
            Replace(Replace(strGood, strXmlDecl,
                            strXmlDecl + "<!DOCTYPE samlp:Response [<!ENTITY xxe SYSTEM "
                                         "\"file:///etc/passwd\">]>\n"),
                    std::string(">") + kNameId + "<", ">&xxe;<"),
            kData),
        xml("an external DTD",
            Replace(strGood, strXmlDecl,
                    strXmlDecl + "<!DOCTYPE samlp:Response SYSTEM \"http://idp.invalid/x.dtd\">\n"),
            kData),
        xml("entity expansion",
            Replace(strGood, strXmlDecl,
                    strXmlDecl + "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                                 "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"),
            kData),
        xml("an undeclared entity", Replace(strGood, std::string(">") + kNameId + "<", ">&x;<"),
            kData),
        xml("not a Response",
            "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:"
            "protocol\" ID=\"_x\" Version=\"2.0\"/>",
            kData),
        xml("a bare signed assertion", strSignedAssertion, kData),
        xml("an unsigned response", idp.Xml({"--sign", "none"}), kInvalid),
        xml("the signature element removed",
            Replace(strGood, Between(strGood, "<ds:Signature", "</ds:Signature>"), ""), kInvalid),
        xml("a signature made with another key", idp.Xml({"--key-info", "none"}, "other"),
            kInvalid),
        xml("another key's certificate in KeyInfo", idp.Xml({}, "other"), kInvalid),
        xml("another key's value in KeyInfo", idp.Xml({"--key-info", "keyvalue"}, "other"),
            kInvalid),
        xml("another key signing the response", idp.Xml({"--sign", "response"}, "other"), kInvalid),
        xml("a second, unsigned assertion before the signed one",
            Replace(strGood, "<saml:Assertion ",
                    strEvilAssertion.substr(0, strEvilAssertion.size()) + "<saml:Assertion "),
            kInvalid),
        xml("a second, unsigned assertion after the signed one",
            Replace(strGood, "</saml:Assertion>", "</saml:Assertion>" + strEvilAssertion),
            kInvalid),
        xml("the signed assertion moved under an unsigned one",
            strResponseHead +
                Replace(strEvilAssertion, "<saml:Conditions",
                        "<saml:Advice>" + strSignedAssertion + "</saml:Advice><saml:Conditions") +
                "</samlp:Response>",
            kInvalid),
        xml("the signed assertion moved into Extensions",
            Replace(
                strResponseHead, "<samlp:Status>",
                "<samlp:Extensions>" + strSignedAssertion + "</samlp:Extensions><samlp:Status>") +
                strEvilAssertion + "</samlp:Response>",
            kInvalid),
        xml("an assertion added to a signed response",
            Replace(strGoodResponseSigned, "</saml:Assertion>",
                    "</saml:Assertion>" + strEvilAssertion),
            kInvalid),
        xml("the assertion of a signed response replaced",
            Replace(strGoodResponseSigned,
                    Between(strGoodResponseSigned, "<saml:Assertion ", "</saml:Assertion>"),
                    strEvilAssertion),
            kInvalid),
        xml("the NameID of a signed assertion changed",
            Replace(strGood, std::string(">") + kNameId + "<", ">mallory@example.test<"), kInvalid),
        xml("the NameID of a signed response changed",
            Replace(strGoodResponseSigned, std::string(">") + kNameId + "<",
                    ">mallory@example.test<"),
            kInvalid),
        xml("the assertion's signature moved up to the response",
            Replace(Replace(strGood, Between(strGood, "<ds:Signature", "</ds:Signature>"), ""),
                    "<samlp:Status>",
                    Between(strGood, "<ds:Signature", "</ds:Signature>") + "<samlp:Status>"),
            kInvalid),
        xml("the assertion's ID also given to the response as xml:id",
            Replace(strGood, "<samlp:Response ",
                    std::string("<samlp:Response xml:id=\"") + kAssertionId + "\" "),
            kInvalid),
        xml("the response and the assertion sharing one ID",
            idp.Xml({"--sign", "response", "--response-id", kAssertionId}), kInvalid),
        xml("an ID that is not a name", idp.Xml({"--assertion-id", "1-not-a-name"}), kInvalid),
        xml("an encrypted assertion beside the signed one",
            Replace(strGood, "</saml:Assertion>", "</saml:Assertion><saml:EncryptedAssertion/>"),
            kInvalid),
        xml("a failed status",
            idp.Xml({"--status", "urn:oasis:names:tc:SAML:2.0:status:Requester"}), kStatus),
        xml("an unsigned error response without assertion",
            "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" ID=\"_e\" "
            "Version=\"2.0\"><samlp:Status><samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:"
            "status:Responder\"/></samlp:Status></samlp:Response>",
            kStatus),
        xml("another issuer", idp.Xml({"--issuer", "https://other-idp.example.test/"}), kInvalid),
        xml("another audience", idp.Xml({"--audience", "https://other-sp.example.test/"}),
            kInvalid),
        xml("another recipient", idp.Xml({"--recipient", "https://other-sp.example.test/acs"}),
            kInvalid),
        xml("an expired assertion",
            idp.Xml({"--not-before", "2030-06-01T11:00:00Z", "--not-on-or-after",
                     "2030-06-01T11:30:00Z"}),
            kExpire),
        xml("a not yet valid assertion",
            idp.Xml({"--not-before", "2030-06-01T13:00:00Z", "--not-on-or-after",
                     "2030-06-01T13:05:00Z"}),
            kExpire),
        xml("an expired subject confirmation",
            idp.Xml({"--confirmation-not-on-or-after", "2030-06-01T11:30:00Z"}), kExpire),
        xml("an RSA-SHA1 signature", idp.Xml({"--sign-method", "rsa-sha1"}), kInvalid),
        xml("a SHA-1 digest", idp.Xml({"--digest-method", "sha1"}), kInvalid),
        xml("inclusive c14n in the reference",
            idp.Xml({"--transforms",
                     "http://www.w3.org/2000/09/xmldsig#enveloped-signature "
                     "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"}),
            kInvalid),
        xml("no canonicalisation transform",
            idp.Xml({"--transforms", "http://www.w3.org/2000/09/xmldsig#enveloped-signature"}),
            kInvalid),
        xml("a reference to the whole document",
            idp.Xml({"--sign", "response", "--reference-uri", ""}), kInvalid),
    };
}

}  // namespace occap_saml_cases
