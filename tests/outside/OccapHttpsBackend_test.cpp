// The HTTPS client: settings, the authentication information text, dates, the
// transport with its failure codes against a local TLS server and tinyproxy,
// and the backend against a scripted protocol server and the real vexo-authd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <strings.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "CommTDC.h"
#include "OccapClient.h"
#include "OccapDeviceProof.h"
#include "OccapHttpsCodec.h"
#include "OccapUnconfiguredBackend.h"
#include "OccapHttpsSettings.h"
#include "OccapHttpsTransport.h"
#include "VexoAfxCodePage.h"
#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUALoopback.h"
#include "VexoCUATestSupport.h"

#ifdef OCCAP_TEST_HAVE_AUTHD
#include "VexoAuthdHarness.h"
#endif

// Runs the HTTPS client against real loopback peers and checks both ends of a call. Transport and
// backend tests build settings with TestSettings, start a server or proxy object, make the call,
// then compare the error code, the returned values and what the peer recorded. CTlsServer stores a
// request before its handler answers, so Seen() already holds it once the client has its reply.
// Code strings from CodeOf let success and failure share one table. A login's authentication text
// is what carries address, token and proxy into later backend calls. Peers own threads or child
// processes that their destructors end, so whatever a handler refers to must be declared before
// its server.
extern char** environ;

using json = nlohmann::json;
using ::testing::HasSubstr;

namespace {

using vexocua::testkit::AcceptsOnLoopback;
using vexocua::testkit::FreeLoopbackPort;
using vexocua::testkit::ReadFile;
using vexocua::testkit::WriteFile;

// Expected texts in the tests are UTF-8 literals while OccomString holds UTF-16, so comparisons go
// through this function and U() makes the opposite trip for arguments.
std::string Utf8(const OccomString& s) {
    return AfxUnicodeToUtf8(s.Value());
}
OccomString U(const std::string& s) {
    return OccomString(AfxUtf8ToUnicode(s));
}

// The code of the OccomException that fn throws; "(none)" when it returns and
// "(other: ...)" for any other exception.
std::string CodeOf(const std::function<void()>& fn, std::string* pMessage = nullptr) {
    // The handler for OccomException stands first because a std::exception clause ahead of it
    // would also take classes derived from std::exception. An exception that matches neither
    // clause escapes to the caller.
    try {
        fn();
    } catch (const OccomException& e) {
        // The message is written on this path alone. After a normal return or another kind of
        // exception the caller's string keeps what it held before, so a string reused between
        // calls can be stale.
        if (pMessage) *pMessage = Utf8(e.ErrorMessage);
        return Utf8(e.ErrorCode);
    } catch (const std::exception& e) {
        return std::string("(other: ") + e.what() + ")";
    }
    return "(none)";
}

// A self-signed certificate for 127.0.0.1 only (not for the name "localhost").
struct CTestCertificate {
    // The two file names are fixed, so two certificates need two directories. The trust test
    // creates a subdirectory for its second one; in the same directory both would have the same
    // paths.
    explicit CTestCertificate(const std::string& strDir)
        : m_strCert(strDir + "/cert.pem"), m_strKey(strDir + "/key.pem") {
        // The outcome is stored because gtest's ASSERT macros return from the enclosing function
        // and cannot be used in a constructor. Fixtures and tests check m_bOk before they use the
        // files.
        m_bOk = vexocua::testkit::MakeSelfSignedCertificate(m_strCert, m_strKey,
                                                            {"vexo-test", "IP:127.0.0.1", 2});
    }
    std::string m_strCert;
    std::string m_strKey;
    bool m_bOk = false;
};

// One request as the test server saw it.
struct CSeenRequest {
    // The path part after /v1/, taken from the route's capture group.
    std::string m_strOperation;
    // A body that is not JSON is kept as the library's discarded value, not as an exception.
    json m_body;
    // Empty when the request had no such header, which is how tests show that no token was sent.
    std::string m_strAuthorization;
    // The client's source port. Two requests with the same value came over one TCP connection.
    int m_nRemotePort = 0;
};

// A TLS server on a loopback port; every POST /v1/<op> goes to the handler.
class CTlsServer {
public:
    // Runs on the HTTP library's worker threads, possibly several at once, so state that a handler
    // shares with the test and that changes needs an atomic or a lock of its own.
    typedef std::function<void(const std::string& strOperation, const json& body,
                               httplib::Response& res)>
        Handler;

    // By the time the constructor returns the route is registered, the port is known and the
    // socket is bound, so Url() can be used at once, even if the listening thread has not been
    // scheduled yet.
    CTlsServer(const CTestCertificate& cert, Handler fnHandler)
        : m_server(cert.m_strCert.c_str(), cert.m_strKey.c_str()),
          m_fnHandler(std::move(fnHandler)) {
        // The expression has to match the whole path and allows letters only. Another path gets
        // the library's own 404 and is not recorded in m_rcSeen.
        m_server.Post(R"(/v1/([A-Za-z]+))",
                      [this](const httplib::Request& req, httplib::Response& res) {
                          CSeenRequest seen;
                          seen.m_strOperation = req.matches[1];
                          // The false argument turns off parse exceptions, so a malformed body is
                          // still recorded and handed to the handler.
                          seen.m_body = json::parse(req.body, nullptr, false);
                          seen.m_strAuthorization = req.get_header_value("Authorization");
                          seen.m_nRemotePort = req.remote_port;
                          {
                              // The lock covers the append alone. Held across the handler, a
                              // deliberately slow answer would block Seen() and the other
                              // requests.
                              std::lock_guard<std::mutex> lock(m_mutex);
                              m_rcSeen.push_back(seen);
                          }
                          // Comes after the record is stored: a client that has received its
                          // answer, or has given up while the handler is still busy, can already
                          // be found in Seen().
                          m_fnHandler(seen.m_strOperation, seen.m_body, res);
                      });
        // Short keep-alive, so that stopping does not wait for pooled client connections.
        m_server.set_keep_alive_timeout(1);
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        // The socket listens from bind on; connections wait until the loop runs.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CTlsServer() {
        // The stop must precede the join, since listen_after_bind returns only after it; joining
        // first would wait forever. The join then guarantees that the loop no longer uses the
        // members about to be destroyed.
        m_server.stop();
        m_thread.join();
    }

    int Port() const { return m_nPort; }
    // The host can be replaced while the port stays. Asking for "localhost" reaches the same
    // server under a name that its certificate does not contain.
    std::string Url(const char* lpHost = "127.0.0.1") const {
        return std::string("https://") + lpHost + ":" + std::to_string(m_nPort);
    }
    // Returns a copy taken under the lock, because workers may still append while the test reads
    // its result.
    std::vector<CSeenRequest> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rcSeen;
    }

private:
    httplib::SSLServer m_server;
    Handler m_fnHandler;
    int m_nPort = 0;
    std::thread m_thread;
    // Guards m_rcSeen, which worker threads write and the test's thread reads.
    std::mutex m_mutex;
    std::vector<CSeenRequest> m_rcSeen;
};

