// Load run: many concurrent logins and list requests for a fixed count against
// a real vexo-authd with the production hash cost, compared with what argon2id
// alone allows on this machine's cores.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "VexoCUACertificate.h"
#include "VexoCUAProcess.h"
#include "VexoCUATempDir.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// As many users as clients, so in LoginOk each client thread has a user of its own.
const int kUsers = 64;
const int kClients = 64;
// Eight logins for each of the 64 users in BM_ServiceLogins, and about eight per client.
const int kLogins = 512;
const int kLists = 8192;
const char* const kPassword = "Load-Test-Pass1";

// VEXOAUTHD_LOAD_BINARY runs another build of the service (an older one, for
// before-and-after figures).
std::string Binary() {
    const char* b = std::getenv("VEXOAUTHD_LOAD_BINARY");
    return b ? b : VEXOAUTHD_BINARY;
}

// Standard output to lpOut (replaced), standard error dropped.
pid_t Spawn(const std::vector<std::string>& rcArgs, const std::string& lpIn,
            const std::string& lpOut) {
    return vexocua::testkit::Spawn(rcArgs, {lpIn, lpOut});
}

// Waits for the command and gives its result, where Spawn returns at once with a pid. The
// constructor below takes 0 as success.
int Run(const std::vector<std::string>& rcArgs, const std::string& lpIn) {
    return vexocua::testkit::Run(rcArgs, {lpIn});
}

