/*
 * Fetches passwords and other texts from a file, standard input or the terminal. VexoCuaReadSecret
 * picks the way in: standard input if named, else a file, else a prompt on /dev/tty with echo off.
 * Files and the real standard input go through ReadPath and its ReadFd loop, and VexoCuaFirstLine
 * cuts out the line wanted. Standard input is read to its end once and kept in a static
 * StdinLines, from which successive calls take successive lines. VexoCuaForgetStdinSecrets resets
 * that store, so it belongs after the last secret of a run.
 */
#include "VexoCuaSecret.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <iterator>

void VexoCuaWipe(std::string& str) {
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
    // again. It has to come before clear(), which sets size() to 0.
    if (!str.empty()) explicit_bzero(str.data(), str.size());
    str.clear();
}

CVexoCuaSecret::CVexoCuaSecret(CVexoCuaSecret&& other) noexcept {
    m_str.swap(other.m_str);
}

CVexoCuaSecret& CVexoCuaSecret::operator=(CVexoCuaSecret&& other) noexcept {
    if (this != &other) {
        Wipe();
        // m_str is empty after Wipe(), so the swap hands other an empty text and not the secret
        // held here before.
        m_str.swap(other.m_str);
    }
    return *this;
}

void CVexoCuaSecret::Wipe() {
    VexoCuaWipe(m_str);
}

// For "abc\r\nnote" the newline is at 4, the '\r' before it moves nEnd to 3, and "abc" comes back.
// Without a newline the whole text is the line; a text starting with '\n' gives an empty one.
std::string VexoCuaFirstLine(const std::string& strText) {
    size_t nEnd = strText.find('\n');
    if (nEnd == std::string::npos) nEnd = strText.size();
    if (nEnd > 0 && strText[nEnd - 1] == '\r') --nEnd;
    return strText.substr(0, nEnd);
}

namespace {

bool ReadFd(int fd, std::string& strText) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            explicit_bzero(buf, sizeof buf);
            return false;
        }
        if (n == 0) break;
        // The size is tested after each append, so exactly 16777216 bytes still pass and one more
        // fails with EFBIG.
        strText.append(buf, static_cast<size_t>(n));
        // A secret or a SAML response has no business being this large.
        if (strText.size() > (16u << 20)) {
            explicit_bzero(buf, sizeof buf);
            errno = EFBIG;
            return false;
        }
    }
    explicit_bzero(buf, sizeof buf);
    return true;
}

bool ReadPath(const std::string& strPath, std::istream& in, std::string& strText,
              std::string& strError, bool bSecret) {
    if (strPath == "-") {
        if (&in == &std::cin) {
            if (!ReadFd(STDIN_FILENO, strText)) {
                strError = "cannot read standard input: " + std::string(strerror(errno));
                return false;
            }
            return true;
        }
        strText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        strError = "cannot open " + strPath + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    // Mode 0640 gives 0640 & 0077 = 0040 and so a warning; 0600 gives 0. Pipes and devices are
    // left out, and the file is read either way.
    if (bSecret && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
        std::cerr << "vexocua: warning: " << strPath
                  << " can be read by other users; keep password files at mode 0600\n";
    }
    const bool bOk = ReadFd(fd, strText);
    // close() may change errno, so the value left by ReadFd is kept first.
    const int nErr = errno;
    close(fd);
    if (!bOk) {
        strError = "cannot read " + strPath + ": " + strerror(nErr);
        return false;
    }
    return true;
}

// One line from the terminal with echo switched off; the echo comes back
// whatever happens.
bool PromptNoEcho(const std::string& strPrompt, std::string& strLine, std::string& strError) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        strError = "no terminal to ask for the password: use --password-file or --password-stdin";
        return false;
    }
    struct termios saved {};
    const bool bHaveTerm = tcgetattr(fd, &saved) == 0;
    if (bHaveTerm) {
        struct termios quiet = saved;
        // ECHONL goes too, since with ICANON it would still echo the newline. ICANON keeps line
        // editing by the terminal, and TCSAFLUSH drops what was typed before the prompt.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!write(fd, strPrompt.data(), strPrompt.size());
    bool bOk = true;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of input after some characters still counts as an entry; with none it is a
            // failure. A bare Enter leaves by the '\n' test with an empty line and true, which
            // VexoCuaReadSecret refuses.
            bOk = !strLine.empty();
            break;
        }
        if (c == '\n') break;
        strLine.push_back(c);
    }
    c = 0;
    if (bHaveTerm) tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!write(fd, "\n", 1);
    close(fd);
    if (!bOk) strError = "no password was entered";
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    return bOk;
}

