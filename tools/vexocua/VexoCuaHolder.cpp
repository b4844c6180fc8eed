/*
 * Keeps a login open in one process, runs a command under it if asked, and lets other processes of
 * the same session end it. VexoCuaHold is the centre: a single poll loop that waits for signals,
 * for requests on a Unix socket and for the time of the next login check. VexoCuaPrepareSignals
 * has to run before it, since the handler reaches the loop only through a process-wide pipe;
 * VexoCuaSpawn supplies the child to watch. CVexoCuaControlServer is the holder's end of the
 * socket and VexoCuaAskHolder the other end, and they exchange one line each way.
 */
#include "VexoCuaHolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

// An empty XDG_RUNTIME_DIR counts as unset. The fallback carries the effective user id, so user
// 1000 gets /dev/shm/vexoafx-1000. The directory is not created here; CheckDirectory refuses it
// when it is missing.
std::string VexoCuaSessionDir() {
    const char* lpDir = getenv("XDG_RUNTIME_DIR");
    if (lpDir && *lpDir) return lpDir;
    return "/dev/shm/vexoafx-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// A fixed name in the session directory: that is how a second process finds the holder, and why a
// session has room for one holder at a time.
std::string VexoCuaControlSocketPath() {
    return VexoCuaSessionDir() + "/vexocua-holder.sock";
}

namespace {

bool MakeAddress(const std::string& strPath, sockaddr_un& addr, std::string& strError) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The + 1 is for the closing NUL. On Linux sun_path has 108 bytes, so a path of 107 characters
    // fits and one of 108 is refused instead of being cut to a different name.
    if (strPath.size() + 1 > sizeof addr.sun_path) {
        strError = "the session directory's path is too long for a control socket";
        return false;
    }
    memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

// The session directory must be the user's own and closed to others, as the
// shared records require; a socket elsewhere could be answered by anyone.
bool CheckDirectory(const std::string& strPath, std::string& strError) {
    const size_t nSlash = strPath.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash);
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused even when it leads to a proper
    // directory.
    if (lstat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        strError = "the session directory " + strDir + " does not exist";
        return false;
    }
    // 0077 covers the rights of group and others: mode 0700 passes, while 0750 leaves 0050 and is
    // refused.
    if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        strError = "the session directory " + strDir + " is not private to this user";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& str) {
    size_t nDone = 0;
    while (nDone < str.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a peer that has
        // gone an ordinary error here instead of a SIGPIPE.
        const ssize_t n = send(fd, str.data() + nDone, str.size() - nDone, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// One line, at most 4 KiB, waiting at most nTimeoutMs for it.
bool ReadLine(int fd, std::string& strLine, int nTimeoutMs) {
    strLine.clear();
    char c = 0;
    while (strLine.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, nTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Reads one byte at a time so that nothing behind the newline is taken from the socket;
        // requests and replies are short enough for that.
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes without a newline has still sent a line if any character came;
        // closing at once counts as failure.
        if (n <= 0) return !strLine.empty();
        if (c == '\n') return true;
        strLine.push_back(c);
    }
    return false;
}

}  // namespace

// May be called on a server that is already open, as it closes the old socket first. The path and
// directory are checked before anything is created, and the members are set only once listening
// works, so a failed Open leaves the server closed.
bool CVexoCuaControlServer::Open(const std::string& strPath, std::string& strError) {
    Close();
    sockaddr_un addr{};
    if (!MakeAddress(strPath, addr, strError) || !CheckDirectory(strPath, strError)) return false;
    // Non-blocking, so that accept4 returns at once if the client that woke poll has already gone.
    // Close-on-exec keeps the command started by VexoCuaSpawn from inheriting the listening
    // socket.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        strError = std::string("cannot create the control socket: ") + strerror(errno);
        return false;
    }
    // Sockets are created with the mode the umask leaves; this one is for the user only.
    const mode_t nOldMask = umask(0177);
    int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EADDRINUSE) {
        std::string strReply, strAskError;
        bool bNoHolder = false;
        // A socket file outlives its process, so EADDRINUSE alone does not show that a holder is
        // running. A ping decides: an answer, or any failure other than nobody listening, counts
        // as a live holder, and only a definite absence lets the file be removed.
        if (VexoCuaAskHolder(strPath, "ping", strReply, bNoHolder, strAskError) || !bNoHolder) {
            umask(nOldMask);
            close(fd);
            strError = "another vexocua holds a login in this session";
            return false;
        }
        // Left by a holder that is gone.
        unlink(strPath.c_str());
        r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // The umask belongs to the whole process, so it is put back on both ways out. While it was
    // 0177 the socket got at most 0600.
    umask(nOldMask);
    if (r != 0 || listen(fd, 8) != 0) {
        strError = std::string("cannot listen on ") + strPath + ": " + strerror(errno);
        close(fd);
        return false;
    }
    struct stat st {};
    // The inode number is kept so that Close can tell this socket file from a later one at the
    // same path.
    if (lstat(strPath.c_str(), &st) == 0) m_nIno = st.st_ino;
    m_nFd = fd;
    m_strPath = strPath;
    return true;
}

// On true the caller owns nClientFd and must hand it to Reply, which closes it. On false nClientFd
// is -1 and there is nothing to close or answer.
bool CVexoCuaControlServer::Accept(int& nClientFd, std::string& strRequest) {
    nClientFd = -1;
    if (m_nFd < 0) return false;
    const int fd = accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ucred cred{};
    socklen_t nLen = sizeof cred;
    // The kernel supplies the peer's user id, so the client cannot choose it. Another user is
    // turned away, root included, unless the holder runs as that user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nLen) != 0 || cred.uid != geteuid()) {
        close(fd);
        return false;
    }
    // A client that says nothing must not stall the holder.
    if (!ReadLine(fd, strRequest, 2000)) {
        close(fd);
        return false;
    }
    nClientFd = fd;
    return true;
}

// Adds the newline that ReadLine waits for at the other end and closes the client in any case. A
// failed write is ignored: the work asked for is already done by then.
void CVexoCuaControlServer::Reply(int nClientFd, const std::string& strReply) {
    if (nClientFd < 0) return;
    WriteAll(nClientFd, strReply + "\n");
    close(nClientFd);
}

// Can be called repeatedly; the second call finds m_nFd at -1 and does nothing. That -1 is also
// what stops VexoCuaHold from polling the socket.
void CVexoCuaControlServer::Close() {
    if (m_nFd < 0) return;
    struct stat st {};
    // Another holder may have replaced a socket we no longer answered on.
    if (lstat(m_strPath.c_str(), &st) == 0 && st.st_ino == m_nIno) unlink(m_strPath.c_str());
    close(m_nFd);
    m_nFd = -1;
    m_strPath.clear();
}

// bNoHolder separates "nobody is there" from "somebody is there but did not answer properly". Open
// relies on the difference before it deletes a socket file, so doubtful cases must leave it false.
bool VexoCuaAskHolder(const std::string& strPath, const std::string& strRequest,
                      std::string& strReply, bool& bNoHolder, std::string& strError) {
    bNoHolder = false;
    sockaddr_un addr{};
    if (!MakeAddress(strPath, addr, strError)) {
        // Open applies the same length limit, so no holder can be listening at such a path.
        bNoHolder = true;
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        strError = std::string("cannot create a socket: ") + strerror(errno);
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may change errno before it is examined.
        const int nErr = errno;
        close(fd);
        // ENOENT means no socket file, ECONNREFUSED a file that nobody listens on, and ENOTDIR a
        // path that leads through something other than a directory. An error such as EACCES proves
        // no absence.
        bNoHolder = nErr == ENOENT || nErr == ECONNREFUSED || nErr == ENOTDIR;
        strError = std::string("cannot reach the login holder: ") + strerror(nErr);
        return false;
    }
    // A logout asks the service, which may take a while; a holder stuck
    // longer than this is reported rather than waited for without end.
    const bool bOk = WriteAll(fd, strRequest + "\n") && ReadLine(fd, strReply, 120000);
    close(fd);
    if (!bOk) strError = "the login holder did not answer";
    return bOk;
}

// Builds the line that VexoCuaErrorFromReply takes apart: exit 3 with code EVX102 gives "error 3",
// a tab, "EVX102", a tab and the message. Tabs and line breaks inside the texts become spaces,
// since a tab would shift the fields and a newline would end the reply early.
std::string VexoCuaReplyFor(const CVexoCuaError& error) {
    if (error.m_nExit == VEXOCUA_EXIT_OK) return "ok";
    auto clean = [](std::string s) {
        for (char& c : s) {
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        }
        return s;
    };
    return "error " + std::to_string(error.m_nExit) + "\t" + clean(error.m_strCode) + "\t" +
           clean(error.m_strMessage);
}

CVexoCuaError VexoCuaErrorFromReply(const std::string& strReply) {
    CVexoCuaError error;
    // The second form accepts the answer to a ping, which has the holder's process id after "ok ".
    if (strReply == "ok" || strReply.rfind("ok ", 0) == 0) {
        error.m_nExit = VEXOCUA_EXIT_OK;
        return error;
    }
    error.m_nExit = VEXOCUA_EXIT_FAILURE;
    if (strReply.rfind("error ", 0) != 0) {
        error.m_strMessage = "the login holder gave an answer that is not understood";
        return error;
    }
    const size_t nTab1 = strReply.find('\t');
    // Without a first tab the second is set to npos as well, so the one test below covers both.
    const size_t nTab2 = nTab1 == std::string::npos ? nTab1 : strReply.find('\t', nTab1 + 1);
    if (nTab2 == std::string::npos) {
        error.m_strMessage = "the login holder gave an answer that is not understood";
        return error;
    }
    // 6 is the length of "error ". In "error 3" followed by a tab the tab is at 7, so one
    // character, "3", is converted.
    error.m_nExit = atoi(strReply.substr(6, nTab1 - 6).c_str());
    // A text that is no number gives 0, which would read as success, and values above 125 would
    // mix with the codes for a command that could not run or was killed. Both become a plain
    // failure.
    if (error.m_nExit <= 0 || error.m_nExit > 125) error.m_nExit = VEXOCUA_EXIT_FAILURE;
    error.m_strCode = strReply.substr(nTab1 + 1, nTab2 - nTab1 - 1);
    error.m_strMessage = strReply.substr(nTab2 + 1);
    return error;
}

namespace {

// Process-wide because a signal handler gets no argument of the caller's; -1 means the pipe has
// not been made yet.
int g_aSignalPipe[2] = {-1, -1};
// One list for installing and for restoring, so a signal added here is also reset in the child.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};

// What the handler passes to the loop: the signal and whether a process sent it.
struct SignalNote {
    int m_nSignal;
    int m_bFromProcess;
};

// Does only what a handler may: it writes a note and leaves the work to the loop. errno is put
// back because the interrupted code may be about to read it.
void OnSignal(int nSignal, siginfo_t* pInfo, void*) {
    const int nSavedErrno = errno;
    // SI_USER and SI_QUEUE mark a signal sent with kill or sigqueue. Ctrl-C at a terminal has
    // another code, and there the whole foreground process group gets the signal.
    SignalNote note{nSignal, pInfo && (pInfo->si_code == SI_USER || pInfo->si_code == SI_QUEUE)};
    if (g_aSignalPipe[1] >= 0) (void)!write(g_aSignalPipe[1], &note, sizeof note);
    errno = nSavedErrno;
}

}  // namespace

bool VexoCuaPrepareSignals(std::string& strError) {
    // A second call keeps the existing pipe. Both ends are non-blocking: the handler must not hang
    // on a full pipe, and a reader that empties it must stop when nothing is left.
    if (g_aSignalPipe[0] < 0 && pipe2(g_aSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        strError = std::string("cannot create a pipe: ") + strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int nSignal : kSignals) sigaction(nSignal, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Empties the pipe and gives the last termination signal found, or 0. Notes of SIGCHLD are dropped
// here without loss, because VexoCuaHold looks for the child at the start of each pass, note or no
// note.
int VexoCuaTakeTerminationSignal() {
    int nSignal = 0;
    SignalNote note{};
    while (g_aSignalPipe[0] >= 0 &&
           read(g_aSignalPipe[0], &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
        if (note.m_nSignal != SIGCHLD) nSignal = note.m_nSignal;
    }
    return nSignal;
}

// Meant for the child before exec: an ignored SIGPIPE and the blocked mask would both carry over
// into the command. The handlers go first and the mask last, so a signal that arrived meanwhile
// acts by default and does not run our handler.
void VexoCuaRestoreSignals() {
    for (int nSignal : kSignals) signal(nSignal, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Follows the shells' convention for killed commands: a child ended by SIGTERM, signal 15, gives
// 143.
int VexoCuaExitOfWaitStatus(int nStatus) {
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus)) return 128 + WTERMSIG(nStatus);
    return VEXOCUA_EXIT_FAILURE;
}

// On true nChild is running the command and the caller must wait for it. On false there is no
// child left over, and nExit is the code to leave with.
bool VexoCuaSpawn(const std::vector<std::string>& rcCommand, pid_t& nChild, int& nExit,
                  std::string& strError) {
    nChild = -1;
    if (rcCommand.empty()) {
        strError = "no command to run";
        nExit = 127;
        return false;
    }
    // The child tells through this pipe, closed by a successful exec, why it could not start.
    int aExecPipe[2];
    // Close-on-exec is what makes a successful exec visible: it closes the child's write end, and
    // the parent's read then returns 0.
    if (pipe2(aExecPipe, O_CLOEXEC) != 0) {
        strError = std::string("cannot create a pipe: ") + strerror(errno);
        nExit = VEXOCUA_EXIT_FAILURE;
        return false;
    }
    // Prepared before the fork so that the child need not build it. The pointers lead into
    // rcCommand, which must not change until exec.
    std::vector<char*> rcArgv;
    rcArgv.reserve(rcCommand.size() + 1);
    for (const auto& s : rcCommand) rcArgv.push_back(const_cast<char*>(s.c_str()));
    rcArgv.push_back(nullptr);
    const std::string strHolder = std::to_string(static_cast<long>(getpid()));
    // No handler of ours may run in the child between fork and exec.
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
    const pid_t pid = fork();
    // Only the parent restores the mask here; the child stays blocked until VexoCuaRestoreSignals
    // has removed the handlers.
    if (pid != 0) sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        strError = std::string("cannot start the command: ") + strerror(errno);
        close(aExecPipe[0]);
        close(aExecPipe[1]);
        nExit = VEXOCUA_EXIT_FAILURE;
        return false;
    }
    if (pid == 0) {
        VexoCuaRestoreSignals();
        // Set in the child, so the command can find its holder while the holder's own environment
        // stays unchanged.
        setenv("VEXOCUA_HOLDER_PID", strHolder.c_str(), 1);
        execvp(rcArgv[0], rcArgv.data());
        const int nErr = errno;
        (void)!write(aExecPipe[1], &nErr, sizeof nErr);
        _exit(127);
    }
    // Must be closed before reading: with the parent's own write end open, the read would never
    // see the end of the pipe after a successful exec.
    close(aExecPipe[1]);
    int nErr = 0;
    ssize_t n;
    do {
        n = read(aExecPipe[0], &nErr, sizeof nErr);
    } while (n < 0 && errno == EINTR);
    close(aExecPipe[0]);
    // A whole number arrived, so exec failed. The child is waited for here to leave no zombie, and
    // the code follows the shells: 127 when the command was not found, 126 when it could not be
    // run.
    if (n == static_cast<ssize_t>(sizeof nErr)) {
        int nStatus = 0;
        while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        strError = rcCommand[0] + ": " + strerror(nErr);
        nExit = nErr == ENOENT ? 127 : 126;
        return false;
    }
    nChild = pid;
    return true;
}

namespace {

// The monotonic clock, so that setting the system time neither delays nor hurries the checks. 5 s
// and 250000000 ns give 5250.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool EndsTheLogin(const CVexoCuaError& check) {
    // The service no longer knows the session, or the library has already
    // dropped the records for service hours or maintenance. A network failure
    // is not an end: the login stays until the service can be asked again.
    return check.m_nExit == VEXOCUA_EXIT_NOT_LOGGED_IN || check.m_nExit == VEXOCUA_EXIT_UNAVAILABLE;
}

}  // namespace

// Works in two modes. With a child it runs until the child ends and returns the child's exit code,
// even if the login ended earlier; with m_nChild below 0 it runs in the background until the login
// ends.
int VexoCuaHold(const CVexoCuaHoldSettings& settings, const CVexoCuaHoldOps& ops,
                CVexoCuaControlServer& server, std::ostream& err) {
    bool bLoggedIn = true;
    // True from the start in the background, which keeps reapChild from calling waitpid with a
    // negative id, where -1 would mean any child.
    bool bChildDone = settings.m_nChild < 0;
    int nChildExit = 0;
    const bool bBackground = settings.m_nChild < 0;
    long long nNextCheck =
        settings.m_nCheckSeconds > 0 ? NowMs() + settings.m_nCheckSeconds * 1000LL : -1;

    // Calls m_fnLogout at most once: the login counts as over even when that call fails, and later
    // calls give OK. It also stops the checks and closes the socket, so a holder still waiting for
    // its child no longer answers.
    auto logout = [&]() -> CVexoCuaError {
        CVexoCuaError result;
        result.m_nExit = VEXOCUA_EXIT_OK;
        if (bLoggedIn) {
            result = ops.m_fnLogout();
            bLoggedIn = false;
            nNextCheck = -1;
        }
        server.Close();
        return result;
    };
    auto reapChild = [&]() {
        if (bChildDone) return;
        int nStatus = 0;
        // Does not wait: 0 means the child is still running. ECHILD means its status can no longer
        // be had, so the command counts as failed instead of being awaited for good.
        const pid_t r = waitpid(settings.m_nChild, &nStatus, WNOHANG);
        if (r == settings.m_nChild) {
            bChildDone = true;
            nChildExit = VexoCuaExitOfWaitStatus(nStatus);
        } else if (r < 0 && errno == ECHILD) {
            bChildDone = true;
            nChildExit = VEXOCUA_EXIT_FAILURE;
        }
    };

    for (;;) {
        reapChild();
        if (!bBackground && bChildDone) {
            const CVexoCuaError result = logout();
            // A failed logout is only reported; the command's own result stays the exit code.
            if (result.m_nExit != VEXOCUA_EXIT_OK) VexoCuaReport(err, result);
            return nChildExit;
        }
        if (bBackground && !bLoggedIn) return VEXOCUA_EXIT_OK;

        pollfd aFds[2];
        aFds[0] = {g_aSignalPipe[0], POLLIN, 0};
        aFds[1] = {server.GetFd(), POLLIN, 0};
        int nTimeout = -1;
        if (nNextCheck >= 0) {
            const long long nLeft = nNextCheck - NowMs();
            // A check already due gives 0, so poll returns at once; without checks -1 waits until
            // something happens.
            nTimeout = nLeft < 0 ? 0 : static_cast<int>(nLeft);
        }
        // After a logout the socket is closed, and the count of 1 leaves it out of the poll.
        const int r = poll(aFds, server.GetFd() >= 0 ? 2 : 1, nTimeout);
        // An interrupted poll is normal when a signal comes. The pass then runs through, and the
        // note is read on the next one.
        if (r < 0 && errno != EINTR) {
            err << "vexocua: poll: " << strerror(errno) << '\n';
            logout();
            return VEXOCUA_EXIT_FAILURE;
        }
        if (r > 0 && (aFds[0].revents & POLLIN)) {
            SignalNote note{};
            while (read(g_aSignalPipe[0], &note, sizeof note) ==
                   static_cast<ssize_t>(sizeof note)) {
                if (note.m_nSignal == SIGCHLD) continue;  // reaped at the top of the loop
                if (bBackground) {
                    err << VexoCuaLogStamp() << "logging out: " << strsignal(note.m_nSignal)
                        << " received\n";
                }
                const CVexoCuaError result = logout();
                if (result.m_nExit != VEXOCUA_EXIT_OK) VexoCuaReport(err, result);
                if (bBackground) return VEXOCUA_EXIT_OK;
                // The login is ended before the child is told. Only a signal sent by a process is
                // passed on; one from the terminal normally reaches the child directly and would
                // arrive twice. The test of bChildDone avoids signalling an id that may have been
                // reused.
                if (!bChildDone && note.m_bFromProcess) kill(settings.m_nChild, note.m_nSignal);
            }
        }
        // The descriptor is tested again because the signal part above may have closed the server
        // since the poll.
        if (r > 0 && server.GetFd() >= 0 && (aFds[1].revents & POLLIN)) {
            int nClient = -1;
            std::string strRequest;
            if (server.Accept(nClient, strRequest)) {
                if (strRequest == "logout") {
                    if (bBackground) err << VexoCuaLogStamp() << "logging out: `vexocua logout`\n";
                    // The logout comes before the reply so that the client learns its result. It
                    // closes the listening socket but not the client's connection, so the answer
                    // still gets through.
                    const CVexoCuaError result = logout();
                    CVexoCuaControlServer::Reply(nClient, VexoCuaReplyFor(result));
                } else if (strRequest == "ping") {
                    CVexoCuaControlServer::Reply(
                        nClient, "ok " + std::to_string(static_cast<long>(getpid())));
                } else {
                    CVexoCuaError unknown;
                    unknown.m_nExit = VEXOCUA_EXIT_USAGE;
                    unknown.m_strMessage = "unknown request";
                    CVexoCuaControlServer::Reply(nClient, VexoCuaReplyFor(unknown));
                }
            }
        }
        if (nNextCheck >= 0 && NowMs() >= nNextCheck) {
            const CVexoCuaError check = ops.m_fnCheck();
            if (bLoggedIn && EndsTheLogin(check)) {
                err << (bBackground ? VexoCuaLogStamp() : std::string("vexocua: "))
                    << "the login has ended: ";
                VexoCuaReport(err, check);
                // Its result is not used: the reason for the end has just been reported. The call
                // clears the login state and the socket; in the background the next pass then
                // returns.
                logout();
            }
            // Counted from the end of the check, so a slow one does not make the next due at once.
            // After a logout nNextCheck is -1 and must stay so.
            if (nNextCheck >= 0) nNextCheck = NowMs() + settings.m_nCheckSeconds * 1000LL;
        }
    }
}

std::string VexoCuaLogStamp() {
    const time_t nNow = time(nullptr);
    struct tm tmNow {};
    localtime_r(&nNow, &tmNow);
    char sz[32];
    strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tmNow);
    return std::string(sz) + " vexocua: ";
}
