// The session commands: login (and holding it), logout, logout-user, whoami,
// proxy, status and passwd.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "OccapClient.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUALogin.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUAUserInfo.h"
#include "VexoCUAUserInfoChange.h"
#include "VexoCuaAsk.h"
#include "VexoCuaCommon.h"
#include "VexoCuaConfig.h"
#include "VexoCuaHolder.h"
#include "VexoCuaNames.h"
#include "VexoCuaSso.h"

namespace {

// The texts of one login attempt, in the library's code page. The secrets
// are wiped when it goes.
struct CLoginInput {
    // What was not given stays an empty string, and the login calls receive it that way.
    CString m_strGroup, m_strUser, m_strPassword, m_strNewPassword;
    // Filled from the response file, or by the browser flow as the last step of ReadLoginInput.
    CString m_strSaml, m_strIdpCert;
    CString m_strProxy, m_strProxyUser, m_strProxyPassword, m_strProxyDomain;
    ~CLoginInput() { Wipe(); }
    // Once the login is made nothing here is needed, and a holder lives long.
    void Wipe() {
        // Runs by hand as soon as the login attempt is over and again from the destructor, so it
        // has to work on strings that are already wiped. The response is wiped with the passwords
        // because it can log in as well.
        m_strPassword.Wipe();
        m_strNewPassword.Wipe();
        m_strProxyPassword.Wipe();
        m_strSaml.Wipe();
    }
};

// The longest wait of a throttled login that vexocua waits out by itself.
constexpr int kShortWaitSeconds = 5;

// What DoLogin hands back instead of ending the program itself. The foreground login passes it to
// ReportOutcome; the background child turns it into a line for its parent. A success after a
// failed first try must replace m_error, because m_nExit alone decides between holding the login
// and giving up.
struct CLoginOutcome {
    CVexoCuaError m_error;  // m_nExit 0 on success
    // Passed on to MakeOps, which then never asks the service about this login.
    bool m_bCache = false;
    std::string m_strIdpNameId;
    std::string m_strNotice;   // for the user, on standard error
    bool m_bReported = false;  // the failure is already on standard error
    std::string m_strWait;     // after the failure's line: how long to wait
};

// A throttled login's wait, which the library's error record cannot carry:
// the client library keeps the service's Retry-After (OccapClient.h).
std::string WaitLine(int nSeconds) {
    return "vexocua: too many failed logins from this address or for this account; try again "
           "in " +
           std::to_string(nSeconds) + " s\n";
}

// On a terminal a failed login is mended where it can be, instead of
// telling the user to run the command again: a password that must be
// changed is changed now (asked twice), and a login cache that can stand in
// is offered. true when it took the outcome in hand (out is then final).
bool RecoverOnTheSpot(const CVexoCuaOptions& o, const CLoginInput& in, CVexoCUALogin1& login,
                      int bCanTryCache, CLoginOutcome& out, CVexoCuaIO& io) {
    const bool bSaml = !o.m_login.m_strSamlResponseFile.empty();
    const std::string strCode = out.m_error.m_strCode;
    if (!bSaml && !o.m_login.m_bChangePassword && (strCode == "EVX141" || strCode == "EVX130")) {
        // Printed before the prompt, so that the user sees why a new password is wanted.
        VexoCuaReport(io.m_err, out.m_error);
        io.m_err << "vexocua: choose a new password for " << o.m_login.m_strUser << " now\n";
        // An empty source, with neither file nor stdin, makes the reader prompt on the terminal.
        const CVexoCuaSecretSource prompt;
        CString strNew;
        int nExit = 0;
        if (!VexoCuaGetSecret(prompt, "New password: ", true, io, strNew, nExit)) {
            // The refusal is already printed above, so only the exit status changes and
            // m_bReported keeps the caller from printing the refusal a second time.
            out.m_error.m_nExit = nExit;
            out.m_bReported = true;
            return true;
        }
        // The callback can run more than once, as a refused password is asked for again. Each call
        // sends the old and the new password together and is itself the login, so no separate
        // Login follows.
        const bool bOk = VexoCuaSetNewPassword(
            prompt, io, strNew,
            [&](const CString& strTry) {
                return login.LoginAndChangePassword(in.m_strGroup, in.m_strUser, in.m_strPassword,
                                                    strTry, in.m_strProxy, in.m_strProxyUser,
                                                    in.m_strProxyPassword, in.m_strProxyDomain);
            },
            nExit);
        strNew.Wipe();
        if (bOk) {
            // A fresh record drops the code and message of the first refusal, which would
            // otherwise travel along with the success.
            out.m_error = CVexoCuaError();
            out.m_error.m_nExit = VEXOCUA_EXIT_OK;
            out.m_strNotice = "vexocua: password changed\n";
        } else if (nExit != 0) {
            out.m_error.m_nExit = nExit;
            out.m_bReported = true;
        } else {
            // A failure with nExit still 0 came from the library and not from the prompt. Nobody
            // has printed it yet, so m_bReported stays false and the caller does.
            out.m_error = VexoCuaLastLibraryError();
        }
        return true;
    }
    if (bCanTryCache && !o.m_login.m_bOffline && (!bSaml || !in.m_strIdpCert.IsEmpty())) {
        VexoCuaReport(io.m_err, out.m_error);
        out.m_bReported = true;
        // A "no" ends the attempt with the service's error, already printed, and its exit status.
        if (!VexoCuaAskYesNo("The service cannot be used. Log in from the login cache? [y/N] "))
            return true;
        // Without this, a cache login that fails without recording an error would be reported with
        // the service's older one.
        VexoCuaClearLibraryError();
        if (bSaml ? login.CacheLoginBySSO(in.m_strIdpCert) : login.CacheLogin()) {
            out.m_error = CVexoCuaError();
            out.m_error.m_nExit = VEXOCUA_EXIT_OK;
            out.m_bCache = true;
            out.m_bReported = false;
            out.m_strNotice = "vexocua: logged in from the login cache\n";
        } else {
            out.m_error = VexoCuaLastLibraryError();
            // This is a new error, not the one printed above, so the flag goes back to let the
            // caller print it.
            out.m_bReported = false;
        }
        return true;
    }
    // Nothing was asked and out is untouched; DoLogin goes on with --offline and its hints.
    return false;
}

// Tries the service first, then mending on the terminal when bAsk allows it, then the cache under
// --offline, and last adds a hint on what to do. Failures of the login itself are mostly returned
// in the outcome and not printed, so that foreground and background can each report them in their
// own way.
CLoginOutcome DoLogin(const CVexoCuaOptions& o, const CLoginInput& in, CVexoCuaIO& io, bool bAsk) {
    CLoginOutcome out;
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) {
        out.m_error.m_nExit = nExit;
        out.m_error.m_strMessage = "no login component";
        return out;
    }
    const bool bSaml = !o.m_login.m_strSamlResponseFile.empty() || o.m_login.m_sso.m_bSso;
    // Set by the library when the login cache could stand in. LoginAndChangePassword does not take
    // it, so it stays FALSE with --change-password and the cache is neither offered nor used.
    int bCanTryCache = FALSE;
    BOOL bOk = FALSE;
    bool bSentBefore = false;
    VexoCuaClearLibraryError();
    if (bSaml) {
        CString strIdpNameId;
        // Asked before the response is sent, so that this login's own use of it cannot count as
        // the earlier one.
        bSentBefore = VexoCuaSsoSentBefore(in.m_strSaml.GetString());
        bOk = pLogin->LoginBySSO(in.m_strGroup, in.m_strSaml, strIdpNameId, bCanTryCache,
                                 in.m_strProxy, in.m_strProxyUser, in.m_strProxyPassword,
                                 in.m_strProxyDomain);
        out.m_strIdpNameId = VexoCuaToUtf8(strIdpNameId);
    } else {
        // The new password as last typed: a refused one is asked for again.
        CString strNew = in.m_strNewPassword;
        // Stays 0 unless the new password could not be obtained; it keeps that case apart from a
        // refusal by the service.
        int nReadExit = 0;
        auto changeWith = [&](const CString& strTry) {
            return pLogin->LoginAndChangePassword(in.m_strGroup, in.m_strUser, in.m_strPassword,
                                                  strTry, in.m_strProxy, in.m_strProxyUser,
                                                  in.m_strProxyPassword, in.m_strProxyDomain);
        };
        // One call for the first try and the retry. strNew is captured by reference, so a retry
        // starts from the password typed last and not from the one first given.
        auto attempt = [&]() -> BOOL {
            if (o.m_login.m_bChangePassword)
                return VexoCuaSetNewPassword(o.m_login.m_newPassword, io, strNew, changeWith,
                                             nReadExit);
            return pLogin->Login(in.m_strGroup, in.m_strUser, in.m_strPassword, bCanTryCache,
                                 in.m_strProxy, in.m_strProxyUser, in.m_strProxyPassword,
                                 in.m_strProxyDomain);
        };
        bOk = attempt();
        // A short wait on a terminal is waited out, once.
        const int nWait = bOk ? 0 : OccapLastRetryAfterSeconds();
        // With a terminal, a wait of 3 s is slept through and the login tried again; 5 s is the
        // longest such wait. One of 30 s, or any wait without a terminal, goes into m_strWait for
        // the user to read.
        if (nWait > 0 && nWait <= kShortWaitSeconds && bAsk) {
            VexoCuaReport(io.m_err, VexoCuaLastLibraryError());
            io.m_err << WaitLine(nWait) << "vexocua: trying again in " << nWait << " s\n";
            // Makes the text appear before the pause, whatever stream m_err is, so that the
            // program does not seem to hang.
            io.m_err.flush();
            std::this_thread::sleep_for(std::chrono::seconds(nWait));
            // Keeps the first failure from being read as the result of the second try.
            VexoCuaClearLibraryError();
            bOk = attempt();
        }
        // Asked afresh instead of using nWait, because the second try may have been given a
        // different wait.
        if (!bOk && OccapLastRetryAfterSeconds() > 0)
            out.m_strWait = WaitLine(OccapLastRetryAfterSeconds());
        // Stands before the early return below, so the new password is wiped on each way out of
        // this branch.
        strNew.Wipe();
        // The trouble lay in asking for the password, so only its exit status is passed on and no
        // library error is looked up.
        if (nReadExit != 0) {
            out.m_error.m_nExit = nReadExit;
            out.m_bReported = true;
            return out;
        }
    }
    if (bOk) {
        out.m_error.m_nExit = VEXOCUA_EXIT_OK;
        return out;
    }
    // Must be read before RecoverOnTheSpot, which chooses what to do by this code.
    out.m_error = VexoCuaLastLibraryError();
    if (bAsk && RecoverOnTheSpot(o, in, *pLogin.Get(), bCanTryCache, out, io)) return out;
    if (bCanTryCache && o.m_login.m_bOffline) {
        // --offline does not skip the service: the online login has been tried above, and the
        // cache is used only because the library allowed it. The copy is kept because the notice
        // quotes the online error after the library's record has been cleared.
        const CVexoCuaError online = out.m_error;
        VexoCuaClearLibraryError();
        // VexoCuaLogin has made sure that a single sign-on with --offline brings a certificate.
        bOk = bSaml ? pLogin->CacheLoginBySSO(in.m_strIdpCert) : pLogin->CacheLogin();
        if (bOk) {
            out.m_error = CVexoCuaError();
            out.m_error.m_nExit = VEXOCUA_EXIT_OK;
            out.m_bCache = true;
            out.m_strNotice = "vexocua: the service cannot be used (" + online.m_strCode + " " +
                              online.m_strMessage + "); logged in from the login cache\n";
        } else {
            out.m_error = VexoCuaLastLibraryError();
        }
    } else if (bCanTryCache) {
        // The branches exclude each other, so at most one hint is given, and the offer of the
        // cache goes before those chosen by error code.
        out.m_strNotice =
            "vexocua: the login cache can stand in for the service: add --offline to use it\n";
    } else if (bSentBefore && out.m_error.m_strCode == "EVX154") {
        // The service says no more than "invalid response"; we know why.
        out.m_strNotice =
            "vexocua: this response was already used: a response logs in once; get a new one\n";
    } else if (out.m_error.m_strCode == "EVX141" || out.m_error.m_strCode == "EVX130") {
        out.m_strNotice = "vexocua: log in with --change-password to set a new password\n";
    }
    return out;
}

