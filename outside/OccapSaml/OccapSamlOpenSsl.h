// The group's key as OpenSSL holds it (the Linux verifier).
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>

namespace OccapSamlInternal {

struct CEvpPkeyFree {
    void operator()(EVP_PKEY* pKey) const { EVP_PKEY_free(pKey); }
};
typedef std::unique_ptr<EVP_PKEY, CEvpPkeyFree> CEvpPkeyPtr;

// The public key of a CertKey text, or null when it is not an acceptable one.
[[nodiscard]] CEvpPkeyPtr LoadPublicKey(const std::string& strCertKey);

}  // namespace OccapSamlInternal
