// The helper process of the shared-block tests: reads one command per line on
// stdin and answers one line on stdout, so that a test can create, hold, write
// and read blocks and mutexes from a process other than its own, and kill it.
//
//   create NAME SIZE | delete NAME | write NAME HEX | read NAME      (platform blocks)
//   lock MUTEX | unlock MUTEX                                         (platform mutexes)
//   hold NAME | unhold NAME (keep a block open by name) | kill-self (SIGKILL, under wine too)
//   fm-create KIND SIZE | fm-delete KIND | fm-openwrite KIND HEX | fm-openread KIND
//   kept-read NAME MUTEX (the kept-mapping reader) | scribble KIND COUNT SEED MAXLEN (checked
//   writes only) | login-cycle FIRST COUNT (numbered logins, each logged out again) |
//   login-number N (one numbered login, kept) | login-watch MS LAST (Refresh until login LAST)
//   fm-write KIND HEX | fm-read KIND                                  (records: login auth key)
//   login-store F1 .. F14 (hex, in the order of StoreLoginUserInfo; workgroups joined by 0x1f) |
//   login-read | login-rename HEX HEX hammer KIND COUNT SEED MAXLEN (checked writes and reads) exit
//   (ends normally, no cleanup)
// Replies: "ok [HEX]", "false HEXMESSAGE", "err ERRNO".
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "VexoAfxSharedMemory.h"
#include "VexoAfxSharedReader.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUANumberedLogin.h"
#include "VexoCUAShmTestSupport.h"

namespace {

std::map<std::string, std::unique_ptr<CAfxSharedMemory>> g_mapBlocks;
std::map<std::string, std::unique_ptr<CAfxNamedMutex>> g_mapMutexes;
std::map<std::string, std::unique_ptr<CAfxSharedMemory>> g_mapHeld;

#ifdef _WIN32
// The mark the test gave this process on its command line (see
// CVexoCUAShmHelper): the only way to find our own Unix process under wine.
std::string g_strWineMark;

// Under wine every Windows process is a Unix process, and a Unix program can
// be started from here; it finds the one process whose command line carries
// our mark and kills it with SIGKILL, so wine gets no chance to clean up.
void VexoCUAKillSelf() {
    if (g_strWineMark.rfind("vexocua-helper-", 0) != 0) return;
    const std::string strScript =
        "t=" + g_strWineMark +
        "; m=; for p in /proc/[0-9]*; do c=$(tr '\\0' ' ' < $p/cmdline 2>/dev/null); "
        "case \" $c \" in *\" $t \"*) m=\"$m ${p#/proc/}\";; esac; done; "
        "set -- $m; [ $# -eq 1 ] && kill -9 $1";
    std::wstring wstrCommand = L"/bin/sh -c \"";
    for (char ch : strScript) {
        if (ch == '"') wstrCommand += L'\\';  // a quote inside the quoted argument
        wstrCommand += static_cast<wchar_t>(ch);
    }
    wstrCommand += L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, wstrCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, 10000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::Sleep(5000);  // the signal is on its way; "err alive" only if it never came
}
#else
void VexoCUAKillSelf() {
    ::kill(::getpid(), SIGKILL);
}
#endif

std::unique_ptr<CVexoCUAFileMapping> MakeRecord(const std::string& strKind) {
    if (strKind == "login") return std::make_unique<CVexoCUALoginUserMap1>();
    if (strKind == "auth") return std::make_unique<CVexoCUAAuthenticationMap1>();
    if (strKind == "key") return std::make_unique<CVexoCUAOrmeliEncryptionKeyMap1>();
    return nullptr;
}

std::string Errno(int nErr) {
    return nErr == 0 ? "ok" : "err " + std::to_string(nErr);
}

std::string LastMessage() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return VexoCUAHexEncode(info.m_strMessage.str());
}

std::string Result(BOOL bResult, const std::string& strHex = "") {
    if (!bResult) return "false " + LastMessage();
    return strHex.empty() ? "ok" : "ok " + strHex;
}