// Ends the session's login from the process that holds it.
CVexoCuaError LogoutHere(CVexoCuaIO& io) {
    CVexoCuaError result;
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) {
        result.m_nExit = nExit;
        result.m_strMessage = "no login component";
        return result;
    }
    VexoCuaClearLibraryError();
    if (pLogin->Logout()) {
        result.m_nExit = VEXOCUA_EXIT_OK;
        return result;
    }
    // Logout can return false without leaving an error; bRecorded tells that case from a real
    // failure.
    bool bRecorded = false;
    result = VexoCuaLastLibraryError(&bRecorded);
    // A login from the cache has nothing to end at the service, and a session
    // the service has already ended is over all the same: the records are gone.
    if (!bRecorded || result.m_nExit == VEXOCUA_EXIT_NOT_LOGGED_IN) {
        result = CVexoCuaError();
        result.m_nExit = VEXOCUA_EXIT_OK;
    }
    return result;
}

// The hold loop's question whether the login still lives. Only the result of IsLogin matters; the
// time-out kind and minutes are thrown away. A negative answer carries the library's error, whose
// exit status tells the loop what happened.
CVexoCuaError CheckHere(CVexoCuaIO& io) {
    CVexoCuaError result;
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) {
        result.m_nExit = VEXOCUA_EXIT_OK;  // nothing to check with: keep the login
        return result;
    }
    CUA_TIMEOUT_TYPE nType = CUA_TIMEOUT_TYPE0;
    long nMinutes = 0;
    VexoCuaClearLibraryError();
    if (pLogin->IsLogin(nType, nMinutes)) {
        result.m_nExit = VEXOCUA_EXIT_OK;
        return result;
    }
    return VexoCuaLastLibraryError();
}

