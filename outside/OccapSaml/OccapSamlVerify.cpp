// Verification of a SAML 2.0 Response with libxml2 and libxmlsec1 (OpenSSL).
//
// libxmlsec1 checks a signature and nothing more: it knows neither SAML nor
// which element the application will read. Everything that ties the signature
// to the values we return is checked here: one assertion in the document, the
// signature a direct child of the element it signs, one reference to exactly
// that element's ID (registered as an ID on that element alone), only the
// enveloped and exclusive-c14n transforms, and the key pinned to the group's
// CertKey so that KeyInfo in the message is never consulted.
#include "OccapSaml.h"

#include "OccapSamlInternal.h"
#include "OccapSamlOpenSsl.h"
#include "OccapSamlRules.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <openssl/err.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>
#include <xmlsec/membuf.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>

using namespace OccapSamlInternal;
using namespace OccapSamlRules;

// The group's key, as OpenSSL holds it.
class OccapSamlSystem::CSamlKey {
public:
    explicit CSamlKey(CEvpPkeyPtr key) : m_key(std::move(key)) {}
    EVP_PKEY* Get() const { return m_key.get(); }

private:
    CEvpPkeyPtr m_key;
};

namespace {

// ---------------------------------------------------------------------------
// Libraries: initialised once per process, never shut down (other threads may
// still be verifying when the process ends).

std::once_flag g_onceInit;
bool g_bInitOk = false;

void QuietXmlSecError(const char*, int, const char*, const char*, const char*, int, const char*) {}

bool InitLibraries() {
    std::call_once(g_onceInit, [] {
        xmlInitParser();
        // Another copy of this static library in the process (inside a shared
        // library, say) may have done this already; a second xmlSecInit would
        // reset xmlsec's global lists under that copy's feet.
        if (!xmlSecPtrListIsValid(xmlSecTransformIdsGet()) && xmlSecInit() < 0) return;
        if (xmlSecCheckVersion() != 1) return;
        if (xmlSecTransformIdListFind(xmlSecTransformIdsGet(), xmlSecOpenSSLTransformRsaSha256Id) !=
            1) {
            if (xmlSecOpenSSLAppInit(nullptr) < 0) return;
            if (xmlSecOpenSSLInit() < 0) return;
        }
        // A refused response is an answer, not something to print on stderr.
        xmlSecErrorsDefaultCallbackEnableOutput(0);
        xmlSecErrorsSetCallback(QuietXmlSecError);
        g_bInitOk = true;
    });
    return g_bInitOk;
}

// libxml2 reports errors per thread; keep ours off the caller's handler.
void QuietXmlError(void*, xmlErrorPtr) {}

class CQuietXmlErrors {
public:
    CQuietXmlErrors() : m_pOld(xmlStructuredError), m_pOldContext(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, QuietXmlError);
    }
    ~CQuietXmlErrors() { xmlSetStructuredErrorFunc(m_pOldContext, m_pOld); }

private:
    xmlStructuredErrorFunc m_pOld;
    void* m_pOldContext;
};

// ---------------------------------------------------------------------------
// Small tree helpers.

struct CDocFree {
    void operator()(xmlDocPtr p) const { xmlFreeDoc(p); }
};
typedef std::unique_ptr<xmlDoc, CDocFree> CDocPtr;

struct CDSigCtxFree {
    void operator()(xmlSecDSigCtxPtr p) const { xmlSecDSigCtxDestroy(p); }
};

// libxml2's tree as the shared rules read it.
struct CLibxmlTree {
    typedef xmlNodePtr Node;

    static std::vector<Node> ElementChildren(Node pParent) {
        std::vector<Node> vcFound;
        for (xmlNodePtr p = pParent->children; p; p = p->next)
            if (p->type == XML_ELEMENT_NODE) vcFound.push_back(p);
        return vcFound;
    }
    static bool Is(Node pNode, const char* lpNs, const char* lpName) {
        return pNode && pNode->type == XML_ELEMENT_NODE && pNode->ns && pNode->ns->href &&
               std::strcmp((const char*)pNode->ns->href, lpNs) == 0 &&
               std::strcmp((const char*)pNode->name, lpName) == 0;
    }
    // An attribute without namespace, or nothing when absent.
    static std::optional<std::string> Attr(Node pNode, const char* lpName) {
        xmlChar* lpValue = xmlGetNoNsProp(pNode, BAD_CAST lpName);
        if (!lpValue) return std::nullopt;
        std::string strValue((const char*)lpValue);
        xmlFree(lpValue);
        return strValue;
    }
    // All the text of an element, over every child: text and CDATA sections
    // are joined, comments carry none. This is exactly the text that the
    // exclusive canonical form, and so the signature, covers.
    static std::string WholeText(Node pNode) {
        xmlChar* lpText = xmlNodeGetContent(pNode);
        if (!lpText) return std::string();
        std::string strText((const char*)lpText);
        xmlFree(lpText);
        return strText;
    }
    static Node Parent(Node pNode) { return pNode->parent; }
};