// dump() leaves non-ASCII characters as raw UTF-8 bytes, so accented and Japanese texts cross the
// wire unescaped, as the charset in the content type declares.
void AnswerJson(httplib::Response& res, int nStatus, const json& body) {
    res.status = nStatus;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// tinyproxy in the foreground with Basic authentication, on a free loopback port.
class CTinyproxy {
public:
    CTinyproxy(const std::string& strDir, const std::string& strUser,
               const std::string& strPassword)
        : m_strDir(strDir) {
        // The port found by FreeLoopbackPort can be taken by someone else before tinyproxy binds
        // it, hence up to five tries with a new port each. If all of them fail, m_nPort stays 0
        // and Started() returns false.
        for (int nTry = 0; nTry < 5 && m_nPort == 0; ++nTry) {
            int nPort = FreeLoopbackPort();
            // Written anew for each try because the port changes. The BasicAuth line separates
            // user and password with a space, so neither may contain one.
            WriteFile(m_strDir + "/tinyproxy.conf",
                      "Port " + std::to_string(nPort) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n"
                          "BasicAuth " +
                          strUser + " " + strPassword + "\nLogLevel Connect\n");
            // Standard input comes from /dev/null, and both output streams go to one log. They are
            // opened separately, so O_APPEND is what keeps one from overwriting the other, and it
            // also preserves the output of earlier tries.
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            std::string strLog = m_strDir + "/tinyproxy.log";
            posix_spawn_file_actions_addopen(&fa, 1, strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0600);
            posix_spawn_file_actions_addopen(&fa, 2, strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0600);
            std::string strConf = m_strDir + "/tinyproxy.conf";
            // The -d option keeps tinyproxy from detaching, so the spawned pid is the proxy
            // itself, and waiting for it or signalling it works.
            const char* rcArgv[] = {"tinyproxy", "-d", "-c", strConf.c_str(), nullptr};
            pid_t pid = -1;
            // posix_spawnp searches PATH and returns the error number directly instead of setting
            // errno. The child receives this process's own environment.
            int rc =
                posix_spawnp(&pid, "tinyproxy", &fa, nullptr, const_cast<char**>(rcArgv), environ);
            posix_spawn_file_actions_destroy(&fa);
            // A spawn that fails, for instance because the program is not installed, would fail
            // for another port too, so there is no further try.
            if (rc != 0) break;
            // Polls for up to 500 * 10 ms = 5 s. The members are set only once the port accepts a
            // connection, so a started proxy can be used immediately.
            for (int i = 0; i < 500; ++i) {
                if (AcceptsOnLoopback(nPort)) {
                    m_pid = pid;
                    m_nPort = nPort;
                    break;
                }
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the port: try again
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // waitpid returns 0 only for a child that is still running, here one that never
            // accepted a connection. A child already reaped in the loop yields -1 instead, so no
            // signal goes to a pid that may have been reused.
            if (m_nPort == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    ~CTinyproxy() { Stop(); }
    // Can be called by a test and again by the destructor: m_pid becomes -1 once the child is
    // reaped, and the second call returns at the first line. The child gets 5 s to obey SIGTERM
    // before SIGKILL.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Reports that start-up succeeded, not that the process is still running: Stop() clears m_pid
    // but leaves m_nPort as it was.
    bool Started() const { return m_nPort > 0; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    // Holds tinyproxy's own output, including its CONNECT lines, which tests use as evidence that
    // a call really took the way through the proxy.
    std::string Log() const { return ReadFile(m_strDir + "/tinyproxy.log"); }

private:
    std::string m_strDir;
    pid_t m_pid = -1;
    int m_nPort = 0;
};

// The common base for tests that open connections. Tests that need other time-outs, a cache
// directory or unshared connections change the returned copy.
COccapHttpsSettings TestSettings(const std::string& strCaBundle, const std::string& strUrl = "") {
    COccapHttpsSettings s;
    s.m_strServiceUrl = strUrl;
    // With an empty string here the self-signed test certificate is not trusted, which the trust
    // tests rely on.
    s.m_strCaBundle = strCaBundle;
    s.m_nConnectTimeoutMs = 5000;
    s.m_nTotalTimeoutMs = 20000;
    // Tests that use the login cache put their own directory here, below their temporary
    // directory, so that no run touches the user's real cache.
    s.m_strCacheDir.clear();
    // One pass over 64 KiB makes the password hash cheap, so cache logins do not slow the tests
    // down.
    s.m_nCacheHashOpsLimit = 1;
    s.m_nCacheHashMemLimitBytes = 64 * 1024;
    // Needed because of the cheap hash above. The settings check refuses even 1 MiB of hash memory
    // without this flag, and OccapCreateHttpsBackend throws on settings that fail the check.
    s.m_bCacheAllowWeakHash = true;
    // Removes the wait after a wrong password in the tests that fail a cache login on purpose.
    s.m_nCacheFailedLoginDelayMs = 0;
    return s;
}

// ---------------------------------------------------------------------------
// Settings

OccapGetEnvFn EnvOf(std::map<std::string, std::string> env) {
    // The map lives in a shared_ptr because std::function copies its target. All copies use the
    // same strings, so a returned c_str() stays valid while one copy exists.
    auto pEnv = std::make_shared<std::map<std::string, std::string>>(std::move(env));
    // Behaves like getenv, with nullptr for a name that is not set, but reads the given map, so
    // the tests neither see nor change the real environment.
    return [pEnv](const char* lpName) -> const char* {
        auto it = pEnv->find(lpName);
        return it == pEnv->end() ? nullptr : it->second.c_str();
    };
}

TEST(OccapHttpsSettingsTest, ConfigurationLines) {
    // A good row is judged by its predicate and a bad one by a piece of the error text, so
    // m_fnCheck may be null where m_bOk is false.
    struct CCase {
        const char* m_lpText;
        bool m_bOk;
        std::function<bool(const COccapHttpsSettings&)> m_fnCheck;
        const char* m_lpError;
    };
    // Beyond the values, the rows fix the line syntax: blanks around key and value are dropped, a
    // trailing carriage return is tolerated, and blank or comment lines are skipped but still
    // counted. The lone "service_url" after an empty line is therefore reported as cfg:2.
    const CCase rcCases[] = {
        {"# comment only\n\n   \n", true, [](auto&) { return true; }, ""},
        {"service_url = https://auth.example:8443/base\n", true,
         [](auto& s) { return s.m_strServiceUrl == "https://auth.example:8443/base"; }, ""},
        {"  ca_bundle=/etc/vexo/ca.pem  \r\n", true,
         [](auto& s) { return s.m_strCaBundle == "/etc/vexo/ca.pem"; }, ""},
        {"connect_timeout_seconds = 3\ntimeout_seconds = 9\n", true,
         [](auto& s) { return s.m_nConnectTimeoutMs == 3000 && s.m_nTotalTimeoutMs == 9000; }, ""},
        {"cache_expiry_days = 7\ncache_failed_login_attempts = 4\ncache_lockout_minutes = 0\n"
         "cache_failed_login_delay_ms = 250\ncache_max_entries = 3\n",
         true,
         [](auto& s) {
             // A lockout of 0 minutes is accepted here, while a time-out of 0 seconds is refused
             // in a later row: the lower limits differ from key to key.
             return s.m_nCacheExpiryDays == 7 && s.m_nCacheFailedLoginAttempts == 4 &&
                    s.m_nCacheLockoutMinutes == 0 && s.m_nCacheFailedLoginDelayMs == 250 &&
                    s.m_nCacheMaxEntries == 3;
         },
         ""},
        {"cache_hash_opslimit = 3\ncache_hash_memlimit_kib = 19456\n", true,
         [](auto& s) {
             // The file gives KiB and the settings hold bytes, so 19456 becomes 19456 * 1024 =
             // 19922944. Time-outs are converted in the same way, from seconds to milliseconds.
             return s.m_nCacheHashOpsLimit == 3 && s.m_nCacheHashMemLimitBytes == 19456u * 1024u;
         },
         ""},
        {"cache_dir = /var/tmp/x\n", true, [](auto& s) { return s.m_strCacheDir == "/var/tmp/x"; },
         ""},
        {"log = debug\nlog_file = /var/tmp/vexo.log\n", true,
         [](auto& s) { return s.m_strLog == "debug" && s.m_strLogFile == "/var/tmp/vexo.log"; },
         ""},
        {"log = loud\n", false, nullptr, "cfg:1: log must be off, warn, info or debug"},
        {"log_file = vexo.log\n", false, nullptr, "log_file must be an absolute path"},
        {"servce_url = https://typo\n", false, nullptr, "cfg:1: unknown setting \"servce_url\""},
        {"\nservice_url\n", false, nullptr, "cfg:2: expected \"key = value\""},
        {"timeout_seconds = 0\n", false, nullptr, "timeout_seconds must be a whole number"},
        {"timeout_seconds = -5\n", false, nullptr, "timeout_seconds must be a whole number"},
        {"timeout_seconds = 5s\n", false, nullptr, "timeout_seconds must be a whole number"},
        {"cache_dir = relative/dir\n", false, nullptr, "cache_dir must be an absolute path"},
        // The cost can be raised in the file but never put below the floor.
        {"cache_hash_opslimit = 1\n", false, nullptr, "cache_hash_opslimit"},
        {"cache_hash_memlimit_kib = 1024\n", false, nullptr, "cache_hash_memlimit_kib"},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpText);
        // A fresh object for each row, so that a value set by one row cannot satisfy the predicate
        // of the next.
        COccapHttpsSettings s;
        std::string strError;
        // The second argument is the name put in front of the line number in error texts; the
        // loader passes the file's path there.
        bool bOk = OccapApplySettingsText(c.m_lpText, "cfg", s, strError);
        EXPECT_EQ(c.m_bOk, bOk) << strError;
        if (bOk && c.m_fnCheck) {
            EXPECT_TRUE(c.m_fnCheck(s));
        }
        if (!c.m_bOk) {
            EXPECT_THAT(strError, HasSubstr(c.m_lpError));
        }
    }
}

TEST(OccapHttpsSettingsTest, EnvironmentThenUserFileThenSystemFile) {
    CVexoCUATempDir temp("occap-settings");
    std::string strSystem = temp.Path() + "/system.conf";
    std::string strUser = temp.Path() + "/user.conf";
    WriteFile(strSystem, "service_url = https://system.example\ntimeout_seconds = 7\n");
    WriteFile(strUser, "service_url = https://user.example\n");
    // The order matters: a later file overrides an earlier one key by key. The last path does not
    // exist, and the load must succeed without it.
    std::vector<std::string> rcFiles = {strSystem, strUser, temp.Path() + "/missing.conf"};

    COccapHttpsSettings s;
    std::string strError;
    ASSERT_TRUE(OccapLoadHttpsSettingsFrom(EnvOf({{"HOME", "/home/u"}}), rcFiles, s, strError))
        << strError;
    EXPECT_EQ("https://user.example", s.m_strServiceUrl);
    // The user file does not mention the time-out, so the system file's 7 seconds survive as 7000
    // ms beside the user's address.
    EXPECT_EQ(7000, s.m_nTotalTimeoutMs);
    EXPECT_EQ(10000, s.m_nConnectTimeoutMs);  // default
    // Derived from HOME because no state directory is given. The second load below has
    // XDG_STATE_HOME as well, which then wins although HOME is still set.
    EXPECT_EQ("/home/u/.local/state/vexo/login-cache", s.m_strCacheDir);

    ASSERT_TRUE(
        OccapLoadHttpsSettingsFrom(EnvOf({{"HOME", "/home/u"},
                                          {"XDG_STATE_HOME", "/xdg/state"},
                                          {OCCAP_ENV_SERVICE_URL, "https://env.example:9443"},
                                          {OCCAP_ENV_CA_BUNDLE, "/env/ca.pem"}}),
                                   rcFiles, s, strError))
        << strError;
    EXPECT_EQ("https://env.example:9443", s.m_strServiceUrl);
    EXPECT_EQ("/env/ca.pem", s.m_strCaBundle);
    EXPECT_EQ("/xdg/state/vexo/login-cache", s.m_strCacheDir);

    // Nothing configured anywhere is no error: the address stays empty.
    ASSERT_TRUE(OccapLoadHttpsSettingsFrom(EnvOf({}), {}, s, strError)) << strError;
    // The same object held the environment's address after the previous load. Finding it empty
    // shows that a load starts again from the defaults and does not add to what was there.
    EXPECT_EQ("", s.m_strServiceUrl);

    // A bad file is an error that names the file and the line.
    WriteFile(strUser, "service_url = https://user.example\nconnect_timeout_seconds = soon\n");
    // The second line of the rewritten file has a word where a number belongs, so the expected
    // text is the file's path followed by ":2:".
    EXPECT_FALSE(OccapLoadHttpsSettingsFrom(EnvOf({}), rcFiles, s, strError));
    EXPECT_THAT(strError, HasSubstr(strUser + ":2:"));
}

TEST(OccapHttpsSettingsTest, ConfigurationFilesFollowXdg) {
    // ElementsAre checks order as well as content. The system file must come first, because the
    // loader lets later files override earlier ones.
    EXPECT_THAT(
        OccapSettingsFiles(EnvOf({{"HOME", "/home/u"}})),
        ::testing::ElementsAre("/etc/vexo/client.conf", "/home/u/.config/vexo/client.conf"));
    EXPECT_THAT(OccapSettingsFiles(EnvOf({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}})),
                ::testing::ElementsAre("/etc/vexo/client.conf", "/cfg/vexo/client.conf"));
    // A relative XDG path is ignored, as the XDG rules say.
    EXPECT_THAT(
        OccapSettingsFiles(EnvOf({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}})),
        ::testing::ElementsAre("/etc/vexo/client.conf", "/home/u/.config/vexo/client.conf"));
}

TEST(OccapHttpsSettingsTest, OnlyHttpsAddressesAndHonestCosts) {
    struct CCase {
        const char* m_lpUrl;
        bool m_bOk;
    };
    const CCase rcCases[] = {
        {"", true},
        {"https://auth.example", true},
        {"HTTPS://auth.example:8443/", true},
        {"http://auth.example", false},
        {"ftp://auth.example", false},
        {"auth.example", false},
        {"https://", false},
        {"https://user:pw@auth.example", false},
        {"https://auth.example/a b", false},
        // A colon announces a port: an empty, zero or impossible one is not 443.
        {"https://127.0.0.1:", false},
        {"https://127.0.0.1:/v1", false},
        {"https://127.0.0.1:0", false},
        {"https://127.0.0.1:00000", false},
        {"https://127.0.0.1:65536", false},
        {"https://127.0.0.1:84x3", false},
        {"https://127.0.0.1:65535", true},
        {"https://[::1]:8443/", true},
        {"https://[::1]", true},
        {"https://[::1]:", false},
        {"https://[::1", false},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpUrl);
        COccapHttpsSettings s;
        s.m_strServiceUrl = c.m_lpUrl;
        std::string strError;
        EXPECT_EQ(c.m_bOk, OccapCheckHttpsSettings(s, strError)) << strError;
        if (!c.m_bOk) {
            // The same rule is enforced when a backend is made, so a caller that skips the check
            // still cannot get a client for a refused address.
            EXPECT_THROW(OccapCreateHttpsBackend(s), OccapClientException);
        }
    }
    COccapHttpsSettings s;
    std::string strError;
    EXPECT_TRUE(OccapCheckHttpsSettings(s, strError)) << "the defaults must pass";
    // 1 MiB is below the floor for the cache's password hash. The same value passes as soon as the
    // explicit flag is set two lines later.
    s.m_nCacheHashMemLimitBytes = 1024 * 1024;
    EXPECT_FALSE(OccapCheckHttpsSettings(s, strError));
    s.m_bCacheAllowWeakHash = true;
    EXPECT_TRUE(OccapCheckHttpsSettings(s, strError)) << strError;
}

// ---------------------------------------------------------------------------
// The authentication information text and dates

// Reads a proxy value the way the shared authentication record's readers do.
std::string ProxyValueAsTheRecordReadsIt(const OccomString& authenticationInfo,
                                         const char* lpName) {
    // Reads the text through the tag document classes rather than OccapReadAuthInfo, so a mistake
    // shared by the writer and its own reader would still show up here.
    CCommBaseClass* p = nullptr;
    EXPECT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &p));
    auto* pDoc = static_cast<CCommTDCDocument1*>(p);
    pDoc->Initialize(0, 1);
    // Differs from an empty value on purpose: the test without a proxy expects "", so a tag that
    // was left out altogether would be noticed.
    std::string strValue = "(missing)";
    // The tag document works on ANSI text, so the value goes from UTF-16 to ANSI and from there to
    // UTF-8 at the end. The Japanese user name in the test has to survive both steps.
    CString strText = AfxUnicodeToAnsi(authenticationInfo.Value());
    if (pDoc->LoadTagString(strText)) {
        CCommTDCTag1* pRoot = nullptr;
        pDoc->GetRootTag(&pRoot);
        CCommTDCTag1* pAuth = nullptr;
        CCommTDCTag1* pProxy = nullptr;
        CCommTDCTag1* pValue = nullptr;
        // Walks from the root through UserAuthenticationInfo and ProxyInfo to the named value. The
        // chain stops at the first missing tag and leaves the later pointers null.
        if (pRoot->IsTagExist("UserAuthenticationInfo", 0) &&
            pRoot->GetTag("UserAuthenticationInfo", &pAuth) && pAuth->IsTagExist("ProxyInfo", 0) &&
            pAuth->GetTag("ProxyInfo", &pProxy) && pProxy->IsTagExist(lpName, 0) &&
            pProxy->GetTag(lpName, &pValue))
            strValue = AfxAnsiToUtf8(pValue->GetValue());
        // Releases from the innermost tag outwards, before the document itself, and skips the
        // pointers that the walk never filled.
        for (CCommTDCTag1* pTag : {pValue, pProxy, pAuth, pRoot})
            if (pTag) pTag->Release();
    }
    pDoc->Release();
    return strValue;
}

