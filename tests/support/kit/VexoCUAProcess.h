// Starting and waiting for the programs a test or benchmark drives (the
// service, its operator commands, the test IdP).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexocua::testkit {

// Where a started program's standard streams go. Standard output replaces the
// file (or, with m_bAppendOut, adds to it); standard error always adds to its
// file, so one log can take both.
struct CStdio {
    std::string m_strIn = "/dev/null";
    std::string m_strOut = "/dev/null";
    std::string m_strErr = "/dev/null";
    bool m_bAppendOut = false;
};

// rcArgs[0] is the program's path (no PATH search); the test's environment is
// passed on. -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& rcArgs, const CStdio& stdio);

// The exit code (128 + signal for a signal); -1 when it did not end within
// nSeconds (it is then still running and still the caller's to end).
int WaitExit(pid_t pid, int nSeconds);

// Spawn and wait without a time limit: the exit code, -1 when it did not start
// or ended by a signal.
int Run(const std::vector<std::string>& rcArgs, const CStdio& stdio);

// The port that the program rPid writes to strPortFile once it listens (as
// vexo-authd's "serve --port-file" does: written whole, then renamed into
// place). 0 when nSeconds pass first or the program ends; an ended program
// has been waited for and rPid is set to -1.
int WaitForPortFile(const std::string& strPortFile, pid_t& rPid, int nSeconds);

}  // namespace vexocua::testkit
