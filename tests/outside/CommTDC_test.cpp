// The tagged document: factory, reference counting of documents and elements,
// the element operations, and the tag string (round trips of hostile texts,
// refusal of malformed strings, the record shapes of the shared records).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CommTDC.h"

namespace {

// Holds one reference and releases it at the end of the scope.
template <class T>
class CTestRef {
public:
    // Starts out empty, ready for Out() to be passed to a call that delivers a reference.
    CTestRef() = default;
    // Takes over the reference the caller already has, without an AddRef, so the caller must not
    // release it as well.
    explicit CTestRef(T* p) : m_p(p) {}
    // Copying is ruled out because two holders of one reference would release it twice.
    CTestRef(const CTestRef&) = delete;
    CTestRef& operator=(const CTestRef&) = delete;
    ~CTestRef() { Reset(); }
    // Clearing the pointer makes a repeated Reset, or the destructor after it, do nothing.
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    // Gives a call the address to store its result in. The old reference is released first, so a
    // holder can be reused without a leak, and it stays null if the call fails without storing
    // anything.
    T** Out() {
        Reset();
        return &m_p;
    }
    // Gives the reference to the caller, who must release it from then on; the destructor then
    // finds null and does nothing.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

typedef CTestRef<CCommTDCDocument1> CDocRef;
typedef CTestRef<CCommTDCTag1> CTagRef;

// Creates a document through the factory and initializes it with the one argument pair it accepts.
// The caller owns the single reference, usually by putting it straight into a CDocRef. Returns
// null if either step fails, having released the object if it was already created.
CCommTDCDocument1* NewDocument() {
    CCommBaseClass* pBase = nullptr;
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &pBase) || !pBase) return nullptr;
    // The factory delivers a base class pointer. The downcast is valid because the requested id
    // stands for this document type.
    CCommTDCDocument1* pDoc = static_cast<CCommTDCDocument1*>(pBase);
    if (!pDoc->Initialize(0, 1)) {
        pDoc->Release();
        return nullptr;
    }
    return pDoc;
}

std::string TagString(CCommTDCDocument1* pDoc) {
    CString str;
    // EXPECT and not ASSERT, since a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_TRUE(pDoc->GetTagString(str));
    return str.str();
}

// A root with an empty name (0:), no value (-), no attributes (a0;) and no children (c0;). A
// freshly initialized document, an emptied one and one whose load was refused are all compared
// with this text.
const char g_szEmptyDocument[] = "TDC1<0:-a0;c0;>";

// A document in which every part of the syntax appears: a valueless element,
// an empty value, attributes, repeated names, nesting.
std::string SampleTagString() {
    CDocRef doc(NewDocument());
    CTagRef root, rec, sub;
    EXPECT_TRUE(doc->GetRootTag(root.Out()));
    EXPECT_TRUE(root->AddTag("Rec", rec.Out()));
    EXPECT_TRUE(rec->SetAttr("k", "v1"));
    EXPECT_TRUE(rec->SetAttr("id", "12"));
    EXPECT_TRUE(rec->AddTag("A", "hello", COMMTDC_TAGMODE_VALUE));
    EXPECT_TRUE(rec->AddTag("B", "", COMMTDC_TAGMODE_VALUE));
    EXPECT_TRUE(rec->AddTag("Sub", sub.Out()));
    EXPECT_TRUE(sub->AddTag("A", "x", COMMTDC_TAGMODE_VALUE));
    EXPECT_TRUE(sub->AddTag("A", "y", COMMTDC_TAGMODE_VALUE));
    EXPECT_TRUE(root->AddTag("Tail", nullptr, COMMTDC_TAGMODE_NOVALUE));
    return TagString(doc.Get());
}

// ---------------------------------------------------------------------------
// Factory and reference counting

TEST(CommTDCFactory, DocumentIdGivesNewEmptyDocument) {
    CCommBaseClass* pBase = nullptr;
    ASSERT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &pBase));
    ASSERT_NE(pBase, nullptr);
    // The holder takes over the factory's reference, so the count is still 1 for the checks below.
    CDocRef doc(static_cast<CCommTDCDocument1*>(pBase));
    EXPECT_EQ(TagString(doc.Get()), g_szEmptyDocument);
    // Count 1: one AddRef makes 2, the matching Release 1 again.
    EXPECT_EQ(doc->AddRef(), 2u);
    EXPECT_EQ(doc->Release(), 1u);

    CCommBaseClass* pOther = nullptr;
    ASSERT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &pOther));
    // The first document is still alive here, so a different address proves a second object and
    // not reused memory.
    EXPECT_NE(pOther, pBase);
    pOther->Release();
}

TEST(CommTDCFactory, OtherIdsFailAndLeaveOutputUntouched) {
    for (int nId : {0, 2, -1, 17, 1000}) {
        SCOPED_TRACE(nId);
        // An arbitrary non-null address that is only compared, never followed. Starting from null
        // would hide a factory that writes null on failure.
        CCommBaseClass* pSentinel =
            reinterpret_cast<CCommBaseClass*>(static_cast<uintptr_t>(0x1234));
        CCommBaseClass* pOut = pSentinel;
        EXPECT_FALSE(CommTDCCreateInstance(static_cast<CIDTAGDOCUMENT>(nId), &pOut));
        EXPECT_EQ(pOut, pSentinel);
    }
    EXPECT_FALSE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, nullptr));
}

