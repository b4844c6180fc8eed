// Holding a login: the process that logged in keeps the session's shared
// login records alive for as long as it runs. A holder (the parent of
// `login -- COMMAND`, or the detached process of `login --background`)
// listens on a control socket in the session directory, so that `vexocua
// logout` from any process of the session can ask it to log out, and checks
// the login at the service now and then, so that a login ended elsewhere (a
// time-out, a forced logout) does not linger in the shared records.
#pragma once

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "VexoCuaStatus.h"

// The directory of the session's shared state, as the library's platform
// layer chooses it: $XDG_RUNTIME_DIR when set, else /dev/shm/vexoafx-<uid>.
std::string VexoCuaSessionDir();
// The holder's control socket in that directory.
std::string VexoCuaControlSocketPath();

// The control socket of one holder. Requests are one line: "logout" or
// "ping"; replies one line: "ok ..." or "error <exit>\t<code>\t<message>".
// Only processes of the holder's own user are answered.
class CVexoCuaControlServer {
public:
    CVexoCuaControlServer() = default;
    ~CVexoCuaControlServer() { Close(); }
    CVexoCuaControlServer(const CVexoCuaControlServer&) = delete;
    CVexoCuaControlServer& operator=(const CVexoCuaControlServer&) = delete;

    // Binds the socket. A socket left by a holder that died is replaced; one
    // whose holder still answers is not (false).
    bool Open(const std::string& strPath, std::string& strError);
    int GetFd() const { return m_nFd; }
    // Takes one waiting connection and its request line. false when there is
    // none or the peer is not of this user (the connection is then closed).
    bool Accept(int& nClientFd, std::string& strRequest);
    static void Reply(int nClientFd, const std::string& strReply);
    // Stops listening and removes the socket file if it is still this one's.
    void Close();

private:
    int m_nFd = -1;
    std::string m_strPath;
    unsigned long long m_nIno = 0;
};

// Sends one request to the session's holder and reads its reply. false with
// strError when no holder listens (bNoHolder) or the exchange fails.
bool VexoCuaAskHolder(const std::string& strPath, const std::string& strRequest,
                      std::string& strReply, bool& bNoHolder, std::string& strError);

// The reply line for an outcome, and back.
std::string VexoCuaReplyFor(const CVexoCuaError& error);
CVexoCuaError VexoCuaErrorFromReply(const std::string& strReply);

// What the holder does to the login.
struct CVexoCuaHoldOps {
    std::function<CVexoCuaError()> m_fnLogout;  // m_nExit 0 when the login is gone
    std::function<CVexoCuaError()> m_fnCheck;   // m_nExit 0 while the login lives
};

struct CVexoCuaHoldSettings {
    pid_t m_nChild = -1;       // the COMMAND being waited for; -1 for a background holder
    int m_nCheckSeconds = 60;  // how often to check the login at the service; 0: never
};

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGCHLD that the hold
// loop reads; call before the child is started so that no exit is missed.
bool VexoCuaPrepareSignals(std::string& strError);
// The last of SIGINT, SIGTERM and SIGHUP received since the handlers were
// installed (0 for none); the hold loop then no longer sees it.
int VexoCuaTakeTerminationSignal();
// Puts the default handlers back (in a child before it runs COMMAND).
void VexoCuaRestoreSignals();

// The hold loop. Returns the exit status: the child's (128 + signal when a
// signal ended it), or, for a background holder, 0 after a logout.
// Ends the login (m_fnLogout) when the child ends, on SIGINT, SIGTERM or
// SIGHUP, on a "logout" request, and when a check finds that the service has
// ended the login. A signal sent to the holder by a process is passed on to
// the child; one from the terminal has already reached it.
// The server, opened before (so that a logout can be asked as soon as the
// login exists) or closed, is closed when the login ends.
int VexoCuaHold(const CVexoCuaHoldSettings& settings, const CVexoCuaHoldOps& ops,
                CVexoCuaControlServer& server, std::ostream& err);

// Starts COMMAND in a child with the holder's pid in VEXOCUA_HOLDER_PID.
// false with strError (and nExit 126 or 127, as shells use them) when it
// cannot be started.
bool VexoCuaSpawn(const std::vector<std::string>& rcCommand, pid_t& nChild, int& nExit,
                  std::string& strError);

// "YYYY-MM-DD hh:mm:ss vexocua: ", local time: the start of a line of the
// background holder's log.
std::string VexoCuaLogStamp();

// The exit status that a shell would give for a wait status.
int VexoCuaExitOfWaitStatus(int nStatus);
