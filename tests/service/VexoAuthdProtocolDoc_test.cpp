// docs/protocol.md and the service must agree on every code and request.
#include "AuthService.h"
#include "RefusalLimits.h"
#include "ServiceCodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace vexoauthd {
namespace {

// Holds docs/protocol.md against the tables compiled into the service, without starting it. The
// text is read afresh for each test and taken apart line by line with regular expressions into
// maps and sets, which the tests then compare in both directions, so neither side can gain an
// entry alone. A row or heading in another layout counts as missing, so the patterns and the
// document's format must change together. A file that cannot be read gives an empty string.
std::string ReadDoc() {
    std::ifstream in(std::string(VEXOCUA_SOURCE_DIR) + "/docs/protocol.md");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Rows of the code table: | `CODE` | status | when |
std::map<std::string, int> DocumentedCodes(const std::string& doc) {
    std::map<std::string, int> rc;
    // Only the first two columns are matched, so the last one is free text. "| `E_X` | 404 | ..."
    // gives E_X with 404; a code containing a digit would not match.
    std::regex row(R"(^\| `(E[A-Z_]+)` \| (\d{3}) \|)");
    std::istringstream in(doc);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // If a code has two rows, the status of the later one wins.
        if (std::regex_search(line, m, row)) rc[m[1]] = std::stoi(m[2]);
    }
    return rc;
}

// Request headings: ### `POST /v1/Name`
std::set<std::string> DocumentedRequests(const std::string& doc) {
    std::set<std::string> rc;
    std::regex heading(R"(^### `POST /v1/([A-Za-z]+)`)");
    std::istringstream in(doc);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, heading)) rc.insert(m[1]);
    }
    return rc;
}

// Rows of the table of limits a refusal names: | `CODE` | `setting`, `setting` |
std::set<std::pair<std::string, std::string>> DocumentedLimits(const std::string& doc) {
    std::set<std::pair<std::string, std::string>> rc;
    // The closing $ makes the second column the last one, which keeps rows of the code table out.
    // A repeated group remembers only its last repetition, so group 2 captures the whole list and
    // the second pattern walks through it.
    std::regex row(R"(^\| `(E[A-Z_]+)` \| ((`[a-z_]+`(, )?)+) \|$)");
    std::regex setting("`([a-z_]+)`");
    std::istringstream in(doc);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        // The iterator below refers to the string it walks, so the captured text needs a named
        // copy. "| `E_X` | `a_b`, `c_d` |" ends as the pairs (E_X, a_b) and (E_X, c_d).
        const std::string strCode = m[1], strSettings = m[2];
        for (std::sregex_iterator it(strSettings.begin(), strSettings.end(), setting), end;
             it != end; ++it)
            rc.insert({strCode, (*it)[1]});
    }
    return rc;
}

TEST(VexoAuthdProtocolDoc, CodesAgreeBothWays) {
    std::string doc = ReadDoc();
    ASSERT_FALSE(doc.empty());
    std::map<std::string, int> documented = DocumentedCodes(doc);
    size_t n = 0;
    const SServiceCode* codes = GetServiceCodes(n);
    std::set<std::string> known;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(codes[i].m_lpCode);
        known.insert(codes[i].m_lpCode);
        auto it = documented.find(codes[i].m_lpCode);
        // Must be fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, documented.end()) << "not in docs/protocol.md";
        EXPECT_EQ(codes[i].m_nHttpStatus, it->second);
    }
    // The reverse direction: a documented code that the service's table lacks.
    for (const auto& [code, status] : documented) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(known.count(code)) << "documented but never raised";
    }
}

TEST(VexoAuthdProtocolDoc, RequestsAgreeBothWays) {
    std::string doc = ReadDoc();
    std::set<std::string> documented = DocumentedRequests(doc);
    std::vector<std::string> ops = CAuthService::Operations();
    // A set allows lookups for the second loop, which finds headings whose request is no longer
    // served.
    std::set<std::string> served(ops.begin(), ops.end());
    for (const auto& op : served) {
        SCOPED_TRACE(op);
        EXPECT_TRUE(documented.count(op)) << "served but not documented";
    }
    for (const auto& op : documented) {
        SCOPED_TRACE(op);
        EXPECT_TRUE(served.count(op)) << "documented but not served";
    }
}

TEST(VexoAuthdProtocolDoc, RefusalLimitsAgreeBothWays) {
    const auto documented = DocumentedLimits(ReadDoc());
    std::set<std::pair<std::string, std::string>> named;
    for (const SRefusalLimit& limit : RefusalLimitTable())
        named.insert({ServiceCodeText(limit.m_eCode), limit.m_lpSetting});
    // Two empty sets would be equal, so a pattern that no longer matches any row must fail on its
    // own.
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(named, documented);
}

// The text of one request's section, up to the next heading.
std::string RequestSection(const std::string& doc, const std::string& lpOperation) {
    // The closing backtick is part of the heading, so Login does not find LoginAndChangePassword.
    const std::string heading = "### `POST /v1/" + lpOperation + "`";
    size_t from = doc.find(heading);
    if (from == std::string::npos) return std::string();
    // Stops at the next heading of exactly three signs: deeper headings stay in the section, and
    // so does a following "## " heading. The last section runs to the end of the text.
    size_t to = doc.find("\n### ", from + heading.size());
    return doc.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The optional fields that old clients never send or read are documented as
// optional, in the requests that take them and the answers that give them.
TEST(VexoAuthdProtocolDoc, OptionalLoginFieldsAreDocumented) {
    const std::string doc = ReadDoc();
    struct {
        const char* m_lpOperation;
        const char* m_lpRow;
        size_t m_nRows;  // request table, and answer table when it has its own
    } cases[] = {
        {"Login", "| `DeviceProof` | text, optional", 2},
        {"LoginAndChangePassword", "| `DeviceProof` | text, optional", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpOperation);
        const std::string section = RequestSection(doc, c.m_lpOperation);
        ASSERT_FALSE(section.empty());
        // An exact count, so a row dropped from either the request or the answer table of Login is
        // noticed, and so is a surplus one.
        EXPECT_EQ(c.m_nRows, CountOf(section, c.m_lpRow));
    }
    EXPECT_NE(std::string::npos, doc.find("Known devices")) << "section 2.1 explains the proof";
}

}  // namespace
}  // namespace vexoauthd