TEST(CommTDCReference, ElementOutlivesDocument) {
    CDocRef doc(NewDocument());
    CTagRef root, rec;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->AddTag("Rec", rec.Out()));
    ASSERT_TRUE(rec->AddTag("A", "1", COMMTDC_TAGMODE_VALUE));
    // Drops the root before the document, so that afterwards only rec keeps part of the tree in
    // use.
    root.Reset();
    doc.Reset();  // last reference of the document; the elements are still held

    // The element and the tree under it are still usable.
    EXPECT_EQ(rec->GetName(), "Rec");
    EXPECT_TRUE(rec->AddTag("B", "2", COMMTDC_TAGMODE_VALUE));
    EXPECT_EQ(rec->GetTagCount(nullptr), 2);
    CTagRef b;
    ASSERT_TRUE(rec->GetTag("B", b.Out()));
    // The parent goes while its child b is still held; b must keep its own value without document
    // or parent.
    rec.Reset();
    EXPECT_EQ(b->GetValue(), "2");
    b.Reset();  // the tree ends here (the sanitizer build checks for leaks)
}

TEST(CommTDCReference, DocumentOutlivesElements) {
    CDocRef doc(NewDocument());
    {
        // The inner scope releases each element reference before the document is asked again, so
        // what is found afterwards was kept by the document alone.
        CTagRef root, rec;
        ASSERT_TRUE(doc->GetRootTag(root.Out()));
        ASSERT_TRUE(root->AddTag("Rec", rec.Out()));
        ASSERT_TRUE(rec->SetAttr("k", "v"));
        // Several references to one element, each released once.
        CTagRef again;
        ASSERT_TRUE(root->GetTag("Rec", again.Out()));
        // Looking an element up gives the same object with one more reference, not a copy, so a
        // change through one pointer shows through the other.
        EXPECT_EQ(again.Get(), rec.Get());
    }
    CTagRef root, rec;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->GetTag("Rec", rec.Out()));
    EXPECT_EQ(rec->GetAttr("k"), "v");
    // The document's own count is untouched by the element references.
    EXPECT_EQ(doc->AddRef(), 2u);
    EXPECT_EQ(doc->Release(), 1u);
}

TEST(CommTDCReference, ElementsKeepTheirContentWhenDocumentIsReloaded) {
    CDocRef doc(NewDocument());
    CTagRef root, rec;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->AddTag("Rec", rec.Out()));
    ASSERT_TRUE(rec->AddTag("A", "old", COMMTDC_TAGMODE_VALUE));

    // Loading builds a new tree and swaps it in; it doesn't alter the elements callers still hold.
    ASSERT_TRUE(doc->LoadTagString("TDC1<0:-a0;c1;<3:New-a0;c0;>>"));
    // The held elements keep the earlier content, the document shows the new.
    EXPECT_EQ(rec->GetName(), "Rec");
    EXPECT_EQ(rec->GetTagCount("A"), 1);
    EXPECT_TRUE(root->IsTagExist("Rec", 0));
    CTagRef newRoot;
    ASSERT_TRUE(doc->GetRootTag(newRoot.Out()));
    // This comparison means something because root is still held, so its address can't have been
    // given to the new root.
    EXPECT_NE(newRoot.Get(), root.Get());
    EXPECT_TRUE(newRoot->IsTagExist("New", 0));
    EXPECT_FALSE(newRoot->IsTagExist("Rec", 0));

    // Emptying and a failed load also leave the held elements alone.
    ASSERT_TRUE(doc->Initialize(0, 1));
    // The load fails right after the opening bracket and leaves an empty document, while newRoot
    // still shows the tree it came from.
    EXPECT_FALSE(doc->LoadTagString("TDC1<"));
    EXPECT_TRUE(newRoot->IsTagExist("New", 0));
    EXPECT_EQ(TagString(doc.Get()), g_szEmptyDocument);
    doc.Reset();
    // Elements detached from their document can still be changed, even after the document itself
    // is gone.
    EXPECT_TRUE(rec->AddTag("B", nullptr, COMMTDC_TAGMODE_NOVALUE));
}

// ---------------------------------------------------------------------------
// Document and element operations

TEST(CommTDCDocument, InitializeAcceptsOnlyTheFamilyArguments) {
    CDocRef doc(NewDocument());
    // Content is loaded first so that a refused Initialize that nevertheless cleared the document
    // would be noticed.
    ASSERT_TRUE(doc->LoadTagString(SampleTagString().c_str()));
    const std::string strBefore = TagString(doc.Get());
    struct {
        int nReserved, nVersion;
    } const aBad[] = {{1, 1}, {0, 0}, {0, 2}, {-1, 1}, {0, -1}};
    // Only the pair (0, 1) is accepted. Each bad pair has one wrong argument, so both are seen to
    // be checked on their own.
    for (const auto& bad : aBad) {
        SCOPED_TRACE(testing::Message() << bad.nReserved << "," << bad.nVersion);
        EXPECT_FALSE(doc->Initialize(bad.nReserved, bad.nVersion));
        EXPECT_EQ(TagString(doc.Get()), strBefore);
    }
    EXPECT_TRUE(doc->Initialize(0, 1));
    EXPECT_EQ(TagString(doc.Get()), g_szEmptyDocument);
}

TEST(CommTDCDocument, RootIsUnnamedAndNullArgumentsAreRefused) {
    CDocRef doc(NewDocument());
    EXPECT_FALSE(doc->GetRootTag(nullptr));
    CTagRef root;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    EXPECT_EQ(root->GetName(), "");
    EXPECT_EQ(root->GetValue(), "");
    // Without a place to deliver the new element the call must fail before adding it; the count of
    // 0 below confirms that no child was left behind.
    EXPECT_FALSE(root->AddTag("X", nullptr));
    EXPECT_FALSE(root->GetTag("X", nullptr));
    EXPECT_EQ(root->GetTagCount(nullptr), 0);
}

