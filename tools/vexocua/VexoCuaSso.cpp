/*
 * Lets a login fetch a SAML response through the user's browser. The options fill a settings
 * struct that the browser login later reads. That login looks up the group's identity provider,
 * opens a local listener, builds a request naming the listener's address, shows or opens the
 * resulting URL, and waits until a matching answer arrives or the deadline passes. The order
 * matters, because the request can only be built once the listener has its port. Separately, a
 * small per-user file of hashes tells whether a given response has been recorded before.
 */
#include "VexoCuaSso.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "OccapSaml.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCuaAcsListener.h"
#include "VexoCuaCommon.h"
#include "VexoCuaSsoRequest.h"

// CLI11 keeps references to the fields of sso, so sso must outlive the parsing of pLogin.
// capture_default_str reads the fields as they stand now, so defaults have to be in place before
// this call. Where an environment name is given, it applies only if the option is absent from the
// command line.
void VexoCuaAddSsoOptions(CLI::App* pLogin, CVexoCuaSsoOptions& sso) {
    const std::string strGroup = "Single sign-on in the browser";
    pLogin
        ->add_flag("--sso", sso.m_bSso,
                   "Log in by single sign-on: open the identity provider's page in the browser "
                   "and take its answer on 127.0.0.1")
        ->group(strGroup);
    pLogin
        ->add_flag("--no-browser", sso.m_bNoBrowser,
                   "With --sso: print the address to open instead of starting a browser")
        ->group(strGroup);
    pLogin
        ->add_option("--acs-port", sso.m_nAcsPort,
                     "With --sso: the port of http://127.0.0.1:PORT/acs, as registered at the "
                     "identity provider (0: any free port)")
        ->envname("VEXOCUA_ACS_PORT")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535))
        ->type_name("PORT")
        ->group(strGroup);
    pLogin
        ->add_option("--sp-entity-id", sso.m_strSpEntityId,
                     "With --sso: the service's SAML entity id (its entity_id setting)")
        ->envname("VEXOCUA_SP_ENTITY_ID")
        ->capture_default_str()
        ->type_name("ID")
        ->group(strGroup);
    pLogin
        ->add_option("--browser", sso.m_strBrowser,
                     "With --sso: the command that opens the address, given as its last argument")
        ->envname("VEXOCUA_BROWSER")
        ->capture_default_str()
        ->type_name("COMMAND")
        ->group(strGroup);
    pLogin
        ->add_option("--sso-timeout", sso.m_nTimeoutSeconds,
                     "With --sso: seconds to wait for the identity provider's answer")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600))
        ->type_name("SECONDS")
        ->group(strGroup);
}

namespace {

// Starts the browser without waiting for it: a browser may run for hours.
// The command is the user's own setting, read by the shell; the URL is its
// last argument. Its output would only clutter the terminal.
bool StartBrowser(const std::string& strCommand, const std::string& strUrl) {
    // Forks twice: the first child exits at once, so the wait below is short and the browser is
    // never left as a zombie of this process. True means only that the first fork worked; a
    // command that fails later goes unreported, which is why the caller prints the address as
    // well.
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The grandchild runs the command, so nothing of it remains our child.
        if (fork() != 0) _exit(0);
        // A session of its own detaches the browser from the terminal, so Ctrl-C during the wait
        // does not end it.
        setsid();
        const int nNull = open("/dev/null", O_RDWR);
        if (nNull >= 0) {
            dup2(nNull, STDIN_FILENO);
            dup2(nNull, STDOUT_FILENO);
            dup2(nNull, STDERR_FILENO);
        }
        // The URL travels as a positional parameter, not as script text, so the shell does not
        // interpret characters such as & in it. With the command "opener --new" the script is
        // opener --new "$1", where the second "sh" fills $0 and the URL fills $1.
        const std::string strScript = strCommand + " \"$1\"";
        execl("/bin/sh", "sh", "-c", strScript.c_str(), "sh", strUrl.c_str(), nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which must run or be flushed only there.
        _exit(127);
    }
    int nStatus = 0;
    // A signal can interrupt the wait, so it is retried; otherwise the first child could stay
    // unreaped.
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Returns 64 lowercase hex digits, or an empty string if the digest fails. The high half of each
// byte comes first: 0x3a gives "3a".
std::string Sha256Hex(const std::string& strText) {
    unsigned char aDigest[EVP_MAX_MD_SIZE];
    unsigned int nLen = 0;
    if (EVP_Digest(strText.data(), strText.size(), aDigest, &nLen, EVP_sha256(), nullptr) != 1)
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < nLen; ++i) {
        hex += kHex[aDigest[i] >> 4];
        hex += kHex[aDigest[i] & 15];
    }
    return hex;
}

std::string StateDir() {
    // A relative XDG_STATE_HOME is ignored in favour of HOME, so the file's place does not depend
    // on the working directory. Empty means that no place is known.
    if (const char* p = std::getenv("XDG_STATE_HOME"); p && *p == '/') return std::string(p);
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state";
    return "";
}

}  // namespace

