// The strict XML reader and its exclusive canonicalization against libxml2:
// whatever the reader accepts, libxml2 accepts too and canonicalizes to the
// same bytes; what the reader refuses by design is refused; and the same
// holds over a bounded run of mutated documents.
#include <gtest/gtest.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "OccapXmlReader.h"

namespace {

void Silent(void*, const char*, ...) {}

// libxml2's exclusive canonicalization of the whole document; nothing when it
// does not parse the text.
std::optional<std::string> Libxml2C14n(const std::string& strText) {
    xmlSetGenericErrorFunc(nullptr, Silent);
    xmlDocPtr pDoc = xmlReadMemory(strText.data(), static_cast<int>(strText.size()), nullptr,
                                   nullptr, XML_PARSE_NONET);
    if (!pDoc) return std::nullopt;
    xmlChar* pOut = nullptr;
    const int n = xmlC14NDocDumpMemory(pDoc, nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &pOut);
    std::optional<std::string> out;
    if (n >= 0 && pOut)
        out = std::string(reinterpret_cast<const char*>(pOut), static_cast<size_t>(n));
    xmlFree(pOut);
    xmlFreeDoc(pDoc);
    return out;
}

// libxml2's exclusive canonicalization of each element that carries an ID
// attribute (what a signature's reference names), by ID.
int VisibleInside(void* pRoot, xmlNodePtr pNode, xmlNodePtr pParent) {
    xmlNodePtr p = pNode->type == XML_NAMESPACE_DECL ? pParent : pNode;
    if (p && p->type == XML_ATTRIBUTE_NODE) p = p->parent;
    for (; p; p = p->parent)
        if (p == pRoot) return 1;
    return 0;
}

std::map<std::string, std::string> Libxml2C14nById(const std::string& strText) {
    std::map<std::string, std::string> rc;
    xmlDocPtr pDoc = xmlReadMemory(strText.data(), static_cast<int>(strText.size()), nullptr,
                                   nullptr, XML_PARSE_NONET);
    if (!pDoc) return rc;
    std::vector<xmlNodePtr> rcStack = {xmlDocGetRootElement(pDoc)};
    while (!rcStack.empty()) {
        xmlNodePtr p = rcStack.back();
        rcStack.pop_back();
        for (xmlNodePtr c = p->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) rcStack.push_back(c);
        xmlChar* pId = xmlGetProp(p, BAD_CAST "ID");
        if (!pId) continue;
        xmlOutputBufferPtr pBuf = xmlAllocOutputBuffer(nullptr);
        if (xmlC14NExecute(pDoc, VisibleInside, p, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, pBuf) >= 0)
            rc[reinterpret_cast<const char*>(pId)] =
                std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(pBuf)),
                            xmlOutputBufferGetSize(pBuf));
        xmlOutputBufferClose(pBuf);
        xmlFree(pId);
    }
    xmlFreeDoc(pDoc);
    return rc;
}

// The reader's canonical form of the element whose ID attribute is strId.
std::optional<std::string> OurC14nOfId(const COccapXmlNode& e, const std::string& strId) {
    for (const COccapXmlAttribute& a : e.m_rcAttributes)
        if (a.m_strUri.empty() && a.m_strLocal == "ID" && a.m_strValue == strId)
            return OccapExcC14n(e);
    for (const auto& c : e.m_rcChildren)
        if (c->m_eKind == COccapXmlNode::EKind::Element)
            if (auto found = OurC14nOfId(*c, strId)) return found;
    return std::nullopt;
}

std::optional<std::string> OurC14n(const std::string& strText, std::string* pError = nullptr) {
    COccapXmlDocument doc;
    std::string strError;
    if (!OccapXmlParse(strText, doc, strError)) {
        if (pError) *pError = strError;
        return std::nullopt;
    }
    return OccapExcC14nDocument(doc);
}