TEST(CommTDCElement, AttributesReplaceInPlaceAndReadEmptyWhenAbsent) {
    CDocRef doc(NewDocument());
    CTagRef root, rec;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->AddTag("Rec", rec.Out()));
    EXPECT_EQ(rec->GetAttr("missing"), "");
    ASSERT_TRUE(rec->SetAttr("first", "1"));
    ASSERT_TRUE(rec->SetAttr("second", "2"));
    ASSERT_TRUE(rec->SetAttr("first", "one"));    // replaced, keeps its place
    // Null name and null value are stored as an attribute with an empty name and an empty value,
    // written as "0:0:" at the end of the list. It counts like the others, hence a3.
    ASSERT_TRUE(rec->SetAttr(nullptr, nullptr));  // both read as empty
    EXPECT_EQ(rec->GetAttr("first"), "one");
    EXPECT_EQ(rec->GetAttr("second"), "2");
    EXPECT_EQ(rec->GetAttr(nullptr), "");
    EXPECT_EQ(rec->GetAttr(""), "");
    // The order is that of the first SetAttr for each name: "first" stays ahead of "second"
    // although its value was replaced later.
    EXPECT_EQ(TagString(doc.Get()), "TDC1<0:-a0;c1;<3:Rec-a3;5:first3:one6:second1:20:0:c0;>>");
}

TEST(CommTDCElement, ChildrenByNameIndexAndDocumentOrder) {
    CDocRef doc(NewDocument());
    CTagRef root;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->AddTag("A", "a0", COMMTDC_TAGMODE_VALUE));
    // In this mode the passed value is dropped: the element is written with "-" and reads as
    // empty.
    ASSERT_TRUE(root->AddTag("B", "ignored", COMMTDC_TAGMODE_NOVALUE));
    ASSERT_TRUE(root->AddTag("A", nullptr, COMMTDC_TAGMODE_VALUE));  // null value reads empty
    ASSERT_TRUE(root->AddTag(nullptr, "unnamed", COMMTDC_TAGMODE_VALUE));
    EXPECT_FALSE(root->AddTag("C", "x", static_cast<COMMTDC_TAGMODE>(2)));
    EXPECT_FALSE(root->AddTag("C", "x", static_cast<COMMTDC_TAGMODE>(-1)));

    // Four, because the two calls with an unknown mode added nothing. A null name counts all
    // children, whereas the empty name counts only the unnamed one.
    EXPECT_EQ(root->GetTagCount(nullptr), 4);
    EXPECT_EQ(root->GetTagCount("A"), 2);
    EXPECT_EQ(root->GetTagCount(""), 1);
    EXPECT_EQ(root->GetTagCount("C"), 0);
    EXPECT_TRUE(root->IsTagExist("A", 0));
    EXPECT_TRUE(root->IsTagExist("A", 1));
    EXPECT_FALSE(root->IsTagExist("A", 2));
    EXPECT_FALSE(root->IsTagExist("A", -1));
    // Here a null name means the empty name, unlike in GetTagCount, where it stands for all
    // children.
    EXPECT_TRUE(root->IsTagExist(nullptr, 0));  // the unnamed child
    EXPECT_FALSE(root->IsTagExist("C", 0));

    struct {
        const char* lpName;
        const char* lpValue;
    } const aExpected[] = {{"A", "a0"}, {"B", ""}, {"A", ""}, {"", "unnamed"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Filled beforehand so that an element without a value is seen to overwrite the caller's
        // text with an empty one instead of leaving it.
        CString strName = "stale", strValue = "stale";
        ASSERT_TRUE(root->GetTagNameAndValue(i, strName, strValue));
        EXPECT_EQ(strName, aExpected[i].lpName);
        EXPECT_EQ(strValue, aExpected[i].lpValue);
    }
    // One below the range, one just past the last index 3, and one far outside; a failed call
    // leaves both outputs as they were.
    for (int i : {-1, 4, 1000}) {
        SCOPED_TRACE(i);
        CString strName = "keep", strValue = "keep";
        EXPECT_FALSE(root->GetTagNameAndValue(i, strName, strValue));
        EXPECT_EQ(strName, "keep");
        EXPECT_EQ(strValue, "keep");
    }

    CTagRef tag;
    ASSERT_TRUE(root->GetTag("A", tag.Out()));
    EXPECT_EQ(tag->GetValue(), "a0");  // the first of that name
    // Out() has already released the earlier result, so after the failed lookup the holder must be
    // null and not still point to the first A.
    EXPECT_FALSE(root->GetTag("C", tag.Out()));
    EXPECT_EQ(tag.Get(), nullptr);
    // A valueless element and an empty value differ in the tag string.
    EXPECT_EQ(TagString(doc.Get()),
              "TDC1<0:-a0;c4;<1:A=2:a0a0;c0;><1:B-a0;c0;><1:A=0:a0;c0;><0:=7:unnameda0;c0;>>");
}

