// What an operator's tools see of vexo-authd: the probes a balancer asks,
// the metrics Prometheus scrapes (checked with promtool), and the log in
// both formats with its request ids.
#include "VexoAuthdHarness.h"

#include "Encoding.h"
#include "HttpServer.h"
#include "Metrics.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vexoauthd::test {
namespace {

// Runs vexo-authd as a process of its own in most tests and looks at it from outside: over HTTP,
// through signals and in its log. Get flattens one HTTP answer into plain fields, MetricsPort
// learns the scrape port from the log, and Sample picks single numbers out of the scraped text.
// Tests that look for absent log lines or parse every line call Stop() first, so that the log is
// complete; on a running service they wait with WaitForLog. The unit tests at the end start no
// process and call the exposition, request id and settings code directly.
const char* const kPromtool = "/usr/bin/promtool";

// A status of 0 means that no HTTP answer arrived, so a comparison with 200 or 503 fails cleanly
// when the connection is refused or times out.
struct CGot {
    int m_nStatus = 0;
    std::string m_strBody;
    std::string m_strRequestId;
    std::string m_strContentType;
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value instead of a throw here.
    json Json() const { return json::parse(m_strBody, nullptr, false); }
};

// Opens a new connection for each call, so no answer depends on a socket kept from an earlier
// request. The fields are copied out because the result ends with the if statement.
CGot Get(int nPort, const std::string& lpPath, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", nPort);
    // Bounds a service that hangs, yet stays far above the 300 ms readiness deadline tested below,
    // so the service's own deadline is the one that is seen.
    c.set_read_timeout(10, 0);
    CGot got;
    if (auto res = c.Get(lpPath.c_str(), headers)) {
        got.m_nStatus = res->status;
        got.m_strBody = res->body;
        got.m_strRequestId = res->get_header_value("X-Request-Id");
        got.m_strContentType = res->get_header_value("Content-Type");
    }
    return got;
}

// The bound metrics port, from the start-up line (text format), which comes
// after the port file.
int MetricsPort(const CAuthd& d) {
    // The text waited for matches both "; metrics on" and "; metrics off", so a disabled listener
    // leads to the return value 0 without a failed wait.
    EXPECT_TRUE(d.WaitForLog("; metrics ")) << d.ServerLog();
    std::smatch m;
    // The match keeps iterators into this string, so it must be a named copy that outlives m.
    const std::string log = d.ServerLog();
    static const std::regex where(R"(; metrics on 127\.0\.0\.1:([0-9]+))");
    return std::regex_search(log, m, where) ? std::stoi(m[1]) : 0;
}

// One sample of the exposition (exact series), -1 when absent.
double Sample(const std::string& lpText, const std::string& lpSeries) {
    std::istringstream in(lpText);
    std::string line;
    // The series must be followed directly by a space: asking for x_total takes 2 from "x_total 2"
    // but skips "x_total{a=\"b\"} 2" and longer names. HELP and TYPE lines begin with # and so
    // never match a metric name.
    while (std::getline(in, line))
        if (line.size() > lpSeries.size() && line.compare(0, lpSeries.size(), lpSeries) == 0 &&
            line[lpSeries.size()] == ' ')
            return std::stod(line.substr(lpSeries.size() + 1));
    return -1;
}

// Tests the condition before the clock, so it is tried at least once. A slow fnDone is not
// interrupted and can carry the wait past nMs.
bool WaitFor(const std::function<bool()>& fnDone, int nMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs promtool with its output in a file of lpDir; its exit code.
int Promtool(const std::string& lpArgs, const std::string& lpDir, std::string& strOutput) {
    const std::string out = lpDir + "/promtool.out";
    // The command goes through a shell, which is why callers can put a "<" redirection into
    // lpArgs. Paths are not quoted, so lpDir must hold no spaces or shell characters. Both output
    // streams land in the one file.
    int rc = std::system((std::string(kPromtool) + " " + lpArgs + " > " + out + " 2>&1").c_str());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    strOutput = ss.str();
    // std::system returns a wait status, not an exit code; a command ended by a signal gives -1,
    // which no caller can take for success.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The fenced block of docs/operations.md that follows the line lpMarker.
std::string DocBlock(const std::string& lpMarker) {
    std::ifstream in(std::string(VEXOCUA_SOURCE_DIR) + "/docs/operations.md");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string doc = ss.str();
    size_t at = doc.find(lpMarker);
    // The caller searches the result for a metric name, so a lost marker fails there instead of
    // checking an empty rule file.
    if (at == std::string::npos) return "";
    size_t open = doc.find("```", at);
    // Skips the rest of the opening fence line, language name included. For "```yaml\na: 1\n```"
    // open is 0, body is 8 and close is 12, so 5 characters are returned: the text with its final
    // newline.
    size_t body = doc.find('\n', open) + 1;
    size_t close = doc.find("\n```", body);
    return doc.substr(body, close - body + 1);
}

// --- probes

TEST(VexoAuthdProbes, ReadyAndHealthyAndMaintenanceStaysReady) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    CGot h = Get(d.Port(), "/healthz");
    EXPECT_EQ(200, h.m_nStatus);
    EXPECT_EQ("ok", h.Json()["status"]);
    CGot r = Get(d.Port(), "/readyz");
    EXPECT_EQ(200, r.m_nStatus) << r.m_strBody;
    EXPECT_EQ("ready", r.Json()["status"]);
    EXPECT_EQ(false, r.Json()["maintenance"]);
    // The service answers maintenance itself: a balancer must keep sending.
    ASSERT_EQ(0, d.Command({"maintenance", "on"}));
    // The refused login proves that maintenance is really in force before readiness is asked
    // again.
    EXPECT_EQ("EOWCC_ON_MAINTENANCE", d.Login(kAdmin, kAdminPassword).Code());
    r = Get(d.Port(), "/readyz");
    EXPECT_EQ(200, r.m_nStatus) << r.m_strBody;
    EXPECT_EQ(true, r.Json()["maintenance"]);
    // Probes are no request of the protocol: other methods are refused.
    httplib::Client c("127.0.0.1", d.Port());
    // The result is tested as a bool first: it is false when no answer came, and reading the
    // status would then be invalid.
    auto post = c.Post("/healthz", "", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(405, post->status);
    // The log must be complete before the checks for absent lines, or a late line could be missed.
    d.Stop();
    // Not one line per probe at the default level.
    const std::string log = d.ServerLog();
    EXPECT_EQ(std::string::npos, log.find("op=healthz")) << log;
    EXPECT_EQ(std::string::npos, log.find("op=readyz")) << log;
}

// Breaks the store under a running service and mends it again without a restart, so readiness has
// to follow the store's present state in both directions.
TEST(VexoAuthdProbes, ABrokenStoreIsNotReadyUntilItIsMended) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    ASSERT_EQ(200, Get(d.Port(), "/readyz").m_nStatus);
    // The trivial query finds no product table: the store is no use.
    ASSERT_EQ("", d.ExecSql("ALTER TABLE product RENAME TO product_away"));
    CGot r = Get(d.Port(), "/readyz");
    EXPECT_EQ(503, r.m_nStatus) << r.m_strBody;
    EXPECT_EQ("not ready", r.Json()["status"]);
    EXPECT_EQ("store error", r.Json()["reason"]);
    // The process still serves.
    EXPECT_EQ(200, Get(d.Port(), "/healthz").m_nStatus);
    ASSERT_EQ("", d.ExecSql("ALTER TABLE product_away RENAME TO product"));
    EXPECT_EQ(200, Get(d.Port(), "/readyz").m_nStatus);
    // One line when readiness changes, with what the store said.
    EXPECT_TRUE(d.WaitForLog("warn vexo-authd: not ready: store error: ")) << d.ServerLog();
}

TEST(VexoAuthdProbes, AStoreThatDoesNotAnswerIsNotReadyByTheDeadline) {
    // The figure set here comes back in the reason and in the log line, so the three places must
    // change together.
    CAuthd d("readyz_timeout_ms = 300");
    ASSERT_TRUE(d.Started());
    if (!d.OnPostgres())
        GTEST_SKIP() << "a SQLite reader never waits for a writer (WAL): only PostgreSQL can hang";
    ASSERT_EQ(200, Get(d.Port(), "/readyz").m_nStatus);
    // Another client holds the product table: the probe's query waits.
    PGconn* holder = PQconnectdb(d.StorePath().c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(holder)) << PQerrorMessage(holder);
    // ACCESS EXCLUSIVE conflicts even with a plain SELECT. The transaction opened here outlives
    // the PQexec call, so the lock holds until the ROLLBACK below.
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE product IN ACCESS EXCLUSIVE MODE"));
    auto t0 = std::chrono::steady_clock::now();
    CGot r = Get(d.Port(), "/readyz");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(503, r.m_nStatus) << r.m_strBody;
    EXPECT_EQ("the store did not answer within 300 ms", r.Json()["reason"]);
    // Ten times the deadline leaves room for a slow machine and is still well under the 10 s read
    // timeout of Get.
    EXPECT_LT(s, 3.0);
    // Asked while the lock is still held: liveness must not wait for the product table.
    EXPECT_EQ(200, Get(d.Port(), "/healthz").m_nStatus);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    // Polls for up to 5 s, since the first probe after the release is not required to succeed.
    EXPECT_TRUE(WaitFor([&] { return Get(d.Port(), "/readyz").m_nStatus == 200; }, 5000));
    EXPECT_TRUE(d.WaitForLog("warn vexo-authd: not ready: the store did not answer within 300 ms"))
        << d.ServerLog();
}

TEST(VexoAuthdProbes, DrainingIsNotReadyWhileRequestsAreStillServed) {
    CAuthd d("drain_delay_seconds = 2");
    ASSERT_TRUE(d.Started());
    ASSERT_EQ(200, Get(d.Port(), "/readyz").m_nStatus);
    // The signal only starts the drain; the call returns at once, so the change of state has to be
    // polled for.
    ASSERT_EQ(0, kill(d.Pid(), SIGTERM));
    // The 1500 ms limit lies inside the 2 s drain delay. Once the port is closed Get gives 0, not
    // 503, so this passes only if the service announces the drain while it still listens.
    ASSERT_TRUE(WaitFor([&] { return Get(d.Port(), "/readyz").m_nStatus == 503; }, 1500));
    CGot r = Get(d.Port(), "/readyz");
    EXPECT_EQ("draining", r.Json()["reason"]) << r.m_strBody;
    EXPECT_EQ(200, Get(d.Port(), "/healthz").m_nStatus);
    // Clients that have not heard yet are still answered.
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    // After the delay it drains and ends by itself (waited for, not reaped:
    // Stop() does that).
    siginfo_t info{};
    EXPECT_TRUE(WaitFor(
        [&] {
            // WNOHANG returns 0 with si_pid left at 0 while the process runs, hence the zeroed
            // info and the comparison with the pid. WNOWAIT leaves the ended child to be reaped
            // later.
            return waitid(P_PID, static_cast<id_t>(d.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   info.si_pid == d.Pid();
        },
        10000));
    // Tells a normal exit from death by a signal; only after a normal exit is si_status an exit
    // code.
    EXPECT_EQ(CLD_EXITED, info.si_code);
    EXPECT_EQ(0, info.si_status);
    EXPECT_EQ(0, d.Stop());
    const std::string log = d.ServerLog();
    EXPECT_NE(std::string::npos, log.find("draining: /readyz answers 503 for 2 s")) << log;
    EXPECT_NE(std::string::npos, log.find("stopping: answering the requests under way")) << log;
}

// --- metrics

TEST(VexoAuthdMetrics, OffThePublicPortAndOffByDefault) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    EXPECT_EQ(404, Get(d.Port(), "/metrics").m_nStatus);
    // The port is 0 here because the start-up line says that metrics are off.
    EXPECT_EQ(0, MetricsPort(d));
    EXPECT_NE(std::string::npos, d.ServerLog().find("; metrics off\n")) << d.ServerLog();
}

TEST(VexoAuthdMetrics, CountsMoveAndPromtoolAcceptsThem) {
    // Port 0 lets the system pick a free one, so parallel runs do not collide. With a limit of 1
    // and a delay of 60 s, a throttle once started cannot run out before the test has scraped its
    // counters.
    CAuthd d(
        "metrics_listen = 127.0.0.1:0\nthrottle_account_limit = 1\n"
        "throttle_first_delay_seconds = 60\nthrottle_max_delay_seconds = 60");
    ASSERT_TRUE(d.Started());
    const int port = MetricsPort(d);
    ASSERT_GT(port, 0) << d.ServerLog();
    EXPECT_EQ(404, Get(d.Port(), "/metrics").m_nStatus);
    const std::string ok = "vexo_authd_requests_total{operation=\"Login\",code=\"OK\"}";
    const std::string refused =
        "vexo_authd_requests_total{operation=\"Login\",code=\"EOWCC_INVALID_PASSWORD\"}";
    const std::string count = "vexo_authd_request_duration_seconds_count{operation=\"Login\"}";

    CGot before = Get(port, "/metrics");
    ASSERT_EQ(200, before.m_nStatus);
    EXPECT_EQ("text/plain; version=0.0.4; charset=utf-8", before.m_strContentType);
    // Here -1 means absent: the series for a code does not exist before a request has ended with
    // it.
    EXPECT_EQ(-1, Sample(before.m_strBody, ok));
    EXPECT_EQ(1, Sample(before.m_strBody, "vexo_authd_build_info{version=\"" +
                                              std::string(ServiceVersion()) + "\"}"));
    // A gauge is exposed from the start, so this must be a real 0 and not the -1 of a missing
    // series.
    EXPECT_EQ(0, Sample(before.m_strBody, "vexo_authd_sessions_live"));

    ASSERT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    EXPECT_EQ(401, d.Login(kAdmin, "Wrong-1").m_nStatus);
    // Past the account's limit the next one is refused before any hash.
    EXPECT_EQ(401, d.Login(kAdmin, "Wrong-2").m_nStatus);
    EXPECT_EQ(401, d.Login(kAdmin, "Wrong-3").m_nStatus);

    CGot after = Get(port, "/metrics");
    ASSERT_EQ(200, after.m_nStatus);
    const std::string& m = after.m_strBody;
    EXPECT_EQ(1, Sample(m, ok)) << m;
    // All three wrong passwords count under the same code, although the throttle counter below
    // expects just one of them to have been throttled.
    EXPECT_EQ(3, Sample(m, refused)) << m;
    // One accepted and three refused logins make 4. The +Inf bucket must give the same number,
    // since buckets are cumulative.
    EXPECT_EQ(4, Sample(m, count)) << m;
    EXPECT_EQ(4, Sample(m,
                        "vexo_authd_request_duration_seconds_bucket{operation=\"Login\","
                        "le=\"+Inf\"}"));
    EXPECT_EQ(1, Sample(m, "vexo_authd_sessions_live")) << m;
    EXPECT_EQ(1, Sample(m, "vexo_authd_login_throttled_total")) << m;
    EXPECT_EQ(1, Sample(m, "vexo_authd_throttle_started_total{kind=\"account\"}")) << m;
    EXPECT_GE(Sample(m, "vexo_authd_hash_wait_seconds_count"), 2) << m;
    EXPECT_EQ(0, Sample(m, "vexo_authd_hash_queue_depth")) << m;
    EXPECT_GE(Sample(m, "vexo_authd_connections_accepted_total{listener=\"public\"}"), 1) << m;
    // The scrape itself holds a connection to this listener, so the count is at least 1.
    EXPECT_GE(Sample(m, "vexo_authd_connections_open{listener=\"metrics\"}"), 1) << m;
    EXPECT_EQ(0, Sample(m, "vexo_authd_store_errors_total")) << m;
    EXPECT_EQ(0, Sample(m, "vexo_authd_draining")) << m;
    // No user name or address is ever a label.
    EXPECT_EQ(std::string::npos, m.find(kAdmin + std::string("\""))) << m;
    // The logins and the scrape all came from this address, so a label holding a client address
    // would show up here.
    EXPECT_EQ(std::string::npos, m.find("127.0.0.1")) << m;
    // The metrics listener also answers the probes.
    EXPECT_EQ(200, Get(port, "/readyz").m_nStatus);

    // A skip leaves the test at this point, so everything that needs no promtool has to stand
    // above it.
    if (access(kPromtool, X_OK) != 0)
        GTEST_SKIP() << kPromtool << " is missing (Debian: prometheus)";
    {
        // The enclosing block closes the file and so flushes it before promtool reads it.
        std::ofstream out(d.Dir() + "/scrape.txt");
        out << m;
    }
    std::string output;
    EXPECT_EQ(0, Promtool("check metrics < " + d.Dir() + "/scrape.txt", d.Dir(), output)) << output;
    // Exit code 0 alone is not enough; any remark that promtool prints also fails the test.
    EXPECT_EQ("", output);
    // The alert rules of docs/operations.md load and name our metrics.
    const std::string rules = DocBlock("<!-- alert rules -->");
    // Also catches an empty block, which would otherwise give promtool nothing to check.
    ASSERT_NE(std::string::npos, rules.find("vexo_authd_")) << rules;
    {
        std::ofstream out(d.Dir() + "/rules.yml");
        out << rules;
    }
    EXPECT_EQ(0, Promtool("check rules " + d.Dir() + "/rules.yml", d.Dir(), output)) << output;
}

// --- logs

TEST(VexoAuthdLogs, TextLinesCarryALevelAndTheRequestId) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    httplib::Client c("127.0.0.1", d.Port());
    const std::string body = json{
        {"GroupName", kGroup},
        {"UserName", kAdmin},
        {"Password", kAdminPassword},
        {"ComputerName", "PC-1"}}.dump();
    auto res = c.Post("/v1/Login", {{"X-Request-Id", "trace-7.a:b"}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ("trace-7.a:b", res->get_header_value("X-Request-Id"));
    // Without one, the service makes one up and names it in its answer.
    res = c.Post("/v1/Login", body, "application/json");
    ASSERT_TRUE(res);
    const std::string made = res->get_header_value("X-Request-Id");
    EXPECT_TRUE(std::regex_match(made, std::regex("[0-9a-f]{32}"))) << made;
    // The reload runs after kill() has returned, so its log line must be waited for before the
    // service is stopped.
    ASSERT_EQ(0, kill(d.Pid(), SIGHUP));
    ASSERT_TRUE(d.WaitForLog("info vexo-authd: reload: "));
    d.Stop();
    const std::string log = d.ServerLog();
    EXPECT_NE(std::string::npos, log.find(" info op=Login status=200 code=OK ms=")) << log;
    // The closing newline pins the request id as the last field and rules out a longer value.
    EXPECT_NE(std::string::npos, log.find(" request_id=trace-7.a:b\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" request_id=" + made + "\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find(" info vexo-authd " + std::string(ServiceVersion()) + " serving store "))
        << log;
    EXPECT_NE(std::string::npos, log.find(" info vexo-authd: stopping: ")) << log;
    EXPECT_NE(std::string::npos, log.find(" info vexo-authd: stopped")) << log;
}

TEST(VexoAuthdLogs, JsonLinesStayValidWhateverTheClientSends) {
    // Debug level is needed because probes leave no line at the default level, and one probe line
    // is looked for below.
    CAuthd d("log_format = json\nlog_level = debug");
    ASSERT_TRUE(d.Started());
    // Holds a quote and brace that would close a JSON string, a newline with the start of a forged
    // record, a backslash, a control byte, a tab and a two-byte UTF-8 letter.
    const std::string hostileUser = "eve\"}\n{\"level\":\"error\\\x01\t\xc3\xa9";
    EXPECT_EQ(401, d.Login(hostileUser, "Wrong-1").m_nStatus);
    // A request id that is no sane token is replaced, not echoed.
    CGot g = Get(d.Port(), "/healthz", {{"X-Request-Id", "a\"b\\c"}});
    EXPECT_EQ(200, g.m_nStatus);
    EXPECT_TRUE(std::regex_match(g.m_strRequestId, std::regex("[0-9a-f]{32}"))) << g.m_strRequestId;
    g = Get(d.Port(), "/readyz", {{"X-Request-Id", "probe-1"}});
    EXPECT_EQ("probe-1", g.m_strRequestId);
    // The path reaches the log as it was sent: %0A is expected there undecoded, not as a line
    // break.
    EXPECT_EQ(404, Get(d.Port(), "/no\"such\\path%0A{}").m_nStatus);
    d.Stop();

    std::istringstream in(d.ServerLog());
    std::string line;
    // Each flag stays true once one line has met its condition, so the order of lines and any
    // other lines do not matter.
    bool bSawUser = false, bSawPath = false, bSawProbe = false, bSawStart = false;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        // A raw newline in a logged value would cut its record in two, and neither part would
        // parse as an object. The assertion on the next line then ends the test, so the lookups
        // below always work on an object.
        json j = json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object());
        for (const char* key : {"time", "level", "msg"}) EXPECT_TRUE(j.contains(key)) << key;
        // No account has the hostile name, so only its keyed hash is written.
        bSawUser =
            bSawUser || (j.value("kind", "") == "login_failed" &&
                         j.value("user", "").rfind("unknown:", 0) == 0 && j["level"] == "warn");
        // Looks for the name as JSON would escape it, so a properly escaped copy in clear text is
        // also a failure.
        EXPECT_EQ(std::string::npos, line.find("eve\\\""));
        bSawPath = bSawPath || j.value("path", "") == "/no\"such\\path%0A{}";
        bSawProbe = bSawProbe || (j.value("op", "") == "readyz" &&
                                  j.value("request_id", "") == "probe-1" && j["level"] == "debug");
        bSawStart = bSawStart || (j["msg"] == "started" && j.contains("hash_memory_kib") &&
                                  j["tls"] == false && j.contains("store"));
    }
    EXPECT_TRUE(bSawUser);
    EXPECT_TRUE(bSawPath);
    EXPECT_TRUE(bSawProbe);
    EXPECT_TRUE(bSawStart);
}

// --- units

TEST(VexoAuthdOperationsUnits, ExpositionEscapesLabelsAndHelp) {
    CExposition out;
    out.Family("x_total", "counter", "a\\b\nc");
    out.Sample("x_total", {{"a", "q\"b\\s\nn"}}, 2);
    out.Sample("x_total", {}, 0.25);
    EXPECT_EQ(
        "# HELP x_total a\\\\b\\nc\n# TYPE x_total counter\n"
        "x_total{a=\"q\\\"b\\\\s\\nn\"} 2\nx_total 0.25\n",
        out.Text());
    // Of the two observations 0.002 falls under the bound 0.005 and 100 does not, so that bucket
    // reads 1 while +Inf, which takes in everything, reads 2.
    CHistogram h;
    h.Observe(0.002);
    h.Observe(100);
    CExposition hist;
    h.Write(hist, "d_seconds", {{"operation", "Login"}});
    EXPECT_NE(std::string::npos,
              hist.Text().find("d_seconds_bucket{operation=\"Login\",le=\"0.005\"} 1\n"));
    EXPECT_NE(std::string::npos,
              hist.Text().find("d_seconds_bucket{operation=\"Login\",le=\"+Inf\"} 2\n"));
    EXPECT_NE(std::string::npos, hist.Text().find("d_seconds_count{operation=\"Login\"} 2\n"));
}

TEST(VexoAuthdOperationsUnits, RequestIdsAreKeptOnlyWhenSane) {
    struct {
        const char* offered;
        bool kept;
    } cases[] = {
        {"abc-123", true},       {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"span:1/2+3=_.", true}, {"", false},
        {"has space", false},    {"quo\"te", false},
        {"back\\slash", false},  {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        std::string id = RequestIdFor(c.offered);
        if (c.kept)
            EXPECT_EQ(c.offered, id);
        else
            EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    }
    // The longest id kept has 128 characters. One more and it is replaced by a made-up id of 32,
    // not cut short.
    EXPECT_EQ(std::string(128, 'a'), RequestIdFor(std::string(128, 'a')));
    EXPECT_EQ(32u, RequestIdFor(std::string(129, 'a')).size());
    // Two made-up ids must differ, or log lines of separate requests could not be told apart.
    EXPECT_NE(RequestIdFor(""), RequestIdFor(""));
}

TEST(VexoAuthdOperationsUnits, OperationsSettingsAreChecked) {
    // An IPv6 address needs brackets, as "::1:9464" does not show where the port begins. Host
    // names are refused, and 65536 is one past the highest port. An empty value is valid.
    struct {
        const char* line;
        bool ok;
    } cases[] = {
        {"metrics_listen = 127.0.0.1:9464", true},
        {"metrics_listen = [::1]:9464", true},
        {"metrics_listen =", true},
        {"metrics_listen = ::1:9464", false},
        {"metrics_listen = 127.0.0.1", false},
        {"metrics_listen = localhost:9464", false},
        {"metrics_listen = 127.0.0.1:65536", false},
        {"log_format = json", true},
        {"log_format = xml", false},
        {"log_level = warn", true},
        {"log_level = verbose", false},
        {"readyz_timeout_ms = 10", false},
        {"drain_delay_seconds = 30", true},
    };
    const std::string dir = testing::TempDir() + "/operations-settings";
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        {
            // Opening truncates the file, so each case is loaded alone, and the enclosing block
            // closes it before Load reads it.
            std::ofstream out(dir + "/c.conf");
            out << c.line << "\n";
        }
        // A new object for each case keeps a value from an earlier line out of the next result.
        CServiceSettings s;
        std::string error;
        EXPECT_EQ(c.ok, s.Load(dir + "/c.conf", error)) << error;
    }
    CServiceSettings s;
    // Sets the field directly, without Load, to show that MetricsAddress itself splits the value
    // and drops the brackets.
    s.m_strMetricsListen = "[::1]:9464";
    std::string address;
    int port = 0;
    ASSERT_TRUE(s.MetricsAddress(address, port));
    EXPECT_EQ("::1", address);
    EXPECT_EQ(9464, port);
}

}  // namespace
}  // namespace vexoauthd::test
