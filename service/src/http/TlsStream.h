// A TLS stream over a Beast TCP stream that holds little memory while a
// connection idles: OpenSSL reads and writes through a BIO of our own whose
// buffers are sized to what is in flight and given back when drained.
// Asio's ssl::stream keeps four buffers of 17 KB per connection for its life.
//
// One operation at a time (the HTTP server never reads and writes at once).
// Errors are those of Asio's ssl::stream: a peer that ends the connection
// without close_notify gives asio::ssl::error::stream_truncated, a
// close_notify gives asio::error::eof, OpenSSL's errors come in its category.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <type_traits>

namespace vexoauthd {

class CTlsStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;
    using error_code = boost::system::error_code;

    // The stream takes the server side of the handshake in ctx.
    CTlsStream(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& ctx);
    ~CTlsStream();
    CTlsStream(const CTlsStream&) = delete;
    CTlsStream& operator=(const CTlsStream&) = delete;

    executor_type get_executor() { return m_next.get_executor(); }
    next_layer_type& next_layer() { return m_next; }
    SSL* native_handle() { return m_pSsl; }

    template <class Handler>
    auto async_handshake(Handler&& handler) {
        return Run<void(error_code)>(
            [](SSL* ssl, size_t& n) {
                n = 0;
                return SSL_do_handshake(ssl);
            },
            std::forward<Handler>(handler));
    }

    // Sends close_notify; the peer's own is not waited for.
    template <class Handler>
    auto async_shutdown(Handler&& handler) {
        return Run<void(error_code)>(
            [](SSL* ssl, size_t& n) {
                n = 0;
                int r = SSL_shutdown(ssl);
                return r < 0 ? r : 1;
            },
            std::forward<Handler>(handler));
    }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        boost::asio::mutable_buffer b = FirstOf(buffers);
        return Run<void(error_code, size_t)>(
            [b](SSL* ssl, size_t& n) {
                if (b.size() == 0) return (n = 0), 1;
                return SSL_read_ex(ssl, b.data(), b.size(), &n);
            },
            std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        // Small pieces (an answer's head and body) go out in one record.
        boost::asio::const_buffer b = Gather(buffers);
        return Run<void(error_code, size_t)>(
            [b](SSL* ssl, size_t& n) {
                if (b.size() == 0) return (n = 0), 1;
                return SSL_write_ex(ssl, b.data(), b.size(), &n);
            },
            std::forward<Handler>(handler));
    }

private:
    template <class Action, bool kBytes>
    struct COp;

    template <class Signature, class Action, class Handler>
    auto Run(Action action, Handler&& handler) {
        constexpr bool kBytes = !std::is_same_v<Signature, void(error_code)>;
        return boost::asio::async_compose<Handler, Signature>(
            COp<Action, kBytes>(*this, std::move(action)), handler, m_next);
    }

    template <class Buffers>
    static boost::asio::mutable_buffer FirstOf(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it)
            if (boost::asio::mutable_buffer b(*it); b.size() > 0) return b;
        return {};
    }

    template <class Buffers>
    boost::asio::const_buffer Gather(const Buffers& buffers) {
        boost::asio::const_buffer first;
        size_t nTotal = 0;
        int nPieces = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && nTotal < kWriteChunk; ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() == 0) continue;
            if (nPieces++ == 0) first = b;
            nTotal += b.size();
        }
        if (nPieces <= 1 || first.size() >= kWriteChunk)
            return {first.data(), std::min(first.size(), kWriteChunk)};
        m_strGather.resize(std::min(nTotal, kWriteChunk));
        size_t n = boost::asio::buffer_copy(boost::asio::buffer(m_strGather), buffers);
        return {m_strGather.data(), n};
    }

    // Room for the next read from the socket: small while requests are
    // small, a whole record when the last read filled its room.
    boost::asio::mutable_buffer InputRoom();
    void InputArrived(size_t n);
    bool HasOutput() const { return !m_strOut.empty(); }
    void OutputSent();
    // Drops the gathered copy of the last write.
    void WriteDone();

    static int BioRead(BIO* bio, char* data, int len);
    static int BioWrite(BIO* bio, const char* data, int len);
    static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);
    static BIO_METHOD* BioMethod();

    static constexpr size_t kWriteChunk = 32 * 1024;

    boost::beast::tcp_stream m_next;
    SSL* m_pSsl = nullptr;
    // Ciphertext from the peer that OpenSSL has not taken yet.
    std::unique_ptr<unsigned char[]> m_pIn;
    size_t m_nInRoom = 0;
    size_t m_nInBegin = 0;
    size_t m_nInEnd = 0;
    bool m_bLastReadFull = false;
    // Ciphertext for the peer, sent before an operation completes.
    std::string m_strOut;
    std::string m_strGather;
};