// One service for the whole run, with the default (production) hash cost;
// lpConfig adds configuration lines (after VEXOAUTHD_LOAD_CONFIG's file).
class CLoadService {
public:
    // nSeats extra users without password (the big lists); lpConfig: lines
    // of configuration for this run, besides VEXOAUTHD_LOAD_CONFIG.
    explicit CLoadService(int nSeats = 0, const std::string& lpConfig = "") {
        if (!m_tmp.Made()) return;
        m_dir = m_tmp.Path();
        std::ofstream(m_dir + "/pw") << kPassword << "\n";
        std::string store = m_dir + "/store.db";
        if (Run({Binary(), "init", "--store", store, "--group-name", "Load", "--seats", "0",
                 "--admin-name", "admin", "--admin-password-file", "-"},
                m_dir + "/pw") != 0)
            return;
        if (nSeats > 0)
            Run({Binary(), "add-seats", "--store", store, "--group", "Load", "--count",
                 std::to_string(nSeats)},
                "/dev/null");
        for (int i = 0; i < kUsers; ++i)
            Run({Binary(), "add-user", "--store", store, "--group", "Load", "--user-name",
                 "user" + std::to_string(i), "--password-file", "-"},
                m_dir + "/pw");
        std::vector<std::string> args = {Binary(), "serve", "--store",     store,
                                         "--port", "0",     "--port-file", m_dir + "/port"};
        // VEXOAUTHD_LOAD_TLS=1 measures over TLS with a fresh self-signed certificate.
        m_bTls = std::getenv("VEXOAUTHD_LOAD_TLS") != nullptr;
        if (m_bTls) {
            if (!vexocua::testkit::MakeSelfSignedCertificate(m_dir + "/cert.pem",
                                                             m_dir + "/key.pem"))
                return;
            args.insert(args.end(), {"--cert", m_dir + "/cert.pem", "--key", m_dir + "/key.pem"});
        } else {
            args.push_back("--insecure-http");
        }
        std::string config;
        if (const char* conf = std::getenv("VEXOAUTHD_LOAD_CONFIG")) {
            std::ifstream in(conf);
            config.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        config += "\n" + lpConfig;
        if (config.find_first_not_of(" \n") != std::string::npos) {
            std::ofstream(m_dir + "/authd.conf") << config << "\n";
            args.insert(args.end(), {"--config", m_dir + "/authd.conf"});
        }
        m_pid = Spawn(args, "/dev/null", m_dir + "/out");
        m_port = vexocua::testkit::WaitForPortFile(m_dir + "/port", m_pid, 5);
    }
    ~CLoadService() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    bool Tls() const { return m_bTls; }
    // How many events of lpKind the store holds (vexo-authd events).
    int CountEvents(const std::string& lpKind) const {
        std::string out = m_dir + "/events.out";
        pid_t pid = Spawn({Binary(), "events", "--store", m_dir + "/store.db", "--kind", lpKind},
                          "/dev/null", out);
        if (pid <= 0 || waitpid(pid, nullptr, 0) != pid) return -1;
        std::ifstream in(out);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // lpSource: the loopback address to connect from (empty: the default).
    std::unique_ptr<httplib::Client> NewClient(const std::string& lpSource = "") const {
        std::unique_ptr<httplib::Client> c;
        if (!m_bTls) {
            c = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        } else {
            c = std::make_unique<httplib::Client>("https://127.0.0.1:" + std::to_string(m_port));
            c->set_ca_cert_path(m_dir + "/cert.pem");
            c->enable_server_certificate_verification(true);
        }
        if (!lpSource.empty()) c->set_interface(lpSource);
        return c;
    }

private:
    bool m_bTls = false;
    vexocua::testkit::CTempDir m_tmp{"vexoauthd-load-"};
    std::string m_dir;
    pid_t m_pid = -1;
    // 0 until the service has reported its port.
    int m_port = 0;
};

// VEXOAUTHD_LOAD_IDLE=N keeps N idle kept-alive connections open to the
// service during the login and list phases (it needs a front end that lets a
// connection idle without a thread, and keep_alive_timeout_seconds).
int IdleConnections() {
    // Unset gives 0, which turns the idle connections off. Text that is not a number gives 0 as
    // well.
    const char* n = std::getenv("VEXOAUTHD_LOAD_IDLE");
    return n ? std::atoi(n) : 0;
}

CLoadService& Service() {
    // Started on the first call and shared by the login and list benchmarks, so tokens from the
    // first are valid in the second. It is stopped when the process ends. The longer keep-alive
    // keeps the idle connections from timing out while the load runs.
    static CLoadService s(0, IdleConnections() > 0 ? "keep_alive_timeout_seconds = 600" : "");
    return s;
}

// The resident set of a process in KiB: "VmRSS" now, "VmHWM" its peak.
long ProcessKiB(pid_t pid, const char* lpField) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // A line such as "VmRSS:  5120 kB" gives 5120: the name and its colon are skipped and atol
    // passes over the blanks. The result is -1 if the file cannot be read or has no such field.
    while (std::getline(in, line))
        if (line.rfind(lpField, 0) == 0) return std::atol(line.c_str() + std::strlen(lpField) + 1);
    return -1;
}

// Starts the peak anew (Linux: writing 5 to clear_refs resets VmHWM).
void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Idle kept-alive connections: each has made one request and then waits.
class CIdleConnections {
public:
    // Opens the connections one by one, each waiting for its answer before the next begins, so all
    // of them have been served when the constructor returns.
    CIdleConnections(int nPort, int nCount) {
        for (int i = 0; i < nCount; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(nPort));
            // Spread over loopback addresses, under the per-address cap.
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sockaddr_in src{};
            src.sin_family = AF_INET;
            src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<uint32_t>(i % 16));
            // A connection that cannot be made is closed and passed over, so there may be fewer
            // than nCount; Open tells how many there are.
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
                connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                if (fd >= 0) close(fd);
                continue;
            }
            // HTTP/1.1 keeps the connection open unless a header says otherwise, and none does
            // here. The length of 2 matches the body, so the service does not wait for more.
            const char req[] =
                "POST /v1/CheckLogin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
            send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
            char buf[1024];
            // Takes the answer off the socket. Open counts only sockets with nothing left to read,
            // so an unread answer would make a live connection look lost.
            recv(fd, buf, sizeof buf, 0);
            m_rcFds.push_back(fd);
        }
    }
    ~CIdleConnections() {
        for (int fd : m_rcFds) close(fd);
    }
    size_t Open() const {
        size_t n = 0;
        for (int fd : m_rcFds) {
            char c;
            // Looks without waiting and without consuming. EAGAIN means open and silent, which is
            // the idle state; 0 means the service has closed it, and waiting data is not counted
            // either.
            ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
            if (r < 0 && errno == EAGAIN) ++n;
        }
        return n;
    }

private:
    std::vector<int> m_rcFds;
};

// Made by BM_ServiceLogins and kept through the list phase, where BM_ServiceUserLists counts the
// survivors and drops it.
std::unique_ptr<CIdleConnections> s_pIdle;