const char* const kSeeds[] = {
    "<a/>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"1\"   c='2'>t</a>",
    "<!-- before --><?pi data ?><a><!-- in --><?p?></a><?after x?>",
    "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:b q:z=\"1\" y=\"2\"><c/></p:b></a>",
    "<a xmlns=\"urn:d\"><b xmlns=\"\"><c xmlns=\"urn:d\"/></b></a>",
    "<a xmlns=\"https://u:p@idp.example:8443/x?y#z\" xmlns:p=\"a://b:065535\"/>",
    "<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:other\"/><p:c/></p:a>",
    "<a z=\"3\" b:y=\"2\" a:x=\"1\" xmlns:a=\"urn:z\" xmlns:b=\"urn:a\"/>",
    "<a v=\"&lt;&amp;&gt;&quot;&apos;&#9;&#10;&#13;\" w=\"x\ty\nz\">&lt;&amp;&gt;\"'&#13;</a>",
    "<a><![CDATA[<not> & ]] markup]]>tail</a>",
    "<a>\r\nline\rend\r</a>",
    "<a xml:lang=\"ja\" xml:space=\"preserve\">日本語 テキスト &#x1F600;</a>",
    "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" ID=\"_1\" "
    "Version=\"2.0\"><saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" "
    "ID=\"_2\"><saml:Issuer>idp</saml:Issuer><ds:Signature "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/></ds:Signature>"
    "</saml:Assertion></samlp:Response>",
    "<a>\n  <b>  x  </b>\n</a>\n",
    "\xEF\xBB\xBF<a/>",
};

TEST(OccapXmlReader, CanonicalizesAsLibxml2Does) {
    for (const char* lpSeed : kSeeds) {
        SCOPED_TRACE(lpSeed);
        std::string strError;
        const std::optional<std::string> ours = OurC14n(lpSeed, &strError);
        const std::optional<std::string> reference = Libxml2C14n(lpSeed);
        ASSERT_TRUE(reference.has_value());
        ASSERT_TRUE(ours.has_value()) << strError;
        EXPECT_EQ(*ours, *reference);
    }
}

// Whole responses as an identity provider signs them (xmlsec1), both the
// documents and each signed element, as a signature's reference sees it.
TEST(OccapXmlReader, CanonicalizesSignedResponsesAsLibxml2Does) {
    int nDocuments = 0;
    for (const auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(VEXOCUA_SOURCE_DIR) / "fuzz" / "corpus" / "saml")) {
        SCOPED_TRACE(e.path().string());
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::optional<std::string> reference = Libxml2C14n(text.str());
        if (!reference) continue;
        std::string strError;
        const std::optional<std::string> ours = OurC14n(text.str(), &strError);
        ASSERT_TRUE(ours.has_value()) << strError;
        EXPECT_EQ(*ours, *reference);
        ++nDocuments;
        COccapXmlDocument doc;
        ASSERT_TRUE(OccapXmlParse(text.str(), doc, strError));
        const std::map<std::string, std::string> rcById = Libxml2C14nById(text.str());
        EXPECT_GE(rcById.size(), 1u);
        for (const auto& [strId, strCanonical] : rcById) {
            SCOPED_TRACE(strId);
            EXPECT_EQ(OurC14nOfId(*doc.m_pRoot, strId), strCanonical);
        }
    }
    EXPECT_GE(nDocuments, 10);
}

// What a signature's reference asks beyond the plain form: the enveloped
// signature (the apex's child named S) left out, and an InclusiveNamespaces
// PrefixList, against libxml2's node-set canonicalization of the same.
struct CVisibleParts {
    xmlNodePtr m_pApex;
    xmlNodePtr m_pOmit;
};

int VisibleButOmitted(void* pData, xmlNodePtr pNode, xmlNodePtr pParent) {
    const CVisibleParts* pParts = static_cast<const CVisibleParts*>(pData);
    xmlNodePtr p = pNode->type == XML_NAMESPACE_DECL ? pParent : pNode;
    if (p && p->type == XML_ATTRIBUTE_NODE) p = p->parent;
    bool bInside = false;
    for (; p; p = p->parent) {
        if (p == pParts->m_pOmit) return 0;
        if (p == pParts->m_pApex) bInside = true;
    }
    return bInside ? 1 : 0;
}

