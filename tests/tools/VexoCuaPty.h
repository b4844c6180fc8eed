// Runs a program on a pseudo-terminal of its own and plays a person at it:
// each step waits for a text on the screen and then types a line.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct CVexoCuaPtyStep {
    std::string m_strWaitFor;  // appears on the terminal after the previous step's
    std::string m_strType;     // then this line is typed (a new line is added)
};

struct CVexoCuaPtyRun {
    int m_nExit = -1;         // 128 + signal when a signal ended it
    std::string m_strScreen;  // everything written to the terminal
    size_t m_nStepsDone = 0;  // steps whose text appeared
};

// rcEnv adds to (or, with an empty value, removes from) the test's own
// environment. Everything is over after nTimeoutSeconds at most.
CVexoCuaPtyRun VexoCuaRunOnPty(const std::vector<std::string>& rcArgs,
                               const std::map<std::string, std::string>& rcEnv,
                               const std::vector<CVexoCuaPtyStep>& rcSteps,
                               int nTimeoutSeconds = 60);

// The same for a person who answers each prompt (the first text of a pair)
// with its line whenever it appears, in any order and as often as asked.
CVexoCuaPtyRun VexoCuaRunOnPtyAnswering(
    const std::vector<std::string>& rcArgs, const std::map<std::string, std::string>& rcEnv,
    const std::vector<std::pair<std::string, std::string>>& rcAnswers, int nTimeoutSeconds = 60);
