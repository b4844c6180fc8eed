#include "HttpFrontend.h"

#include "OutboxDelivery.h"

#include "AuthService.h"
#include "ClientAddress.h"
#include "ConsoleRoutes.h"
#include "Encoding.h"
#include "EventLoops.h"
#include "HttpServer.h"
#include "Metrics.h"
#include "NameForm.h"
#include "PasswordHasher.h"
#include "Probe.h"
#include "ServiceCodes.h"
#include "ServiceLog.h"
#include "Settings.h"
#include "SqliteStore.h"
#include "StoreOpen.h"
#include "StoreFiles.h"
#include "TimeText.h"
#include "WorkerPool.h"

#include <arpa/inet.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <malloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

namespace vexoauthd {

namespace asio = boost::asio;

bool IsLoopbackAddress(const std::string& lpAddress) {
    in_addr a4{};
    if (inet_pton(AF_INET, lpAddress.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, lpAddress.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

namespace {

// The operations that may name a metric or a log field: anything else is
// "unknown", so that no client can make up labels.
bool IsKnownOperation(const std::string& lpOperation) {
    static const std::set<std::string> known = [] {
        std::set<std::string> rc = {"unknown", "http", "healthz", "readyz", "metrics"};
        for (const auto& op : CAuthService::Operations()) rc.insert(op);
        return rc;
    }();
    return known.count(lpOperation) != 0;
}

std::string QuotedForLog(const std::string& lpText) {
    return nlohmann::json(lpText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line per request: never a body, a header or a token. Probes and scrapes
// only at the debug level, so that a balancer probing every second does not
// fill the log.
void LogRequest(const CHttpRequest& req, const CHttpAnswer& a, double dMs) {
    const std::string op = IsKnownOperation(a.m_strOperation) ? a.m_strOperation : "unknown";
    const std::string code = a.m_strCode.empty() ? "OK" : a.m_strCode;
    CMetrics::Get().Request(op, code, dMs / 1000);
    const ELogLevel level = a.m_bQuiet           ? ELogLevel::kDebug
                            : a.m_nStatus == 500 ? ELogLevel::kError
                            : a.m_nStatus >= 500 ? ELogLevel::kWarn
                                                 : ELogLevel::kInfo;
    if (!LogEnabled(level)) return;
    const std::string& peer = a.m_strClient.empty() ? req.m_strPeer : a.m_strClient;
    // What was asked for when it is nothing we serve: the client's own text.
    const bool bPath = op == "unknown" && req.m_strPath != "-";
    // Only the configured form is built: this runs for every request.
    if (LogFormat() == ELogFormat::kJson) {
        nlohmann::json j{{"msg", "request"},
                         {"op", op},
                         {"status", a.m_nStatus},
                         {"code", code},
                         {"ms", std::round(dMs * 1000) / 1000},
                         {"peer", peer},
                         {"request_id", req.m_strRequestId}};
        if (bPath) j["path"] = req.m_strPath.substr(0, 128);
        return LogRecord(level, std::string(), j);
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", dMs);
    std::string text = "op=" + op + " status=" + std::to_string(a.m_nStatus) + " code=" + code +
                       " ms=" + ms + " peer=" + peer + " request_id=" + req.m_strRequestId;
    if (bPath) text += " path=" + QuotedForLog(req.m_strPath.substr(0, 128));
    LogRecord(level, text, nullptr);
}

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
    if (trustedProxies.Empty()) return req.m_strPeer;
    std::vector<std::string> forwarded;
    for (const auto& [name, value] : req.m_rcHeaders)
        if (name.size() == 15 && strncasecmp(name.c_str(), "X-Forwarded-For", 15) == 0)
            forwarded.push_back(value);
    return ResolveClientAddress(req.m_strPeer, forwarded, trustedProxies);
}

bool WritePortFile(const std::string& lpPath, int nPort, std::string& strError) {
    std::string tmp = lpPath + ".tmp";
    errno = 0;
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (out) out << nPort << "\n";
        if (!out) {
            strError = "cannot write the port file " + tmp + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, lpPath, ec);
    if (ec) strError = "cannot write the port file " + lpPath + ": " + ec.message();
    return !ec;
}

// A refusal to start: in the log's format once the settings have chosen it.
int Refuse(const std::string& lpMessage) {
    if (LogFormat() == ELogFormat::kJson)
        LogLine(ELogLevel::kError, "vexo-authd: " + lpMessage);
    else
        std::cerr << "vexo-authd: " << lpMessage << std::endl;
    return 2;
}

// Each connection takes a descriptor; the soft limit (often 1024) is raised to
// the hard one so that the connection cap, not the limit, decides.
int RaiseFileLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur > 1u << 20 ? 1 << 20 : static_cast<int>(rl.rlim_cur);
}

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

ELogLevel LevelNamed(const std::string& lpName) {
    if (lpName == "debug") return ELogLevel::kDebug;
    if (lpName == "warn") return ELogLevel::kWarn;
    if (lpName == "error") return ELogLevel::kError;
    return ELogLevel::kInfo;
}

int HashSlots(const CServiceSettings& s);

// The start-up line: what an operator checks first after a change.
void LogStarted(const CServiceSettings& s, const CServeOptions& o, const std::string& lpStore,
                const std::string& lpListen, const std::string& lpFingerprint, int nWorkers,
                const CHttpLimits& limits, const std::string& lpMetrics, bool bMetricsTls) {
    const std::string store = StoreForDisplay(lpStore);
    // What the command line changed of the file: the first thing to look at
    // when the service does not do what the file says.
    std::string overrides;
    nlohmann::json overridden = nlohmann::json::array();
    for (const auto& v : o.m_rcOverrides) {
        overrides += (overrides.empty() ? "" : ", ") + v.m_strOption + " (" + v.m_strKey + ")";
        overridden.push_back(v.m_strKey);
    }
    std::string text =
        std::string("vexo-authd ") + ServiceVersion() + " serving store " + store + " on " +
        lpListen + " TLS " +
        (!lpFingerprint.empty() ? "on (certificate SHA-256 " + lpFingerprint + ")" : "off") +
        "; configuration " + (o.m_strConfigPath.empty() ? "none" : o.m_strConfigPath) +
        (overrides.empty() ? "" : ", overridden by the command line: " + overrides) +
        "; argon2id " + std::to_string(s.m_nHashMemoryKiB) + " KiB, " +
        std::to_string(s.m_nHashIterations) + " iterations, " + std::to_string(HashSlots(s)) +
        " at a time; " + std::to_string(nWorkers) + " workers; at most " +
        std::to_string(limits.m_nMaxConnections) + " connections, " +
        std::to_string(limits.m_nMaxConnectionsPerAddress) + " per address; metrics " +
        (lpMetrics.empty() ? std::string("off")
                           : "on " + lpMetrics + (bMetricsTls ? " (TLS)" : " (plain HTTP)"));
    nlohmann::json j{{"msg", "started"},
                     {"version", ServiceVersion()},
                     {"store", store},
                     {"listen", lpListen},
                     {"tls", !lpFingerprint.empty()},
                     {"hash_memory_kib", s.m_nHashMemoryKiB},
                     {"hash_iterations", s.m_nHashIterations},
                     {"hash_slots", HashSlots(s)},
                     {"workers", nWorkers},
                     {"max_connections", limits.m_nMaxConnections},
                     {"max_connections_per_address", limits.m_nMaxConnectionsPerAddress},
                     {"metrics_listen", lpMetrics},
                     {"config", o.m_strConfigPath},
                     {"overridden_by_options", overridden}};
    if (!lpFingerprint.empty()) j["certificate_sha256"] = lpFingerprint;
    LogRecord(ELogLevel::kInfo, text, j);
}

int HashSlots(const CServiceSettings& s) {
    return s.m_nHashConcurrency > 0
               ? s.m_nHashConcurrency
               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The table of everything the service answers.
void AddProbes(CRouter& router, CReadiness& readiness) {
    auto inline_ = [](const CHttpRequest&) { return ELane::kInline; };
    router.Add({"GET", "/healthz", false, inline_, nullptr,
                [](const CHttpRequest&, const std::function<void(CHttpAnswer &&)>& fnDone) {
                    fnDone(HealthAnswer());
                }});
    router.Add({"GET", "/readyz", false, inline_, nullptr,
                [&readiness](const CHttpRequest&, std::function<void(CHttpAnswer &&)> fnDone) {
                    readiness.Check(std::move(fnDone));
                }});
}

CRouter MakeRouter(CAuthService& service, const CServiceSettings& settings, CReadiness& readiness) {
    CRouter router;
    router.Add({"POST", "/v1/", true,
                [](const CHttpRequest& req) {
                    return CAuthService::HashesPassword(req.m_strPath.substr(4)) ? ELane::kHash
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
                    const bool bNoSuchRequest =
                        reply.m_nStatus == 404 &&
                        reply.m_strCode == ServiceCodeText(EServiceCode::EOWCOM_UNEXPECT_ERROR);
                    a.m_strOperation = bNoSuchRequest ? "unknown" : op;
                    a.m_strClient = client;
                    if (reply.m_nStatus == 401)
                        a.m_rcHeaders.emplace_back("WWW-Authenticate", "Bearer");
                    if (reply.m_nRetryAfterSeconds > 0)
                        a.m_rcHeaders.emplace_back("Retry-After",
                                                   std::to_string(reply.m_nRetryAfterSeconds));
                    a.m_strBody = !reply.m_strWrittenBody.empty()
                                      ? std::move(reply.m_strWrittenBody)
                                      : reply.m_body.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
                    return a;
                }});
    AddProbes(router, readiness);
    return router;
}

// A handler's answer; a handler that throws (out of memory, most likely)
// gives the protocol's internal error.
CHttpAnswer RunHandler(const CRouter::SRoute& route, const CHttpRequest& req) {
    try {
        return route.m_fnHandler(req);
    } catch (const std::exception&) {
        const SServiceCode& c = GetServiceCode(EServiceCode::EOWCC_INTERNAL_SERVER_ERROR);
        CHttpAnswer a;
        a.m_nStatus = c.m_nHttpStatus;
        a.m_strCode = c.m_lpCode;
        a.m_strOperation =
            req.m_strPath.rfind("/v1/", 0) == 0 ? req.m_strPath.substr(4) : req.m_strPath.substr(1);
        a.m_strBody = nlohmann::json{{"code", c.m_lpCode}, {"message", c.m_lpMessage}}.dump();
        return a;
    }
}

// Live sessions are the store's: a count of the rows less those timed out.
int64_t LiveSessions(CAuthStore& store, const CServiceSettings& s) {
    const int64_t now = NowSeconds();
    return store.CountRows("sessions") -
           static_cast<int64_t>(store
                                    .ListExpiredSessions(now - s.m_nSessionIdleTimeoutSeconds,
                                                         now - s.m_nSessionAbsoluteTimeoutSeconds)
                                    .size());
}

// What the metrics listener answers: the scrape, and the probes again, so
// that an operator may probe off the public port too.
CRouter MakeMetricsRouter(CAuthStore& store, const CServiceSettings& settings,
                          CReadiness& readiness) {
    CRouter router;
    router.Add({"GET", "/metrics", false, [](const CHttpRequest&) { return ELane::kGeneral; },
                [&store, &settings, &readiness](const CHttpRequest&) {
                    CScrapeState state;
                    state.m_bDraining = readiness.Draining();
                    try {
                        state.m_nLiveSessions = LiveSessions(store, settings);
                        state.m_bSessionsKnown = true;
                    } catch (const std::exception&) {
                        CMetrics::Get().StoreError();
                    }
                    CHttpAnswer a;
                    a.m_strOperation = "metrics";
                    a.m_bQuiet = true;
                    a.m_strBody = CMetrics::Get().Exposition(state);
                    a.m_rcHeaders.emplace_back("Content-Type",
                                               "text/plain; version=0.0.4; charset=utf-8");
                    return a;
                }});
    AddProbes(router, readiness);
    return router;
}

// Serve's phases, in the order they run. What one phase makes, the later ones
// use; each object lives in Serve's frame, so they end in the reverse order.

int Cores() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// What serve starts from: the options, the settings read through them and
// the certificate pair (replaced at SIGHUP).
struct CServeSetup {
    explicit CServeSetup(const CServeOptions& o) : m_options(o) {}

    const CServeOptions& m_options;
    CServiceSettings m_settings;
    bool m_bMetrics = false;
    std::string m_strMetricsAddress;
    int m_nMetricsPort = 0;
    std::shared_ptr<asio::ssl::context> m_tls;

    bool MetricsTls() const { return m_bMetrics && !IsLoopbackAddress(m_strMetricsAddress); }
    std::string MetricsWhere() const {
        if (!m_bMetrics) return "";
        const bool bV6 = m_strMetricsAddress.find(':') != std::string::npos;
        return (bV6 ? "[" + m_strMetricsAddress + "]" : m_strMetricsAddress) + ":" +
               std::to_string(m_nMetricsPort);
    }
};

// The process-wide knobs, before any thread is started.
void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    // Freed memory stays in glibc's per-thread arenas: an arena for each
    // event loop keeps them from sharing one arena's lock, and no more keeps
    // the RSS after a burst close to the steady state.
    mallopt(M_ARENA_MAX, Cores() + 4);
}

// The settings, the log they choose, and the listeners' addresses checked
// against the transport.
bool LoadServeSettings(CServeSetup& setup, std::string& strError) {
    const CServeOptions& o = setup.m_options;
    CServiceSettings& settings = setup.m_settings;
    if (!settings.Load(o.m_strConfigPath, o.m_rcOverrides, strError)) return false;
    ConfigureLog(settings.m_strLogFormat == "json" ? ELogFormat::kJson : ELogFormat::kText,
                 LevelNamed(settings.m_strLogLevel));
    if (settings.m_bInsecureHttp && !IsLoopbackAddress(settings.m_strListen)) {
        strError = "plain HTTP is allowed on a loopback address only";
        return false;
    }
    setup.m_bMetrics = settings.MetricsAddress(setup.m_strMetricsAddress, setup.m_nMetricsPort);
    // Metrics in the clear only on this machine; elsewhere with our certificate.
    if (setup.m_bMetrics && settings.m_bInsecureHttp &&
        !IsLoopbackAddress(setup.m_strMetricsAddress)) {
        strError = "metrics_listen " + settings.m_strMetricsListen +
                   " is not a loopback address: it needs TLS (--cert and --key)";
        return false;
    }
    if (!settings.m_bInsecureHttp &&
        (settings.m_strTlsCertificate.empty() || settings.m_strTlsKey.empty())) {
        strError =
            "TLS needs tls_certificate and tls_key (--cert and --key), or insecure_http "
            "(--insecure-http) on loopback";
        return false;
    }
    return true;
}

// The certificate pair; none for plain HTTP.
bool LoadServeTls(CServeSetup& setup, std::string& strError) {
    const CServiceSettings& settings = setup.m_settings;
    if (settings.m_bInsecureHttp) return true;
    setup.m_tls = LoadTlsContext(settings.m_strTlsCertificate, settings.m_strTlsKey,
                                 settings.m_strTls12Ciphers, strError);
    return setup.m_tls != nullptr;
}

// The store: its files checked, marked as served, opened and initialised.
std::unique_ptr<CAuthStore> OpenServeStore(const CServiceSettings& settings, CStoreInUse& inUse,
                                           std::string& strError) {
    const std::string& storeName = settings.m_strStore;
    if (!IsStoreUri(storeName) && std::filesystem::exists(storeName) &&
        !CheckStoreFileModes(storeName, strError))
        return nullptr;
    if (!IsStoreUri(storeName) && !inUse.Take(storeName, strError)) return nullptr;
    auto store = OpenStore(storeName, settings.m_strStorePasswordFile, false, strError);
    if (!store) return nullptr;
    store->SetReconnectWait(settings.m_nStoreReconnectWaitMs);
    if (!store->IsInitialized()) {
        strError =
            "the store " + StoreForDisplay(storeName) + " is not initialised (run vexo-authd init)";
        return nullptr;
    }
    return store;
}

// check-config's verdict, where serve would start listening.
int ReportValid(const CServeSetup& setup, CAuthStore& store) {
    const CServeOptions& o = setup.m_options;
    const CServiceSettings& settings = setup.m_settings;
    store.Close();
    std::cout << "vexo-authd: the configuration "
              << (o.m_strConfigPath.empty() ? std::string("(none: defaults)") : o.m_strConfigPath)
              << " is valid; serve would open the store " << StoreForDisplay(settings.m_strStore)
              << " and listen on " << settings.m_strListen << ":" << settings.m_nPort << std::endl;
    return 0;
}

// The service objects: the service, the lanes its requests run on, the event
// loops, the two request tables and the mail delivery.
struct CServeCore {
    CServeCore(CAuthStore& store, const CServiceSettings& settings)
        : m_store(store),
          m_nFileLimit(RaiseFileLimit()),
          m_hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations,
                   settings.m_nHashConcurrency),
          m_service(store, settings, m_hasher),
          // Requests wait for the store far more than for a core: one per
          // core (at least 4) keeps it busy. Password requests have their own
          // lane with twice the hash slots, so that store work of one
          // overlaps the hash of another and a burst of logins never holds
          // the other requests' threads.
          m_general("authd-worker", settings.m_nWorkerThreads > 0 ? settings.m_nWorkerThreads
                                                                  : std::max(4, Cores())),
          m_hashLane("authd-hash", 2 * HashSlots(settings)),
          // An event loop per core. On the embedded store, requests that need
          // only the store are answered on their connection's loop: a read
          // there takes microseconds, far less than a hand-over to a worker
          // and back. A shared store's round trips wait on a worker instead,
          // so a loop never does.
          m_loops(settings.m_nNetworkThreads > 0 ? settings.m_nNetworkThreads : Cores()),
          m_bStoreInline(!IsStoreUri(settings.m_strStore)),
          m_readiness(m_loops.First(), store,
                      std::chrono::milliseconds(settings.m_nReadyTimeoutMs)),
          m_router(MakeRouter(m_service, settings, m_readiness)),
          m_metricsRouter(MakeMetricsRouter(store, settings, m_readiness)) {
        if (settings.m_bConsole)
            AddConsoleRoutes(m_router, m_service, store, settings, ClientAddress);
    }

    // False with strError when the mail settings do not hold.
    bool StartMail(const CServiceSettings& settings, std::string& strError) {
        m_mail = StartMailDelivery(m_store, settings, strError);
        return strError.empty();
    }

    // After the loops have run out: the lanes finish their jobs, and the
    // notices being sent go out before the store closes.
    void Stop() {
        m_general.Stop();
        m_hashLane.Stop();
        m_mail.reset();
        m_readiness.Stop();
        m_store.Close();
    }

    CAuthStore& m_store;
    const int m_nFileLimit;
    CPasswordHasher m_hasher;
    CAuthService m_service;
    CWorkerPool m_general;
    CWorkerPool m_hashLane;
    CEventLoops m_loops;
    const bool m_bStoreInline;
    CReadiness m_readiness;
    CRouter m_router;
    CRouter m_metricsRouter;
    std::unique_ptr<COutboxDelivery> m_mail;
};

// The public listener and, when configured, the metrics one; both hand their
// requests to the same lanes.
struct CListeners {
    using Done = std::function<void(CHttpAnswer&&)>;

    CListeners(CServeCore& core, const CServiceSettings& settings)
        : m_core(core),
          m_limits(LimitsFrom(settings, core.m_nFileLimit)),
          m_server(
              core.m_loops, m_limits,
              [this](CHttpRequest&& req, Done fnDone) {
                  Dispatch(m_core.m_router, std::move(req), std::move(fnDone));
              },
              LogRequest) {}

    // False with strError when a listener cannot bind.
    bool Listen(CServeSetup& setup, std::string& strError) {
        const CServiceSettings& settings = setup.m_settings;
        m_server.SetTlsContext(setup.m_tls);
        m_nPort = m_server.Listen(settings.m_strListen, settings.m_nPort, strError);
        if (m_nPort <= 0) return false;
        if (!setup.m_bMetrics) return true;
        // Off the public port: metrics tell operation rates, attacked
        // accounts' counts and internal state to whoever can read them.
        m_metricsServer = std::make_unique<CHttpServer>(
            m_core.m_loops, m_limits,
            [this](CHttpRequest&& req, Done fnDone) {
                Dispatch(m_core.m_metricsRouter, std::move(req), std::move(fnDone));
            },
            LogRequest);
        m_metricsServer->SetName("metrics");
        if (setup.MetricsTls()) m_metricsServer->SetTlsContext(setup.m_tls);
        setup.m_nMetricsPort =
            m_metricsServer->Listen(setup.m_strMetricsAddress, setup.m_nMetricsPort, strError);
        if (setup.m_nMetricsPort > 0) return true;
        strError = "metrics_listen: " + strError;
        return false;
    }

    // A request to its route's lane: inline, on the loop, when the route
    // needs no more than the embedded store; else on a worker.
    void Dispatch(const CRouter& table, CHttpRequest&& req, Done fnDone) {
        int status = 0;
        std::string allow;
        const CRouter::SRoute* route = table.Find(req.m_strMethod, req.m_strPath, &status, &allow);
        m_bTraffic = true;
        if (!route) {
            CHttpAnswer a = HttpLayerRefusal(status);
            a.m_strOperation = "unknown";
            if (status == 405) a.m_rcHeaders.emplace_back("Allow", allow);
            return fnDone(std::move(a));
        }
        if (route->m_fnAsync) return route->m_fnAsync(req, std::move(fnDone));
        const ELane lane = route->m_fnLane(req);
        if (lane == ELane::kGeneral && m_core.m_bStoreInline)
            return fnDone(RunHandler(*route, req));
        CWorkerPool& pool = lane == ELane::kHash ? m_core.m_hashLane : m_core.m_general;
        // The guard keeps the network threads running while the job is out.
        pool.Post([route, req = std::move(req), fnDone = std::move(fnDone),
                   guard = asio::make_work_guard(m_core.m_loops.First())]() mutable {
            CHttpAnswer a = RunHandler(*route, req);
            req = CHttpRequest();
            fnDone(std::move(a));
        });
    }

    void SetLimits(const CHttpLimits& limits) {
        m_server.SetLimits(limits);
        if (m_metricsServer) m_metricsServer->SetLimits(limits);
    }

    void SetTlsContext(const CServeSetup& setup) {
        m_server.SetTlsContext(setup.m_tls);
        if (m_metricsServer && setup.MetricsTls()) m_metricsServer->SetTlsContext(setup.m_tls);
    }

    void Start() {
        m_server.Start();
        if (m_metricsServer) m_metricsServer->Start();
    }

    void Drain() {
        m_server.Drain();
        if (m_metricsServer) m_metricsServer->Drain();
    }

    CServeCore& m_core;
    std::atomic<bool> m_bTraffic{false};
    const CHttpLimits m_limits;
    CHttpServer m_server;
    int m_nPort = 0;
    std::unique_ptr<CHttpServer> m_metricsServer;
};

// SIGHUP re-reads the certificate pair and the front end's settings; SIGTERM
// and SIGINT drain: no new connections, the requests under way are answered,
// then the service exits. One strand for the signals and timers, so that
// their handlers never run at once on two network threads.
class CServeControl {
public:
    // Made before the port file says we are up: a SIGTERM from whoever waited
    // for it is then a drain, not the default death.
    CServeControl(CServeSetup& setup, CServeCore& core, CListeners& listeners)
        : m_setup(setup),
          m_core(core),
          m_listeners(listeners),
          m_control(asio::make_strand(core.m_loops.First())),
          m_signals(m_control, SIGTERM, SIGINT, SIGHUP),
          m_trimTimer(m_control),
          m_drainTimer(m_control) {}

    void Start() {
        WaitSignal();
        ArmTrim();
    }

private:
    void WaitSignal() {
        m_signals.async_wait([this](const boost::system::error_code& ec, int sig) {
            if (!ec) OnSignal(sig);
        });
    }

    void OnSignal(int sig) {
        const CServiceSettings& settings = m_setup.m_settings;
        if (sig == SIGHUP) {
            Reload();
            return WaitSignal();
        }
        // A second signal while /readyz says "draining" stops at once.
        if (m_bStopping || settings.m_nDrainDelaySeconds == 0) {
            m_core.m_readiness.SetDraining();
            return DrainNow();
        }
        m_bStopping = true;
        m_core.m_readiness.SetDraining();
        LogLine("vexo-authd: draining: /readyz answers 503 for " +
                std::to_string(settings.m_nDrainDelaySeconds) +
                " s while connections are still served");
        m_drainTimer.expires_after(std::chrono::seconds(settings.m_nDrainDelaySeconds));
        m_drainTimer.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) DrainNow();
        });
        WaitSignal();
    }

    void DrainNow() {
        sd_notify(0, "STOPPING=1");
        LogLine("vexo-authd: stopping: answering the requests under way");
        m_trimTimer.cancel();
        m_drainTimer.cancel();
        m_signals.cancel();
        m_listeners.Drain();
    }

    void Reload() {
        ReloadSettings();
        ReloadCertificate();
    }

    // Only what the listeners can take while running: the rest waits for the
    // next start.
    void ReloadSettings() {
        const CServeOptions& o = m_setup.m_options;
        if (o.m_strConfigPath.empty()) return;
        CServiceSettings fresh;
        std::string error;
        if (!fresh.Load(o.m_strConfigPath, o.m_rcOverrides, error)) {
            LogLine(ELogLevel::kWarn, "vexo-authd: reload: configuration kept: " + error);
            return;
        }
        m_listeners.SetLimits(LimitsFrom(fresh, m_core.m_nFileLimit));
        LogLine("vexo-authd: reload: deadlines and connection caps of " + o.m_strConfigPath +
                " applied (other settings take effect at the next start)");
    }

    void ReloadCertificate() {
        const CServiceSettings& settings = m_setup.m_settings;
        if (!m_setup.m_tls) return;
        std::string error;
        auto fresh = LoadTlsContext(settings.m_strTlsCertificate, settings.m_strTlsKey,
                                    settings.m_strTls12Ciphers, error);
        if (!fresh) {
            LogLine(ELogLevel::kWarn, "vexo-authd: reload: certificate kept (SHA-256 " +
                                          CertificateFingerprint(*m_setup.m_tls) + "): " + error);
            return;
        }
        m_setup.m_tls = fresh;
        m_listeners.SetTlsContext(m_setup);
        LogLine("vexo-authd: reload: new connections get the certificate SHA-256 " +
                CertificateFingerprint(*fresh));
    }

    // Glibc keeps freed pages of every arena; after traffic they go back.
    void ArmTrim() {
        m_trimTimer.expires_after(std::chrono::seconds(10));
        m_trimTimer.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            if (m_listeners.m_bTraffic.exchange(false)) malloc_trim(0);
            ArmTrim();
        });
    }

