// The checks of a SAML response that do not depend on the XML library or the
// cryptography: which element a signature may sign and how, and what the signed
// assertion must say (issuer, audience, recipient, validity, NameID). Written
// once over a tree of either kind, so that the verifier on libxml2 + xmlsec1
// (Linux) and the one on our own reader + CNG (Windows) refuse alike.
//
// A Tree names its node type and answers:
//   typedef ... Node;  // a pointer, null for none
//   static std::vector<Node> ElementChildren(Node);
//   static bool Is(Node, const char* lpNs, const char* lpName);  // false for null
//   static std::optional<std::string> Attr(Node, const char* lpName);  // no namespace
//   static std::string WholeText(Node);  // text and CDATA joined, comments none
//   static Node Parent(Node);
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OccapSaml.h"

namespace OccapSamlRules {

extern const char kData[];
extern const char kInvalid[];
extern const char kStatus[];
extern const char kExpire[];
extern const char kCertKey[];

extern const char kNsProtocol[];
extern const char kNsAssertion[];
extern const char kNsDsig[];
extern const char kNsExcC14n[];

// Responses are small; anything larger is not one we want to parse.
constexpr std::size_t kMaxResponseBytes = std::size_t{1024} * 1024;

// The signature and digest methods we trust (no SHA-1), by their URIs.
bool IsSignatureMethod(const std::string& strUri);
bool IsDigestMethod(const std::string& strUri);
extern const char kUriEnveloped[];
extern const char kUriExcC14n[];

// A refusal: the code the caller answers with, and why, for the operator.
std::string Refuse(std::string& strReason, const char* lpCode, const char* lpReason);
// The public form of an internal code text ("" for success).
COccapSamlStatus StatusOf(const std::string& strCode);

// xs:dateTime -> time_t (UTC). A missing zone counts as UTC; fractions of a
// second are dropped.
[[nodiscard]] bool ParseDateTime(const std::string& strText, std::time_t& tValue);
// xs:ID in the ASCII form identity providers emit; anything else (quotes,
// parentheses) could change what "#" + ID means.
bool IsSimpleId(const std::string& strId);
// The assertion consumer URLs we answer at: the single setting and the list.
bool HasRecipients(const COccapSamlSettings& settings);
bool IsOurRecipient(const COccapSamlSettings& settings, const std::string& strUrl);
inline std::time_t SkewOf(const COccapSamlSettings& settings) {
    return settings.m_nClockSkewSeconds > 0 ? settings.m_nClockSkewSeconds : 0;
}

template <class Tree>
std::vector<typename Tree::Node> Children(typename Tree::Node pParent, const char* lpNs,
                                          const char* lpName) {
    std::vector<typename Tree::Node> vcFound;
    for (typename Tree::Node p : Tree::ElementChildren(pParent))
        if (Tree::Is(p, lpNs, lpName)) vcFound.push_back(p);
    return vcFound;
}

// The one child of that name, or null when there is none or more than one.
template <class Tree>
typename Tree::Node OnlyChild(typename Tree::Node pParent, const char* lpNs, const char* lpName) {
    std::vector<typename Tree::Node> vc = Children<Tree>(pParent, lpNs, lpName);
    return vc.size() == 1 ? vc[0] : nullptr;
}

template <class Tree>
bool HasElementChild(typename Tree::Node pNode) {
    return !Tree::ElementChildren(pNode).empty();
}

// Only an ec:InclusiveNamespaces child is meaningful under exclusive c14n.
template <class Tree>
bool IsPlainExcC14n(typename Tree::Node pNode) {
    if (Tree::Attr(pNode, "Algorithm") != std::string(kUriExcC14n)) return false;
    for (typename Tree::Node p : Tree::ElementChildren(pNode))
        if (!Tree::Is(p, kNsExcC14n, "InclusiveNamespaces")) return false;
    return true;
}

template <class Tree>
bool HasAlgorithm(typename Tree::Node pNode, bool (*isAllowed)(const std::string&)) {
    std::optional<std::string> strUri = Tree::Attr(pNode, "Algorithm");
    return strUri && isAllowed(*strUri) && !HasElementChild<Tree>(pNode);
}

// The parts of a ds:Signature of the shape we accept.
template <class Tree>
struct CSignatureParts {
    typename Tree::Node m_pSignedInfo = nullptr;
    typename Tree::Node m_pCanonicalization = nullptr;  // of SignedInfo
    typename Tree::Node m_pSignatureMethod = nullptr;
    typename Tree::Node m_pSignatureValue = nullptr;
    typename Tree::Node m_pC14nTransform = nullptr;  // of the reference
    typename Tree::Node m_pDigestMethod = nullptr;
    typename Tree::Node m_pDigestValue = nullptr;
};

// The shape of ds:Signature that we accept, checked before any cryptography:
// SignedInfo (exclusive c14n, an allowed method, exactly one Reference to
// "#" + strId with exactly the enveloped and exclusive-c14n transforms),
// SignatureValue and an optional KeyInfo, which is ignored. No Object, so no
// Manifest either.
template <class Tree>
bool ReadSignatureShape(typename Tree::Node pSignature, const std::string& strId,
                        CSignatureParts<Tree>& parts) {
    auto vcParts = Tree::ElementChildren(pSignature);
    if (vcParts.size() < 2 || vcParts.size() > 3) return false;
    if (!Tree::Is(vcParts[0], kNsDsig, "SignedInfo") ||
        !Tree::Is(vcParts[1], kNsDsig, "SignatureValue"))
        return false;
    if (vcParts.size() == 3 && !Tree::Is(vcParts[2], kNsDsig, "KeyInfo")) return false;

    auto vcInfo = Tree::ElementChildren(vcParts[0]);
    if (vcInfo.size() != 3 || !Tree::Is(vcInfo[0], kNsDsig, "CanonicalizationMethod") ||
        !IsPlainExcC14n<Tree>(vcInfo[0]) || !Tree::Is(vcInfo[1], kNsDsig, "SignatureMethod") ||
        !HasAlgorithm<Tree>(vcInfo[1], IsSignatureMethod) ||
        !Tree::Is(vcInfo[2], kNsDsig, "Reference"))
        return false;

    typename Tree::Node pReference = vcInfo[2];
    if (Tree::Attr(pReference, "URI") != "#" + strId) return false;
    auto vcRef = Tree::ElementChildren(pReference);
    if (vcRef.size() != 3 || !Tree::Is(vcRef[0], kNsDsig, "Transforms") ||
        !Tree::Is(vcRef[1], kNsDsig, "DigestMethod") ||
        !HasAlgorithm<Tree>(vcRef[1], IsDigestMethod) ||
        !Tree::Is(vcRef[2], kNsDsig, "DigestValue"))
        return false;

    auto vcTransforms = Tree::ElementChildren(vcRef[0]);
    if (vcTransforms.size() != 2 || !Tree::Is(vcTransforms[0], kNsDsig, "Transform") ||
        Tree::Attr(vcTransforms[0], "Algorithm") != std::string(kUriEnveloped) ||
        HasElementChild<Tree>(vcTransforms[0]) ||
        !Tree::Is(vcTransforms[1], kNsDsig, "Transform") || !IsPlainExcC14n<Tree>(vcTransforms[1]))
        return false;
    parts = {vcParts[0], vcInfo[0], vcInfo[1], vcParts[1], vcTransforms[1], vcRef[1], vcRef[2]};
    return true;
}

// Every Assertion and Signature of the document wherever it hides, and whether
// a node kind that has no business in a response was seen.
template <class Tree>
struct CDocSurvey {
    std::vector<typename Tree::Node> m_vcAssertions;
    std::vector<typename Tree::Node> m_vcSignatures;
    bool m_bForeign = false;  // encrypted assertions, entity references
};

template <class Tree>
void SurveyElement(typename Tree::Node p, CDocSurvey<Tree>& survey) {
    if (Tree::Is(p, kNsAssertion, "Assertion")) survey.m_vcAssertions.push_back(p);
    if (Tree::Is(p, kNsAssertion, "EncryptedAssertion")) survey.m_bForeign = true;
    if (Tree::Is(p, kNsDsig, "Signature")) survey.m_vcSignatures.push_back(p);
}

// What the signatures of a response must cover: the one assertion, the
// signatures that are present and the IDs they must reference.
template <class Tree>
struct CSignedParts {
    typename Tree::Node m_pResponse = nullptr;
    typename Tree::Node m_pAssertion = nullptr;
    typename Tree::Node m_pResponseSignature = nullptr;
    typename Tree::Node m_pAssertionSignature = nullptr;
    std::string m_strResponseId;  // set when the Response is signed
    std::string m_strAssertionId;
};

// The response's status and structure: exactly one assertion in the whole
// document, a child of the Response; signatures only as direct children of
// the Response or of that assertion, at least one; IDs of the ASCII form, the
// two distinct.
template <class Tree>
std::string FindSignedParts(typename Tree::Node pResponse, const CDocSurvey<Tree>& survey,
                            CSignedParts<Tree>& parts, std::string& strReason) {
    if (!Tree::Is(pResponse, kNsProtocol, "Response"))
        return Refuse(strReason, kData, "the root element is not samlp:Response");

    // A failed status is final whoever wrote it; an error response carries no
    // assertion and often no signature.
    typename Tree::Node pStatus = OnlyChild<Tree>(pResponse, kNsProtocol, "Status");
    typename Tree::Node pStatusCode =
        pStatus ? OnlyChild<Tree>(pStatus, kNsProtocol, "StatusCode") : nullptr;
    if (!pStatusCode || Tree::Attr(pStatusCode, "Value") !=
                            std::string("urn:oasis:names:tc:SAML:2.0:status:Success"))
        return Refuse(strReason, kStatus, "the status is not Success");

    if (Tree::Attr(pResponse, "Version") != std::string("2.0"))
        return Refuse(strReason, kInvalid, "the Response is not SAML 2.0");

    if (survey.m_bForeign)
        return Refuse(strReason, kInvalid, "an encrypted assertion or an entity reference");
    if (survey.m_vcAssertions.size() != 1)
        return Refuse(strReason, kInvalid, "not exactly one assertion");
    typename Tree::Node pAssertion = survey.m_vcAssertions[0];
    if (Tree::Parent(pAssertion) != pResponse)
        return Refuse(strReason, kInvalid, "the assertion is not a child of the Response");
    if (Tree::Attr(pAssertion, "Version") != std::string("2.0"))
        return Refuse(strReason, kInvalid, "the assertion is not SAML 2.0");
    parts.m_pResponse = pResponse;
    parts.m_pAssertion = pAssertion;
    for (typename Tree::Node p : survey.m_vcSignatures) {
        typename Tree::Node* ppSlot = Tree::Parent(p) == pResponse    ? &parts.m_pResponseSignature
                                      : Tree::Parent(p) == pAssertion ? &parts.m_pAssertionSignature
                                                                      : nullptr;
        if (!ppSlot || *ppSlot) return Refuse(strReason, kInvalid, "signature: misplaced");
        *ppSlot = p;
    }
    if (!parts.m_pResponseSignature && !parts.m_pAssertionSignature)
        return Refuse(strReason, kInvalid, "signature: none");

    std::optional<std::string> strAssertionId = Tree::Attr(pAssertion, "ID");
    if (!strAssertionId || !IsSimpleId(*strAssertionId))
        return Refuse(strReason, kInvalid, "the assertion's ID is missing or malformed");
    parts.m_strAssertionId = *strAssertionId;
    if (parts.m_pResponseSignature) {
        std::optional<std::string> strResponseId = Tree::Attr(pResponse, "ID");
        if (!strResponseId || !IsSimpleId(*strResponseId) || *strResponseId == *strAssertionId)
            return Refuse(strReason, kInvalid, "the Response's ID is missing or malformed");
        parts.m_strResponseId = *strResponseId;
    }
    return "";
}

template <class Tree>
bool IsEntityIssuer(typename Tree::Node pIssuer, const std::string& strIssuer) {
    if (HasElementChild<Tree>(pIssuer) || Tree::WholeText(pIssuer) != strIssuer) return false;
    std::optional<std::string> strFormat = Tree::Attr(pIssuer, "Format");
    return !strFormat || *strFormat == "urn:oasis:names:tc:SAML:2.0:nameid-format:entity";
}

template <class Tree>
std::string CheckConditions(typename Tree::Node pAssertion, const COccapSamlSettings& settings,
                            std::time_t tNow, std::optional<std::time_t>& tNotOnOrAfter,
                            std::string& strReason) {
    typename Tree::Node pConditions = OnlyChild<Tree>(pAssertion, kNsAssertion, "Conditions");
    if (!pConditions) return Refuse(strReason, kInvalid, "the assertion has no Conditions");

    // Every AudienceRestriction must name us; a condition we do not know
    // makes the assertion unusable.
    int nRestrictions = 0;
    for (typename Tree::Node p : Tree::ElementChildren(pConditions)) {
        if (Tree::Is(p, kNsAssertion, "AudienceRestriction")) {
            ++nRestrictions;
            bool bNamed = false;
            for (typename Tree::Node pAudience : Tree::ElementChildren(p)) {
                if (!Tree::Is(pAudience, kNsAssertion, "Audience") ||
                    HasElementChild<Tree>(pAudience))
                    return Refuse(strReason, kInvalid, "malformed AudienceRestriction");
                if (Tree::WholeText(pAudience) == settings.m_strAudience) bNamed = true;
            }
            if (!bNamed) return Refuse(strReason, kInvalid, "wrong audience: not our entity id");
        } else if (!Tree::Is(p, kNsAssertion, "OneTimeUse") &&
                   !Tree::Is(p, kNsAssertion, "ProxyRestriction")) {
            return Refuse(strReason, kInvalid, "an unknown condition");
        }
    }
    if (nRestrictions == 0) return Refuse(strReason, kInvalid, "wrong audience: none named");

    const std::time_t nSkew = SkewOf(settings);
    if (std::optional<std::string> str = Tree::Attr(pConditions, "NotBefore")) {
        std::time_t t;
        if (!ParseDateTime(*str, t)) return Refuse(strReason, kInvalid, "malformed NotBefore");
        if (tNow + nSkew < t) return Refuse(strReason, kExpire, "not yet valid (NotBefore)");
    }
    if (std::optional<std::string> str = Tree::Attr(pConditions, "NotOnOrAfter")) {
        std::time_t t;
        if (!ParseDateTime(*str, t)) return Refuse(strReason, kInvalid, "malformed NotOnOrAfter");
        if (tNow - nSkew >= t) return Refuse(strReason, kExpire, "expired (NotOnOrAfter)");
        tNotOnOrAfter = t;
    }
    return "";
}

// At least one bearer confirmation must hold: within its NotOnOrAfter (which it
// must have) and, when we know our URL, for us.
template <class Tree>
std::string CheckSubjectConfirmation(typename Tree::Node pSubject,
                                     const COccapSamlSettings& settings, std::time_t tNow,
                                     std::time_t& tNotOnOrAfter, std::string& strReason) {
    const std::time_t nSkew = SkewOf(settings);
    bool bExpired = false, bOtherRecipient = false, bNoRecipient = false;
    for (typename Tree::Node p : Children<Tree>(pSubject, kNsAssertion, "SubjectConfirmation")) {
        if (Tree::Attr(p, "Method") != std::string("urn:oasis:names:tc:SAML:2.0:cm:bearer"))
            continue;
        typename Tree::Node pData = OnlyChild<Tree>(p, kNsAssertion, "SubjectConfirmationData");
        if (!pData) continue;
        std::optional<std::string> strEnd = Tree::Attr(pData, "NotOnOrAfter");
        std::time_t tEnd;
        if (!strEnd || !ParseDateTime(*strEnd, tEnd)) continue;
        if (HasRecipients(settings)) {
            // The bearer profile requires Recipient: without it nothing ties
            // the assertion to this service's ACS URL.
            std::optional<std::string> strRecipient = Tree::Attr(pData, "Recipient");
            if (!strRecipient) {
                bNoRecipient = true;
                continue;
            }
            if (!IsOurRecipient(settings, *strRecipient)) {
                bOtherRecipient = true;
                continue;
            }
        }
        if (std::optional<std::string> strStart = Tree::Attr(pData, "NotBefore")) {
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

// What the signed assertion says, once its signatures hold. Every value comes
// from inside the assertion, which lies in the signed element in both cases;
// the Response's own Issuer and Destination, signed or not, may only agree.
template <class Tree>
std::string CheckSignedContent(const CSignedParts<Tree>& parts, const COccapSamlSettings& settings,
                               std::time_t tNow, COccapSamlResult& result, std::string& strReason) {
    typename Tree::Node pResponse = parts.m_pResponse;
    typename Tree::Node pAssertion = parts.m_pAssertion;
    if (settings.m_strIssuer.empty() || settings.m_strAudience.empty())
        return Refuse(strReason, kInvalid, "no issuer or entity id configured");
    typename Tree::Node pIssuer = OnlyChild<Tree>(pAssertion, kNsAssertion, "Issuer");
    if (!pIssuer || !IsEntityIssuer<Tree>(pIssuer, settings.m_strIssuer))
        return Refuse(strReason, kInvalid, "wrong issuer (assertion)");
    auto vcResponseIssuer = Children<Tree>(pResponse, kNsAssertion, "Issuer");
    if (vcResponseIssuer.size() > 1 ||
        (vcResponseIssuer.size() == 1 &&
         !IsEntityIssuer<Tree>(vcResponseIssuer[0], settings.m_strIssuer)))
        return Refuse(strReason, kInvalid, "wrong issuer (Response)");
    if (HasRecipients(settings)) {
        std::optional<std::string> strDestination = Tree::Attr(pResponse, "Destination");
        if (strDestination && !IsOurRecipient(settings, *strDestination))
            return Refuse(strReason, kInvalid, "wrong recipient: Destination is not our ACS URL");
    }

    typename Tree::Node pSubject = OnlyChild<Tree>(pAssertion, kNsAssertion, "Subject");
    if (!pSubject) return Refuse(strReason, kInvalid, "the assertion has no Subject");
    typename Tree::Node pNameId = OnlyChild<Tree>(pSubject, kNsAssertion, "NameID");
    if (!pNameId || HasElementChild<Tree>(pNameId))
        return Refuse(strReason, kInvalid, "the Subject has no single plain NameID");
    if (Children<Tree>(pAssertion, kNsAssertion, "AuthnStatement").empty())
        return Refuse(strReason, kInvalid, "the assertion has no AuthnStatement");

    std::optional<std::time_t> tConditionsEnd;
    std::string strCode =
        CheckConditions<Tree>(pAssertion, settings, tNow, tConditionsEnd, strReason);
    if (!strCode.empty()) return strCode;
    std::time_t tConfirmationEnd = 0;
    strCode = CheckSubjectConfirmation<Tree>(pSubject, settings, tNow, tConfirmationEnd, strReason);
    if (!strCode.empty()) return strCode;

    std::string strNameId = Tree::WholeText(pNameId);
    if (!OccapCheckSamlNameId(strNameId).Ok())
        return Refuse(strReason, kInvalid, "the NameID is not a valid IdP name id");

    result.m_strNameId = std::move(strNameId);
    result.m_strAssertionId = parts.m_strAssertionId;
    result.m_strIssuer = settings.m_strIssuer;
    result.m_tNotOnOrAfter =
        tConditionsEnd && *tConditionsEnd < tConfirmationEnd ? *tConditionsEnd : tConfirmationEnd;
    return "";
}

// The request a response answers: the Response's InResponseTo, which its
// bearer confirmations may repeat but never contradict.
template <class Tree>
std::string ReadInResponseTo(typename Tree::Node pResponse, std::optional<std::string>& strTop) {
    strTop = Tree::Attr(pResponse, "InResponseTo");
    for (typename Tree::Node pAssertion : Children<Tree>(pResponse, kNsAssertion, "Assertion"))
        for (typename Tree::Node pSubject : Children<Tree>(pAssertion, kNsAssertion, "Subject"))
            for (typename Tree::Node pConf :
                 Children<Tree>(pSubject, kNsAssertion, "SubjectConfirmation"))
                for (typename Tree::Node pData :
                     Children<Tree>(pConf, kNsAssertion, "SubjectConfirmationData")) {
                    std::optional<std::string> str = Tree::Attr(pData, "InResponseTo");
                    if (!str) continue;
                    if (strTop && *str != *strTop) return kInvalid;
                    if (!strTop) strTop = str;
                }
    return "";
}

// The audiences exactly where the verifier looks: the Response's assertions,
// their Conditions, and the audiences of each restriction.
template <class Tree>
void ReadAudiences(typename Tree::Node pResponse, std::set<std::string>& rcFound) {
    for (typename Tree::Node pAssertion : Children<Tree>(pResponse, kNsAssertion, "Assertion"))
        for (typename Tree::Node pConditions :
             Children<Tree>(pAssertion, kNsAssertion, "Conditions"))
            for (typename Tree::Node pRestriction :
                 Children<Tree>(pConditions, kNsAssertion, "AudienceRestriction"))
                for (typename Tree::Node pAudience :
                     Children<Tree>(pRestriction, kNsAssertion, "Audience"))
                    rcFound.insert(Tree::WholeText(pAudience));
}

}  // namespace OccapSamlRules

// Each system's form (OccapSamlVerify.cpp on libxml2 + xmlsec1,
// win32/OccapSamlVerify.cpp on our reader + CNG), under the public functions
// that OccapSamlRules.cpp writes once.
namespace OccapSamlSystem {

// The group's CertKey read as a public key; null when it is not an acceptable one.
class CSamlKey;
std::shared_ptr<const CSamlKey> LoadKey(const std::string& strCertKey);

// Verifies the decoded response strXml with key: parsing, signatures and the
// rules above; "" or the refusal's code with strReason.
std::string VerifyXml(const std::string& strXml, const COccapSamlSettings& settings,
                      const CSamlKey& key, std::time_t tNow, COccapSamlResult& result,
                      std::string& strReason);

// Parse strXml as strictly as VerifyXml does, verify nothing, and read the
// Response's request and audiences (ReadInResponseTo, ReadAudiences).
std::string ReadXmlInResponseTo(const std::string& strXml, std::optional<std::string>& strTop);
std::string ReadXmlAudiences(const std::string& strXml, std::set<std::string>& rcFound);

}  // namespace OccapSamlSystem
