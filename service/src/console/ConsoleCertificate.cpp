/*
 * Turns the text of a certificate or public key into the details shown to an administrator.
 * ReadCertificate tries a certificate first, as PEM or bare Base64, and then a PEM public key; the
 * helpers format names, times, keys and digests. OpenSSL objects that must be freed are held in
 * unique_ptr types, so early returns release them.
 */
#include "ConsoleCertificate.h"

#include "TimeText.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vexoauthd::console {

namespace {

// The free function is a template argument, so the deleter has no state and the pointer types stay
// as small as a raw pointer.
template <typename T, void (*Free)(T*)>
struct SFree {
    void operator()(T* p) const { Free(p); }
};
using CBio = std::unique_ptr<BIO, SFree<BIO, BIO_free_all>>;
using CX509 = std::unique_ptr<X509, SFree<X509, X509_free>>;
using CKey = std::unique_ptr<EVP_PKEY, SFree<EVP_PKEY, EVP_PKEY_free>>;

// Two upper-case digits for each byte with colons between: 0x0A 0xFF gives "0A:FF", and a SHA-256
// digest 95 characters.
std::string Hex(const unsigned char* p, unsigned int n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        if (i > 0) s += ':';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string NameText(const X509_NAME* name) {
    CBio out(BIO_new(BIO_s_mem()));
    // Clearing ESC_MSB leaves bytes above 127 as they are, so a name in Japanese stays readable
    // instead of turning into escapes.
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(out.get(), &data);
    // data points into the BIO's own buffer; the copy is made before the BIO is freed at the
    // return.
    return std::string(data, static_cast<size_t>(n));
}

std::string TimeOf(const ASN1_TIME* t) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(t, &parts) != 1) return "";
    // The parts are in UTC, hence timegm; mktime would shift them by the server's time zone.
    return FormatUtc(static_cast<int64_t>(timegm(&parts)));
}

std::string KeyText(EVP_PKEY* key) {
    switch (EVP_PKEY_base_id(key)) {
        case EVP_PKEY_RSA:
            return "RSA " + std::to_string(EVP_PKEY_bits(key)) + " bits";
        case EVP_PKEY_EC: {
            // Zeroed first, so that if the curve's name can't be read the text is just "EC ".
            char curve[80] = {0};
            size_t n = 0;
            EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &n);
            return std::string("EC ") + curve;
        }
        default:
            return std::to_string(EVP_PKEY_bits(key)) + " bits";
    }
}

// PEM first; else the Base64 of a DER certificate, as IdP metadata gives it.
CX509 ParseCertificate(const std::string& lpText) {
    CBio in(BIO_new_mem_buf(lpText.data(), static_cast<int>(lpText.size())));
    CX509 cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    // Text with a PEM marker is not tried as Base64. A PEM public key so gives null here and is
    // left to ReadCertificate.
    if (cert || lpText.find("-----BEGIN") != std::string::npos) return cert;
    std::string compact;
    for (char c : lpText)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact += c;
    // Base64 decodes to three bytes for every four characters, so the input's length is more than
    // enough room.
    std::string der(compact.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                            reinterpret_cast<const unsigned char*>(compact.data()),
                            static_cast<int>(compact.size()));
    if (n <= 0) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // EVP_DecodeBlock counts padding as zero bytes, so n can be up to two too long. That does no
    // harm: DER carries its own length, and d2i_X509 stops there.
    return CX509(d2i_X509(nullptr, &p, n));
}

}  // namespace

bool ReadCertificate(const std::string& lpText, int64_t nNow, SCertificateDetails& d) {
    // Cleared first, so a false return leaves no details of an earlier certificate.
    d = SCertificateDetails();
    if (lpText.empty() || lpText.size() > 65536) return false;
    if (CX509 cert = ParseCertificate(lpText)) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        X509_digest(cert.get(), EVP_sha256(), md, &n);
        d.m_bCertificate = true;
        d.m_strFingerprint = Hex(md, n);
        d.m_strSubject = NameText(X509_get_subject_name(cert.get()));
        d.m_strIssuer = NameText(X509_get_issuer_name(cert.get()));
        d.m_strNotBefore = TimeOf(X509_get0_notBefore(cert.get()));
        d.m_strNotAfter = TimeOf(X509_get0_notAfter(cert.get()));
        time_t now = static_cast<time_t>(nNow);
        // X509_cmp_time is negative when notAfter is at or before now, so the last second itself
        // already counts as expired.
        d.m_bExpired = X509_cmp_time(X509_get0_notAfter(cert.get()), &now) < 0;
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        if (key) d.m_strKey = KeyText(key);
        return true;
    }
    CBio in(BIO_new_mem_buf(lpText.data(), static_cast<int>(lpText.size())));
    CKey key(PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr));
    if (!key) return false;
    unsigned char* der = nullptr;
    // With a null der OpenSSL allocates the buffer, which is ours to release with OPENSSL_free.
    int len = i2d_PUBKEY(key.get(), &der);
    if (len <= 0) return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(der, static_cast<size_t>(len), md, &n, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    // This digest covers only the encoded public key, so it differs from the fingerprint of a
    // certificate holding the same key.
    d.m_strFingerprint = Hex(md, n);
    d.m_strKey = KeyText(key.get());
    return true;
}

}  // namespace vexoauthd::console
