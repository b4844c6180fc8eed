// Verification of a SAML 2.0 Response on Windows: our strict reader, exclusive
// canonicalization and CNG, under the same rules as the libxml2 + xmlsec1
// verifier (OccapSamlRules.h).
//
// What xmlsec1 does for the Linux verifier is done here: the reference is
// resolved to the very element whose ID it names (and which the rules read),
// the enveloped signature is left out of its digest, and SignedInfo's
// canonical form is checked with the pinned key alone.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <optional>
#include <set>
#include <vector>

#include "OccapSaml.h"
#include "OccapSamlInternal.h"
#include "OccapSamlRules.h"
#include "OccapXmlReader.h"

using namespace OccapSamlInternal;
using namespace OccapSamlRules;

// The group's key as CNG holds it.
class OccapSamlSystem::CSamlKey {
public:
    CSamlKey(BCRYPT_KEY_HANDLE hKey, bool bRsa) : m_hKey(hKey), m_bRsa(bRsa) {}
    ~CSamlKey() { BCryptDestroyKey(m_hKey); }
    CSamlKey(const CSamlKey&) = delete;
    CSamlKey& operator=(const CSamlKey&) = delete;
    BCRYPT_KEY_HANDLE Get() const { return m_hKey; }
    bool IsRsa() const { return m_bRsa; }

private:
    BCRYPT_KEY_HANDLE m_hKey;
    bool m_bRsa;
};

namespace {

const char kXmlUri[] = "http://www.w3.org/XML/1998/namespace";

// The reader's tree as the shared rules read it.
struct CReaderTree {
    typedef const COccapXmlNode* Node;