// ---------------------------------------------------------------------------
// Parsing: no DTD, no entities, no network. The parser is stopped at the first
// sign of a DOCTYPE, before any of its declarations is read.

struct CParseState {
    bool m_bDoctype = false;
};

void OnInternalSubset(void* pContext, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr pCtxt = static_cast<xmlParserCtxtPtr>(pContext);
    if (pCtxt->_private) static_cast<CParseState*>(pCtxt->_private)->m_bDoctype = true;
    xmlStopParser(pCtxt);
}

CDocPtr ParseXml(const std::string& strBytes) {
    xmlParserCtxtPtr pCtxt = xmlNewParserCtxt();
    if (!pCtxt) return nullptr;
    CParseState state;
    pCtxt->_private = &state;
    pCtxt->sax->internalSubset = OnInternalSubset;
    pCtxt->sax->externalSubset = nullptr;
    pCtxt->sax->resolveEntity = nullptr;
    CDocPtr doc(xmlCtxtReadMemory(pCtxt, strBytes.data(), (int)strBytes.size(), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const bool bWellFormed = pCtxt->wellFormed && pCtxt->errNo == XML_ERR_OK;
    xmlFreeParserCtxt(pCtxt);
    if (!doc || !bWellFormed || state.m_bDoctype || doc->intSubset || doc->extSubset)
        return nullptr;
    for (xmlNodePtr p = doc->children; p; p = p->next)
        if (p->type == XML_DTD_NODE) return nullptr;
    return doc;
}

void Survey(xmlNodePtr pNode, CDocSurvey<CLibxmlTree>& survey) {
    for (xmlNodePtr p = pNode; p; p = p->next) {
        if (p->type == XML_ENTITY_REF_NODE || p->type == XML_ENTITY_NODE ||
            p->type == XML_XINCLUDE_START) {
            survey.m_bForeign = true;
            continue;
        }
        if (p->type != XML_ELEMENT_NODE) continue;
        SurveyElement<CLibxmlTree>(p, survey);
        Survey(p->children, survey);
    }
}

// ---------------------------------------------------------------------------
// The signature.

bool RegisterId(xmlDocPtr pDoc, xmlNodePtr pElement, const std::string& strId) {
    xmlAttrPtr pAttr = xmlHasNsProp(pElement, BAD_CAST "ID", nullptr);
    if (!pAttr) return false;
    // Fails when the value is already an ID elsewhere (an xml:id, say).
    if (!xmlAddID(nullptr, pDoc, BAD_CAST strId.c_str(), pAttr)) return false;
    return xmlGetID(pDoc, BAD_CAST strId.c_str()) == pAttr;
}

bool IsAllowedChainTransform(xmlSecTransformId id) {
    return id == xmlSecTransformXPointerId || id == xmlSecTransformEnvelopedId ||
           id == xmlSecTransformExclC14NId || id == xmlSecOpenSSLTransformSha256Id ||
           id == xmlSecOpenSSLTransformSha384Id || id == xmlSecOpenSSLTransformSha512Id ||
           id == xmlSecTransformMemBufId;
}
// Verifies the enveloped signature pSignature of pElement (whose ID is strId)
// with pKey and nothing else.
bool VerifySignature(xmlNodePtr pSignature, const std::string& strId, EVP_PKEY* pKey) {
    CSignatureParts<CLibxmlTree> shape;
    if (!ReadSignatureShape<CLibxmlTree>(pSignature, strId, shape)) return false;

    std::unique_ptr<xmlSecDSigCtx, CDSigCtxFree> dsig(xmlSecDSigCtxCreate(nullptr));
    if (!dsig) return false;
    dsig->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
    dsig->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    const xmlSecTransformId rcReference[] = {
        xmlSecTransformEnvelopedId,     xmlSecTransformExclC14NId,
        xmlSecOpenSSLTransformSha256Id, xmlSecOpenSSLTransformSha384Id,
        xmlSecOpenSSLTransformSha512Id,
    };
    for (xmlSecTransformId id : rcReference)
        if (xmlSecDSigCtxEnableReferenceTransform(dsig.get(), id) < 0) return false;
    const xmlSecTransformId rcSignature[] = {
        xmlSecTransformExclC14NId,           xmlSecOpenSSLTransformRsaSha256Id,
        xmlSecOpenSSLTransformRsaSha384Id,   xmlSecOpenSSLTransformRsaSha512Id,
        xmlSecOpenSSLTransformEcdsaSha256Id, xmlSecOpenSSLTransformEcdsaSha384Id,
        xmlSecOpenSSLTransformEcdsaSha512Id,
    };
    for (xmlSecTransformId id : rcSignature)
        if (xmlSecDSigCtxEnableSignatureTransform(dsig.get(), id) < 0) return false;

    // The pinned key: with signKey set and no keys manager, KeyInfo is never read.
    if (EVP_PKEY_up_ref(pKey) != 1) return false;
    xmlSecKeyDataPtr pKeyData = xmlSecOpenSSLEvpKeyAdopt(pKey);
    if (!pKeyData) {
        EVP_PKEY_free(pKey);
        return false;
    }
    xmlSecKeyPtr pSecKey = xmlSecKeyCreate();
    if (!pSecKey || xmlSecKeySetValue(pSecKey, pKeyData) < 0) {
        if (pSecKey) xmlSecKeyDestroy(pSecKey);
        xmlSecKeyDataDestroy(pKeyData);
        return false;
    }
    dsig->signKey = pSecKey;  // owned by the context from here

    const int nResult = xmlSecDSigCtxVerify(dsig.get(), pSignature);
    ERR_clear_error();
    if (nResult < 0 || dsig->status != xmlSecDSigStatusSucceeded) return false;

    // Whatever was read, exactly one reference, to that ID, verified, through
    // no transform other than those we allow (no implicit inclusive c14n).
    if (xmlSecPtrListGetSize(&dsig->signedInfoReferences) != 1) return false;
    xmlSecDSigReferenceCtxPtr pRef =
        (xmlSecDSigReferenceCtxPtr)xmlSecPtrListGetItem(&dsig->signedInfoReferences, 0);
    if (!pRef || pRef->status != xmlSecDSigStatusSucceeded || !pRef->uri ||
        ("#" + strId) != (const char*)pRef->uri)
        return false;
    for (xmlSecTransformPtr p = pRef->transformCtx.first; p; p = p->next)
        if (!IsAllowedChainTransform(p->id)) return false;
    return true;
}

std::string VerifyDocument(xmlDocPtr pDoc, const COccapSamlSettings& settings, EVP_PKEY* pKey,
                           std::time_t tNow, COccapSamlResult& result, std::string& strReason) {
    CDocSurvey<CLibxmlTree> survey;
    Survey(pDoc->children, survey);
    CSignedParts<CLibxmlTree> parts;
    std::string strCode =
        FindSignedParts<CLibxmlTree>(xmlDocGetRootElement(pDoc), survey, parts, strReason);
    if (!strCode.empty()) return strCode;
    if (parts.m_pResponseSignature && !RegisterId(pDoc, parts.m_pResponse, parts.m_strResponseId))
        return Refuse(strReason, kInvalid, "signature: the Response's ID is not unique");
    if (parts.m_pAssertionSignature &&
        !RegisterId(pDoc, parts.m_pAssertion, parts.m_strAssertionId))
        return Refuse(strReason, kInvalid, "signature: the assertion's ID is not unique");

    // Every signature present must hold; either one covers the assertion.
    if (parts.m_pResponseSignature &&
        !VerifySignature(parts.m_pResponseSignature, parts.m_strResponseId, pKey))
        return Refuse(strReason, kInvalid, "signature: the Response's does not verify");
    if (parts.m_pAssertionSignature &&
        !VerifySignature(parts.m_pAssertionSignature, parts.m_strAssertionId, pKey))
        return Refuse(strReason, kInvalid, "signature: the assertion's does not verify");
    return CheckSignedContent<CLibxmlTree>(parts, settings, tNow, result, strReason);
}

// Parses a response as strictly as the verifier does, verifies nothing, and
// hands its Response element to read, whose code is returned.
template <class F>
std::string ReadResponse(const std::string& strXml, F read) {
    if (!InitLibraries()) return kInvalid;
    CQuietXmlErrors quiet;
    CDocPtr doc = ParseXml(strXml);
    if (!doc) return kData;
    xmlNodePtr pResponse = xmlDocGetRootElement(doc.get());
    if (!CLibxmlTree::Is(pResponse, kNsProtocol, "Response")) return kData;
    return read(pResponse);
}

}  // namespace

std::shared_ptr<const OccapSamlSystem::CSamlKey> OccapSamlSystem::LoadKey(
    const std::string& strCertKey) {
    CEvpPkeyPtr key = LoadPublicKey(strCertKey);
    if (!key) return nullptr;
    return std::make_shared<CSamlKey>(std::move(key));
}

std::string OccapSamlSystem::VerifyXml(const std::string& strXml,
                                       const COccapSamlSettings& settings, const CSamlKey& key,
                                       std::time_t tNow, COccapSamlResult& result,
                                       std::string& strReason) {
    if (!InitLibraries()) return Refuse(strReason, kInvalid, "the XML libraries cannot start");
    CQuietXmlErrors quiet;
    CDocPtr doc = ParseXml(strXml);
    if (!doc) return Refuse(strReason, kData, "not well-formed XML, or a DOCTYPE");
    return VerifyDocument(doc.get(), settings, key.Get(), tNow, result, strReason);
}

std::string OccapSamlSystem::ReadXmlInResponseTo(const std::string& strXml,
                                                 std::optional<std::string>& strTop) {
    return ReadResponse(strXml, [&](xmlNodePtr pResponse) {
        return ReadInResponseTo<CLibxmlTree>(pResponse, strTop);
    });
}

std::string OccapSamlSystem::ReadXmlAudiences(const std::string& strXml,
                                              std::set<std::string>& rcFound) {
    return ReadResponse(strXml, [&](xmlNodePtr pResponse) {
        ReadAudiences<CLibxmlTree>(pResponse, rcFound);
        return std::string();
    });
}
