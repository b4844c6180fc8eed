// The two stores side by side in one run: the same vexo-authd on a SQLite file
// and on a private PostgreSQL cluster, then two instances behind HAProxy on
// each. Every figure is a ratio to a bare baseline measured in the same run
// (argon2id alone for logins; a bare store read plus JSON for the 10k-user
// list), because the machine is shared and absolute numbers drift.
#include "StoreOpen.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VexoCUALoopback.h"
#include "VexoCUAProcess.h"
#include "VexoCUATempDir.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const int kUsers = 32;
const int kSeats = 10000;
const int kClients = 64;
const int kLogins = 256;
const int kLists = 48;
const int kWrites = 1024;
const char* const kPassword = "Load-Test-Pass1";
const std::string kClusterScript = std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/pg-cluster.sh";

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both output streams added to one log.
pid_t Spawn(const std::vector<std::string>& rcArgs, const std::string& lpIn,
            const std::string& lpOut) {
    return vexocua::testkit::Spawn(rcArgs, {lpIn, lpOut, lpOut, true});
}

int Run(const std::vector<std::string>& rcArgs, const std::string& lpIn, const std::string& lpLog) {
    return vexocua::testkit::Run(rcArgs, {lpIn, lpLog, lpLog, true});
}

// The check matters because -1, the value of a process that was not started, would make kill
// signal every process this user may signal. The wait blocks until the child has gone, so it
// leaves no zombie and callers can go on to remove its files.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// One process serving lpStore on a free port; 0 when it did not start.
int Serve(const std::string& lpStore, const std::string& lpDir, const std::string& lpName,
          pid_t& pid) {
    std::string portFile = lpDir + "/" + lpName + ".port";
    // Port 0 lets the system choose a free port, and the server reports its choice through the
    // port file. lpName keeps the files of two instances in one directory apart.
    pid = Spawn({VEXOAUTHD_BINARY, "serve", "--store", lpStore, "--port", "0", "--insecure-http",
                 "--port-file", portFile},
                "/dev/null", lpDir + "/" + lpName + ".log");
    return vexocua::testkit::WaitForPortFile(portFile, pid, 10);
}

// HAProxy round robin over the ports; returns its port.
int Balance(const std::vector<int>& rcPorts, const std::string& lpDir, pid_t& pid) {
    int port = vexocua::testkit::FreeLoopbackPort();
    std::ofstream out(lpDir + "/haproxy.cfg", std::ios::trunc);
    out << "global\n  maxconn 4000\ndefaults\n  mode http\n  timeout connect 2s\n"
           "  timeout client 60s\n  timeout server 60s\n  option http-keep-alive\n"
           "frontend f\n  bind 127.0.0.1:"
        << port << "\n  default_backend b\nbackend b\n  balance roundrobin\n";
    // Two ports give the lines "server s0" and "server s1", so the backend names stay unique.
    for (size_t i = 0; i < rcPorts.size(); ++i)
        out << "  server s" << i << " 127.0.0.1:" << rcPorts[i] << " check inter 1s\n";
    // Closing flushes the whole configuration to disk before HAProxy is started to read it.
    out.close();
    pid = Spawn({"/usr/sbin/haproxy", "-db", "-f", lpDir + "/haproxy.cfg"}, "/dev/null",
                lpDir + "/haproxy.log");
    // HAProxy is not asked whether it is ready; the pause gives it time to bind its port.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return port;
}

// m_nDone is the number of requests sent, failed ones included, so a rate means something only
// beside its error count. With no time measured the rate is 0 rather than a division by zero.
struct CRate {
    int m_nDone = 0;
    int m_nErrors = 0;
    double m_dSeconds = 0;
    double PerSecond() const { return m_dSeconds > 0 ? m_nDone / m_dSeconds : 0; }
};