TEST(OccapHttpsCodecTest, AuthenticationInformationCarriesProxyServiceAndToken) {
    COccapAuthInfo info;
    info.m_strServiceUrl = "https://auth.example:8443";
    info.m_strSessionToken = "gwcsNtOCfRsw-_0123456789abcdefghijklmnopq";
    info.m_proxy.m_strAddress = "proxy.corp.example:3128";
    info.m_proxy.m_strDomain = "CORP";
    info.m_proxy.m_strUserName = "山田";
    // Holds characters that commonly act as delimiters in structured text, among them brackets, an
    // equals sign, a semicolon, a colon and a quote. They must come back unchanged through both
    // readers.
    info.m_proxy.m_strPassword = "p<a>ss=w;o:r\"d";
    OccomString text = OccapMakeAuthInfo(info);

    COccapAuthInfo back = OccapReadAuthInfo(text);
    EXPECT_EQ(info.m_strServiceUrl, back.m_strServiceUrl);
    EXPECT_EQ(info.m_strSessionToken, back.m_strSessionToken);
    EXPECT_EQ(info.m_proxy.m_strAddress, back.m_proxy.m_strAddress);
    EXPECT_EQ(info.m_proxy.m_strDomain, back.m_proxy.m_strDomain);
    EXPECT_EQ(info.m_proxy.m_strUserName, back.m_proxy.m_strUserName);
    EXPECT_EQ(info.m_proxy.m_strPassword, back.m_proxy.m_strPassword);

    EXPECT_EQ("proxy.corp.example:3128", ProxyValueAsTheRecordReadsIt(text, "Address"));
    EXPECT_EQ("CORP", ProxyValueAsTheRecordReadsIt(text, "Domain"));
    EXPECT_EQ("山田", ProxyValueAsTheRecordReadsIt(text, "UserName"));
    EXPECT_EQ("p<a>ss=w;o:r\"d", ProxyValueAsTheRecordReadsIt(text, "Password"));

    // Without a proxy the four values are there and empty.
    info.m_proxy = COccapProxy();
    text = OccapMakeAuthInfo(info);
    EXPECT_EQ("", ProxyValueAsTheRecordReadsIt(text, "Address"));
    EXPECT_FALSE(OccapReadAuthInfo(text).m_proxy.IsSet());
}

TEST(OccapHttpsCodecTest, UnreadableAuthenticationInformationIsOurOwnFailure) {
    COccapAuthInfo noToken;
    noToken.m_strServiceUrl = "https://auth.example";
    // The last entry is well formed and comes from OccapMakeAuthInfo itself, but it has no session
    // token. Writing such a text is allowed; reading it is refused like the other broken inputs.
    const OccomString rcTexts[] = {OccomString(), OccomString(u""), OccomString(u"not a document"),
                                   OccomString(u"TDC1<0:-a0;c0;>"), OccapMakeAuthInfo(noToken)};
    for (const OccomString& text : rcTexts) {
        SCOPED_TRACE(Utf8(text));
        EXPECT_THROW(OccapReadAuthInfo(text), OccapClientException);
    }
}

// A time zone for a scope; the C library's zone follows the variable both ways.
class CZoneScope {
public:
    // Changing TZ alone does not make the C library take the zone over at once; tzset() does. The
    // environment scope remembers the old value so that it can be put back.
    explicit CZoneScope(const char* lpZone)
        : m_pEnv(std::make_unique<CVexoCUAScopedEnv>("TZ", lpZone)) {
        tzset();
    }
    // The variable has to be restored before tzset() reads it. Members are destroyed only after
    // this body has run, so a plain member would restore TZ too late and the library would keep
    // the test's zone. That is why it is a pointer that can be reset here.
    ~CZoneScope() {
        m_pEnv.reset();
        tzset();
    }

private:
    std::unique_ptr<CVexoCUAScopedEnv> m_pEnv;
};

class OccapHttpsDateTest : public ::testing::Test {
protected:
    void UseZone(const char* lpZone) {
        m_pZone.reset();  // the earlier zone's scope restores the original first
        // Assigning without the reset above would construct the new scope while the old one still
        // existed. The old scope's destructor would then run last and put the original zone back
        // over the new one.
        m_pZone = std::make_unique<CZoneScope>(lpZone);
    }
    // Restores the zone even when an assertion ended the test early, so later tests in the process
    // are not affected.
    void TearDown() override { m_pZone.reset(); }
    std::unique_ptr<CZoneScope> m_pZone;
};

TEST_F(OccapHttpsDateTest, LocalTimeInTheLibraryUtcOnTheWire) {
    struct CCase {
        const char* m_lpZone;
        OccomDateTime m_local;
        const char* m_lpWire;
    };
    // In a POSIX zone string the offset is what is added to local time to get UTC, so "JST-9" is
    // nine hours ahead of it. 08:59:59 on 1 January is therefore 23:59:59 of the old year on the
    // wire. In the New York style zone noon becomes 16:00 in July and 17:00 in January.
    // Milliseconds are written only when they are not zero.
    const CCase rcCases[] = {
        {"JST-9", {2026, 1, 1, 9, 0, 0, 0}, "2026-01-01T00:00:00Z"},
        {"JST-9", {2026, 1, 1, 8, 59, 59, 0}, "2025-12-31T23:59:59Z"},
        {"JST-9", {2024, 2, 29, 12, 30, 15, 250}, "2024-02-29T03:30:15.250Z"},
        {"UTC0", {2026, 12, 22, 15, 4, 5, 0}, "2026-12-22T15:04:05Z"},
        // Summer and winter time of one zone.
        {"EST5EDT,M3.2.0,M11.1.0", {2026, 7, 1, 12, 0, 0, 0}, "2026-07-01T16:00:00Z"},
        {"EST5EDT,M3.2.0,M11.1.0", {2026, 1, 15, 12, 0, 0, 0}, "2026-01-15T17:00:00Z"},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(std::string(c.m_lpZone) + " " + c.m_lpWire);
        UseZone(c.m_lpZone);
        // Each row is checked in both directions, so formatting and parsing must be exact inverses
        // for these instants, across a year's end and a leap day.
        EXPECT_EQ(c.m_lpWire, OccapFormatWireDate(c.m_local));
        OccomDateTime back;
        ASSERT_TRUE(OccapParseWireDate(c.m_lpWire, back));
        EXPECT_EQ(c.m_local, back);
    }
}

TEST_F(OccapHttpsDateTest, WireDatesWithOffsetsAndBadTexts) {
    UseZone("JST-9");
    OccomDateTime d;
    // The text's own offset equals the local zone here, so the wall-clock time comes back
    // unchanged.
    ASSERT_TRUE(OccapParseWireDate("2026-01-01T00:00:00+09:00", d));
    EXPECT_EQ((OccomDateTime{2026, 1, 1, 0, 0, 0, 0}), d);
    // Midnight at -05:30 is 05:30 UTC and thus 14:30 in the +9 zone. The six-digit fraction is
    // kept to the millisecond, as 123.
    ASSERT_TRUE(OccapParseWireDate("2026-01-01T00:00:00.123456-05:30", d));
    EXPECT_EQ((OccomDateTime{2026, 1, 1, 14, 30, 0, 123}), d);
    // Second 60 is accepted and read as second 59, so the result is 08:59:59 local time on the
    // next day.
    ASSERT_TRUE(OccapParseWireDate("2026-06-30T23:59:60Z", d));  // leap second
    EXPECT_EQ((OccomDateTime{2026, 7, 1, 8, 59, 59, 0}), d);
    ASSERT_TRUE(OccapParseWireDate("2000-02-29T00:00:00Z", d));  // a leap year of the 400s
    EXPECT_EQ((OccomDateTime{2000, 2, 29, 9, 0, 0, 0}), d);
    // The list covers a missing zone, hour 24, an offset without its colon, trailing text, a point
    // without digits, and digits that are not ASCII. 29 February 2100 fails because a century year
    // is a leap year only if divisible by 400, as 2000 is.
    for (const char* lpBad :
         {"", "2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
          "2025-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2026-00-10T00:00:00Z",
          "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:00+0900",
          "2026-01-01T00:00:00Zjunk", "2026-01-01T00:00:00.Z", "２０２６-01-01T00:00:00Z",
          "2026/01/01T00:00:00Z"}) {
        SCOPED_TRACE(lpBad);
        EXPECT_FALSE(OccapParseWireDate(lpBad, d));
    }
}

TEST_F(OccapHttpsDateTest, DateTextsShownInLocalTime) {
    UseZone("JST-9");
    // The result carries the local offset, so the text still names the same instant: 00:00Z and
    // 09:00+09:00.
    EXPECT_EQ("2026-01-01T09:00:00+09:00", OccapLocalDateText("2026-01-01T00:00:00Z"));
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ("2026-07-01T12:00:00-04:00", OccapLocalDateText("2026-07-01T16:00:00Z"));
    // The half second in the input is dropped from the displayed text.
    EXPECT_EQ("2026-01-15T12:00:00-05:00", OccapLocalDateText("2026-01-15T17:00:00.5Z"));
    UseZone("IST-5:30");
    // An offset that is not a whole number of hours must show its minutes as well.
    EXPECT_EQ("2026-01-01T05:30:00+05:30", OccapLocalDateText("2026-01-01T00:00:00Z"));
    // Text that is not a complete wire date is passed through unchanged, so empty or free text in
    // such a field is still shown as it came.
    for (const char* lpOther : {"", "never", "2026-01-01"})
        EXPECT_EQ(lpOther, OccapLocalDateText(lpOther));
}

TEST(OccapHttpsCodecTest, ComputerNameIsTheHostName) {
    char buf[256] = {0};
    // The buffer is zeroed and one byte is held back, because gethostname need not terminate a
    // name that it had to cut.
    ASSERT_EQ(0, gethostname(buf, sizeof buf - 1));
    EXPECT_EQ(buf, OccapComputerName());
}

// ---------------------------------------------------------------------------
// The transport against a local TLS server

class OccapHttpsTransportTest : public ::testing::Test {
protected:
    OccapHttpsTransportTest() : m_temp("occap-https"), m_cert(m_temp.Path()) {}
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a missing
    // certificate.
    void SetUp() override { ASSERT_TRUE(m_cert.m_bOk) << "openssl could not make a certificate"; }

    // Must stay declared before m_cert: members are constructed in this order, and the certificate
    // writes its files into this directory.
    CVexoCUATempDir m_temp;
    CTestCertificate m_cert;
};

TEST_F(OccapHttpsTransportTest, SecondCallReusesTheConnection) {
    CTlsServer server(m_cert, [](const std::string& op, const json& body, httplib::Response& res) {
        AnswerJson(res, 200, {{"Echo", body}, {"Operation", op}});
    });
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    COccapTransferInfo first, second;
    // The body holds a raw non-ASCII character, which the server echoes, so the check below covers
    // UTF-8 in both directions.
    COccapHttpReply r1 =
        transport.Post(server.Url() + "/v1/Ping", R"({"a":"ä"})", "tok-1", COccapProxy(), &first);
    EXPECT_EQ(200, r1.m_nStatus);
    EXPECT_EQ(json::parse(r1.m_strBody)["Echo"]["a"], "ä");
    // Each call makes a transport of its own, as each gateway call makes a client.
    COccapHttpsTransport other(TestSettings(m_cert.m_strCert));
    // No token is given this time. The shared connection must not bring the first call's
    // Authorization header along.
    COccapHttpReply r2 = other.Post(server.Url() + "/v1/Ping", "{}", "", COccapProxy(), &second);
    EXPECT_EQ(200, r2.m_nStatus);
    // The first call opens one connection and the second none, although they come from different
    // transport objects, so the pool is not owned by a single transport. The server drops idle
    // connections after a second, so the two calls must follow each other closely.
    EXPECT_EQ(1, first.m_nNewConnections);
    EXPECT_EQ(0, second.m_nNewConnections);
    std::vector<CSeenRequest> seen = server.Seen();
    ASSERT_EQ(2u, seen.size());
    // Confirms the reuse from the server's side, independently of the client's own count.
    EXPECT_EQ(seen[0].m_nRemotePort, seen[1].m_nRemotePort);
    EXPECT_EQ("Bearer tok-1", seen[0].m_strAuthorization);
    EXPECT_EQ("", seen[1].m_strAuthorization);
}

TEST_F(OccapHttpsTransportTest, WithoutSharingEveryCallConnectsAfresh) {
    CTlsServer server(m_cert, [](const std::string&, const json&, httplib::Response& res) {
        AnswerJson(res, 200, json::object());
    });
    COccapHttpsSettings settings = TestSettings(m_cert.m_strCert);
    // With sharing off even one transport object must not keep its connection, so both rounds of
    // the loop report a new one.
    settings.m_bShareConnections = false;
    COccapHttpsTransport transport(settings);
    for (int i = 0; i < 2; ++i) {
        COccapTransferInfo info;
        transport.Post(server.Url() + "/v1/Ping", "{}", "", COccapProxy(), &info);
        EXPECT_EQ(1, info.m_nNewConnections);
    }
}

