/*
 * Accepts TCP connections under a total and a per-address cap and serves HTTP/1.1 on them, plain
 * or over TLS. The accept handler runs on the first loop and gives each admitted socket to a loop,
 * where a CConnection reads and checks a head, reads the body, dispatches the request and writes
 * the answer, then starts over or closes. Connections share one CImpl, which lives until the last
 * of them is gone. Listen must succeed before Start; Drain stops accepting, closes idle
 * connections and lets the others finish their answer. Helpers load the TLS context, make request
 * ids and print certificate fingerprints.
 */
#include "HttpServer.h"

#include "HttpHead.h"
#include "Metrics.h"
#include "ServiceLog.h"
#include "TlsStream.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <malloc.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace vexoauthd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// After an answer this large, the allocator gives its free pages back, so
// that a burst of big lists does not stay in the RSS.
const size_t kTrimAfterBytes = 256 * 1024;
// How long a burst of refused connections may pause and still be one burst.
const auto kBurstGap = std::chrono::seconds(10);
// Closing: how long the peer may take to read our last answer.
const auto kLingerTime = std::chrono::seconds(2);

class CConnectionBase : public std::enable_shared_from_this<CConnectionBase> {
public:
    virtual ~CConnectionBase() = default;
    virtual void Start() = 0;
    // Closes the connection when it waits for a request; otherwise it ends
    // after its answer.
    virtual void CloseIfIdle() = 0;
};

}  // namespace

struct CHttpServer::CImpl : std::enable_shared_from_this<CImpl> {
    CImpl(CEventLoops& loops, const CHttpLimits& limits, Dispatch fnDispatch, Logger fnLog)
        : m_loops(loops),
          m_acceptor(loops.First()),
          m_fnDispatch(std::move(fnDispatch)),
          m_fnLog(std::move(fnLog)),
          m_limits(limits) {}

    // A connection keeps its own copy of the limits and takes a new one only
    // when they were set again, so that the request path shares no lock.
    void RefreshLimits(CHttpLimits& limits, uint64_t& nGeneration) {
        const uint64_t now = m_nLimitsGeneration.load(std::memory_order_acquire);
        if (now == nGeneration) return;
        std::lock_guard lock(m_mutex);
        limits = m_limits;
        // Read again under the mutex, where SetLimits raises it, so that the number belongs to the
        // limits just copied; the value read above may be behind.
        nGeneration = m_nLimitsGeneration.load(std::memory_order_relaxed);
    }
    std::shared_ptr<asio::ssl::context> Tls() {
        std::lock_guard lock(m_mutex);
        return m_pTls;
    }
    bool Draining() const { return m_bDraining.load(std::memory_order_acquire); }

    void Accept();
    bool Admit(const std::string& lpPeer);
    void Release(const std::string& lpPeer);
    void NoteRefusal(const std::string& lpPeer, const char* lpWhich, int nCap);
    void EndBurstIfOver(std::chrono::steady_clock::time_point now);
    void Register(const std::shared_ptr<CConnectionBase>& p);
    void Drain();

    CEventLoops& m_loops;
    tcp::acceptor m_acceptor;
    Dispatch m_fnDispatch;
    Logger m_fnLog;

    // Guards the limits, the TLS context, the name, the counts, the set and the burst fields
    // below. The two atomics are written under it too, but may be read without it.
    std::mutex m_mutex;
    CHttpLimits m_limits;
    std::atomic<uint64_t> m_nLimitsGeneration{1};  // raised by each SetLimits
    std::shared_ptr<asio::ssl::context> m_pTls;
    std::atomic<bool> m_bDraining{false};
    std::string m_strName = "public";
    int m_nConnections = 0;
    std::map<std::string, int> m_mapPerAddress;
    // Ordered by control block, not by pointer value, so an entry keeps its place after its
    // connection has died.
    std::set<std::weak_ptr<CConnectionBase>, std::owner_less<std::weak_ptr<CConnectionBase>>>
        m_setConnections;
    // The refusals of the current burst, logged once at its start and once
    // when it is over.
    int64_t m_nBurstRefused = 0;
    std::chrono::steady_clock::time_point m_lastRefusal;
};