    static std::vector<Node> ElementChildren(Node pParent) {
        std::vector<Node> vcFound;
        for (const auto& p : pParent->m_rcChildren)
            if (p->m_eKind == COccapXmlNode::EKind::Element) vcFound.push_back(p.get());
        return vcFound;
    }
    static bool Is(Node pNode, const char* lpNs, const char* lpName) {
        return pNode && pNode->m_eKind == COccapXmlNode::EKind::Element &&
               pNode->m_strUri == lpNs && pNode->m_strLocal == lpName;
    }
    static std::optional<std::string> Attr(Node pNode, const char* lpName) {
        for (const COccapXmlAttribute& a : pNode->m_rcAttributes)
            if (a.m_strUri.empty() && a.m_strLocal == lpName) return a.m_strValue;
        return std::nullopt;
    }
    static void AppendText(Node pNode, std::string& strText) {
        for (const auto& p : pNode->m_rcChildren) {
            if (p->m_eKind == COccapXmlNode::EKind::Text) strText += p->m_strText;
            if (p->m_eKind == COccapXmlNode::EKind::Element) AppendText(p.get(), strText);
        }
    }
    // All the text under the element, as libxml2's xmlNodeGetContent gives it.
    static std::string WholeText(Node pNode) {
        std::string strText;
        AppendText(pNode, strText);
        return strText;
    }
    static Node Parent(Node pNode) { return pNode->m_pParent; }
};

void Survey(const COccapXmlNode* p, CDocSurvey<CReaderTree>& survey) {
    SurveyElement<CReaderTree>(p, survey);
    for (const COccapXmlNode* pChild : CReaderTree::ElementChildren(p)) Survey(pChild, survey);
}

// What libxml2 registers as an ID while it parses (xml:id), which a reference
// could name instead of the element we read: an ID given twice is refused.
bool IsXmlIdAnywhere(const COccapXmlNode* p, const std::string& strId) {
    for (const COccapXmlAttribute& a : p->m_rcAttributes)
        if (a.m_strUri == kXmlUri && a.m_strLocal == "id" && a.m_strValue == strId) return true;
    for (const COccapXmlNode* pChild : CReaderTree::ElementChildren(p))
        if (IsXmlIdAnywhere(pChild, strId)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// CNG.

class CAlgorithm {
public:
    explicit CAlgorithm(LPCWSTR lpId) {
        if (BCryptOpenAlgorithmProvider(&m_h, lpId, nullptr, 0) != 0) m_h = nullptr;
    }
    ~CAlgorithm() {
        if (m_h) BCryptCloseAlgorithmProvider(m_h, 0);
    }
    CAlgorithm(const CAlgorithm&) = delete;
    CAlgorithm& operator=(const CAlgorithm&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return m_h; }

private:
    BCRYPT_ALG_HANDLE m_h = nullptr;
};

// The CNG hash of a method URI's last part: "...#rsa-sha256" or "...#sha256".
LPCWSTR HashOf(const std::string& strMethodUri) {
    auto endsWith = [&](const char* lpEnd) {
        const std::string strEnd = lpEnd;
        return strMethodUri.size() >= strEnd.size() &&
               strMethodUri.compare(strMethodUri.size() - strEnd.size(), strEnd.size(), strEnd) ==
                   0;
    };
    if (endsWith("sha256")) return BCRYPT_SHA256_ALGORITHM;
    if (endsWith("sha384")) return BCRYPT_SHA384_ALGORITHM;
    if (endsWith("sha512")) return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
}

bool Hash(LPCWSTR lpAlgorithm, const std::string& strData, std::vector<unsigned char>& rcHash) {
    CAlgorithm alg(lpAlgorithm);
    if (!alg.Get()) return false;
    DWORD nLength = 0, nGot = 0;
    if (BCryptGetProperty(alg.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&nLength),
                          sizeof nLength, &nGot, 0) != 0)
        return false;
    BCRYPT_HASH_HANDLE hHash = nullptr;
    if (BCryptCreateHash(alg.Get(), &hHash, nullptr, 0, nullptr, 0, 0) != 0) return false;
    rcHash.assign(nLength, 0);
    const bool bOk =
        BCryptHashData(hHash, reinterpret_cast<PUCHAR>(const_cast<char*>(strData.data())),
                       static_cast<ULONG>(strData.size()), 0) == 0 &&
        BCryptFinishHash(hHash, rcHash.data(), nLength, 0) == 0;
    BCryptDestroyHash(hHash);
    return bOk;
}

// The signature value over strSigned: PKCS#1 v1.5 for RSA; for ECDSA the
// r || s that XML signatures and CNG both use.
bool VerifyValue(const OccapSamlSystem::CSamlKey& key, const std::string& strMethod,
                 const std::string& strSigned, std::string strSignature) {
    const bool bRsaMethod = strMethod.find("#rsa-") != std::string::npos;
    if (bRsaMethod != key.IsRsa()) return false;
    LPCWSTR lpHash = HashOf(strMethod);
    std::vector<unsigned char> rcHash;
    if (!lpHash || !Hash(lpHash, strSigned, rcHash)) return false;
    BCRYPT_PKCS1_PADDING_INFO padding{lpHash};
    PUCHAR pSignature = reinterpret_cast<PUCHAR>(strSignature.data());
    return BCryptVerifySignature(key.Get(), bRsaMethod ? &padding : nullptr, rcHash.data(),
                                 static_cast<ULONG>(rcHash.size()), pSignature,
                                 static_cast<ULONG>(strSignature.size()),
                                 bRsaMethod ? BCRYPT_PAD_PKCS1 : 0) == 0;
}

// The canonicalization a c14n element asks for: its InclusiveNamespaces' prefixes.
COccapC14nOptions OptionsOf(const COccapXmlNode* pMethod, const COccapXmlNode* pOmit) {
    COccapC14nOptions options;
    options.m_pOmit = pOmit;
    for (const COccapXmlNode* p : CReaderTree::ElementChildren(pMethod)) {
        const std::string strList = CReaderTree::Attr(p, "PrefixList").value_or("");
        std::size_t n = 0;
        while (n < strList.size()) {
            const std::size_t nEnd = strList.find_first_of(" \t\r\n", n);
            const std::string strPrefix = strList.substr(n, nEnd - n);
            if (!strPrefix.empty()) options.m_rcInclusivePrefixes.push_back(strPrefix);
            if (nEnd == std::string::npos) break;
            n = nEnd + 1;
        }
    }
    return options;
}

// Verifies the enveloped signature pSignature of pElement (whose ID is strId)
// with the pinned key and nothing else.
bool VerifySignature(const COccapXmlNode* pSignature, const COccapXmlNode* pElement,
                     const std::string& strId, const OccapSamlSystem::CSamlKey& key) {
    CSignatureParts<CReaderTree> shape;
    if (!ReadSignatureShape<CReaderTree>(pSignature, strId, shape)) return false;

    // The reference: the element, its signature left out, canonical.
    const std::string strDigestMethod = *CReaderTree::Attr(shape.m_pDigestMethod, "Algorithm");
    std::vector<unsigned char> rcDigest;
    std::string strExpected;
    if (!Hash(HashOf(strDigestMethod),
              OccapExcC14n(*pElement, OptionsOf(shape.m_pC14nTransform, pSignature)), rcDigest) ||
        !DecodeBase64(CReaderTree::WholeText(shape.m_pDigestValue), 64, strExpected) ||
        strExpected != std::string(rcDigest.begin(), rcDigest.end()))
        return false;

    std::string strSignature;
    if (!DecodeBase64(CReaderTree::WholeText(shape.m_pSignatureValue), 2048, strSignature) ||
        strSignature.empty())
        return false;
    return VerifyValue(
        key, *CReaderTree::Attr(shape.m_pSignatureMethod, "Algorithm"),
        OccapExcC14n(*shape.m_pSignedInfo, OptionsOf(shape.m_pCanonicalization, nullptr)),
        std::move(strSignature));
}

std::string VerifyDocument(const COccapXmlDocument& doc, const COccapSamlSettings& settings,
                           const OccapSamlSystem::CSamlKey& key, std::time_t tNow,
                           COccapSamlResult& result, std::string& strReason) {
    CDocSurvey<CReaderTree> survey;
    Survey(doc.m_pRoot, survey);
    CSignedParts<CReaderTree> parts;
    std::string strCode = FindSignedParts<CReaderTree>(doc.m_pRoot, survey, parts, strReason);
    if (!strCode.empty()) return strCode;
    if (parts.m_pResponseSignature && IsXmlIdAnywhere(doc.m_pRoot, parts.m_strResponseId))
        return Refuse(strReason, kInvalid, "signature: the Response's ID is not unique");
    if (parts.m_pAssertionSignature && IsXmlIdAnywhere(doc.m_pRoot, parts.m_strAssertionId))
        return Refuse(strReason, kInvalid, "signature: the assertion's ID is not unique");

    // Every signature present must hold; either one covers the assertion.
    if (parts.m_pResponseSignature &&
        !VerifySignature(parts.m_pResponseSignature, parts.m_pResponse, parts.m_strResponseId, key))
        return Refuse(strReason, kInvalid, "signature: the Response's does not verify");
    if (parts.m_pAssertionSignature &&
        !VerifySignature(parts.m_pAssertionSignature, parts.m_pAssertion, parts.m_strAssertionId,
                         key))
        return Refuse(strReason, kInvalid, "signature: the assertion's does not verify");
    return CheckSignedContent<CReaderTree>(parts, settings, tNow, result, strReason);
}

bool Parse(const std::string& strXml, COccapXmlDocument& doc) {
    COccapXmlLimits limits;
    limits.m_nMaxBytes = kMaxResponseBytes;
    std::string strError;
    return OccapXmlParse(strXml, doc, strError, limits) && doc.m_pRoot;
}

template <class F>
std::string ReadResponse(const std::string& strXml, F read) {
    COccapXmlDocument doc;
    if (!Parse(strXml, doc) || !CReaderTree::Is(doc.m_pRoot, kNsProtocol, "Response")) return kData;
    return read(doc.m_pRoot);
}

// ---------------------------------------------------------------------------
// The key.

struct CLocalFree {
    void operator()(void* p) const { LocalFree(p); }
};

// Only RSA keys large enough and EC keys can verify the signatures we accept.
std::shared_ptr<const OccapSamlSystem::CSamlKey> ImportKey(CERT_PUBLIC_KEY_INFO* pInfo) {
    const std::string strOid = pInfo->Algorithm.pszObjId ? pInfo->Algorithm.pszObjId : "";
    const bool bRsa = strOid == szOID_RSA_RSA;
    if (!bRsa && strOid != szOID_ECC_PUBLIC_KEY) return nullptr;
    BCRYPT_KEY_HANDLE hKey = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, pInfo, 0, nullptr, &hKey)) return nullptr;
    auto key = std::make_shared<const OccapSamlSystem::CSamlKey>(hKey, bRsa);
    if (bRsa) {
        // The modulus' length from the key's public blob (wine has no
        // BCRYPT_KEY_LENGTH property for keys).
        ULONG nBlob = 0;
        if (BCryptExportKey(hKey, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &nBlob, 0) != 0 ||
            nBlob < sizeof(BCRYPT_RSAKEY_BLOB))
            return nullptr;
        std::vector<UCHAR> rcBlob(nBlob);
        if (BCryptExportKey(hKey, nullptr, BCRYPT_RSAPUBLIC_BLOB, rcBlob.data(), nBlob, &nBlob,
                            0) != 0 ||
            reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(rcBlob.data())->BitLength <
                static_cast<ULONG>(kMinRsaBits))
            return nullptr;
    }
    return key;
}

}  // namespace

