// The front end of vexo-authd as a hostile or careless client meets it: slow
// clients, malformed heads, connection caps, a used port, SIGHUP, the store's
// file modes and its online backup.
#include "VexoAuthdHarness.h"
#include "VexoAuthdPgCluster.h"
#include "VexoCUACertificate.h"
#include "VexoCUAProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace vexoauthd::test {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// times.
double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A thousand connections need more descriptors than the usual soft limit.
void RaiseFileLimit() {
    // Raising the soft limit up to the hard one needs no privilege. Child processes inherit the
    // limit, so the tests call this before they start the service, which needs a descriptor per
    // connection as well.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

// A TCP connection to the service from lpSource (another loopback address
// plays another host); -1 on failure.
int Connect(int nPort, const char* lpSource = "127.0.0.1") {
    // Close-on-exec keeps the socket out of programs the tests start later. A copy held by such a
    // child would keep the connection open after close() here.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, lpSource, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(nPort));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by the
// service into a false result; without it SIGPIPE would end the test program. The hygiene test
// ignores the result, since a refusal may come before a long request is fully sent.
bool SendAll(int fd, const std::string& lpData) {
    size_t off = 0;
    while (off < lpData.size()) {
        ssize_t n = send(fd, lpData.data() + off, lpData.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// A status of 0 means that no complete head arrived. The body stays null when it was cut short and
// is a discarded value when it is not JSON.
struct CRawAnswer {
    int m_nStatus = 0;
    std::string m_strHead;
    json m_body;
};

// Must differ from 0 (end of stream) and -1 (error), which both end the reading.
const ssize_t kNothingYet = -2;

// Reads one answer (head and Content-Length bytes) with fnRead, for at most
// nSeconds; fnRead returns kNothingYet when nothing has come for a while.
template <class TRead>
CRawAnswer ReadAnswerWith(TRead fnRead, int nSeconds) {
    CRawAnswer a;
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    // Total length of the answer, unknown until the head is complete. A head of 120 bytes with
    // Content-Length 40 gives 160, and reading stops once that much has come.
    size_t need = std::string::npos;
    while (Clock::now() < deadline) {
        size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
            a.m_strHead = got.substr(0, end + 4);
            // The name with its colon and space is 16 characters long, so the digits start at cl +
            // 16. Without the field the body counts as empty and the answer ends with its head,
            // which is how an interim 100 answer is read.
            size_t cl = a.m_strHead.find("Content-Length: ");
            need =
                end + 4 + (cl == std::string::npos ? 0 : std::stoul(a.m_strHead.substr(cl + 16)));
        }
        if (need != std::string::npos && got.size() >= need) break;
        char buf[16384];
        ssize_t n = fnRead(buf, sizeof buf);
        if (n == kNothingYet) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    // "HTTP/1.1 " is 9 characters long, so the status starts at offset 9: "HTTP/1.1 413" gives
    // 413.
    if (a.m_strHead.size() > 12) a.m_nStatus = std::atoi(a.m_strHead.c_str() + 9);
    // Everything after the head goes to the parser, so a caller must read one answer before it
    // asks for the next. The last argument turns off exceptions for text that is not JSON.
    if (need != std::string::npos && got.size() >= need)
        a.m_body = json::parse(got.substr(a.m_strHead.size()), nullptr, false);
    return a;
}

CRawAnswer ReadAnswer(int fd, int nSeconds = 20) {
    return ReadAnswerWith(
        [&](char* buf, size_t n) -> ssize_t {
            // Waiting in steps of 200 ms lets the loop in ReadAnswerWith look at its deadline even
            // when the service stays silent.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) return kNothingYet;
            return recv(fd, buf, n, 0);
        },
        nSeconds);
}

// Whether the service has closed fd (end of stream or reset) within nMs.
bool ClosedByPeer(int fd, int nMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(nMs);
    while (Clock::now() < deadline) {
        // Data that arrives first is read and dropped, so an answer sent just before the close
        // does not hide the end of the stream. The time is checked between polls, so with nMs at
        // 20 a silent open connection takes about 50 ms.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

std::string LoginBody() {
    return json{{"GroupName", kGroup},
                {"UserName", kAdmin},
                {"Password", kAdminPassword},
                {"ComputerName", "PC-1"}}
        .dump();
}

// Content-Length is taken from the body, so the framing is right even where the path is wrong.
// lpExtra goes in unchanged, so header fields in it must bring their own line ends.
std::string Post(const std::string& lpPath, const std::string& lpBody,
                 const std::string& lpExtra = "") {
    return "POST " + lpPath + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           lpExtra + "Content-Length: " + std::to_string(lpBody.size()) + "\r\n\r\n" + lpBody;
}

// Two digits per byte with leading zeros, so byte 10 gives "0A". The buffer needs three
// characters, the terminating null included.
std::string Hex(const unsigned char* p, unsigned n) {
    std::string s;
    char b[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// SHA-256 over the encoded certificate, as 64 hexadecimal digits. A null certificate gives an
// empty string, so callers can pass on a failed read unchecked.
std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
    return Hex(md, n);
}

// A missing file and one without a readable certificate both give an empty string; X509_free
// accepts null.
std::string FileFingerprint(const std::string& lpPem) {
    FILE* f = std::fopen(lpPem.c_str(), "r");
    if (!f) return "";
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string fp = Fingerprint(cert);
    X509_free(cert);
    return fp;
}

// A TLS client that takes any certificate: the tests compare fingerprints.
class CTlsClient {
public:
    // lpTls12Ciphers: offer TLS 1.2 only, with these suites.
    explicit CTlsClient(int nPort, const char* lpTls12Ciphers = nullptr) {
        // The object owns the context, the socket and the session. An early return leaves m_bOk
        // false and m_pSsl null, and the destructor frees whatever was made by then. Callers must
        // see Ok() before they use the other methods.
        m_pCtx = SSL_CTX_new(TLS_client_method());
        m_fd = Connect(nPort);
        if (!m_pCtx || m_fd < 0) return;
        // The cipher list does not govern TLS 1.3 suites. Without the cap on the version, the
        // handshake could succeed with TLS 1.3 whatever the list says, and the refused cases would
        // prove nothing.
        if (lpTls12Ciphers && (SSL_CTX_set_max_proto_version(m_pCtx, TLS1_2_VERSION) != 1 ||
                               SSL_CTX_set_cipher_list(m_pCtx, lpTls12Ciphers) != 1))
            return;
        m_pSsl = SSL_new(m_pCtx);
        // SSL_set_fd does not hand over the descriptor, which is why the destructor closes it
        // itself after SSL_free.
        SSL_set_fd(m_pSsl, m_fd);
        m_bOk = SSL_connect(m_pSsl) == 1;
    }
    ~CTlsClient() {
        if (m_pSsl) SSL_free(m_pSsl);
        if (m_pCtx) SSL_CTX_free(m_pCtx);
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_bOk; }
    std::string PeerFingerprint() {
        // The get1 call returns a reference of our own, which has to be freed here.
        X509* cert = SSL_get1_peer_certificate(m_pSsl);
        std::string fp = Fingerprint(cert);
        X509_free(cert);
        return fp;
    }
    CRawAnswer Exchange(const std::string& lpRequest) {
        if (SSL_write(m_pSsl, lpRequest.data(), static_cast<int>(lpRequest.size())) <= 0) return {};
        return ReadAnswerWith(
            [&](char* buf, size_t n) -> ssize_t {
                // SSL_read blocks until data comes or the connection ends, so kNothingYet is not
                // used here and the 20 seconds are checked between reads.
                return SSL_read(m_pSsl, buf, static_cast<int>(n));
            },
            20);
    }

private:
    SSL_CTX* m_pCtx = nullptr;
    SSL* m_pSsl = nullptr;
    int m_fd = -1;
    bool m_bOk = false;
};

// Mind the order: this wrapper takes the key first, the helper takes the certificate first.
bool MakeCertificate(const std::string& lpKey, const std::string& lpCert) {
    return vexocua::testkit::MakeSelfSignedCertificate(lpCert, lpKey);
}

// TLS 1.2 gets forward secrecy and AEAD only; TLS 1.3 is as OpenSSL has it.
TEST(VexoAuthdFrontend, Tls12OffersOnlyEcdheWithAead) {
    CAuthd d("", true);
    ASSERT_TRUE(d.Started());
    // The ECDHE cases offer the RSA and the ECDSA form of a suite together, so the outcome depends
    // on the cipher and not on the type of the certificate's key.
    struct {
        const char* suites;
        bool accepted;
    } cases[] = {
        {"ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA", false},        // CBC with SHA-1
        {"ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256", false},  // CBC
        {"AES128-GCM-SHA256:AES256-GCM-SHA384", false},                // no forward secrecy
        {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suites);
        CTlsClient client(d.Port(), c.suites);
        EXPECT_EQ(c.accepted, client.Ok());
    }
    CTlsClient tls13(d.Port());
    EXPECT_TRUE(tls13.Ok());
}

// Every malformed head gets its status and the protocol's JSON body at once,
// long before the (here generous) deadlines.
TEST(VexoAuthdFrontend, HttpHygieneTable) {
    // The service's deadlines are far longer than the 10 seconds allowed per case, so a status
    // that arrives in time comes from the head itself and not from a time-out.
    CAuthd d("request_head_timeout_seconds = 60\nrequest_body_timeout_seconds = 60\n");
    ASSERT_TRUE(d.Started());
    // Ends without the blank line, so that a case can add its own fields and close the head
    // itself.
    const std::string head = "POST /v1/Login HTTP/1.1\r\nHost: x\r\n";
    // Lengths that are plain numbers but too large get 413, even where they reach or pass the
    // 64-bit limits and might wrap to a small value. Anything that is not one plain decimal number
    // gets 400, and so does a repeated field whose two values agree.
    struct {
        const char* why;
        std::string request;
        int status;
    } cases[] = {
        {"body over the limit, 2 bytes sent", head + "Content-Length: 2000000\r\n\r\n{}", 413},
        {"2^63-1", head + "Content-Length: 9223372036854775807\r\n\r\n{}", 413},
        {"2^64-1", head + "Content-Length: 18446744073709551615\r\n\r\n{}", 413},
        {"10^23", head + "Content-Length: 100000000000000000000000\r\n\r\n{}", 413},
        {"negative", head + "Content-Length: -5\r\n\r\n{}", 400},
        {"signed", head + "Content-Length: +2\r\n\r\n{}", 400},
        {"not a number", head + "Content-Length: abc\r\n\r\n{}", 400},
        {"empty", head + "Content-Length: \r\n\r\n{}", 400},
        {"a list", head + "Content-Length: 2, 2\r\n\r\n{}", 400},
        {"hexadecimal", head + "Content-Length: 0x2\r\n\r\n{}", 400},
        {"twice", head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"with Transfer-Encoding",
         head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400},
        // Only exactly chunked is a body framing; the connection then closes.
        {"xchunked", head + "Transfer-Encoding: xchunked\r\n\r\n{}", 501},
        {"chunked, identity", head + "Transfer-Encoding: chunked, identity\r\n\r\n{}", 501},
        {"folded field", head + "X-A: 1\r\n  2\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"field without colon", head + "Broken\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"space before colon", head + "Content-Length : 2\r\n\r\n{}", 400},
        {"no request line", "HELLO\r\n\r\n", 400},
        {"bad version", "POST /v1/Login HTTP/9\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"OPTIONS", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"PATCH", "PATCH /v1/Login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405},
        {"GET of a request", "GET /v1/Login HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"DELETE", "DELETE /v1/Login HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"unknown path", Post("/v2/Login", "{}"), 404},
        {"100 KB path", "POST /v1/" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"5 KB path", Post("/v1/" + std::string(5000, 'a'), "{}"), 414},
        {"200 KB header", head + "X-Big: " + std::string(200000, 'b') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new connection for each case, so that one the service closes after a refusal cannot
        // affect the next.
        int fd = Connect(d.Port());
        ASSERT_GE(fd, 0);
        auto t0 = Clock::now();
        SendAll(fd, c.request);
        CRawAnswer a = ReadAnswer(fd);
        close(fd);
        EXPECT_EQ(c.status, a.m_nStatus) << a.m_strHead;
        EXPECT_LT(SecondsSince(t0), 10.0);
        EXPECT_NE(std::string::npos, a.m_strHead.find("application/json"));
        EXPECT_EQ("EOWCOM_UNEXPECT_ERROR", a.m_body.value("code", "")) << a.m_body.dump();
        EXPECT_FALSE(a.m_body.value("message", "").empty());
    }
    // The service is still well: a plain login on a fresh connection.
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    // Expect: 100-continue is honoured, so a client that waits gets its answer.
    int fd = Connect(d.Port());
    // The head goes out alone, and the body follows after the interim answer. A service that
    // ignored the Expect field would wait for the body, and the first read would end with status
    // 0.
    std::string body = LoginBody();
    SendAll(fd, "POST /v1/Login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n");
    CRawAnswer cont = ReadAnswer(fd, 5);
    EXPECT_EQ(100, cont.m_nStatus);
    SendAll(fd, body);
    EXPECT_EQ(200, ReadAnswer(fd).m_nStatus);
    close(fd);
}

// 1,000 connections trickle a byte a second (half of them in the head, half
// in the body) while 20 logins run: every login is answered within the hash
// time plus a second, and the head and body deadlines, total times, cut the
// trickling connections.
TEST(VexoAuthdFrontend, SlowClientsDoNotStallLogins) {
    RaiseFileLimit();
    CAuthd d("request_head_timeout_seconds = 4\nrequest_body_timeout_seconds = 4\n");
    ASSERT_TRUE(d.Started());
    // Eight other hosts, 125 connections each: under the per-address cap.
    std::vector<int> slow;
    const std::string body = LoginBody();
    const std::string slowHead =
        "POST /v1/Login HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(64, 'p') + "\r\n\r\n";
    const std::string bodyHead =
        "POST /v1/Login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    for (int i = 0; i < 1000; ++i) {
        std::string source = "127.0.0." + std::to_string(2 + i % 8);
        int fd = Connect(d.Port(), source.c_str());
        ASSERT_GE(fd, 0) << "connection " << i;
        if (i % 2) SendAll(fd, bodyHead);
        slow.push_back(fd);
    }
    auto t0 = Clock::now();
    std::atomic<bool> stop{false};
    // At one byte a second the 109 bytes of slowHead would take 109 seconds, yet no pause is
    // longer than about a second. A limit on silence would therefore not fire; a limit on the
    // total time does. MSG_DONTWAIT keeps one full socket from holding up the others, and errors
    // on connections already cut are ignored.
    std::thread trickle([&] {
        for (size_t step = 0; !stop && SecondsSince(t0) < 30; ++step) {
            for (size_t i = 0; i < slow.size(); ++i) {
                const std::string& s = i % 2 ? body : slowHead;
                send(slow[i], &s[step % s.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    double worst = 0;
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
        auto t = Clock::now();
        // A new client per login makes the measured time include the accept, the step that a crowd
        // of slow connections could starve.
        httplib::Client c("127.0.0.1", d.Port());
        c.set_read_timeout(10, 0);
        auto res = c.Post("/v1/Login", body, "application/json");
        worst = std::max(worst, SecondsSince(t));
        if (res && res->status == 200) ++ok;
        // Spreads the 20 logins over at least 2 seconds, so that they overlap with the trickling
        // connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(20, ok);
    // The test store's hash takes well under a millisecond.
    EXPECT_LT(worst, 1.0);
    // By now the deadlines (4 s from the first byte) have cut every one.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::max<int64_t>(0, 6000 - static_cast<int64_t>(SecondsSince(t0) * 1000))));
    // The sleep above ends 6 seconds after t0, 2 seconds past the deadlines. The trickle still
    // runs while the closed connections are counted, so a deadline that each byte renewed would
    // show up as connections left open.
    int cut = 0;
    for (int fd : slow) cut += ClosedByPeer(fd, 20) ? 1 : 0;
    EXPECT_EQ(1000, cut);
    stop = true;
    trickle.join();
    // Closed after the join: a descriptor number freed earlier could be reused while the thread
    // still sends to it.
    for (int fd : slow) close(fd);
    // The trickle ends by itself after 30 seconds, so this shows that it was still sending during
    // all the checks.
    EXPECT_LT(SecondsSince(t0), 30.0);
}

// TLS handshakes that never finish hold no thread and end at their deadline.
TEST(VexoAuthdFrontend, SlowTlsHandshakesAreCutAndLoginsGoOn) {
    RaiseFileLimit();
    CAuthd d("tls_handshake_timeout_seconds = 3\n", /*bTls=*/true);
    ASSERT_TRUE(d.Started());
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        // 300 connections over four addresses make 75 for each. The bytes sent announce a record
        // of 512 bytes and bring one of them, so the service is left waiting for the rest. The
        // string's length is given because it contains a zero byte.
        int fd = Connect(d.Port(), ("127.0.0." + std::to_string(2 + i % 4)).c_str());
        ASSERT_GE(fd, 0);
        // The first bytes of a ClientHello, and then nothing.
        SendAll(fd, std::string("\x16\x03\x01\x02\x00\x01", 6));
        slow.push_back(fd);
    }
    auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        // Each round makes a full handshake and a login while the 300 unfinished handshakes are
        // pending, and both together must fit in a second.
        CTlsClient c(d.Port());
        ASSERT_TRUE(c.Ok());
        EXPECT_EQ(200, c.Exchange(Post("/v1/Login", LoginBody())).m_nStatus);
        EXPECT_LT(SecondsSince(t), 1.0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::max<int64_t>(0, 4500 - static_cast<int64_t>(SecondsSince(t0) * 1000))));
    // The sleep above lasts until 4.5 seconds after t0, which was taken after the last connection
    // was made, so the 3 second deadline has passed for all of them.
    int cut = 0;
    for (int fd : slow) cut += ClosedByPeer(fd, 20) ? 1 : 0;
    EXPECT_EQ(300, cut);
    for (int fd : slow) close(fd);
}

// Over a cap, connections are closed at accept; the refusals of one burst
// make one log line, and other addresses are still served.
TEST(VexoAuthdFrontend, ConnectionCapsRefuseCleanlyAndLogOncePerBurst) {
    // Both caps are 3, so one loop fits both. Under the global cap no other address could be
    // served either, hence the null.
    struct {
        const char* why;
        const char* config;
        const char* other;  // an address that is still served, or null
    } cases[] = {
        {"per address", "max_connections_per_address = 3\n", "127.0.0.2"},
        {"global", "max_connections = 3\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        CAuthd d(c.config);
        ASSERT_TRUE(d.Started());
        std::vector<int> held;
        for (int i = 0; i < 3; ++i) held.push_back(Connect(d.Port()));
        // Gives the service time to accept and count the three held connections before the surplus
        // ones arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 20; ++i) {
            // The kernel completes a connection before the service accepts it, so Connect succeeds
            // even over the cap. The refusal shows as a close soon after.
            int fd = Connect(d.Port());
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(ClosedByPeer(fd, 2000)) << i;
            close(fd);
        }
        if (c.other) {
            int fd = Connect(d.Port(), c.other);
            SendAll(fd, Post("/v1/Login", LoginBody()));
            EXPECT_EQ(200, ReadAnswer(fd).m_nStatus);
            close(fd);
        }
        // A held connection is still served.
        SendAll(held[0], Post("/v1/Login", LoginBody()));
        EXPECT_EQ(200, ReadAnswer(held[0]).m_nStatus);
        for (int fd : held) close(fd);
        // The service is stopped before its log is read, so the log is complete. It must name the
        // cap once and give the number refused, which matches the 20 attempts above.
        d.Stop();
        std::string log = d.ServerLog();
        size_t first = log.find("connection cap of 3");
        EXPECT_NE(std::string::npos, first) << log;
        EXPECT_EQ(std::string::npos, log.find("connection cap of 3", first + 1)) << log;
        EXPECT_NE(std::string::npos, log.find("refused 20 connections")) << log;
    }
}

TEST(VexoAuthdFrontend, SecondServeOnAUsedPortExitsWith2) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    EXPECT_EQ(2, d.Command({"serve", "--listen", "127.0.0.1", "--port", std::to_string(d.Port()),
                            "--insecure-http"}));
    // The harness leaves the command's error output in this file, and the message must name the
    // cause.
    std::ifstream in(d.Dir() + "/command.err");
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, err.find("address already in use")) << err;
    // The failed second start must not have disturbed the service that holds the port.
    EXPECT_EQ(200, d.Login(kAdmin, kAdminPassword).m_nStatus);
    // Usage errors exit with 2 too; --version with 0.
    EXPECT_EQ(2, d.Command({"serve", "--no-such-option"}));
    std::vector<std::string> version = {VEXOAUTHD_BINARY, "--version"};
    std::string out;
    EXPECT_EQ(0, RunProgram(version, d.Dir(), &out));
    EXPECT_EQ(0u, out.find("vexo-authd ")) << out;
}

// SIGHUP: new connections get the new certificate, an open one finishes; a
// broken new pair is logged and the old one kept.
TEST(VexoAuthdFrontend, SighupReloadsTheCertificate) {
    CAuthd d("", /*bTls=*/true);
    ASSERT_TRUE(d.Started());
    const std::string oldFp = FileFingerprint(d.CertPath());
    ASSERT_FALSE(oldFp.empty());
    // Opened before the reload and kept open across it, to show later that an existing session
    // goes on.
    CTlsClient open(d.Port());
    ASSERT_TRUE(open.Ok());
    EXPECT_EQ(oldFp, open.PeerFingerprint());

    const std::string key = d.Dir() + "/key.pem";
    ASSERT_TRUE(MakeCertificate(d.Dir() + "/new-key.pem", d.Dir() + "/new-cert.pem"));
    // A rename replaces a file in one step, so a half-written one cannot be read. Between the two
    // renames key and certificate do not match, which is why the signal is sent after both.
    std::filesystem::rename(d.Dir() + "/new-key.pem", key);
    std::filesystem::rename(d.Dir() + "/new-cert.pem", d.CertPath());
    const std::string newFp = FileFingerprint(d.CertPath());
    // If the two were equal, the comparisons below could not tell a reload from none.
    ASSERT_NE(oldFp, newFp);
    ASSERT_EQ(0, kill(d.Pid(), SIGHUP));
    // The signal is handled at some later moment. A connection made before this log line could
    // still get the old certificate.
    ASSERT_TRUE(d.WaitForLog("new connections get the certificate")) << d.ServerLog();
    // The open connection still talks, with its old certificate.
    EXPECT_EQ(401, open.Exchange(Post("/v1/CheckLogin", "{}")).m_nStatus);
    CTlsClient fresh(d.Port());
    ASSERT_TRUE(fresh.Ok());
    EXPECT_EQ(newFp, fresh.PeerFingerprint());
    EXPECT_EQ(200, fresh.Exchange(Post("/v1/Login", LoginBody())).m_nStatus);

    // A key that is not the certificate's: refused, the pair in use stays.
    ASSERT_TRUE(MakeCertificate(d.Dir() + "/other-key.pem", d.Dir() + "/other-cert.pem"));
    // Replaces the key alone; the certificate file stays, so the two no longer belong together.
    std::filesystem::rename(d.Dir() + "/other-key.pem", key);
    ASSERT_EQ(0, kill(d.Pid(), SIGHUP));
    ASSERT_TRUE(d.WaitForLog("certificate kept")) << d.ServerLog();
    CTlsClient after(d.Port());
    ASSERT_TRUE(after.Ok());
    EXPECT_EQ(newFp, after.PeerFingerprint());
    EXPECT_EQ(200, after.Exchange(Post("/v1/Login", LoginBody())).m_nStatus);
    EXPECT_EQ(0, d.Stop());
}

TEST(VexoAuthdFrontend, StoreReadableByOthersIsRefused) {
    if (UsePostgres()) GTEST_SKIP() << "the mode of a SQLite file";
    CAuthd d;
    ASSERT_TRUE(d.Started());
    struct stat st {};
    ASSERT_EQ(0, stat(d.StorePath().c_str(), &st));
    // The mask drops the file type and keeps the permission bits, which must let nobody but the
    // owner read or write.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, d.Stop());
    // Port 0 asks for a free port, so an address in use cannot be the reason for exit code 2
    // below.
    const std::vector<std::string> serve = {
        "serve", "--listen",    "127.0.0.1",        "--port",
        "0",     "--port-file", d.Dir() + "/port2", "--insecure-http"};
    // The store and its two SQLite side files are tried in turn. The side files are created empty
    // here, and the mode is set with chmod because the mode at creation depends on the umask.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(std::string("store") + suffix);
        std::string file = d.StorePath() + suffix;
        if (*suffix) std::ofstream(file).close();
        ASSERT_EQ(0, chmod(file.c_str(), 0644));
        EXPECT_EQ(2, d.Command(serve));
        std::ifstream in(d.Dir() + "/command.err");
        std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, err.find(file + " (mode 0644)")) << err;
        EXPECT_NE(std::string::npos, err.find("chmod 600")) << err;
        // Undoes the change, so that the next round has exactly one file with a wrong mode and the
        // message must name that one.
        if (*suffix)
            std::filesystem::remove(file);
        else
            chmod(file.c_str(), 0600);
    }
}

// Big lists are written out a batch of rows at a time: every user comes once,
// in the order of addition, across the batches, in both lists.
TEST(VexoAuthdFrontend, BigUserListsAreWholeAndInOrder) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    ASSERT_EQ(0, d.Command({"add-seats", "--group", kGroup, "--count", "700"}));
    CAnswer login = d.Login(kAdmin, kAdminPassword);
    ASSERT_EQ(200, login.m_nStatus);
    std::string token = login.m_body["SessionToken"];
    // 1 + 3 + 700 = 704 entries. The administrator is at index 0 and seat001 at index 1, so a
    // seat's number equals its index and the last one, at index 703, is seat703.
    const size_t expected = 1 + 3 + 700;  // the administrator, 3 seats of init, 700 more
    for (const char* op : {"GetUserList", "GetUserListWithLoginState"}) {
        SCOPED_TRACE(op);
        CAnswer a = d.Call(op, {{"EncryptionKey", login.m_body["EncryptionKey"]}}, token);
        ASSERT_EQ(200, a.m_nStatus);
        const json& list = a.m_body["UserList"];
        ASSERT_EQ(expected, list.size());
        EXPECT_EQ(kAdmin, list[0]["UserName"]);
        EXPECT_EQ("seat001", list[1]["UserName"]);
        EXPECT_EQ("seat703", list[expected - 1]["UserName"]);
        // With the size already checked, 704 different keys mean that no user was written twice
        // where two batches meet, and so none was left out.
        std::set<std::string> keys;
        for (const auto& u : list) keys.insert(u["UserKeyName"].get<std::string>());
        EXPECT_EQ(expected, keys.size());
    }
}

// A process of vexo-authd serving lpStore; Port() is 0 when it did not start.
class CServeProcess {
public:
    CServeProcess(const std::string& lpStore, const std::string& lpConfig,
                  const std::string& lpDir) {
        m_strPortFile = lpDir + "/copy.port";
        // The second service shares the configuration but gets its own store and a free port,
        // which it reports through the port file. It can therefore run beside the first.
        std::vector<std::string> args = {VEXOAUTHD_BINARY, "serve",       "--store",        lpStore,
                                         "--config",       lpConfig,      "--port",         "0",
                                         "--port-file",    m_strPortFile, "--insecure-http"};
        m_pid = vexocua::testkit::Spawn(args, {"/dev/null", "/dev/null", lpDir + "/copy.err"});
        m_nPort = vexocua::testkit::WaitForPortFile(m_strPortFile, m_pid, 5);
    }
    ~CServeProcess() {
        // kill() with -1 would signal every process the user may signal, and with 0 the whole
        // process group, so a failed start must stop here.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waits until the service has ended, so that it neither stays behind as a zombie nor still
        // uses the store when the test goes on.
        waitpid(m_pid, &status, 0);
    }
    int Port() const { return m_nPort; }

private:
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string m_strPortFile;
};

// backup while the service writes: the copy is private, and serve opens it
// with every write acknowledged before the backup began.
TEST(VexoAuthdFrontend, BackupWhileServingKeepsEveryAcknowledgedWrite) {
    if (UsePostgres()) GTEST_SKIP() << "backup copies a SQLite store (PostgreSQL: pg_dump)";
    CAuthd d;
    ASSERT_TRUE(d.Started());
    std::string token = d.AdminToken();
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        httplib::Client c("127.0.0.1", d.Port());
        httplib::Headers h = {{"Authorization", "Bearer " + token}};
        for (int i = 0; !stop && i < 2000; ++i) {
            std::string name = "wg" + std::to_string(i);
            json body = {{"WorkgroupName", name}, {"WorkgroupDisplayName", name}};
            auto res = c.Post("/v1/AddWorkgroup", h, body.dump(), "application/json");
            // A name is kept once its 200 has arrived. A request without one may or may not be
            // stored, so nothing is claimed about it.
            if (res && res->status == 200) {
                std::lock_guard lock(mutex);
                acknowledged.push_back(name);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t before = 0;
    {
        std::lock_guard lock(mutex);
        // Taken before the backup starts, since the promise covers writes acknowledged by then.
        // With 120 names now and 150 at the end, the copy must hold the first 120; the other 30
        // may be in it or not.
        before = acknowledged.size();
    }
    const std::string copy = d.Dir() + "/copy.db";
    // The writer is still running here. This is an EXPECT because leaving the test now would
    // destroy a joinable thread and end the whole program.
    EXPECT_EQ(0, d.Command({"backup", "--to", copy}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    writer.join();
    // Asserted after the join, for the same reason. Without a single earlier write the comparison
    // at the end would pass while checking nothing.
    ASSERT_GT(before, 0u);
    struct stat st {};
    ASSERT_EQ(0, stat(copy.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Never over an existing file.
    EXPECT_EQ(2, d.Command({"backup", "--to", copy}));

    CServeProcess served(copy, d.Dir() + "/authd.conf", d.Dir());
    ASSERT_GT(served.Port(), 0);
    httplib::Client c("127.0.0.1", served.Port());
    // Logs in at the copy itself, which also shows that the accounts came along and that their
    // passwords still work.
    auto login = c.Post("/v1/Login", LoginBody(), "application/json");
    ASSERT_TRUE(login && login->status == 200);
    std::string copyToken = json::parse(login->body)["SessionToken"];
    auto list = c.Post("/v1/GetWorkgroupList", {{"Authorization", "Bearer " + copyToken}}, "{}",
                       "application/json");
    ASSERT_TRUE(list && list->status == 200);
    std::set<std::string> names;
    json answer = json::parse(list->body);
    for (const auto& w : answer["WorkgroupList"])
        names.insert(w["WorkgroupName"].get<std::string>());
    // The writer has been joined, so the list is read without the lock.
    for (size_t i = 0; i < before; ++i)
        EXPECT_TRUE(names.count(acknowledged[i])) << acknowledged[i];
}

}  // namespace
}  // namespace vexoauthd::test
