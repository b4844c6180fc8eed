// The SAML response verifier, fed XML (Base64 is added here so that the
// mutations land in the XML). The seeds were signed with a key that no longer
// exists, so an accepted response can only carry a signature made then: it
// name the very user that was signed under its assertion id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "OccapSaml.h"

namespace {

// Inside the seeds' validity (2026-01-01 to 2036-01-01).
const std::time_t kNow = 1893456000;  // 2030-01-01T00:00:00Z

// Opens in binary mode so that the bytes arrive unaltered, and checks the stream before reading,
// so that a missing file is reported here and not taken for an empty one.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    FUZZ_CHECK(in.good(), "the fuzz/saml files are readable");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What the verdicts are judged against: the settings handed to the verifier, and the user signed
// under each assertion id.
struct CSigned {
    COccapSamlSettings m_settings;
    std::map<std::string, std::string> m_mapUserOfAssertion;

    CSigned() {
        const std::string strDir = VEXOCUA_FUZZ_SAML_DIR;
        m_settings.m_strIssuer = "https://idp.fuzz.test/";
        m_settings.m_strCertificatePem = ReadFile(strDir + "/idp-cert.pem");
        m_settings.m_strAudience = "urn:vexo:authd";
        m_settings.m_strRecipient = "https://sp.fuzz.test/acs";
        std::istringstream users(ReadFile(strDir + "/signed-users"));
        for (std::string strLine; std::getline(users, strLine);) {
            // The first tab splits the line, so "a1 TAB bob" maps a1 to bob and a further tab
            // would stay in the user. An empty line has no tab and fails the check.
            const size_t nTab = strLine.find('\t');
            FUZZ_CHECK(nTab != std::string::npos, "signed-users holds id TAB user lines");
            // If an id is listed twice, the later line wins.
            m_mapUserOfAssertion[strLine.substr(0, nTab)] = strLine.substr(nTab + 1);
        }
    }
};

std::string Base64(const std::string& strBytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    strOut.reserve((strBytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < strBytes.size(); i += 3) {
        // The uint8_t casts keep bytes from 0x80 up from being sign-extended over their
        // neighbours. n stays within 24 bits, so n >> 18 is at most 63 and needs no mask.
        const uint32_t n =
            (uint8_t)strBytes[i] << 16 | (uint8_t)strBytes[i + 1] << 8 | (uint8_t)strBytes[i + 2];
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += kAlphabet[(n >> 6) & 63];
        strOut += kAlphabet[n & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and are padded. "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (i < strBytes.size()) {
        uint32_t n = (uint8_t)strBytes[i] << 16;
        if (i + 1 < strBytes.size()) n |= (uint8_t)strBytes[i + 1] << 8;
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += i + 1 < strBytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        strOut += '=';
    }
    return strOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    // Built on the first input and kept, so the files are read once per process.
    static const CSigned kSigned;
    const std::string strXml(reinterpret_cast<const char*>(pData), nSize);
    COccapSamlResult result;
    const std::string strCode =
        OccapVerifySamlResponse(Base64(strXml), kSigned.m_settings, kNow, result).Code();
    // For keeping the seeds honest: VEXOCUA_FUZZ_VERBOSE=1 prints each verdict.
    static const bool bVerbose = std::getenv("VEXOCUA_FUZZ_VERBOSE") != nullptr;
    if (bVerbose)
        std::fprintf(stderr, "verdict: %s\n", strCode.empty() ? "accepted" : strCode.c_str());
    if (strCode.empty()) {
        // An empty code means accepted, and only then is the result looked at. The end() check
        // must precede the use of it->second.
        auto it = kSigned.m_mapUserOfAssertion.find(result.m_strAssertionId);
        FUZZ_CHECK(it != kSigned.m_mapUserOfAssertion.end(),
                   "an accepted response carries an assertion id that was signed");
        FUZZ_CHECK(it->second == result.m_strNameId,
                   "an accepted response names the user signed under its id");
        FUZZ_CHECK(result.m_strIssuer == kSigned.m_settings.m_strIssuer,
                   "an accepted response comes from the configured issuer");
    } else {
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        FUZZ_CHECK(strCode.rfind("EOWCC_", 0) == 0, "a refusal is a service code");
    }
    return 0;
}