namespace {

// The Date of an answer (IMF-fixdate): clients read their clock's skew from it.
std::string HttpDateNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    // The names come from the tables because strftime would follow the locale. tm_year counts from
    // 1900, so 70 prints as 1970; "Thu, 01 Jan 1970 00:00:00 GMT" takes 29 of the 40 characters.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

// One client connection as a state machine: handshake (TLS only), idle, head, body, busy, writing,
// then idle again or closing and closed. Each pending operation holds a Self() pointer, which
// keeps the object alive, and the destructor gives back the slot that Admit counted. The state and
// the buffers have no lock: touch them only on the connection's own loop.
template <class Stream>
class CConnection final : public CConnectionBase {
public:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    CConnection(std::shared_ptr<CHttpServer::CImpl> pServer,
                std::shared_ptr<asio::ssl::context> pTls, tcp::socket&& socket, std::string strPeer)
        : m_pServer(std::move(pServer)),
          m_pTls(std::move(pTls)),
          m_stream(MakeStream(std::move(socket), m_pTls)),
          m_strPeer(std::move(strPeer)) {}

    ~CConnection() override { m_pServer->Release(m_strPeer); }

    void Start() override {
        asio::dispatch(m_stream.get_executor(), [self = Self()] { self->Begin(); });
    }

    void CloseIfIdle() override {
        // Drain calls this from its own thread, and m_eState may only be read on the loop.
        asio::post(m_stream.get_executor(), [self = Self()] {
            if (self->m_eState == EState::kIdle) self->Close();
        });
    }

private:
    enum class EState { kHandshake, kIdle, kHead, kBody, kBusy, kWriting, kClosing, kClosed };

    static Stream MakeStream(tcp::socket&& socket, const std::shared_ptr<asio::ssl::context>& p) {
        if constexpr (kTls)
            return Stream(std::move(socket), *p);
        else
            return Stream(std::move(socket));
    }

    std::shared_ptr<CConnection> Self() {
        return std::static_pointer_cast<CConnection>(shared_from_this());
    }
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(m_stream); }

    void Begin() {
        m_pServer->RefreshLimits(m_limits, m_nLimitsGeneration);
        if constexpr (kTls) {
            m_eState = EState::kHandshake;
            Lowest().expires_after(m_limits.m_tlsHandshake);
            m_stream.async_handshake([self = Self()](const error_code& ec) {
                if (ec) return self->Close();
                self->BeginHead(false);
            });
        } else {
            BeginHead(false);
        }
    }

    // Waits for the next request. A first request has the head deadline from
    // the start; after an answer the connection may idle first.
    void BeginHead(bool bAfterAnswer) {
        m_pServer->RefreshLimits(m_limits, m_nLimitsGeneration);
        m_nScanned = 0;
        m_bCloseAfter = false;
        // Bytes of the next request may have arrived with the last one. They must be scanned now,
        // since a read could wait for data that has already come.
        if (m_buffer.size() > 0) {
            m_eState = EState::kHead;
            Lowest().expires_after(m_limits.m_requestHead);
            if (ScanHead()) return;
        } else {
            // CloseIfIdle does nothing during a handshake or a write, so a connection that Drain
            // met in those states ends here.
            if (m_pServer->Draining()) return Close();
            // Nothing is kept between requests: the read buffer goes too.
            m_buffer.shrink_to_fit();
            m_eState = EState::kIdle;
            Lowest().expires_after(bAfterAnswer ? m_limits.m_keepAliveIdle
                                                : m_limits.m_requestHead);
        }
        ReadHead();
    }

