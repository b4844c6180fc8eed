/*
 * Puts questions to /dev/tty, the process's controlling terminal, so that redirected standard
 * streams neither receive the question nor supply the answer; the yes-or-no question is built on
 * the one-line one, so a missing terminal counts as no.
 */
#include "VexoCuaAsk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <iostream>

// A test's own stream fails the address comparison before isatty looks at descriptor 0.
bool VexoCuaCanAsk(const CVexoCuaIO& io) {
    return &io.m_in == &std::cin && isatty(STDIN_FILENO);
}

std::string VexoCuaAskLine(const std::string& strQuestion) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    (void)!write(fd, strQuestion.data(), strQuestion.size());
    std::string strLine;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || strLine.size() > 1024) break;
        strLine.push_back(c);
    }
    close(fd);
    while (!strLine.empty() && std::isspace(static_cast<unsigned char>(strLine.back())))
        strLine.pop_back();
    return strLine;
}

bool VexoCuaAskYesNo(const std::string& strQuestion) {
    std::string strLine = VexoCuaAskLine(strQuestion);
    for (char& c : strLine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strLine == "y" || strLine == "yes";
}