// Canonicalizes the element with ID="x" both ways.
std::pair<std::string, std::string> BothC14nOfX(const std::string& strText,
                                                const std::vector<std::string>& rcPrefixes) {
    std::vector<xmlChar*> rcList;
    for (const std::string& s : rcPrefixes)
        rcList.push_back(reinterpret_cast<xmlChar*>(const_cast<char*>(s.c_str())));
    rcList.push_back(nullptr);
    xmlDocPtr pDoc = xmlReadMemory(strText.data(), static_cast<int>(strText.size()), nullptr,
                                   nullptr, XML_PARSE_NONET);
    EXPECT_TRUE(pDoc);
    if (!pDoc) return {};
    CVisibleParts parts{nullptr, nullptr};
    std::vector<xmlNodePtr> rcStack = {xmlDocGetRootElement(pDoc)};
    while (!rcStack.empty() && !parts.m_pApex) {
        xmlNodePtr p = rcStack.back();
        rcStack.pop_back();
        xmlChar* pId = xmlGetProp(p, BAD_CAST "ID");
        if (pId && std::string(reinterpret_cast<const char*>(pId)) == "x") parts.m_pApex = p;
        xmlFree(pId);
        for (xmlNodePtr c = p->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) rcStack.push_back(c);
    }
    EXPECT_TRUE(parts.m_pApex);
    for (xmlNodePtr c = parts.m_pApex ? parts.m_pApex->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(c->name)) == "S")
            parts.m_pOmit = c;
    xmlOutputBufferPtr pBuf = xmlAllocOutputBuffer(nullptr);
    std::string strTheirs;
    if (xmlC14NExecute(pDoc, VisibleButOmitted, &parts, XML_C14N_EXCLUSIVE_1_0, rcList.data(), 0,
                       pBuf) >= 0)
        strTheirs.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(pBuf)),
                         xmlOutputBufferGetSize(pBuf));
    xmlOutputBufferClose(pBuf);
    xmlFreeDoc(pDoc);

    COccapXmlDocument doc;
    std::string strError;
    EXPECT_TRUE(OccapXmlParse(strText, doc, strError)) << strError;
    const COccapXmlNode* pApex = nullptr;
    std::vector<const COccapXmlNode*> rcOurs = {doc.m_pRoot};
    while (!rcOurs.empty() && !pApex) {
        const COccapXmlNode* p = rcOurs.back();
        rcOurs.pop_back();
        for (const COccapXmlAttribute& a : p->m_rcAttributes)
            if (a.m_strLocal == "ID" && a.m_strValue == "x") pApex = p;
        for (const auto& c : p->m_rcChildren)
            if (c->m_eKind == COccapXmlNode::EKind::Element) rcOurs.push_back(c.get());
    }
    if (!pApex) return {"", strTheirs};
    COccapC14nOptions options;
    options.m_rcInclusivePrefixes = rcPrefixes;
    for (const auto& c : pApex->m_rcChildren)
        if (c->m_eKind == COccapXmlNode::EKind::Element && c->m_strLocal == "S")
            options.m_pOmit = c.get();
    return {OccapExcC14n(*pApex, options), strTheirs};
}

TEST(OccapXmlReader, LeavesOutTheSignatureAndWritesInclusivePrefixesAsLibxml2Does) {
    const std::string strSaml =
        "<r xmlns=\"urn:top\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:u=\"urn:unused\">"
        "<a:A xmlns:a=\"urn:a\" ID=\"x\">\n  <S xmlns=\"urn:sig\"><d/></S>\n"
        "  <a:V xsi:type=\"xs:string\">v</a:V><!-- c --><b xmlns=\"\"><a:c/></b></a:A></r>";
    const struct {
        const char* lpName;
        std::string strText;
        std::vector<std::string> rcPrefixes;
        const char* lpWritten;  // a part the canonical form must hold
    } rcCases[] = {
        {"the signature left out", strSaml, {}, "<a:A xmlns:a=\"urn:a\" ID=\"x\">\n  \n"},
        {"a prefix used only inside a value", strSaml, {"xs"}, " xmlns:xs="},
        {"two prefixes, one also used", strSaml, {"xs", "xsi"}, " xmlns:xsi="},
        {"the default namespace", strSaml, {"#default"}, "<a:A xmlns=\"urn:top\""},
        {"a prefix not in scope", strSaml, {"nothere"}, "<a:A xmlns:a"},
        {"an unused prefix of an ancestor", strSaml, {"u", "xs"}, " xmlns:u=\"urn:unused\""},
        {"a prefix declared again below",
         "<r xmlns:p=\"urn:1\"><e ID=\"x\"><f xmlns:p=\"urn:2\"><g xmlns:p=\"urn:1\"/></f>"
         "<S/></e></r>",
         {"p"},
         "<g xmlns:p=\"urn:1\">"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpName);
        const auto [strOurs, strTheirs] = BothC14nOfX(c.strText, c.rcPrefixes);
        EXPECT_NE(std::string::npos, strTheirs.find(c.lpWritten)) << strTheirs;
        EXPECT_EQ(strTheirs, strOurs);
    }
}