TEST_F(OccapHttpsTransportTest, CertificateThatDoesNotVerifyIsATrustFailure) {
    CTlsServer server(m_cert, [](const std::string&, const json&, httplib::Response& res) {
        AnswerJson(res, 200, json::object());
    });
    struct CCase {
        const char* m_lpWhat;
        std::string m_strCa;
        std::string m_strUrl;
    };
    // The certificate files have fixed names, so the second certificate needs a directory of its
    // own.
    std::filesystem::create_directories(m_temp.Path() + "/other");
    CTestCertificate stranger(m_temp.Path() + "/other");
    ASSERT_TRUE(stranger.m_bOk);
    // Four different causes must give one code. The second row trusts the certificate but connects
    // by a name it does not list; the last row names a bundle file that does not exist.
    const CCase rcCases[] = {
        {"not signed by a trusted CA", "", server.Url()},
        {"trusted, but for another name", m_cert.m_strCert, server.Url("localhost")},
        {"another certificate trusted instead", stranger.m_strCert, server.Url()},
        {"CA bundle that cannot be read", m_temp.Path() + "/missing.pem", server.Url()},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        COccapHttpsTransport transport(TestSettings(c.m_strCa));
        std::string strMessage;
        EXPECT_EQ("EOCCOM_NETWORK_STATUS_TRUST_FAILURE",
                  CodeOf([&] { transport.Post(c.m_strUrl + "/v1/Ping", "{}", "", COccapProxy()); },
                         &strMessage));
        // The message names the address without the operation's path, so a reader can tell which
        // service was meant.
        EXPECT_THAT(strMessage, HasSubstr("no answer from " + c.m_strUrl));
    }
    // The handshake failed in all the cases before any HTTP data was sent, so the server must not
    // have seen a single request.
    EXPECT_TRUE(server.Seen().empty());
}

TEST_F(OccapHttpsTransportTest, NoAnswerAtAllIsTheUnprotocolCode) {
    // Declared before the server because the handler refers to it on another thread: it then still
    // exists while the server's destructor waits for that handler.
    std::atomic<bool> bRelease{false};
    CTlsServer server(m_cert, [&](const std::string&, const json&, httplib::Response& res) {
        // Waits up to 300 * 10 ms = 3 s, ten times the client's time limit of 300 ms, but stops
        // early once the test sets the flag.
        for (int i = 0; i < 300 && !bRelease; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        AnswerJson(res, 200, json::object());
    });
    COccapHttpsSettings settings = TestSettings(m_cert.m_strCert);
    settings.m_nTotalTimeoutMs = 300;
    COccapHttpsTransport slow(settings);
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    // A port that was free a moment ago and on which nothing listens, so the connection is
    // refused.
    const int nClosed = FreeLoopbackPort();
    struct CCase {
        const char* m_lpWhat;
        const COccapHttpsTransport* m_pTransport;
        std::string m_strUrl;
    };
    // The refused connection uses the transport with ordinary time-outs, so its failure cannot be
    // mistaken for the short limit of the second row.
    const CCase rcCases[] = {
        {"connection refused", &transport, "https://127.0.0.1:" + std::to_string(nClosed)},
        {"answer later than the total time-out", &slow, server.Url()},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        EXPECT_EQ("EOCCOM_NETWORK_UNPROTOCOL_ERROR", CodeOf([&] {
                      c.m_pTransport->Post(c.m_strUrl + "/v1/Ping", "{}", "", COccapProxy());
                  }));
    }
    // Lets the handler end now, so that the server's destructor does not have to sit out the rest
    // of the 3 s.
    bRelease = true;
}

TEST_F(OccapHttpsTransportTest, AnswersBecomeRefusalsOrProtocolFailures) {
    CTlsServer server(m_cert, [](const std::string& op, const json&, httplib::Response& res) {
        if (op == "Refuse")
            AnswerJson(res, 401, {{"code", "EOWCC_INVALID_PASSWORD"}, {"message", "wrong ü"}});
        else if (op == "RefuseAtOk")
            AnswerJson(res, 200, {{"code", "EOWCC_INVALID_PASSWORD"}, {"message", "m"}});
        else if (op == "Html")
            res.status = 502, res.set_content("<html>bad gateway</html>", "text/html");
        else if (op == "NotJson")
            res.status = 200, res.set_content("{truncated", "application/json");
        else if (op == "Array")
            AnswerJson(res, 200, json::array({1, 2}));
        else if (op == "EmptyCode")
            AnswerJson(res, 500, {{"code", ""}, {"message", "m"}});
        else
            AnswerJson(res, 200, {{"ok", true}});
    });
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    // Splits a call as the tests see it: Post returns a reply for whatever status the server sent,
    // and OccapCheckServiceReply then decides whether it is a result, a refusal or a malformed
    // answer.
    auto call = [&](const char* lpOp) {
        return OccapCheckServiceReply(
            transport.Post(server.Url() + "/v1/" + lpOp, "{}", "", COccapProxy()), lpOp);
    };
    std::string strMessage;
    // A refusal needs a status other than 200 and a code that is not empty. The service's code and
    // message then reach the caller unchanged, the umlaut included.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", CodeOf([&] { call("Refuse"); }, &strMessage));
    EXPECT_EQ("wrong ü", strMessage);
    struct CCase {
        const char* m_lpOp;
        const char* m_lpCode;
    };
    // A gateway's HTML page, truncated JSON and a JSON array are all failures of the protocol. So
    // is an error status with an empty code, since there is nothing to hand on as a refusal.
    const CCase rcCases[] = {
        {"Ok", "(none)"},
        // A 200 is a success whatever its fields are called.
        {"RefuseAtOk", "(none)"},
        {"Html", "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"NotJson", "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"Array", "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"EmptyCode", "EOCCOM_NETWORK_PROTOCOL_ERROR"},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpOp);
        EXPECT_EQ(c.m_lpCode, CodeOf([&] { call(c.m_lpOp); }));
    }
}

// A throttled refusal's Retry-After is kept for the thread that called, in
// whole seconds; the next answer or failure without one clears it.
TEST_F(OccapHttpsTransportTest, RetryAfterOfARefusalIsKeptForTheCaller) {
    // The operation names the header's value.
    const std::map<std::string, std::string> mapHeader = {
        {"Four", "4"},      {"Cap", "300"}, {"Text", "soon"},
        {"Huge", "999999"}, {"One", "1"},   {"Date", "Wed, 21 Oct 2026 07:28:00 GMT"}};
    // The handler reads the map on another thread without a lock, which works because the map is
    // const and outlives the server.
    CTlsServer server(m_cert, [&](const std::string& op, const json&, httplib::Response& res) {
        AnswerJson(res, op == "Ok" ? 200 : 401,
                   {{"code", "EOWCC_INVALID_PASSWORD"}, {"message", "wrong"}});
        auto it = mapHeader.find(op);
        // "Plain" and "Ok" are not in the map, so their answers have no such header.
        if (it != mapHeader.end()) res.set_header("Retry-After", it->second);
    });
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    auto call = [&](const std::string& strOp) {
        // CodeOf is used only to absorb the refusal. The kept seconds must be read afterwards on
        // the same thread, before another call replaces them.
        CodeOf([&] {
            OccapCheckServiceReply(
                transport.Post(server.Url() + "/v1/" + strOp, "{}", "", COccapProxy()), strOp);
        });
        return OccapLastRetryAfterSeconds();
    };
    struct CCase {
        const char* m_lpOp;
        int m_nSeconds;
    };
    // The order is part of the test: a row that expects 0 follows one that left a value, as
    // "Plain" follows "Four", so a value that was not cleared would show. 300 is accepted, while
    // 999999, a word and an HTTP date all count as none.
    const CCase rcCases[] = {
        {"Four", 4}, {"Plain", 0}, {"Cap", 300}, {"Text", 0}, {"Huge", 0}, {"Date", 0}, {"One", 1},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpOp);
        EXPECT_EQ(c.m_nSeconds, call(c.m_lpOp));
    }
    // A success is no refusal to wait for; another thread never sees ours.
    EXPECT_EQ(0, call("Ok"));
    call("Four");
    int nOther = -1;
    // Joined at once, so nOther is written before it is read. The -1 it started with would reveal
    // a thread that never ran.
    std::thread([&] { nOther = OccapLastRetryAfterSeconds(); }).join();
    EXPECT_EQ(0, nOther);
    // The other thread's reading must not have disturbed the value kept for this one.
    EXPECT_EQ(4, OccapLastRetryAfterSeconds());
}

// A refusal's "limits" are kept for the thread that called: their integer
// members only; an answer without them (an older service) and the next call
// clear them.
TEST_F(OccapHttpsTransportTest, LimitsOfARefusalAreKeptForTheCaller) {
    const std::map<std::string, json> mapLimits = {
        {"Length", {{"password_min_length", 14}, {"password_max_length", 64}}},
        {"Mixed", {{"policy_max_lock_count", 5}, {"text", "5"}, {"list", json::array({1})}}},
        {"NotObject", json::array({14})}};
    CTlsServer server(m_cert, [&](const std::string& op, const json&, httplib::Response& res) {
        json body = {{"code", "EOWCC_PASSWORD_LENGTH_ERROR"}, {"message", "short"}};
        auto it = mapLimits.find(op);
        if (it != mapLimits.end()) body["limits"] = it->second;
        // "Ok" sends the same error body with status 200, so only the status makes it a success.
        AnswerJson(res, op == "Ok" ? 200 : 400, body);
    });
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    using CLimits = std::map<std::string, int64_t>;
    auto call = [&](const std::string& strOp) {
        CodeOf([&] {
            OccapCheckServiceReply(
                transport.Post(server.Url() + "/v1/" + strOp, "{}", "", COccapProxy()), strOp);
        });
        return OccapLastRefusalLimits();
    };
    struct CCase {
        const char* m_lpOp;
        CLimits m_rcLimits;
    };
    // "Mixed" keeps its number and loses the string and the list; "NotObject" yields nothing.
    // "Length" is repeated just before "Ok" so that there is something for the success to clear.
    const CCase rcCases[] = {
        {"Length", {{"password_min_length", 14}, {"password_max_length", 64}}},
        {"Plain", {}},
        {"Mixed", {{"policy_max_lock_count", 5}}},
        {"NotObject", {}},
        {"Length", {{"password_min_length", 14}, {"password_max_length", 64}}},
        {"Ok", {}},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpOp);
        EXPECT_EQ(c.m_rcLimits, call(c.m_lpOp));
    }
    call("Mixed");
    // Starts with an entry, so an empty map afterwards really comes from the other thread's call.
    CLimits rcOther = {{"unset", 1}};
    std::thread([&] { rcOther = OccapLastRefusalLimits(); }).join();
    EXPECT_TRUE(rcOther.empty());
    EXPECT_EQ(1u, OccapLastRefusalLimits().size());
}

TEST_F(OccapHttpsTransportTest, CallsFromManyThreadsAtOnce) {
    CTlsServer server(m_cert, [](const std::string&, const json& body, httplib::Response& res) {
        AnswerJson(res, 200, body);
    });
    std::atomic<int> nOk{0};
    std::vector<std::thread> rcThreads;
    for (int t = 0; t < 8; ++t) {
        // The counter t is captured by value because the loop changes it while the threads run;
        // the rest is shared by reference.
        rcThreads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
                // Each request has its own pair of numbers, and the echo is compared with it. An
                // answer handed to the wrong caller on a shared connection would therefore not be
                // counted.
                json body = {{"t", t}, {"i", i}};
                // An exception that left the thread function would terminate the whole process.
                // Swallowed here, it shows as a count below 8 * 10 = 80.
                try {
                    COccapHttpReply r =
                        transport.Post(server.Url() + "/v1/Echo", body.dump(), "", COccapProxy());
                    if (r.m_nStatus == 200 && json::parse(r.m_strBody) == body) ++nOk;
                } catch (...) {
                }
            }
        });
    }
    for (auto& th : rcThreads) th.join();
    EXPECT_EQ(80, nOk.load());
}

