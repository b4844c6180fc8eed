// Shell commands for tests that drive command-line tools (openssl, xmlsec1,
// the test IdP script).
#pragma once

#include <string>

namespace vexocua::testkit {

// strArg as one word of a POSIX shell command line, whatever it holds.
std::string ShellQuote(const std::string& strArg);

// Runs strCommand with /bin/sh; its standard output. bOk tells whether it
// could be started and exited with status 0.
std::string RunShell(const std::string& strCommand, bool& bOk);

}  // namespace vexocua::testkit
