// The Windows side of the end-to-end table: an application of the DLL that
// reads one command a line on stdin (fields split by tabs) and answers one
// line on stdout, so that a Linux test can drive it between steps of its own
// (stopping the service, say). "peer" asks a second process of the same
// program what it reads of the session's login.
#include <windows.h>

#include <wincrypt.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "VexoCUAWinHttpProbe.h"
#include "VexoCUAuthentication.h"

namespace {

std::vector<std::string> Fields(const std::string& strLine) {
    std::vector<std::string> rc;
    std::stringstream in(strLine);
    std::string s;
    while (std::getline(in, s, '\t')) rc.push_back(s);
    return rc;
}

std::string LastCode() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return info.m_strCode.IsEmpty() ? "-" : info.m_strCode.GetString();
}

// The last message from its first "(": what the client said of the cause,
// in ASCII whatever the code page made of the library's own words before it.
std::string LastMessageDetail() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    const std::string s = info.m_strMessage.GetString();
    const size_t n = s.find('(');
    return n == std::string::npos ? "-" : s.substr(n);
}

// "1", or "0" and the recorded code.
std::string Result(BOOL bOk) {
    return bOk ? "1" : "0 " + LastCode();
}

std::string Who() {
    CVexoCUALoginUserInfo1 info;
    if (!info.Initialize()) return "error " + LastCode();
    if (!info.IsLogin()) return "none";
    CString strGroup, strUser, strKey, strLoginKey;
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    CStringArray rcWorkgroups;
    const BOOL bOk = info.GetGroupName(strGroup) && info.GetUserName(strUser) &&
                     info.GetUserKeyName(strKey) && info.GetLoginKey(strLoginKey) &&
                     info.GetUserAuthorityType(eAuthority) &&
                     info.GetWorkgroupKeyNameList(rcWorkgroups);
    if (!bOk) return "error " + LastCode();
    return "login|" + std::string(strGroup.GetString()) + "|" + strUser.GetString() +
           "|cache=" + (info.IsCacheLogin() ? "1" : "0") +
           "|authority=" + std::to_string(static_cast<int>(eAuthority)) +
           "|keys=" + (strKey.IsEmpty() || strLoginKey.IsEmpty() ? "0" : "1") +
           "|workgroups=" + std::to_string(rcWorkgroups.GetSize());
}

// This program again, as "peer": its one line of output.
std::string Peer() {
    wchar_t szSelf[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) return "error pipe";
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring strCommand = L"\"" + std::wstring(szSelf) + L"\" peer";
    PROCESS_INFORMATION pi{};
    const BOOL bStarted = CreateProcessW(szSelf, strCommand.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return "error start";
    }
    std::string strOut;
    char buf[512];
    DWORD n = 0;
    while (ReadFile(hRead, buf, sizeof buf, &n, nullptr) && n > 0) strOut.append(buf, n);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(hRead);
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    return strOut;
}

// Whether the machine's Root store, as this process sees it, holds the
// certificate of this SHA-1 thumbprint (hex). Opening it makes wine import the
// host's bundle, once per process; an import that another process of the
// prefix runs at that moment is waited for and not repeated, and then the
// certificates only this process's bundle holds are missing.
bool IsTrustedRoot(const std::string& strThumbprintHex) {
    std::vector<BYTE> rcHash;
    for (size_t i = 0; i + 1 < strThumbprintHex.size(); i += 2)
        rcHash.push_back(static_cast<BYTE>(std::stoi(strThumbprintHex.substr(i, 2), nullptr, 16)));
    HCERTSTORE hStore =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"Root");
    if (!hStore) return false;
    CRYPT_HASH_BLOB hash{static_cast<DWORD>(rcHash.size()), rcHash.data()};
    PCCERT_CONTEXT pCert = CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &hash, nullptr);
    if (pCert) CertFreeCertificateContext(pCert);
    CertCloseStore(hStore, 0);
    return pCert != nullptr;
}

// The mean microseconds of fn over nCount calls; -1 when one fails.
template <class TFn>
double MeanMicros(int nCount, TFn&& fn) {
    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < nCount; ++i)
        if (!fn()) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tStart)
               .count() /
           nCount;
}

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