struct CResult {
    // One entry for each request, failed ones included. Drive sorts it before returning, and
    // Percentile and the maximum in Report rely on that order.
    std::vector<double> m_rcLatencyMs;
    int m_nErrors = 0;
    double m_dSeconds = 0;
};

thread_local int t_nClient = 0;  // the Drive thread's index

// nTotal requests spread over kClients threads, each with its own connection
// (with bOwnAddress, each from its own loopback address 127.0.0.2, .3, ...).
template <class Fn>
CResult Drive(int nTotal, Fn request, const CLoadService& service = Service(),
              bool bOwnAddress = false) {
    CResult r;
    std::mutex m;
    // Hands out request numbers to all threads, so a fast client takes more of them and none is
    // sent twice.
    std::atomic<int> next{0};
    // Taken before the threads start, so the total time includes starting them and connecting.
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            t_nClient = c;
            auto owned =
                service.NewClient(bOwnAddress ? "127.0.0." + std::to_string(2 + c) : std::string());
            httplib::Client& client = *owned;
            // Long enough for a request to queue behind many password hashes; such waiting should
            // show as latency and not as an error.
            client.set_read_timeout(120, 0);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            // Results are gathered locally and merged once under the lock at the end, so the
            // threads do not contend for it between requests.
            std::vector<double> mine;
            int errors = 0;
            // Each thread stops at the first number that is nTotal or more. The counter runs past
            // the end by one for each thread, but exactly nTotal requests are made.
            for (int i; (i = next.fetch_add(1)) < nTotal;) {
                auto s = Clock::now();
                bool ok = request(client, i);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
                if (!ok) ++errors;
            }
            std::lock_guard lock(m);
            r.m_rcLatencyMs.insert(r.m_rcLatencyMs.end(), mine.begin(), mine.end());
            r.m_nErrors += errors;
        });
    }
    // All merging is done once the threads have joined, so r can be read and sorted below without
    // the lock.
    for (auto& t : threads) t.join();
    r.m_dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(r.m_rcLatencyMs.begin(), r.m_rcLatencyMs.end());
    return r;
}

double Percentile(const std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    // Rounds to the nearest position in the sorted values: for 512 of them and p = 0.99, 0.99 *
    // 511 + 0.5 = 506.39, so index 506. The input must be sorted already.
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void Report(benchmark::State& state, const char* lpWhat, const CResult& r) {
    // Counts every request that was tried, so this rate has to be read together with the errors
    // figure.
    double rate = static_cast<double>(r.m_rcLatencyMs.size()) / r.m_dSeconds;
    state.counters["req_per_s"] = rate;
    state.counters["median_ms"] = Percentile(r.m_rcLatencyMs, 0.5);
    state.counters["p99_ms"] = Percentile(r.m_rcLatencyMs, 0.99);
    state.counters["errors"] = r.m_nErrors;
    std::printf(
        "%s: %zu requests, %d clients, %.1f req/s, median %.2f ms, p90 %.2f ms, p99 %.2f ms, "
        "max %.2f ms, errors %d\n",
        lpWhat, r.m_rcLatencyMs.size(), kClients, rate, Percentile(r.m_rcLatencyMs, 0.5),
        Percentile(r.m_rcLatencyMs, 0.9), Percentile(r.m_rcLatencyMs, 0.99),
        r.m_rcLatencyMs.empty() ? 0.0 : r.m_rcLatencyMs.back(), r.m_nErrors);
}

// Set by the argon2id benchmark, which is registered first. It stays 0 if that was filtered out,
// and BM_ServiceLogins then prints no comparison.
double s_dArgon2PerSecond = 0;

// Verifications of a default-cost hash per second, on every core at once, for
// about nSeconds; 0 when argon2id fails.
double Argon2PerSecond(double dSeconds) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, kPassword, std::strlen(kPassword), 2, 19 * 1024 * 1024) != 0)
        return 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int> done{0};
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(dSeconds);
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < cores; ++c)
        threads.emplace_back([&] {
            do {
                benchmark::DoNotOptimize(
                    crypto_pwhash_str_verify(hash, kPassword, std::strlen(kPassword)));
                ++done;
            } while (Clock::now() < end);
        });
    for (auto& t : threads) t.join();
    return done / std::chrono::duration<double>(Clock::now() - t0).count();
}