// Tests and records in one step: the hash is added even when it was already there, so a second
// call with the same text finds the first call's entry. False also covers the cases where no hash,
// directory or file could be had, so a storage problem does not block a login. Only the hash is
// stored, not the response.
bool VexoCuaSsoSentBefore(const std::string& strSaml) {
    const std::string strHash = Sha256Hex(strSaml);
    const std::string strBase = StateDir();
    if (strHash.empty() || strBase.empty()) return false;
    mkdir(strBase.c_str(), 0700);
    const std::string strDir = strBase + "/vexocua";
    mkdir(strDir.c_str(), 0700);
    const int fd = open((strDir + "/sso-sent").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The exclusive lock spans reading and rewriting, so two processes sending the same response
    // cannot both miss each other's entry. The file is rewritten in place because the lock belongs
    // to this open file; closing fd releases it.
    flock(fd, LOCK_EX);
    std::string strOld;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) strOld.append(buf, n);
    // A day covers any response's validity; the last thousand are plenty.
    const long long tNow = static_cast<long long>(std::time(nullptr));
    std::vector<std::string> rcKeep;
    bool bSeen = false;
    std::istringstream in(strOld);
    for (std::string strLine; std::getline(in, strLine);) {
        // Each line is "time hash". Malformed lines and those more than 86400 seconds from now,
        // either way, are dropped and cannot count as seen: at time 1000000 an entry from 913600
        // stays and one from 913599 goes.
        std::istringstream fields(strLine);
        long long t = 0;
        std::string h;
        if (!(fields >> t >> h) || t < tNow - 86400 || t > tNow + 86400) continue;
        if (h == strHash) bSeen = true;
        rcKeep.push_back(strLine);
    }
    // Leaves room for the new entry, so the file holds at most 1000: of 1200 kept lines the oldest
    // 201 go, 999 remain, and the new one follows.
    if (rcKeep.size() >= 1000) rcKeep.erase(rcKeep.begin(), rcKeep.end() - 999);
    rcKeep.push_back(std::to_string(tNow) + " " + strHash);
    std::string strNew;
    for (const auto& s : rcKeep) strNew += s + "\n";
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
        (void)!write(fd, strNew.data(), strNew.size());
    }
    close(fd);
    return bSeen;
}

