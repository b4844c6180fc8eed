#include "VexoCUAShmTestSupport.h"

#include "CommBase.h"
#include "CommTDC.h"
#include "VexoAfxSharedMemory.h"
#include "VexoCUAComponent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>

// Only a name prefix: no directory is made, so there is nothing to remove at the end.
CVexoCUASessionDir::CVexoCUASessionDir() : m_strPath("Local\\") {}

CVexoCUASessionDir::~CVexoCUASessionDir() = default;

namespace {

void CloseIfOpen(void*& h) {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
}

}  // namespace

// The members are set only after the child has started. Each throw closes the handles opened so
// far itself, because the destructor does not run for an object whose constructor threw.
CVexoCUAShmHelper::CVexoCUAShmHelper(const char* lpProgram) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE hChildIn = nullptr, hToChild = nullptr, hFromChild = nullptr, hChildOut = nullptr;
    if (!::CreatePipe(&hChildIn, &hToChild, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    if (!::CreatePipe(&hFromChild, &hChildOut, &sa, 0)) {
        ::CloseHandle(hChildIn);
        ::CloseHandle(hToChild);
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(hToChild, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(hFromChild, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hChildIn;
    si.hStdOutput = hChildOut;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring wstrCommand = L"\"";
    for (const char* p = lpProgram; *p; ++p)
        wstrCommand += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    // A mark no other process has, by which the helper finds its own Unix
    // process under wine (to kill it with SIGKILL).
    static LONG s_nHelpers = 0;
    // The process id separates test programs, the counter separates helpers of one program, and
    // the tick count covers a process id that is used again.
    wstrCommand += L"\" vexocua-helper-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                   std::to_wstring(::InterlockedIncrement(&s_nHelpers)) + L"-" +
                   std::to_wstring(::GetTickCount64());
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be on, or the child would not get its pipe ends.
    const BOOL bStarted = ::CreateProcessW(nullptr, wstrCommand.data(), nullptr, nullptr, TRUE, 0,
                                           nullptr, nullptr, &si, &pi);
    ::CloseHandle(hChildIn);
    ::CloseHandle(hChildOut);
    // The child's ends are closed before this test, whatever the outcome. If the parent kept its
    // copy of the output end, the pipe would not break when the child ends and ReadLine would wait
    // out its full time.
    if (!bStarted) {
        ::CloseHandle(hToChild);
        ::CloseHandle(hFromChild);
        throw std::runtime_error("CreateProcessW failed");
    }
    ::CloseHandle(pi.hThread);
    m_hProcess = pi.hProcess;
    m_hToChild = hToChild;
    m_hFromChild = hFromChild;
    m_nPid = static_cast<pid_t>(pi.dwProcessId);
}

CVexoCUAShmHelper::~CVexoCUAShmHelper() {
    CloseIfOpen(m_hToChild);
    // Exit code 137 is 128 + 9, the same code that Kill(SIGKILL) gives. The process handle is
    // closed only after the wait, which still needs it.
    if (!m_bReaped && m_hProcess != nullptr) {
        ::TerminateProcess(m_hProcess, 137);
        ::WaitForSingleObject(m_hProcess, 20000);
    }
    CloseIfOpen(m_hProcess);
    CloseIfOpen(m_hFromChild);
}

// The newline added here ends the command, so strCommand must not contain one: the child would see
// two commands and its replies would fall out of step.
bool CVexoCUAShmHelper::Send(const std::string& strCommand) {
    std::string strLine = strCommand + "\n";
    size_t nDone = 0;
    while (nDone < strLine.size()) {
        DWORD nWritten = 0;
        if (!::WriteFile(m_hToChild, strLine.data() + nDone,
                         static_cast<DWORD>(strLine.size() - nDone), &nWritten, nullptr)) {
            return false;
        }
        nDone += nWritten;
    }
    return true;
}

// Bytes after the newline stay in m_strBuffer for the next call: with "ok\nby" received, this call
// returns "ok" and "by" waits for its remainder.
bool CVexoCUAShmHelper::ReadLine(std::string& strLine, int nTimeoutMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        size_t nPos = m_strBuffer.find('\n');
        if (nPos != std::string::npos) {
            strLine = m_strBuffer.substr(0, nPos);
            m_strBuffer.erase(0, nPos + 1);
            // A text-mode stdout on Windows turns "\n" into "\r\n".
            if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
            return true;
        }
        // Anonymous pipes have no waiting with a time limit: look, then sleep a little.
        DWORD nAvailable = 0;
        if (!::PeekNamedPipe(m_hFromChild, nullptr, 0, nullptr, &nAvailable, nullptr)) return false;
        if (nAvailable == 0) {
            // The deadline counts only while the pipe is empty, so even a zero timeout takes what
            // has already arrived.
            if (std::chrono::steady_clock::now() >= tEnd) return false;
            ::Sleep(1);
            continue;
        }
        char szBuffer[4096];
        DWORD nRead = 0;
        // With 5000 bytes waiting, this round takes 4096 and a later one the other 904.
        const DWORD nWant = nAvailable < sizeof(szBuffer) ? nAvailable : sizeof(szBuffer);
        if (!::ReadFile(m_hFromChild, szBuffer, nWant, &nRead, nullptr) || nRead == 0) return false;
        m_strBuffer.append(szBuffer, nRead);
    }
}

std::string CVexoCUAShmHelper::Call(const std::string& strCommand, int nTimeoutMs) {
    std::string strReply;
    if (!Send(strCommand) || !ReadLine(strReply, nTimeoutMs)) return "<timeout>";
    return strReply;
}

// Does not wait: Wait or the destructor must still collect the end of the child.
void CVexoCUAShmHelper::Kill(int nSignal) {
    if (!m_bReaped && m_hProcess != nullptr) ::TerminateProcess(m_hProcess, 128 + nSignal);
}

// A second call after a successful one gives -1, as the exit code is handed out once.
int CVexoCUAShmHelper::Wait(int nTimeoutMs) {
    if (m_bReaped || m_hProcess == nullptr) return -1;
    if (::WaitForSingleObject(m_hProcess, static_cast<DWORD>(nTimeoutMs)) != WAIT_OBJECT_0)
        return -1;
    DWORD nCode = 0;
    ::GetExitCodeProcess(m_hProcess, &nCode);
    m_bReaped = true;
    return static_cast<int>(nCode);
}

long long VexoCUABlockSize(const CVexoCUASessionDir&, const char* lpName) {
    CAfxSharedMemory block;
    if (block.Open(lpName, FALSE) != 0) return -1;
    return static_cast<long long>(block.GetSize());
}

long long VexoCUAExpectedBlockSize(long long nBytes) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const long long nPage = info.dwPageSize;
    return (nBytes + nPage - 1) / nPage * nPage;
}

#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VexoCUATempDir.h"

CVexoCUASessionDir::CVexoCUASessionDir() {
    m_strPath = vexocua::testkit::MakePrivateDir(
        "vexocua-test.", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (m_strPath.empty()) throw std::runtime_error("mkdtemp failed");
    const char* lpOld = std::getenv("XDG_RUNTIME_DIR");
    m_bHadValue = lpOld != nullptr;
    if (lpOld) m_strOldValue = lpOld;
    setenv("XDG_RUNTIME_DIR", m_strPath.c_str(), 1);
}

CVexoCUASessionDir::~CVexoCUASessionDir() {
    if (m_bHadValue)
        setenv("XDG_RUNTIME_DIR", m_strOldValue.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    // A leftover directory in /dev/shm harms no later run: names are unique.
    vexocua::testkit::RemoveTree(m_strPath);
}

CVexoCUAShmHelper::CVexoCUAShmHelper(const char* lpProgram) {
    int aToChild[2];
    int aFromChild[2];
    // With O_CLOEXEC the original descriptors vanish at exec, while the dup2 copies on 0 and 1
    // survive. It also keeps a helper started later from holding this one's pipe ends open, which
    // would hide the end of input from the child.
    if (pipe2(aToChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(aFromChild, O_CLOEXEC) != 0) {
        close(aToChild[0]);
        close(aToChild[1]);
        throw std::runtime_error("pipe failed");
    }
    char* aArgv[] = {const_cast<char*>(lpProgram), nullptr};
    pid_t nPid = fork();
    if (nPid < 0) throw std::runtime_error("fork failed");
    if (nPid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(aToChild[0], 0);
        dup2(aFromChild[1], 1);
        execv(lpProgram, aArgv);
        // Reached only when execv failed. _exit skips the parent's exit handlers and buffered
        // output, copied by fork. The test sees closed output, and Wait returns 127 << 8, or
        // 32512.
        _exit(127);
    }
    // Without closing the write end here, the parent itself would keep the reply pipe open and
    // read would not report its end after the child has died.
    close(aToChild[0]);
    close(aFromChild[1]);
    m_nPid = nPid;
    m_nToChild = aToChild[1];
    m_nFromChild = aFromChild[0];
}

CVexoCUAShmHelper::~CVexoCUAShmHelper() {
    if (m_nToChild >= 0) close(m_nToChild);
    if (!m_bReaped && m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        int nStatus = 0;
        // Repeats when a signal interrupts the wait, so no zombie is left behind. SIGKILL cannot
        // be caught or blocked, so the wait needs no time limit.
        while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_nFromChild >= 0) close(m_nFromChild);
}

bool CVexoCUAShmHelper::Send(const std::string& strCommand) {
    std::string strLine = strCommand + "\n";
    size_t nDone = 0;
    while (nDone < strLine.size()) {
        // A pipe may accept just part of a long command; nDone marks where the next write goes on.
        ssize_t n = write(m_nToChild, strLine.data() + nDone, strLine.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// The buffer is searched before the clock is read, so a line already received is returned even
// when the time is up.
bool CVexoCUAShmHelper::ReadLine(std::string& strLine, int nTimeoutMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        size_t nPos = m_strBuffer.find('\n');
        if (nPos != std::string::npos) {
            strLine = m_strBuffer.substr(0, nPos);
            m_strBuffer.erase(0, nPos + 1);
            return true;
        }
        // Worked out anew each round, so partial lines and interruptions do not stretch the total:
        // after 5 s of a 20000 ms limit, poll waits at most 15000 ms.
        auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                         tEnd - std::chrono::steady_clock::now())
                         .count();
        if (nLeft < 0) nLeft = 0;  // a zero timeout still takes what has arrived
        struct pollfd pfd = {m_nFromChild, POLLIN, 0};
        int nReady = poll(&pfd, 1, static_cast<int>(nLeft));
        if (nReady < 0 && errno == EINTR) continue;
        if (nReady <= 0) return false;
        char szBuffer[4096];
        ssize_t n = read(m_nFromChild, szBuffer, sizeof(szBuffer));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the child closed its output; an unfinished line stays in the buffer and is
        // not returned.
        if (n <= 0) return false;
        m_strBuffer.append(szBuffer, static_cast<size_t>(n));
    }
}

std::string CVexoCUAShmHelper::Call(const std::string& strCommand, int nTimeoutMs) {
    std::string strReply;
    if (!Send(strCommand) || !ReadLine(strReply, nTimeoutMs)) return "<timeout>";
    return strReply;
}

void CVexoCUAShmHelper::Kill(int nSignal) {
    // Once the child is reaped the system may give its id to another process, which must not get
    // the signal.
    if (!m_bReaped && m_nPid > 0) kill(m_nPid, nSignal);
}

// Returns the status as waitpid gives it, to be taken apart with WIFEXITED, WIFSIGNALED and the
// like. An exit code of 1 arrives as 256.
int CVexoCUAShmHelper::Wait(int nTimeoutMs) {
    if (m_bReaped) return -1;
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        int nStatus = 0;
        // waitpid has no time limit of its own, so this asks without blocking and sleeps 1 ms
        // between tries. The deadline is tested afterwards, so a zero timeout still asks once.
        pid_t n = waitpid(m_nPid, &nStatus, WNOHANG);
        if (n == m_nPid) {
            m_bReaped = true;
            return nStatus;
        }
        if (n < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= tEnd) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long long VexoCUABlockSize(const CVexoCUASessionDir& dir, const char* lpName) {
    struct stat st = {};
    // On this platform a block is a file in the session directory, so its length can be read
    // without opening the block.
    if (stat(dir.File(lpName).c_str(), &st) != 0) return -1;
    return st.st_size;
}

long long VexoCUAExpectedBlockSize(long long nBytes) {
    return nBytes;
}
#endif  // _WIN32

// Two digits per byte, high half first, so "A|" becomes "417c". Spaces and newlines in the data
// thus cannot split a command line. The unsigned char keeps bytes from 0x80 up from giving a
// negative index.
std::string VexoCUAHexEncode(const std::string& strBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    strHex.reserve(strBytes.size() * 2 + 1);
    for (unsigned char ch : strBytes) {
        strHex += kDigits[ch >> 4];
        strHex += kDigits[ch & 15];
    }
    // An empty text still needs a word on the line.
    return strHex.empty() ? "-" : strHex;
}

// Reverses VexoCUAHexEncode, with "-" back to an empty text. It reports no errors: a character
// that is no hex digit counts as 0, and an odd last digit is dropped, so "414" gives "A".
std::string VexoCUAHexDecode(const std::string& strHex) {
    std::string strBytes;
    if (strHex == "-") return strBytes;
    auto Digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        strBytes += static_cast<char>(Digit(strHex[i]) * 16 + Digit(strHex[i + 1]));
    return strBytes;
}

namespace {

// 32-bit FNV-1a: xor first, then multiply, wrapping as unsigned arithmetic does. An empty text
// leaves the start value, 811c9dc5 in hex.
unsigned Fnv1a(const std::string& strText) {
    unsigned nHash = 2166136261u;
    for (unsigned char ch : strText) nHash = (nHash ^ ch) * 16777619u;
    return nHash;
}

}  // namespace

// "C1|" length "|" payload "|" hash: the length and hash catch a copy that
// mixes two texts, whichever of them is longer.
std::string VexoCUAMakeCheckedText(unsigned nSeed, size_t nLength) {
    // The same seed and length give the same text. The payload has only the letters a to z, so it
    // never contains the '|' separator; length 0 gives "C1|0||811c9dc5".
    std::string strPayload;
    strPayload.reserve(nLength);
    unsigned nState = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nLength; ++i) {
        nState = nState * 1103515245u + 12345u;
        // Takes the bits from 16 up, because the low bits of such a generator repeat after short
        // periods.
        strPayload += static_cast<char>('a' + (nState >> 16) % 26);
    }
    char szHash[16];
    snprintf(szHash, sizeof(szHash), "%08x", Fnv1a(strPayload));
    return "C1|" + std::to_string(nLength) + "|" + strPayload + "|" + szHash;
}

bool VexoCUAIsCheckedText(const std::string& strText) {
    if (strText.compare(0, 3, "C1|") != 0) return false;
    size_t nBar = strText.find('|', 3);
    if (nBar == std::string::npos) return false;
    size_t nLength = std::strtoul(strText.substr(3, nBar - 3).c_str(), nullptr, 10);
    // Two separators and eight hash digits surround the payload: for "C1|0||811c9dc5" nBar is 4
    // and the size must be 4 + 1 + 0 + 1 + 8 = 14. This must pass before the text is cut and
    // indexed below.
    if (strText.size() != nBar + 1 + nLength + 1 + 8) return false;
    std::string strPayload = strText.substr(nBar + 1, nLength);
    if (strText[nBar + 1 + nLength] != '|') return false;
    char szHash[16];
    snprintf(szHash, sizeof(szHash), "%08x", Fnv1a(strPayload));
    return strText.compare(nBar + 2 + nLength, 8, szHash) == 0;
}

CVexoCUAErrorSnapshot VexoCUAGetError() {
    CCommErrorInfo info;
    CVexoCUAErrorSnapshot snapshot;
    snapshot.m_bHasError = CCommBaseClass::GetCommErrorInfo(info) != FALSE;
    snapshot.m_strModule = info.m_strModule.str();
    snapshot.m_strFile = info.m_strFile.str();
    snapshot.m_strMessage = info.m_strMessage.str();
    snapshot.m_bHasCode = info.m_bHasCode != FALSE;
    snapshot.m_strCode = info.m_strCode.str();
    return snapshot;
}

namespace {
// Adds nothing to its base; it provides an object on which to call SetCommErrorInfo.
class CMarkerComponent : public CCommBaseClass {};
}  // namespace

void VexoCUASetMarkerError() {
    CMarkerComponent marker;
    marker.SetCommErrorInfo("marker", "marker", 1, "marker message", "MARK");
}

// Still true after an operation when that operation left the marker in place. Only module and
// message are compared.
bool VexoCUAIsMarkerError() {
    CVexoCUAErrorSnapshot snapshot = VexoCUAGetError();
    return snapshot.m_strModule == "marker" && snapshot.m_strMessage == "marker message";
}

std::string VexoCUAAnsi(const char* lpUtf8) {
    return AfxUtf8ToAnsi(lpUtf8).str();
}

std::string VexoCUAMakeTagString(const char* lpRecordTag, const CVexoCUATagList& vcAttrs,
                                 const CVexoCUATagList& vcElements) {
    CLPComm<CCommTDCDocument1> pDocument;
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument) || !pDocument->Initialize(0, 1))
        throw std::runtime_error("no tagged document");
    CLPComm<CCommTDCTag1> pRoot, pRecord;
    pDocument->GetRootTag(pRoot);
    // With a null tag the root stays empty, and vcAttrs and vcElements are ignored.
    if (lpRecordTag) {
        pRoot->AddTag(lpRecordTag, pRecord);
        for (const auto& attr : vcAttrs) pRecord->SetAttr(attr.first.c_str(), attr.second.c_str());
        for (const auto& element : vcElements) {
            if (element.first == "Workgroup") {
                CLPComm<CCommTDCTag1> pWorkgroup;
                pRecord->AddTag("Workgroup", pWorkgroup);
                size_t nStart = 0;
                // "a|b" gives two entries and "a|" gives "a" and an empty one, since nStart may
                // equal the size once. The empty text needs its own test, or it would give one
                // empty entry instead of none.
                while (!element.second.empty() && nStart <= element.second.size()) {
                    size_t nBar = element.second.find('|', nStart);
                    if (nBar == std::string::npos) nBar = element.second.size();
                    pWorkgroup->AddTag("WorkgroupKeyName",
                                       element.second.substr(nStart, nBar - nStart).c_str(),
                                       COMMTDC_TAGMODE_VALUE);
                    nStart = nBar + 1;
                }
            } else {
                pRecord->AddTag(element.first.c_str(), element.second.c_str(),
                                COMMTDC_TAGMODE_VALUE);
            }
        }
    }
    CString strTagString;
    pDocument->GetTagString(strTagString);
    return strTagString.str();
}