// What the hash cost alone allows: verifications of a default-cost hash on
// every core at once.
void BM_Argon2VerifyAllCores(benchmark::State& state) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) s_dArgon2PerSecond = Argon2PerSecond(0.5);
    if (s_dArgon2PerSecond <= 0) {
        state.SkipWithError("argon2id failed");
        return;
    }
    state.counters["verify_per_s"] = s_dArgon2PerSecond;
    state.counters["cores"] = cores;
    std::printf("argon2id m=19MiB t=2 alone: %.1f verifications/s on %u cores\n",
                s_dArgon2PerSecond, cores);
}
BENCHMARK(BM_Argon2VerifyAllCores)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Filled by the login benchmark with at most kClients tokens and then only read by the list
// benchmark.
std::vector<std::string> s_rcTokens;
// Counts failures by their text. Request threads write to it under their benchmark's mutex, and
// PrintFailures empties it so that the next phase starts from nothing.
std::map<std::string, int> s_mapFailures;

void PrintFailures() {
    for (const auto& [what, n] : s_mapFailures) std::printf("  %d x %s\n", n, what.c_str());
    s_mapFailures.clear();
}

void BM_ServiceLogins(benchmark::State& state) {
    if (Service().Port() == 0) {
        state.SkipWithError("vexo-authd did not start");
        return;
    }
    if (IdleConnections() > 0 && !s_pIdle) {
        // Each idle connection takes a descriptor in this process, so the soft limit is raised to
        // the hard limit before they are opened.
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        s_pIdle = std::make_unique<CIdleConnections>(Service().Port(), IdleConnections());
        std::printf("%zu idle kept-alive connections open\n", s_pIdle->Open());
    }
    // Guards the tokens and the failure map, which all client threads share.
    std::mutex m;
    CResult r;
    for (auto _ : state) {
        r = Drive(kLogins, [&](httplib::Client& c, int i) {
            // Request 130 logs in as user2 from LOAD-2. Users are picked by request number here,
            // not by thread, so one client connection logs in as many users.
            json body = {{"GroupName", "Load"},
                         {"UserName", "user" + std::to_string(i % kUsers)},
                         {"Password", kPassword},
                         {"ComputerName", "LOAD-" + std::to_string(i % 8)}};
            auto res = c.Post("/v1/Login", body.dump(), "application/json");
            // A null result means that no answer came at all, so it must be tested before the
            // status is read. The two cases are counted under different texts.
            if (!res || res->status != 200) {
                std::lock_guard lock(m);
                if (res)
                    s_mapFailures["status " + std::to_string(res->status) + " " + res->body]++;
                else
                    s_mapFailures["transport " + httplib::to_string(res.error())]++;
                return false;
            }
            std::lock_guard lock(m);
            // Only the first 64 successful logins leave a token; the rest are parsed no further.
            if (s_rcTokens.size() < kClients)
                s_rcTokens.push_back(json::parse(res->body)["SessionToken"].get<std::string>());
            return true;
        });
    }
    Report(state, "logins", r);
    PrintFailures();
    if (s_dArgon2PerSecond > 0) {
        // Both figures are per second, so 30 logins against a bound of 32 verifications gives
        // 0.94, printed as 94%. The rest is time spent outside the hash or with cores idle.
        double share =
            static_cast<double>(r.m_rcLatencyMs.size()) / r.m_dSeconds / s_dArgon2PerSecond;
        state.counters["of_argon2_bound"] = share;
        std::printf("logins reach %.0f%% of the argon2id bound\n", 100 * share);
    }
}
BENCHMARK(BM_ServiceLogins)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServiceUserLists(benchmark::State& state) {
    // Needs the tokens of BM_ServiceLogins, so it is skipped if that was filtered out or had no
    // success.
    if (Service().Port() == 0 || s_rcTokens.empty()) {
        state.SkipWithError("no sessions");
        return;
    }
    CResult r;
    std::mutex m;
    for (auto _ : state) {
        r = Drive(kLists, [&](httplib::Client& c, int i) {
            // Sessions are used in turn: with 64 tokens, request 70 uses token 6. No lock is
            // needed, as nothing adds tokens during this phase.
            httplib::Headers h = {{"Authorization", "Bearer " + s_rcTokens[i % s_rcTokens.size()]}};
            auto res = c.Post("/v1/GetUserList", h, "{}", "application/json");
            if (res && res->status == 200) return true;
            std::lock_guard lock(m);
            if (res)
                s_mapFailures["status " + std::to_string(res->status) + " " + res->body]++;
            else
                s_mapFailures["transport " + httplib::to_string(res.error())]++;
            return false;
        });
    }
    Report(state, "user lists", r);
    PrintFailures();
    // Counted after the load, so connections that the service dropped while busy show as missing.
    // They are then closed and do not weigh on the later benchmarks.
    if (s_pIdle) {
        std::printf("%zu idle kept-alive connections still open; service RSS %ld KiB\n",
                    s_pIdle->Open(), ProcessKiB(Service().Pid(), "VmRSS"));
        s_pIdle.reset();
    }
}
BENCHMARK(BM_ServiceUserLists)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One run against the service with the throttle off and one with it on (in
// that order of the answer). Which goes first alternates with the round, so
// that a trend in the machine's load falls on both alike.
template <class Fn>
auto InTurns(int nRound, const CLoadService& off, const CLoadService& on, Fn fnRun) {
    if (nRound % 2 == 0) {
        auto a = fnRun(off);
        return std::make_pair(a, fnRun(on));
    }
    auto b = fnRun(on);
    return std::make_pair(fnRun(off), b);
}

// Honest clients, each from its own address with the right password, against
// a service with the throttle on and one with it off, in alternating rounds
// so that the machine's noise falls on both alike.
// Each client logs in as its own user, as people do.
bool LoginOk(httplib::Client& c, int i) {
    json body = {{"GroupName", "Load"},
                 {"UserName", "user" + std::to_string(t_nClient % kUsers)},
                 {"Password", kPassword},
                 {"ComputerName", "LOAD-" + std::to_string(i % 8)}};
    auto res = c.Post("/v1/Login", body.dump(), "application/json");
    return res && res->status == 200;
}

void BM_ThrottleOnVersusOff(benchmark::State& state) {
    static CLoadService on(0, ""), off(0, "throttle = false");
    if (on.Port() == 0 || off.Port() == 0) {
        state.SkipWithError("vexo-authd did not start");
        return;
    }
    const int kRounds = 6;
    double onSeconds = 0, offSeconds = 0;
    int onErrors = 0, offErrors = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto [a, b] = InTurns(round, off, on, [&](const CLoadService& svc) {
                return Drive(kLogins, LoginOk, svc, true);
            });
            std::printf("round %d: throttle off %.1f logins/s, on %.1f logins/s\n", round + 1,
                        kLogins / a.m_dSeconds, kLogins / b.m_dSeconds);
            offSeconds += a.m_dSeconds;
            onSeconds += b.m_dSeconds;
            offErrors += a.m_nErrors;
            onErrors += b.m_nErrors;
            ratios.push_back(b.m_dSeconds / a.m_dSeconds);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    double median = (ratios[kRounds / 2 - 1] + ratios[kRounds / 2]) / 2;
    state.counters["on_over_off_time"] = onSeconds / offSeconds;
    state.counters["median_round_ratio"] = median;
    std::printf(
        "honest logins (%d clients, own addresses): throttle on takes %.3f x the time of off "
        "(median of rounds %.3f; %.1f vs %.1f logins/s), errors on %d off %d\n",
        kClients, onSeconds / offSeconds, median, kRounds * kLogins / onSeconds,
        kRounds * kLogins / offSeconds, onErrors, offErrors);
}
BENCHMARK(BM_ThrottleOnVersusOff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An office behind one address: 30 clients from 127.0.0.150, each as its own
// user with the right password (and its known device's proof, once it has
// one), logging in again and again for a while,
// against the throttle on and off in alternating rounds. What the throttle
// costs them, and how near they come to argon2id alone on every core.
struct COfficeRound {
    int m_nLogins = 0;
    int m_nRefused = 0;
    double m_dSeconds = 0;
};

COfficeRound DriveOffice(const CLoadService& service, int nClients, int nSeconds) {
    std::atomic<int> logins{0}, refused{0};
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::seconds(nSeconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < nClients; ++c)
        threads.emplace_back([&, c] {
            auto client = service.NewClient("127.0.0.150");
            client->set_keep_alive(true);
            client->set_read_timeout(120, 0);
            json body = {{"GroupName", "Load"},
                         {"UserName", "user" + std::to_string(c)},
                         {"Password", kPassword},
                         {"ComputerName", "OFFICE-" + std::to_string(c)}};
            while (Clock::now() < end) {
                auto res = client->Post("/v1/Login", body.dump(), "application/json");
                if (!res) break;
                ++(res->status == 200 ? logins : refused);
                // As the client library does: the device's proof goes with
                // the next login.
                json answer = json::parse(res->body, nullptr, false);
                if (answer.is_object() && answer.contains("DeviceProof"))
                    body["DeviceProof"] = answer["DeviceProof"];
            }
        });
    for (auto& t : threads) t.join();
    return {logins.load(), refused.load(),
            std::chrono::duration<double>(Clock::now() - t0).count()};
}

void BM_ThrottleOfficeBehindOneAddress(benchmark::State& state) {
    static CLoadService on(0, ""), off(0, "throttle = false");
    if (on.Port() == 0 || off.Port() == 0) {
        state.SkipWithError("vexo-authd did not start");
        return;
    }
    const int kRounds = 4, kSeconds = 8, kOffice = 30;
    double onRate = 0, offRate = 0, argon2Rate = 0;
    int onRefused = 0, offRefused = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto [a, b] = InTurns(round, off, on, [&](const CLoadService& svc) {
                return DriveOffice(svc, kOffice, kSeconds);
            });
            // argon2id alone in each round too, so that the bound is the
            // machine's of the same minute (it is shared).
            const double rc = Argon2PerSecond(kSeconds / 2.0);
            const double ra = a.m_nLogins / a.m_dSeconds, rb = b.m_nLogins / b.m_dSeconds;
            std::printf(
                "round %d: throttle off %.1f logins/s (%d refused), on %.1f logins/s "
                "(%d refused), argon2id alone %.1f/s\n",
                round + 1, ra, a.m_nRefused, rb, b.m_nRefused, rc);
            offRate += ra / kRounds;
            onRate += rb / kRounds;
            argon2Rate += rc / kRounds;
            offRefused += a.m_nRefused;
            onRefused += b.m_nRefused;
            ratios.push_back(ra / rb);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = (ratios[kRounds / 2 - 1] + ratios[kRounds / 2]) / 2;
    state.counters["on_over_off_time"] = offRate / onRate;
    state.counters["refused_on"] = onRefused;
    std::printf(
        "office of %d users behind one address: throttle on takes %.3f x the time of off "
        "(median of rounds %.3f; %.1f vs %.1f logins/s), refused on %d off %d\n",
        kOffice, offRate / onRate, median, onRate, offRate, onRefused, offRefused);
    if (argon2Rate > 0) {
        state.counters["on_of_argon2_bound"] = onRate / argon2Rate;
        std::printf(
            "throttle on reaches %.0f%%, off %.0f%% of the argon2id bound (%.1f/s, measured "
            "in the rounds)\n",
            100 * onRate / argon2Rate, 100 * offRate / argon2Rate, argon2Rate);
    }
}
BENCHMARK(BM_ThrottleOfficeBehindOneAddress)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One address guessing as in the field: 16 connections at once, wrong
// passwords for ever new user names (spraying, so that only the address's
// count binds), each connection waiting out every Retry-After it is given,
// for a bounded time. Counts the guesses that were heard (hashed): the
// service's failed-login events, which throttled refusals do not make.
void BM_GuessesFromOneAddress(benchmark::State& state) {
    // Not the pair used in BM_ThrottleOnVersusOff: these are separate statics with their own
    // stores, so nothing counted there reaches this run.
    static CLoadService on(0, ""), off(0, "throttle = false");
    const int kSeconds = 30;
    const int kConnections = 16;
    for (auto _ : state) {
        for (CLoadService* svc : {&off, &on}) {
            std::atomic<int> next{0}, sent{0};
            // Taken just before the guessing starts, so that only events of this run are counted
            // in the difference below.
            int before = svc->CountEvents("login_failed");
            auto t0 = Clock::now();
            auto end = t0 + std::chrono::seconds(kSeconds);
            std::vector<std::thread> threads;
            for (int c = 0; c < kConnections; ++c)
                threads.emplace_back([&] {
                    // All 16 connections come from this one address, so the service sees their
                    // failures as one source.
                    auto client = svc->NewClient("127.0.0.200");
                    client->set_keep_alive(true);
                    client->set_read_timeout(120, 0);
                    while (Clock::now() < end) {
                        json body = {{"GroupName", "Load"},
                                     {"UserName", "guess" + std::to_string(next++)},
                                     {"Password", "Wrong-Guess-1"},
                                     {"ComputerName", "GUESS"}};
                        auto res = client->Post("/v1/Login", body.dump(), "application/json");
                        // Without an answer there is no Retry-After to follow, so this connection
                        // gives up for the rest of the run.
                        if (!res) break;
                        ++sent;
                        std::string wait = res->get_header_value("Retry-After");
                        // Without the header the next guess goes out at once. The wait is cut off
                        // at the end of the run: told to wait 5 s at second 28, a connection
                        // sleeps until second 30.
                        if (!wait.empty())
                            std::this_thread::sleep_until(std::min(
                                end, Clock::now() + std::chrono::seconds(std::stoi(wait))));
                    }
                });
            for (auto& t : threads) t.join();
            // Measured rather than taken as 30 s, since requests under way at the end are still
            // waited for.
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            // With 500 requests sent and 60 new events, 60 guesses were heard and 440 are reported
            // as refused before the hash; over 30 s that is 2.00 heard per second.
            int heard = svc->CountEvents("login_failed") - before;
            const char* name = svc == &on ? "on" : "off";
            state.counters[std::string("guesses_per_s_") + name] = heard / s;
            std::printf(
                "one address, %d connections, throttle %s (defaults): %d requests, %d refused "
                "before the hash, %d guesses heard in %.1f s = %.2f/s\n",
                kConnections, name, sent.load(), sent.load() - heard, heard, s, heard / s);
        }
    }
}
BENCHMARK(BM_GuessesFromOneAddress)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Memory of big answers: 8 clients at once list a group of 10,000 users. The
// peak is compared with the answer's size, the RSS after with the RSS before.
void BM_ServiceBigListsMemory(benchmark::State& state) {
    const int kSeats = 10000, kConcurrent = 8, kEach = 25;
    // A service of its own, not the shared one, so its memory figures hold nothing from earlier
    // load. It stops when the function returns.
    CLoadService service(kSeats);
    if (service.Port() == 0) {
        state.SkipWithError("vexo-authd did not start");
        return;
    }
    auto client = service.NewClient();
    json login = {{"GroupName", "Load"},
                  {"UserName", "admin"},
                  {"Password", kPassword},
                  {"ComputerName", "BIG"}};
    auto res = client->Post("/v1/Login", login.dump(), "application/json");
    if (!res || res->status != 200) {
        state.SkipWithError("no login");
        return;
    }
    std::string token = json::parse(res->body)["SessionToken"];
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    // Gives the answer size that the peak is measured against, and makes the service build one big
    // list before the starting figure is read.
    auto first = client->Post("/v1/GetUserList", h, "{}", "application/json");
    size_t answerBytes = first ? first->body.size() : 0;
    // Closes the connection, and the pause gives the service time to finish with it before its
    // memory is read.
    client.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long before = ProcessKiB(service.Pid(), "VmRSS");
    // Has to come after the first list and before the load, or the peak would include that list.
    ResetPeak(service.Pid());
    std::atomic<int> errors{0};
    auto t0 = Clock::now();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        // Eight clients make 25 lists each, 200 in all. The headers are shared and only read.
        for (int c = 0; c < kConcurrent; ++c)
            threads.emplace_back([&] {
                auto cl = service.NewClient();
                cl->set_read_timeout(120, 0);
                for (int i = 0; i < kEach; ++i) {
                    auto r = cl->Post("/v1/GetUserList", h, "{}", "application/json");
                    if (!r || r->status != 200) ++errors;
                }
            });
        for (auto& t : threads) t.join();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The peak does not fall when memory is given back, so it still shows the highest point of the
    // load just ended.
    long peak = ProcessKiB(service.Pid(), "VmHWM");
    // The service trims its heap every 10 s after traffic.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    long after = ProcessKiB(service.Pid(), "VmRSS");
    // KiB to bytes, shared out over the lists running at once. A rise of 81,920 KiB is 10,485,760
    // bytes for each of 8 lists; against an answer of 5,000,000 bytes that is 2.10 times.
    double extraPerList = (peak - before) * 1024.0 / kConcurrent;
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
    state.counters["peak_extra_per_list_of_answer"] = extraPerList / answerBytes;
    state.counters["rss_after_of_before"] = static_cast<double>(after) / before;
    std::printf(
        "10k-user lists, %d at once, %d in all (%.1f/s, errors %d): answer %zu bytes; RSS before "
        "%ld KiB, peak %ld KiB, after %ld KiB; peak extra per concurrent list %.2f x the answer; "
        "RSS after / before %.2f\n",
        kConcurrent, kConcurrent * kEach, kConcurrent * kEach / seconds, errors.load(), answerBytes,
        before, peak, after, extraPerList / answerBytes, static_cast<double>(after) / before);
}
BENCHMARK(BM_ServiceBigListsMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// RSS after a hostile burst (malformed heads, oversized headers and lengths)
// against the steady state after normal traffic.
void BM_ServiceHostileBurstMemory(benchmark::State& state) {
    CLoadService service;
    // The burst below is written to raw sockets as plain HTTP, which a TLS service would not read
    // as requests.
    if (service.Port() == 0 || service.Tls()) {
        state.SkipWithError("plain HTTP only");
        return;
    }
    // The same 64 ordinary requests run before the steady reading and before the last one, so both
    // follow like traffic.
    auto normal = [&] {
        auto c = service.NewClient();
        for (int i = 0; i < 64; ++i)
            c->Post("/v1/GetSSOSettingsByGroupName", json{{"GroupName", "Load"}}.dump(),
                    "application/json");
    };
    normal();
    // Outlasts the service's 10 s trim interval, so the steady figure is read after a trim, like
    // the last one.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    long steady = ProcessKiB(service.Pid(), "VmRSS");
    // In turn: a body far shorter than declared, a negative length, a huge header, a huge path, a
    // full-length body of opening brackets, and a line that is no request.
    const std::vector<std::string> corpus = {
        "POST /v1/Login HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n{}",
        "POST /v1/Login HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST /v1/Login HTTP/1.1\r\nX-Big: " + std::string(200000, 'b') + "\r\n\r\n",
        "POST /v1/" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n",
        "POST /v1/Login HTTP/1.1\r\nContent-Length: 900000\r\n\r\n" + std::string(900000, '['),
        "GARBAGE\r\n\r\n"};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 32; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<uint16_t>(service.Port()));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                        // Each thread starts at a different entry and moves on by one, so the six
                        // kinds are mixed at any moment: thread 4 sends entries 4, 5, 0 and so on.
                        const std::string& r = corpus[static_cast<size_t>(t + i) % corpus.size()];
                        send(fd, r.data(), r.size(), MSG_NOSIGNAL);
                        char buf[4096];
                        // Reads and discards until the service closes or the connection fails, so
                        // each exchange is over before the next begins.
                        while (recv(fd, buf, sizeof buf, 0) > 0) {
                        }
                    }
                    close(fd);
                }
            });
        for (auto& t : threads) t.join();
    }
    // Read before any further traffic or trim, to show what the burst itself left behind.
    long burst = ProcessKiB(service.Pid(), "VmRSS");
    normal();
    std::this_thread::sleep_for(std::chrono::seconds(11));
    long after = ProcessKiB(service.Pid(), "VmRSS");
    // Near 1 means the memory of the burst was given back; 1.50 would mean half as much again was
    // kept.
    state.counters["rss_after_of_steady"] = static_cast<double>(after) / steady;
    std::printf(
        "hostile burst of 1280 requests: RSS steady %ld KiB, right after %ld KiB, 11 s "
        "later %ld KiB (%.2f x steady)\n",
        steady, burst, after, static_cast<double>(after) / steady);
}
BENCHMARK(BM_ServiceHostileBurstMemory)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to run before any argon2id call. It returns 1 when the library is already set up, so
    // only a negative value is a failure.
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    // The static services are still running when this returns; their destructors stop them and
    // remove their directories as the process exits.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
