// What a person needs to know of the identity provider's certificate that a
// group's SSO settings carry: who it names, which one it is and how long it
// holds, instead of a page of PEM.
#pragma once

#include <string>

struct CVexoCuaCertificate {
    bool m_bParsed = false;  // false: the text is not a PEM certificate
    std::string m_strSubject;
    std::string m_strSha256;                    // "AB:CD:..."
    std::string m_strNotBefore, m_strNotAfter;  // "YYYY-MM-DD hh:mm:ss UTC"
    bool m_bExpired = false;
};

CVexoCuaCertificate VexoCuaReadCertificate(const std::string& strPem);

// The PEM text with its line breaks back where a one-line copy lost them.
std::string VexoCuaPemLines(const std::string& strPem);