// The functions keep a reference to io, so it must outlive the hold loop; bCache is copied.
CVexoCuaHoldOps MakeOps(CVexoCuaIO& io, bool bCache) {
    CVexoCuaHoldOps ops;
    ops.m_fnLogout = [&io]() { return LogoutHere(io); };
    ops.m_fnCheck = [&io, bCache]() {
        // A login from the cache is unknown to the service: nothing to ask.
        if (bCache) {
            CVexoCuaError ok;
            ok.m_nExit = VEXOCUA_EXIT_OK;
            return ok;
        }
        return CheckHere(io);
    };
    return ops;
}

// Secrets from standard input are taken one line each, in the order of the code: password, new
// password, proxy password. With all three on stdin the proxy password is therefore the third
// line, and moving a read would change which line goes where. On false nExit holds the status to
// end with.
bool ReadLoginInput(const CVexoCuaOptions& o, CVexoCuaIO& io, CLoginInput& in, int& nExit) {
    in.m_strGroup = VexoCuaFromUtf8(o.m_login.m_strGroup);
    in.m_strUser = VexoCuaFromUtf8(o.m_login.m_strUser);
    in.m_strProxy = VexoCuaFromUtf8(o.m_login.m_proxy.m_strAddress);
    in.m_strProxyUser = VexoCuaFromUtf8(o.m_login.m_proxy.m_strUser);
    in.m_strProxyDomain = VexoCuaFromUtf8(o.m_login.m_proxy.m_strDomain);
    if (!o.m_login.m_strSamlResponseFile.empty()) {
        std::string strText, strError;
        if (!VexoCuaReadWholeFile(o.m_login.m_strSamlResponseFile, io.m_in, strText, strError)) {
            nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
            return false;
        }
        // The response is ASCII (Base64 or XML); trailing line ends are not part of it.
        while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r'))
            strText.pop_back();
        in.m_strSaml = CString(strText);
        VexoCuaWipe(strText);
    } else if (!o.m_login.m_sso.m_bSso) {
        // With --sso neither branch runs, as the response comes from the browser at the end.
        if (!VexoCuaGetSecret(o.m_login.m_password, "Password for " + o.m_login.m_strUser + ": ",
                              false, io, in.m_strPassword, nExit)) {
            return false;
        }
        // Asked before the service is contacted, and twice on a terminal to catch a slip.
        if (o.m_login.m_bChangePassword &&
            !VexoCuaGetSecret(o.m_login.m_newPassword, "New password: ", true, io,
                              in.m_strNewPassword, nExit)) {
            return false;
        }
    }
    if (!o.m_login.m_strIdpCertFile.empty()) {
        std::string strText, strError;
        if (!VexoCuaReadWholeFile(o.m_login.m_strIdpCertFile, io.m_in, strText, strError)) {
            nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
            return false;
        }
        in.m_strIdpCert = CString(strText);
    }
    const CVexoCuaProxyOptions& proxy = o.m_login.m_proxy;
    // A named source is always read. Without one the user is asked only if a proxy user is given
    // and standard input is a terminal; a script that names just the proxy user goes on with an
    // empty password.
    if (!proxy.m_password.m_strFile.empty() || proxy.m_password.m_bStdin ||
        (!proxy.m_strUser.empty() && isatty(STDIN_FILENO))) {
        if (!VexoCuaGetSecret(proxy.m_password, "Proxy password for " + proxy.m_strUser + ": ",
                              false, io, in.m_strProxyPassword, nExit)) {
            return false;
        }
    }
    // Wipes the lines kept from standard input, so any further secret has to be read above this
    // point.
    VexoCuaForgetStdinSecrets();
    // Comes last because the flow needs the proxy settings and password read above. It fills
    // m_strSaml, so DoLogin treats both kinds of single sign-on alike.
    if (o.m_login.m_sso.m_bSso &&
        !VexoCuaSsoBrowserResponse(o, in.m_strProxy, in.m_strProxyUser, in.m_strProxyPassword,
                                   in.m_strProxyDomain, io, in.m_strSaml, nExit)) {
        return false;
    }
    return true;
}

// Prints the notice for success and failure alike, then the error unless it is already on the
// screen, then the wait. Returns the status the program should end with; 0 means there is a login
// to hold.
int ReportOutcome(const CLoginOutcome& outcome, CVexoCuaIO& io) {
    if (!outcome.m_strNotice.empty()) io.m_err << outcome.m_strNotice;
    if (outcome.m_error.m_nExit == VEXOCUA_EXIT_OK) return VEXOCUA_EXIT_OK;
    if (outcome.m_bReported) return outcome.m_error.m_nExit;
    const int nExit = VexoCuaReport(io.m_err, outcome.m_error);
    io.m_err << outcome.m_strWait;
    return nExit;
}