    // Reads at most 8192 bytes, and at most one byte over the head limit. With a limit of 16384
    // and 16000 bytes buffered, room is 385: filling it makes 16385, which OnHeadBytes can tell
    // from a head that just fits.
    void ReadHead() {
        size_t room =
            m_limits.m_nMaxHeaderBytes + 1 - std::min(m_buffer.size(), m_limits.m_nMaxHeaderBytes);
        m_stream.async_read_some(
            m_buffer.prepare(std::min<size_t>(room, 8192)),
            [self = Self()](const error_code& ec, size_t n) { self->OnHeadBytes(ec, n); });
    }

    void OnHeadBytes(const error_code& ec, size_t n) {
        if (ec) return Close();
        m_buffer.commit(n);
        if (m_eState == EState::kIdle) {
            // The head deadline runs from its first byte.
            m_eState = EState::kHead;
            Lowest().expires_after(m_limits.m_requestHead);
        }
        if (ScanHead()) return;
        if (m_buffer.size() > m_limits.m_nMaxHeaderBytes)
            return Refuse(HeadOverflowStatus(BufferText(), m_limits.m_nMaxTargetBytes));
        // Does not renew the deadline: the whole head must come within one m_requestHead period,
        // however many reads it takes.
        ReadHead();
    }

    std::string_view BufferText() {
        return {static_cast<const char*>(m_buffer.data().data()), m_buffer.size()};
    }

    // True when the head is complete and has been taken over.
    bool ScanHead() {
        // Empty lines before a request line are allowed and skipped.
        while (m_buffer.size() >= 2 && BufferText().substr(0, 2) == "\r\n") m_buffer.consume(2);
        std::string_view text = BufferText();
        // The end mark can be split between reads, so the search steps back 3 bytes. If 100 bytes
        // were scanned and ended in CR LF CR, the LF at offset 100 completes a match at 97, and
        // the head is 101 bytes long.
        size_t from = m_nScanned > 3 ? m_nScanned - 3 : 0;
        size_t end = text.find("\r\n\r\n", from);
        if (end == std::string_view::npos) {
            m_nScanned = text.size();
            return false;
        }
        // OnHead may also have refused the request; in both cases it has started the next step, so
        // the caller must not read again.
        OnHead(end + 4);
        return true;
    }

