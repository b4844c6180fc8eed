// The tag-string reader: any text is refused or read, and a text that is read
// writes back exactly as it came (the syntax has one form per document).
#include <cstddef>
#include <cstdint>
#include <string>

#include "CommTDC.h"
#include "FuzzCheck.h"

namespace {

CCommTDCDocument1* NewDocument() {
    CCommBaseClass* pBase = nullptr;
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, &pBase) || !pBase) std::abort();
    return static_cast<CCommTDCDocument1*>(pBase);
}

// Reads every element through the element interface, as the record readers do.
void Walk(CCommTDCTag1* pTag, int nDepth) {
    (void)pTag->GetName();
    (void)pTag->GetValue();
    (void)pTag->GetAttr("host");
    const int nCount = pTag->GetTagCount(nullptr);
    for (int i = 0; i < nCount; ++i) {
        CString strName, strValue;
        FUZZ_CHECK(pTag->GetTagNameAndValue(i, strName, strValue), "a counted child exists");
        FUZZ_CHECK(pTag->IsTagExist(strName, 0), "a listed child is found by name");
        CCommTDCTag1* pChild = nullptr;
        FUZZ_CHECK(pTag->GetTag(strName, &pChild) && pChild, "a listed child is handed out");
        // The first child of a name is handed out, which may be an earlier one.
        if (pTag->GetTagCount(strName) == 1) {
            FUZZ_CHECK(pChild->GetValue() == strValue, "the child's value matches the list");
            if (nDepth < 8) Walk(pChild, nDepth + 1);
        }
        pChild->Release();
    }
    CString strName, strValue;
    FUZZ_CHECK(!pTag->GetTagNameAndValue(nCount, strName, strValue), "no child beyond the count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    CCommTDCDocument1* pDoc = NewDocument();
    if (pDoc->LoadTagString(strInput.c_str())) {
        CString strOut;
        FUZZ_CHECK(pDoc->GetTagString(strOut), "a loaded document writes");
        FUZZ_CHECK(strOut.str() == strInput.c_str(), "a loaded text writes back unchanged");
        CCommTDCTag1* pRoot = nullptr;
        FUZZ_CHECK(pDoc->GetRootTag(&pRoot) && pRoot, "a loaded document has a root");
        Walk(pRoot, 0);
        pRoot->Release();
    }
    pDoc->Release();
    return 0;
}
