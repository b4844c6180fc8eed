/*
 * Builds one openssl command line and runs it through the shell, with every caller-supplied string
 * quoted by ShellQuote.
 */
#include "VexoCUACertificate.h"

#include <cstdlib>

#include "VexoCUAShell.h"

namespace vexocua::testkit {

bool MakeSelfSignedCertificate(const std::string& strCert, const std::string& strKey,
                               const CCertificateNames& names) {
    const std::string strCommand =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days " +
        std::to_string(names.m_nDays) + " -subj " + ShellQuote("/CN=" + names.m_strCommonName) +
        " -addext " + ShellQuote("subjectAltName=" + names.m_strAltNames) + " -keyout " +
        ShellQuote(strKey) + " -out " + ShellQuote(strCert) + " >/dev/null 2>&1";
    // Zero needs both a started shell and an openssl status of 0; openssl's messages were
    // discarded above.
    return std::system(strCommand.c_str()) == 0;
}

}  // namespace vexocua::testkit
