// The installed edition, read from a setting on every call so that an
// administrator's change (or a test's) takes effect without a restart.
#include "VexoInstInf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

VexoOEMMode ParseMode(const std::string& strText) {
    size_t nBegin = strText.find_first_not_of(" \t\r\n");
    size_t nEnd = strText.find_last_not_of(" \t\r\n");
    if (nBegin == std::string::npos) return VexoOEMModeUnknown;
    std::string strValue = strText.substr(nBegin, nEnd - nBegin + 1);
    errno = 0;
    char* pEnd = nullptr;
    long nValue = std::strtol(strValue.c_str(), &pEnd, 10);
    if (errno != 0 || pEnd == strValue.c_str() || *pEnd != '\0') return VexoOEMModeUnknown;
    if (nValue < -2147483647L || nValue > 2147483647L) return VexoOEMModeUnknown;
    return static_cast<VexoOEMMode>(nValue);
}

}  // namespace

VexoOEMMode CVexoOEMInfo::GetOEMMode() {
    if (const char* lpEnv = std::getenv("VEXO_OEM_MODE"); lpEnv != nullptr && *lpEnv != '\0') {
        // One digit, as it is set: asked on every Refresh, so no parse for it.
        if (lpEnv[0] >= '0' && lpEnv[0] <= '9' && lpEnv[1] == '\0')
            return static_cast<VexoOEMMode>(lpEnv[0] - '0');
        return ParseMode(lpEnv);
    }
    std::ifstream file("/etc/vexo/oem-mode");
    std::string strLine;
    if (file && std::getline(file, strLine)) return ParseMode(strLine);
    return VexoOEMModeOrmeli;
}
