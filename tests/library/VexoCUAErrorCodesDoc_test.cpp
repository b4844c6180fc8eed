// docs/error-codes.md, the library's catalogue and vexocua's English say the
// same: every code the library reports has a row, its message byte for byte,
// and the meaning and what to do that the tool prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VexoAfxCodePage.h"
#include "VexoCUAErrorCatalogue.h"
#include "VexoCuaHints.h"

namespace {

// The three cells that follow the code in a row; the code itself is the key of the map that
// ReadRows fills.
struct CRow {
    std::string m_strMessage, m_strMeaning, m_strWhatToDo;
};

// The rows "| EVXnnn | message | meaning | what to do |" of the document.
std::map<std::string, CRow> ReadRows(std::vector<std::string>& rcOrder) {
    // A document that cannot be opened yields no lines, so the map stays empty and the caller's
    // first assertion stops the test.
    std::ifstream in(std::string(VEXOCUA_SOURCE_DIR) + "/docs/error-codes.md");
    std::map<std::string, CRow> rows;
    std::string strLine;
    while (std::getline(in, strLine)) {
        // The prefix test skips prose, the table's heading and its separator line, since none of
        // them starts with an error code.
        if (strLine.rfind("| EVX", 0) != 0) continue;
        std::vector<std::string> rcCells;
        // Starts behind the leading "| ". For "| EVX001 | a | b | c |" the loop cuts "EVX001", "a"
        // and "b", and leaves nPos at "c |", whose last two bytes are dropped below.
        size_t nPos = 2;
        for (size_t nEnd; (nEnd = strLine.find(" | ", nPos)) != std::string::npos; nPos = nEnd + 3)
            rcCells.push_back(strLine.substr(nPos, nEnd - nPos));
        const std::string strLast = strLine.substr(nPos);
        rcCells.push_back(strLast.substr(0, strLast.size() - 2));  // without " |"
        EXPECT_EQ(rcCells.size(), 4u) << strLine;
        // EXPECT only records the failure, so the row must be skipped here to keep the indexes 1
        // to 3 below in range.
        if (rcCells.size() != 4) continue;
        // A repeated code fails here, and the later row then replaces the earlier one.
        EXPECT_EQ(rows.count(rcCells[0]), 0u) << "twice: " << rcCells[0];
        rows[rcCells[0]] = {rcCells[1], rcCells[2], rcCells[3]};
        rcOrder.push_back(rcCells[0]);
    }
    return rows;
}

TEST(VexoCUAErrorCodesDocTest, DocumentCatalogueAndToolAgree) {
    std::vector<std::string> rcOrder;
    const std::map<std::string, CRow> rows = ReadRows(rcOrder);
    ASSERT_FALSE(rows.empty()) << "docs/error-codes.md has no table";

    // What the library can report: the catalogue and the network rule.
    std::map<std::string, std::string> library;
    int nCount = 0;
    const CVexoCUACatalogueEntry* pCatalogue = VexoCUAGetCatalogue(nCount);
    // emplace keeps the first message if a code comes up again, so a later entry cannot overwrite
    // it.
    for (int i = 0; i < nCount; ++i)
        library.emplace(pCatalogue[i].m_lpLibraryCode, pCatalogue[i].m_lpMessage);
    // The network rule takes the proxy flag as input, so it is run both ways to collect what each
    // reports.
    for (BOOL bProxy : {FALSE, TRUE}) {
        CString strCode, strMessage;
        ASSERT_TRUE(ConvertCOMException("EOCCOM_NETWORK_UNPROTOCOL_ERROR", "", bProxy, strCode,
                                        strMessage));
        // The converted message is in the ANSI code page, while the document and the catalogue are
        // compared as UTF-8 bytes.
        library.emplace(strCode.GetString(), AfxAnsiToUtf8(strMessage.GetString()));
    }
    for (const auto& [strCode, strMessage] : library) {
        SCOPED_TRACE(strCode);
        const auto it = rows.find(strCode);
        // This must be an ASSERT: going on with end() would dereference it on the next line.
        ASSERT_NE(it, rows.end()) << "no row in docs/error-codes.md";
        EXPECT_EQ(it->second.m_strMessage, strMessage);
    }
    int nHints = 0;
    const CVexoCuaHint* pHints = VexoCuaHints(nHints);
    std::set<std::string> hinted;
    for (int i = 0; i < nHints; ++i) {
        SCOPED_TRACE(pHints[i].m_lpCode);
        hinted.insert(pHints[i].m_lpCode);
        const auto it = rows.find(pHints[i].m_lpCode);
        ASSERT_NE(it, rows.end()) << "the tool knows a code the document does not";
        EXPECT_EQ(it->second.m_strMeaning, pHints[i].m_lpMeaning);
        EXPECT_EQ(it->second.m_strWhatToDo, pHints[i].m_lpWhatToDo);
    }
    // The loops above prove that library and tool codes are in the document; this one proves the
    // reverse, so the three sets are equal.
    for (const auto& [strCode, row] : rows) {
        SCOPED_TRACE(strCode);
        EXPECT_EQ(library.count(strCode), 1u) << "a row for a code the library never reports";
        EXPECT_EQ(hinted.count(strCode), 1u) << "the tool has no English for it";
    }
    // is_sorted accepts equal neighbours; a repeated code is caught in ReadRows instead.
    EXPECT_TRUE(std::is_sorted(rcOrder.begin(), rcOrder.end()));
}

}  // namespace
