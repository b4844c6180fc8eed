#include "VexoCuaStatus.h"

#include "CommBase.h"
#include "VexoCuaCommon.h"
#include "VexoCuaHints.h"
#include "VexoCuaText.h"

// Any code not listed, the empty one included, counts as refused, so a new code with another
// meaning needs its own line here.
int VexoCuaExitForCode(const std::string& strCode) {
    if (strCode == "EVX110") return VEXOCUA_EXIT_NOT_LOGGED_IN;
    if (strCode == "EVX123" || strCode == "EVX124" || strCode == "EVX125")
        return VEXOCUA_EXIT_UNREACHABLE;
    if (strCode == "EVX107" || strCode == "EVX108") return VEXOCUA_EXIT_UNAVAILABLE;
    return VEXOCUA_EXIT_REFUSED;
}

// pbRecorded may be null. It tells a caller whether the message came from the library or is the
// stand-by text below.
CVexoCuaError VexoCuaLastLibraryError(bool* pbRecorded) {
    CCommErrorInfo info;
    const BOOL bRecorded = CCommBaseClass::GetCommErrorInfo(info);
    if (pbRecorded) *pbRecorded = bRecorded != FALSE;
    CVexoCuaError error;
    if (!bRecorded) {
        error.m_strMessage = "the operation failed without telling why";
        error.m_nExit = VEXOCUA_EXIT_REFUSED;
        return error;
    }
    error.m_strCode = info.m_bHasCode ? VexoCuaToUtf8(info.m_strCode) : std::string();
    error.m_strMessage = VexoCuaToUtf8(info.m_strMessage);
    error.m_nExit = VexoCuaExitForCode(error.m_strCode);
    return error;
}

namespace {

// CCommBaseClass offers the clearing only on an object; any one will do, the
// record being process-wide.
class CVexoCuaErrorEraser : public CCommBaseClass {};

}  // namespace

void VexoCuaClearLibraryError() {
    CVexoCuaErrorEraser eraser;
    eraser.ClearCommErrorInfo();
}

namespace {

bool g_bEnglish = false;
bool g_bNoServiceAddress = false;

}  // namespace

void VexoCuaSetReporting(bool bEnglish, bool bNoServiceAddress) {
    g_bEnglish = bEnglish;
    g_bNoServiceAddress = bNoServiceAddress;
}

int VexoCuaReport(std::ostream& err, const CVexoCuaError& error) {
    if (error.m_strCode.empty()) {
        err << error.m_strMessage << '\n';
    } else {
        err << error.m_strCode << ' ' << error.m_strMessage << '\n';
    }
    bool bCacheLogin = false;
    if (error.m_strCode == "EVX110" && VexoCuaSessionLogin(nullptr, nullptr, &bCacheLogin) &&
        bCacheLogin) {
        // A cache login writes no session for the service: "nobody is logged
        // in" would contradict whoami.
        err << "vexocua: " VEXOCUA_MSG_CACHE_LOGIN_NEEDS_SERVICE "\n";
    } else if (error.m_strCode == "EVX124" && g_bNoServiceAddress) {
        // The library can only say that the network failed; the cause is here.
        err << "vexocua: no service address: set VEXO_AUTH_SERVICE_URL or service_url in "
               "~/.config/vexo/client.conf\n";
    } else if (const CVexoCuaHint* pHint =
                   g_bEnglish ? VexoCuaFindHint(error.m_strCode) : nullptr) {
        err << "  " << pHint->m_lpMeaning << ' ' << VexoCuaWhatToDo(*pHint) << '\n';
    }
    err.flush();
    return error.m_nExit;
}

int VexoCuaReportLibraryError(std::ostream& err) {
    return VexoCuaReport(err, VexoCuaLastLibraryError());
}

// Hands nExit back unchanged, so a caller can report and set its exit code in one statement.
int VexoCuaFail(std::ostream& err, int nExit, const std::string& strMessage) {
    err << "vexocua: " << strMessage << '\n';
    err.flush();
    return nExit;
}
