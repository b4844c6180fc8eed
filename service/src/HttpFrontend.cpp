/*
 * Runs the service from start to exit and turns HTTP requests into calls of the auth service.
 * Serve checks settings, TLS files and store in turn, builds the worker pools, router, mail
 * delivery and HTTP server, then blocks until a stop signal has drained them. A request is matched
 * on a network thread and posted to one of two pools, where the handler from MakeRouter calls the
 * service and hands the answer back through fnDone. Handlers share the start-up settings without a
 * lock, so a reload changes limits and certificate but leaves those settings alone. Teardown goes
 * network threads, pools, mail, store.
 */
#include "HttpFrontend.h"

#include "OutboxDelivery.h"

#include "AuthService.h"
#include "ClientAddress.h"
#include "HttpServer.h"
#include "PasswordHasher.h"
#include "ServiceCodes.h"
#include "ServiceLog.h"
#include "Settings.h"
#include "SqliteStore.h"
#include "StoreOpen.h"
#include "StoreFiles.h"
#include "WorkerPool.h"

#include <arpa/inet.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <malloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#ifndef VEXOAUTHD_VERSION
#define VEXOAUTHD_VERSION "0"
#endif

namespace vexoauthd {

namespace asio = boost::asio;

bool IsLoopbackAddress(const std::string& lpAddress) {
    in_addr a4{};
    if (inet_pton(AF_INET, lpAddress.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, lpAddress.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

const char* ServiceVersion() {
    return VEXOAUTHD_VERSION;
}

namespace {

// The requests that check or set a password: they wait for the hash slots.
const std::set<std::string> kHashingOperations = {"Login",
                                                  "LoginAndChangePassword",
                                                  "SetUserInfo",
                                                  "SetPassword",
                                                  "UpdateUserInfoWithDetail",
                                                  "InitializeUserInfo",
                                                  "InitializeUserInfoWithDetail",
                                                  "SetUserInfoBySSO"};

// One line per request: never a body, a header or a token.
void LogRequest(const CHttpRequest& req, const CHttpAnswer& a, double dMs) {
    // The operation may hold text the client chose (after an exception it is the request path), so
    // it is cut to 64 characters and each one that is not alphanumeric becomes '?': "/v1/Login" is
    // logged as "?v1?Login". A line break or a forged " status=" therefore cannot reach the log.
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", dMs);
    std::string op;
    // The cast matters: std::isalnum is undefined for the negative values a plain char can have.
    for (char c : a.m_strOperation.substr(0, 64))
        op += std::isalnum(static_cast<unsigned char>(c)) ? c : '?';
    // An answer made without the handler carries no client address; the transport's peer stands in
    // for it.
    LogLine("op=" + op + " status=" + std::to_string(a.m_nStatus) + " code=" +
            (a.m_strCode.empty() ? "OK" : a.m_strCode) + " ms=" + ms +
            " peer=" + (a.m_strClient.empty() ? req.m_strPeer : a.m_strClient));
}

// The scheme is matched with its exact case and one space. A missing header, another scheme or
// "Bearer " with nothing behind it gives an empty token.
std::string BearerToken(const CHttpRequest& req) {
    std::string h = req.Header("Authorization");
    const std::string prefix = "Bearer ";
    if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0)
        return h.substr(prefix.size());
    return {};
}

// Everything the service needs of the transport to know whom a login comes
// from: the peer and, for trusted proxies, their X-Forwarded-For headers.
std::string ClientAddress(const CHttpRequest& req, const CAddressList& trustedProxies) {
    // Without trusted proxies the forwarded headers are not even read, so a client cannot name its
    // own address. Otherwise the values go on in the order they arrived, because a request may
    // carry the header several times.
    if (trustedProxies.Empty()) return req.m_strPeer;
    std::vector<std::string> forwarded;
    for (const auto& [name, value] : req.m_rcHeaders)
        if (name.size() == 15 && strncasecmp(name.c_str(), "X-Forwarded-For", 15) == 0)
            forwarded.push_back(value);
    return ResolveClientAddress(req.m_strPeer, forwarded, trustedProxies);
}

// A store for the log: a PostgreSQL URI without its query (which may name
// files and options, never a password: a URI with one is refused).
std::string StoreForLog(const std::string& lpStore) {
    // Without a '?' find returns npos and substr keeps the whole URI. A file path is logged
    // unchanged.
    return IsStoreUri(lpStore) ? lpStore.substr(0, lpStore.find('?')) : lpStore;
}

bool WritePortFile(const std::string& lpPath, int nPort) {
    // Writes beside the target and renames over it, so that a program polling lpPath does not
    // catch the file half written. The inner block closes the stream, and so flushes it, before
    // the rename.
    std::string tmp = lpPath + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        out << nPort << "\n";
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, lpPath, ec);
    return !ec;
}

// Each connection takes a descriptor; the soft limit (often 1024) is raised to
// the hard one so that the connection cap, not the limit, decides.
int RaiseFileLimit() {
    rlimit rl{};
    // If the limit cannot be read, 1024 is assumed. The second getrlimit reads back what really
    // applies, as setrlimit may have been refused. The result is capped at 1 << 20, which also
    // keeps an unlimited value within int.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur > 1u << 20 ? 1 << 20 : static_cast<int>(rl.rlim_cur);
}

// Used at the start and at every reload with the same nFileLimit. 64 descriptors are held back:
// with a file limit of 1024 a configured 5000 connections become 960, and with a limit of 64 or
// less one connection is still allowed.
CHttpLimits LimitsFrom(const CServiceSettings& s, int nFileLimit) {
    CHttpLimits l;
    l.m_tlsHandshake = std::chrono::seconds(s.m_nTlsHandshakeTimeoutSeconds);
    l.m_requestHead = std::chrono::seconds(s.m_nRequestHeadTimeoutSeconds);
    l.m_requestBody = std::chrono::seconds(s.m_nRequestBodyTimeoutSeconds);
    l.m_keepAliveIdle = std::chrono::seconds(s.m_nKeepAliveTimeoutSeconds);
    l.m_answerWrite = std::chrono::seconds(s.m_nAnswerWriteTimeoutSeconds);
    // Descriptors for the store, the log and the listener stay free.
    l.m_nMaxConnections = std::max(1, std::min(s.m_nMaxConnections, nFileLimit - 64));
    l.m_nMaxConnectionsPerAddress = s.m_nMaxConnectionsPerAddress;
    l.m_nMaxHeaderBytes = s.m_nMaxHeaderBytes;
    l.m_nMaxBodyBytes = s.m_nMaxBodyBytes;
    return l;
}

// A setting of 0 or less means one slot per core. hardware_concurrency may return 0 when the count
// is unknown, hence the lower bound of 1. The hash lane gets twice this number of threads.
int HashSlots(const CServiceSettings& s) {
    return s.m_nHashConcurrency > 0
               ? s.m_nHashConcurrency
               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The table of everything the service answers.
CRouter MakeRouter(CAuthService& service, const CServiceSettings& settings) {
    // Both lambdas hold references to service and settings, so the two must outlive the router and
    // the jobs that use it. They strip the four characters of "/v1/" to get the operation name,
    // and so rely on the router passing them paths with that prefix.
    CRouter router;
    router.Add({"POST", "/v1/", true,
                [](const CHttpRequest& req) {
                    return kHashingOperations.count(req.m_strPath.substr(4)) ? ELane::kHash
                                                                             : ELane::kGeneral;
                },
                [&service, &settings](const CHttpRequest& req) {
                    std::string client = ClientAddress(req, settings.m_trustedProxies);
                    CRequestContext ctx{client, req.m_rcHeaders};
                    std::string op = req.m_strPath.substr(4);
                    CReply reply = service.Handle(op, req.m_strBody, BearerToken(req), ctx);
                    CHttpAnswer a;
                    a.m_nStatus = reply.m_nStatus;
                    a.m_strCode = reply.m_strCode;
                    // For a name the service does not know, the log gets "unknown" rather than
                    // whatever the client sent.
                    a.m_strOperation =
                        reply.m_nStatus == 404 && reply.m_strCode == "EOWCOM_UNEXPECT_ERROR"
                            ? "unknown"
                            : op;
                    a.m_strClient = client;
                    if (reply.m_nStatus == 401)
                        a.m_rcHeaders.emplace_back("WWW-Authenticate", "Bearer");
                    if (reply.m_nRetryAfterSeconds > 0)
                        a.m_rcHeaders.emplace_back("Retry-After",
                                                   std::to_string(reply.m_nRetryAfterSeconds));
                    // A body the service has already written goes out as it is; otherwise the JSON
                    // is dumped compactly. The replace handler matters: with the default one, a
                    // string that is not valid UTF-8 would make dump throw and turn the reply into
                    // an internal error.
                    a.m_strBody = !reply.m_strWrittenBody.empty()
                                      ? std::move(reply.m_strWrittenBody)
                                      : reply.m_body.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
                    return a;
                }});
    return router;
}

}  // namespace

int Serve(const CServeOptions& o) {
    // Without this, writing to a socket the peer has closed would kill the process; now the write
    // fails with EPIPE. Below, each failed start-up check prints its reason and returns 2, while a
    // drained stop returns 0.
    signal(SIGPIPE, SIG_IGN);
    // Freed memory stays in glibc's per-thread arenas; a few arenas keep the
    // RSS after a burst close to the steady state.
    mallopt(M_ARENA_MAX, 4);
    CServiceSettings settings;
    std::string error;
    if (!o.m_strConfigPath.empty() && !settings.Load(o.m_strConfigPath, error)) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }
    if (!settings.CheckHashCost(error)) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }
    if (o.m_bInsecureHttp && !IsLoopbackAddress(o.m_strListen)) {
        std::cerr << "vexo-authd: plain HTTP is allowed on a loopback address only" << std::endl;
        return 2;
    }
    if (!o.m_bInsecureHttp && (o.m_strCertPath.empty() || o.m_strKeyPath.empty())) {
        std::cerr << "vexo-authd: TLS needs --cert and --key (or --insecure-http on loopback)"
                  << std::endl;
        return 2;
    }
    std::shared_ptr<asio::ssl::context> tls;
    if (!o.m_bInsecureHttp) {
        tls = LoadTlsContext(o.m_strCertPath, o.m_strKeyPath, error);
        if (!tls) {
            std::cerr << "vexo-authd: " << error << std::endl;
            return 2;
        }
    }
    // The option, else the setting, else the default file.
    const std::string storeName = !o.m_strStorePath.empty()      ? o.m_strStorePath
                                  : !settings.m_strStore.empty() ? settings.m_strStore
                                                                 : kDefaultStorePath;
    // A URI has no file whose modes could be checked. A path that does not exist yet skips the
    // check too and is left for OpenStore to report.
    if (!IsStoreUri(storeName) && std::filesystem::exists(storeName) &&
        !CheckStoreFileModes(storeName, error)) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }
    auto store = OpenStore(storeName, settings.m_strStorePasswordFile, false, error);
    if (!store) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }
    if (!store->IsInitialized()) {
        std::cerr << "vexo-authd: the store is not initialised (run vexo-authd init)" << std::endl;
        return 2;
    }
    if (settings.m_bHashAllowWeakForTests)
        std::cerr << "vexo-authd: warning: hash_allow_weak_for_tests is on; do not use this store "
                     "in production"
                  << std::endl;

    const int nFileLimit = RaiseFileLimit();
    CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations,
                           settings.m_nHashConcurrency);
    CAuthService service(*store, settings, hasher);
    const int nCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Requests wait for the store far more than for a core: one per core
    // (at least 4) keeps it busy. Password requests have their own lane with
    // twice the hash slots, so that store work of one overlaps the hash of
    // another and a burst of logins never holds the other requests' threads.
    CWorkerPool general("authd-worker", settings.m_nWorkerThreads > 0 ? settings.m_nWorkerThreads
                                                                      : std::max(4, nCores));
    CWorkerPool hashLane("authd-hash", 2 * HashSlots(settings));
    CRouter router = MakeRouter(service, settings);
    // Failure is told by the error text, not by the returned pointer, so this relies on error
    // still being empty after the steps above.
    auto mail = StartMailDelivery(*store, settings, error);
    if (!error.empty()) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }

    // Declared after the pools and the router, so it is destroyed before them; the jobs hold work
    // guards on it and must have ended by then, which the joins and Stop calls at the end ensure.
    asio::io_context io;
    std::atomic<bool> bTraffic{false};
    // Runs on a network thread, so it only looks up the route and posts. A request without a route
    // is answered right here with the status Find set, and a 405 also names the allowed methods.
    auto dispatch = [&](CHttpRequest&& req, std::function<void(CHttpAnswer &&)> fnDone) {
        int status = 0;
        std::string allow;
        const CRouter::SRoute* route = router.Find(req.m_strMethod, req.m_strPath, &status, &allow);
        bTraffic = true;
        if (!route) {
            CHttpAnswer a = HttpLayerRefusal(status);
            a.m_strOperation = "unknown";
            if (status == 405) a.m_rcHeaders.emplace_back("Allow", allow);
            return fnDone(std::move(a));
        }
        // The lane is chosen while req is still whole, since the capture below moves it away. The
        // captured route points into router, which does not change once the server runs.
        CWorkerPool& pool = route->m_fnLane(req) == ELane::kHash ? hashLane : general;
        // The guard keeps the network threads running while the job is out.
        pool.Post([route, req = std::move(req), fnDone = std::move(fnDone),
                   guard = asio::make_work_guard(io)]() mutable {
            // An exception leaving the handler would also lose the answer, and the connection
            // would wait for fnDone in vain; it is turned into a reply here.
            CHttpAnswer a;
            try {
                a = route->m_fnHandler(req);
            } catch (const std::exception&) {
                // Out of memory, most likely: the protocol's internal error.
                const SServiceCode& c = FindServiceCode("EOWCC_INTERNAL_SERVER_ERROR");
                a.m_nStatus = c.m_nHttpStatus;
                a.m_strCode = c.m_lpCode;
                a.m_strOperation = req.m_strPath;
                a.m_strBody =
                    nlohmann::json{{"code", c.m_lpCode}, {"message", c.m_lpMessage}}.dump();
            }
            // Frees the request's body and headers before the answer is passed on, so both are not
            // held at once.
            req = CHttpRequest();
            fnDone(std::move(a));
        });
    };
    const CHttpLimits limits = LimitsFrom(settings, nFileLimit);
    CHttpServer server(io, limits, dispatch, LogRequest);
    server.SetTlsContext(tls);
    // Listen returns the port in use, and that one, not o.m_nPort, is printed, logged and written
    // to the port file.
    int port = server.Listen(o.m_strListen, o.m_nPort, error);
    if (port <= 0) {
        std::cerr << "vexo-authd: " << error << std::endl;
        return 2;
    }
    if (!o.m_strPortFile.empty() && !WritePortFile(o.m_strPortFile, port)) {
        std::cerr << "vexo-authd: cannot write " << o.m_strPortFile << std::endl;
        return 2;
    }
    std::cout << "listening on " << o.m_strListen << ":" << port
              << (o.m_bInsecureHttp ? " (plain HTTP)" : " (TLS)") << std::endl;
    LogLine(std::string("vexo-authd ") + VEXOAUTHD_VERSION + " serving store " + StoreForLog(storeName) +
            " on " + o.m_strListen + ":" + std::to_string(port) + " TLS " +
            (tls ? "on (certificate SHA-256 " + CertificateFingerprint(*tls) + ")" : "off") +
            "; argon2id " + std::to_string(settings.m_nHashMemoryKiB) + " KiB, " +
            std::to_string(settings.m_nHashIterations) + " iterations, " +
            std::to_string(HashSlots(settings)) + " at a time; " +
            std::to_string(general.Threads()) + " workers; at most " +
            std::to_string(limits.m_nMaxConnections) + " connections, " +
            std::to_string(limits.m_nMaxConnectionsPerAddress) + " per address");

    // SIGHUP re-reads the certificate pair and the front end's settings;
    // SIGTERM and SIGINT drain: no new connections, the requests under way
    // are answered, then the service exits.
    asio::signal_set signals(io, SIGTERM, SIGINT, SIGHUP);
    asio::steady_timer trimTimer(io);
    std::function<void()> waitSignal;
    // Runs inside the signal handler, which waits for the next signal only after this returns; so
    // two reloads do not overlap, and tls and error need no lock.
    auto reload = [&] {
        if (!o.m_strConfigPath.empty()) {
            // A separate object, because pool threads are reading settings at this moment. Only
            // the limits are taken from it, and a file that fails to load changes nothing.
            CServiceSettings fresh;
            if (fresh.Load(o.m_strConfigPath, error)) {
                server.SetLimits(LimitsFrom(fresh, nFileLimit));
                LogLine("vexo-authd: reload: deadlines and connection caps of " +
                        o.m_strConfigPath +
                        " applied (other settings take effect at the next start)");
            } else {
                LogLine("vexo-authd: reload: configuration kept: " + error);
            }
        }
        if (tls) {
            if (auto fresh = LoadTlsContext(o.m_strCertPath, o.m_strKeyPath, error)) {
                tls = fresh;
                server.SetTlsContext(fresh);
                LogLine("vexo-authd: reload: new connections get the certificate SHA-256 " +
                        CertificateFingerprint(*fresh));
            } else {
                LogLine("vexo-authd: reload: certificate kept (SHA-256 " +
                        CertificateFingerprint(*tls) + "): " + error);
            }
        }
    };
    waitSignal = [&] {
        // After SIGHUP the wait is armed again. After SIGTERM or SIGINT it is not: a pending wait
        // would keep io.run() from returning. The signals stay registered, so a second SIGTERM
        // during the drain does not kill the process.
        signals.async_wait([&](const boost::system::error_code& ec, int sig) {
            if (ec) return;
            if (sig == SIGHUP) {
                reload();
                return waitSignal();
            }
            LogLine("vexo-authd: stopping: answering the requests under way");
            // A cancelled wait comes back with ec set and does not arm the timer again.
            trimTimer.cancel();
            server.Drain();
        });
    };
    waitSignal();
    // Glibc keeps freed pages of every arena; after traffic they go back.
    std::function<void()> armTrim = [&] {
        trimTimer.expires_after(std::chrono::seconds(10));
        trimTimer.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            // exchange reads and clears the flag in one step, so an idle service skips the trim
            // and a request arriving meanwhile counts for the next round.
            if (bTraffic.exchange(false)) malloc_trim(0);
            armTrim();
        });
    };
    armTrim();
    server.Start();

    // A few network threads: they only move bytes and run TLS.
    std::vector<std::thread> network;
    // A quarter of the cores, held between 2 and 4: 4 cores give 2 threads, 12 give 3, 32 give 4.
    // The threads end when io has no work left, that is, when connections, waits and the guards of
    // posted jobs are gone.
    for (int i = 0; i < std::clamp(nCores / 4, 2, 4); ++i) network.emplace_back([&] { io.run(); });
    for (auto& t : network) t.join();
    // The order counts: jobs use router, service and store through references, so the pools stop
    // while those still exist, and the store closes last.
    general.Stop();
    hashLane.Stop();
    // The notices being sent finish before the store closes.
    mail.reset();
    store->Close();
    LogLine("vexo-authd: stopped");
    return 0;
}

}  // namespace vexoauthd