// Builds a single chain of elements below the root until the limit, then checks that one more
// level is refused by both forms of AddTag.
TEST(CommTDCElement, NestingIsLimitedWhenBuilding) {
    CDocRef doc(NewDocument());
    CTagRef tag;
    ASSERT_TRUE(doc->GetRootTag(tag.Out()));
    // The root is level 0 and each pass goes one level down, so after the loop tag is the element
    // at level COMMTDC_MAX_DEPTH.
    for (int nDepth = 1; nDepth <= COMMTDC_MAX_DEPTH; ++nDepth) {
        CTagRef child;
        ASSERT_TRUE(tag->AddTag("L", child.Out())) << nDepth;
        // The parent is released and the child's reference moves into tag. Without Detach, child's
        // destructor would release the same reference at the end of the pass.
        tag.Reset();
        *tag.Out() = child.Detach();
    }
    CTagRef tooDeep;
    EXPECT_FALSE(tag->AddTag("L", tooDeep.Out()));
    EXPECT_EQ(tooDeep.Get(), nullptr);
    EXPECT_FALSE(tag->AddTag("L", "v", COMMTDC_TAGMODE_VALUE));
    // Attributes add no level, so the deepest element still accepts them.
    EXPECT_TRUE(tag->SetAttr("deepest", "yes"));

    // What can be built can be read back.
    const std::string str = TagString(doc.Get());
    // The building limit and the reading limit must agree; otherwise a document could be written
    // that can't be loaded again.
    CDocRef copy(NewDocument());
    ASSERT_TRUE(copy->LoadTagString(str.c_str()));
    EXPECT_EQ(TagString(copy.Get()), str);
}

// ---------------------------------------------------------------------------
// Round trips

struct CRoundTripCase {
    const char* lpLabel;
    std::string strText;
};

// Texts that would break a format relying on separators or escapes: syntax characters, digits next
// to lengths, bytes outside ASCII and a value of 3 MiB. None contains a NUL, because they are
// passed as C strings and would end there. None may be "a" either, as the round trip test uses
// that as a second attribute name beside the text.
std::vector<CRoundTripCase> HostileTexts() {
    std::string strControl;
    for (int ch = 1; ch < 32; ++ch) strControl += static_cast<char>(ch);
    strControl += '\x7f';
    std::string strHigh;
    for (int ch = 128; ch < 256; ++ch) strHigh += static_cast<char>(ch);
    std::string strLong(3 * 1024 * 1024, 'x');
    // Each 997th byte becomes a syntax character or digit. 997 % 18 is 7, which shares no factor
    // with 18, so the index runs 0, 7, 14, 3 and so on through all 18 characters.
    for (size_t i = 0; i < strLong.size(); i += 997) strLong[i] = "<>;:=-ac0123456789"[i % 18];
    return {
        {"empty", ""},
        {"syntax characters", "<>-=a;c:<0:-a0;c0;>"},
        {"a whole tag string", g_szEmptyDocument},
        {"digits", "0123456789"},
        {"leading zero digits", "007:"},
        {"spaces", "  two  spaces  "},
        {"one space", " "},
        {"Japanese UTF-8", "山田 太郎（経理）"},
        {"Shift-JIS with 0x5C trail bytes", "\x83\x5c\x95\x5c\x94\x5c\x81\x40\x8e\x52\x93\x63"},
        {"Shift-JIS half-width kana", "\xb1\xb2\xb3\xdd"},
        {"control bytes", strControl},
        {"high bytes", strHigh},
        {"line breaks", "line1\r\nline2\nline3\r"},
        {"quotes and escapes", "\"'\\&amp;%s%n"},
        {"very long value", strLong},
    };
}

// Puts each text in the places where the format stores one: element name, element value, attribute
// name and attribute value. The loaded copy is then compared byte by byte and written out once
// more.
TEST(CommTDCRoundTrip, HostileTextsInNamesValuesAndAttributes) {
    for (const CRoundTripCase& test : HostileTexts()) {
        SCOPED_TRACE(test.lpLabel);
        const char* lp = test.strText.c_str();
        CDocRef doc(NewDocument());
        {
            CTagRef root, rec;
            ASSERT_TRUE(doc->GetRootTag(root.Out()));
            ASSERT_TRUE(root->SetAttr(lp, lp));
            ASSERT_TRUE(root->AddTag(lp, rec.Out()));
            ASSERT_TRUE(rec->SetAttr("a", lp));
            // The text is now the name and "b" the value, the reverse of the line above, so both
            // halves of an attribute are covered.
            ASSERT_TRUE(rec->SetAttr(lp, "b"));
            ASSERT_TRUE(rec->AddTag(lp, lp, COMMTDC_TAGMODE_VALUE));
            // An ordinary element after the hostile one: if a length were off by even one byte,
            // this sibling would be misread.
            ASSERT_TRUE(rec->AddTag("after", "end", COMMTDC_TAGMODE_VALUE));
        }
        CString str;
        ASSERT_TRUE(doc->GetTagString(str));
        // The tag string is itself handed on as a C string, so an embedded NUL would cut it short
        // on loading.
        EXPECT_EQ(str.str().find('\0'), std::string::npos);

        CDocRef copy(NewDocument());
        ASSERT_TRUE(copy->LoadTagString(str));
        CTagRef root, rec, val;
        ASSERT_TRUE(copy->GetRootTag(root.Out()));
        EXPECT_EQ(root->GetAttr(lp).str(), test.strText);
        ASSERT_TRUE(root->GetTag(lp, rec.Out()));
        EXPECT_EQ(rec->GetName().str(), test.strText);
        EXPECT_EQ(rec->GetAttr("a").str(), test.strText);
        EXPECT_EQ(rec->GetAttr(lp), "b");
        ASSERT_EQ(rec->GetTagCount(nullptr), 2);
        CString strName, strValue;
        ASSERT_TRUE(rec->GetTagNameAndValue(0, strName, strValue));
        EXPECT_EQ(strName.str(), test.strText);
        EXPECT_EQ(strValue.str(), test.strText);
        ASSERT_TRUE(rec->GetTagNameAndValue(1, strName, strValue));
        EXPECT_EQ(strName, "after");
        EXPECT_EQ(strValue, "end");
        // Writing the loaded document again gives the same string.
        CString strAgain;
        ASSERT_TRUE(copy->GetTagString(strAgain));
        EXPECT_TRUE(strAgain == str);
    }
}