// Returns true with the response in strSaml, or false with the failure reported and its exit code
// passed back in nExit. Blocks for up to the configured timeout.
bool VexoCuaSsoBrowserResponse(const CVexoCuaOptions& o, const CString& strProxy,
                               const CString& strProxyUser, const CString& strProxyPassword,
                               const CString& strProxyDomain, CVexoCuaIO& io, CString& strSaml,
                               int& nExit) {
    const CVexoCuaSsoOptions& sso = o.m_login.m_sso;
    const std::string& strGroup = o.m_login.m_strGroup;
    CLPComm<CVexoCUAGroupSSOSettings1> pSettings;
    if (!VexoCuaCreate(CIDCUA_GROUPSSOSETTINGS, "CVexoCUAGroupSSOSettings1", pSettings, io, nExit))
        return false;
    CVexoCUAIdpData idp;
    // Cleared first so that a failure report concerns this lookup, not an earlier call.
    VexoCuaClearLibraryError();
    if (!pSettings->GetSSOSettingsByGroupName(VexoCuaFromUtf8(strGroup), idp, strProxy,
                                              strProxyUser, strProxyPassword, strProxyDomain)) {
        nExit = VexoCuaReportLibraryError(io.m_err);
        return false;
    }
    const std::string strIdpUrl = VexoCuaToUtf8(idp.Url);
    if (!idp.UseSSO || strIdpUrl.empty()) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED,
                            "the group " + strGroup + " does not log in by single sign-on");
        return false;
    }
    // The service stores https addresses only; anything else is not its IdP.
    if (strIdpUrl.rfind("https://", 0) != 0) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED,
                            "the group's identity provider address is not https: " + strIdpUrl);
        return false;
    }

    CVexoCuaAcsListener listener;
    std::string strError;
    // Must precede the request, which carries AcsUrl(). With port 0 the number is known only after
    // opening, so later code asks the listener for it, not the options.
    if (!listener.Open(sso.m_nAcsPort, strError)) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE,
                            strError +
                                "; choose another port with --acs-port (the one "
                                "registered at the identity provider)");
        return false;
    }
    CVexoCuaAuthnRequest request;
    if (!VexoCuaMakeAuthnRequest(strIdpUrl, sso.m_strSpEntityId, listener.AcsUrl(), request,
                                 strError)) {
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
        return false;
    }
    if (sso.m_bNoBrowser) {
        io.m_err << VexoCuaSshForwardHint(std::getenv("SSH_CONNECTION"), listener.Port());
        io.m_err << "vexocua: open this address in a browser to log in to " << strGroup
                 << " (waiting " << sso.m_nTimeoutSeconds << " seconds):\n  " << request.m_strUrl
                 << "\n";
    } else {
        io.m_err << "vexocua: opening the identity provider's page in the browser (waiting "
                 << sso.m_nTimeoutSeconds << " seconds); if none opens, open this address:\n  "
                 << request.m_strUrl << "\n";
        // Flushed before the launch so that the address is already visible if the browser is slow
        // or fails to start.
        io.m_err.flush();
        if (!StartBrowser(sso.m_strBrowser, request.m_strUrl))
            io.m_err << "vexocua: cannot start " << sso.m_strBrowser << "\n";
    }
    io.m_err.flush();

    // Only an answer to this very request is taken: the browser might deliver
    // one that another login (an older tab) asked for.
    auto check = [&request](const std::string& strResponse) -> std::string {
        std::string strInResponseTo;
        const COccapSamlStatus status = OccapReadSamlInResponseTo(strResponse, strInResponseTo);
        if (status == "EOWCC_INVALID_SAML_RESPONSE_DATA")
            return "the SAMLResponse posted is not a SAML response";
        if (!status.Ok()) return "the SAML response names two different requests";
        if (strInResponseTo.empty())
            return "the SAML response answers no request (sent unasked by the identity "
                   "provider), not the one of this login";
        // The foreign id comes from the posted data, so at most 80 characters of it reach the
        // message.
        if (strInResponseTo != request.m_strId)
            return "the SAML response answers another request (" + strInResponseTo.substr(0, 80) +
                   "), not the one of this login (" + request.m_strId + ")";
        return "";
    };
    std::string strResponse;
    // The steady clock keeps the timeout right when the system time is changed. Counting starts
    // after the browser launch.
    const auto tDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(sso.m_nTimeoutSeconds);
    if (!listener.Wait(request.m_strRelayState, tDeadline, check, io.m_err, strResponse,
                       strError)) {
        // Wait reports a timeout and a refusal alike as false, so the clock decides which message
        // the user gets.
        if (std::chrono::steady_clock::now() >= tDeadline)
            strError = "no answer from the identity provider within " +
                       std::to_string(sso.m_nTimeoutSeconds) +
                       " seconds; log in again (--sso-timeout SECONDS waits longer)";
        else
            strError = "refused the identity provider's answer: " + strError;
        nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED, strError);
        return false;
    }
    strSaml = CString(strResponse);
    // The local copy is wiped once strSaml holds the response; from here that string is the
    // caller's to look after.
    VexoCuaWipe(strResponse);
    return true;
}

// Returns an empty string outside an SSH session. SSH_CONNECTION lists client address, client
// port, server address and server port, so the third field is the host to connect back to.
std::string VexoCuaSshForwardHint(const char* lpSshConnection, int nAcsPort) {
    if (!lpSshConnection || !*lpSshConnection) return "";
    std::istringstream fields(lpSshConnection);
    std::string strClient, strClientPort, strServer;
    fields >> strClient >> strClientPort >> strServer;
    if (strServer.empty()) strServer = "THIS-HOST";
    if (strServer.find(':') != std::string::npos) strServer = "[" + strServer + "]";
    const std::string strPort = std::to_string(nAcsPort);
    return "vexocua: this is an SSH session: the identity provider's answer must reach "
           "127.0.0.1:" +
           strPort +
           " on this machine. On the computer with the browser, forward the port first:\n  "
           "ssh -L " +
           strPort + ":127.0.0.1:" + strPort + " " + strServer + "\n";
}
