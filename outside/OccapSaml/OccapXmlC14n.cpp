// Exclusive XML canonicalization 1.0, without comments and without inclusive
// prefixes, over the reader's tree: a namespace is written where an element
// or one of its attributes uses it and the nearest written ancestor did not
// already write it so.
#include <algorithm>
#include <map>

#include "OccapXmlReader.h"

namespace {

const char* const kXmlUri = "http://www.w3.org/XML/1998/namespace";

// The parser turns raw carriage returns into line feeds, so one found here came from a character
// reference. It is written back as &#xD; because a raw one would be read as a line feed the next
// time.
void EscapeText(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                out += c;
        }
    }
}

// Tab, line feed and carriage return go out as references, since a reader turns the raw characters
// into spaces in an attribute value. Unlike in text, > stays as it is here, which the canonical
// form demands.
void EscapeAttribute(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#x9;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default:
                out += c;
        }
    }
}

std::string QName(const std::string& strPrefix, const std::string& strLocal) {
    return strPrefix.empty() ? strLocal : strPrefix + ":" + strLocal;
}

void Pi(std::string& out, const COccapXmlNode& n) {
    out += "<?" + n.m_strLocal;
    if (!n.m_strText.empty()) out += " " + n.m_strText;
    out += "?>";
}

typedef std::map<std::string, std::string> CNamespaces;  // prefix -> namespace

// The namespaces in scope at e.
void AddDeclared(const COccapXmlNode& e, CNamespaces& scope) {
    for (const COccapXmlNamespace& ns : e.m_rcDeclared) scope[ns.m_strPrefix] = ns.m_strUri;
}

// Collects the path from e up to the root and applies it in reverse, so a nearer declaration
// overwrites a farther one. With xmlns:a="u:1" on the root and xmlns:a="u:2" on e, the result maps
// a to u:2.
CNamespaces ScopeOf(const COccapXmlNode& e) {
    std::vector<const COccapXmlNode*> rcPath;
    for (const COccapXmlNode* p = &e; p; p = p->m_pParent) rcPath.push_back(p);
    CNamespaces scope;
    for (auto it = rcPath.rbegin(); it != rcPath.rend(); ++it) AddDeclared(**it, scope);
    return scope;
}

struct CWriter {
    const COccapC14nOptions& m_options;

    // rendered: the namespaces the written ancestors declared, by prefix;
    // scope: those in scope at e's parent.
    void Write(std::string& out, const COccapXmlNode& e, CNamespaces rendered,
               CNamespaces scope) const;
};

// Both maps are taken by value: what one element declares or renders reaches its descendants but
// not its following siblings. Given <a:r xmlns:a="u:1" xmlns:b="u:2"><b:c/><b:d/></a:r>, the start
// tag of r gets only xmlns:a, while c and d each get their own xmlns:b.
void CWriter::Write(std::string& out, const COccapXmlNode& e, CNamespaces rendered,
                    CNamespaces scope) const {
    AddDeclared(e, scope);
    CNamespaces rcUsed;  // sorted by prefix
    // Listed prefixes count as used wherever they are in scope, even if no name here carries them.
    // This is the one use of scope; the element's own names already hold their resolved namespace.
    for (const std::string& strListed : m_options.m_rcInclusivePrefixes) {
        const std::string strPrefix = strListed == "#default" ? std::string() : strListed;
        auto it = scope.find(strPrefix);
        if (it != scope.end()) rcUsed[strPrefix] = it->second;
    }
    rcUsed[e.m_strPrefix] = e.m_strUri;
    for (const COccapXmlAttribute& a : e.m_rcAttributes)
        if (!a.m_strPrefix.empty()) rcUsed[a.m_strPrefix] = a.m_strUri;
    out += "<" + QName(e.m_strPrefix, e.m_strLocal);
    for (const auto& [strPrefix, strUri] : rcUsed) {
        if (strPrefix == "xml") continue;
        auto it = rendered.find(strPrefix);
        // An element without a namespace undoes a written default one.
        if (strPrefix.empty() && strUri.empty() && (it == rendered.end() || it->second.empty()))
            continue;
        if (it != rendered.end() && it->second == strUri) continue;
        out += strPrefix.empty() ? " xmlns=\"" : " xmlns:" + strPrefix + "=\"";
        EscapeAttribute(out, strUri);
        out += "\"";
        rendered[strPrefix] = strUri;
    }
    std::vector<const COccapXmlAttribute*> rcAttributes;
    for (const COccapXmlAttribute& a : e.m_rcAttributes) rcAttributes.push_back(&a);
    // Canonical order is by namespace name first, then local name, not by prefix. Attributes
    // without a namespace have an empty m_strUri and so come first.
    std::sort(rcAttributes.begin(), rcAttributes.end(),
              [](const COccapXmlAttribute* a, const COccapXmlAttribute* b) {
                  return a->m_strUri != b->m_strUri ? a->m_strUri < b->m_strUri
                                                    : a->m_strLocal < b->m_strLocal;
              });
    for (const COccapXmlAttribute* a : rcAttributes) {
        out += " " + QName(a->m_strPrefix, a->m_strLocal) + "=\"";
        EscapeAttribute(out, a->m_strValue);
        out += "\"";
    }
    out += ">";
    for (const auto& p : e.m_rcChildren) {
        switch (p->m_eKind) {
            case COccapXmlNode::EKind::Element:
                // The node is compared by address and left out with its whole subtree. The test
                // covers children only, so the element the call starts from is written even if it
                // is m_pOmit.
                if (p.get() != m_options.m_pOmit) Write(out, *p, rendered, scope);
                break;
            case COccapXmlNode::EKind::Text:
                EscapeText(out, p->m_strText);
                break;
            case COccapXmlNode::EKind::Pi:
                Pi(out, *p);
                break;
            case COccapXmlNode::EKind::Comment:
                break;
        }
    }
    // An end tag is written even without children, so <a/> comes out as <a></a>.
    out += "</" + QName(e.m_strPrefix, e.m_strLocal) + ">";
}

}  // namespace

std::string OccapExcC14n(const COccapXmlNode& element) {
    return OccapExcC14n(element, COccapC14nOptions());
}

std::string OccapExcC14n(const COccapXmlNode& element, const COccapC14nOptions& options) {
    std::string out;
    // An element inside a document still sees its ancestors' declarations through scope, but none
    // of them count as rendered. The starting element therefore writes out each namespace it uses,
    // wherever that was declared.
    CNamespaces scope = element.m_pParent ? ScopeOf(*element.m_pParent) : CNamespaces();
    CWriter{options}.Write(out, element, {{"xml", kXmlUri}}, std::move(scope));
    return out;
}

// Only the root and the processing instructions at the top level are written; comments and white
// space there vanish. The line feed stands between an instruction and the root side, as in <?p?>,
// line feed, <r></r>, line feed, <?q?>.
std::string OccapExcC14nDocument(const COccapXmlDocument& doc) {
    std::string out;
    bool bAfterRoot = false;
    for (const auto& p : doc.m_rcTop) {
        if (p.get() == doc.m_pRoot) {
            out += OccapExcC14n(*p);
            bAfterRoot = true;
        } else if (p->m_eKind == COccapXmlNode::EKind::Pi) {
            if (bAfterRoot) out += "\n";
            Pi(out, *p);
            if (!bAfterRoot) out += "\n";
        }
    }
    return out;
}
