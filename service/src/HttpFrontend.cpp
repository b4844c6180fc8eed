#include "HttpFrontend.h"

#include "AuthService.h"
#include "ClientAddress.h"
#include "PasswordHasher.h"
#include "Settings.h"
#include "StoreOpen.h"
#include "TimeText.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace vexoauthd {

bool IsLoopbackAddress(const std::string& lpAddress) {
    in_addr a4{};
    if (inet_pton(AF_INET, lpAddress.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, lpAddress.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

namespace {

// cpp-httplib listens with a backlog of 5, which drops connections under a
// burst of clients; listen() again on the bound socket raises it.
template <class TBase>
class CServer : public TBase {
public:
    using TBase::TBase;
    void RaiseBacklog(int nBacklog) { ::listen(this->svr_sock_, nBacklog); }
};

std::mutex s_logMutex;

// One line per request: never a body, a header or a token.
void LogRequest(const std::string& lpOperation, int nStatus, const std::string& lpCode, double dMs,
                const std::string& lpPeer) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", dMs);
    std::string op;
    for (char c : lpOperation) op += std::isalnum(static_cast<unsigned char>(c)) ? c : '?';
    std::lock_guard lock(s_logMutex);
    std::cerr << FormatUtc(NowSeconds()) << " op=" << op.substr(0, 64) << " status=" << nStatus
              << " code=" << (lpCode.empty() ? "OK" : lpCode) << " ms=" << buf << " peer=" << lpPeer
              << std::endl;
}

std::string BearerToken(const httplib::Request& req) {
    std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0)
        return h.substr(prefix.size());
    return {};
}

// Everything the service needs of the transport to know whom a login comes
// from: the peer and, for trusted proxies, their X-Forwarded-For headers.
std::string ClientAddress(const httplib::Request& req, const CAddressList& trustedProxies) {
    if (trustedProxies.Empty()) return req.remote_addr;
    std::vector<std::string> forwarded;
    size_t n = req.get_header_value_count("X-Forwarded-For");
    for (size_t i = 0; i < n; ++i) forwarded.push_back(req.get_header_value("X-Forwarded-For", i));
    return ResolveClientAddress(req.remote_addr, forwarded, trustedProxies);
}

bool WritePortFile(const std::string& lpPath, int nPort) {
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

}  // namespace

int Serve(const CServeOptions& o) {
    // Before any thread starts, so that only the waiter below sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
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
    auto store = OpenStore(!o.m_strStorePath.empty()      ? o.m_strStorePath
                           : !settings.m_strStore.empty() ? settings.m_strStore
                                                          : kDefaultStorePath,
                           settings.m_strStorePasswordFile, false, error);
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

    CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations,
                           settings.m_nHashConcurrency);
    CAuthService service(*store, settings, hasher);

    std::unique_ptr<httplib::Server> server;
    std::function<void()> raiseBacklog;
    if (o.m_bInsecureHttp) {
        auto plain = std::make_unique<CServer<httplib::Server>>();
        raiseBacklog = [p = plain.get()] { p->RaiseBacklog(SOMAXCONN); };
        server = std::move(plain);
    } else {
        auto tls = std::make_unique<CServer<httplib::SSLServer>>(o.m_strCertPath.c_str(),
                                                                 o.m_strKeyPath.c_str());
        if (!tls->is_valid()) {
            std::cerr << "vexo-authd: cannot load the TLS certificate or key" << std::endl;
            return 2;
        }
        raiseBacklog = [p = tls.get()] { p->RaiseBacklog(SOMAXCONN); };
        server = std::move(tls);
    }
    // One worker serves one connection at a time, kept alive between requests.
    int nThreads = settings.m_nWorkerThreads > 0
                       ? settings.m_nWorkerThreads
                       : static_cast<int>(std::max(64u, 4 * std::thread::hardware_concurrency()));
    server->new_task_queue = [nThreads] {
        return new httplib::ThreadPool(static_cast<size_t>(nThreads));
    };
    server->set_payload_max_length(settings.m_nMaxBodyBytes);
    server->set_read_timeout(10, 0);
    server->set_keep_alive_max_count(1000);
    server->set_keep_alive_timeout(2);
    // Headers and body leave in separate writes; without this, Nagle and
    // delayed acknowledgements stall every kept-alive answer by ~40 ms.
    server->set_tcp_nodelay(true);
    // An idle kept-alive connection is polled at this interval; the library's
    // default of 0 spins a core per idle connection.
    server->set_idle_interval(0, 2000);
    server->set_write_timeout(10, 0);

    server->Post(R"(/v1/([A-Za-z]+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto t0 = std::chrono::steady_clock::now();
        std::string op = req.matches[1];
        std::string client = ClientAddress(req, settings.m_trustedProxies);
        CReply reply = service.Handle(op, req.body, BearerToken(req), client);
        res.status = reply.m_nStatus;
        res.set_header("Cache-Control", "no-store");
        if (reply.m_nStatus == 401) res.set_header("WWW-Authenticate", "Bearer");
        if (reply.m_nRetryAfterSeconds > 0)
            res.set_header("Retry-After", std::to_string(reply.m_nRetryAfterSeconds));
        res.set_content(reply.m_body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        "application/json; charset=utf-8");
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        LogRequest(op, reply.m_nStatus, reply.m_strCode, ms, client);
    });
    // Everything else is an unknown request.
    auto unknown = [&](const httplib::Request& req, httplib::Response& res) {
        CReply reply = service.Handle("", "", "", req.remote_addr);
        res.status = reply.m_nStatus;
        res.set_header("Cache-Control", "no-store");
        res.set_content(reply.m_body.dump(), "application/json; charset=utf-8");
        LogRequest("unknown", reply.m_nStatus, reply.m_strCode, 0.0, req.remote_addr);
    };
    server->Get(R"(.*)", unknown);
    server->Post(R"(.*)", unknown);
    server->Put(R"(.*)", unknown);
    server->Delete(R"(.*)", unknown);

    int port = o.m_nPort;
    if (port == 0) {
        port = server->bind_to_any_port(o.m_strListen);
        if (port <= 0) {
            std::cerr << "vexo-authd: cannot listen on " << o.m_strListen << std::endl;
            return 2;
        }
    } else if (!server->bind_to_port(o.m_strListen, port)) {
        std::cerr << "vexo-authd: cannot listen on " << o.m_strListen << ":" << port << std::endl;
        return 2;
    }
    raiseBacklog();
    if (!o.m_strPortFile.empty() && !WritePortFile(o.m_strPortFile, port)) {
        std::cerr << "vexo-authd: cannot write " << o.m_strPortFile << std::endl;
        return 2;
    }
    std::cout << "listening on " << o.m_strListen << ":" << port
              << (o.m_bInsecureHttp ? " (plain HTTP)" : " (TLS)") << std::endl;

    // SIGTERM and SIGINT are taken by one thread, which stops the server; the
    // server then finishes the requests in flight before listen returns.
    std::atomic<bool> bStopping{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&set, &sig);
        bStopping = true;
        server->stop();
    });
    bool ok = server->listen_after_bind();
    if (!bStopping) {
        // The server ended on its own; wake the waiter so that it can end.
        pthread_kill(waiter.native_handle(), SIGTERM);
    }
    waiter.join();
    store->Close();
    std::cerr << "vexo-authd: stopped" << std::endl;
    return ok || bStopping ? 0 : 1;
}

}  // namespace vexoauthd