    void OnHead(size_t nHead) {
        std::string_view head = BufferText().substr(0, nHead);
        // A complete head can still be too large: the extra byte that ReadHead allows may finish
        // it, and a body read may have buffered a longer one behind it.
        if (nHead > m_limits.m_nMaxHeaderBytes)
            return Refuse(HeadOverflowStatus(head, m_limits.m_nMaxTargetBytes));
        bool bContinue = false;
        if (int status =
                CheckHead(head, m_limits.m_nMaxTargetBytes, m_limits.m_nMaxBodyBytes, &bContinue))
            return Refuse(status);
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_limits.m_nMaxHeaderBytes));
        m_parser->body_limit(m_limits.m_nMaxBodyBytes);
        error_code ec;
        size_t used = m_parser->put(asio::buffer(head.data(), head.size()), ec);
        if (ec || !m_parser->is_header_done()) return Refuse(400);
        // Only now, because head is a view into the buffer. What stays behind is the start of the
        // body or a following request.
        m_buffer.consume(used);
        if (bContinue && !m_parser->is_done()) {
            // The client waits for this before it sends the body.
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            Lowest().expires_after(m_limits.m_answerWrite);
            // Two writes on one stream must not overlap, so the body read, which can lead to an
            // answer, starts only when this write is finished.
            asio::async_write(m_stream, asio::buffer(kContinue, sizeof kContinue - 1),
                              [self = Self()](const error_code& ec, size_t) {
                                  if (ec) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        if (m_parser->is_done()) return Hand();
        m_eState = EState::kBody;
        Lowest().expires_after(m_limits.m_requestBody);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = Self()](const error_code& ec, size_t) {
                             // CheckHead has already refused an announced length over the limit; a
                             // chunked body shows its size only as it arrives, so its excess is
                             // found here.
                             if (ec == http::error::body_limit) return self->Refuse(413);
                             if (ec) return self->Close();
                             self->Hand();
                         });
    }

    // Hands the request to the service and waits for its answer.
    void Hand() {
        m_eState = EState::kBusy;
        Lowest().expires_never();
        auto& msg = m_parser->get();
        CHttpRequest req;
        req.m_strMethod = std::string(msg.method_string());
        std::string_view target(msg.target().data(), msg.target().size());
        // Split at the first "?": "/a?b=1" gives the path "/a" and the query "b=1". Without one,
        // find returns npos and substr takes the whole target.
        req.m_strPath = std::string(target.substr(0, target.find('?')));
        if (target.find('?') != std::string_view::npos)
            req.m_strQuery = std::string(target.substr(target.find('?') + 1));
        for (const auto& f : msg)
            req.m_rcHeaders.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.m_strBody = std::move(msg.body());
        req.m_strPeer = m_strPeer;
        req.m_strRequestId = RequestIdFor(req.Header("X-Request-Id"));
        m_bKeepAlive = msg.keep_alive();
        // msg refers into the parser, so this must follow its last use. It also frees the parser's
        // memory while the handler works.
        m_parser.reset();
        m_logged.m_strMethod = req.m_strMethod;
        m_logged.m_strPath = req.m_strPath;
        m_logged.m_strPeer = m_strPeer;
        m_logged.m_strRequestId = req.m_strRequestId;
        m_t0 = std::chrono::steady_clock::now();
        // The loop stays up while a worker has the request; an answer made
        // on this loop is written at once.
        auto ex = asio::prefer(m_stream.get_executor(), asio::execution::outstanding_work.tracked);
        m_pServer->m_fnDispatch(std::move(req), [self = Self(), ex](CHttpAnswer&& a) {
            asio::dispatch(ex, [self, a = std::move(a)]() mutable { self->Answer(std::move(a)); });
        });
    }

    // An answer of the HTTP layer; the rest of the request is never read, so
    // the connection ends after it.
    void Refuse(int nStatus) {
        m_parser.reset();
        m_bCloseAfter = true;
        m_logged.m_strMethod = "-";
        m_logged.m_strPath = "-";
        m_logged.m_strPeer = m_strPeer;
        m_logged.m_strRequestId = RequestIdFor("");
        m_t0 = std::chrono::steady_clock::now();
        CHttpAnswer a = HttpLayerRefusal(nStatus);
        a.m_strOperation = "http";
        Answer(std::move(a));
    }

    void Answer(CHttpAnswer&& a) {
        if (m_eState == EState::kClosed) return;
        m_answer.emplace(static_cast<http::status>(a.m_nStatus), 11);
        m_answer->set(http::field::content_type, "application/json; charset=utf-8");
        m_answer->set(http::field::cache_control, "no-store");
        // A header replaces the default of its name; cookies are each their own line.
        for (const auto& [name, value] : a.m_rcHeaders) {
            if (name == "Set-Cookie")
                m_answer->insert(name, value);
            else
                m_answer->set(name, value);
        }
        m_answer->set("X-Request-Id", m_logged.m_strRequestId);
        m_answer->set(http::field::date, HttpDateNow());
        m_answer->body() = std::move(a.m_strBody);
        // Decided once and passed to OnWritten, so that an answer announcing the close is followed
        // by one. If a drain starts during the write, BeginHead still closes the connection once
        // no bytes wait in the buffer.
        bool bKeep = m_bKeepAlive && !m_bCloseAfter && !m_pServer->Draining();
        m_answer->keep_alive(bKeep);
        m_answer->prepare_payload();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_t0)
                .count();
        a.m_strBody.clear();
        m_pServer->m_fnLog(m_logged, a, ms);
        m_eState = EState::kWriting;
        Lowest().expires_after(m_limits.m_answerWrite);
        // The write reads m_answer until it completes, which is why the answer is a member and is
        // reset only in OnWritten.
        http::async_write(
            m_stream, *m_answer,
            [self = Self(), bKeep](const error_code& ec, size_t) { self->OnWritten(ec, bKeep); });
    }

    void OnWritten(const error_code& ec, bool bKeep) {
        // The size is taken first, and the answer is freed before malloc_trim, which can only give
        // back memory that is already free.
        size_t nBytes = m_answer->body().size();
        m_answer.reset();
        if (nBytes >= kTrimAfterBytes) malloc_trim(0);
        if (ec) return Close();
        if (!bKeep) return Shutdown();
        BeginHead(true);
    }

    // Ends the connection so that the peer can still read our last answer:
    // TLS says close_notify, then the rest the peer sends is read and dropped
    // for a moment, because closing with unread bytes would reset the
    // connection and could destroy the answer in the peer's buffers.
    void Shutdown() {
        m_eState = EState::kClosing;
        // Set once for all that follows: LingerMore does not renew it, so a peer that keeps
        // sending is cut off after 2 seconds.
        Lowest().expires_after(kLingerTime);
        if constexpr (kTls) {
            m_stream.async_shutdown([self = Self()](const error_code&) { self->Linger(); });
        } else {
            Linger();
        }
    }

    void Linger() {
        error_code ec;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return Close();
        m_buffer.clear();
        Lowest().async_read_some(m_buffer.prepare(4096),
                                 [self = Self()](const error_code& ec, size_t) {
                                     if (ec) return self->Close();
                                     self->m_buffer.clear();
                                     self->LingerMore();
                                 });
    }

    void LingerMore() {
        Lowest().async_read_some(m_buffer.prepare(4096),
                                 [self = Self()](const error_code& ec, size_t) {
                                     if (ec) return self->Close();
                                     self->m_buffer.clear();
                                     self->LingerMore();
                                 });
    }

    void Close() {
        if (m_eState == EState::kClosed) return;
        m_eState = EState::kClosed;
        Lowest().close();
    }

    std::shared_ptr<CHttpServer::CImpl> m_pServer;
    // Kept for the connection's life: the TLS stream refers to it.
    std::shared_ptr<asio::ssl::context> m_pTls;
    // Must stay below m_pTls: members are built in this order and destroyed in reverse, and the
    // stream needs the context throughout its life.
    Stream m_stream;
    std::string m_strPeer;
    CHttpLimits m_limits;
    // The server's number starts at 1, so the first RefreshLimits always copies the limits.
    uint64_t m_nLimitsGeneration = 0;
    EState m_eState = EState::kIdle;
    beast::flat_buffer m_buffer;
    size_t m_nScanned = 0;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_answer;
    bool m_bKeepAlive = false;
    bool m_bCloseAfter = false;
    CHttpRequest m_logged;  // method, path and peer only
    std::chrono::steady_clock::time_point m_t0;
};