// nTotal requests over nClients connections to port.
template <class Fn>
CRate Drive(int nPort, int nTotal, int nClients, Fn request) {
    CRate r;
    // The clients share one counter instead of fixed portions, so a slow client does not leave
    // work waiting at the end.
    std::atomic<int> next{0}, errors{0};
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < nClients; ++c)
        threads.emplace_back([&] {
            // Each thread has a client of its own and keeps its connection alive, so the cost of
            // connecting is not paid again for each request.
            httplib::Client client("127.0.0.1", nPort);
            client.set_read_timeout(120, 0);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            // fetch_add hands out each index from 0 to nTotal - 1 exactly once. Each thread stops
            // at the first index past the end, so the counter itself finishes at nTotal +
            // nClients.
            for (int i; (i = next.fetch_add(1)) < nTotal;)
                if (!request(client, i)) ++errors;
        });
    // Joining first makes the error count final and lets the time cover the slowest client. Thread
    // start and connection set-up are inside the measured time.
    for (auto& t : threads) t.join();
    r.m_dSeconds = Seconds(t0);
    r.m_nDone = nTotal;
    r.m_nErrors = errors;
    return r;
}

std::string s_strAdminToken;

CRate Logins(int nPort) {
    // The index spreads the load over users and computer names: request 37 logs in user5 from
    // LOAD-5. With 256 logins each of the 32 users logs in 8 times.
    return Drive(nPort, kLogins, kClients, [](httplib::Client& c, int i) {
        json body = {{"GroupName", "Load"},
                     {"UserName", "user" + std::to_string(i % kUsers)},
                     {"Password", kPassword},
                     {"ComputerName", "LOAD-" + std::to_string(i % 8)}};
        auto res = c.Post("/v1/Login", body.dump(), "application/json");
        return res && res->status == 200;
    });
}

CRate Lists(int nPort, const std::string& lpToken) {
    // The 8 clients here are the factor 8 in the list times that Measure prints; change them
    // together.
    return Drive(nPort, kLists, 8, [&](httplib::Client& c, int) {
        auto res = c.Post("/v1/GetUserList", {{"Authorization", "Bearer " + lpToken}}, "{}",
                          "application/json");
        return res && res->status == 200;
    });
}

CRate Writes(int nPort, const std::string& lpToken, const std::string& lpPrefix) {
    return Drive(nPort, kWrites, 16, [&](httplib::Client& c, int i) {
        // The prefix keeps the names of two runs on one store apart: "one-0" and "two-0" are
        // different workgroups.
        std::string name = lpPrefix + std::to_string(i);
        json body = {{"WorkgroupName", name}, {"WorkgroupDisplayName", name}};
        auto res = c.Post("/v1/AddWorkgroup", {{"Authorization", "Bearer " + lpToken}}, body.dump(),
                          "application/json");
        return res && res->status == 200;
    });
}

std::string Token(int nPort) {
    httplib::Client c("127.0.0.1", nPort);
    c.set_read_timeout(60, 0);
    json body = {{"GroupName", "Load"},
                 {"UserName", "admin"},
                 {"Password", kPassword},
                 {"ComputerName", "BENCH"}};
    auto res = c.Post("/v1/Login", body.dump(), "application/json");
    // A failed login gives an empty token, not an exception; parsing happens only after a 200
    // answer.
    if (!res || res->status != 200) return "";
    return json::parse(res->body)["SessionToken"];
}

// The bare baseline of the list: the store's read of the same rows and a JSON
// text of them, in this process, no HTTP and no session.
double BareListSeconds(const std::string& lpStore) {
    std::string error;
    auto store = vexoauthd::OpenStore(lpStore, "", false, error);
    if (!store) return 0;
    auto group = store->FindGroupByName("Load");
    // The clock starts after the store is open and the group is found, so only the row reads and
    // the JSON are measured.
    auto t0 = Clock::now();
    for (int i = 0; i < kLists; ++i) {
        json list = json::array();
        for (const auto& u : store->ListUsers(group->m_nId))
            list.push_back({{"UserKeyName", u.m_strKeyName},
                            {"UserName", u.m_strUserName},
                            {"UserDisplayName", u.m_strDisplayName},
                            {"EMail", u.m_strEMail},
                            {"UserAuthorityType", u.m_nAuthorityType}});
        std::string text = json{{"UserList", list}}.dump();
        // Looking at the text gives the built JSON a use, so the work being measured is not thrown
        // away as dead code.
        if (text.empty()) return 0;
    }
    return Seconds(t0) / kLists;
}

