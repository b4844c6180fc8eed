/*
 * Reads a namespace-aware subset of XML 1.0 into a tree of nodes, or refuses the input with a
 * reason. OccapXmlParse checks the size and the characters, evens out the line ends and then runs
 * a CParser over the result. The parser is a recursive descent with one shared cursor: Document
 * reads the root with Element, Element hands its inside to Content, and Content calls Element
 * again for each child. Prefixes are resolved as soon as a start tag is complete, so the tree
 * carries namespace names as well as prefixes. Document type declarations are refused, which
 * leaves the predefined entities and character references as the only references.
 */
#include "OccapXmlReader.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

const char* const kXmlUri = "http://www.w3.org/XML/1998/namespace";
const char* const kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Appends code point c as UTF-8.
void AppendUtf8(std::string& s, uint32_t c) {
    // The caller must have checked c with IsXmlChar, as there is no range check here. For 0xE9 the
    // two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Applied to raw input by CheckText and to character references by Reference, so &#0; is refused
// just as a raw zero byte is. The gaps leave out most control characters, the surrogates, and
// U+FFFE and U+FFFF.
bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0 (fifth edition) NameStartChar without the colon, and NameChar.
bool IsNameStart(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A namespace name the canonical form can carry: an absolute URI by RFC
// 3986's grammar (scheme, an optional authority of a registered name and a
// port of at most 65535, path, query, fragment), as libxml2's
// canonicalization requires; IP literals are not taken.
bool IsAbsoluteUri(const std::string& s) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Checks the bound itself, so a value ending in "%4" is refused rather than read past its end.
    auto hex = [&](std::size_t k) {
        return k < s.size() &&
               (digit(s[k]) || (s[k] >= 'a' && s[k] <= 'f') || (s[k] >= 'A' && s[k] <= 'F'));
    };
    const std::string strSubDelims = "!$&'()*+,;=";
    // One character of the class at i (a %XX escape counts as one); false at the end.
    auto take = [&](std::size_t& i, const std::string& strMore) {
        if (i >= s.size()) return false;
        const char c = s[i];
        if (alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            strSubDelims.find(c) != std::string::npos || strMore.find(c) != std::string::npos) {
            ++i;
            return true;
        }
        if (c == '%' && hex(i + 1) && hex(i + 2)) {
            i += 3;
            return true;
        }
        return false;
    };
    std::size_t i = 0;
    if (s.empty() || !alpha(s[0])) return false;
    // The scheme: a letter, then letters, digits, +, - or . up to the colon. A relative name such
    // as "foo" ends without a colon and is refused; "urn:a:b" goes on to the path loop below,
    // which takes further colons.
    while (i < s.size() &&
           (alpha(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (i == s.size() || s[i] != ':') return false;
    ++i;
    if (s.compare(i, 2, "//") == 0) {
        i += 2;
        const std::size_t nEnd = std::min(s.find_first_of("/?#", i), s.size());
        const std::size_t nAt = s.find('@', i);
        if (nAt != std::string::npos && nAt < nEnd) {
            while (i < nAt)
                if (!take(i, ":")) return false;
            ++i;
        }
        while (i < nEnd && s[i] != ':')
            if (!take(i, "")) return false;
        if (i < nEnd) {
            // libxml2 wants a digit after the colon, though RFC 3986 allows
            // none, and refuses a port past INT_MAX; we take real ports only.
            if (++i == nEnd) return false;
            long nPort = 0;
            for (; i < nEnd; ++i) {
                if (!digit(s[i])) return false;
                // Checking after each digit keeps nPort small however long the digits run: 70000
                // grows as 7, 70, 700, 7000, 70000 and is refused at the last step.
                nPort = nPort * 10 + (s[i] - '0');
                if (nPort > 65535) return false;
            }
        }
    }
    while (i < s.size() && s[i] != '?' && s[i] != '#')
        if (!take(i, ":@/")) return false;
    if (i < s.size() && s[i] == '?')
        for (++i; i < s.size() && s[i] != '#';)
            if (!take(i, ":@/?")) return false;
    if (i < s.size() && s[i] == '#')
        for (++i; i < s.size();)
            if (!take(i, ":@/?")) return false;
    return true;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A parser for one text. It keeps references to the text and the limits, so both must outlive it,
// while the nodes get copies of their strings. Its methods return false on failure and callers
// pass that straight up, without going back to try another reading.
class CParser {
public:
    CParser(const std::string& s, const COccapXmlLimits& limits) : m_s(s), m_limits(limits) {}

    bool Parse(COccapXmlDocument& doc, std::string& strError) {
        if (!Document(doc)) {
            strError = m_strError.empty() ? "not well-formed XML" : m_strError;
            // The position counts bytes in the text the parser was given, after a byte order mark
            // was dropped and each CR LF became one byte. It can be smaller than the offset in the
            // caller's input.
            strError += " (at byte " + std::to_string(m_n) + ")";
            return false;
        }
        return true;
    }

private:
    // Keeps the first reason, and returns false so that a caller can write return Fail(...).
    bool Fail(const std::string& strWhy) {
        if (m_strError.empty()) m_strError = strWhy;
        return false;
    }
    bool AtEnd() const { return m_n >= m_s.size(); }
    // Near the end of the text compare sees just the bytes that are left, so a cut-off match is
    // simply unequal. m_n may equal the size but must not pass it, or compare throws.
    bool Starts(const char* lp) const {
        return m_s.compare(m_n, std::char_traits<char>::length(lp), lp) == 0;
    }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(m_s[m_n])) ++m_n;
    }

    // The code point at m_n (valid UTF-8 is checked once, before parsing).
    uint32_t Peek(std::size_t* pLen = nullptr) const {
        // The caller must have ruled out AtEnd. The length comes from the first byte alone and the
        // following bytes are read without a bound check, which holds only because CheckText went
        // over the whole text first.
        const auto b = static_cast<unsigned char>(m_s[m_n]);
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t i = 1; i < n; ++i)
            c = (c << 6) | (static_cast<unsigned char>(m_s[m_n + i]) & 0x3F);
        if (pLen) *pLen = n;
        return c;
    }

    // Takes the longest run of name characters. A colon is not one of them, which lets QName split
    // at it.
    bool NcName(std::string& strName) {
        std::size_t nLen = 0;
        if (AtEnd() || !IsNameStart(Peek(&nLen))) return Fail("a name was expected");
        const std::size_t nStart = m_n;
        m_n += nLen;
        while (!AtEnd() && IsNameChar(Peek(&nLen))) m_n += nLen;
        strName = m_s.substr(nStart, m_n - nStart);
        return true;
    }

    bool QName(std::string& strPrefix, std::string& strLocal) {
        std::string strFirst;
        if (!NcName(strFirst)) return false;
        // At most one colon is taken. For <a:b:c> the name read is a:b, and Element then fails at
        // the second colon because no white space comes before the supposed attribute.
        if (!AtEnd() && m_s[m_n] == ':') {
            ++m_n;
            strPrefix = strFirst;
            return NcName(strLocal);
        }
        strPrefix.clear();
        strLocal = strFirst;
        return true;
    }

    // A reference after '&': the five entities and character references.
    bool Reference(std::string& out) {
        ++m_n;
        if (Starts("#")) {
            ++m_n;
            const bool bHex = !AtEnd() && m_s[m_n] == 'x';
            if (bHex) ++m_n;
            uint32_t c = 0;
            std::size_t nDigits = 0;
            while (!AtEnd() && m_s[m_n] != ';') {
                const char d = m_s[m_n];
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (bHex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (bHex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                // Eight digits at most keep c from overflowing: 0xFFFFFFFF still fits 32 bits, and
                // so does 99999999. Leading zeros count as digits too. For &#x41; c goes 4, then 4
                // * 16 + 1 = 65, the letter A.
                if (v < 0 || ++nDigits > 8) return Fail("a bad character reference");
                c = c * (bHex ? 16 : 10) + static_cast<uint32_t>(v);
                ++m_n;
            }
            if (AtEnd() || nDigits == 0 || !IsXmlChar(c)) return Fail("a bad character reference");
            ++m_n;
            AppendUtf8(out, c);
            return true;
        }
        // The semicolon is part of each name, so "&lt" without it matches nothing and is refused.
        static const struct {
            const char* m_lpName;
            char m_c;
        } s_rc[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const auto& e : s_rc) {
            if (Starts(e.m_lpName)) {
                m_n += std::char_traits<char>::length(e.m_lpName);
                out += e.m_c;
                return true;
            }
        }
        return Fail("an entity other than the five predefined ones");
    }

    bool Comment(std::string& strText) {
        m_n += 4;  // "<!--"
        // XML does not allow -- inside a comment, so the first one found must be the start of -->.
        // Searching for --> directly would let "<!-- a -- b -->" through.
        const std::size_t nEnd = m_s.find("--", m_n);
        if (nEnd == std::string::npos || nEnd + 2 >= m_s.size() || m_s[nEnd + 2] != '>')
            return Fail("a comment that does not end with -->, or holds --");
        strText = m_s.substr(m_n, nEnd - m_n);
        m_n = nEnd + 3;
        return true;
    }

    bool Pi(std::string& strTarget, std::string& strData) {
        m_n += 2;  // "<?"
        if (!NcName(strTarget)) return false;
        std::string strLower;
        // The target xml is reserved in any mix of cases, so it is compared in lower case. Longer
        // names such as xml-stylesheet pass.
        for (char c : strTarget) strLower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (strLower == "xml") return Fail("an XML declaration out of place");
        const std::size_t nEnd = m_s.find("?>", m_n);
        if (nEnd == std::string::npos) return Fail("a processing instruction without ?>");
        // White space after the target separates it from the data and is dropped, while that
        // before ?> stays: "<?t  d ?>" gives the data "d ". With "<?t?>" the data is empty.
        if (m_n < nEnd) {
            if (!IsSpace(m_s[m_n])) return Fail("a processing instruction's target runs on");
            SkipSpace();
        }
        strData = m_n < nEnd ? m_s.substr(m_n, nEnd - m_n) : std::string();
        m_n = nEnd + 2;
        return true;
    }

    // The XML declaration: version 1.0, UTF-8 or no encoding, standalone yes or no.
    bool XmlDecl() {
        m_n += 5;
        const std::size_t nEnd = m_s.find("?>", m_n);
        if (nEnd == std::string::npos) return Fail("an XML declaration without ?>");
        const std::string strDecl = m_s.substr(m_n, nEnd - m_n);
        m_n = nEnd + 2;
        std::size_t i = 0;
        int nSeen = 0;
        const char* rcOrder[] = {"version", "encoding", "standalone"};
        while (true) {
            const std::size_t nBefore = i;
            while (i < strDecl.size() && IsSpace(strDecl[i])) ++i;
            if (i == strDecl.size()) break;
            // No white space was skipped, so two parts touch, as in version="1.0"encoding="UTF-8".
            // The first round passes because Document calls this only when white space follows
            // "<?xml".
            if (i == nBefore) return Fail("a malformed XML declaration");
            const std::size_t nEq = strDecl.find('=', i);
            if (nEq == std::string::npos) return Fail("a malformed XML declaration");
            std::string strName = strDecl.substr(i, nEq - i);
            while (!strName.empty() && IsSpace(strName.back())) strName.pop_back();
            i = nEq + 1;
            while (i < strDecl.size() && IsSpace(strDecl[i])) ++i;
            if (i >= strDecl.size() || (strDecl[i] != '"' && strDecl[i] != '\''))
                return Fail("a malformed XML declaration");
            const std::size_t nClose = strDecl.find(strDecl[i], i + 1);
            if (nClose == std::string::npos) return Fail("a malformed XML declaration");
            const std::string strValue = strDecl.substr(i + 1, nClose - i - 1);
            i = nClose + 1;
            int nIndex = -1;
            for (int k = 0; k < 3; ++k)
                if (strName == rcOrder[k]) nIndex = k;
            // nSeen is one past the index of the last part accepted, which enforces the order and
            // refuses repeats. After standalone it is 3, so an encoding with index 1 fails; a
            // second version fails as 0 < 1; an unknown name has index -1. Leaving out encoding is
            // fine, but version must come first.
            if (nIndex < nSeen || (nSeen == 0 && nIndex != 0))
                return Fail("a malformed XML declaration");
            nSeen = nIndex + 1;
            if (nIndex == 0 && strValue != "1.0") return Fail("an XML version other than 1.0");
            if (nIndex == 1 && strValue != "UTF-8" && strValue != "utf-8")
                return Fail("an encoding other than UTF-8");
            if (nIndex == 2 && strValue != "yes" && strValue != "no")
                return Fail("a malformed XML declaration");
        }
        if (nSeen == 0) return Fail("an XML declaration without a version");
        return true;
    }

    // Comments, processing instructions and white space outside the root.
    bool Misc(COccapXmlDocument& doc) {
        // The loop takes what it knows and stops without an error at anything else; Document
        // decides whether that is allowed at this place.
        while (true) {
            SkipSpace();
            if (Starts("<!--")) {
                auto p = std::make_unique<COccapXmlNode>();
                p->m_eKind = COccapXmlNode::EKind::Comment;
                if (!Comment(p->m_strText)) return false;
                doc.m_rcTop.push_back(std::move(p));
            } else if (Starts("<?")) {
                auto p = std::make_unique<COccapXmlNode>();
                p->m_eKind = COccapXmlNode::EKind::Pi;
                if (!Pi(p->m_strLocal, p->m_strText)) return false;
                doc.m_rcTop.push_back(std::move(p));
            } else {
                return true;
            }
        }
    }

    bool Document(COccapXmlDocument& doc) {
        // The declaration counts only at the very first byte. After leading white space, "<?xml"
        // reaches Pi through Misc and is refused there.
        if (Starts("<?xml") && m_s.size() > 5 && IsSpace(m_s[5]) && !XmlDecl()) return false;
        if (!Misc(doc)) return false;
        // Misc has already taken the comments, so whatever still begins with <! is refused.
        // Without a document type there are no declared entities, no default attributes and no
        // attribute types, which Reference and AttValue rely on.
        if (Starts("<!DOCTYPE") || Starts("<!")) return Fail("a document type declaration");
        if (!Starts("<")) return Fail("no root element");
        auto pRoot = std::make_unique<COccapXmlNode>();
        // The xml prefix is bound from the start, as XML lets documents use it without declaring
        // it.
        std::map<std::string, std::string> scope = {{"xml", kXmlUri}};
        if (!Element(*pRoot, scope, 1)) return false;
        // m_rcTop owns the root; m_pRoot only points to it and stays valid when the pointer's
        // owner moves into the vector.
        doc.m_pRoot = pRoot.get();
        doc.m_rcTop.push_back(std::move(pRoot));
        if (!Misc(doc)) return false;
        if (!AtEnd()) return Fail("content after the root element");
        return true;
    }

    bool AttValue(std::string& out) {
        if (AtEnd() || (m_s[m_n] != '"' && m_s[m_n] != '\''))
            return Fail("a quoted value was expected");
        const char q = m_s[m_n++];
        while (true) {
            if (AtEnd()) return Fail("an attribute value without its end");
            const char c = m_s[m_n];
            if (c == q) break;
            if (c == '<') return Fail("< in an attribute value");
            if (c == '&') {
                // A referenced character is appended as it is and skips the change to a space
                // below. A raw line feed in a value becomes a space, but &#xA; stays a line feed.
                if (!Reference(out)) return false;
                continue;
            }
            // Without a DTD every attribute is CDATA: white space becomes a space.
            out += IsSpace(c) ? ' ' : c;
            ++m_n;
        }
        ++m_n;
        return true;
    }

    // Reads from the < of a start tag to the end of the element. scope is a copy, so declarations
    // made here end with this element. The depth starts at 1 for the root and grows with each
    // nested call, so m_nMaxDepth also bounds the recursion.
    bool Element(COccapXmlNode& e, std::map<std::string, std::string> scope, int nDepth) {
        if (nDepth > m_limits.m_nMaxDepth) return Fail("the document is nested too deeply");
        if (++m_nNodes > m_limits.m_nMaxNodes) return Fail("the document has too many nodes");
        ++m_n;  // '<'
        if (!QName(e.m_strPrefix, e.m_strLocal)) return false;
        struct CRaw {
            std::string m_strPrefix, m_strLocal, m_strValue;
        };
        // The attributes are held back until the tag is complete, because a declaration may follow
        // the names that need it, as in <p:a p:x="1" xmlns:p="u:p">.
        std::vector<CRaw> rcRaw;
        bool bEmpty = false;
        while (true) {
            const std::size_t nBefore = m_n;
            SkipSpace();
            if (AtEnd()) return Fail("a start tag without its end");
            if (Starts("/>")) {
                m_n += 2;
                bEmpty = true;
                break;
            }
            if (m_s[m_n] == '>') {
                ++m_n;
                break;
            }
            if (m_n == nBefore) return Fail("attributes must be separated by white space");
            CRaw a;
            if (!QName(a.m_strPrefix, a.m_strLocal)) return false;
            SkipSpace();
            if (AtEnd() || m_s[m_n] != '=') return Fail("= was expected");
            ++m_n;
            SkipSpace();
            if (!AttValue(a.m_strValue)) return false;
            // Compares the names as written, which also catches the same prefix declared twice.
            // Names that differ only in prefix are compared later, once they are resolved.
            for (const CRaw& b : rcRaw)
                if (b.m_strPrefix == a.m_strPrefix && b.m_strLocal == a.m_strLocal)
                    return Fail("an attribute given twice");
            rcRaw.push_back(std::move(a));
            // Namespace declarations count towards this limit as well. Checking inside the loop
            // also bounds the pairwise comparison above.
            if (rcRaw.size() > m_limits.m_nMaxAttributes) return Fail("too many attributes");
        }
        // Namespace declarations first, then the names.
        for (const CRaw& a : rcRaw) {
            const bool bDefault = a.m_strPrefix.empty() && a.m_strLocal == "xmlns";
            if (!bDefault && a.m_strPrefix != "xmlns") continue;
            const std::string strPrefix = bDefault ? std::string() : a.m_strLocal;
            if (strPrefix == "xmlns" || a.m_strValue == kXmlnsUri)
                return Fail("the xmlns prefix or namespace declared");
            // Both or neither: the prefix xml may be declared with its own namespace name, but
            // with no other, and no other prefix nor the default may take that name.
            if ((strPrefix == "xml") != (a.m_strValue == kXmlUri))
                return Fail("the xml prefix bound to another namespace");
            // Only the default namespace may be switched off. xmlns="" is stored as an empty name,
            // so unprefixed elements below have no namespace.
            if (!bDefault && a.m_strValue.empty()) return Fail("a prefix undeclared");
            if (!a.m_strValue.empty() && !IsAbsoluteUri(a.m_strValue))
                return Fail("a namespace name that is not an absolute URI");
            scope[strPrefix] = a.m_strValue;
            e.m_rcDeclared.push_back({strPrefix, a.m_strValue});
        }
        auto resolve = [&](const std::string& strPrefix, std::string& strUri) {
            auto it = scope.find(strPrefix);
            // An unprefixed name with no default declared is fine and leaves strUri empty.
            if (it == scope.end()) return strPrefix.empty() ? true : Fail("an unbound prefix");
            strUri = it->second;
            return true;
        };
        if (e.m_strPrefix == "xmlns") return Fail("an element with the xmlns prefix");
        if (!resolve(e.m_strPrefix, e.m_strUri)) return false;
        for (const CRaw& a : rcRaw) {
            if ((a.m_strPrefix.empty() && a.m_strLocal == "xmlns") || a.m_strPrefix == "xmlns")
                continue;
            COccapXmlAttribute attr{a.m_strPrefix, a.m_strLocal, "", a.m_strValue};
            // The default namespace does not apply to attributes, so one without a prefix keeps an
            // empty m_strUri even under xmlns="u:1".
            if (!a.m_strPrefix.empty() && !resolve(a.m_strPrefix, attr.m_strUri)) return false;
            // Two prefixes can stand for one namespace: with a and b both bound to u:1, a:x and
            // b:x are the same attribute and are refused.
            for (const COccapXmlAttribute& b : e.m_rcAttributes)
                if (b.m_strUri == attr.m_strUri && b.m_strLocal == attr.m_strLocal)
                    return Fail("an attribute given twice in one namespace");
            e.m_rcAttributes.push_back(std::move(attr));
        }
        if (bEmpty) return true;
        return Content(e, scope, nDepth);
    }

    bool Content(COccapXmlNode& e, const std::map<std::string, std::string>& scope, int nDepth) {
        std::string strText;
        // Turns the text gathered so far into one Text node; with nothing gathered it adds none.
        // It must run before another child is added, or the text would land after that child.
        auto flush = [&] {
            if (strText.empty()) return true;
            if (++m_nNodes > m_limits.m_nMaxNodes) return Fail("the document has too many nodes");
            auto p = std::make_unique<COccapXmlNode>();
            p->m_eKind = COccapXmlNode::EKind::Text;
            p->m_strText = std::move(strText);
            p->m_pParent = &e;
            e.m_rcChildren.push_back(std::move(p));
            strText.clear();
            return true;
        };
        auto add = [&](std::unique_ptr<COccapXmlNode> p) {
            p->m_pParent = &e;
            e.m_rcChildren.push_back(std::move(p));
        };
        // The order of the tests matters: the longer openings come before "<!" and "<", which
        // would match them too. Text, CDATA and references all gather in strText, so
        // "a<![CDATA[<]]>b" becomes the single node "a<b". A comment splits text into two nodes,
        // so an element's full text is that of all its Text children joined.
        while (true) {
            if (AtEnd()) return Fail("an element without its end tag");
            if (Starts("</")) {
                if (!flush()) return false;
                m_n += 2;
                std::string strPrefix, strLocal;
                if (!QName(strPrefix, strLocal)) return false;
                // The prefix must match as written; another prefix for the same namespace does not
                // close the element.
                if (strPrefix != e.m_strPrefix || strLocal != e.m_strLocal)
                    return Fail("an end tag that does not match its start tag");
                SkipSpace();
                if (AtEnd() || m_s[m_n] != '>') return Fail("> was expected");
                ++m_n;
                return true;
            }
            if (Starts("<![CDATA[")) {
                m_n += 9;
                const std::size_t nEnd = m_s.find("]]>", m_n);
                if (nEnd == std::string::npos) return Fail("a CDATA section without its end");
                strText += m_s.substr(m_n, nEnd - m_n);
                m_n = nEnd + 3;
            } else if (Starts("<!--")) {
                if (!flush()) return false;
                auto p = std::make_unique<COccapXmlNode>();
                p->m_eKind = COccapXmlNode::EKind::Comment;
                if (!Comment(p->m_strText)) return false;
                add(std::move(p));
            } else if (Starts("<?")) {
                if (!flush()) return false;
                auto p = std::make_unique<COccapXmlNode>();
                p->m_eKind = COccapXmlNode::EKind::Pi;
                if (!Pi(p->m_strLocal, p->m_strText)) return false;
                add(std::move(p));
            } else if (Starts("<!")) {
                return Fail("a declaration inside an element");
            } else if (Starts("<")) {
                if (!flush()) return false;
                // No kind is set here, unlike for the other nodes, so a new COccapXmlNode has to
                // start out as an Element.
                auto p = std::make_unique<COccapXmlNode>();
                p->m_pParent = &e;
                if (!Element(*p, scope, nDepth + 1)) return false;
                e.m_rcChildren.push_back(std::move(p));
            } else if (m_s[m_n] == '&') {
                if (!Reference(strText)) return false;
            } else {
                if (Starts("]]>")) return Fail("]]> in text");
                // Copying byte by byte keeps longer characters whole, since no byte of a
                // multi-byte UTF-8 sequence can equal < or &.
                strText += m_s[m_n++];
            }
        }
    }

    const std::string& m_s;
    const COccapXmlLimits& m_limits;
    std::size_t m_n = 0;
    std::size_t m_nNodes = 0;
    std::string m_strError;
};

// Valid UTF-8 of XML characters only; a byte order mark is left out.
bool CheckText(const std::string& s, std::string& strError) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length: 110 for two bytes, 1110 for three,
        // 11110 for four. A stray continuation byte matches none of these and gives 0.
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) {
            strError = "not UTF-8";
            return false;
        }
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                strError = "not UTF-8";
                return false;
            }
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point each length may carry, indexed by n. The bytes C0 80 decode to
        // 0, below 0x80, and are refused, so each character has just one accepted spelling.
        const uint32_t rcMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < rcMin[n] || !IsXmlChar(c)) {
            strError = "a character XML does not allow";
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

bool OccapXmlParse(const std::string& strInput, COccapXmlDocument& doc, std::string& strError,
                   const COccapXmlLimits& limits) {
    // Emptied first, so a caller never finds an earlier document in doc after a failure.
    doc = COccapXmlDocument();
    if (strInput.size() > limits.m_nMaxBytes) {
        strError = "the document is too large";
        return false;
    }
    std::string strText =
        strInput.compare(0, 3, "\xEF\xBB\xBF") == 0 ? strInput.substr(3) : strInput;
    // Has to come before the parser, whose Peek trusts the sequences to be complete.
    if (!CheckText(strText, strError)) return false;
    // Line ends as XML reads them: CR LF and a lone CR become LF.
    std::string s;
    s.reserve(strText.size());
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '\r') {
            s += '\n';
            if (i + 1 < strText.size() && strText[i + 1] == '\n') ++i;
        } else {
            s += strText[i];
        }
    }
    CParser parser(s, limits);
    if (!parser.Parse(doc, strError)) {
        // Drops the nodes read before the error, so a failed call leaves no partial tree.
        doc = COccapXmlDocument();
        return false;
    }
    return true;
}