TEST(CommTDCRoundTrip, StructureAndOrderArePreserved) {
    const std::string str = SampleTagString();
    CDocRef doc(NewDocument());
    ASSERT_TRUE(doc->LoadTagString(str.c_str()));
    // Writing the loaded document reproduces the text exactly, so nothing was reordered or
    // normalized; the checks below look at the same tree through the element calls.
    EXPECT_EQ(TagString(doc.Get()), str);

    CTagRef root, rec, sub;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_EQ(root->GetTagCount(nullptr), 2);
    ASSERT_TRUE(root->GetTag("Rec", rec.Out()));
    EXPECT_EQ(rec->GetAttr("k"), "v1");
    EXPECT_EQ(rec->GetAttr("id"), "12");
    ASSERT_EQ(rec->GetTagCount(nullptr), 3);
    CString strName, strValue;
    ASSERT_TRUE(rec->GetTagNameAndValue(1, strName, strValue));
    EXPECT_EQ(strName, "B");
    EXPECT_EQ(strValue, "");
    ASSERT_TRUE(rec->GetTag("Sub", sub.Out()));
    ASSERT_TRUE(sub->GetTagNameAndValue(0, strName, strValue));
    EXPECT_EQ(strValue, "x");
    ASSERT_TRUE(sub->GetTagNameAndValue(1, strName, strValue));
    EXPECT_EQ(strValue, "y");
    EXPECT_TRUE(root->IsTagExist("Tail", 0));
}

TEST(CommTDCRoundTrip, ExampleOfTheHeaderReadsAsDescribed) {
    // Read from the left: the root has no attributes and one child; "5:Proxy" is a name of five
    // bytes; "a1;4:host1:h" is one attribute, host with value h; "c1;" announces one child;
    // "4:Port=2:80" is the name Port with the two-byte value 80. The three closing brackets end
    // Port, Proxy and the root.
    const char szExample[] = "TDC1<0:-a0;c1;<5:Proxy-a1;4:host1:hc1;<4:Port=2:80a0;c0;>>>";
    CDocRef doc(NewDocument());
    ASSERT_TRUE(doc->LoadTagString(szExample));
    EXPECT_EQ(TagString(doc.Get()), szExample);
    CTagRef root, proxy;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->GetTag("Proxy", proxy.Out()));
    EXPECT_EQ(proxy->GetAttr("host"), "h");
    CString strName, strValue;
    ASSERT_TRUE(proxy->GetTagNameAndValue(0, strName, strValue));
    EXPECT_EQ(strName, "Port");
    EXPECT_EQ(strValue, "80");
}

// ---------------------------------------------------------------------------
// Malformed strings

void ExpectRefused(CCommTDCDocument1* pDoc, const std::string& str) {
    ASSERT_TRUE(pDoc->LoadTagString(SampleTagString().c_str()));  // content to be dropped
    EXPECT_FALSE(pDoc->LoadTagString(str.c_str()));
    EXPECT_EQ(TagString(pDoc), g_szEmptyDocument);
}

// Builds a chain of nLevels elements below the root, which must be at least 1. For 2 it gives
// "TDC1<0:-a0;c1;<1:L-a0;c1;<1:L-a0;c0;>>>": the innermost element closes itself and the loop adds
// two brackets, one for the outer L and one for the root.
std::string Nested(int nLevels) {
    std::string str = "TDC1<0:-a0;c1;";
    for (int i = 1; i < nLevels; ++i) str += "<1:L-a0;c1;";
    str += "<1:L-a0;c0;>";
    for (int i = 0; i < nLevels; ++i) str += ">";
    return str;
}

TEST(CommTDCMalformed, EveryTruncationIsRefused) {
    const std::string str = SampleTagString();
    CDocRef doc(NewDocument());
    // Runs from the empty prefix to the text less its last byte; the whole text is valid and is
    // left out.
    for (size_t n = 0; n < str.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "prefix " << n << ": " << str.substr(0, n));
        ExpectRefused(doc.Get(), str.substr(0, n));
    }
}

