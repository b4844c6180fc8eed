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

#include "OccapCalendar.h"
#include "OccapSamlInternal.h"

#include <cstdint>
#include <cstring>
#include <iterator>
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

namespace {

const char kData[] = "EOWCC_INVALID_SAML_RESPONSE_DATA";
const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";
const char kStatus[] = "EOWCC_INVALID_SAML_RESPONSE_STATUS";
const char kExpire[] = "EOWCC_INVALID_SAML_RESPONSE_EXPIRE";
const char kCertKey[] = "EOWCC_INVALID_CERTKEY_DATA";

const char kNsProtocol[] = "urn:oasis:names:tc:SAML:2.0:protocol";
const char kNsAssertion[] = "urn:oasis:names:tc:SAML:2.0:assertion";
const char kNsDsig[] = "http://www.w3.org/2000/09/xmldsig#";
const char kNsExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char kStatusSuccess[] = "urn:oasis:names:tc:SAML:2.0:status:Success";
const char kBearer[] = "urn:oasis:names:tc:SAML:2.0:cm:bearer";
const char kEntityFormat[] = "urn:oasis:names:tc:SAML:2.0:nameid-format:entity";
const char kUriEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char kUriExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";

// Responses are small; anything larger is not one we want to parse.
const std::size_t kMaxResponseBytes = std::size_t{1024} * 1024;

// SHA-1 is no longer trusted for signatures.
const char* const kSignMethods[] = {
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384",
    "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384",
    "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512",
};
const char* const kDigestMethods[] = {
    "http://www.w3.org/2001/04/xmlenc#sha256",
    "http://www.w3.org/2001/04/xmldsig-more#sha384",
    "http://www.w3.org/2001/04/xmlenc#sha512",
};

// A refusal: the code the caller answers with, and why, for the operator.
std::string Refuse(std::string& strReason, const char* lpCode, const char* lpReason) {
    strReason = lpReason;
    return lpCode;
}

// The public form of an internal code text ("" for success).
COccapSamlStatus StatusOf(const std::string& strCode) {
    return strCode.empty() ? COccapSamlStatus() : COccapSamlStatus::Refusal(strCode);
}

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

bool Is(const xmlNode* pNode, const char* lpNs, const char* lpName) {
    return pNode && pNode->type == XML_ELEMENT_NODE && pNode->ns && pNode->ns->href &&
           std::strcmp((const char*)pNode->ns->href, lpNs) == 0 &&
           std::strcmp((const char*)pNode->name, lpName) == 0;
}

std::vector<xmlNodePtr> Children(const xmlNode* pParent, const char* lpNs, const char* lpName) {
    std::vector<xmlNodePtr> vcFound;
    for (xmlNodePtr p = pParent->children; p; p = p->next)
        if (Is(p, lpNs, lpName)) vcFound.push_back(p);
    return vcFound;
}

std::vector<xmlNodePtr> ElementChildren(const xmlNode* pParent) {
    std::vector<xmlNodePtr> vcFound;
    for (xmlNodePtr p = pParent->children; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE) vcFound.push_back(p);
    return vcFound;
}

// The one child of that name, or null when there is none or more than one.
xmlNodePtr OnlyChild(const xmlNode* pParent, const char* lpNs, const char* lpName) {
    std::vector<xmlNodePtr> vc = Children(pParent, lpNs, lpName);
    return vc.size() == 1 ? vc[0] : nullptr;
}

// An attribute without namespace, or nothing when absent.
std::optional<std::string> Attr(const xmlNode* pNode, const char* lpName) {
    xmlChar* lpValue = xmlGetNoNsProp(pNode, BAD_CAST lpName);
    if (!lpValue) return std::nullopt;
    std::string strValue((const char*)lpValue);
    xmlFree(lpValue);
    return strValue;
}

// All the text of an element, over every child: text and CDATA sections are
// joined, comments carry none. This is exactly the text that the exclusive
// canonical form, and so the signature, covers.
std::string WholeText(const xmlNode* pNode) {
    xmlChar* lpText = xmlNodeGetContent(pNode);
    if (!lpText) return std::string();
    std::string strText((const char*)lpText);
    xmlFree(lpText);
    return strText;
}

bool HasElementChild(const xmlNode* pNode) {
    for (xmlNodePtr p = pNode->children; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE) return true;
    return false;
}

// xs:ID is an NCName; we take its ASCII form, which is what identity providers
// emit. Anything else (quotes, parentheses) could change what "#" + ID means.
bool IsSimpleId(const std::string& strId) {
    if (strId.empty() || strId.size() > 256) return false;
    for (std::size_t i = 0; i < strId.size(); ++i) {
        const char c = strId[i];
        const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool bOther = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!bLetter && (i == 0 || !bOther)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// xs:dateTime -> time_t (UTC). A missing zone counts as UTC; fractions of a
// second are dropped.

bool ParseDateTime(const std::string& strText, std::time_t& tValue) {
    const char* p = strText.c_str();
    auto digits = [&p](int nCount, int& nValue) {
        nValue = 0;
        for (int i = 0; i < nCount; ++i, ++p) {
            if (*p < '0' || *p > '9') return false;
            nValue = nValue * 10 + (*p - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(4, y) || *p++ != '-' || !digits(2, mo) || *p++ != '-' || !digits(2, d) ||
        *p++ != 'T' || !digits(2, h) || *p++ != ':' || !digits(2, mi) || *p++ != ':' ||
        !digits(2, s))
        return false;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    int nOffset = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int nSign = *p++ == '-' ? -1 : 1;
        int oh, om;
        if (!digits(2, oh) || *p++ != ':' || !digits(2, om) || oh > 14 || om > 59) return false;
        nOffset = nSign * (oh * 3600 + om * 60);
    }
    if (*p != '\0') return false;
    if (y < 1970 || !occap_calendar::IsDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    tValue = (std::time_t)(occap_calendar::UtcToEpoch(y, mo, d, h, mi, s) - nOffset);
    return true;
}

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

// Walks the whole tree: every Assertion and Signature wherever it hides, and
// any node kind that has no business in a response.
struct CDocSurvey {
    std::vector<xmlNodePtr> m_vcAssertions;
    std::vector<xmlNodePtr> m_vcSignatures;
    bool m_bForeign = false;  // encrypted assertions, entity references
};

void Survey(xmlNodePtr pNode, CDocSurvey& survey) {
    for (xmlNodePtr p = pNode; p; p = p->next) {
        if (p->type == XML_ENTITY_REF_NODE || p->type == XML_ENTITY_NODE ||
            p->type == XML_XINCLUDE_START) {
            survey.m_bForeign = true;
            continue;
        }
        if (p->type != XML_ELEMENT_NODE) continue;
        if (Is(p, kNsAssertion, "Assertion")) survey.m_vcAssertions.push_back(p);
        if (Is(p, kNsAssertion, "EncryptedAssertion")) survey.m_bForeign = true;
        if (Is(p, kNsDsig, "Signature")) survey.m_vcSignatures.push_back(p);
        Survey(p->children, survey);
    }
}

// ---------------------------------------------------------------------------
// The signature.

bool IsOneOf(const std::optional<std::string>& strValue, const char* const* rcList,
             std::size_t nCount) {
    if (!strValue) return false;
    for (std::size_t i = 0; i < nCount; ++i)
        if (*strValue == rcList[i]) return true;
    return false;
}

// Only an ec:InclusiveNamespaces child is meaningful under exclusive c14n.
bool IsPlainExcC14n(const xmlNode* pNode) {
    if (Attr(pNode, "Algorithm") != std::string(kUriExcC14n)) return false;
    for (const xmlNode* p : ElementChildren(pNode))
        if (!Is(p, kNsExcC14n, "InclusiveNamespaces")) return false;
    return true;
}

// The shape of ds:Signature that we accept, checked before libxmlsec1 reads it:
// SignedInfo (exclusive c14n, an allowed method, exactly one Reference to
// "#" + strId with exactly the enveloped and exclusive-c14n transforms),
// SignatureValue and an optional KeyInfo, which is ignored. No Object, so no
// Manifest either.
bool IsAcceptedSignatureShape(const xmlNode* pSignature, const std::string& strId) {
    std::vector<xmlNodePtr> vcParts = ElementChildren(pSignature);
    if (vcParts.size() < 2 || vcParts.size() > 3) return false;
    if (!Is(vcParts[0], kNsDsig, "SignedInfo") || !Is(vcParts[1], kNsDsig, "SignatureValue"))
        return false;
    if (vcParts.size() == 3 && !Is(vcParts[2], kNsDsig, "KeyInfo")) return false;

    std::vector<xmlNodePtr> vcInfo = ElementChildren(vcParts[0]);
    if (vcInfo.size() != 3 || !Is(vcInfo[0], kNsDsig, "CanonicalizationMethod") ||
        !IsPlainExcC14n(vcInfo[0]) || !Is(vcInfo[1], kNsDsig, "SignatureMethod") ||
        !IsOneOf(Attr(vcInfo[1], "Algorithm"), kSignMethods, std::size(kSignMethods)) ||
        HasElementChild(vcInfo[1]) || !Is(vcInfo[2], kNsDsig, "Reference"))
        return false;

    const xmlNode* pReference = vcInfo[2];
    if (Attr(pReference, "URI") != "#" + strId) return false;
    std::vector<xmlNodePtr> vcRef = ElementChildren(pReference);
    if (vcRef.size() != 3 || !Is(vcRef[0], kNsDsig, "Transforms") ||
        !Is(vcRef[1], kNsDsig, "DigestMethod") ||
        !IsOneOf(Attr(vcRef[1], "Algorithm"), kDigestMethods, std::size(kDigestMethods)) ||
        HasElementChild(vcRef[1]) || !Is(vcRef[2], kNsDsig, "DigestValue"))
        return false;

    std::vector<xmlNodePtr> vcTransforms = ElementChildren(vcRef[0]);
    if (vcTransforms.size() != 2 || !Is(vcTransforms[0], kNsDsig, "Transform") ||
        Attr(vcTransforms[0], "Algorithm") != std::string(kUriEnveloped) ||
        HasElementChild(vcTransforms[0]) || !Is(vcTransforms[1], kNsDsig, "Transform") ||
        !IsPlainExcC14n(vcTransforms[1]))
        return false;
    return true;
}

// Makes the element's ID attribute the only thing "#" + ID can resolve to.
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
    if (!IsAcceptedSignatureShape(pSignature, strId)) return false;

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

// ---------------------------------------------------------------------------
// The assertion's content.

bool IsEntityIssuer(const xmlNode* pIssuer, const std::string& strIssuer) {
    if (HasElementChild(pIssuer) || WholeText(pIssuer) != strIssuer) return false;
    std::optional<std::string> strFormat = Attr(pIssuer, "Format");
    return !strFormat || *strFormat == kEntityFormat;
}

// The assertion consumer URLs we answer at: the old single setting and the list.
bool HasRecipients(const COccapSamlSettings& settings) {
    return !settings.m_strRecipient.empty() || !settings.m_rcRecipients.empty();
}

bool IsOurRecipient(const COccapSamlSettings& settings, const std::string& strUrl) {
    if (!settings.m_strRecipient.empty() && strUrl == settings.m_strRecipient) return true;
    for (const std::string& s : settings.m_rcRecipients)
        if (!s.empty() && strUrl == s) return true;
    return false;
}

std::string CheckConditions(const xmlNode* pAssertion, const COccapSamlSettings& settings,
                            std::time_t tNow, std::optional<std::time_t>& tNotOnOrAfter,
                            std::string& strReason) {
    const xmlNode* pConditions = OnlyChild(pAssertion, kNsAssertion, "Conditions");
    if (!pConditions) return Refuse(strReason, kInvalid, "the assertion has no Conditions");

    // Every AudienceRestriction must name us; a condition we do not know
    // makes the assertion unusable.
    int nRestrictions = 0;
    for (const xmlNode* p : ElementChildren(pConditions)) {
        if (Is(p, kNsAssertion, "AudienceRestriction")) {
            ++nRestrictions;
            bool bNamed = false;
            for (const xmlNode* pAudience : ElementChildren(p)) {
                if (!Is(pAudience, kNsAssertion, "Audience") || HasElementChild(pAudience))
                    return Refuse(strReason, kInvalid, "malformed AudienceRestriction");
                if (WholeText(pAudience) == settings.m_strAudience) bNamed = true;
            }
            if (!bNamed) return Refuse(strReason, kInvalid, "wrong audience: not our entity id");
        } else if (!Is(p, kNsAssertion, "OneTimeUse") && !Is(p, kNsAssertion, "ProxyRestriction")) {
            return Refuse(strReason, kInvalid, "an unknown condition");
        }
    }
    if (nRestrictions == 0) return Refuse(strReason, kInvalid, "wrong audience: none named");

    const std::time_t nSkew = settings.m_nClockSkewSeconds > 0 ? settings.m_nClockSkewSeconds : 0;
    if (std::optional<std::string> str = Attr(pConditions, "NotBefore")) {
        std::time_t t;
        if (!ParseDateTime(*str, t)) return Refuse(strReason, kInvalid, "malformed NotBefore");
        if (tNow + nSkew < t) return Refuse(strReason, kExpire, "not yet valid (NotBefore)");
    }
    if (std::optional<std::string> str = Attr(pConditions, "NotOnOrAfter")) {
        std::time_t t;
        if (!ParseDateTime(*str, t)) return Refuse(strReason, kInvalid, "malformed NotOnOrAfter");
        if (tNow - nSkew >= t) return Refuse(strReason, kExpire, "expired (NotOnOrAfter)");
        tNotOnOrAfter = t;
    }
    return "";
}

// At least one bearer confirmation must hold: within its NotOnOrAfter (which it
// must have) and, when we know our URL, for us.
std::string CheckSubjectConfirmation(const xmlNode* pSubject, const COccapSamlSettings& settings,
                                     std::time_t tNow, std::time_t& tNotOnOrAfter,
                                     std::string& strReason) {
    const std::time_t nSkew = settings.m_nClockSkewSeconds > 0 ? settings.m_nClockSkewSeconds : 0;
    bool bExpired = false, bOtherRecipient = false, bNoRecipient = false;
    for (const xmlNode* p : Children(pSubject, kNsAssertion, "SubjectConfirmation")) {
        if (Attr(p, "Method") != std::string(kBearer)) continue;
        const xmlNode* pData = OnlyChild(p, kNsAssertion, "SubjectConfirmationData");
        if (!pData) continue;
        std::optional<std::string> strEnd = Attr(pData, "NotOnOrAfter");
        std::time_t tEnd;
        if (!strEnd || !ParseDateTime(*strEnd, tEnd)) continue;
        if (HasRecipients(settings)) {
            // The bearer profile requires Recipient: without it nothing ties
            // the assertion to this service's ACS URL.
            std::optional<std::string> strRecipient = Attr(pData, "Recipient");
            if (!strRecipient) {
                bNoRecipient = true;
                continue;
            }
            if (!IsOurRecipient(settings, *strRecipient)) {
                bOtherRecipient = true;
                continue;
            }
        }
        if (std::optional<std::string> strStart = Attr(pData, "NotBefore")) {
            std::time_t tStart;
            if (!ParseDateTime(*strStart, tStart)) continue;
            if (tNow + nSkew < tStart) {
                bExpired = true;
                continue;
            }
        }
        if (tNow - nSkew >= tEnd) {
            bExpired = true;
            continue;
        }
        tNotOnOrAfter = tEnd;
        return "";
    }
    if (bExpired)
        return Refuse(strReason, kExpire, "expired (SubjectConfirmationData NotOnOrAfter)");
    return Refuse(strReason, kInvalid,
                  bOtherRecipient ? "wrong recipient: not one of our ACS URLs"
                  : bNoRecipient  ? "no Recipient in the bearer SubjectConfirmationData"
                                  : "no usable bearer SubjectConfirmation");
}

std::string VerifyDocument(xmlDocPtr pDoc, const COccapSamlSettings& settings, EVP_PKEY* pKey,
                           std::time_t tNow, COccapSamlResult& result, std::string& strReason) {
    xmlNodePtr pResponse = xmlDocGetRootElement(pDoc);
    if (!Is(pResponse, kNsProtocol, "Response"))
        return Refuse(strReason, kData, "the root element is not samlp:Response");

    // A failed status is final whoever wrote it; an error response carries no
    // assertion and often no signature.
    const xmlNode* pStatus = OnlyChild(pResponse, kNsProtocol, "Status");
    const xmlNode* pStatusCode = pStatus ? OnlyChild(pStatus, kNsProtocol, "StatusCode") : nullptr;
    if (!pStatusCode || Attr(pStatusCode, "Value") != std::string(kStatusSuccess))
        return Refuse(strReason, kStatus, "the status is not Success");

    if (Attr(pResponse, "Version") != std::string("2.0"))
        return Refuse(strReason, kInvalid, "the Response is not SAML 2.0");

    // Exactly one assertion in the whole document, a child of the Response;
    // signatures only as direct children of the Response or of that assertion.
    CDocSurvey survey;
    Survey(pDoc->children, survey);
    if (survey.m_bForeign)
        return Refuse(strReason, kInvalid, "an encrypted assertion or an entity reference");
    if (survey.m_vcAssertions.size() != 1)
        return Refuse(strReason, kInvalid, "not exactly one assertion");
    xmlNodePtr pAssertion = survey.m_vcAssertions[0];
    if (pAssertion->parent != pResponse)
        return Refuse(strReason, kInvalid, "the assertion is not a child of the Response");
    if (Attr(pAssertion, "Version") != std::string("2.0"))
        return Refuse(strReason, kInvalid, "the assertion is not SAML 2.0");
    xmlNodePtr pResponseSignature = nullptr, pAssertionSignature = nullptr;
    for (xmlNodePtr p : survey.m_vcSignatures) {
        xmlNodePtr* ppSlot = p->parent == pResponse    ? &pResponseSignature
                             : p->parent == pAssertion ? &pAssertionSignature
                                                       : nullptr;
        if (!ppSlot || *ppSlot) return Refuse(strReason, kInvalid, "signature: misplaced");
        *ppSlot = p;
    }
    if (!pResponseSignature && !pAssertionSignature)
        return Refuse(strReason, kInvalid, "signature: none");

    std::optional<std::string> strAssertionId = Attr(pAssertion, "ID");
    if (!strAssertionId || !IsSimpleId(*strAssertionId))
        return Refuse(strReason, kInvalid, "the assertion's ID is missing or malformed");
    std::optional<std::string> strResponseId = Attr(pResponse, "ID");
    if (pResponseSignature) {
        if (!strResponseId || !IsSimpleId(*strResponseId) || *strResponseId == *strAssertionId)
            return Refuse(strReason, kInvalid, "the Response's ID is missing or malformed");
        if (!RegisterId(pDoc, pResponse, *strResponseId))
            return Refuse(strReason, kInvalid, "signature: the Response's ID is not unique");
    }
    if (pAssertionSignature && !RegisterId(pDoc, pAssertion, *strAssertionId))
        return Refuse(strReason, kInvalid, "signature: the assertion's ID is not unique");

    // Every signature present must hold; either one covers the assertion.
    if (pResponseSignature && !VerifySignature(pResponseSignature, *strResponseId, pKey))
        return Refuse(strReason, kInvalid, "signature: the Response's does not verify");
    if (pAssertionSignature && !VerifySignature(pAssertionSignature, *strAssertionId, pKey))
        return Refuse(strReason, kInvalid, "signature: the assertion's does not verify");

    // From here on every value comes from inside the assertion, which lies in
    // the signed element in both cases; the Response's own Issuer and
    // Destination, signed or not, may only agree.
    if (settings.m_strIssuer.empty() || settings.m_strAudience.empty())
        return Refuse(strReason, kInvalid, "no issuer or entity id configured");
    const xmlNode* pIssuer = OnlyChild(pAssertion, kNsAssertion, "Issuer");
    if (!pIssuer || !IsEntityIssuer(pIssuer, settings.m_strIssuer))
        return Refuse(strReason, kInvalid, "wrong issuer (assertion)");
    std::vector<xmlNodePtr> vcResponseIssuer = Children(pResponse, kNsAssertion, "Issuer");
    if (vcResponseIssuer.size() > 1 || (vcResponseIssuer.size() == 1 &&
                                        !IsEntityIssuer(vcResponseIssuer[0], settings.m_strIssuer)))
        return Refuse(strReason, kInvalid, "wrong issuer (Response)");
    if (HasRecipients(settings)) {
        std::optional<std::string> strDestination = Attr(pResponse, "Destination");
        if (strDestination && !IsOurRecipient(settings, *strDestination))
            return Refuse(strReason, kInvalid, "wrong recipient: Destination is not our ACS URL");
    }

    const xmlNode* pSubject = OnlyChild(pAssertion, kNsAssertion, "Subject");
    if (!pSubject) return Refuse(strReason, kInvalid, "the assertion has no Subject");
    const xmlNode* pNameId = OnlyChild(pSubject, kNsAssertion, "NameID");
    if (!pNameId || HasElementChild(pNameId))
        return Refuse(strReason, kInvalid, "the Subject has no single plain NameID");
    if (Children(pAssertion, kNsAssertion, "AuthnStatement").empty())
        return Refuse(strReason, kInvalid, "the assertion has no AuthnStatement");

    std::optional<std::time_t> tConditionsEnd;
    std::string strCode = CheckConditions(pAssertion, settings, tNow, tConditionsEnd, strReason);
    if (!strCode.empty()) return strCode;
    std::time_t tConfirmationEnd = 0;
    strCode = CheckSubjectConfirmation(pSubject, settings, tNow, tConfirmationEnd, strReason);
    if (!strCode.empty()) return strCode;

    std::string strNameId = WholeText(pNameId);
    if (!OccapCheckSamlNameId(strNameId).Ok())
        return Refuse(strReason, kInvalid, "the NameID is not a valid IdP name id");

    result.m_strNameId = std::move(strNameId);
    result.m_strAssertionId = *strAssertionId;
    result.m_strIssuer = settings.m_strIssuer;
    result.m_tNotOnOrAfter =
        tConditionsEnd && *tConditionsEnd < tConfirmationEnd ? *tConditionsEnd : tConfirmationEnd;
    return "";
}

std::string VerifyWithReason(const std::string& strBase64Response,
                             const COccapSamlSettings& settings, std::time_t tNow,
                             COccapSamlResult& result, COccapSamlReplayCache* pReplayCache,
                             std::string& strReason) {
    try {
        CEvpPkeyPtr key = LoadPublicKey(settings.m_strCertificatePem);
        if (!key) return Refuse(strReason, kCertKey, "the group's CertKey is not a usable key");

        std::string strXml;
        if (!DecodeBase64(strBase64Response, kMaxResponseBytes, strXml) || strXml.empty())
            return Refuse(strReason, kData, "not Base64, empty or too large");
        if (!InitLibraries()) return Refuse(strReason, kInvalid, "the XML libraries cannot start");

        CQuietXmlErrors quiet;
        CDocPtr doc = ParseXml(strXml);
        if (!doc) return Refuse(strReason, kData, "not well-formed XML, or a DOCTYPE");

        COccapSamlResult verified;
        std::string strCode =
            VerifyDocument(doc.get(), settings, key.get(), tNow, verified, strReason);
        if (!strCode.empty()) return strCode;

        // Last, so that a refused response never uses up an id.
        const std::time_t nSkew =
            settings.m_nClockSkewSeconds > 0 ? settings.m_nClockSkewSeconds : 0;
        if (pReplayCache && !pReplayCache->Remember(verified.m_strIssuer, verified.m_strAssertionId,
                                                    verified.m_tNotOnOrAfter + nSkew, tNow))
            return Refuse(strReason, kInvalid,
                          "replayed: the assertion id was already used (or the replay cache is "
                          "full)");
        result = std::move(verified);
        return "";
    } catch (...) {
        // Out of memory and the like: refuse, never let it cross.
        return Refuse(strReason, kInvalid, "an internal failure");
    }
}

}  // namespace

COccapSamlStatus OccapVerifySamlResponse(const std::string& strBase64Response,
                                         const COccapSamlSettings& settings, std::time_t tNow,
                                         COccapSamlResult& result,
                                         COccapSamlReplayCache* pReplayCache,
                                         std::string* pstrReason) {
    result = COccapSamlResult();
    std::string strReason;
    std::string strCode =
        VerifyWithReason(strBase64Response, settings, tNow, result, pReplayCache, strReason);
    if (pstrReason) *pstrReason = strCode.empty() ? std::string() : strReason;
    return StatusOf(strCode);
}

namespace {

// Parses a response as strictly as the verifier does, verifies nothing, and
// hands its Response element to read, whose code is returned.
template <class F>
std::string ReadUnverified(const std::string& strBase64Response, F read) {
    try {
        std::string strXml;
        if (!DecodeBase64(strBase64Response, kMaxResponseBytes, strXml) || strXml.empty())
            return kData;
        if (!InitLibraries()) return kInvalid;
        CQuietXmlErrors quiet;
        CDocPtr doc = ParseXml(strXml);
        if (!doc) return kData;
        xmlNodePtr pResponse = xmlDocGetRootElement(doc.get());
        if (!Is(pResponse, kNsProtocol, "Response")) return kData;
        return read(pResponse);
    } catch (...) {
        return kInvalid;
    }
}

}  // namespace

COccapSamlStatus OccapReadSamlInResponseTo(const std::string& strBase64Response,
                                           std::string& strInResponseTo) {
    strInResponseTo.clear();
    std::optional<std::string> strTop;
    std::string strCode = ReadUnverified(strBase64Response, [&](xmlNodePtr pResponse) {
        strTop = Attr(pResponse, "InResponseTo");
        // The bearer confirmations may repeat it; none may name another request.
        for (xmlNodePtr pAssertion : Children(pResponse, kNsAssertion, "Assertion")) {
            for (xmlNodePtr pSubject : Children(pAssertion, kNsAssertion, "Subject")) {
                for (xmlNodePtr pConf : Children(pSubject, kNsAssertion, "SubjectConfirmation")) {
                    for (xmlNodePtr pData :
                         Children(pConf, kNsAssertion, "SubjectConfirmationData")) {
                        std::optional<std::string> str = Attr(pData, "InResponseTo");
                        if (!str) continue;
                        if (strTop && *str != *strTop) return std::string(kInvalid);
                        if (!strTop) strTop = str;
                    }
                }
            }
        }
        return std::string();
    });
    if (strCode.empty() && strTop) strInResponseTo = *strTop;
    return StatusOf(strCode);
}

COccapSamlStatus OccapReadSamlAudiences(const std::string& strBase64Response,
                                        std::vector<std::string>& rcAudiences) {
    rcAudiences.clear();
    std::set<std::string> rcFound;
    std::string strCode = ReadUnverified(strBase64Response, [&](xmlNodePtr pResponse) {
        // Exactly where the verifier looks: the Response's assertions, their
        // Conditions, and the audiences of each restriction.
        for (xmlNodePtr pAssertion : Children(pResponse, kNsAssertion, "Assertion"))
            for (xmlNodePtr pConditions : Children(pAssertion, kNsAssertion, "Conditions"))
                for (xmlNodePtr pRestriction :
                     Children(pConditions, kNsAssertion, "AudienceRestriction"))
                    for (xmlNodePtr pAudience : Children(pRestriction, kNsAssertion, "Audience"))
                        rcFound.insert(WholeText(pAudience));
        return std::string();
    });
    if (strCode.empty()) rcAudiences.assign(rcFound.begin(), rcFound.end());
    return StatusOf(strCode);
}