// Runs six verifications on each core at once and returns how many finish per second: 8 cores
// taking 2 seconds give 8 * 6 / 2 = 24. The cost parameters are stored inside the hash string, so
// each verification pays the same 2 passes and 19 MiB as the hash made here.
double Argon2Bound() {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, kPassword, std::strlen(kPassword), 2, 19 * 1024 * 1024) != 0)
        return 0;
    // hardware_concurrency may return 0 when the count is unknown; at least one thread must run.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < cores; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < 6; ++i)
                if (crypto_pwhash_str_verify(hash, kPassword, std::strlen(kPassword)) != 0) break;
        });
    for (auto& t : threads) t.join();
    return cores * 6 / Seconds(t0);
}

// Runs each command as its own process and stops at the first that fails. The passwords are read
// from standard input, which is lpDir/pw, so that file must exist before the call.
bool Populate(const std::string& lpStore, const std::string& lpDir) {
    std::string log = lpDir + "/commands.log", pw = lpDir + "/pw";
    if (Run({VEXOAUTHD_BINARY, "init", "--store", lpStore, "--group-name", "Load", "--seats",
             std::to_string(kSeats), "--admin-name", "admin", "--admin-password-file", "-"},
            pw, log) != 0)
        return false;
    for (int i = 0; i < kUsers; ++i)
        if (Run({VEXOAUTHD_BINARY, "add-user", "--store", lpStore, "--group", "Load", "--user-name",
                 "user" + std::to_string(i), "--password-file", "-"},
                pw, log) != 0)
            return false;
    return true;
}

// Transactions rolled back so far in the bench database (PostgreSQL only):
// each serialisation failure that a write retried is one.
long long Rollbacks(const std::string& lpStore) {
    // A plain path means SQLite, which has no such view to ask.
    if (!vexoauthd::IsStoreUri(lpStore)) return 0;
    PGconn* c = PQconnectdb(lpStore.c_str());
    PGresult* r = PQexec(c,
                         "SELECT xact_rollback FROM pg_stat_database WHERE datname = "
                         "current_database()");
    // The value arrives as text. A failed query or an unexpected row count gives 0, and PQclear
    // accepts a null result.
    long long n = r && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    PQfinish(c);
    // The statistics reach the view with a delay.
    return n;
}

// Fills the store, measures one instance, then starts a second on the same store and repeats the
// load through HAProxy. The order matters: the second part reuses the admin token and the rows of
// the first, and its write rate is printed as a multiple of the first one.
void Measure(const char* lpName, const std::string& lpStore, const std::string& lpDir,
             double dArgon2) {
    if (!Populate(lpStore, lpDir)) {
        std::printf("%s: cannot populate the store (see %s/commands.log)\n", lpName, lpDir.c_str());
        return;
    }
    // Stop ignores -1, so the clean-up at the end works even when the second instance or HAProxy
    // was never started.
    pid_t one = -1, two = -1, lb = -1;
    int port = Serve(lpStore, lpDir, "one", one);
    if (port == 0) {
        std::printf("%s: vexo-authd did not start\n", lpName);
        return;
    }
    std::string admin = Token(port);
    CRate logins = Logins(port);
    CRate lists = Lists(port, admin);
    double bare = BareListSeconds(lpStore);
    // The counter covers the whole life of the database, so only the difference across the writes
    // is of use.
    long long rb0 = Rollbacks(lpStore);
    CRate writes = Writes(port, admin, "one-");
    // Without this pause the second reading could miss rollbacks that the statistics view does not
    // show yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    long long rb1 = Rollbacks(lpStore);
    // Total time * 8 / 48 is the mean time of one list as a client sees it, since 8 clients work
    // side by side. If 48 lists take 2.4 s, each client made about 6 of them at 400 ms each.
    std::printf(
        "%-10s 1 instance : logins %7.1f/s (%.0f%% of argon2id bound)  10k list %7.1f ms "
        "(%.1fx bare %.1f ms)  admin writes %7.1f/s  errors %d/%d/%d\n",
        lpName, logins.PerSecond(), 100 * logins.PerSecond() / dArgon2,
        1000 * lists.m_dSeconds / kLists * 8, lists.m_dSeconds / kLists * 8 / bare, 1000 * bare,
        writes.PerSecond(), logins.m_nErrors, lists.m_nErrors, writes.m_nErrors);

    int port2 = Serve(lpStore, lpDir, "two", two);
    // Without a second port there is nothing to balance; lbPort stays 0 and the two-instance part
    // is skipped.
    int lbPort = port2 ? Balance({port, port2}, lpDir, lb) : 0;
    if (lbPort) {
        CRate logins2 = Logins(lbPort);
        // The token was issued by the first instance, and round robin also sends it to the second.
        // A session not known to both would show up in the error count.
        CRate lists2 = Lists(lbPort, admin);
        long long rb2 = Rollbacks(lpStore);
        CRate writes2 = Writes(lbPort, admin, "two-");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        long long rb3 = Rollbacks(lpStore);
        if (vexoauthd::IsStoreUri(lpStore))
            std::printf(
                "%-10s rolled back (retried) transactions during the writes: %lld of %d "
                "(one), %lld of %d (two)\n",
                lpName, rb1 - rb0, kWrites, rb3 - rb2, kWrites);
        std::printf(
            "%-10s 2 + HAProxy: logins %7.1f/s (%.0f%% of argon2id bound)  10k list %7.1f ms  "
            "admin writes %7.1f/s (%.2fx one)  errors %d/%d/%d\n",
            lpName, logins2.PerSecond(), 100 * logins2.PerSecond() / dArgon2,
            1000 * lists2.m_dSeconds / kLists * 8, writes2.PerSecond(),
            writes2.PerSecond() / writes.PerSecond(), logins2.m_nErrors, lists2.m_nErrors,
            writes2.m_nErrors);
    }
    // HAProxy goes first, so it is not left balancing over instances that are shutting down.
    Stop(lb);
    Stop(two);
    Stop(one);
}

}  // namespace

