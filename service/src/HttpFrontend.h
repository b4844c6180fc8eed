// The HTTPS (or, on loopback only, plain HTTP) front of the service.
#pragma once

#include <string>

namespace vexoauthd {

struct CServeOptions {
    std::string m_strStorePath;
    std::string m_strConfigPath;
    std::string m_strListen = "127.0.0.1";
    int m_nPort = 8443;
    std::string m_strCertPath;
    std::string m_strKeyPath;
    bool m_bInsecureHttp = false;
    std::string m_strPortFile;
};

bool IsLoopbackAddress(const std::string& lpAddress);
const char* ServiceVersion();
// Serves until SIGTERM or SIGINT; returns the process exit code.
int Serve(const CServeOptions& options);

}  // namespace vexoauthd