struct StdinLines {
    bool m_bRead = false;
    std::string m_strText;
    size_t m_nPos = 0;
};

StdinLines& GetStdinLines() {
    static StdinLines lines;
    return lines;
}

}  // namespace

void VexoCuaForgetStdinSecrets() {
    StdinLines& lines = GetStdinLines();
    VexoCuaWipe(lines.m_strText);
    lines.m_bRead = false;
    lines.m_nPos = 0;
}

bool VexoCuaReadSecret(const CVexoCuaSecretSource& source, const std::string& strPrompt,
                       bool bConfirm, std::istream& in, CVexoCuaSecret& secret,
                       std::string& strError) {
    std::string strText;
    if (source.m_bStdin || source.m_strFile == "-") {
        // Secrets from standard input are its lines in turn: the first for
        // the first secret asked, the next for the next one.
        StdinLines& lines = GetStdinLines();
        if (!lines.m_bRead) {
            if (!ReadPath("-", in, lines.m_strText, strError, true)) return false;
            lines.m_bRead = true;
        }
        if (lines.m_nPos >= lines.m_strText.size()) {
            strError = "standard input holds no further line for the " + strPrompt;
            return false;
        }
        std::string strLine = VexoCuaFirstLine(lines.m_strText.substr(lines.m_nPos));
        // For "old\r\nnew\n" (9 bytes) the first call gives "old" and moves m_nPos to 5, the
        // second gives "new" and moves it to 9; a third then finds no line and fails.
        const size_t nEnd = lines.m_strText.find('\n', lines.m_nPos);
        lines.m_nPos = nEnd == std::string::npos ? lines.m_strText.size() : nEnd + 1;
        secret = CVexoCuaSecret(std::move(strLine));
        return true;
    }
    if (!source.m_strFile.empty()) {
        const std::string strPath = source.m_strFile;
        if (!ReadPath(strPath, in, strText, strError, true)) {
            VexoCuaWipe(strText);
            return false;
        }
        std::string strLine = VexoCuaFirstLine(strText);
        VexoCuaWipe(strText);
        secret = CVexoCuaSecret(std::move(strLine));
        return true;
    }
    if (&in != &std::cin || !isatty(STDIN_FILENO)) {
        strError =
            "standard input is not a terminal: give the password with --password-file "
            "or --password-stdin";
        return false;
    }
    if (!PromptNoEcho(strPrompt, strText, strError)) {
        VexoCuaWipe(strText);
        return false;
    }
    // An empty line is a slip of the finger: sent, it would only count
    // towards the account's lock-out.
    if (strText.empty()) {
        strError = "no password was entered (an empty password is not sent)";
        return false;
    }
    if (bConfirm) {
        std::string strAgain;
        if (!PromptNoEcho("Repeat: ", strAgain, strError) || strAgain != strText) {
            // An empty strError means that the prompt itself worked and the entries merely differ,
            // so callers have to pass strError in empty.
            if (strError.empty()) strError = "the two entries differ";
            VexoCuaWipe(strText);
            VexoCuaWipe(strAgain);
            return false;
        }
        VexoCuaWipe(strAgain);
    }
    secret = CVexoCuaSecret(std::move(strText));
    return true;
}

bool VexoCuaReadWholeFile(const std::string& strPath, std::istream& in, std::string& strText,
                          std::string& strError) {
    // ReadFd appends, so text left from an earlier call would stay in front.
    strText.clear();
    return ReadPath(strPath, in, strText, strError, false);
}