// A socket that cannot be opened costs only the quick way to log out, so it is a warning and the
// login goes on.
void OpenServer(CVexoCuaControlServer& server, std::ostream& err) {
    std::string strError;
    if (!server.Open(VexoCuaControlSocketPath(), strError)) {
        err << "vexocua: warning: " << strError
            << "; `vexocua logout` can then end the login only at the service, and this "
               "process notices it at its next check\n";
    }
}

// The background holder's log: $XDG_STATE_HOME/vexocua/holder.log (by
// default ~/.local/state), private to the user, appended to. -1 when it
// cannot be opened.
int OpenHolderLog() {
    std::string strDir;
    // A relative path is ignored, as if the variable were not set, and HOME is tried under the
    // same rule.
    if (const char* lp = getenv("XDG_STATE_HOME"); lp && *lp == '/') {
        strDir = lp;
    } else if (const char* lpHome = getenv("HOME"); lpHome && *lpHome == '/') {
        strDir = std::string(lpHome) + "/.local/state";
    } else {
        return -1;
    }
    strDir += "/vexocua";
    // Creates one directory level per round: for /home/u/.local it tries /home, then /home/u, and
    // the full path once find returns npos. A level that exists makes mkdir fail, which does no
    // harm; a level that could not be made shows up as the -1 from open.
    for (size_t nPos = 1; nPos != std::string::npos;) {
        nPos = strDir.find('/', nPos + 1);
        mkdir(strDir.substr(0, nPos).c_str(), 0700);
    }
    // O_APPEND lets several holders add lines without overwriting each other, and O_NOFOLLOW
    // refuses a symbolic link in place of the log.
    return open((strDir + "/holder.log").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// --background: the login is made by a detached child, which then holds it;
// the parent reports how it went and ends.
int LoginInBackground(const CVexoCuaOptions& o, CLoginInput& in, CVexoCuaIO& io) {
    int aReport[2];
    // O_CLOEXEC keeps both ends out of any program started later; a write end left open there
    // would keep the parent from seeing the end of the report.
    if (pipe2(aReport, O_CLOEXEC) != 0) {
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, "cannot create a pipe");
    }
    const bool bAsk = VexoCuaCanAsk(io);
    // Text still buffered at the fork would be written twice, once by each process.
    io.m_out.flush();
    io.m_err.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, "cannot start the login holder");
    }
    if (pid == 0) {
        close(aReport[0]);
        // Opened while it can still be tested; the copies made by dup2 below do not inherit
        // O_CLOEXEC.
        const int nNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        std::string strError;
        // Installed before the login, so that a SIGTERM arriving while the service is asked is
        // kept for the hold loop, which logs out, instead of killing the process with a login just
        // made.
        VexoCuaPrepareSignals(strError);
        // The terminal stays until the login is made, so that recovery on the
        // spot can ask; then the holder leaves it for a session of its own.
        CLoginOutcome outcome = DoLogin(o, in, io, bAsk);
        // Needed here because the child ends through _exit, which runs no destructors, and may
        // hold the login for days.
        in.Wipe();
        if (nNull >= 0) dup2(nNull, STDIN_FILENO);
        // A forked child does not lead its process group, so this succeeds; Ctrl+C and the closing
        // of the terminal then no longer reach the holder.
        setsid();
        // Otherwise the holder would keep the directory it was started in busy, and its file
        // system could not be unmounted.
        if (chdir("/") != 0) {
        }
        CVexoCuaControlServer server;
        std::string strReport;
        if (outcome.m_error.m_nExit == VEXOCUA_EXIT_OK) {
            // Opened before the report is sent, so a `vexocua logout` run right after the parent
            // returns finds the socket.
            OpenServer(server, io.m_err);
            // The report is one line in one of three forms: "ok 4711\t0" with the holder's pid and
            // the cache flag, "reported 3" when the user has seen the error and only the status is
            // left, or the error line of VexoCuaReplyFor. The parent tells them apart by their
            // beginning, so both sides must change together.
            strReport = "ok " + std::to_string(static_cast<long>(getpid())) + "\t" +
                        (outcome.m_bCache ? "1" : "0");
        } else if (outcome.m_bReported) {
            strReport = "reported " + std::to_string(outcome.m_error.m_nExit);
        } else {
            strReport = VexoCuaReplyFor(outcome.m_error);
        }
        // Flushed before the report is sent, so it appears ahead of what the parent prints.
        if (!outcome.m_strNotice.empty()) io.m_err << outcome.m_strNotice;
        io.m_err << outcome.m_strWait;
        io.m_err.flush();
        strReport += "\n";
        (void)!write(aReport[1], strReport.data(), strReport.size());
        // The parent reads until the end of the pipe; left open, this end would make it wait as
        // long as the login is held.
        close(aReport[1]);
        // Ends without the exit handlers and static destructors copied from the parent, which
        // still runs them itself.
        if (outcome.m_error.m_nExit != VEXOCUA_EXIT_OK) _exit(outcome.m_error.m_nExit);
        // From here on nobody reads what the holder writes.
        io.m_out.flush();
        io.m_err.flush();
        // Lets go of the caller's output: a script that captures it would otherwise wait for the
        // holder to end.
        if (nNull >= 0) dup2(nNull, STDOUT_FILENO);
        // Why the holder ends goes to its log, where the user can look it up.
        const int nLog = OpenHolderLog();
        if (nLog >= 0) {
            dup2(nLog, STDERR_FILENO);
            close(nLog);
            io.m_err << VexoCuaLogStamp() << "process " << getpid() << " holds the login of "
                     << o.m_login.m_strGroup
                     << (o.m_login.m_strUser.empty() ? "" : "/" + o.m_login.m_strUser) << '\n';
            io.m_err.flush();
        } else if (nNull >= 0) {
            // Without a log the messages are dropped, so that the holder does not keep the
            // caller's error stream open.
            dup2(nNull, STDERR_FILENO);
        }
        // m_nChild keeps its -1, which tells the loop that there is no command to wait for.
        CVexoCuaHoldSettings settings;
        settings.m_nCheckSeconds = o.m_login.m_nCheckSeconds;
        const int nExit = VexoCuaHold(settings, MakeOps(io, outcome.m_bCache), server, io.m_err);
        io.m_out.flush();
        _exit(nExit);
    }
    // The parent's own copy of the write end has to go too, or read would never return 0.
    close(aReport[1]);
    std::string strReport;
    char buf[512];
    for (;;) {
        // The report may arrive in pieces, so it is collected until the end of the pipe; a read
        // interrupted by a signal is simply repeated.
        const ssize_t n = read(aReport[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        strReport.append(buf, static_cast<size_t>(n));
    }
    close(aReport[0]);
    if (!strReport.empty() && strReport.back() == '\n') strReport.pop_back();
    if (strReport.rfind("ok ", 0) != 0) {
        // The holder ended: collect it, and tell what it said.
        int nStatus = 0;
        // Waited for only on failure, when the child ends by itself. After a success it lives on
        // and the parent must not wait.
        waitpid(pid, &nStatus, 0);
        // Nothing in the pipe means that the child died, for example by a signal, before it
        // reached its report.
        if (strReport.empty()) {
            return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE,
                               "the login holder ended before it could log in");
        }
        // 9 is the length of "reported ", so "reported 3" gives the exit status 3.
        if (strReport.rfind("reported ", 0) == 0) return atoi(strReport.c_str() + 9);
        return VexoCuaReport(io.m_err, VexoCuaErrorFromReply(strReport));
    }
    const size_t nTab = strReport.find('\t');
    // For "ok 4711\t1" the tab is at 7, so four characters from position 3 give 4711, and the "1"
    // behind the tab means a login from the cache.
    const long nHolder = atol(strReport.substr(3, nTab - 3).c_str());
    const bool bCache = nTab != std::string::npos && strReport.substr(nTab + 1) == "1";
    // An SSO login names no user on the command line: the session's record does.
    std::string strUser = o.m_login.m_strUser;
    if (strUser.empty()) VexoCuaSessionLogin(&strUser);
    if (o.m_bJson) {
        nlohmann::json doc = {{"Group", o.m_login.m_strGroup},
                              {"UserName", strUser},
                              {"HolderPid", nHolder},
                              {"CacheLogin", bCache}};
        VexoCuaPrintJson(io.m_out, doc);
    } else {
        io.m_out << "Logged in to " << o.m_login.m_strGroup
                 << (strUser.empty() ? "" : " as " + strUser)
                 << (bCache ? " from the login cache" : "") << "; process " << nHolder
                 << " holds the login until `vexocua logout`.\n";
    }
    return VEXOCUA_EXIT_OK;
}