using CPlainConnection = CConnection<beast::tcp_stream>;
using CTlsConnection = CConnection<CTlsStream>;

}  // namespace

// The new socket belongs to the loop that Next picks, while the handler runs on the acceptor's
// loop. The handler starts the next accept itself, so Start needs to call this only once.
void CHttpServer::CImpl::Accept() {
    m_acceptor.async_accept(m_loops.Next(), [self = shared_from_this()](error_code ec,
                                                                        tcp::socket socket) {
        // Ends the chain after Drain. The is_open check also covers an accept that the timer below
        // starts on an acceptor closed in the meantime, which fails with another error.
        if (ec == asio::error::operation_aborted || !self->m_acceptor.is_open()) return;
        if (!ec) {
            // Fails when the peer has already gone; ec then keeps Admit from running, and no slot
            // is counted.
            std::string peer = socket.remote_endpoint(ec).address().to_string();
            if (!ec && self->Admit(peer)) {
                socket.set_option(tcp::no_delay(true), ec);
                std::shared_ptr<CConnectionBase> c;
                // The context is taken here, so a new one serves only later connections. While
                // none is set, connections are plain HTTP.
                if (auto tls = self->Tls())
                    c = std::make_shared<CTlsConnection>(self, tls, std::move(socket), peer);
                else
                    c = std::make_shared<CPlainConnection>(self, nullptr, std::move(socket), peer);
                self->Register(c);
                c->Start();
            } else {
                socket.close(ec);
            }
        } else if (ec == asio::error::no_descriptors) {
            // Out of file descriptors: let the closing connections free some.
            LogLine("vexo-authd: out of file descriptors; accepting again in 100 ms");
            // Accepting again at once could fail the same way and spin. The handler holds the
            // timer, which would otherwise be destroyed on return and its wait cancelled.
            auto timer = std::make_shared<asio::steady_timer>(self->m_loops.First());
            timer->expires_after(std::chrono::milliseconds(100));
            timer->async_wait([self, timer](const error_code&) { self->Accept(); });
            return;
        }
        self->Accept();
    });
}