TEST_F(OccapHttpsTransportTest, ThroughTinyproxyWithBasicAuthentication) {
    CTlsServer server(m_cert, [](const std::string&, const json&, httplib::Response& res) {
        AnswerJson(res, 200, {{"ok", true}});
    });
    CTinyproxy proxy(m_temp.Path(), "alice", "s3cret");
    ASSERT_TRUE(proxy.Started()) << "tinyproxy did not start: " << proxy.Log();
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    struct CCase {
        const char* m_lpWhat;
        COccapProxy m_proxy;
        const char* m_lpCode;
    };
    // The proxy values are address, user, password and domain, in that order. Bad credentials have
    // a code of their own, while a proxy that does not listen looks the same as a service that
    // cannot be reached.
    const CCase rcCases[] = {
        {"right credentials", {proxy.Address(), "alice", "s3cret", ""}, "(none)"},
        {"wrong password",
         {proxy.Address(), "alice", "wrong", ""},
         "EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED"},
        {"no credentials",
         {proxy.Address(), "", "", ""},
         "EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED"},
        // A domain means something only to NTLM and Negotiate: a Basic proxy is
        // given the user name alone.
        {"domain user", {proxy.Address(), "alice", "s3cret", "CORP"}, "(none)"},
        {"domain user, wrong password",
         {proxy.Address(), "alice", "wrong", "CORP"},
         "EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED"},
        {"proxy not listening",
         {"127.0.0.1:" + std::to_string(FreeLoopbackPort()), "alice", "s3cret", ""},
         "EOCCOM_NETWORK_UNPROTOCOL_ERROR"},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        EXPECT_EQ(c.m_lpCode, CodeOf([&] {
                      COccapHttpReply r =
                          transport.Post(server.Url() + "/v1/Ping", "{}", "", c.m_proxy);
                      // Reached only when Post returns, so it adds a check to the rows that expect
                      // "(none)" and does nothing for the others.
                      EXPECT_EQ(200, r.m_nStatus);
                  }));
    }
    // Shows that the calls really went through the proxy; a client that ignored its proxy settings
    // would pass the first row as well.
    EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(server.Port())));
    // The tunnel carries TLS end to end: a certificate that does not verify
    // through the proxy is still a trust failure.
    COccapHttpsTransport untrusting(TestSettings(""));
    EXPECT_EQ("EOCCOM_NETWORK_STATUS_TRUST_FAILURE", CodeOf([&] {
                  untrusting.Post(server.Url() + "/v1/Ping", "{}", "",
                                  {proxy.Address(), "alice", "s3cret", ""});
              }));
}

// A proxy that asks for Digest or NTLM authentication and records what the
// client answers; it never opens the tunnel (it ends with 403).
class CChallengingProxy {
public:
    enum EScheme { Digest, Ntlm };