// The command learns whose login it runs under (VEXOCUA_LOGIN=group/user);
// a shell started for the login also says so, as nothing else would.
void TellTheCommand(bool bShell, CVexoCuaIO& io) {
    // Has to run before VexoCuaSpawn: the variable is set in this process and the command inherits
    // it. Without a session record nothing is set or printed.
    std::string strUser, strGroup;
    if (!VexoCuaSessionLogin(&strUser, &strGroup)) return;
    setenv("VEXOCUA_LOGIN", (strGroup + "/" + strUser).c_str(), 1);
    if (bShell) {
        io.m_err << "vexocua: logged in to " << strGroup << " as " << strUser
                 << "; leave this shell to log out\n";
    }
}

}  // namespace

// Checks the options, refuses a second login, reads the secrets and only then contacts the
// service. In the foreground it starts the command and stays as its holder, so it returns when the
// login ends, with the command's status. With --background a child does the holding and this
// returns at once.
int VexoCuaLogin(const CVexoCuaOptions& given, CVexoCuaIO& io) {
    if (given.m_login.m_sso.m_bSso && !given.m_login.m_strSamlResponseFile.empty()) {
        return VexoCuaUsage(io,
                            "--sso and --saml-response are two ways of the same login: give one");
    }
    const bool bSaml = !given.m_login.m_strSamlResponseFile.empty() || given.m_login.m_sso.m_bSso;
    // A copy, so that defaults can be filled in; the checks from here on use it and so see
    // defaults as if they had been typed.
    CVexoCuaOptions o = given;
    int nDefaultsExit = 0;
    if (!VexoCuaLoginDefaults(o, bSaml, io, nDefaultsExit)) return nDefaultsExit;
    if (bSaml && (!o.m_login.m_strUser.empty() || o.m_login.m_bChangePassword ||
                  !o.m_login.m_password.m_strFile.empty() || o.m_login.m_password.m_bStdin)) {
        return VexoCuaUsage(io, "single sign-on takes no user name and no password");
    }
    if (!bSaml && o.m_login.m_strUser.empty()) {
        return VexoCuaUsage(io,
                            "give the user name with -u USER (or --sso, or --saml-response FILE)");
    }
    if (!o.m_login.m_strIdpCertFile.empty() && !(bSaml && o.m_login.m_bOffline)) {
        return VexoCuaUsage(io, "--idp-cert goes with --saml-response (or --sso) and --offline");
    }
    if (bSaml && o.m_login.m_bOffline && o.m_login.m_strIdpCertFile.empty()) {
        // The SSO cache checks a fresh response against the provider's certificate.
        return VexoCuaUsage(io,
                            "--offline with --saml-response needs --idp-cert FILE, the "
                            "identity provider's certificate");
    }
    if (o.m_login.m_bChangePassword && o.m_login.m_bOffline) {
        return VexoCuaUsage(io, "--change-password needs the service; it cannot go with --offline");
    }
    // ReadLoginInput reads a new password only with that flag, so without this check the option
    // would be dropped silently.
    if (!o.m_login.m_bChangePassword &&
        (!o.m_login.m_newPassword.m_strFile.empty() || o.m_login.m_newPassword.m_bStdin)) {
        return VexoCuaUsage(io, "a new password goes with --change-password");
    }
    if (o.m_login.m_bBackground && !o.m_login.m_rcCommand.empty()) {
        return VexoCuaUsage(io, "--background runs no command");
    }
    std::string strUser, strGroup;
    // Stands before ReadLoginInput, so nobody types a password for a login that cannot be made.
    if (VexoCuaSessionLogin(&strUser, &strGroup)) {
        // A second login would reach the service and then fail to take the
        // session's records, leaving a login at the service that nobody holds.
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED,
                           "this session is already logged in (" + strUser + ", " + strGroup +
                               "): `vexocua logout` first");
    }
    CLoginInput in;
    int nExit = 0;
    if (!ReadLoginInput(o, io, in, nExit)) return nExit;
    if (o.m_login.m_bBackground) return LoginInBackground(o, in, io);

    std::vector<std::string> rcCommand = o.m_login.m_rcCommand;
    if (rcCommand.empty()) {
        const char* lpShell = getenv("SHELL");
        rcCommand.push_back(lpShell && *lpShell ? lpShell : "/bin/sh");
    }
    std::string strError;
    // From here SIGINT and the other signals are noted instead of ending the process. One that
    // comes during DoLogin is picked up below, so that a login just made is still ended.
    if (!VexoCuaPrepareSignals(strError))
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
    const CLoginOutcome outcome = DoLogin(o, in, io, VexoCuaCanAsk(io));
    // This process now waits as long as the command runs, and the secrets should not stay in
    // memory that long.
    in.Wipe();
    const int nLoginExit = ReportOutcome(outcome, io);
    if (nLoginExit != VEXOCUA_EXIT_OK) return nLoginExit;
    // Interrupted while the service was being asked: end the login at once
    // instead of starting the command.
    const int nSignal = VexoCuaTakeTerminationSignal();
    if (nSignal != 0) {
        const CVexoCuaError result = LogoutHere(io);
        if (result.m_nExit != VEXOCUA_EXIT_OK) VexoCuaReport(io.m_err, result);
        // The status a shell gives for a signal: 130 for SIGINT (2), 143 for SIGTERM (15). A
        // failed logout is printed but does not change it.
        return 128 + nSignal;
    }

    TellTheCommand(o.m_login.m_rcCommand.empty(), io);
    CVexoCuaControlServer server;
    // Opened before the command starts, so that the command itself can already run `vexocua
    // logout`.
    OpenServer(server, io.m_err);
    pid_t nChild = -1;
    int nSpawnExit = 0;
    // Brings this process's text out ahead of the command's own output.
    io.m_out.flush();
    io.m_err.flush();
    if (!VexoCuaSpawn(rcCommand, nChild, nSpawnExit, strError)) {
        io.m_err << "vexocua: " << strError << '\n';
        // No hold loop will run, so the login is ended here. The status stays that of the failed
        // start, 126 or 127, even if the logout fails too.
        const CVexoCuaError result = LogoutHere(io);
        if (result.m_nExit != VEXOCUA_EXIT_OK) VexoCuaReport(io.m_err, result);
        return nSpawnExit;
    }
    CVexoCuaHoldSettings settings;
    settings.m_nChild = nChild;
    settings.m_nCheckSeconds = o.m_login.m_nCheckSeconds;
    return VexoCuaHold(settings, MakeOps(io, outcome.m_bCache), server, io.m_err);
}