std::shared_ptr<const OccapSamlSystem::CSamlKey> OccapSamlSystem::LoadKey(
    const std::string& strCertKey) {
    std::string strDer;
    bool bPem = false;
    if (!CertKeyDer(strCertKey, strDer, bPem)) return nullptr;
    const BYTE* pDer = reinterpret_cast<const BYTE*>(strDer.data());
    const DWORD nDer = static_cast<DWORD>(strDer.size());
    // A certificate, or else a bare public key (SubjectPublicKeyInfo).
    if (PCCERT_CONTEXT pCert = CertCreateCertificateContext(X509_ASN_ENCODING, pDer, nDer)) {
        // Nothing after the certificate, as OpenSSL's reading requires.
        std::shared_ptr<const CSamlKey> key =
            pCert->cbCertEncoded == nDer ? ImportKey(&pCert->pCertInfo->SubjectPublicKeyInfo)
                                         : nullptr;
        CertFreeCertificateContext(pCert);
        return key;
    }
    CERT_PUBLIC_KEY_INFO* pInfo = nullptr;
    DWORD nInfo = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, pDer, nDer,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &pInfo, &nInfo))
        return nullptr;
    std::unique_ptr<void, CLocalFree> owner(pInfo);
    return ImportKey(pInfo);
}

std::string OccapSamlSystem::VerifyXml(const std::string& strXml,
                                       const COccapSamlSettings& settings, const CSamlKey& key,
                                       std::time_t tNow, COccapSamlResult& result,
                                       std::string& strReason) {
    COccapXmlDocument doc;
    if (!Parse(strXml, doc)) return Refuse(strReason, kData, "not well-formed XML, or a DOCTYPE");
    return VerifyDocument(doc, settings, key, tNow, result, strReason);
}

std::string OccapSamlSystem::ReadXmlInResponseTo(const std::string& strXml,
                                                 std::optional<std::string>& strTop) {
    return ReadResponse(strXml, [&](const COccapXmlNode* pResponse) {
        return ReadInResponseTo<CReaderTree>(pResponse, strTop);
    });
}

std::string OccapSamlSystem::ReadXmlAudiences(const std::string& strXml,
                                              std::set<std::string>& rcFound) {
    return ReadResponse(strXml, [&](const COccapXmlNode* pResponse) {
        ReadAudiences<CReaderTree>(pResponse, rcFound);
        return std::string();
    });
}
