/*
 * Quotes words for a POSIX shell and collects a command's output in blocks until end of file.
 */
#include "VexoCUAShell.h"

#include <cstdio>

namespace vexocua::testkit {

std::string ShellQuote(const std::string& strArg) {
    std::string strOut = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and reopens
    // it: it's becomes 'it'\''s'.
    for (char c : strArg) strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

std::string RunShell(const std::string& strCommand, bool& bOk) {
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    bOk = pPipe != nullptr;
    if (!pPipe) return strOut;
    char rcBuffer[4096];
    std::size_t n;
    while ((n = fread(rcBuffer, 1, sizeof rcBuffer, pPipe)) > 0) strOut.append(rcBuffer, n);
    bOk = pclose(pPipe) == 0;
    return strOut;
}

}  // namespace vexocua::testkit
