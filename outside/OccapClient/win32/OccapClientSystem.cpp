// What the client asks of Windows: the machine's name, and where its
// settings and cache live: the known folders of
// the machine (%ProgramData%) and of the user (%APPDATA%, %LOCALAPPDATA%),
// asked of the shell so that a profile path outside the ANSI code page is
// read whole.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cctype>

#include "OccapHttpsCodec.h"
#include "OccapHttpsSettings.h"
#include "VexoAfxCodePage.h"

namespace {

// A known folder in UTF-8; empty when the system has none.
std::string KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* lpPath = nullptr;
    std::string strPath;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &lpPath)) && lpPath) {
        const std::wstring s = lpPath;
        strPath = AfxUnicodeToUtf8(std::u16string(s.begin(), s.end()));
    }
    CoTaskMemFree(lpPath);
    return strPath;
}

}  // namespace

std::vector<std::string> OccapSettingsFiles(const OccapGetEnvFn&) {
    std::vector<std::string> rc;
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramData, FOLDERID_RoamingAppData}) {
        const std::string strFolder = KnownFolder(id);
        if (!strFolder.empty()) rc.push_back(strFolder + "\\vexo\\" OCCAP_CONFIG_FILE_NAME);
    }
    return rc;
}

const char* OccapSettingsFilesHint() {
    return "%APPDATA%\\vexo\\" OCCAP_CONFIG_FILE_NAME
           " or %ProgramData%\\vexo\\" OCCAP_CONFIG_FILE_NAME;
}

std::string OccapDefaultCacheDir(const OccapGetEnvFn&) {
    const std::string strLocal = KnownFolder(FOLDERID_LocalAppData);
    if (strLocal.empty()) return {};
    return strLocal + "\\vexo\\login-cache";
}

bool OccapIsAbsolutePath(const std::string& strPath) {
    // "C:\..." or "C:/...", and "\\server\share\..."
    if (strPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(strPath[0])) &&
        strPath[1] == ':' && (strPath[2] == '\\' || strPath[2] == '/'))
        return true;
    return strPath.size() >= 2 && strPath[0] == '\\' && strPath[1] == '\\';
}

bool OccapCheckSystemSettings(const COccapHttpsSettings& settings, std::string& strError) {
    if (settings.m_strCaBundle.empty()) return true;
    // WinHTTP checks the chain against the certificate store during the
    // handshake; a file of our own could only be checked after the request
    // had left, so none is accepted.
    strError = "ca_bundle (" OCCAP_ENV_CA_BUNDLE
               ") is not used on Windows: trust comes from the "
               "Windows certificate store; add the authority to the Trusted Root Certification "
               "Authorities of the user or the machine instead";
    return false;
}

std::string OccapComputerName() {
    wchar_t szName[256] = {0};
    DWORD n = sizeof szName / sizeof szName[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, szName, &n) || n == 0) return "localhost";
    return AfxUnicodeToUtf8(std::u16string(szName, szName + n));
}
