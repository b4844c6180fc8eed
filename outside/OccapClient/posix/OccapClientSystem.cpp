// What the client asks of Linux: where its settings and cache live (XDG base
// directories) and the machine's name.
#include <pwd.h>
#include <unistd.h>

#include "OccapHttpsCodec.h"
#include "OccapHttpsSettings.h"

namespace {

std::string HomeDir(const OccapGetEnvFn& getEnv) {
    const char* lpHome = getEnv("HOME");
    if (lpHome && *lpHome) return lpHome;
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &pResult) == 0 && pResult && pw.pw_dir &&
        *pw.pw_dir)
        return pw.pw_dir;
    return {};
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
std::string XdgDir(const OccapGetEnvFn& getEnv, const char* lpVar, const char* lpFallback) {
    const char* lpDir = getEnv(lpVar);
    if (lpDir && lpDir[0] == '/') return lpDir;
    std::string strHome = HomeDir(getEnv);
    if (strHome.empty()) return {};
    return strHome + "/" + lpFallback;
}

}  // namespace

std::vector<std::string> OccapSettingsFiles(const OccapGetEnvFn& getEnv) {
    std::vector<std::string> rc = {std::string("/etc/vexo/") + OCCAP_CONFIG_FILE_NAME};
    std::string strUser = XdgDir(getEnv, "XDG_CONFIG_HOME", ".config");
    if (!strUser.empty()) rc.push_back(strUser + "/vexo/" + OCCAP_CONFIG_FILE_NAME);
    return rc;
}

std::string OccapDefaultCacheDir(const OccapGetEnvFn& getEnv) {
    std::string strState = XdgDir(getEnv, "XDG_STATE_HOME", ".local/state");
    if (strState.empty()) return {};
    return strState + "/vexo/login-cache";
}

const char* OccapSettingsFilesHint() {
    return "$XDG_CONFIG_HOME/vexo/" OCCAP_CONFIG_FILE_NAME " or /etc/vexo/" OCCAP_CONFIG_FILE_NAME;
}

bool OccapIsAbsolutePath(const std::string& strPath) {
    return !strPath.empty() && strPath[0] == '/';
}

bool OccapCheckSystemSettings(const COccapHttpsSettings&, std::string&) {
    return true;
}

std::string OccapComputerName() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    return buf;
}
