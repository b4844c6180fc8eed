// The Windows SAML verifier as a program, for the table that a Linux test
// (VexoCUAWindowsSaml_test.cpp) builds with xmlsec1-signed responses and runs
// under wine. One case a line on stdin, fields split by tabs:
//   issuer  audience  recipient  certkey(hex)  now  replay-cache  response(Base64)
// where replay-cache is "-" for none, or a name whose cache the cases of that
// name share. One answer a line: the code ("ok" for success), the NameID and
// the end of the validity.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OccapSaml.h"

namespace {

// Every field, the empty ones too (an empty response is a case of its own).
std::vector<std::string> Fields(const std::string& strLine) {
    std::vector<std::string> rc(1);
    for (char c : strLine) {
        if (c == '\t')
            rc.emplace_back();
        else
            rc.back() += c;
    }
    return rc;
}

std::string FromHex(const std::string& strHex) {
    std::string strOut;
    for (std::size_t i = 0; i + 1 < strHex.size(); i += 2)
        strOut += static_cast<char>(std::stoi(strHex.substr(i, 2), nullptr, 16));
    return strOut;
}

}  // namespace

int main() {
    std::map<std::string, std::unique_ptr<COccapSamlReplayCache>> mapCaches;
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        std::vector<std::string> rc = Fields(strLine);
        if (rc.size() != 7) {
            std::cout << "bad-line\t\t0\n" << std::flush;
            continue;
        }
        COccapSamlSettings settings;
        settings.m_strIssuer = rc[0];
        settings.m_strAudience = rc[1];
        settings.m_strRecipient = rc[2];
        settings.m_strCertificatePem = FromHex(rc[3]);
        COccapSamlReplayCache* pCache = nullptr;
        if (rc[5] != "-") {
            std::unique_ptr<COccapSamlReplayCache>& cache = mapCaches[rc[5]];
            if (!cache) cache = std::make_unique<COccapSamlReplayCache>();
            pCache = cache.get();
        }
        COccapSamlResult result;
        const COccapSamlStatus status = OccapVerifySamlResponse(
            rc[6], settings, static_cast<std::time_t>(std::stoll(rc[4])), result, pCache);
        std::cout << (status.Ok() ? std::string("ok") : status.Code()) << '\t' << result.m_strNameId
                  << '\t' << static_cast<long long>(result.m_tNotOnOrAfter) << '\n'
                  << std::flush;
    }
    return 0;
}
