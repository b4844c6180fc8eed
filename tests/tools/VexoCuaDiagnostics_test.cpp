// The diagnostic channel (VEXO_AUTH_LOG) and `vexocua doctor`, as a developer
// meets them: the real program, its environment, and a TLS peer on loopback
// that can answer 500 or send a clock far off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUALoopback.h"
#include "VexoCuaRun.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Distinctive enough that finding it in a log can only mean a leak. The program gets it through a
// file, never as an argument.
const char kPassword[] = "Sekr1t-Pass-Word";

// Formats t as an HTTP Date header. The text ends in a literal GMT, so the fields must come from
// gmtime_r and not from local time: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char sz[64];
    std::strftime(sz, sizeof sz, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return sz;
}

// A TLS peer for 127.0.0.1 only: every /v1/ request is refused with 500 and
// the request id it came with; /healthz answers m_nHealth with a Date that is
// m_nClockOffset seconds off.
class CDiagnosticsPeer {
public:
    CDiagnosticsPeer(const std::string& strCert, const std::string& strKey)
        : m_server(strCert.c_str(), strKey.c_str()) {
        m_server.Post(
            R"(/v1/([A-Za-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string strId = req.get_header_value("X-Request-Id");
                {
                    // Handlers run on the server's threads while the test reads the list through
                    // SeenIds.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_rcSeenIds.push_back(strId);
                }
                res.status = 500;
                res.set_header("X-Request-Id", strId);
                res.set_content(
                    R"({"code":"EOWCC_INTERNAL_SERVER_ERROR","message":"the store failed"})",
                    "application/json");
            });
        m_server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
            res.status = m_nHealth;
            // Evaluated for each request, so a test can change the offset while the server runs; a
            // positive offset puts the peer ahead of the local clock.
            res.set_header("Date", HttpDate(std::time(nullptr) + m_nClockOffset));
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        // Limits how long an idle kept-alive connection can occupy a server thread.
        m_server.set_keep_alive_timeout(1);
        // Bound here rather than in the thread, so that Url has the real port as soon as the
        // constructor returns.
        m_nPort = m_server.bind_to_any_port("127.0.0.1");
        // Started last, when the handlers are registered and all members exist, because the thread
        // uses them through this.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CDiagnosticsPeer() {
        // stop must come before join: listen_after_bind returns only once the server is stopped.
        // Joining here also ends the thread before the members it uses are destroyed.
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const char* lpHost = "127.0.0.1") const {
        return std::string("https://") + lpHost + ":" + std::to_string(m_nPort);
    }
    std::vector<std::string> SeenIds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rcSeenIds;
    }

    std::atomic<int> m_nHealth{200};
    std::atomic<long> m_nClockOffset{0};

private:
    httplib::SSLServer m_server;
    int m_nPort = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_rcSeenIds;
};

class VexoCuaDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = m_dir.Path();
        // The files must exist before the peer is made, because the TLS server loads them in its
        // constructor. If this fails, the test ends here with no peer.
        ASSERT_TRUE(vexocua::testkit::MakeSelfSignedCertificate(d + "/cert.pem", d + "/key.pem",
                                                                {"vexo-test", "IP:127.0.0.1", 1}));
        m_pPeer = std::make_unique<CDiagnosticsPeer>(d + "/cert.pem", d + "/key.pem");
        m_strPasswordFile = m_dir.Write("pw", std::string(kPassword) + "\n");
        mkdir((d + "/run").c_str(), 0700);
    }

    // The environment of one fault: the address and the CA bundle given.
    std::map<std::string, std::string> Env(const std::string& strUrl, const std::string& strCa) {
        // Runtime, configuration and state directories all lie in the test's own directory, so a
        // developer's own settings are not picked up and tests do not affect each other.
        const std::string d = m_dir.Path();
        return {{"XDG_RUNTIME_DIR", d + "/run"},
                {"XDG_CONFIG_HOME", d + "/config"},
                {"XDG_STATE_HOME", d + "/state"},
                {"VEXO_AUTH_SERVICE_URL", strUrl},
                {"VEXO_AUTH_CA_BUNDLE", strCa},
                {"VEXO_AUTH_LOG", "warn"},
                {"VEXO_AUTH_LOG_FILE", d + "/client.log"},
                {"LC_ALL", "C.UTF-8"}};
    }
    std::string Cert() const { return m_dir.Path() + "/cert.pem"; }

    // The faults, each with what its lines and the doctor must say.
    struct CFault {
        const char* m_lpWhat;
        std::string m_strUrl;
        std::string m_strCa;
        // A beginning is enough, since it is matched as a substring: "EVX" accepts any code that
        // starts so.
        std::string m_strLibraryCode;  // in the gateway's line
        std::string m_strCause;        // in the client's or the gateway's line
        std::string m_strDoctorLine;   // the start of the doctor's failed check
        std::string m_strDoctorCause;
        bool m_bPeerFails = false;  // the peer's /healthz answers 500 too
    };
    std::vector<CFault> Faults() {
        // A port that was just found free and is left unbound, so connecting to it is refused.
        const std::string strClosed =
            "https://127.0.0.1:" + std::to_string(vexocua::testkit::FreeLoopbackPort());
        // Built on each call because the addresses depend on the port the peer got. The cases go
        // from unusable settings through failed connections and TLS to a service that answers with
        // an error, and only that last one gets as far as an HTTP request.
        return {
            {"closed port", strClosed, Cert(), "EVX124", "Couldn't connect to server",
             "TCP              FAIL", "Connection refused"},
            {"http:// address", "http://127.0.0.1:1", Cert(), "EVX124",
             "is not an https:// address", "service address  FAIL", "is not an https:// address"},
            {"no address", "", Cert(), "EVX124", "no authentication service is configured",
             "service address  FAIL", "none: set VEXO_AUTH_SERVICE_URL"},
            {"missing CA file", m_pPeer->Url(), m_dir.Path() + "/missing.pem", "EVX125",
             "missing.pem", "TLS              FAIL", "missing.pem cannot be read"},
            {"TLS name mismatch", m_pPeer->Url("localhost"), Cert(), "EVX125", "subject name",
             "TLS              FAIL", "hostname mismatch"},
            {"service 500", m_pPeer->Url(), Cert(), "EVX", "HTTP 500 EOWCC_INTERNAL_SERVER_ERROR",
             "service          FAIL", "HTTP 500", true},
        };
    }

    CVexoCuaTempDir m_dir;
    std::unique_ptr<CDiagnosticsPeer> m_pPeer;
    std::string m_strPasswordFile;
};

TEST_F(VexoCuaDiagnostics, OneLinePerFailedStepWithItsCauseAndNoSecret) {
    for (const CFault& f : Faults()) {
        SCOPED_TRACE(f.m_lpWhat);
        const std::string strLog = m_dir.Path() + "/client.log";
        // Every fault logs to the same path, so the lines of the fault before could otherwise
        // satisfy the checks of this one.
        std::remove(strLog.c_str());
        const size_t nSeenBefore = m_pPeer->SeenIds().size();
        const CVexoCuaRun run =
            VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "login", "-g", "g", "-u", "alice",
                               "--password-file", m_strPasswordFile, "--", "true"},
                              Env(f.m_strUrl, f.m_strCa));
        // The command after the separator is true, which exits with 0, so a nonzero status shows
        // that the login itself failed.
        EXPECT_NE(run.m_nExit, 0);
        const std::string strLines = vexocua::testkit::ReadFile(strLog);
        std::istringstream in(strLines);
        std::string strLine, strGateway;
        while (std::getline(in, strLine)) {
            // rfind from position 0 can match only at the start, which makes this a test for the
            // prefix.
            EXPECT_EQ(strLine.rfind("vexo-auth ", 0), 0u) << strLine;
            // The last gateway line wins; without one strGateway stays empty and the check of its
            // code fails.
            if (strLine.find(" gateway ") != std::string::npos) strGateway = strLine;
        }
        EXPECT_THAT(strGateway, HasSubstr(": " + f.m_strLibraryCode)) << strLines;
        EXPECT_THAT(strLines, HasSubstr(f.m_strCause));
        EXPECT_THAT(strLines, Not(HasSubstr(kPassword)));
        // The service saw the request id that both lines show.
        const std::vector<std::string> rcSeen = m_pPeer->SeenIds();
        if (rcSeen.size() > nSeenBefore) {
            // With an empty id the next check would look for a bare "request_id=" and prove
            // nothing.
            ASSERT_FALSE(rcSeen.back().empty());
            EXPECT_THAT(strGateway, HasSubstr("request_id=" + rcSeen.back()));
            EXPECT_THAT(strLines, HasSubstr(" client Login: HTTP 500"));
        }
    }
    // Only the 500 reached the peer.
    EXPECT_EQ(m_pPeer->SeenIds().size(), 1u);
}

