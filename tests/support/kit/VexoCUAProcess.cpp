/*
 * Starts child programs with posix_spawn and reaps them with waitpid. A pid from Spawn has to be
 * reaped once, by WaitExit or by WaitForPortFile when the program ends early; Run does both steps
 * itself. The timed waits poll every 10 ms on a steady clock, so a change of system time does not
 * move their deadlines.
 */
#include "VexoCUAProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace vexocua::testkit {

pid_t Spawn(const std::vector<std::string>& rcArgs, const CStdio& stdio) {
    if (rcArgs.empty()) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdio.m_strIn.c_str(), O_RDONLY, 0);
    const int nOutMode = O_WRONLY | O_CREAT | (stdio.m_bAppendOut ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&fa, 1, stdio.m_strOut.c_str(), nOutMode, 0600);
    // If both streams share one file, set m_bAppendOut too: without O_APPEND, standard output
    // writes at its own offset, over the error lines.
    posix_spawn_file_actions_addopen(&fa, 2, stdio.m_strErr.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<char*> argv;
    for (const std::string& strArg : rcArgs) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int WaitExit(pid_t pid, int nSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int nStatus = 0;
        // waitpid gives 0 while the child runs. A child killed by signal 9 yields 137.
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int Run(const std::vector<std::string>& rcArgs, const CStdio& stdio) {
    const pid_t pid = Spawn(rcArgs, stdio);
    int nStatus = 0;
    if (pid <= 0 || waitpid(pid, &nStatus, 0) != pid) return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

int WaitForPortFile(const std::string& strPortFile, pid_t& rPid, int nSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (rPid > 0) {
        int nPort = 0;
        std::ifstream(strPortFile) >> nPort;
        // A missing or empty file leaves nPort at 0, so polling goes on.
        if (nPort > 0) return nPort;
        int nStatus = 0;
        if (waitpid(rPid, &nStatus, WNOHANG) == rPid) {
            // The reaped pid may be reused by the system, so the caller must not signal or wait
            // for it.
            rPid = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace vexocua::testkit
