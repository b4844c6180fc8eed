#include "TlsStream.h"

#include <boost/system/system_error.hpp>

#include <cstring>

namespace vexoauthd {

namespace {

// A request of a few headers fits the small room; a read that fills it
// is likely followed by more, which then gets room for a whole record.
const size_t kSmallRoom = 2048;
const size_t kRecordRoom = 16384 + 2048 + 5;
// Bigger buffers are given back once drained.
const size_t kKeepCapacity = 4096;

}  // namespace

CTlsStream::CTlsStream(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& ctx)
    : m_next(std::move(socket)), m_pSsl(SSL_new(ctx.native_handle())) {
    if (!m_pSsl)
        throw boost::system::system_error(
            error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
            "SSL_new");
    BIO* bio = BIO_new(BioMethod());
    if (!bio) {
        SSL_free(m_pSsl);
        throw boost::system::system_error(
            error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
            "BIO_new");
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(m_pSsl, bio, bio);  // one reference, owned by the SSL object
    SSL_set_accept_state(m_pSsl);
}

CTlsStream::~CTlsStream() {
    SSL_free(m_pSsl);
}

boost::asio::mutable_buffer CTlsStream::InputRoom() {
    size_t nRoom = m_bLastReadFull ? kRecordRoom : kSmallRoom;
    if (nRoom != m_nInRoom) {
        m_pIn.reset(new unsigned char[nRoom]);
        m_nInRoom = nRoom;
    }
    m_nInBegin = m_nInEnd = 0;
    return {m_pIn.get(), m_nInRoom};
}

void CTlsStream::InputArrived(size_t n) {
    m_nInBegin = 0;
    m_nInEnd = n;
    m_bLastReadFull = n == m_nInRoom;
}

void CTlsStream::OutputSent() {
    m_strOut.clear();
    if (m_strOut.capacity() > kKeepCapacity) std::string().swap(m_strOut);
}

void CTlsStream::WriteDone() {
    if (m_strGather.capacity() > kKeepCapacity) std::string().swap(m_strGather);
}

int CTlsStream::BioRead(BIO* bio, char* data, int len) {
    auto* s = static_cast<CTlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    size_t nHave = s->m_nInEnd - s->m_nInBegin;
    if (nHave == 0 || len <= 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    size_t n = std::min(nHave, static_cast<size_t>(len));
    std::memcpy(data, s->m_pIn.get() + s->m_nInBegin, n);
    s->m_nInBegin += n;
    if (s->m_nInBegin == s->m_nInEnd) {
        s->m_nInBegin = s->m_nInEnd = 0;
        if (s->m_nInRoom > kKeepCapacity) {
            s->m_pIn.reset();
            s->m_nInRoom = 0;
        }
    }
    return static_cast<int>(n);
}

int CTlsStream::BioWrite(BIO* bio, const char* data, int len) {
    auto* s = static_cast<CTlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (len <= 0) return 0;
    s->m_strOut.append(data, static_cast<size_t>(len));
    return len;
}

long CTlsStream::BioCtrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
    auto* s = static_cast<CTlsStream*>(BIO_get_data(bio));
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_PENDING:
            return s ? static_cast<long>(s->m_nInEnd - s->m_nInBegin) : 0;
        case BIO_CTRL_WPENDING:
            return s ? static_cast<long>(s->m_strOut.size()) : 0;
        default:
            return 0;
    }
}

BIO_METHOD* CTlsStream::BioMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vexo-authd");
        BIO_meth_set_read(m, &CTlsStream::BioRead);
        BIO_meth_set_write(m, &CTlsStream::BioWrite);
        BIO_meth_set_ctrl(m, &CTlsStream::BioCtrl);
        return m;
    }();
    return method;
}

}  // namespace vexoauthd