    // Binding to port 0 lets the system choose, and getsockname tells which port it was. The
    // socket listens before the thread starts, so a client may connect as soon as the constructor
    // returns.
    explicit CChallengingProxy(EScheme eScheme) : m_eScheme(eScheme) {
        m_fdListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_fdListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(m_fdListen, 8) == 0 &&
            getsockname(m_fdListen, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_nPort = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The flag is set first, then shutdown wakes a blocked accept. accept fails, Serve() returns
    // and the join can finish.
    ~CChallengingProxy() {
        m_bStop = true;
        shutdown(m_fdListen, SHUT_RDWR);
        close(m_fdListen);
        m_thread.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    // The Proxy-Authorization headers received, in order.
    std::vector<std::string> Authorizations() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rcAuthorizations;
    }

    // The NTLM challenge (type 2): Unicode and NTLM, no target information.
    static std::string NtlmChallenge() {
        // The message begins with an eight-byte signature and the type as a little-endian number,
        // here 2. Both buffers are empty: their length fields stay 0 and their offsets, 48, point
        // just past the 48-byte message.
        unsigned char rc[48] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
        rc[16] = 48;                   // target name buffer offset (empty)
        rc[20] = 0x01, rc[21] = 0x02;  // NEGOTIATE_UNICODE | NEGOTIATE_NTLM
        // Fills the eight-byte server challenge with 0x11, 0x22 and so on up to 0x88, a fixed
        // value that makes runs repeatable.
        for (int i = 0; i < 8; ++i) rc[24 + i] = static_cast<unsigned char>(0x11 * (i + 1));
        rc[44] = 48;  // target information offset (empty)
        // 48 bytes become 64 base64 characters and a terminator, so 128 is ample.
        char sz[128];
        sodium_bin2base64(sz, sizeof sz, rc, sizeof rc, sodium_base64_VARIANT_ORIGINAL);
        return sz;
    }

private:
    void Serve() {
        while (!m_bStop) {
            // Connections are served one after another. The inner loop stays on one connection for
            // several requests, because an NTLM exchange belongs to the connection on which it
            // began.
            int fd = accept(m_fdListen, nullptr, nullptr);
            if (fd < 0) return;
            // A client that stays silent is dropped after 5 s; without this the thread, and the
            // destructor that joins it, could wait on it forever.
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string strBuffer;
            for (;;) {
                size_t nEnd;
                // A request head may arrive in pieces, so data is gathered until the blank line.
                // If the peer closes or the time-out strikes, nEnd is still npos and the check
                // after this loop ends the connection.
                while ((nEnd = strBuffer.find("\r\n\r\n")) == std::string::npos) {
                    char buf[4096];
                    ssize_t nRead = recv(fd, buf, sizeof buf, 0);
                    if (nRead <= 0) break;
                    strBuffer.append(buf, static_cast<size_t>(nRead));
                }
                if (nEnd == std::string::npos) break;
                std::string strHead = strBuffer.substr(0, nEnd);
                // Removes just the head, so bytes of a following request that were already
                // received are kept for the next round.
                strBuffer.erase(0, nEnd + 4);
                std::string strAuth = Header(strHead, "Proxy-Authorization");
                std::string strAnswer;
                bool bClose = false;
                if (!strAuth.empty()) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_rcAuthorizations.push_back(strAuth);
                }
                // A first request without credentials gets the challenge. The zero Content-Length
                // lets the client answer on the same connection.
                if (strAuth.empty()) {
                    strAnswer = std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                                (m_eScheme == Digest ? "Proxy-Authenticate: Digest realm=\"vexo\", "
                                                       "nonce=\"n0nce\", qop=\"auth\"\r\n"
                                                     : "Proxy-Authenticate: NTLM\r\n") +
                                "Content-Length: 0\r\n\r\n";
                } else if (m_eScheme == Ntlm && strAuth.rfind("NTLM ", 0) == 0 &&
                           Type(strAuth) == 1) {
                    // The client's opening NTLM message is answered with the challenge. The next
                    // header on this connection should be the final message, which then falls into
                    // the last branch.
                    strAnswer =
                        "HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: NTLM " +
                        NtlmChallenge() + "\r\nContent-Length: 0\r\n\r\n";
                } else {
                    // Anything else counts as the client's final answer and ends the exchange. A
                    // complete run thus records one header for Digest and two for NTLM.
                    strAnswer =
                        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    bClose = true;
                }
                // MSG_NOSIGNAL keeps a peer that has already closed its end from killing the test
                // process with SIGPIPE.
                send(fd, strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL);
                if (bClose) break;
            }
            close(fd);
        }
    }

    static std::string Header(const std::string& strHead, const std::string& strName) {
        std::istringstream in(strHead);
        std::string strLine;
        while (std::getline(in, strLine)) {
            // getline splits at the line feed and leaves the carriage return, which would
            // otherwise become part of the value.
            if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
            // Header names ignore case. The colon is part of the comparison, so a longer header
            // that merely begins with this name does not match.
            if (strncasecmp(strLine.c_str(), (strName + ":").c_str(), strName.size() + 1) == 0) {
                std::string v = strLine.substr(strName.size() + 1);
                return v.substr(v.find_first_not_of(' '));
            }
        }
        return {};
    }

    // Returns the low byte of the message type, which stands at offset 8, or -1 if the decoded
    // data is too short to hold the type. The header must already be known to start with "NTLM ".
    static int Type(const std::string& strAuth) {
        std::vector<unsigned char> rc = NtlmBytes(strAuth);
        return rc.size() >= 12 ? rc[8] : -1;
    }

public:
    static std::vector<unsigned char> NtlmBytes(const std::string& strAuth) {
        // Drops the five characters "NTLM ", so the caller must pass a header of at least that
        // length.
        std::string strB64 = strAuth.substr(5);
        // Decoded data is never longer than its base64 text, so the text's length is enough until
        // the real size is known. Text that does not decode gives an empty vector.
        std::vector<unsigned char> rc(strB64.size());
        size_t n = 0;
        if (sodium_base642bin(rc.data(), rc.size(), strB64.c_str(), strB64.size(), nullptr, &n,
                              nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
            return {};
        rc.resize(n);
        return rc;
    }
    // A field (domain 28, user 36) of an NTLM type-3 message, UTF-16LE read as ASCII.
    static std::string NtlmField(const std::vector<unsigned char>& rc, size_t nAt) {
        if (rc.size() < nAt + 8) return "(short)";
        // A field's descriptor is a 16-bit length, a 16-bit capacity and an offset, all
        // little-endian. Only the low half of the offset is read, which is enough for messages
        // below 64 KiB.
        size_t nLen = rc[nAt] | (rc[nAt + 1] << 8);
        size_t nOffset = rc[nAt + 4] | (rc[nAt + 5] << 8);
        // Checked before the copy, because length and offset come from the message and could point
        // beyond its end.
        if (nOffset + nLen > rc.size()) return "(bad)";
        std::string s;
        // Takes the low byte of each UTF-16 unit: the eight bytes of "CORP" give four characters.
        // It is right for ASCII names only.
        for (size_t i = 0; i + 1 < nLen; i += 2) s += static_cast<char>(rc[nOffset + i]);
        return s;
    }

private:
    EScheme m_eScheme;
    int m_fdListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    // Guards m_rcAuthorizations between the serving thread and the test.
    std::mutex m_mutex;
    std::vector<std::string> m_rcAuthorizations;
};

std::string Md5Hex(const std::string& s) {
    unsigned char rc[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), rc, &n, EVP_md5(), nullptr);
    // Two digits per byte and a terminator. sodium_bin2hex writes lower-case digits, the form in
    // which the Digest scheme hashes its intermediate values.
    char sz[2 * EVP_MAX_MD_SIZE + 1];
    sodium_bin2hex(sz, sizeof sz, rc, n);
    return sz;
}

// A parameter of a Digest header: name="value" or name=value.
std::string DigestParam(const std::string& strHeader, const std::string& strName) {
    size_t nPos = 0;
    while ((nPos = strHeader.find(strName + "=", nPos)) != std::string::npos) {
        // The name must start the header or follow a blank or a comma. Without this, a search for
        // "nonce" could stop inside "cnonce".
        if (nPos == 0 || strHeader[nPos - 1] == ' ' || strHeader[nPos - 1] == ',') break;
        ++nPos;
    }
    if (nPos == std::string::npos) return "(missing)";
    nPos += strName.size() + 1;
    if (strHeader[nPos] == '"') {
        std::string v;
        for (++nPos; nPos < strHeader.size() && strHeader[nPos] != '"'; ++nPos) {
            // A backslash inside the quotes stands for the character after it, so it is skipped
            // and that character is taken literally, even a quote.
            if (strHeader[nPos] == '\\' && nPos + 1 < strHeader.size()) ++nPos;
            v += strHeader[nPos];
        }
        return v;
    }
    // An unquoted value runs to the next comma. Without one, find returns npos, the count becomes
    // very large, and substr cuts it at the end of the text.
    return strHeader.substr(nPos, strHeader.find(',', nPos) - nPos);
}

TEST_F(OccapHttpsTransportTest, DigestProxyAuthentication) {
    CChallengingProxy proxy(CChallengingProxy::Digest);
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    // Nothing needs to listen on the target, because the proxy refuses before any tunnel exists.
    // The port only has to appear correctly in the request and in the hash.
    const std::string strTarget = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // The proxy never opens the tunnel: its 403 is an HTTP answer, not the service's.
    EXPECT_EQ("EOCCOM_NETWORK_PROTOCOL_ERROR", CodeOf([&] {
                  transport.Post("https://" + strTarget + "/v1/Ping", "{}", "",
                                 {proxy.Address(), "alice", "d1gest", ""});
              }));
    std::vector<std::string> rcAuth = proxy.Authorizations();
    // One header means that the first request went out without credentials and the answer to the
    // challenge was the only one.
    ASSERT_EQ(1u, rcAuth.size());
    const std::string& h = rcAuth[0];
    ASSERT_THAT(h, ::testing::StartsWith("Digest "));
    EXPECT_EQ("alice", DigestParam(h, "username"));
    EXPECT_EQ("vexo", DigestParam(h, "realm"));
    EXPECT_EQ("n0nce", DigestParam(h, "nonce"));
    EXPECT_EQ(strTarget, DigestParam(h, "uri"));
    // Recomputes the answer independently. The first hash covers user, realm and password, the
    // second covers method and target, and the response joins both with the nonce, the counter,
    // the client's nonce and "auth". The counter and the client nonce are chosen by the client, so
    // they are read from its header.
    std::string strHa1 = Md5Hex("alice:vexo:d1gest");
    std::string strHa2 = Md5Hex("CONNECT:" + strTarget);
    std::string strExpected = Md5Hex(strHa1 + ":n0nce:" + DigestParam(h, "nc") + ":" +
                                     DigestParam(h, "cnonce") + ":auth:" + strHa2);
    EXPECT_EQ(strExpected, DigestParam(h, "response"));
    EXPECT_EQ(std::string::npos, h.find("d1gest"));  // the password itself never travels

    // With a domain, Digest still gets the user name alone: DOMAIN\user inside
    // the quoted string would reach the proxy as DOMAINuser.
    CChallengingProxy domainProxy(CChallengingProxy::Digest);
    // Only the header that the proxy received matters here, so the resulting code is dropped.
    CodeOf([&] {
        transport.Post("https://" + strTarget + "/v1/Ping", "{}", "",
                       {domainProxy.Address(), "alice", "d1gest", "CORP"});
    });
    rcAuth = domainProxy.Authorizations();
    ASSERT_EQ(1u, rcAuth.size());
    EXPECT_EQ("alice", DigestParam(rcAuth[0], "username"));
    EXPECT_EQ(std::string::npos, rcAuth[0].find("CORP"));
}

TEST_F(OccapHttpsTransportTest, NtlmProxyAuthenticationWithDomain) {
    CChallengingProxy proxy(CChallengingProxy::Ntlm);
    COccapHttpsTransport transport(TestSettings(m_cert.m_strCert));
    const std::string strTarget = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    EXPECT_EQ("EOCCOM_NETWORK_PROTOCOL_ERROR", CodeOf([&] {
                  transport.Post("https://" + strTarget + "/v1/Ping", "{}", "",
                                 {proxy.Address(), "alice", "ntlm-pw", "CORP"});
              }));
    std::vector<std::string> rcAuth = proxy.Authorizations();
    // The opening message and the final one; the challenge between them is the proxy's.
    ASSERT_EQ(2u, rcAuth.size());
    std::vector<unsigned char> rcType3 = CChallengingProxy::NtlmBytes(rcAuth[1]);
    // Protects the reads below: the user field's descriptor ends at 36 + 8 = 44, so 48 bytes cover
    // it.
    ASSERT_GE(rcType3.size(), 48u);
    // The literal contains zero bytes, so it is compared as 12 raw bytes: the signature with its
    // terminator and then type 3 as a little-endian number.
    EXPECT_EQ(0, std::memcmp(rcType3.data(), "NTLMSSP\0\3\0\0\0", 12));
    // With NTLM the domain travels in a field of its own, unlike in the Digest test, where it must
    // not appear at all.
    EXPECT_EQ("CORP", CChallengingProxy::NtlmField(rcType3, 28));
    EXPECT_EQ("alice", CChallengingProxy::NtlmField(rcType3, 36));
}

// ---------------------------------------------------------------------------
// The backend against a scripted protocol server

json LoginAnswer() {
    // A complete answer. Tests of malformed replies start from it and remove or replace a single
    // field, so that a failure can only be caused by that field.
    return {{"GroupKeyName", "96f5aaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
            {"GroupName", "Tenant A"},
            {"GroupDisplayName", "テナントA"},
            {"UserKeyName", "0123456789abcdef0123456789abcdef"},
            {"UserName", "admin"},
            {"UserDisplayName", "管理者"},
            {"UserAuthorityType", 0},
            {"WorkgroupKeyNames", {"w1", "w2"}},
            {"LoginKey", "ffffffffffffffffffffffffffffffff"},
            {"PasswordValidDays", -1},
            {"EncryptionKey", "AAECAwQFBgcICQoLDA0ODw=="},
            {"DataAccessAuthority", 1},
            {"ProductEncryptionKey", "EBESExQVFhcYGRobHB0eHw=="},
            {"SessionToken", "tok-abc"}};
}

// The login results that the tests compare. Defaults such as the general authority, 0 days and
// limited data access differ from what LoginAnswer() sends, so a field that was never filled in is
// noticed.
struct CLoginOut {
    OccomString GroupKeyName, GroupName, GroupDisplayName, UserKeyName, UserName, UserDisplayName;
    OwccUsrUserAuthorityType Authority = OwccUsrUserAuthorityTypeGeneral;
    OccomStringList Workgroups;
    OccomString LoginKey;
    int ValidDays = 0;
    OccomString EncryptionKey;
    OwccUsrDataAccessAuthorityType DataAccess = OwccUsrDataAccessAuthorityTypeLimited;
    OccomString OrmeliKey, AuthInfo;
};

void CopyLogin(const COccapLoginAnswer& a, CLoginOut& o) {
    o.GroupKeyName = a.GroupKeyName;
    o.GroupName = a.GroupName;
    o.GroupDisplayName = a.GroupDisplayName;
    o.UserKeyName = a.UserKeyName;
    o.UserName = a.UserName;
    o.UserDisplayName = a.UserDisplayName;
    o.Authority = a.UserAuthorityType;
    o.Workgroups = a.WorkgroupKeyNames;
    o.LoginKey = a.LoginKey;
    o.ValidDays = a.PasswordValidDays;
    o.EncryptionKey = a.EncryptionKey;
    o.DataAccess = a.DataAccessAuthority;
    o.OrmeliKey = a.OrmeliEncryptionKey;
    o.AuthInfo = a.AuthenticationInfo;
}

// Makes one password login and copies the answer out. If Login throws, the copy is not reached and
// the caller's object keeps the values of its last successful login.
void DoLogin(OccapClientBackend& b, const std::string& strGroup, const std::string& strUser,
             const std::string& strPassword, const COccapProxy& proxy, CLoginOut& o) {
    COccapLoginRequest r;
    r.GroupName = U(strGroup);
    r.UserName = U(strUser);
    r.Password = U(strPassword);
    r.ProxyAddress = U(proxy.m_strAddress);
    r.ProxyUserName = U(proxy.m_strUserName);
    r.ProxyPassword = U(proxy.m_strPassword);
    r.ProxyDomain = U(proxy.m_strDomain);
    COccapLoginAnswer a;
    // The caller's previous authentication text goes in with the answer object, so the backend
    // meets the same in-and-out field that a reused CLoginOut represents.
    a.AuthenticationInfo = o.AuthInfo;
    b.Login(r, a);
    CopyLogin(a, o);
}

// The counterpart of DoLogin for the login cache. It sets no proxy values, as the cache is
// consulted without the service.
void DoCacheLogin(OccapClientBackend& b, const std::string& strGroup, const std::string& strUser,
                  const std::string& strPassword, CLoginOut& o) {
    COccapLoginRequest r;
    r.GroupName = U(strGroup);
    r.UserName = U(strUser);
    r.Password = U(strPassword);
    COccapLoginAnswer a;
    a.AuthenticationInfo = o.AuthInfo;
    b.GetLoginCacheInfo(r, a);
    CopyLogin(a, o);
}

class OccapHttpsBackendTest : public OccapHttpsTransportTest {};

TEST_F(OccapHttpsBackendTest, LoginThenLaterCallsCarryTheToken) {
    CTlsServer server(m_cert, [](const std::string& op, const json& body, httplib::Response& res) {
        if (op == "Login")
            AnswerJson(res, 200, LoginAnswer());
        else if (op == "GetWorkgroupList")
            AnswerJson(res, 200,
                       {{"WorkgroupList",
                         {{{"WorkgroupKeyName", "k1"},
                           {"WorkgroupName", "経理"},
                           {"WorkgroupDisplayName", "経理部"}}}}});
        else if (op == "CheckLogin")
            AnswerJson(res, 200, {{"TimeoutType", 1}, {"TimeoutMinutes", 29}});
        else
            AnswerJson(res, 200, json::object());
    });
    COccapHttpsSettings settings = TestSettings(m_cert.m_strCert, server.Url());
    // The directory is kept in the settings so that a second backend, made from the same settings
    // at the end, looks for the entry in the same place.
    settings.m_strCacheDir = m_temp.Path() + "/cache";
    auto pBackend = OccapCreateHttpsBackend(settings);
    CLoginOut o;
    DoLogin(*pBackend, "Tenant A", "admin", "Adm1n-Secret!", COccapProxy(), o);
    EXPECT_EQ("テナントA", Utf8(o.GroupDisplayName));
    EXPECT_EQ("管理者", Utf8(o.UserDisplayName));
    // The wire carries plain numbers: 0 for the user's authority arrives as the administrator
    // value, and 1 for data access as the value for all.
    EXPECT_EQ(OwccUsrUserAuthorityTypeAdministrator, o.Authority);
    EXPECT_THAT(o.Workgroups, ::testing::ElementsAre(OccomString(u"w1"), OccomString(u"w2")));
    EXPECT_EQ(-1, o.ValidDays);
    EXPECT_EQ(OwccUsrDataAccessAuthorityTypeAll, o.DataAccess);
    // The key that travels as ProductEncryptionKey is the one the answer object calls
    // OrmeliEncryptionKey.
    EXPECT_EQ("EBESExQVFhcYGRobHB0eHw==", Utf8(o.OrmeliKey));
    // The backend itself writes the authentication text, with the token from the answer and the
    // address it used. Later calls depend on both.
    COccapAuthInfo info = OccapReadAuthInfo(o.AuthInfo);
    EXPECT_EQ("tok-abc", info.m_strSessionToken);
    EXPECT_EQ(server.Url(), info.m_strServiceUrl);

    std::optional<OccapUAWorkgroupList> list;
    pBackend->GetWorkgroupList(list, o.AuthInfo);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ("経理部", Utf8(list->Entries()[0].WorkgroupDisplayName));
    // Both start with values other than those the server sends, 1 and 29, so an output left
    // untouched would fail.
    TimeoutType type = TimeoutType0;
    int nMinutes = 0;
    pBackend->CheckLogin(type, nMinutes, o.AuthInfo);
    EXPECT_EQ(TimeoutType1, type);
    EXPECT_EQ(29, nMinutes);
    pBackend->Logout(o.AuthInfo);

    std::vector<CSeenRequest> seen = server.Seen();
    // Login, list, check and logout: exactly one request per call and none made behind the
    // caller's back.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ("Login", seen[0].m_strOperation);
    // The whole object is compared, so an additional member in the first login's body would also
    // fail.
    EXPECT_EQ((json{{"GroupName", "Tenant A"},
                    {"UserName", "admin"},
                    {"Password", "Adm1n-Secret!"},
                    {"ComputerName", OccapComputerName()}}),
              seen[0].m_body);
    EXPECT_EQ("", seen[0].m_strAuthorization);
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].m_strOperation);
        EXPECT_EQ("Bearer tok-abc", seen[i].m_strAuthorization);
        EXPECT_EQ(json::object(), seen[i].m_body);
    }
    // The login left a cache entry that another backend of this user can use.
    EXPECT_TRUE(OccapCreateHttpsBackend(settings)->ExistsLoginCacheInfo());
}