TEST(CommTDCMalformed, BadStringsAreRefused) {
    // Most cases change one detail of an otherwise valid string. The large numbers are chosen for
    // what they become if arithmetic wraps: 18446744073709551617 is 2^64 + 1 and would turn into
    // 1, which fits the one-byte text "x" behind it, and 4294967296 is 2^32, which is 0 in 32
    // bits. A reader must therefore detect overflow while reading the digits, not judge the result
    // afterwards.
    const struct {
        const char* lpLabel;
        std::string strText;
    } aCases[] = {
        {"empty text", ""},
        {"wrong magic", "TDC2<0:-a0;c0;>"},
        {"lower-case magic", "tdc1<0:-a0;c0;>"},
        {"no magic", "<0:-a0;c0;>"},
        {"trailing byte", "TDC1<0:-a0;c0;>>"},
        {"trailing space", "TDC1<0:-a0;c0;> "},
        {"two documents", "TDC1<0:-a0;c0;>TDC1<0:-a0;c0;>"},
        {"named root", "TDC1<1:R-a0;c0;>"},
        {"leading zero in text length", "TDC1<00:-a0;c0;>"},
        {"leading zero in long length", "TDC1<0:-a0;c1;<01:A-a0;c0;>>"},
        {"leading zero in attribute count", "TDC1<0:-a00;c0;>"},
        {"leading zero in child count", "TDC1<0:-a0;c01;<1:A-a0;c0;>>"},
        {"sign in count", "TDC1<0:-a+0;c0;>"},
        {"negative count", "TDC1<0:-a0;c-1;>"},
        {"missing count", "TDC1<0:-a;c0;>"},
        {"missing list delimiter", "TDC1<0:-a0c0>"},
        {"missing text delimiter", "TDC1<0-a0;c0;>"},
        {"unknown value marker", "TDC1<0:+a0;c0;>"},
        {"missing value marker", "TDC1<0:a0;c0;>"},
        {"missing close", "TDC1<0:-a0;c0;"},
        {"missing open", "TDC10:-a0;c0;>"},
        {"attributes and children swapped", "TDC1<0:-c0;a0;>"},
        {"text longer than input", "TDC1<0:-a0;c1;<9:A-a0;c0;>>"},
        {"huge text length", "TDC1<0:-a0;c1;<99999999999:A-a0;c0;>>"},
        {"text length overflowing 64 bits", "TDC1<0:-a0;c1;<184467440737095516170:A-a0;c0;>>"},
        {"text length overflowing to small", "TDC1<0:=18446744073709551617:xa0;c0;>"},
        {"child count above input", "TDC1<0:-a0;c2;<1:A-a0;c0;>>"},
        {"huge child count", "TDC1<0:-a0;c4294967296;<1:A-a0;c0;>>"},
        {"child count overflowing 64 bits", "TDC1<0:-a0;c18446744073709551617;>"},
        {"attribute count above input", "TDC1<0:-a2;1:k1:vc0;>"},
        {"huge attribute count", "TDC1<0:-a99999999999999999999;c0;>"},
        {"attribute without text", "TDC1<0:-a1;1:kc0;>"},
        {"child count too small", "TDC1<0:-a0;c1;<1:A-a0;c0;><1:B-a0;c0;>>"},
        {"deep nesting", Nested(COMMTDC_MAX_DEPTH + 1)},
        {"very deep nesting", Nested(20000)},
        {"unbalanced deep opening", "TDC1<0:-a0;c1;" + std::string(100000, '<')},
    };
    CDocRef doc(NewDocument());
    for (const auto& test : aCases) {
        SCOPED_TRACE(test.lpLabel);
        ExpectRefused(doc.Get(), test.strText);
    }
    SCOPED_TRACE("null text");
    // Null needs its own steps because the table holds std::string, which can't represent it. The
    // document is filled first for the same reason as in ExpectRefused.
    ASSERT_TRUE(doc->LoadTagString(SampleTagString().c_str()));
    EXPECT_FALSE(doc->LoadTagString(nullptr));
    EXPECT_EQ(TagString(doc.Get()), g_szEmptyDocument);
}

TEST(CommTDCMalformed, NestingUpToTheLimitIsRead) {
    // The counterpart to the refusal at COMMTDC_MAX_DEPTH + 1: together the two tests fix the
    // limit to the exact level.
    CDocRef doc(NewDocument());
    const std::string str = Nested(COMMTDC_MAX_DEPTH);
    ASSERT_TRUE(doc->LoadTagString(str.c_str()));
    EXPECT_EQ(TagString(doc.Get()), str);
}

TEST(CommTDCMalformed, ByteFlipsAreRefusedOrReadExactly) {
    // The syntax has one way to write each document, so a changed string that
    // is still read must be written back exactly as it was given.
    const std::string str = SampleTagString();
    // A fixed seed makes each run try the same strings, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 random(20240611u);
    CDocRef doc(NewDocument());
    int nRead = 0;
    for (int nRound = 0; nRound < 20000; ++nRound) {
        std::string strChanged = str;
        // One to three changes per round. Positions may repeat, and a byte may be replaced by
        // itself, so a round can also end up with the original text, which then simply has to
        // load.
        int nFlips = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < nFlips; ++i) {
            size_t nAt = random() % strChanged.size();
            char ch = static_cast<char>(random() % 255 + 1);  // never a NUL
            // About half the changes use a character of the syntax, because a random byte seldom
            // gives a string that gets far into the reader.
            if (random() % 2) ch = "<>-=ac;:0123456789"[random() % 18];
            strChanged[nAt] = ch;
        }
        if (doc->LoadTagString(strChanged.c_str())) {
            ++nRead;
            ASSERT_EQ(TagString(doc.Get()), strChanged) << "round " << nRound;
        } else {
            // A refused string must leave nothing of the previous round's document behind, as the
            // same object is used throughout.
            ASSERT_EQ(TagString(doc.Get()), g_szEmptyDocument) << "round " << nRound;
        }
    }
    // Flips inside texts keep the string readable: both outcomes occur.
    EXPECT_GT(nRead, 0);
    EXPECT_LT(nRead, 20000);
}

// ---------------------------------------------------------------------------
// The shapes of the shared records

