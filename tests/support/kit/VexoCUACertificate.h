// Self-signed certificates for the TLS peers that tests start on loopback.
#pragma once

#include <string>

namespace vexocua::testkit {

struct CCertificateNames {
    std::string m_strCommonName = "localhost";
    std::string m_strAltNames = "IP:127.0.0.1";  // the subjectAltName value
    int m_nDays = 1;
};

// A P-256 key (unencrypted PEM at strKey) and a certificate for it (PEM at
// strCert), made with the openssl tool; false when openssl failed.
bool MakeSelfSignedCertificate(const std::string& strCert, const std::string& strKey,
                               const CCertificateNames& names = {});

}  // namespace vexocua::testkit
