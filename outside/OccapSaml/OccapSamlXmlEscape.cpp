// The escaping of the texts that go into the SAML documents we write: the
// service's SP metadata and the tool's AuthnRequest.
#include "OccapSaml.h"

std::string OccapXmlEscape(const std::string& strText) {
    std::string strOut;
    strOut.reserve(strText.size());
    for (char c : strText) {
        switch (c) {
            case '&':
                strOut += "&amp;";
                break;
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            case '"':
                strOut += "&quot;";
                break;
            default:
                strOut += c;
        }
    }
    return strOut;
}