TEST(CommTDCRecords, LoginUserInfoShape) {
    // Eight plain values that come before the Workgroup list. They include syntax characters, a
    // negative number and Shift-JIS bytes, so the record depends on texts being stored by length.
    const struct {
        const char* lpName;
        const char* lpValue;
    } aValues[] = {
        {"GroupKeyName", "G-0001"},
        {"GroupName", "tokyo-office"},
        {"GroupDisplayName", "東京事務所 <本店>"},
        {"UserKeyName", "U-42"},
        {"UserName", "yamada"},
        {"UserDisplayName", "\x8e\x52\x93\x63\x20\x91\xbe\x98\x59"},  // Shift-JIS
        {"LoginKey", "a;b:c=d-e<f>"},
        {"UserAuthorityType", "-1"},
    };
    // The list is a run of children with the same name, so an empty entry must still count as one.
    const char* aWorkgroups[] = {"WG1", "WG 2", ""};
    const struct {
        const char* lpName;
        const char* lpValue;
    } aTail[] = {
        {"PasswordValidDays", "90"},
        {"EncryptionKey", "AAECAwQFBgcICQoLDA0ODw=="},
        {"DataAccessAuthority", "2"},
        {"OrmeliEncryptionKey", ""},
    };

    CString str;
    {
        // The writing document lives in this scope only; what passes on to the reading half is the
        // text in str.
        CDocRef doc(NewDocument());
        CTagRef root, user, workgroup;
        ASSERT_TRUE(doc->GetRootTag(root.Out()));
        ASSERT_TRUE(root->AddTag("LoginUserInfo", user.Out()));
        ASSERT_TRUE(user->SetAttr("cache", "1"));
        for (const auto& value : aValues)
            ASSERT_TRUE(user->AddTag(value.lpName, value.lpValue, COMMTDC_TAGMODE_VALUE));
        ASSERT_TRUE(user->AddTag("Workgroup", workgroup.Out()));
        for (const char* lp : aWorkgroups)
            ASSERT_TRUE(workgroup->AddTag("WorkgroupKeyName", lp, COMMTDC_TAGMODE_VALUE));
        for (const auto& value : aTail)
            ASSERT_TRUE(user->AddTag(value.lpName, value.lpValue, COMMTDC_TAGMODE_VALUE));
        ASSERT_TRUE(doc->GetTagString(str));
    }

    // Read back as the record's readers do.
    CDocRef doc(NewDocument());
    ASSERT_TRUE(doc->LoadTagString(str));
    CTagRef root, user;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->IsTagExist("LoginUserInfo", 0));
    ASSERT_TRUE(root->GetTag("LoginUserInfo", user.Out()));
    EXPECT_EQ(user->GetAttr("cache"), "1");
    // Eight values, the Workgroup element and the four values of the tail make 13. The three
    // workgroup entries are children of Workgroup and don't count here.
    EXPECT_EQ(user->GetTagCount(nullptr), 13);
    for (const auto& value : aValues) {
        SCOPED_TRACE(value.lpName);
        CTagRef tag;
        ASSERT_TRUE(user->GetTag(value.lpName, tag.Out()));
        EXPECT_EQ(tag->GetValue(), value.lpValue);
    }
    for (const auto& value : aTail) {
        SCOPED_TRACE(value.lpName);
        CTagRef tag;
        ASSERT_TRUE(user->GetTag(value.lpName, tag.Out()));
        EXPECT_EQ(tag->GetValue(), value.lpValue);
    }
    CTagRef workgroup;
    ASSERT_TRUE(user->GetTag("Workgroup", workgroup.Out()));
    // Workgroup was added without a value; it reads as empty and carries its content in its
    // children.
    EXPECT_EQ(workgroup->GetValue(), "");
    ASSERT_EQ(workgroup->GetTagCount(nullptr), 3);
    // The entries share one name, so they are read by index, which also checks their order.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CString strName, strValue;
        ASSERT_TRUE(workgroup->GetTagNameAndValue(i, strName, strValue));
        EXPECT_EQ(strName, "WorkgroupKeyName");
        EXPECT_EQ(strValue, aWorkgroups[i]);
    }
    // The tenth child in document order is the first of the tail.
    CString strName, strValue;
    // Indexes 0 to 7 are the first eight values and 8 is Workgroup, so 9 is where the tail starts.
    ASSERT_TRUE(user->GetTagNameAndValue(9, strName, strValue));
    EXPECT_EQ(strName, "PasswordValidDays");
    EXPECT_EQ(strValue, "90");
}

TEST(CommTDCRecords, LoginUserInfoWithEmptyWorkgroupList) {
    CString str;
    {
        CDocRef doc(NewDocument());
        CTagRef root, user, workgroup;
        ASSERT_TRUE(doc->GetRootTag(root.Out()));
        ASSERT_TRUE(root->AddTag("LoginUserInfo", user.Out()));
        ASSERT_TRUE(user->SetAttr("cache", "0"));
        // The list element is written although it has no entries, so a reader finds Workgroup with
        // a count of 0 and not a missing element.
        ASSERT_TRUE(user->AddTag("Workgroup", workgroup.Out()));
        ASSERT_TRUE(doc->GetTagString(str));
    }
    CDocRef doc(NewDocument());
    ASSERT_TRUE(doc->LoadTagString(str));
    CTagRef root, user, workgroup;
    ASSERT_TRUE(doc->GetRootTag(root.Out()));
    ASSERT_TRUE(root->GetTag("LoginUserInfo", user.Out()));
    EXPECT_EQ(user->GetAttr("cache"), "0");
    ASSERT_TRUE(user->GetTag("Workgroup", workgroup.Out()));
    EXPECT_EQ(workgroup->GetTagCount(nullptr), 0);
}

