// The event-driven HTTP/1.1 server of the service (Boost.Beast on Asio, TLS by
// OpenSSL). Connections, TLS handshakes and request reading run on a few
// network threads; a connection is never a thread, so thousands of idle or
// slow connections cost memory only. Every phase of a connection has a total
// deadline, and connections over a per-address and a global cap are closed at
// accept.
#pragma once

#include "EventLoops.h"
#include "HttpRoutes.h"

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vexoauthd {

struct CHttpLimits {
    std::chrono::milliseconds m_tlsHandshake{10000};
    std::chrono::milliseconds m_requestHead{10000};  // the whole head, from its first byte
    std::chrono::milliseconds m_requestBody{30000};  // the whole body
    std::chrono::milliseconds m_keepAliveIdle{2000};
    std::chrono::milliseconds m_answerWrite{30000};
    int m_nMaxConnections = 4096;
    int m_nMaxConnectionsPerAddress = 256;
    size_t m_nMaxHeaderBytes = 16384;
    size_t m_nMaxTargetBytes = 4096;
    size_t m_nMaxBodyBytes = 1024 * 1024;
};

class CHttpServer {
public:
    // Called on the connection's network thread; it answers there at once or
    // hands the request on (to a worker), and calls fnDone exactly once, from
    // any thread.
    using Dispatch =
        std::function<void(CHttpRequest&& request, std::function<void(CHttpAnswer&&)> fnDone)>;
    // Called after each answer: the request log.
    using Logger = std::function<void(const CHttpRequest&, const CHttpAnswer&, double dMs)>;

    // The listener runs on the first loop; each connection on one loop, in turn.
    CHttpServer(CEventLoops& loops, const CHttpLimits& limits, Dispatch fnDispatch, Logger fnLog);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Binds without SO_REUSEPORT, so that a second service on the same port
    // fails here. Returns the bound port, or 0 with strError.
    int Listen(const std::string& lpAddress, int nPort, std::string& strError);
    // New connections take the context set last; null serves plain HTTP.
    void SetTlsContext(std::shared_ptr<boost::asio::ssl::context> pContext);
    // New phases of every connection take the limits set last.
    void SetLimits(const CHttpLimits& limits);
    // The listener's name in the metrics ("public" unless set before Start).
    void SetName(const std::string& lpName);
    void Start();
    // Stops accepting and closes idle connections; requests under way are
    // read, answered and then their connections closed.
    void Drain();

    struct CImpl;

private:
    std::shared_ptr<CImpl> m_pImpl;
};

// A TLS context from PEM files: the chain and its private key, checked to be a
// pair, offering lpTls12Ciphers for TLS 1.2. Null with strError when they
// cannot be used.
std::shared_ptr<boost::asio::ssl::context> LoadTlsContext(const std::string& lpCert,
                                                          const std::string& lpKey,
                                                          const std::string& lpTls12Ciphers,
                                                          std::string& strError);
// The client's X-Request-Id when it is a sane token (1 to 128 letters, digits
// and -_.:+/=), else a new random one (32 hex digits).
std::string RequestIdFor(const std::string& lpOffered);

// The SHA-256 fingerprint of the context's certificate, as hex pairs.
std::string CertificateFingerprint(boost::asio::ssl::context& ctx);

}  // namespace vexoauthd
