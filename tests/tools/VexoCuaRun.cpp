/*
 * Starts a program with three pipes as its standard streams, feeds it the input while gathering
 * both outputs in one poll loop, then reaps it and turns its wait status into one number. The loop
 * ends when both outputs reach end of file or the deadline passes, so a descendant that keeps an
 * output open holds the call until then. A failed pipe or fork returns the untouched result with
 * exit code -1. The temporary directory's helper that writes input files is here too.
 */
#include "VexoCuaRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

CVexoCuaRun VexoCuaRunProgram(const std::vector<std::string>& rcArgs,
                              const std::map<std::string, std::string>& rcEnv,
                              const std::string& strInput, int nTimeoutSeconds) {
    CVexoCuaRun run;
    int aIn[2], aOut[2], aErr[2];
    if (pipe2(aIn, O_CLOEXEC) || pipe2(aOut, O_CLOEXEC) || pipe2(aErr, O_CLOEXEC)) return run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so the three standard streams survive execv
        // while the original pipe ends close by themselves.
        dup2(aIn[0], STDIN_FILENO);
        dup2(aOut[1], STDOUT_FILENO);
        dup2(aErr[1], STDERR_FILENO);
        // A process group of its own, so that a timeout ends everything it started.
        setpgid(0, 0);
        for (const auto& [name, value] : rcEnv) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::vector<char*> argv;
        for (const auto& s : rcArgs) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // The parent must drop its copies of the output write ends, or the reads below would never see
    // end of file.
    close(aIn[0]);
    close(aOut[1]);
    close(aErr[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t nWritten = 0;
    if (strInput.empty()) {
        close(aIn[1]);
        aIn[1] = -1;
    }
    const time_t nDeadline = time(nullptr) + nTimeoutSeconds;
    bool bOutOpen = true, bErrOpen = true;
    while (bOutOpen || bErrOpen) {
        pollfd fds[3];
        int n = 0;
        if (bOutOpen) fds[n++] = {aOut[0], POLLIN, 0};
        if (bErrOpen) fds[n++] = {aErr[0], POLLIN, 0};
        if (aIn[1] >= 0) fds[n++] = {aIn[1], POLLOUT, 0};
        const int r = poll(fds, n, 200);
        // The 200 ms limit on poll brings control here even when the program is silent.
        if (time(nullptr) > nDeadline) {
            kill(-pid, SIGKILL);
            break;
        }
        if (r <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == aIn[1]) {
                const ssize_t w =
                    write(aIn[1], strInput.data() + nWritten, strInput.size() - nWritten);
                if (w > 0) nWritten += static_cast<size_t>(w);
                if (w < 0 || nWritten == strInput.size()) {
                    close(aIn[1]);
                    aIn[1] = -1;
                }
                continue;
            }
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& strSink = fds[i].fd == aOut[0] ? run.m_strOut : run.m_strErr;
            if (got > 0) {
                strSink.append(buf, static_cast<size_t>(got));
            } else if (fds[i].fd == aOut[0]) {
                bOutOpen = false;
            } else {
                bErrOpen = false;
            }
        }
    }
    if (aIn[1] >= 0) close(aIn[1]);
    close(aOut[0]);
    close(aErr[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // A program killed at the deadline gives 128 + 9 = 137.
    run.m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return run;
}

std::string CVexoCuaTempDir::Write(const std::string& strName, const std::string& strText) const {
    const std::string strPath = Path() + "/" + strName;
    std::ofstream(strPath) << strText;
    chmod(strPath.c_str(), 0600);
    return strPath;
}