int main() {
    // libsodium must be initialised before the password hashing below. It returns 1 when that was
    // already done, so only a negative value is a failure.
    if (sodium_init() < 0) return 1;
    vexocua::testkit::CTempDir tmp("vexoauthd-stores-");
    if (!tmp.Made()) return 1;
    const std::string dir = tmp.Path();
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before it is copied.
    std::ofstream(dir + "/pw") << kPassword << "\n";
    std::filesystem::create_directories(dir + "/sqlite");
    std::filesystem::create_directories(dir + "/pg");

    // The best of three: a busy neighbour only ever lowers it.
    double argon2 = std::max({Argon2Bound(), Argon2Bound(), Argon2Bound()});
    std::printf("argon2id m=19MiB t=2 alone: %.1f verifications/s on %u cores\n", argon2,
                std::thread::hardware_concurrency());
    // Populate reads the password from the directory of its own store, so each store gets a copy.
    std::filesystem::copy_file(dir + "/pw", dir + "/sqlite/pw");
    Measure("SQLite", dir + "/sqlite/store.db", dir + "/sqlite", argon2);

    std::string clusterFile = dir + "/cluster";
    // PostgreSQL's durable defaults, as SQLite's store keeps its own.
    setenv("PG_CLUSTER_DURABLE", "1", 1);
    // The script leaves the cluster's socket directory in clusterFile, and the same file tells its
    // stop command which cluster to end.
    if (Run({"/bin/bash", kClusterScript, "start", clusterFile}, "/dev/null", dir + "/pg.log") ==
        0) {
        std::string socketDir;
        std::ifstream(clusterFile) >> socketDir;
        // The bench database does not exist yet, so it has to be created over a connection to
        // another one. A directory as host makes libpq use the Unix socket in it.
        std::string admin = "postgresql:///postgres?host=" + socketDir + "&user=postgres";
        PGconn* c = PQconnectdb(admin.c_str());
        PQclear(PQexec(c, "CREATE DATABASE bench"));
        PQfinish(c);
        std::filesystem::copy_file(dir + "/pw", dir + "/pg/pw");
        Measure("PostgreSQL", "postgresql:///bench?host=" + socketDir + "&user=postgres",
                dir + "/pg", argon2);
        // The cluster is stopped before the temporary directory is removed, and only on the path
        // where it was started.
        Run({"/bin/bash", kClusterScript, "stop", clusterFile}, "/dev/null", dir + "/pg.log");
    } else {
        std::printf("PostgreSQL: cannot start a private cluster (see %s/pg.log)\n", dir.c_str());
    }
    tmp.Remove();
    return 0;
}
