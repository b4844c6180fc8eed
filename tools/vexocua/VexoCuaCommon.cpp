#include "VexoCuaCommon.h"

#include "VexoCUALoginUserInfo.h"
#include "VexoCuaFormat.h"

void VexoCuaToStringArray(const std::vector<std::string>& rcItems, CStringArray& rcArray) {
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
    strSecret = VexoCuaFromUtf8(secret.Get());
    return true;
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
    if (pstrUser && pInfo->GetUserName(str)) *pstrUser = VexoCuaToUtf8(str);
    if (pstrGroup && pInfo->GetGroupName(str)) *pstrGroup = VexoCuaToUtf8(str);
    if (pbCacheLogin) *pbCacheLogin = pInfo->IsCacheLogin() != FALSE;
    return true;
}