// Takes a slot when it returns true; each such call must be matched by one Release, which the
// connection's destructor makes.
bool CHttpServer::CImpl::Admit(const std::string& lpPeer) {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (m_bDraining) {
        CMetrics::Get().ConnectionRefused(m_strName, "draining");
        return false;
    }
    if (m_nConnections >= m_limits.m_nMaxConnections) {
        NoteRefusal(lpPeer, "all addresses", m_limits.m_nMaxConnections);
        CMetrics::Get().ConnectionRefused(m_strName, "cap_all");
        return false;
    }
    int& perAddress = m_mapPerAddress[lpPeer];
    if (perAddress >= m_limits.m_nMaxConnectionsPerAddress) {
        NoteRefusal(lpPeer, "one address", m_limits.m_nMaxConnectionsPerAddress);
        CMetrics::Get().ConnectionRefused(m_strName, "cap_address");
        return false;
    }
    ++perAddress;
    ++m_nConnections;
    CMetrics::Get().ConnectionOpened(m_strName);
    // No timer watches a burst: its summary waits for the next admission or refusal at least 10
    // seconds after the last refusal, or for Drain.
    EndBurstIfOver(now);
    return true;
}

// Call with m_mutex held. An old burst is closed first, so that this refusal can open a new one
// and log its start; further refusals within a burst are only counted, whichever cap they hit.
void CHttpServer::CImpl::NoteRefusal(const std::string& lpPeer, const char* lpWhich, int nCap) {
    auto now = std::chrono::steady_clock::now();
    EndBurstIfOver(now);
    if (m_nBurstRefused == 0)
        LogLine("vexo-authd: connection cap of " + std::to_string(nCap) + " for " + lpWhich +
                " reached (" + lpPeer + "); refusing connections over it");
    ++m_nBurstRefused;
    m_lastRefusal = now;
}

// Call with m_mutex held. After 5 refusals, the last at second 0, an admission at second 4 logs
// nothing; one at second 12 logs the 5 and resets the count.
void CHttpServer::CImpl::EndBurstIfOver(std::chrono::steady_clock::time_point now) {
    if (m_nBurstRefused == 0 || now - m_lastRefusal < kBurstGap) return;
    LogLine("vexo-authd: refused " + std::to_string(m_nBurstRefused) +
            " connections over the caps");
    m_nBurstRefused = 0;
}

void CHttpServer::CImpl::Release(const std::string& lpPeer) {
    std::lock_guard lock(m_mutex);
    --m_nConnections;
    CMetrics::Get().ConnectionClosed(m_strName);
    auto it = m_mapPerAddress.find(lpPeer);
    if (it != m_mapPerAddress.end() && --it->second <= 0) m_mapPerAddress.erase(it);
    // The set holds weak pointers; expired ones are swept here now and then.
    if (m_setConnections.size() > 2 * static_cast<size_t>(m_nConnections) + 64) {
        // With 10 connections left, the sweep waits for 85 entries, so its cost is spread over
        // many releases. The entry of the connection being destroyed has expired already and goes
        // too.
        for (auto i = m_setConnections.begin(); i != m_setConnections.end();)
            i = i->expired() ? m_setConnections.erase(i) : std::next(i);
    }
}

