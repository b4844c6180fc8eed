// The strict XML reader and its exclusive canonicalization against libxml2:
// whatever the reader accepts, libxml2 parses and canonicalizes to the same
// bytes (the reader takes a subset of XML, never more).
#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "OccapXmlReader.h"

namespace {

void Silent(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    COccapXmlDocument doc;
    std::string strError;
    if (!OccapXmlParse(strText, doc, strError)) return 0;
    const std::string strOurs = OccapExcC14nDocument(doc);

    xmlSetGenericErrorFunc(nullptr, Silent);
    xmlDocPtr pDoc = xmlReadMemory(strText.data(), static_cast<int>(strText.size()), nullptr,
                                   nullptr, XML_PARSE_NONET);
    FUZZ_CHECK(pDoc != nullptr, "libxml2 parses what the reader accepts");
    xmlChar* pOut = nullptr;
    const int n = xmlC14NDocDumpMemory(pDoc, nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &pOut);
    FUZZ_CHECK(n >= 0 && pOut != nullptr, "libxml2 canonicalizes what the reader accepts");
    FUZZ_CHECK(strOurs == std::string(reinterpret_cast<const char*>(pOut), static_cast<size_t>(n)),
               "both canonical forms are the same bytes");
    xmlFree(pOut);
    xmlFreeDoc(pDoc);
    return 0;
}
