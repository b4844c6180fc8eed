// A strict XML reader of our own, portable C++, for the SAML responses the
// client checks where libxml2 is not at hand (Windows): no DTD at all, no
// entities beyond the five and character references, namespaces resolved
// (an unbound prefix is an error), limits on size, depth and attributes. It
// accepts a subset of what libxml2 accepts, never more.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct COccapXmlAttribute {
    std::string m_strPrefix;  // "" for none
    std::string m_strLocal;
    std::string m_strUri;  // "" for none (attributes without a prefix)
    std::string m_strValue;
};

struct COccapXmlNamespace {
    std::string m_strPrefix;  // "" for the default namespace
    std::string m_strUri;     // "" undeclares the default namespace
};

struct COccapXmlNode {
    enum class EKind { Element, Text, Comment, Pi };
    EKind m_eKind = EKind::Element;
    // Element: its name and namespace; Pi: the target in m_strLocal.
    std::string m_strPrefix;
    std::string m_strLocal;
    std::string m_strUri;
    std::vector<COccapXmlNamespace> m_rcDeclared;  // the xmlns attributes, as written
    std::vector<COccapXmlAttribute> m_rcAttributes;
    // Text (CDATA included), a comment's or a processing instruction's data.
    std::string m_strText;
    std::vector<std::unique_ptr<COccapXmlNode>> m_rcChildren;
    COccapXmlNode* m_pParent = nullptr;
};

struct COccapXmlLimits {
    std::size_t m_nMaxBytes = std::size_t{4} * 1024 * 1024;
    int m_nMaxDepth = 64;
    std::size_t m_nMaxAttributes = 64;
    std::size_t m_nMaxNodes = 100000;
};

// The whole document: comments and processing instructions around the root, and the root.
struct COccapXmlDocument {
    std::vector<std::unique_ptr<COccapXmlNode>> m_rcTop;
    const COccapXmlNode* m_pRoot = nullptr;
};

// Parses strText (UTF-8). false with the reason when it is not well-formed or
// leaves the subset above.
[[nodiscard]] bool OccapXmlParse(const std::string& strText, COccapXmlDocument& doc,
                                 std::string& strError, const COccapXmlLimits& limits = {});

// Exclusive XML canonicalization 1.0 without comments (no inclusive prefixes)
// of one element and what it holds, as the signature's reference sees it.
std::string OccapExcC14n(const COccapXmlNode& element);

// What a signature's transforms ask of the canonical form beyond that.
struct COccapC14nOptions {
    // A descendant left out with all it holds: the enveloped signature.
    const COccapXmlNode* m_pOmit = nullptr;
    // The InclusiveNamespaces PrefixList: these prefixes ("#default" for the
    // default namespace) are written wherever they are in scope, as inclusive
    // canonicalization writes them.
    std::vector<std::string> m_rcInclusivePrefixes;
};
std::string OccapExcC14n(const COccapXmlNode& element, const COccapC14nOptions& options);
// The same of the whole document: the root and the processing instructions around it.
std::string OccapExcC14nDocument(const COccapXmlDocument& doc);
