/*
 * Forks a program onto a new pseudo-terminal, collects what it shows from the master side, and
 * types lines back until the terminal closes or the deadline passes. One private loop serves both
 * public functions: each hands it a callback that searches the screen text gathered so far and
 * supplies the next line to type. The callback also moves the mark up to which the screen counts
 * as answered, so the same text does not trigger two answers. The child is reaped before the
 * result is returned.
 */
#include "VexoCuaPty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace {

// Runs the program on a terminal; fnNext looks at the screen from nSeen on
// and gives a line to type (moving nSeen past what it answered), or false.
CVexoCuaPtyRun RunOnPty(
    const std::vector<std::string>& rcArgs, const std::map<std::string, std::string>& rcEnv,
    const std::function<bool(const std::string&, size_t&, std::string&)>& fnNext,
    int nTimeoutSeconds) {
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
        // The pointers refer into the strings of rcArgs, which the child has as its own copy after
        // the fork. execv does not search PATH, so the first argument must be a path to the
        // program.
        for (const auto& s : rcArgs) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and the caller sees 127 in m_nExit.
        _exit(127);
    }
    const time_t nDeadline = time(nullptr) + nTimeoutSeconds;
    size_t nSeen = 0;  // the screen before this is answered already
    for (;;) {
        std::string strType;
        // Asked before each wait, so several prompts that arrived in one read are answered one
        // after another without waiting for new output.
        if (fnNext(run.m_strScreen, nSeen, strType)) {
            strType += "\n";
            (void)!write(nMaster, strType.data(), strType.size());
            ++run.m_nStepsDone;
            continue;
        }
        if (time(nullptr) > nDeadline) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{nMaster, POLLIN, 0};
        // Wakes after 200 ms even if the program is silent, so that the deadline above is still
        // checked.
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

}  // namespace

CVexoCuaPtyRun VexoCuaRunOnPty(const std::vector<std::string>& rcArgs,
                               const std::map<std::string, std::string>& rcEnv,
                               const std::vector<CVexoCuaPtyStep>& rcSteps, int nTimeoutSeconds) {
    size_t nStep = 0;
    return RunOnPty(
        rcArgs, rcEnv,
        [&](const std::string& strScreen, size_t& nSeen, std::string& strType) {
            if (nStep >= rcSteps.size()) return false;
            // The search starts at nSeen, not at the beginning: a text of 10 characters found at
            // 30 moves nSeen to 40, and a later step waiting for the same text needs a new
            // occurrence.
            const size_t nAt = strScreen.find(rcSteps[nStep].m_strWaitFor, nSeen);
            if (nAt == std::string::npos) return false;
            nSeen = nAt + rcSteps[nStep].m_strWaitFor.size();
            strType = rcSteps[nStep++].m_strType;
            return true;
        },
        nTimeoutSeconds);
}

CVexoCuaPtyRun VexoCuaRunOnPtyAnswering(
    const std::vector<std::string>& rcArgs, const std::map<std::string, std::string>& rcEnv,
    const std::vector<std::pair<std::string, std::string>>& rcAnswers, int nTimeoutSeconds) {
    return RunOnPty(
        rcArgs, rcEnv,
        [&](const std::string& strScreen, size_t& nSeen, std::string& strType) {
            size_t nBest = std::string::npos, nAfter = nSeen;
            for (const auto& [strPrompt, strAnswer] : rcAnswers) {
                const size_t nAt = strScreen.find(strPrompt, nSeen);
                // The earliest prompt on the screen wins, whatever its place in the list: with
                // prompts at 40 and 12, the one at 12 is answered first. A prompt not found gives
                // npos, the largest size_t, and so never wins; on a tie the pair listed first
                // stays.
                if (nAt < nBest) {
                    nBest = nAt;
                    strType = strAnswer;
                    nAfter = nAt + strPrompt.size();
                }
            }
            nSeen = nAfter;
            return nBest != std::string::npos;
        },
        nTimeoutSeconds);
}