TEST(OccapXmlReader, RefusesWhatItLeavesOutAndWhatIsNotXml) {
    const char* const rcRefused[] = {
        // By design, though libxml2 takes them.
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
        "<!DOCTYPE a><a/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
        // Not well-formed, or not namespace-well-formed.
        "<a>&e;</a>",
        "<p:a/>",
        "<a p:b=\"1\"/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:b=\"1\" q:b=\"2\"/>",
        "<a xmlns:p=\"\"/>",
        "<a xmlns:xml=\"urn:x\"/>",
        "<a xmlns=\"a://b:\"/>",
        "<a xmlns:p=\"a://u@b:/c\"/>",
        "<a xmlns=\"a://b:2147483648\"/>",
        "<a xmlns=\"a://b:65536\"/>",
        "<a></b>",
        "<a>",
        "<a/><b/>",
        "<a>]]></a>",
        "<a><!-- a -- b --></a>",
        "<a b=\"<\"/>",
        "<a>&#0;</a>",
        "<a>\x01</a>",
        "<a>\xC3\x28</a>",
        "<a>\xE0\x80\x80</a>",
        "text<a/>",
        "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>",
    };
    for (const char* lpText : rcRefused) {
        SCOPED_TRACE(lpText);
        EXPECT_FALSE(OurC14n(lpText).has_value());
    }
}

TEST(OccapXmlReader, KeepsItsLimits) {
    COccapXmlLimits limits;
    limits.m_nMaxDepth = 8;
    limits.m_nMaxBytes = 1000;
    limits.m_nMaxAttributes = 4;
    COccapXmlDocument doc;
    std::string strError;
    std::string strDeep;
    for (int i = 0; i < 9; ++i) strDeep += "<a>";
    for (int i = 0; i < 9; ++i) strDeep += "</a>";
    EXPECT_FALSE(OccapXmlParse(strDeep, doc, strError, limits));
    EXPECT_NE(strError.find("nested too deeply"), std::string::npos) << strError;
    EXPECT_FALSE(OccapXmlParse("<a>" + std::string(1000, 'x') + "</a>", doc, strError, limits));
    EXPECT_FALSE(OccapXmlParse("<a b='1' c='2' d='3' e='4' f='5'/>", doc, strError, limits));
    EXPECT_TRUE(OccapXmlParse("<a b='1' c='2' d='3' e='4'/>", doc, strError, limits)) << strError;
}

// Bounded: the seeds mutated by insertions, deletions and replacements of
// bytes that matter to XML. Whatever the reader accepts, libxml2 accepts and
// canonicalizes the same.
TEST(OccapXmlReader, MutatedDocumentsNeverSplitTheTwo) {
    std::mt19937 random(20270104);
    const std::string strAlphabet = "<>/=\"'&;#x:![]-? \t\n\rabpqxmlns0123456789\xC3\xA9";
    int nAccepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s = kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])];
        for (int k = 1 + static_cast<int>(random() % 3); k > 0 && !s.empty(); --k) {
            const size_t nAt = random() % s.size();
            const char c = strAlphabet[random() % strAlphabet.size()];
            switch (random() % 3) {
                case 0:
                    s.insert(nAt, 1, c);
                    break;
                case 1:
                    s.erase(nAt, 1);
                    break;
                default:
                    s[nAt] = c;
            }
        }
        const std::optional<std::string> ours = OurC14n(s);
        if (!ours) continue;
        ++nAccepted;
        const std::optional<std::string> reference = Libxml2C14n(s);
        ASSERT_TRUE(reference.has_value()) << "accepted only by the reader: " << s;
        ASSERT_EQ(*ours, *reference) << s;
    }
    EXPECT_GT(nAccepted, 1000);
}

}  // namespace
