// Administrators' writes that do not fight: SetUserInfo of 16 different users
// of one group at concurrency 16. On PostgreSQL it counts the transactions
// run again after a serialisation failure (the service's own counter, read
// from /metrics) and the latency; on SQLite the fdatasync and fsync calls of
// the serving process per write (strace -f -c attached for the writes only).
// Three rounds on each store; the machine is shared, so compare rounds of
// one run.
#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "VexoCUALoopback.h"
#include "VexoCUAProcess.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Also the number of users Populate adds and of workgroups Measure creates, so each writer has a
// row of its own. One round is 16 * 250 = 4000 writes.
const int kWriters = 16;
const int kWritesEach = 250;
const int kRounds = 3;
const int kSeats = 10000;
const char* const kPassword = "Load-Test-Pass1";
const std::string kClusterScript = std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/pg-cluster.sh";

int Run(const std::vector<std::string>& rcArgs, const std::string& lpLog,
        const std::string& lpIn = "/dev/null") {
    return vexocua::testkit::Run(rcArgs, {lpIn, lpLog, lpLog, true});
}

// The signal can be chosen because strace is ended with SIGINT and the server with SIGTERM. A pid
// of 0 or below must not reach kill, where it means a whole group of processes.
void Stop(pid_t pid, int nSignal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, nSignal);
    waitpid(pid, nullptr, 0);
}

