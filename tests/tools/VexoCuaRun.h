// Runs the vexocua program (or another one) with its own environment and
// input, and collects its output and exit status.
#pragma once

#include "VexoCUATempDir.h"

#include <map>
#include <string>
#include <vector>

struct CVexoCuaRun {
    int m_nExit = -1;  // 128 + signal when a signal ended it
    std::string m_strOut;
    std::string m_strErr;
};

// rcEnv adds to (or, with an empty value, removes from) the test's own
// environment. The program is given at most nTimeoutSeconds.
CVexoCuaRun VexoCuaRunProgram(const std::vector<std::string>& rcArgs,
                              const std::map<std::string, std::string>& rcEnv,
                              const std::string& strInput = "", int nTimeoutSeconds = 60);

// A private directory (mode 0700) under /tmp, removed with the object.
class CVexoCuaTempDir : public vexocua::testkit::CTempDir {
public:
    CVexoCuaTempDir() : CTempDir("vexocua-test-", "/tmp") {}
    // Writes a file of mode 0600 in it and returns its path.
    std::string Write(const std::string& strName, const std::string& strText) const;
};