TEST(CommTDCRecords, UserAuthenticationInfoProxyShape) {
    // Domain is optional: the record is written once with it and once without, and a reader must
    // be able to tell the two apart.
    const struct {
        const char* lpLabel;
        bool bWithDomain;
    } aCases[] = {{"all four values", true}, {"without Domain", false}};
    for (const auto& test : aCases) {
        SCOPED_TRACE(test.lpLabel);
        CString str;
        {
            CDocRef doc(NewDocument());
            CTagRef root, info, proxy;
            ASSERT_TRUE(doc->GetRootTag(root.Out()));
            ASSERT_TRUE(root->AddTag("UserAuthenticationInfo", info.Out()));
            ASSERT_TRUE(
                info->AddTag("Session", "s-1", COMMTDC_TAGMODE_VALUE));  // ignored by readers
            ASSERT_TRUE(info->AddTag("ProxyInfo", proxy.Out()));
            // Written in a different order from the one the reader uses below, and the Session
            // element precedes ProxyInfo: the readers go by name, not by position.
            ASSERT_TRUE(proxy->AddTag("Password", "p@ss;w0rd>", COMMTDC_TAGMODE_VALUE));
            ASSERT_TRUE(proxy->AddTag("Address", "proxy.example.local", COMMTDC_TAGMODE_VALUE));
            if (test.bWithDomain) {
                ASSERT_TRUE(proxy->AddTag("Domain", "CORP", COMMTDC_TAGMODE_VALUE));
            }
            ASSERT_TRUE(proxy->AddTag("UserName", "プロキシ", COMMTDC_TAGMODE_VALUE));
            ASSERT_TRUE(doc->GetTagString(str));
        }
        CDocRef doc(NewDocument());
        ASSERT_TRUE(doc->LoadTagString(str));
        CTagRef root, info, proxy;
        ASSERT_TRUE(doc->GetRootTag(root.Out()));
        ASSERT_TRUE(root->GetTag("UserAuthenticationInfo", info.Out()));
        ASSERT_TRUE(info->GetTag("ProxyInfo", proxy.Out()));
        const struct {
            const char* lpName;
            const char* lpValue;
        } aValues[] = {{"Address", "proxy.example.local"},
                       {"UserName", "プロキシ"},
                       {"Password", "p@ss;w0rd>"}};
        for (const auto& value : aValues) {
            SCOPED_TRACE(value.lpName);
            CTagRef tag;
            ASSERT_TRUE(proxy->GetTag(value.lpName, tag.Out()));
            EXPECT_EQ(tag->GetValue(), value.lpValue);
        }
        CTagRef domain;
        // Turns the call's result into a real bool, so the comparison with bWithDomain doesn't
        // depend on which nonzero value means success.
        EXPECT_EQ(proxy->IsTagExist("Domain", 0) ? true : false, test.bWithDomain);
        EXPECT_EQ(proxy->GetTag("Domain", domain.Out()) ? true : false, test.bWithDomain);
        // Without a Domain the holder is null, so the value may be read only in this case.
        if (test.bWithDomain) {
            EXPECT_EQ(domain->GetValue(), "CORP");
        }
    }
}

// ---------------------------------------------------------------------------
// Threads

TEST(CommTDCThreads, DocumentsOnDifferentThreadsAreIndependent) {
    const std::string strSample = SampleTagString();
    std::vector<std::thread> vcThreads;
    // One counter per thread, each written by its own thread only, so no lock or atomic is needed.
    // The vector has its full size from the start and isn't resized while the threads run.
    std::vector<int> vcFailures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable goes on changing. The
        // sample and the counters are captured by reference and outlive the threads, which are
        // joined before the test ends.
        vcThreads.emplace_back([t, &strSample, &vcFailures] {
            for (int i = 0; i < 200; ++i) {
                CCommTDCDocument1* pDoc = NewDocument();
                if (!pDoc) {
                    ++vcFailures[t];
                    // Nothing else has been created in this pass yet, so there is nothing to
                    // release before going on.
                    continue;
                }
                CCommTDCTag1* pRoot = nullptr;
                // Unique to the thread and pass, for example "3:17", so a value that strayed in
                // from another thread's document would be recognized.
                std::string strMine = std::to_string(t) + ":" + std::to_string(i);
                // Stops at the first call that fails, so pRoot is used only after GetRootTag has
                // delivered it. A failure is counted and the pass goes on to the releases below.
                if (!pDoc->LoadTagString(strSample.c_str()) || !pDoc->GetRootTag(&pRoot) ||
                    !pRoot->AddTag("Mine", strMine.c_str(), COMMTDC_TAGMODE_VALUE)) {
                    ++vcFailures[t];
                }
                CString str;
                pDoc->GetTagString(str);
                pDoc->Release();  // the root outlives the document here
                CCommTDCDocument1* pCopy = NewDocument();
                // Both start as null because the chain below may stop before reaching them; the
                // releases check for that.
                CCommTDCTag1* pMine = nullptr;
                CCommTDCTag1* pCopyRoot = nullptr;
                // Checks a full trip through the tag string: the copy must load, and its Mine
                // element must carry this pass's value.
                if (!pCopy->LoadTagString(str) || !pCopy->GetRootTag(&pCopyRoot) ||
                    !pCopyRoot->GetTag("Mine", &pMine) || pMine->GetValue() != strMine.c_str()) {
                    ++vcFailures[t];
                }
                // Raw pointers are used in this test, so each reference gained in the pass is
                // released by hand, or the loop would leak in each of its 200 passes.
                if (pMine) pMine->Release();
                if (pCopyRoot) pCopyRoot->Release();
                if (pRoot) pRoot->Release();
                pCopy->Release();
            }
        });
    }
    // Joining first makes the counters final and visible to this thread before they are read.
    for (std::thread& thread : vcThreads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(vcFailures[t], 0) << "thread " << t;
}

}  // namespace