// Asks the session's holder first, as it can end the login and release the records. Only when no
// holder listens does this process log out at the service directly.
int VexoCuaLogout(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::string strReply, strError;
    bool bNoHolder = false;
    // The records go whatever the service says: unreached, it keeps only a
    // session that its time-out ends.
    auto endedOffline = [&io](const CVexoCuaError& result) {
        io.m_err << "vexocua: the login of this session ended; the service could not be told ("
                 << result.m_strCode << "), its session ends with its time-out\n";
        return VEXOCUA_EXIT_OK;
    };
    // True means only that a reply came back; whether the logout worked is inside it.
    if (VexoCuaAskHolder(VexoCuaControlSocketPath(), "logout", strReply, bNoHolder, strError)) {
        const CVexoCuaError result = VexoCuaErrorFromReply(strReply);
        if (result.m_nExit == VEXOCUA_EXIT_UNREACHABLE) return endedOffline(result);
        if (result.m_nExit != VEXOCUA_EXIT_OK) return VexoCuaReport(io.m_err, result);
        return VEXOCUA_EXIT_OK;
    }
    // A holder is there but the exchange failed. It still has the login, so this stops with the
    // error and does not log out behind its back.
    if (!bNoHolder) return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
    // No holder of ours: the login belongs to some other program of the
    // session. Ending it at the service is what this process can do; the
    // records stay until their holder lets them go.
    if (!VexoCuaSessionLogin()) {
        return VexoCuaReport(io.m_err, CVexoCuaError{VEXOCUA_EVX110, VEXOCUA_MSG_NOT_LOGGED_IN,
                                                     VEXOCUA_EXIT_NOT_LOGGED_IN});
    }
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) return nExit;
    VexoCuaClearLibraryError();
    // As in LogoutHere, a failure without a recorded error counts as done. Unlike there, a
    // recorded "not logged in" is reported.
    if (!pLogin->Logout()) {
        bool bRecorded = false;
        const CVexoCuaError error = VexoCuaLastLibraryError(&bRecorded);
        if (bRecorded && error.m_nExit == VEXOCUA_EXIT_UNREACHABLE) return endedOffline(error);
        if (bRecorded) return VexoCuaReport(io.m_err, error);
    }
    (void)o;
    return VEXOCUA_EXIT_OK;
}

int VexoCuaLogoutUser(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) return nExit;
    std::string strUser;
    // LogoutByForce takes a name. A key is resolved to one through the group's list; other text is
    // passed on without a lookup.
    if (!VexoCuaUserNameOf(o.m_logoutUser.m_strUser, strUser, io, nExit)) return nExit;
    if (!pLogin->LogoutByForce(VexoCuaFromUtf8(strUser))) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    return VEXOCUA_EXIT_OK;
}

namespace {

// Used in place of the encryption keys themselves, whose bytes appear in neither form of the
// output.
std::string KeyState(BOOL bHasKey) {
    return bHasKey ? "present" : "none";
}

}  // namespace

