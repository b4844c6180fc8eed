// Helpers for the tests of the session's shared blocks: a private session
// directory per test, and a helper process that the tests drive line by line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#ifdef _WIN32
// Kill(SIGKILL) terminates the child (TerminateProcess, exit code 137).
#ifndef SIGKILL
#define SIGKILL 9
#endif
#endif

// A private, memory-backed session directory (under /dev/shm when there is
// one), set as XDG_RUNTIME_DIR for the scope and removed at its end. Set up
// before the first block is touched, so parallel tests never share a block.
// Windows has one session namespace (Local\): there the scope changes
// nothing, and the test programs that use named objects run one at a time.
class CVexoCUASessionDir {
public:
    CVexoCUASessionDir();
    ~CVexoCUASessionDir();
    CVexoCUASessionDir(const CVexoCUASessionDir&) = delete;
    CVexoCUASessionDir& operator=(const CVexoCUASessionDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
    std::string m_strOldValue;
    bool m_bHadValue = false;
};

// A helper program in its own process: one command line in, one reply line out.
// The child inherits the environment (XDG_RUNTIME_DIR included) at spawn time.
// On Windows Kill(n) terminates the child with exit code 128 + n and Wait
// returns its exit code.
class CVexoCUAShmHelper {
public:
    explicit CVexoCUAShmHelper(const char* lpProgram);
    // Kills the child if it still runs, and reaps it.
    ~CVexoCUAShmHelper();
    CVexoCUAShmHelper(const CVexoCUAShmHelper&) = delete;
    CVexoCUAShmHelper& operator=(const CVexoCUAShmHelper&) = delete;

    bool Send(const std::string& strCommand);
    // One reply line; false on timeout or when the child closed its output.
    bool ReadLine(std::string& strLine, int nTimeoutMs = 20000);
    // Send and ReadLine: the reply, or "<timeout>".
    std::string Call(const std::string& strCommand, int nTimeoutMs = 20000);
    void Kill(int nSignal);
    // The wait status, or -1 when the child has not ended within the time.
    int Wait(int nTimeoutMs = 20000);
    pid_t Pid() const { return m_nPid; }

private:
#ifdef _WIN32
    // The child started by CreateProcessW and the pipes of its stdin and stdout.
    void* m_hProcess = nullptr;
    void* m_hToChild = nullptr;
    void* m_hFromChild = nullptr;
#endif
    pid_t m_nPid = -1;
    int m_nToChild = -1;
    int m_nFromChild = -1;
    std::string m_strBuffer;
    bool m_bReaped = false;
};

// The size of the named block as the platform keeps it; -1 when there is none.
long long VexoCUABlockSize(const CVexoCUASessionDir& dir, const char* lpName);
// The size that a block made for nBytes has: those bytes on Linux; on Windows
// whole pages, since a file mapping is made of pages and an opener of the block
// learns only those.
long long VexoCUAExpectedBlockSize(long long nBytes);

std::string VexoCUAHexEncode(const std::string& strBytes);
std::string VexoCUAHexDecode(const std::string& strHex);
// A text that carries its own check, and the test of one: a torn copy fails.
std::string VexoCUAMakeCheckedText(unsigned nSeed, size_t nLength);
bool VexoCUAIsCheckedText(const std::string& strText);

// The process-wide error record, for tests that check what an operation
// recorded or that it recorded nothing.
struct CVexoCUAErrorSnapshot {
    bool m_bHasError = false;
    std::string m_strModule;
    std::string m_strFile;
    std::string m_strMessage;  // in the system code page
    bool m_bHasCode = false;
    std::string m_strCode;
};
CVexoCUAErrorSnapshot VexoCUAGetError();
// Records a marker error, so that a later check can tell "nothing recorded".
void VexoCUASetMarkerError();
bool VexoCUAIsMarkerError();
// A UTF-8 literal in the system code page, as messages are recorded.
std::string VexoCUAAnsi(const char* lpUtf8);

// A tag string built with the tagged-document library: under the root one
// element lpRecordTag (none when null) with the attributes and value elements
// given, in order. A value element named "Workgroup" gets one child
// "WorkgroupKeyName" per entry of the text split at '|' (none for "").
typedef std::vector<std::pair<std::string, std::string>> CVexoCUATagList;
std::string VexoCUAMakeTagString(const char* lpRecordTag, const CVexoCUATagList& vcAttrs,
                                 const CVexoCUATagList& vcElements);
