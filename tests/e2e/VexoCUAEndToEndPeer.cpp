// Another process of the desktop session, as an application would be: it
// links only the shared library and its public headers, and answers one line
// per command read on standard input.
//
//   who                     -> "none" |
//   "login|GROUP|USER|USERKEY|cache=0|1|authority=N|workgroups=N" access                  -> "ok N"
//   (the data access the service reports) | "false CODE" login<TAB>GROUP<TAB>USER<TAB>PASSWORD
//                           -> "ok" | "false CODE offer=0|1"  (logs in from this process)
//   logout                  -> "ok" | "false CODE"
//   exit                    -> ends without logging out
//
// The service address and CA bundle come from the environment, as for any
// application (docs/client.md).
#include <clocale>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "OccapClient.h"
#include "VexoCUAuthentication.h"

namespace {

std::string LastCode() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    std::string strCode = info.m_strCode.GetString();
    return strCode.empty() ? "-" : strCode;
}

std::string Who() {
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    if (!VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo)) return "false factory";
    if (!pInfo->Initialize()) return "false " + LastCode();
    if (!pInfo->IsLogin()) return "none";
    CString strGroup, strUser, strUserKey;
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    CStringArray rcWorkgroups;
    if (!pInfo->GetGroupName(strGroup) || !pInfo->GetUserName(strUser) ||
        !pInfo->GetUserKeyName(strUserKey) || !pInfo->GetUserAuthorityType(eAuthority) ||
        !pInfo->GetWorkgroupKeyNameList(rcWorkgroups))
        return "false " + LastCode();
    std::ostringstream out;
    out << "login|" << strGroup.GetString() << "|" << strUser.GetString() << "|"
        << strUserKey.GetString() << "|cache=" << (pInfo->IsCacheLogin() ? 1 : 0)
        << "|authority=" << static_cast<int>(eAuthority)
        << "|workgroups=" << rcWorkgroups.GetSize();
    return out.str();
}

}  // namespace

int main() {
    std::setlocale(LC_ALL, "");
    std::string strError;
    if (!OccapInstallHttpsBackend(&strError)) {
        std::cout << "false settings " << strError << std::endl;
        return 1;
    }
    // One login object for the life of the process: its login lasts as long as we do.
    CVexoCUALogin1 login;
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        std::vector<std::string> rcArgs;
        std::istringstream in(strLine);
        for (std::string strField; std::getline(in, strField, '\t');) rcArgs.push_back(strField);
        rcArgs.resize(4);
        const std::string& strCommand = rcArgs[0];
        std::string strReply;
        if (strCommand == "who") {
            strReply = Who();
        } else if (strCommand == "access") {
            CVexoCUAUserInfo1 info;
            CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
            strReply = info.GetDataAccessAuthority(eAccess)
                           ? "ok " + std::to_string(static_cast<int>(eAccess))
                           : "false " + LastCode();
        } else if (strCommand == "login") {
            int bOffer = FALSE;
            strReply = login.Login(rcArgs[1].c_str(), rcArgs[2].c_str(), rcArgs[3].c_str(), bOffer,
                                   "", "", "", "")
                           ? "ok"
                           : "false " + LastCode() + " offer=" + std::to_string(bOffer ? 1 : 0);
        } else if (strCommand == "logout") {
            strReply = login.Logout() ? "ok" : "false " + LastCode();
        } else if (strCommand == "exit") {
            return 0;
        } else {
            strReply = "false usage";
        }
        std::cout << strReply << std::endl;
    }
    return 0;
}