std::string Run(const std::vector<std::string>& vcArgs) {
    const std::string& strCommand = vcArgs[0];
    auto Arg = [&](size_t n) -> std::string { return n < vcArgs.size() ? vcArgs[n] : ""; };
    if (strCommand == "create") {
        auto pBlock = std::make_unique<CAfxSharedMemory>();
        int nErr = pBlock->Create(Arg(1).c_str(), std::strtoull(Arg(2).c_str(), nullptr, 10));
        if (nErr == 0) g_mapBlocks[Arg(1)] = std::move(pBlock);
        return Errno(nErr);
    }
    if (strCommand == "delete") {
        auto it = g_mapBlocks.find(Arg(1));
        if (it == g_mapBlocks.end()) return Errno(EBADF);
        int nErr = it->second->Delete();
        if (nErr == 0) g_mapBlocks.erase(it);
        return Errno(nErr);
    }
    if (strCommand == "write") {
        auto it = g_mapBlocks.find(Arg(1));
        if (it == g_mapBlocks.end()) return Errno(EBADF);
        std::string strText = VexoCUAHexDecode(Arg(2));
        return Errno(it->second->WriteText(strText.c_str(), strText.size()));
    }
    if (strCommand == "read") {
        CAfxSharedMemory block;
        int nErr = block.Open(Arg(1).c_str(), FALSE);
        std::string strText;
        if (nErr == 0) nErr = block.ReadText(strText);
        return nErr == 0 ? "ok " + VexoCUAHexEncode(strText) : Errno(nErr);
    }
    if (strCommand == "lock") {
        auto pMutex = std::make_unique<CAfxNamedMutex>();
        int nErr = pMutex->Open(Arg(1).c_str());
        if (nErr == 0) nErr = pMutex->Lock();
        if (nErr == 0) g_mapMutexes[Arg(1)] = std::move(pMutex);
        return Errno(nErr);
    }
    if (strCommand == "unlock") {
        g_mapMutexes.erase(Arg(1));
        return "ok";
    }
    if (strCommand == "hold") {
        // Opens the block by name and keeps the handle until "unhold".
        auto pBlock = std::make_unique<CAfxSharedMemory>();
        int nErr = pBlock->Open(Arg(1).c_str(), FALSE);
        if (nErr == 0) g_mapHeld[Arg(1)] = std::move(pBlock);
        return Errno(nErr);
    }
    if (strCommand == "unhold") {
        g_mapHeld.erase(Arg(1));
        return "ok";
    }
    if (strCommand == "kill-self") {
        // Ends this process with SIGKILL, no cleanup of any kind.
        VexoCUAKillSelf();
        return "err alive";
    }
    if (strCommand == "exit") {
        std::cout << "bye" << std::endl;
        std::exit(0);
    }
    if (strCommand == "kept-read") {
        std::string strText;
        CAfxSharedStamp stamp;
        int nErr = AfxReadSharedText(Arg(1).c_str(), Arg(2).c_str(), &strText, stamp);
        return nErr == 0 ? "ok " + VexoCUAHexEncode(strText) : Errno(nErr);
    }
    if (strCommand == "login-cycle" || strCommand == "login-number") {
        const long nFirst = std::atol(Arg(1).c_str());
        const long nCount = strCommand == "login-cycle" ? std::atol(Arg(2).c_str()) : 1;
        for (long n = nFirst; n < nFirst + nCount; ++n) {
            CVexoCUALoginUserMap1 map;
            if (!VexoCUAStoreNumberedLogin(map, n)) return Result(FALSE);
            if (strCommand == "login-cycle" && !map.Delete()) return Result(FALSE);
        }
        return "ok";
    }
    if (strCommand == "login-watch") {
        // Every Refresh sees nobody, or one whole login no older than the last.
        const auto tEnd =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(Arg(1).c_str()));
        const long nLast = std::atol(Arg(2).c_str());
        long nReads = 0, nAbsent = 0, nSeen = -1;
        CVexoCUALoginUserInfo1 info;
        while (std::chrono::steady_clock::now() < tEnd) {
            ++nReads;
            if (!info.Refresh()) return "bad refresh " + LastMessage();
            if (!info.IsLogin()) {
                ++nAbsent;
                continue;
            }
            long n = -1;
            std::string strWhy;
            if (!VexoCUACheckNumberedLogin(info, n, strWhy)) return "bad torn " + strWhy;
            if (n < nSeen) return "bad stale " + std::to_string(n) + "<" + std::to_string(nSeen);
            nSeen = n;
            if (n == nLast) break;
        }
        return "ok " + std::to_string(nReads) + " " + std::to_string(nAbsent) + " " +
               std::to_string(nSeen);
    }
    if (strCommand == "login-store") {
        CVexoCUALoginUserMap1 map;
        std::vector<std::string> v;
        for (size_t i = 1; i <= 14; ++i) v.push_back(VexoCUAHexDecode(Arg(i)));
        CStringArray vcWorkgroups;
        std::stringstream stream(v[9]);
        std::string strItem;
        while (std::getline(stream, strItem, '\x1f')) vcWorkgroups.Add(strItem.c_str());
        return Result(map.StoreLoginUserInfo(
            std::atoi(v[0].c_str()), v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(),
            v[5].c_str(), v[6].c_str(), v[7].c_str(),
            static_cast<CUA_USERAUTORITY_TYPE>(std::atoi(v[8].c_str())), vcWorkgroups,
            std::atoi(v[10].c_str()), v[11].c_str(),
            static_cast<CUA_DATAACCESS_AUTHORITY>(std::atoi(v[12].c_str())), v[13].c_str()));
    }
    if (strCommand == "login-read") {
        CVexoCUALoginUserMap1 map;
        CLPComm<CCommTDCDocument1> pDocument;
        if (!map.LoadDocument(pDocument)) return Result(FALSE);
        CString strUserName, strDisplayName;
        map.GetUserName(pDocument, strUserName);
        map.GetUserDisplayName(pDocument, strDisplayName);
        return "ok " + VexoCUAHexEncode(strUserName.str()) + " " +
               VexoCUAHexEncode(strDisplayName.str());
    }
    if (strCommand == "login-rename") {
        CVexoCUALoginUserMap1 map;
        return Result(
            map.UpdateUserName(VexoCUAHexDecode(Arg(1)).c_str(), VexoCUAHexDecode(Arg(2)).c_str()));
    }
    std::unique_ptr<CVexoCUAFileMapping> pRecord = MakeRecord(Arg(1));
    if (!pRecord) return "err unknown";
    if (strCommand == "fm-create") {
        unsigned long long nSize = std::strtoull(Arg(2).c_str(), nullptr, 10);
        return Result(pRecord->Create(static_cast<DWORD>(nSize >> 32), static_cast<DWORD>(nSize)));
    }
    if (strCommand == "fm-delete") return Result(pRecord->Delete());
    if (strCommand == "fm-openwrite")
        return Result(pRecord->OpenWrite(VexoCUAHexDecode(Arg(2)).c_str()));
    if (strCommand == "fm-write") return Result(pRecord->Write(VexoCUAHexDecode(Arg(2)).c_str()));
    if (strCommand == "fm-openread" || strCommand == "fm-read") {
        CString strText;
        BOOL bResult =
            strCommand == "fm-read" ? pRecord->Read(strText) : pRecord->OpenRead(strText);
        return Result(bResult, VexoCUAHexEncode(strText.str()));
    }
    if (strCommand == "scribble") {
        const long nCount = std::atol(Arg(2).c_str());
        const unsigned nSeed = static_cast<unsigned>(std::atoi(Arg(3).c_str()));
        const unsigned nMaxLength = static_cast<unsigned>(std::atoi(Arg(4).c_str())) + 1;
        for (long i = 0; i < nCount; ++i) {
            std::string strText = VexoCUAMakeCheckedText(
                nSeed * 100003u + static_cast<unsigned>(i),
                (nSeed * 7919u + static_cast<unsigned>(i) * 2131u) % nMaxLength);
            if (!pRecord->OpenWrite(strText.c_str())) return Result(FALSE);
        }
        return "ok";
    }
    if (strCommand == "hammer") {
        // Writes and reads in turn; every text read must be whole (or the
        // zero-filled start of a block nobody has written yet).
        const int nCount = std::atoi(Arg(2).c_str());
        const unsigned nSeed = static_cast<unsigned>(std::atoi(Arg(3).c_str()));
        const unsigned nMaxLength = static_cast<unsigned>(std::atoi(Arg(4).c_str())) + 1;
        for (int i = 0; i < nCount; ++i) {
            std::string strText = VexoCUAMakeCheckedText(nSeed * 100003u + i,
                                                         (nSeed * 7919u + i * 2131u) % nMaxLength);
            if (!pRecord->OpenWrite(strText.c_str())) return Result(FALSE);
            CString strRead;
            if (!pRecord->OpenRead(strRead)) return Result(FALSE);
            if (!strRead.IsEmpty() && !VexoCUAIsCheckedText(strRead.str()))
                return "torn " + VexoCUAHexEncode(strRead.str().substr(0, 64));
        }
        return "ok";
    }
    return "err unknown";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    if (argc > 1) g_strWineMark = argv[1];
#endif
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        std::vector<std::string> vcArgs;
        std::istringstream stream(strLine);
        std::string strWord;
        while (stream >> strWord) vcArgs.push_back(strWord);
        if (vcArgs.empty()) continue;
        std::cout << Run(vcArgs) << std::endl;
    }
    return 0;
}
