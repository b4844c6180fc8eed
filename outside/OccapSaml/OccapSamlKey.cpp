// Reading the CertKey as a public key with OpenSSL.
#include "OccapSamlInternal.h"
#include "OccapSamlOpenSsl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace OccapSamlInternal {

namespace {

// Only RSA keys large enough and EC keys can verify the signatures we accept.
CEvpPkeyPtr Acceptable(EVP_PKEY* pKey) {
    CEvpPkeyPtr key(pKey);
    if (!key) return nullptr;
    const int nType = EVP_PKEY_get_base_id(key.get());
    if (nType == EVP_PKEY_RSA && EVP_PKEY_get_bits(key.get()) >= kMinRsaBits) return key;
    if (nType == EVP_PKEY_EC) return key;
    return nullptr;
}

struct CBioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct CX509Free {
    void operator()(X509* p) const { X509_free(p); }
};

CEvpPkeyPtr LoadPem(const std::string& strText) {
    std::unique_ptr<BIO, CBioFree> bio(BIO_new_mem_buf(strText.data(), (int)strText.size()));
    if (!bio) return nullptr;
    std::unique_ptr<X509, CX509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert) return Acceptable(X509_get_pubkey(cert.get()));
    bio.reset(BIO_new_mem_buf(strText.data(), (int)strText.size()));
    if (!bio) return nullptr;
    // A null password callback result keeps OpenSSL from ever prompting.
    return Acceptable(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

CEvpPkeyPtr LoadDer(const std::string& strDer) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strDer.data());
    const unsigned char* pEnd = p + strDer.size();
    std::unique_ptr<X509, CX509Free> cert(d2i_X509(nullptr, &p, (long)strDer.size()));
    if (cert) {
        if (p != pEnd) return nullptr;
        return Acceptable(X509_get_pubkey(cert.get()));
    }
    p = reinterpret_cast<const unsigned char*>(strDer.data());
    EVP_PKEY* pKey = d2i_PUBKEY(nullptr, &p, (long)strDer.size());
    if (pKey && p != pEnd) {
        EVP_PKEY_free(pKey);
        return nullptr;
    }
    return Acceptable(pKey);
}

}  // namespace

CEvpPkeyPtr LoadPublicKey(const std::string& strCertKey) {
    if (strCertKey.empty() || strCertKey.size() > kMaxCertKeyBytes) return nullptr;
    CEvpPkeyPtr key;
    if (strCertKey.find("-----BEGIN") != std::string::npos) {
        // Exactly one block, and never a private key pasted by mistake.
        if (IsOnePublicPemBlock(strCertKey)) key = LoadPem(strCertKey);
    } else {
        std::string strDer;
        if (DecodeBase64(strCertKey, kMaxCertKeyBytes, strDer) && !strDer.empty())
            key = LoadDer(strDer);
    }
    // OpenSSL keeps its errors per thread; leave nothing behind for the caller's next call.
    ERR_clear_error();
    return key;
}

}  // namespace OccapSamlInternal