TEST_F(OccapHttpsBackendTest, RequestsAndAnswersOfTheAdministrationCalls) {
    json history = {{"LoginHistoryList",
                     {{{"OperationDate", "2026-03-01T00:00:00Z"},
                       {"UserName", "admin"},
                       {"UserDisplayName", "管理者"},
                       {"OperationType", 1},
                       {"ComputerName", "PC-1"},
                       {"IpAddress", "127.0.0.1"}}}}};
    json user = {{"UserKeyName", "k"},
                 {"UserName", "u"},
                 {"UserDisplayName", "d"},
                 {"UserDisplayNameF", "f"},
                 {"EMail", "u@example.com"},
                 {"UserAuthorityType", 1},
                 {"ExtraInfo1", "2026-01-01T00:00:00Z"},
                 {"ExtraInfo2", ""},
                 {"DataAccessAuthority", 2},
                 {"NewDeviceNotificationFlag", true},
                 {"PasswordChangeRequestFlag", false},
                 {"AccountLockFlag", true},
                 {"IdpNameId", "idp"},
                 {"AllowVantelAccountLoginFlag", false}};
    // Built from the same user so that the two list forms differ only in the three login members.
    // The second copy has a null date, which must become an absent value, not a default date.
    json withState = user;
    withState["LoginState"] = true;
    withState["LoginInfo"] = "PC-9";
    withState["LoginDate"] = "2026-03-01T01:02:03Z";
    json notLoggedIn = user;
    notLoggedIn["LoginState"] = false;
    notLoggedIn["LoginInfo"] = "";
    notLoggedIn["LoginDate"] = nullptr;
    CTlsServer server(m_cert, [&](const std::string& op, const json&, httplib::Response& res) {
        if (op == "GetLoginHistoryList")
            AnswerJson(res, 200, history);
        else if (op == "DeleteLoginHistory")
            AnswerJson(res, 200, {{"Result", 3}});
        else if (op == "GetUserListWithLoginState")
            AnswerJson(res, 200, {{"UserList", {withState, notLoggedIn}}});
        else if (op == "GetUserList")
            AnswerJson(res, 200, {{"UserList", {user}}});
        else if (op == "ExportUserWithDetail")
            AnswerJson(res, 200, json::object());  // no list at all
        else
            AnswerJson(res, 200, json::object());
    });
    // Fixes the local zone at nine hours ahead of UTC, so the conversions expected below do not
    // depend on the machine.
    CZoneScope zone("JST-9");
    auto pBackend = OccapCreateHttpsBackend(TestSettings(m_cert.m_strCert, server.Url()));
    // The authentication text is put together by hand. The calls need only an address and a token,
    // so this test has no login, and the request numbers below start with the first administration
    // call.
    COccapAuthInfo info;
    info.m_strServiceUrl = server.Url();
    info.m_strSessionToken = "tok";
    OccomString auth = OccapMakeAuthInfo(info);

    OwcapLoginHistoryFilterCondition filter;
    filter.DateStart = {2026, 3, 1, 0, 0, 0, 0};
    filter.DateEnd = {2026, 3, 31, 23, 59, 59, 0};
    filter.AccountType = OwcapAccountType0;
    auto rcHistory = pBackend->GetLoginHistoryList(filter, auth);
    ASSERT_TRUE(rcHistory.has_value());
    ASSERT_EQ(1u, rcHistory->size());
    EXPECT_EQ((OccomDateTime{2026, 3, 1, 9, 0, 0, 0}), (*rcHistory)[0].OperationDate);
    EXPECT_EQ(OwccOperationType1, (*rcHistory)[0].OperationType);
    // Set only for the second call. The first request must show the missing key as null, the
    // second as text.
    filter.UserKeyName = OccomString(u"k");
    EXPECT_EQ(3, pBackend->DeleteLoginHistory(filter, auth));

    std::optional<OccapUAUserListWithLoginState> stateList;
    OccapEncryptionKeyBytes key{};
    // The bytes 0 to 15; the request must carry them as the base64 text checked further below.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    pBackend->GetUserListWithLoginState(stateList, auth, key);
    ASSERT_TRUE(stateList.has_value());
    ASSERT_EQ(2, stateList->GetCount());
    const auto& e0 = stateList->Entries()[0];
    EXPECT_TRUE(e0.LoginState);
    EXPECT_EQ("PC-9", Utf8(e0.LoginInfo));
    ASSERT_TRUE(e0.LoginDate.HasValue());
    EXPECT_EQ((OccomDateTime{2026, 3, 1, 10, 2, 3, 0}), e0.LoginDate.Value());
    EXPECT_EQ("2026-01-01T09:00:00+09:00", Utf8(e0.ExtraInfo1));  // the same instant, local
    EXPECT_EQ("", Utf8(e0.ExtraInfo2));
    EXPECT_TRUE(e0.AccountLockFlag);
    // Compares with a set false, because this flag has three states and an absent value would not
    // be the same.
    EXPECT_EQ(OccomOptionalBool(false), e0.AllowVantelAccountLoginFlag);
    EXPECT_FALSE(stateList->Entries()[1].LoginDate.HasValue());

    std::optional<OccapUAUserList> users;
    pBackend->GetUserList(users, auth);
    ASSERT_TRUE(users.has_value());
    EXPECT_TRUE(users->Entries()[0].NewDeviceNotificationFlag);
    EXPECT_EQ(OwccUsrUserAuthorityTypeIntermediate, users->Entries()[0].UserAuthorityType);

    // The answer is an object without the list. It becomes an empty optional and is not a protocol
    // failure.
    EXPECT_FALSE(pBackend->ExportUserWithDetail({}, auth).has_value());

    // Passes one null string and one empty string on purpose. The checks of the sixth request
    // expect null for the first and "" for the second.
    pBackend->SetPasswordPolicy(3, 6, 5, true, OccomString(), OccomString(u""), auth);
    OccapUMKeldaUser writeUser;
    writeUser.UserName = OccomString(u"u");
    writeUser.AllowVantelAccountLoginFlag = true;
    pBackend->UpdateUserInfoWithDetail(OccomString(u"u"), OccomString(), writeUser, false,
                                       std::nullopt, auth);

    std::vector<CSeenRequest> seen = server.Seen();
    ASSERT_EQ(7u, seen.size());
    // Local midnight on 1 March is 15:00 on 28 February in UTC, since 2026 is no leap year, and
    // 23:59:59 on 31 March becomes 14:59:59.
    EXPECT_EQ((json{{"DateStart", "2026-02-28T15:00:00Z"},
                    {"DateEnd", "2026-03-31T14:59:59Z"},
                    {"AccountType", 0},
                    {"UserKeyName", nullptr}}),
              seen[0].m_body);
    EXPECT_EQ("k", seen[1].m_body["UserKeyName"]);
    EXPECT_EQ("AAECAwQFBgcICQoLDA0ODw==", seen[2].m_body["EncryptionKey"]);
    // No user names were passed, and the request must still hold an empty array, neither null nor
    // a missing member.
    EXPECT_EQ((json{{"UserNameList", json::array()}}), seen[4].m_body);
    EXPECT_TRUE(seen[5].m_body["NewDeviceNotificationEmail1"].is_null());
    EXPECT_EQ("", seen[5].m_body["NewDeviceNotificationEmail2"]);
    EXPECT_TRUE(seen[6].m_body["OldPassword"].is_null());
    EXPECT_TRUE(seen[6].m_body["UserDetail"].is_null());
    EXPECT_EQ(true, seen[6].m_body["User"]["AllowVantelAccountLoginFlag"]);
}

TEST_F(OccapHttpsBackendTest, AnswerThatLacksAFieldIsAProtocolFailure) {
    CTlsServer server(m_cert, [](const std::string&, const json&, httplib::Response& res) {
        json a = LoginAnswer();
        // The rest of the answer stays valid, so the failure can come only from the missing token.
        a.erase("SessionToken");
        AnswerJson(res, 200, a);
    });
    auto pBackend = OccapCreateHttpsBackend(TestSettings(m_cert.m_strCert, server.Url()));
    CLoginOut o;
    EXPECT_EQ("EOCCOM_NETWORK_PROTOCOL_ERROR",
              CodeOf([&] { DoLogin(*pBackend, "g", "u", "p", COccapProxy(), o); }));
}

// An integer outside the field's range is a malformed answer, never a wrapped
// value: 2^64-1 read as a signed number would be -1, a valid PasswordValidDays.
TEST_F(OccapHttpsBackendTest, IntegerOutOfRangeIsAProtocolFailure) {
    // The field is a 32-bit int, so the valid range is -2147483648 to 2147483647. The rows test
    // both ends, the first value beyond each, and numbers that do not even fit 64 signed bits. A
    // fraction is refused instead of being rounded.
    struct {
        const char* why;
        json value;
        const char* code;
    } cases[] = {
        {"2^64-1", json(18446744073709551615ull), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"2^63", json(9223372036854775808ull), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"2^31", json(2147483648ll), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"-2^31-1", json(-2147483649ll), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"-2^63", json(std::numeric_limits<int64_t>::min()), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"a fraction", json(1.5), "EOCCOM_NETWORK_PROTOCOL_ERROR"},
        {"2^31-1", json(2147483647), "(none)"},
        {"-2^31", json(-2147483648ll), "(none)"},
        {"-1", json(-1), "(none)"},
    };
    // Guards the value between the test's thread, which sets it, and the worker that puts it into
    // the answer.
    std::mutex mutex;
    json value;
    CTlsServer server(m_cert, [&](const std::string&, const json&, httplib::Response& res) {
        json a = LoginAnswer();
        std::lock_guard lock(mutex);
        a["PasswordValidDays"] = value;
        AnswerJson(res, 200, a);
    });
    auto pBackend = OccapCreateHttpsBackend(TestSettings(m_cert.m_strCert, server.Url()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        {
            // The lock must be gone before the login starts. Otherwise the handler would wait for
            // it while this thread waits for the handler's answer, until the client's time-out.
            std::lock_guard lock(mutex);
            value = c.value;
        }
        CLoginOut o;
        EXPECT_EQ(c.code, CodeOf([&] { DoLogin(*pBackend, "g", "u", "p", COccapProxy(), o); }));
        if (std::string(c.code) == "(none)") {
            // Compared as 64-bit numbers, so a value changed by a narrowing conversion would not
            // match.
            EXPECT_EQ(c.value.get<int64_t>(), o.ValidDays);
        }
    }
}

TEST_F(OccapHttpsBackendTest, WithoutAServiceAddressOnlyTheCacheWorks) {
    COccapHttpsSettings settings = TestSettings(m_cert.m_strCert, "");
    settings.m_strCacheDir = m_temp.Path() + "/cache";
    auto pBackend = OccapCreateHttpsBackend(settings);
    CLoginOut o;
    std::string strMessage;
    EXPECT_EQ("EOCCAP_SERVICE_NOT_CONFIGURED",
              CodeOf([&] { DoLogin(*pBackend, "g", "u", "p", COccapProxy(), o); }, &strMessage));
    // The message names the environment variable, so that whoever reads it learns where the
    // address can be set.
    EXPECT_THAT(strMessage, HasSubstr(OCCAP_ENV_SERVICE_URL));
    EXPECT_THAT(strMessage, HasSubstr("no authentication service is configured"));
    EXPECT_FALSE(pBackend->ExistsLoginCacheInfo());
    // The cache itself works without a service and gives its ordinary answer for an unknown login,
    // not the missing configuration.
    EXPECT_EQ("EOCCAP_ULC_NOT_FOUND", CodeOf([&] { DoCacheLogin(*pBackend, "g", "u", "p", o); }));
    // A call with an unreadable authentication information is our own failure.
    std::optional<OccapUAWorkgroupList> list;
    EXPECT_THROW(pBackend->GetWorkgroupList(list, OccomString(u"junk")), OccapClientException);
}

// The process's backend when its settings cannot be used: every call names the fault.
TEST(OccapUnconfiguredBackend, NamesTheSettingsFaultAsTheCause) {
    struct CCase {
        const char* m_lpSettingsError;
        const char* m_lpMessage;
    };
    const CCase rcCases[] = {
        {"", "no authentication service is configured in this process"},
        {"/etc/vexo/client.conf:3: unknown setting \"x\"",
         "no authentication service is configured in this process: the client's settings cannot "
         "be used: /etc/vexo/client.conf:3: unknown setting \"x\""},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpSettingsError);
        auto pBackend = OccapCreateUnconfiguredBackendFor(c.m_lpSettingsError);
        std::string strMessage;
        EXPECT_EQ("EOCCAP_SERVICE_NOT_CONFIGURED",
                  CodeOf([&] { pBackend->Logout(OccomString(u"<auth/>")); }, &strMessage));
        // Compared in full, because the fault must follow after a colon when there is one and
        // leave no trace when the text is empty.
        EXPECT_EQ(strMessage, c.m_lpMessage);
    }
}