// Gathers all values before printing any, so a failed question to the service leaves no
// half-written output.
int VexoCuaWhoami(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGINUSERINFO, "CVexoCUALoginUserInfo1", pInfo, io, nExit))
        return nExit;
    if (!pInfo->Initialize()) return VexoCuaReportLibraryError(io.m_err);
    if (!pInfo->IsLogin()) {
        // A script gets its JSON answer on the output stream, while the error line and the
        // non-zero status follow as in text mode.
        if (o.m_bJson) VexoCuaPrintJson(io.m_out, {{"LoggedIn", false}});
        return VexoCuaReport(io.m_err, CVexoCuaError{VEXOCUA_EVX110, VEXOCUA_MSG_NOT_LOGGED_IN,
                                                     VEXOCUA_EXIT_NOT_LOGGED_IN});
    }
    CString strGroupKey, strGroup, strGroupDisplay, strUser, strUserDisplay, strUserKey,
        strLoginKey;
    // The results of these getters are not tested: a text that is not set shows as empty, and a
    // number or kind that is not set shows the starting value given to it below.
    pInfo->GetGroupKeyName(strGroupKey);
    pInfo->GetGroupName(strGroup);
    pInfo->GetGroupDisplayName(strGroupDisplay);
    pInfo->GetUserName(strUser);
    pInfo->GetUserDisplayName(strUserDisplay);
    pInfo->GetUserKeyName(strUserKey);
    pInfo->GetLoginKey(strLoginKey);
    CStringArray rcWorkgroups;
    pInfo->GetWorkgroupKeyNameList(rcWorkgroups);
    int nValidDays = 0;
    pInfo->GetPasswordValidDays(nValidDays);
    CUA_USERAUTORITY_TYPE nAuthority = CUA_USERAUTORITY_GENERAL;
    pInfo->GetUserAuthorityType(nAuthority);
    CUA_DATAACCESS_AUTHORITY nDataAccess = CUA_DATAACCESS_LIMITED;
    pInfo->GetDataAccessAuthority(nDataAccess);
    CCommBpEncryptionKey key, productKey;
    // Only whether each key can be had is used later.
    const BOOL bKey = pInfo->GetEncryptionKey(key);
    const BOOL bProductKey = pInfo->GetOrmeliEncryptionKey(productKey);
    const BOOL bCache = pInfo->IsCacheLogin();
    const BOOL bAllData = pInfo->CanAccessToAllData();

    std::string strServiceDataAccess;
    // The value above comes from the login's information, this one from the service, so the two
    // can differ and are shown separately.
    if (o.m_whoami.m_bService) {
        CLPComm<CVexoCUAUserInfo1> pUser;
        if (!VexoCuaCreate(CIDCUA_USERINFO, "CVexoCUAUserInfo1", pUser, io, nExit)) return nExit;
        CUA_DATAACCESS_AUTHORITY nServiceAccess = CUA_DATAACCESS_LIMITED;
        if (!pUser->GetDataAccessAuthority(nServiceAccess)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        strServiceDataAccess = VexoCuaDataAccessName(nServiceAccess);
    }
    const std::vector<std::string> rcWg = VexoCuaFromStringArray(rcWorkgroups);
    if (o.m_bJson) {
        nlohmann::json doc = {{"LoggedIn", true},
                              {"GroupKeyName", VexoCuaToUtf8(strGroupKey)},
                              {"GroupName", VexoCuaToUtf8(strGroup)},
                              {"GroupDisplayName", VexoCuaToUtf8(strGroupDisplay)},
                              {"UserName", VexoCuaToUtf8(strUser)},
                              {"UserDisplayName", VexoCuaToUtf8(strUserDisplay)},
                              {"UserKeyName", VexoCuaToUtf8(strUserKey)},
                              {"LoginKey", VexoCuaToUtf8(strLoginKey)},
                              {"WorkgroupKeyNames", rcWg},
                              {"PasswordValidDays", nValidDays},
                              {"PasswordValidDaysName", VexoCuaValidDaysText(nValidDays)},
                              {"UserAuthorityType", VexoCuaAuthorityName(nAuthority)},
                              {"DataAccessAuthority", VexoCuaDataAccessName(nDataAccess)},
                              {"EncryptionKey", bKey != FALSE},
                              {"OrmeliEncryptionKey", bProductKey != FALSE},
                              {"CacheLogin", bCache != FALSE},
                              {"CanAccessToAllData", bAllData != FALSE}};
        if (o.m_whoami.m_bService) doc["ServiceDataAccessAuthority"] = strServiceDataAccess;
        VexoCuaPrintJson(io.m_out, doc);
        return VEXOCUA_EXIT_OK;
    }
    std::string strWg;
    // The separator goes before each item but the first: A and B give "A, B", and no workgroups
    // give an empty text.
    for (const auto& s : rcWg) strWg += (strWg.empty() ? "" : ", ") + s;
    CVexoCuaFields fields;
    fields.Add("User", VexoCuaToUtf8(strUser));
    fields.Add("Display name", VexoCuaToUtf8(strUserDisplay));
    fields.Add("User key", VexoCuaToUtf8(strUserKey));
    fields.Add("Group", VexoCuaToUtf8(strGroup));
    fields.Add("Group display name", VexoCuaToUtf8(strGroupDisplay));
    fields.Add("Group key", VexoCuaToUtf8(strGroupKey));
    fields.Add("Authority", VexoCuaAuthorityName(nAuthority));
    fields.Add("Data access", VexoCuaDataAccessName(nDataAccess));
    if (o.m_whoami.m_bService) fields.Add("Data access (service)", strServiceDataAccess);
    fields.Add("All data", VexoCuaYesNo(bAllData));
    fields.Add("Workgroups", strWg);
    fields.Add("Password valid days", VexoCuaValidDaysText(nValidDays));
    fields.Add("Cache login", VexoCuaYesNo(bCache));
    fields.Add("Login key", VexoCuaToUtf8(strLoginKey));
    fields.Add("Encryption key", KeyState(bKey));
    fields.Add("Product encryption key", KeyState(bProductKey));
    fields.Print(io.m_out);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaProxy(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    // Serves only to find out whether there is a login; its content is not used and is wiped on
    // both ways out of the test.
    CString strInfo;
    // A login from the cache has no authentication settings; it is still a login.
    if (!VexoCUAGetAuthenticationInfo(strInfo) && !VexoCuaSessionLogin()) {
        strInfo.Wipe();
        return VexoCuaReport(io.m_err, CVexoCuaError{VEXOCUA_EVX110, VEXOCUA_MSG_NOT_LOGGED_IN,
                                                     VEXOCUA_EXIT_NOT_LOGGED_IN});
    }
    strInfo.Wipe();
    CLPComm<CVexoCUAAuthenticationInfo1> pInfo;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_AUTHENTICATIONINFO, "CVexoCUAAuthenticationInfo1", pInfo, io, nExit))
        return nExit;
    VexoCuaClearLibraryError();
    if (!pInfo->Initialize()) return VexoCuaReportLibraryError(io.m_err);
    CString strAddress, strDomain, strUser, strPassword;
    pInfo->GetProxyAddress(strAddress);
    pInfo->GetProxyDomain(strDomain);
    pInfo->GetProxyUserName(strUser);
    pInfo->GetProxyPassword(strPassword);
    std::string strShownPassword;
    if (o.m_proxy.m_bShowPassword) {
        strShownPassword = VexoCuaToUtf8(strPassword);
    } else if (!strPassword.IsEmpty()) {
        // Eight stars whatever the length, so the output shows that a password is set but not how
        // long it is.
        strShownPassword = "********";
    }
    strPassword.Wipe();
    if (o.m_bJson) {
        nlohmann::json doc = {{"ProxyAddress", VexoCuaToUtf8(strAddress)},
                              {"ProxyDomain", VexoCuaToUtf8(strDomain)},
                              {"ProxyUserName", VexoCuaToUtf8(strUser)},
                              {"ProxyPassword", strShownPassword}};
        VexoCuaPrintJson(io.m_out, doc);
    } else {
        CVexoCuaFields fields;
        fields.Add("Proxy", strAddress.IsEmpty() ? "(none)" : VexoCuaToUtf8(strAddress));
        fields.Add("Domain", VexoCuaToUtf8(strDomain));
        fields.Add("User", VexoCuaToUtf8(strUser));
        fields.Add("Password", strShownPassword);
        fields.Print(io.m_out);
    }
    VexoCuaWipe(strShownPassword);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaStatus(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    CLPComm<CVexoCUALogin1> pLogin;
    int nExit = 0;
    if (!VexoCuaCreate(CIDCUA_LOGIN, "CVexoCUALogin1", pLogin, io, nExit)) return nExit;
    // A kind the service does not name is left as it was: -1 shows it.
    CUA_TIMEOUT_TYPE nType = static_cast<CUA_TIMEOUT_TYPE>(-1);
    long nMinutes = 0;
    if (!pLogin->IsLogin(nType, nMinutes)) return VexoCuaReportLibraryError(io.m_err);
    // Still -1 when the service named no kind; JSON then shows null, and the text form adds no
    // remark.
    const int nKind = static_cast<int>(nType);
    // Minutes alone make the reader do the sum; the local clock time does not.
    const COleDateTime expires(static_cast<double>(COleDateTime::GetCurrentTime()) +
                               static_cast<double>(nMinutes) / (24.0 * 60.0));
    // The minutes were added as a part of a day: 90 minutes are 90 / 1440 = 0.0625. The cut keeps
    // at most 16 characters, the length of "YYYY-MM-DD hh:mm".
    const std::string strExpires = VexoCuaToUtf8(expires.Format()).substr(0, 16);
    if (o.m_bJson) {
        nlohmann::json doc = {
            {"LoggedIn", true},
            {"TimeoutType", nKind < 0 ? nlohmann::json(nullptr) : nlohmann::json(nKind)},
            {"TimeoutTypeName", VexoCuaTimeoutKindName(nKind)},
            {"TimeoutMinutes", nMinutes},
            {"Expires", strExpires}};
        VexoCuaPrintJson(io.m_out, doc);
    } else {
        CVexoCuaFields fields;
        fields.Add("Logged in", "yes");
        fields.Add("Time-out kind", std::string(VexoCuaTimeoutKindName(nKind)) +
                                        (nKind == 0   ? " (the idle time-out comes first)"
                                         : nKind == 1 ? " (the absolute time-out comes first)"
                                                      : ""));
        fields.Add("Time-out minutes", std::to_string(nMinutes));
        fields.Add("Expires", strExpires + " (local time)");
        fields.Print(io.m_out);
    }
    return VEXOCUA_EXIT_OK;
}