void CHttpServer::CImpl::Register(const std::shared_ptr<CConnectionBase>& p) {
    std::lock_guard lock(m_mutex);
    m_setConnections.insert(p);
}

void CHttpServer::CImpl::Drain() {
    // Declared outside the locked block: if one of these turns out to be the last pointer to its
    // connection, the destructor calls Release, which takes m_mutex and would deadlock under the
    // lock.
    std::vector<std::shared_ptr<CConnectionBase>> live;
    {
        std::lock_guard lock(m_mutex);
        m_bDraining = true;
        for (const auto& w : m_setConnections)
            if (auto p = w.lock()) live.push_back(std::move(p));
        if (m_nBurstRefused > 0)
            LogLine("vexo-authd: refused " + std::to_string(m_nBurstRefused) +
                    " connections over the caps");
        m_nBurstRefused = 0;
    }
    // The acceptor is in use on the first loop, so it is closed there; the pending accept then
    // ends with operation_aborted.
    asio::post(m_loops.First(), [self = shared_from_this()] {
        error_code ec;
        self->m_acceptor.close(ec);
    });
    for (auto& p : live) p->CloseIfIdle();
}

CHttpServer::CHttpServer(CEventLoops& loops, const CHttpLimits& limits, Dispatch fnDispatch,
                         Logger fnLog)
    : m_pImpl(std::make_shared<CImpl>(loops, limits, std::move(fnDispatch), std::move(fnLog))) {}

CHttpServer::~CHttpServer() = default;

// Returns the port in use, which is the system's choice when nPort is 0; on failure returns 0 with
// strError set. Connections queue in the kernel from here until Start.
int CHttpServer::Listen(const std::string& lpAddress, int nPort, std::string& strError) {
    error_code ec;
    auto address = asio::ip::make_address(lpAddress, ec);
    if (ec) {
        strError = "cannot listen on " + lpAddress + ": not an IP address";
        return 0;
    }
    tcp::endpoint ep(address, static_cast<unsigned short>(nPort));
    auto& a = m_pImpl->m_acceptor;
    auto fail = [&](const error_code& e) {
        // In the calls below e refers to ec, which close overwrites, so the message is read first.
        std::string why = e.message();
        if (!why.empty())
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        strError = "cannot listen on " + lpAddress + ":" + std::to_string(nPort) + ": " + why;
        a.close(ec);
        return 0;
    };
    if (a.open(ep.protocol(), ec)) return fail(ec);
    // SO_REUSEADDR only lets a restart bind while old connections linger in
    // TIME_WAIT; unlike SO_REUSEPORT it never lets two listeners share a port.
    if (a.set_option(tcp::acceptor::reuse_address(true), ec)) return fail(ec);
    if (a.bind(ep, ec)) return fail(ec);
    if (a.listen(asio::socket_base::max_listen_connections, ec)) return fail(ec);
    return a.local_endpoint(ec).port();
}

void CHttpServer::SetTlsContext(std::shared_ptr<asio::ssl::context> pContext) {
    std::lock_guard lock(m_pImpl->m_mutex);
    m_pImpl->m_pTls = std::move(pContext);
}

// The caps apply from the next Admit and close nothing that is open; a connection takes up the
// other limits before its next request.
void CHttpServer::SetLimits(const CHttpLimits& limits) {
    std::lock_guard lock(m_pImpl->m_mutex);
    m_pImpl->m_limits = limits;
    m_pImpl->m_nLimitsGeneration.fetch_add(1, std::memory_order_release);
}

// Call before Start: Admit and Release count under the name of the moment, so a change while
// connections are open would split their opening and closing between two names.
void CHttpServer::SetName(const std::string& lpName) {
    std::lock_guard lock(m_pImpl->m_mutex);
    m_pImpl->m_strName = lpName;
}

void CHttpServer::Start() {
    m_pImpl->Accept();
}

void CHttpServer::Drain() {
    m_pImpl->Drain();
}