    CServeSetup& m_setup;
    CServeCore& m_core;
    CListeners& m_listeners;
    asio::strand<asio::io_context::executor_type> m_control;
    asio::signal_set m_signals;
    asio::steady_timer m_trimTimer;
    asio::steady_timer m_drainTimer;
    bool m_bStopping = false;
};

// Whoever started us learns that we are up: the port file, the bound port in
// the log's format, the start-up line, and systemd (Type=notify: systemctl
// start returns once the port is open).
bool Announce(const CServeSetup& setup, const CServeCore& core, const CListeners& listeners,
              std::string& strError) {
    const CServiceSettings& settings = setup.m_settings;
    const int port = listeners.m_nPort;
    if (!settings.m_strPortFile.empty() && !WritePortFile(settings.m_strPortFile, port, strError))
        return false;
    const std::string listenWhere = settings.m_strListen + ":" + std::to_string(port);
    const auto& tls = setup.m_tls;
    LogToStdout("listening on " + listenWhere + (tls ? " (TLS)" : " (plain HTTP)"),
                {{"msg", "listening"}, {"listen", listenWhere}, {"tls", tls != nullptr}});
    LogStarted(settings, setup.m_options, settings.m_strStore, listenWhere,
               tls ? CertificateFingerprint(*tls) : "", core.m_general.Threads(),
               listeners.m_limits, setup.MetricsWhere(), setup.MetricsTls());
    sd_notifyf(0, "READY=1\nSTATUS=serving on %s\nMAINPID=%lu", listenWhere.c_str(),
               static_cast<unsigned long>(getpid()));
    return true;
}