TEST_F(OccapHttpsBackendTest, LaterCallsGoThroughTheProxyOfTheLogin) {
    CTlsServer server(m_cert, [](const std::string& op, const json&, httplib::Response& res) {
        AnswerJson(res, 200,
                   op == "Login" ? LoginAnswer() : json{{"WorkgroupList", json::array()}});
    });
    auto pProxy = std::make_unique<CTinyproxy>(m_temp.Path(), "bob", "pr0xy");
    ASSERT_TRUE(pProxy->Started()) << pProxy->Log();
    auto pBackend = OccapCreateHttpsBackend(TestSettings(m_cert.m_strCert, server.Url()));
    CLoginOut o;
    // The proxy is given with the login alone. The later call receives nothing but o.AuthInfo, so
    // it can know the proxy only from that text.
    DoLogin(*pBackend, "Tenant A", "admin", "pw", {pProxy->Address(), "bob", "pr0xy", ""}, o);
    EXPECT_EQ(pProxy->Address(), ProxyValueAsTheRecordReadsIt(o.AuthInfo, "Address"));
    EXPECT_EQ("bob", ProxyValueAsTheRecordReadsIt(o.AuthInfo, "UserName"));
    EXPECT_EQ("pr0xy", ProxyValueAsTheRecordReadsIt(o.AuthInfo, "Password"));
    std::optional<OccapUAWorkgroupList> list;
    pBackend->GetWorkgroupList(list, o.AuthInfo);
    EXPECT_THAT(pProxy->Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(server.Port())));
    // With the proxy gone the service is out of reach for this login, though it runs.
    pProxy->Stop();
    EXPECT_EQ("EOCCOM_NETWORK_UNPROTOCOL_ERROR",
              CodeOf([&] { pBackend->GetWorkgroupList(list, o.AuthInfo); }));
    // The login and the first list call. The failed call must not have reached the server, which
    // would mean that the client had gone round the proxy.
    EXPECT_EQ(2u, server.Seen().size());
}

// ---------------------------------------------------------------------------
// Against the real vexo-authd

#ifdef OCCAP_TEST_HAVE_AUTHD

class OccapHttpsAuthdTest : public ::testing::Test {
protected:
    OccapHttpsAuthdTest() : m_temp("occap-authd") {}
    // Starts a new service for each test, so the workgroups, failed logins and maintenance state
    // left by one test do not reach the next.
    void SetUp() override {
        m_pAuthd = std::make_unique<vexoauthd::test::CAuthd>("", true);
        ASSERT_TRUE(m_pAuthd->Started());
        m_settings = TestSettings(m_pAuthd->CertPath(),
                                  "https://127.0.0.1:" + std::to_string(m_pAuthd->Port()));
        m_settings.m_strCacheDir = m_temp.Path() + "/cache";
        m_pBackend = OccapCreateHttpsBackend(m_settings);
    }

    // Declared first and therefore destroyed last: the cache directory still exists while the
    // backend and the service are being torn down.
    CVexoCUATempDir m_temp;
    std::unique_ptr<vexoauthd::test::CAuthd> m_pAuthd;
    COccapHttpsSettings m_settings;
    std::shared_ptr<OccapClientBackend> m_pBackend;
};

TEST_F(OccapHttpsAuthdTest, LoginAdministerAndLogout) {
    using namespace vexoauthd::test;
    CLoginOut o;
    DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), o);
    EXPECT_EQ(kAdmin, Utf8(o.UserName));
    EXPECT_EQ(OwccUsrUserAuthorityTypeAdministrator, o.Authority);

    m_pBackend->AddWorkgroup(U("経理"), U("経理部"), o.AuthInfo);
    std::optional<OccapUAWorkgroupList> list;
    m_pBackend->GetWorkgroupList(list, o.AuthInfo);
    ASSERT_TRUE(list.has_value());
    // The service starts without workgroups, so the one just added must be the only entry.
    ASSERT_EQ(1, list->GetCount());
    EXPECT_EQ("経理部", Utf8(list->Entries()[0].WorkgroupDisplayName));
    // The display name differs, so the refusal is for the name alone.
    EXPECT_EQ("EOWCC_WORKGROUP_ALREADY_EXIST",
              CodeOf([&] { m_pBackend->AddWorkgroup(U("経理"), U("x"), o.AuthInfo); }));

    // The login is in the history with this computer's name, at the local hour.
    time_t now = time(nullptr);
    struct tm tmNow {};
    localtime_r(&now, &tmNow);
    OwcapLoginHistoryFilterCondition filter;
    // The window runs from the start of last year to the end of next year, so the entry is inside
    // it whatever the zone and even around New Year.
    filter.DateStart = {tmNow.tm_year + 1900 - 1, 1, 1, 0, 0, 0, 0};
    filter.DateEnd = {tmNow.tm_year + 1900 + 1, 12, 31, 23, 59, 59, 0};
    auto rcHistory = m_pBackend->GetLoginHistoryList(filter, o.AuthInfo);
    ASSERT_TRUE(rcHistory.has_value());
    ASSERT_FALSE(rcHistory->empty());
    const OwccLoginHistoryInfo& e = rcHistory->back();
    EXPECT_EQ(OccapComputerName(), Utf8(e.ComputerName));
    EXPECT_EQ(OwccOperationType0, e.OperationType);
    // Day, hour and minute are compared with this machine's local time. Two minutes of tolerance
    // cover the time between the login and the clock reading; times are counted as minutes of the
    // day, so 09:05 is 545.
    EXPECT_EQ(tmNow.tm_mday, e.OperationDate.Day);
    EXPECT_LE(std::abs(e.OperationDate.Hour * 60 + e.OperationDate.Minute -
                       (tmNow.tm_hour * 60 + tmNow.tm_min)),
              2);

    // The minutes start at -1, so a value of at least 0 shows that the call filled them in.
    TimeoutType type = TimeoutType1;
    int nMinutes = -1;
    m_pBackend->CheckLogin(type, nMinutes, o.AuthInfo);
    EXPECT_GE(nMinutes, 0);
    m_pBackend->Logout(o.AuthInfo);
    // After the logout the same authentication text is refused, so the token has ended at the
    // service and was not merely forgotten by the client.
    EXPECT_EQ("EOWCC_NOT_LOGIN", CodeOf([&] { m_pBackend->GetWorkgroupList(list, o.AuthInfo); }));
    EXPECT_EQ("EOWCC_INVALID_PASSWORD",
              CodeOf([&] { DoLogin(*m_pBackend, kGroup, kAdmin, "wrong", COccapProxy(), o); }));
}

TEST_F(OccapHttpsAuthdTest, StoppedServiceLeavesTheCacheLogin) {
    using namespace vexoauthd::test;
    CLoginOut online, offline;
    DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), online);
    ASSERT_EQ(0, m_pAuthd->Stop());
    auto pBackend = OccapCreateHttpsBackend(m_settings);  // as a later gateway call would
    CLoginOut o;
    // The password login reports the network failure and does not fall back to the cache. The
    // fall-back is a separate call that the caller has to make.
    EXPECT_EQ("EOCCOM_NETWORK_UNPROTOCOL_ERROR", CodeOf([&] {
                  DoLogin(*pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), o);
              }));
    EXPECT_TRUE(pBackend->ExistsLoginCacheInfo());
    DoCacheLogin(*pBackend, kGroup, kAdmin, kAdminPassword, offline);
    // The cached login must yield the same user and keys as the online one, because the caller
    // goes on to work with them in the same way.
    EXPECT_EQ(Utf8(online.UserKeyName), Utf8(offline.UserKeyName));
    EXPECT_EQ(Utf8(online.EncryptionKey), Utf8(offline.EncryptionKey));
    EXPECT_EQ(Utf8(online.OrmeliKey), Utf8(offline.OrmeliKey));
    EXPECT_EQ(online.Workgroups, offline.Workgroups);
    EXPECT_EQ(online.Authority, offline.Authority);
    // A wrong password gets the same code as from the service, while a user who has no entry gets
    // the cache's own code.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD",
              CodeOf([&] { DoCacheLogin(*pBackend, kGroup, kAdmin, "wrong", offline); }));
    EXPECT_EQ("EOCCAP_ULC_NOT_FOUND",
              CodeOf([&] { DoCacheLogin(*pBackend, kGroup, "nobody", kAdminPassword, offline); }));
}

TEST_F(OccapHttpsAuthdTest, MaintenanceAndProxyAndTrust) {
    using namespace vexoauthd::test;
    CTinyproxy proxy(m_temp.Path(), "carol", "c4rol");
    ASSERT_TRUE(proxy.Started()) << proxy.Log();
    CLoginOut o;
    DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, {proxy.Address(), "carol", "c4rol", ""},
            o);
    // Read back from the authentication text, which is how later calls learn of the proxy.
    EXPECT_EQ(proxy.Address(), OccapReadAuthInfo(o.AuthInfo).m_proxy.m_strAddress);
    EXPECT_EQ("EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", CodeOf([&] {
                  DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword,
                          {proxy.Address(), "carol", "nope", ""}, o);
              }));
    // A client that does not trust the service's certificate.
    COccapHttpsSettings untrusting = m_settings;
    untrusting.m_strCaBundle.clear();
    EXPECT_EQ("EOCCOM_NETWORK_STATUS_TRUST_FAILURE", CodeOf([&] {
                  // The temporary backend lives until the end of the full expression, so it still
                  // exists while DoLogin uses it.
                  DoLogin(*OccapCreateHttpsBackend(untrusting), kGroup, kAdmin, kAdminPassword,
                          COccapProxy(), o);
              }));
    // Left for last, since from here on a correct login is refused too.
    ASSERT_EQ(0, m_pAuthd->Command({"maintenance", "on"}));
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", CodeOf([&] {
                  DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), o);
              }));
}

// The proof a password login answers is kept beside the login cache, private
// as its entries are, and sent with the next login of that user, which then
// gets in while others' failures hold this address.
TEST_F(OccapHttpsAuthdTest, KnownDeviceProofIsKeptAndSent) {
    using namespace vexoauthd::test;
    CLoginOut o;
    DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), o);
    // Made from the backend's settings, so it looks in the same cache directory and finds the
    // proof that the backend stored.
    COccapDeviceProofs proofs(m_settings);
    struct stat st {};
    ASSERT_EQ(0, stat(proofs.Path(kGroup, kAdmin).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ(43u, proofs.Read(kGroup, kAdmin).size());

    // Another client of this address, with a cache of its own and no proof.
    COccapHttpsSettings other = m_settings;
    // Another directory means that this client cannot find the stored proof, although it connects
    // from the same address.
    other.m_strCacheDir = m_temp.Path() + "/other-cache";
    auto pOther = OccapCreateHttpsBackend(other);
    CLoginOut guess;
    // Eleven failures under eleven different names: no single account collects them, so a hold
    // that follows must apply to the address.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", CodeOf([&] {
                      DoLogin(*pOther, kGroup, "ghost" + std::to_string(i), "wrong", COccapProxy(),
                              guess);
                  }));
    // The password is right this time, and the refusal has the same code as for a wrong one. Only
    // the waiting time checked next tells the two apart.
    EXPECT_EQ("EOWCC_INVALID_PASSWORD", CodeOf([&] {
                  DoLogin(*pOther, kGroup, kAdmin, kAdminPassword, COccapProxy(), guess);
              }));
    // Has to be read before the next login on this thread, because every call replaces the kept
    // value.
    EXPECT_GT(OccapLastRetryAfterSeconds(), 0);

    // The same user and address as the refused attempt, but through the backend whose cache
    // directory holds the proof.
    CLoginOut known;
    EXPECT_EQ("(none)", CodeOf([&] {
                  DoLogin(*m_pBackend, kGroup, kAdmin, kAdminPassword, COccapProxy(), known);
              }));
    EXPECT_EQ(kAdmin, Utf8(known.UserName));
    // A proof that is not this user's to read is not sent.
    ASSERT_EQ(0, chmod(proofs.Path(kGroup, kAdmin).c_str(), 0644));
    EXPECT_EQ("", proofs.Read(kGroup, kAdmin));
}

#endif  // OCCAP_TEST_HAVE_AUTHD

}  // namespace

namespace {

// The first client call of a process makes the HTTPS client from the settings,
// so an application needs no code of its own to reach the service.
TEST(OccapHttpsDefaultTest, AProcessStartsWithTheHttpsClient) {
    // A child process is used because the default client belongs to the whole process. Neither
    // that client nor the changed environment can then influence other tests.
    pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0) {
        // The environment overrides the files, so the result does not depend on an address
        // configured on this machine. Nothing has to listen on the port, as the test makes no
        // service call.
        setenv("VEXO_AUTH_SERVICE_URL", "https://127.0.0.1:1", 1);
        // A directory that does not exist keeps the user's own configuration file out of the test.
        setenv("XDG_CONFIG_HOME", "/nonexistent-vexo-config", 1);
        std::shared_ptr<OccapClientBackend> pBackend = OccapGetClientBackend();
        // typeid on the dereferenced pointer gives the class of the object itself, not of the
        // interface. The text of name() depends on the compiler, so the test only looks for a part
        // of it.
        const std::string strType = pBackend ? typeid(*pBackend).name() : "";
        // _exit ends the child without the exit handlers and buffered output inherited from the
        // parent, which would otherwise run or be printed a second time.
        _exit(strType.find("Https") != std::string::npos ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    // A child that was killed by a signal has no exit status, so this check must come before the
    // status is read.
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

}  // namespace
