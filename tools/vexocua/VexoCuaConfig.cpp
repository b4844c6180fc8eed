/*
 * Keeps the default group and user in a small text file and fills in a login from it. Every reader
 * goes through VexoCuaReadConfig, which rejects the file at the first line it does not understand.
 * Setting a value reads the whole file, changes one key and writes everything back through a
 * temporary file. A login takes the command line first, then the file, then a question on the
 * terminal.
 */
#include "VexoCuaConfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "VexoCuaAsk.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"

namespace {

std::string Trim(const std::string& s) {
    // Stripping \r lets a file with CRLF line ends be read. "  a b \r" starts at 2 and ends at 4,
    // so three characters, "a b", are kept.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool IsKey(const std::string& strKey) {
    return strKey == "group" || strKey == "user";
}

std::string ConfigDir() {
    const char* lpConfig = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if unset. Without HOME the directory falls back to
    // ./.config/vexo.
    if (lpConfig && lpConfig[0] == '/') return std::string(lpConfig) + "/vexo";
    const char* lpHome = std::getenv("HOME");
    return std::string(lpHome && *lpHome ? lpHome : ".") + "/.config/vexo";
}

}  // namespace

std::string VexoCuaConfigPath() {
    return ConfigDir() + "/vexocua.conf";
}

bool VexoCuaReadConfig(std::map<std::string, std::string>& rcValues, std::string& strError) {
    const std::string strPath = VexoCuaConfigPath();
    std::ifstream in(strPath);
    if (!in) return true;
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); ++nLine) {
        const std::string strTrimmed = Trim(strLine);
        if (strTrimmed.empty() || strTrimmed[0] == '#') continue;
        // The first '=' splits the line, so a value may hold more of them: "user = a=b" gives
        // "a=b".
        const size_t nEq = strTrimmed.find('=');
        const std::string strKey = Trim(strTrimmed.substr(0, nEq));
        // Without '=' nEq is npos and strKey is the whole line; returning here also keeps nEq + 1
        // below from wrapping to 0.
        if (nEq == std::string::npos || !IsKey(strKey)) {
            strError = strPath + ":" + std::to_string(nLine) + ": expected one of " +
                       VEXOCUA_CONFIG_KEYS " = VALUE";
            return false;
        }
        // A key given twice keeps its last value.
        rcValues[strKey] = Trim(strTrimmed.substr(nEq + 1));
    }
    return true;
}

bool VexoCuaLoginDefaults(CVexoCuaOptions& o, bool bSaml, CVexoCuaIO& io, int& nExit) {
    std::string& strGroup = o.m_login.m_strGroup;
    std::string& strUser = o.m_login.m_strUser;
    // A SAML login needs no user, so the group alone is enough to leave the file unread.
    if (!strGroup.empty() && (bSaml || !strUser.empty())) return true;
    std::map<std::string, std::string> rcValues;
    std::string strError;
    if (!VexoCuaReadConfig(rcValues, strError)) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
        return false;
    }
    // A configured default, else a question when a person is there to answer.
    auto fill = [&](std::string& strValue, const char* lpKey, const char* lpPrompt) {
        // strValue refers into o.m_login, so what is filled in here is what the login uses.
        if (!strValue.empty()) return;
        strValue = rcValues[lpKey];
        if (strValue.empty() && VexoCuaCanAsk(io)) strValue = Trim(VexoCuaAskLine(lpPrompt));
    };
    fill(strGroup, "group", "Group: ");
    if (strGroup.empty()) {
        nExit = VexoCuaUsage(io,
                             "give the group with -g GROUP (or set a default: vexocua config "
                             "set group GROUP)");
        return false;
    }
    // Asked after the group, because the prompt names it.
    if (!bSaml) fill(strUser, "user", ("User of " + strGroup + ": ").c_str());
    return true;
}

int VexoCuaConfigSet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const std::string& strKey = o.m_config.m_strKey;
    if (!IsKey(strKey)) {
        return VexoCuaUsage(io, "not a setting: '" + strKey + "' (" VEXOCUA_CONFIG_KEYS ")");
    }
    std::map<std::string, std::string> rcValues;
    std::string strError;
    // A file that cannot be parsed stops the command before anything is written, so its lines are
    // not lost.
    if (!VexoCuaReadConfig(rcValues, strError))
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
    // An empty value removes the key, and a login then asks for it again.
    if (o.m_config.m_strValue.empty())
        rcValues.erase(strKey);
    else
        rcValues[strKey] = o.m_config.m_strValue;
    // ~/.config may not exist yet; the file holds names only, no secret.
    const std::string strDir = ConfigDir();
    // The results are not checked: a directory that exists already is fine, and one that could not
    // be made shows up as a failed write below.
    mkdir(strDir.substr(0, strDir.rfind('/')).c_str(), 0700);
    mkdir(strDir.c_str(), 0700);
    const std::string strPath = VexoCuaConfigPath(), strTemp = strPath + ".new";
    {
        std::ofstream out(strTemp, std::ios::trunc);
        for (const auto& [k, v] : rcValues) out << k << " = " << v << '\n';
        // Flushed and checked inside the block, since the destructor would hide a write error. A
        // failed open ends here too. The block closes the file before the rename.
        if (!out.flush()) {
            return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE,
                               "cannot write " + strTemp + ": " + std::strerror(errno));
        }
    }
    // The new file is in the same directory, so the rename replaces the old one in a single step
    // and a reader sees either the old or the new content.
    if (std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE,
                           "cannot write " + strPath + ": " + std::strerror(errno));
    }
    return VexoCuaDone(io, o, "");
}

int VexoCuaConfigGet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::map<std::string, std::string> rcValues;
    std::string strError;
    if (!VexoCuaReadConfig(rcValues, strError))
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, rcValues);
        return VEXOCUA_EXIT_OK;
    }
    // Only keys that have a value in the file are printed, in key order.
    for (const auto& [k, v] : rcValues) io.m_out << k << " = " << v << '\n';
    return VEXOCUA_EXIT_OK;
}