// A file that does not exist yet reads as an empty string, which lets Serve poll the log without a
// separate check.
std::string ReadFile(const std::string& lpPath) {
    std::ifstream in(lpPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CServer {
    pid_t m_pid = -1;
    int m_nPort = 0;
    int m_nMetricsPort = 0;
};

// One vexo-authd on lpStore with its metrics listener; ports 0 when it did not start.
CServer Serve(const std::string& lpStore, const std::string& lpDir) {
    CServer s;
    std::string conf = lpDir + "/authd.conf", portFile = lpDir + "/port",
                log = lpDir + "/serve.log";
    // With port 0 the system picks the metrics port, so the real number has to be found in the
    // server's log below.
    std::ofstream(conf) << "metrics_listen = 127.0.0.1:0\n";
    // An old port file would end the wait below at once with the port of an earlier process.
    std::filesystem::remove(portFile);
    s.m_pid =
        vexocua::testkit::Spawn({VEXOAUTHD_BINARY, "serve", "--config", conf, "--store", lpStore,
                                 "--port", "0", "--insecure-http", "--port-file", portFile},
                                {"/dev/null", log, log, true});
    s.m_nPort = vexocua::testkit::WaitForPortFile(portFile, s.m_pid, 10);
    static const std::regex where(R"(; metrics on 127\.0\.0\.1:([0-9]+))");
    // Looks up to 100 times, 50 ms apart, so about 5 seconds at most. The loop is not entered when
    // the service port is already missing. If the line never appears, the metrics port stays 0 and
    // Measure gives up.
    for (int i = 0; i < 100 && s.m_nPort; ++i) {
        std::smatch m;
        std::string text = ReadFile(log);
        if (std::regex_search(text, m, where)) {
            s.m_nMetricsPort = std::stoi(m[1]);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
}

// Returns -1 when the page or the sample cannot be read, which keeps a failure apart from a true
// count of 0.
double StoreRetries(int nMetricsPort) {
    httplib::Client c("127.0.0.1", nMetricsPort);
    auto res = c.Get("/metrics");
    if (!res || res->status != 200) return -1;
    // The leading line break ties the name to the start of a line, so the "# HELP" and "# TYPE"
    // lines that also carry it do not match.
    static const std::regex sample(R"(\nvexo_authd_store_retries_total ([0-9.e+]+))");
    std::smatch m;
    return std::regex_search(res->body, m, sample) ? std::stod(m[1]) : -1;
}

// Writes the password file first, because each command below reads it as standard input. The first
// command that fails ends the fill.
bool Populate(const std::string& lpStore, const std::string& lpDir) {
    std::string log = lpDir + "/commands.log", pw = lpDir + "/pw";
    std::ofstream(pw) << kPassword << "\n";
    // As many seats as the stores' bench: a users table of real size.
    if (Run({VEXOAUTHD_BINARY, "init", "--store", lpStore, "--group-name", "Load", "--seats",
             std::to_string(kSeats), "--admin-name", "admin", "--admin-password-file", "-"},
            log, pw) != 0)
        return false;
    for (int i = 0; i < kWriters; ++i)
        if (Run({VEXOAUTHD_BINARY, "add-user", "--store", lpStore, "--group", "Load", "--user-name",
                 "user" + std::to_string(i), "--password-file", "-"},
                log, pw) != 0)
            return false;
    return true;
}

// Does not throw on a bad reply: no answer gives a null value and status 0, and a body that is not
// JSON gives a discarded value. Writes relies on the 0 to count a lost connection as an error.
json Call(httplib::Client& c, const std::string& lpOp, const json& body, const std::string& lpToken,
          int* pStatus = nullptr) {
    httplib::Headers h;
    if (!lpToken.empty()) h.emplace("Authorization", "Bearer " + lpToken);
    auto res = c.Post("/v1/" + lpOp, h, body.dump(), "application/json");
    if (pStatus) *pStatus = res ? res->status : 0;
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
}

// Sends the user's own values back, so the display name is the only field given a new value. The
// entry must hold each key read here, since operator[] on a const object cannot add a missing one.
json SetUserInfoBody(const json& e, const std::string& lpDisplayName) {
    return {{"LoginUser", false},
            {"OldUserName", e["UserName"]},
            {"NewUserName", e["UserName"]},
            {"UserKeyNameUpdateFlag", false},
            {"NewUserDisplayName", lpDisplayName},
            {"NewUserDisplayNameF", e["UserDisplayNameF"]},
            {"NewEMail", e["EMail"]},
            {"OldPassword", ""},
            {"NewPassword", ""},
            {"NewUserAuthorityType", e["UserAuthorityType"]},
            {"NewDataAccessAuthority", e["DataAccessAuthority"]},
            {"NewNewDeviceNotificationFlag", e["NewDeviceNotificationFlag"]},
            {"NewPasswordChangeRequestFlag", e["PasswordChangeRequestFlag"]},
            {"NewAccountLockFlag", e["AccountLockFlag"]},
            {"NewIdpNameID", e["IdpNameId"]},
            {"NewAllowVantelAccountLoginFlag", e["AllowVantelAccountLoginFlag"]}};
}

struct CRound {
    int m_nWrites = 0;
    int m_nErrors = 0;
    double m_dSeconds = 0;
    double m_dP99 = 0;
};

// kWriters clients, each sending kWritesEach requests that fnBody(writer, i)
// makes (its own user or workgroup).
template <class Fn>
CRound Writes(int nPort, const std::string& lpToken, const std::string& lpOp, Fn fnBody) {
    // Each writer appends only to its own inner vector, and the outer one is not resized while the
    // threads run, so no lock is needed.
    std::vector<std::vector<double>> latencies(kWriters);
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            httplib::Client c("127.0.0.1", nPort);
            c.set_read_timeout(60, 0);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            for (int i = 0; i < kWritesEach; ++i) {
                json body = fnBody(w, i);
                // The clock starts after the body is built, so a latency covers the request and
                // the parsing of its reply. Failed requests are recorded as well.
                auto s = Clock::now();
                int status = 0;
                Call(c, lpOp, body, lpToken, &status);
                latencies[w].push_back(std::chrono::duration<double>(Clock::now() - s).count());
                if (status != 200) ++errors;
            }
        });
    // The latencies may be merged only after the join, when no thread is still appending.
    for (auto& t : threads) t.join();
    CRound r;
    r.m_dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    r.m_nWrites = static_cast<int>(all.size());
    r.m_nErrors = errors;
    // For 4000 sorted values the index is 4000 * 99 / 100 = 3960, which leaves 39 larger ones. The
    // index is always below the size; an empty list gives 0.
    r.m_dP99 = all.empty() ? 0 : all[all.size() * 99 / 100];
    return r;
}

// The syncs of the serving process (all its threads) from strace's summary.
long Syncs(const std::string& lpSummary) {
    long n = 0;
    std::istringstream in(lpSummary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        if (cols.size() >= 5 && (cols.back() == "fdatasync" || cols.back() == "fsync"))
            n += std::atol(cols[3].c_str());
    }
    return n;
}

void Measure(const char* lpName, const std::string& lpStore, const std::string& lpDir,
             bool bSqlite) {
    if (!Populate(lpStore, lpDir)) {
        std::printf("%s: cannot populate the store (see %s/commands.log)\n", lpName, lpDir.c_str());
        return;
    }
    CServer s = Serve(lpStore, lpDir);
    if (!s.m_nPort || !s.m_nMetricsPort) {
        std::printf("%s: vexo-authd did not start (see %s/serve.log)\n", lpName, lpDir.c_str());
        // The process may be running even though one of its ports was not found, so it still has
        // to be stopped.
        Stop(s.m_pid);
        return;
    }
    httplib::Client c("127.0.0.1", s.m_nPort);
    c.set_read_timeout(60, 0);
    json login = Call(c, "Login",
                      {{"GroupName", "Load"},
                       {"UserName", "admin"},
                       {"Password", kPassword},
                       {"ComputerName", "BENCH"}},
                      "");
    std::string token = login.value("SessionToken", "");
    // Read once and reused in all the rounds. That works because the writes keep the user names
    // and the other fields as they were listed here.
    json users = Call(c, "GetUserList", json::object(), token).value("UserList", json::array());
    // The workgroups for the baseline are created outside any timed section.
    for (int w = 0; w < kWriters; ++w)
        Call(c, "AddWorkgroup",
             {{"WorkgroupName", "wg" + std::to_string(w)}, {"WorkgroupDisplayName", "wg"}}, token);
    for (int round = 1; round <= kRounds; ++round) {
        pid_t tracer = -1;
        std::string summary = lpDir + "/strace.txt";
        // The tracer attaches to the running server, and the pause gives it time to do so before
        // the first write. On PostgreSQL it is not started.
        if (bSqlite) {
            tracer = vexocua::testkit::Spawn(
                {"/usr/bin/strace", "-f", "-c", "-e", "trace=fdatasync,fsync", "-o", summary, "-p",
                 std::to_string(s.m_pid)},
                {"/dev/null", lpDir + "/strace.log", lpDir + "/strace.log", true});
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        // The counter keeps growing while the server runs, so it is read just before and just
        // after these writes; the baseline's retries stay out of the difference.
        double retries0 = StoreRetries(s.m_nMetricsPort);
        CRound r = Writes(s.m_nPort, token, "SetUserInfo", [&](int w, int i) {
            json user;
            // The user is found by name, so the order of the list does not matter. The search runs
            // before the latency clock starts.
            for (const auto& u : users)
                if (u["UserName"] == "user" + std::to_string(w)) user = u;
            // Round and request number make each text new, such as "Writer 3 round 2 #17", so no
            // write repeats the value already stored.
            return SetUserInfoBody(user, "Writer " + std::to_string(w) + " round " +
                                             std::to_string(round) + " #" + std::to_string(i));
        });
        double retries1 = StoreRetries(s.m_nMetricsPort);
        // SIGINT makes strace detach and write its summary while the server runs on. Stop waits
        // for it to exit, so the file is complete when it is read below, and the baseline's syncs
        // are not counted.
        if (bSqlite) Stop(tracer, SIGINT);
        // The bare baseline of the same run: each client renames its own
        // workgroup, a write that reads and writes one row by key.
        CRound bare = Writes(s.m_nPort, token, "SetWorkgroupInfo", [&](int w, int i) {
            return json{{"WorkgroupName", "wg" + std::to_string(w)},
                        {"NewWorkgroupDisplayName",
                         "Round " + std::to_string(round) + " #" + std::to_string(i)}};
        });
        // The last figure divides the two rates: 400 SetUserInfo writes per second against a
        // baseline of 500 print as 0.80x.
        std::printf(
            "%-10s round %d: SetWorkgroupInfo baseline %7.1f/s p99 %6.2f ms errors %d; "
            "SetUserInfo %.2fx of it\n",
            lpName, round, bare.m_nWrites / bare.m_dSeconds, 1000 * bare.m_dP99, bare.m_nErrors,
            (r.m_nWrites / r.m_dSeconds) / (bare.m_nWrites / bare.m_dSeconds));
        if (bSqlite) {
            long syncs = Syncs(ReadFile(summary));
            std::printf(
                "%-10s round %d: SetUserInfo %d writes %7.1f/s p99 %6.2f ms errors %d  "
                "fdatasync+fsync %ld = %.2f per write\n",
                lpName, round, r.m_nWrites, r.m_nWrites / r.m_dSeconds, 1000 * r.m_dP99,
                r.m_nErrors, syncs, static_cast<double>(syncs) / r.m_nWrites);
        } else {
            std::printf(
                "%-10s round %d: SetUserInfo %d writes %7.1f/s p99 %6.2f ms errors %d  "
                "serialisation retries %.0f = %.3f per write\n",
                lpName, round, r.m_nWrites, r.m_nWrites / r.m_dSeconds, 1000 * r.m_dP99,
                r.m_nErrors, retries1 - retries0, (retries1 - retries0) / r.m_nWrites);
        }
        // Shows each round as it ends, even when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    // Must happen before main stops the cluster or deletes the directory that the server is using.
    Stop(s.m_pid);
}

}  // namespace

int main() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vexoauthd-userwrites-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and tmpl then
    // holds the real path.
    if (!mkdtemp(tmpl.data())) return 1;
    std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/sqlite");
    std::filesystem::create_directories(dir + "/pg");
    Measure("SQLite", dir + "/sqlite/store.db", dir + "/sqlite", true);

    std::string clusterFile = dir + "/cluster";
    // PostgreSQL's durable defaults, as SQLite's store keeps its own.
    setenv("PG_CLUSTER_DURABLE", "1", 1);
    if (Run({"/bin/bash", kClusterScript, "start", clusterFile}, dir + "/pg.log") == 0) {
        std::string socketDir;
        // Extraction stops at white space, so the socket path must not contain any.
        std::ifstream(clusterFile) >> socketDir;
        std::string admin = "postgresql:///postgres?host=" + socketDir + "&user=postgres";
        PGconn* c = PQconnectdb(admin.c_str());
        PQclear(PQexec(c, "CREATE DATABASE bench"));
        PQfinish(c);
        Measure("PostgreSQL", "postgresql:///bench?host=" + socketDir + "&user=postgres",
                dir + "/pg", false);
        Run({"/bin/bash", kClusterScript, "stop", clusterFile}, dir + "/pg.log");
    } else {
        std::printf("PostgreSQL: cannot start a private cluster (see %s/pg.log)\n", dir.c_str());
    }
    // The variable only has to be set, even to an empty value, to keep the logs and stores for a
    // later look.
    if (!std::getenv("VEXOAUTHD_BENCH_KEEP")) std::filesystem::remove_all(dir);
    return 0;
}