// Serves until the listeners have drained, then stops what is left.
int RunUntilStopped(CServeCore& core, CListeners& listeners, CServeControl& control) {
    control.Start();
    listeners.Start();
    core.m_loops.Run();
    core.Stop();
    LogLine("vexo-authd: stopped");
    return 0;
}

}  // namespace

int Serve(const CServeOptions& o) {
    PrepareProcess();
    CServeSetup setup(o);
    std::string error;
    if (!LoadServeSettings(setup, error) || !LoadServeTls(setup, error)) return Refuse(error);
    // Before the store opens, and held until the end: restore refuses it.
    CStoreInUse inUse;
    auto store = OpenServeStore(setup.m_settings, inUse, error);
    if (!store) return Refuse(error);
    if (o.m_bCheckOnly) return ReportValid(setup, *store);
    // Names stored before look-alike names were refused keep their exact
    // spelling; the operator learns which they are.
    for (const std::string& names : LookAlikeNames(*store))
        LogLine(ELogLevel::kWarn,
                "vexo-authd: store: names that look alike keep matching their exact "
                "spelling only: " +
                    names);
    if (setup.m_settings.m_bHashAllowWeakForTests)
        LogLine(ELogLevel::kWarn,
                "vexo-authd: warning: hash_allow_weak_for_tests is on; do not use this store "
                "in production");
    CServeCore core(*store, setup.m_settings);
    if (!core.StartMail(setup.m_settings, error)) return Refuse(error);
    CListeners listeners(core, setup.m_settings);
    if (!listeners.Listen(setup, error)) return Refuse(error);
    CServeControl control(setup, core, listeners);
    if (!Announce(setup, core, listeners, error)) return Refuse(error);
    return RunUntilStopped(core, listeners, control);
}

}  // namespace vexoauthd
