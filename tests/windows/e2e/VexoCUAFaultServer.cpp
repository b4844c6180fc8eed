/*
 * Plays a TLS peer that misbehaves in one chosen way, on a loopback port the kernel picks. The
 * constructor listens before it starts the thread, so the port is already known when Serve begins.
 * Serve takes connections one at a time and either parks their descriptors or answers them, until
 * the destructor sets the stop flag and joins.
 */
#include "VexoCUAFaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

CVexoCUAFaultServer::CVexoCUAFaultServer(EMode eMode, const std::string& strCert,
                                         const std::string& strKey)
    : m_eMode(eMode), m_strCert(strCert), m_strKey(strKey) {
    m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    // Port 0 in addr lets the kernel choose, and getsockname reads the choice back. On a failure
    // the port stays 0 and no thread starts.
    if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_nListen, 16) != 0 ||
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        return;
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

CVexoCUAFaultServer::~CVexoCUAFaultServer() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join, because Serve polls this descriptor until it ends.
    if (m_nListen >= 0) close(m_nListen);
}

void CVexoCUAFaultServer::Serve() {
    SSL_CTX* pCtx = SSL_CTX_new(TLS_server_method());
    if (!pCtx || SSL_CTX_use_certificate_chain_file(pCtx, m_strCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(pCtx, m_strKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(pCtx);
        return;
    }
    std::vector<int> rcHeld;  // silent connections stay open until the end
    while (!m_bStop) {
        pollfd p{m_nListen, POLLIN, 0};
        // The 100 ms limit lets the loop see m_bStop even when no client comes.
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (m_eMode == EMode::SilentBeforeHandshake) {
            rcHeld.push_back(fd);
            continue;
        }
        // Bounded: a client that stalls cannot hold the server past its end.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* pSsl = SSL_new(pCtx);
        SSL_set_fd(pSsl, fd);
        if (SSL_accept(pSsl) == 1) {
            if (m_eMode == EMode::Answer500) {
                char buf[4096];
                // The request's head and body come in one or two reads; the answer
                // needs none of it.
                SSL_read(pSsl, buf, sizeof buf);
                static const char kAnswer[] =
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 5\r\nConnection: close\r\n\r\noops!";
                SSL_write(pSsl, kAnswer, sizeof kAnswer - 1);
                SSL_shutdown(pSsl);
            } else {
                // SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its
                // ownership; the client sees silence, not a close.
                SSL_free(pSsl);
                rcHeld.push_back(fd);
                continue;
            }
        }
        // Reached after the answer, and also when the handshake fails, as when the client refuses
        // the certificate.
        SSL_free(pSsl);
        close(fd);
    }
    for (int fd : rcHeld) close(fd);
    SSL_CTX_free(pCtx);
}
