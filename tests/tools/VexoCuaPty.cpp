#include "VexoCuaPty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

CVexoCuaPtyRun VexoCuaRunOnPty(const std::vector<std::string>& rcArgs,
                               const std::map<std::string, std::string>& rcEnv,
                               const std::vector<CVexoCuaPtyStep>& rcSteps, int nTimeoutSeconds) {
    CVexoCuaPtyRun run;
    int nMaster = -1;
    const pid_t pid = forkpty(&nMaster, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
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
        _exit(127);
    }
    const time_t nDeadline = time(nullptr) + nTimeoutSeconds;
    size_t nSeen = 0;  // the screen before this is matched already
    for (;;) {
        if (run.m_nStepsDone < rcSteps.size()) {
            const CVexoCuaPtyStep& step = rcSteps[run.m_nStepsDone];
            const size_t nAt = run.m_strScreen.find(step.m_strWaitFor, nSeen);
            if (nAt != std::string::npos) {
                nSeen = nAt + step.m_strWaitFor.size();
                const std::string strLine = step.m_strType + "\n";
                (void)!write(nMaster, strLine.data(), strLine.size());
                ++run.m_nStepsDone;
                continue;
            }
        }
        if (time(nullptr) > nDeadline) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{nMaster, POLLIN, 0};
        const int r = poll(&fd, 1, 200);
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t got = read(nMaster, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO: every process has let the terminal go
        run.m_strScreen.append(buf, static_cast<size_t>(got));
    }
    close(nMaster);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    run.m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return run;
}