std::string Run(const std::vector<std::string>& f) {
    const std::string& op = f[0];
    auto arg = [&](size_t i) { return i < f.size() ? f[i].c_str() : ""; };
    // One login object for the logins and the cache logins that follow them:
    // a cache login repeats the failed login it was offered for.
    static CVexoCUALogin1 s_login;
    if (op == "login" || op == "login-proxy") {
        CVexoCUALogin1& login = s_login;
        int bOffer = -1;
        const BOOL bOk =
            login.Login(arg(1), arg(2), arg(3), bOffer, arg(4), arg(5), arg(6), arg(7));
        return Result(bOk) + " offer=" + std::to_string(bOffer);
    }
    if (op == "login-change") {
        CVexoCUALogin1 login;
        return Result(login.LoginAndChangePassword(arg(1), arg(2), arg(3), arg(4), "", "", "", ""));
    }
    if (op == "cache-login") return Result(s_login.CacheLogin());
    if (op == "login-sso") {
        CString idpNameId;
        int bOffer = -1;
        const BOOL bOk = s_login.LoginBySSO(arg(1), arg(2), idpNameId, bOffer, "", "", "", "");
        return Result(bOk) + " offer=" + std::to_string(bOffer) +
               (bOk ? " id=" + std::string(idpNameId.GetString()) : std::string());
    }
    if (op == "cache-login-sso") return Result(s_login.CacheLoginBySSO(arg(1)));
    if (op == "islogin") {
        CVexoCUALogin1 login;
        CUA_TIMEOUT_TYPE eType = CUA_TIMEOUT_TYPE1;
        long nMinutes = -1;
        const BOOL bOk = login.IsLogin(eType, nMinutes);
        return Result(bOk) + " minutes=" + (nMinutes > 0 ? "positive" : std::to_string(nMinutes));
    }
    if (op == "logout") {
        CVexoCUALogin1 login;
        return Result(login.Logout());
    }
    if (op == "who") return Who();
    if (op == "trusted") return IsTrustedRoot(arg(1)) ? "1" : "0";
    if (op == "peer") return Peer();
    if (op == "message") return LastMessageDetail();
    if (op == "acp") return std::to_string(GetACP());
    if (op == "add-workgroup") {
        CVexoCUAWorkgroupManage1 manage;
        return Result(manage.AddWorkgroup(arg(1), arg(2)));
    }
    if (op == "add-workgroup-user") {
        CVexoCUAWorkgroupManage1 manage;
        return Result(manage.AddWorkgroupUser(arg(1), arg(2)));
    }
    if (op == "workgroups") {
        CVexoCUAWorkgroupManage1 manage;
        CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rc;
        const BOOL bOk = manage.GetWorkgroupList(rc);
        std::string s = Result(bOk);
        for (INT_PTR i = 0; i < rc.GetSize(); ++i)
            s += std::string(i ? "," : " ") + rc[i].WorkgroupName.GetString() + "=" +
                 rc[i].WorkgroupDisplayName.GetString();
        return s;
    }
    if (op == "users") {
        CVexoCUAUserList1 list;
        int nCount = 0;
        if (!list.GetListCount(nCount)) return Result(FALSE);
        std::string s = Result(TRUE);
        for (int i = 0; i < nCount; ++i) {
            CVexoCUAUser user;
            if (!list.GetListData(i, user)) return Result(FALSE);
            s += std::string(i ? "," : " ") + user.UserName.GetString();
        }
        return s;
    }
    // The benchmark: "bench GROUP USER PASSWORD N" logs in N times through the
    // library, then lists the workgroups N times; "bench-bare URL BODY TOKEN N"
    // posts BODY N times on bare WinHTTP. Mean microseconds per call.
    if (op == "bench" && f.size() == 5) {
        const int n = std::stoi(f[4]);
        CVexoCUALogin1 login;
        const double dLogin = MeanMicros(n, [&] {
            int bOffer = 0;
            return login.Login(arg(1), arg(2), arg(3), bOffer, "", "", "", "") != FALSE;
        });
        if (dLogin < 0) return Result(FALSE);
        CVexoCUAWorkgroupManage1 manage;
        CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rc;
        const double dList = MeanMicros(n, [&] { return manage.GetWorkgroupList(rc) != FALSE; });
        login.Logout();
        return std::to_string(dLogin) + " " + std::to_string(dList);
    }
    if (op == "bench-bare" && f.size() == 5)
        return std::to_string(VexoCUABareWinHttpMicros(Wide(f[1]), f[2], f[3], std::stoi(f[4])));
    return "error unknown command " + op;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in "\n" alone, as the Linux side reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc > 1 && std::string(argv[1]) == "peer") {
        std::cout << Who() << std::endl;
        return 0;
    }
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        while (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (strLine.empty()) continue;
        if (strLine == "quit") break;
        std::cout << Run(Fields(strLine)) << std::endl;
    }
    return 0;
}