// Returns null with strError set at the first fault. Each call builds a new context, so a failed
// load leaves one already in use untouched.
std::shared_ptr<asio::ssl::context> LoadTlsContext(const std::string& lpCert,
                                                   const std::string& lpKey,
                                                   const std::string& lpTls12Ciphers,
                                                   std::string& strError) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    error_code ec;
    // The system OpenSSL's defaults decide the versions (TLS 1.2 or later on
    // Debian 12); renegotiation by clients is refused.
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::single_dh_use |
                     asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3);
    SSL_CTX_set_options(ctx->native_handle(), SSL_OP_NO_RENEGOTIATION);
    // Applies up to TLS 1.2; the TLS 1.3 suites have a list of their own. Unknown names are
    // skipped, and the call fails when none is left.
    if (SSL_CTX_set_cipher_list(ctx->native_handle(), lpTls12Ciphers.c_str()) != 1) {
        strError = "tls12_ciphers names no cipher suite this OpenSSL has: " + lpTls12Ciphers;
        return nullptr;
    }
    // An idle connection gives its TLS record buffers back (2 x 17 KB), so
    // that thousands of kept-alive connections cost little memory.
    SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    // The system's reason first: OpenSSL's own only says that it failed.
    for (const auto& [what, path] : {std::pair{"certificate", &lpCert}, {"key", &lpKey}}) {
        if (std::FILE* f = std::fopen(path->c_str(), "r")) {
            std::fclose(f);
        } else {
            strError = std::string("cannot read the TLS ") + what + " " + *path + ": " +
                       std::strerror(errno);
            return nullptr;
        }
    }
    ctx->use_certificate_chain_file(lpCert, ec);
    if (ec) {
        strError = "cannot load the TLS certificate " + lpCert + ": " + ec.message();
        return nullptr;
    }
    ctx->use_private_key_file(lpKey, asio::ssl::context::pem, ec);
    if (ec) {
        strError = "cannot load the TLS key " + lpKey + ": " + ec.message();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
        strError = "the TLS key " + lpKey + " does not belong to the certificate " + lpCert;
        return nullptr;
    }
    return ctx;
}

// An offered id is kept when it has 1 to 128 characters that pass the check, which keeps spaces,
// quotes and line breaks out of the header and the log record it is copied to. Otherwise the id is
// 16 random bytes written as 32 hex digits.
std::string RequestIdFor(const std::string& lpOffered) {
    bool sane = !lpOffered.empty() && lpOffered.size() <= 128;
    for (char c : lpOffered)
        sane = sane && (std::isalnum(static_cast<unsigned char>(c)) ||
                        std::strchr("-_.:+/=", c) != nullptr);
    if (sane) return lpOffered;
    // Drawn from a per-thread pool that the system's random source refills,
    // so that a request costs no system call for its id.
    thread_local unsigned char t_pool[1024];
    // Starts as used up, so the first call on each thread fills the pool. 1024 bytes give 64 ids
    // of 16 bytes, and since 16 divides 1024 the equality test meets the end exactly.
    thread_local size_t t_nUsed = sizeof t_pool;
    if (t_nUsed == sizeof t_pool) {
        randombytes_buf(t_pool, sizeof t_pool);
        t_nUsed = 0;
    }
    const unsigned char* bytes = t_pool + t_nUsed;
    t_nUsed += 16;
    static const char kHex[] = "0123456789abcdef";
    std::string id(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        id[2 * i] = kHex[bytes[i] >> 4];
        id[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return id;
}

std::string CertificateFingerprint(asio::ssl::context& ctx) {
    X509* cert = SSL_CTX_get0_certificate(ctx.native_handle());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    // SHA-256 gives 32 bytes, so the text has 64 digits and 31 colons, 95 characters in all.
    for (unsigned int i = 0; i < n; ++i) {
        if (i) s += ':';
        s += kHex[md[i] >> 4];
        s += kHex[md[i] & 15];
    }
    return s;
}

}  // namespace vexoauthd