TEST_F(VexoCuaDiagnostics, NothingIsWrittenWithoutTheSetting) {
    auto env = Env("https://127.0.0.1:1", Cert());
    // Only the level is emptied; the log file stays set, which shows that a path alone does not
    // turn the channel on.
    env["VEXO_AUTH_LOG"] = "";
    const CVexoCuaRun run = VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "login", "-g", "g", "-u",
                                               "alice", "--password-file", m_strPasswordFile},
                                              env);
    EXPECT_EQ(run.m_nExit, 4);
    // ReadFile also answers empty for a file that is not there, so a log that was never created
    // passes as well.
    EXPECT_EQ(vexocua::testkit::ReadFile(m_dir.Path() + "/client.log"), "");
    EXPECT_THAT(run.m_strErr, Not(HasSubstr("vexo-auth ")));
}

TEST_F(VexoCuaDiagnostics, TheConfigurationFileSetsTheChannel) {
    auto env = Env("https://127.0.0.1:1", Cert());
    // Both variables are emptied so that client.conf is the only source left for the level and the
    // path.
    env["VEXO_AUTH_LOG"] = "";
    env["VEXO_AUTH_LOG_FILE"] = "";
    // mkdir makes one level at a time, so the parent has to come first.
    mkdir((m_dir.Path() + "/config").c_str(), 0700);
    mkdir((m_dir.Path() + "/config/vexo").c_str(), 0700);
    // A different name from the client.log in Env, so a line found there proves that the path came
    // from this file.
    m_dir.Write("config/vexo/client.conf", "log = warn\nlog_file = " + m_dir.Path() + "/f.log\n");
    VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "login", "-g", "g", "-u", "alice", "--password-file",
                       m_strPasswordFile},
                      env);
    EXPECT_THAT(vexocua::testkit::ReadFile(m_dir.Path() + "/f.log"),
                HasSubstr("gateway Login: EVX124"));
}

TEST_F(VexoCuaDiagnostics, DoctorNamesTheFailedCheck) {
    const CVexoCuaRun good =
        VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "doctor"}, Env(m_pPeer->Url(), Cert()));
    EXPECT_EQ(good.m_nExit, 0) << good.m_strOut;
    for (const char* lpCheck :
         {"configuration", "service address", "DNS", "TCP", "TLS", "service", "clock"}) {
        // The newline in front ties each name to the start of a line; the output gets one too so
        // that its first line can match.
        EXPECT_THAT("\n" + good.m_strOut, HasSubstr(std::string("\n") + lpCheck + " "))
            << good.m_strOut;
    }
    EXPECT_THAT(good.m_strOut, Not(HasSubstr("FAIL")));

    for (const CFault& f : Faults()) {
        SCOPED_TRACE(f.m_lpWhat);
        // Set for every fault, because the peer and its state are shared by the whole loop.
        m_pPeer->m_nHealth = f.m_bPeerFails ? 500 : 200;
        const CVexoCuaRun run =
            VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "doctor"}, Env(f.m_strUrl, f.m_strCa));
        EXPECT_EQ(run.m_nExit, 1);
        const size_t nAt = run.m_strOut.find(f.m_strDoctorLine);
        // Must stop here when the line is missing, since substr would throw for a start at npos.
        ASSERT_NE(nAt, std::string::npos) << run.m_strOut;
        // Cuts out just the failed check's line, so the cause does not count when it appears under
        // another check.
        EXPECT_THAT(run.m_strOut.substr(nAt, run.m_strOut.find('\n', nAt) - nAt),
                    HasSubstr(f.m_strDoctorCause))
            << run.m_strOut;
    }
    // The last fault left this at 500, which would fail the service check and hide what the clock
    // does.
    m_pPeer->m_nHealth = 200;
    // The peer runs an hour ahead, and the doctor shows the local clock relative to the service,
    // hence the minus sign below.
    m_pPeer->m_nClockOffset = 3600;
    const CVexoCuaRun skewed =
        VexoCuaRunProgram({VEXOCUA_TOOL_BINARY, "doctor"}, Env(m_pPeer->Url(), Cert()));
    EXPECT_EQ(skewed.m_nExit, 1);
    // The Date header counts whole seconds: a request across a second's end reads one less.
    EXPECT_THAT(skewed.m_strOut, ContainsRegex("clock            FAIL     -(3599|3600) s"));
}

}  // namespace