template <class Action, bool kBytes>
struct CTlsStream::COp {
    enum class EStep { kStart, kRead, kFlush, kDone };

    COp(CTlsStream& s, Action action) : m_s(s), m_action(std::move(action)) {}

    CTlsStream& m_s;
    Action m_action;
    EStep m_eStep = EStep::kStart;
    bool m_bWaited = false;  // an I/O has run, so completing now is not inline
    bool m_bFinishing = false;
    error_code m_ec;
    size_t m_n = 0;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, size_t n = 0) {
        switch (m_eStep) {
            case EStep::kStart:
                break;
            case EStep::kRead:
                m_bWaited = true;
                if (ec == boost::asio::error::eof) ec = boost::asio::ssl::error::stream_truncated;
                if (ec) return Finish(self, ec, 0);
                m_s.InputArrived(n);
                break;
            case EStep::kFlush:
                m_bWaited = true;
                m_s.OutputSent();
                if (m_bFinishing) return Finish(self, m_ec ? m_ec : ec, ec ? 0 : m_n);
                if (ec) return Finish(self, ec, 0);
                break;
            case EStep::kDone:
                return Complete(self);
        }
        ERR_clear_error();
        size_t nDone = 0;
        int r = m_action(m_s.m_pSsl, nDone);
        int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(m_s.m_pSsl, r);
        if (err == SSL_ERROR_WANT_READ && !m_s.HasOutput()) {
            m_eStep = EStep::kRead;
            return m_s.m_next.async_read_some(m_s.InputRoom(), std::move(self));
        }
        if (err == SSL_ERROR_WANT_READ) return Flush(self);
        if (err == SSL_ERROR_NONE) {
            m_ec = {};
            m_n = nDone;
        } else if (err == SSL_ERROR_ZERO_RETURN) {
            m_ec = boost::asio::error::eof;
        } else if (unsigned long e = ERR_get_error()) {
            m_ec = error_code(static_cast<int>(e), boost::asio::error::get_ssl_category());
        } else {
            m_ec = boost::asio::ssl::error::stream_truncated;
        }
        ERR_clear_error();
        // Whatever OpenSSL has to say (an alert, a ticket) goes out first.
        if (m_s.HasOutput()) {
            m_bFinishing = true;
            return Flush(self);
        }
        Finish(self, m_ec, m_ec ? 0 : m_n);
    }

    template <class Self>
    void Flush(Self& self) {
        m_eStep = EStep::kFlush;
        boost::asio::async_write(m_s.m_next, boost::asio::buffer(m_s.m_strOut), std::move(self));
    }

    template <class Self>
    void Finish(Self& self, error_code ec, size_t n) {
        m_s.WriteDone();
        m_ec = ec;
        m_n = n;
        m_eStep = EStep::kDone;
        if (m_bWaited) return Complete(self);
        // Never complete inside the initiating call.
        boost::asio::post(m_s.m_next.get_executor(), std::move(self));
    }

    template <class Self>
    void Complete(Self& self) {
        if constexpr (kBytes)
            self.complete(m_ec, m_n);
        else
            self.complete(m_ec);
    }
};

}  // namespace vexoauthd
