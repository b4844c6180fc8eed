/*
 * Turns the results of library calls into what a command prints and the exit status it returns.
 * Failure texts go to io.m_err and results to io.m_out. In the helpers that take nExit, false
 * means that the reason is printed and nExit set or, for a new password, that nExit is 0 and the
 * reason is still in the library's error record.
 */
#include "VexoCuaCommon.h"

#include "VexoCUALoginUserInfo.h"
#include "VexoCuaAsk.h"
#include "VexoCuaFormat.h"

void VexoCuaToStringArray(const std::vector<std::string>& rcItems, CStringArray& rcArray) {
    // The array is replaced, not extended. Items are flattened: "a,b" and "c" become the three
    // entries a, b and c.
    rcArray.RemoveAll();
    for (const auto& item : rcItems) {
        for (const auto& part : VexoCuaSplitList(item)) rcArray.Add(VexoCuaFromUtf8(part));
    }
}

std::vector<std::string> VexoCuaFromStringArray(const CStringArray& rcArray) {
    std::vector<std::string> rc;
    for (INT_PTR i = 0; i < rcArray.GetSize(); ++i) rc.push_back(VexoCuaToUtf8(rcArray[i]));
    return rc;
}

bool VexoCuaGetSecret(const CVexoCuaSecretSource& source, const std::string& strPrompt,
                      bool bConfirm, CVexoCuaIO& io, CString& strSecret, int& nExit) {
    CVexoCuaSecret secret;
    std::string strError;
    if (!VexoCuaReadSecret(source, strPrompt, bConfirm, io.m_in, secret, strError)) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
        return false;
    }
    // Written only on success, so a failed read leaves the caller's strSecret as it was.
    strSecret = VexoCuaFromUtf8(secret.Get());
    return true;
}

namespace {

// The refusals of a new password by the rules a person can meet with another.
bool IsPasswordRuleRefusal(const std::string& strCode) {
    return strCode == "EVX131" || strCode == "EVX132" || strCode == "EVX133" || strCode == "EVX140";
}

constexpr int kNewPasswordTries = 3;

}  // namespace

bool VexoCuaSetNewPassword(const CVexoCuaSecretSource& source, CVexoCuaIO& io, CString& strNew,
                           const std::function<BOOL(const CString&)>& fnSet, int& nExit) {
    // Stays 0 when the library refused the password; VexoCuaGetSecret sets it when the next one
    // cannot be read.
    nExit = 0;
    const bool bTyped = source.m_strFile.empty() && !source.m_bStdin && VexoCuaCanAsk(io);
    for (int nTry = 1;; ++nTry) {
        // Cleared before each try, so the code examined below cannot be left over from an earlier
        // call.
        VexoCuaClearLibraryError();
        if (fnSet(strNew)) return true;
        // The third refusal is not printed here: the first two are shown before asking again, the
        // last is left in the record for the caller.
        if (!bTyped || nTry == kNewPasswordTries) return false;
        const CVexoCuaError error = VexoCuaLastLibraryError();
        if (!IsPasswordRuleRefusal(error.m_strCode)) return false;
        VexoCuaReport(io.m_err, error);
        strNew.Wipe();
        if (!VexoCuaGetSecret(source, "New password: ", true, io, strNew, nExit)) return false;
    }
}

int VexoCuaDone(CVexoCuaIO& io, const CVexoCuaOptions& o, const std::string& strWhat) {
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, {{"Done", true}});
    } else if (!strWhat.empty()) {
        io.m_out << strWhat << '\n';
    }
    return VEXOCUA_EXIT_OK;
}

int VexoCuaUsage(CVexoCuaIO& io, const std::string& strMessage) {
    return VexoCuaFail(io.m_err, VEXOCUA_EXIT_USAGE, strMessage);
}

bool VexoCuaSessionLogin(std::string* pstrUser, std::string* pstrGroup, bool* pbCacheLogin) {
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    if (!VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo) || pInfo.IsNull()) return false;
    if (!pInfo->Refresh() || !pInfo->IsLogin()) return false;
    CString str;
    // A getter that fails leaves the caller's string unchanged, and the result is still true.
    if (pstrUser && pInfo->GetUserName(str)) *pstrUser = VexoCuaToUtf8(str);
    if (pstrGroup && pInfo->GetGroupName(str)) *pstrGroup = VexoCuaToUtf8(str);
    if (pbCacheLogin) *pbCacheLogin = pInfo->IsCacheLogin() != FALSE;
    return true;
}
