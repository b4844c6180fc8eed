// The HTTPS (or, on loopback only, plain HTTP) front of the service.
#pragma once

#include "Settings.h"

#include <string>
#include <vector>

namespace vexoauthd {

// What serve runs with: the configuration file and the command line's
// settings over it, both read again at SIGHUP.
struct CServeOptions {
    std::string m_strConfigPath;  // empty: no file
    std::vector<CSettingOverride> m_rcOverrides;
    // check-config: stop, with a verdict, where serve would start listening.
    bool m_bCheckOnly = false;
};

bool IsLoopbackAddress(const std::string& lpAddress);
// Serves until SIGTERM or SIGINT; returns the process exit code.
int Serve(const CServeOptions& options);

}  // namespace vexoauthd