// The login is tested first, so nobody is asked for passwords in vain.
int VexoCuaPasswd(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    if (!VexoCuaSessionLogin()) {
        return VexoCuaReport(io.m_err, CVexoCuaError{VEXOCUA_EVX110, VEXOCUA_MSG_NOT_LOGGED_IN,
                                                     VEXOCUA_EXIT_NOT_LOGGED_IN});
    }
    CString strOld, strNew;
    int nExit = 0;
    // The order decides which line of standard input is which: the current password first, the new
    // one after it. If the first cannot be read, the second is not asked for.
    if (!VexoCuaGetSecret(o.m_passwd.m_oldPassword, "Current password: ", false, io, strOld,
                          nExit) ||
        !VexoCuaGetSecret(o.m_passwd.m_newPassword, "New password: ", true, io, strNew, nExit)) {
        strOld.Wipe();
        return nExit;
    }
    VexoCuaForgetStdinSecrets();
    CLPComm<CVexoCUAUserInfoChange1> pChange;
    bool bOk = false;
    if (VexoCuaCreate(CIDCUA_USERINFOCHANGE, "CVexoCUAUserInfoChange1", pChange, io, nExit)) {
        // The callback may run again with a newly typed password, always with the same current
        // one, so strOld must stay intact until this returns.
        bOk = VexoCuaSetNewPassword(
            o.m_passwd.m_newPassword, io, strNew,
            [&](const CString& strTry) { return pChange->SetPassword(strOld, strTry); }, nExit);
        // A status other than 0 was set while asking for the password and is kept; with 0 the
        // refusal came from the library and still has to be printed.
        if (!bOk && nExit == 0) nExit = VexoCuaReportLibraryError(io.m_err);
    }
    // Stands before the return on failure, so both passwords are wiped even when the component
    // could not be created.
    strOld.Wipe();
    strNew.Wipe();
    if (!bOk) return nExit;
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, {{"Done", true}});
    } else {
        io.m_out << "password changed\n";
    }
    return VEXOCUA_EXIT_OK;
}
