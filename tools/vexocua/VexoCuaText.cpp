/*
 * Turns values into terminal text or JSON and command-line words back into values. Tables and
 * key/value lists collect UTF-8 cells first and print later, because column widths depend on all
 * the cells; both measure text in terminal columns rather than bytes. The width limit for tables
 * is one process-wide setting, read at the moment of printing. The parsers return an empty
 * optional for text they do not accept and leave the reporting to the caller.
 */
#include "VexoCuaText.h"

#include <algorithm>
#include <cstdio>

std::string VexoCuaToUtf8(const CString& str) {
    return AfxAnsiToUtf8(str.GetString());
}

CString VexoCuaFromUtf8(const std::string& str) {
    return AfxUtf8ToAnsi(str.c_str());
}

namespace {

// Decodes one UTF-8 sequence at i; returns the code point, or -1 for a bad byte
// (which then counts as one byte).
long DecodeUtf8(const std::string& s, size_t& i) {
    // The lead byte gives the number of continuation bytes, each of which adds six bits. For E2 80
    // A6 the value goes 0x2, 0x80, 0x2026. Every path moves i forward, which the loop in
    // VexoCuaDisplayWidth needs in order to end.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int nMore = 0;
    long cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        nMore = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        nMore = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        nMore = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut off by the end of the text costs only its lead byte, and the bytes after it
    // are then judged on their own.
    if (i + nMore >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= nMore; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    i += static_cast<size_t>(nMore) + 1;
    return cp;
}

// Besides combining marks this covers the zero-width space and the variation selectors, which take
// no column either.
bool IsCombining(long cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x3099 || cp == 0x309A || cp == 0x200B ||
           (cp >= 0xFE00 && cp <= 0xFE0F);
}

bool IsWide(long cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
           (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

size_t VexoCuaDisplayWidth(const std::string& strUtf8) {
    size_t nWidth = 0;
    size_t i = 0;
    while (i < strUtf8.size()) {
        // IsCombining must be asked before IsWide: the kana voicing marks 0x3099 and 0x309A also
        // lie inside the wide range 0x3041 to 0x33FF and would otherwise count 2.
        const long cp = DecodeUtf8(strUtf8, i);
        if (cp < 0) {
            nWidth += 1;
        } else if (cp < 0x20 || cp == 0x7F || IsCombining(cp)) {
            // control characters and combining marks take no column of their own
        } else if (IsWide(cp)) {
            nWidth += 2;
        } else {
            nWidth += 1;
        }
    }
    return nWidth;
}

CVexoCuaTable::CVexoCuaTable(std::vector<std::string> rcHeader) : m_rcHeader(std::move(rcHeader)) {}

void CVexoCuaTable::AddRow(std::vector<std::string> rcRow) {
    // Gives every row exactly one cell per header column: missing cells become empty, surplus ones
    // are dropped. Print indexes rows by header column and relies on this.
    rcRow.resize(m_rcHeader.size());
    m_rcRows.push_back(std::move(rcRow));
}

namespace {

// A cell never breaks the table: line breaks and tabs become blanks.
std::string OneLine(const std::string& s) {
    std::string r(s);
    for (char& c : r) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return r;
}

size_t g_nTableWidth = 0;

// The text cut to nWidth columns, its end shown by an ellipsis when cut.
std::string Fit(const std::string& strCell, size_t nWidth) {
    if (VexoCuaDisplayWidth(strCell) <= nWidth) return strCell;
    std::string strOut;
    size_t nUsed = 0;
    for (size_t i = 0; i < strCell.size();) {
        // Takes a lead byte together with its continuation bytes, so the cut never falls inside a
        // character.
        size_t n = 1;
        while (i + n < strCell.size() &&
               (static_cast<unsigned char>(strCell[i + n]) & 0xC0) == 0x80)
            ++n;
        const std::string strChar = strCell.substr(i, n);
        const size_t nChar = VexoCuaDisplayWidth(strChar);
        // One column is kept for the ellipsis. At width 6, "abcdefgh" keeps five letters; wide
        // characters keep only two (4 columns), because a third would need 4 + 2 + 1 = 7.
        if (nUsed + nChar + 1 > nWidth) break;
        strOut += strChar;
        nUsed += nChar;
        i += n;
    }
    return strOut + "\u2026";
}

void PrintRow(std::ostream& out, const std::vector<std::string>& rcRow,
              const std::vector<size_t>& rcWidths) {
    std::string strLine;
    for (size_t c = 0; c < rcRow.size(); ++c) {
        const std::string strCell = Fit(OneLine(rcRow[c]), rcWidths[c]);
        strLine += strCell;
        if (c + 1 < rcRow.size()) {
            // Fit never returns more than the column width, so this unsigned subtraction cannot
            // wrap. The padding also fills the column left over when a wide character did not fit.
            strLine.append(rcWidths[c] - VexoCuaDisplayWidth(strCell) + 2, ' ');
        }
    }
    while (!strLine.empty() && strLine.back() == ' ') strLine.pop_back();
    out << strLine << '\n';
}

}  // namespace

void CVexoCuaTable::Print(std::ostream& out) const {
    std::vector<size_t> rcWidths(m_rcHeader.size(), 0);
    for (size_t c = 0; c < m_rcHeader.size(); ++c) {
        // Measured after OneLine because that is the text printed: a tab counts 0 columns, but the
        // blank replacing it counts 1.
        rcWidths[c] = VexoCuaDisplayWidth(OneLine(m_rcHeader[c]));
        for (const auto& row : m_rcRows) {
            rcWidths[c] = std::max(rcWidths[c], VexoCuaDisplayWidth(OneLine(row[c])));
        }
    }
    // Too wide for the screen: the widest columns give way first, down to a
    // few columns each; their cells end in an ellipsis.
    if (g_nTableWidth > 0) {
        const size_t nMin = 6;
        auto total = [&] {
            // The gaps count too, two columns between neighbours. The test for an empty list keeps
            // size() - 1 from wrapping and gives a total of 0, so the loop below never
            // dereferences the end iterator.
            size_t n = rcWidths.empty() ? 0 : 2 * (rcWidths.size() - 1);
            for (size_t w : rcWidths) n += w;
            return n;
        };
        // Takes one column at a time from the widest. Widths 20 and 10 with a limit of 24 start at
        // 32 and end as 12 and 10, leaving the narrower column whole. Once the widest is down to
        // nMin the loop gives up, and the table may still exceed the limit.
        while (total() > g_nTableWidth) {
            const auto it = std::max_element(rcWidths.begin(), rcWidths.end());
            if (*it <= nMin) break;
            --*it;
        }
    }
    PrintRow(out, m_rcHeader, rcWidths);
    for (const auto& row : m_rcRows) PrintRow(out, row, rcWidths);
}

void VexoCuaSetTableWidth(size_t nColumns) {
    g_nTableWidth = nColumns;
}

void CVexoCuaFields::Add(const std::string& strKey, const std::string& strValue) {
    m_rcFields.emplace_back(strKey, strValue);
}

void CVexoCuaFields::Print(std::ostream& out) const {
    size_t nWidth = 0;
    for (const auto& f : m_rcFields) nWidth = std::max(nWidth, VexoCuaDisplayWidth(f.first));
    for (const auto& f : m_rcFields) {
        std::string strLine = f.first + ":";
        // Values line up one blank after the longest key: with keys "id" and "name", "id:" gets 4
        // - 2 + 1 = 3 blanks and "name:" gets 1.
        strLine.append(nWidth - VexoCuaDisplayWidth(f.first) + 1, ' ');
        strLine += OneLine(f.second);
        while (!strLine.empty() && strLine.back() == ' ') strLine.pop_back();
        out << strLine << '\n';
    }
}

void VexoCuaPrintJson(std::ostream& out, const nlohmann::json& doc) {
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

std::string VexoCuaFormatDate(const COleDateTime& date) {
    if (date.GetStatus() != COleDateTime::valid) return std::string();
    return date.Format().str();
}

nlohmann::json VexoCuaDateJson(const COleDateTime& date) {
    if (date.GetStatus() != COleDateTime::valid) return nullptr;
    return date.Format().str();
}

std::optional<COleDateTime> VexoCuaParseDate(const std::string& strText, bool bEndOfDay) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int nUsed = 0;
    std::optional<COleDateTime> none;
    // Requiring 10 characters consumed refuses short forms such as "2024-1-02", which uses 9, and
    // guarantees that substr(10) below is in range.
    if (std::sscanf(strText.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &nUsed) != 3 || nUsed != 10) {
        return none;
    }
    const std::string strRest = strText.substr(10);
    if (strRest.empty()) {
        if (bEndOfDay) {
            h = 23;
            mi = 59;
            s = 59;
        }
    } else {
        const char sep = strRest[0];
        if (sep != ' ' && sep != 'T') return none;
        const std::string strTime = strRest.substr(1);
        int nTimeUsed = 0;
        // The size test together with %n refuses trailing text and one-digit parts; a time without
        // seconds starts at second 0 even when bEndOfDay is set.
        if (strTime.size() == 5 &&
            std::sscanf(strTime.c_str(), "%2d:%2d%n", &h, &mi, &nTimeUsed) == 2 && nTimeUsed == 5) {
            s = 0;
        } else if (strTime.size() == 8 &&
                   std::sscanf(strTime.c_str(), "%2d:%2d:%2d%n", &h, &mi, &s, &nTimeUsed) == 3 &&
                   nTimeUsed == 8) {
        } else {
            return none;
        }
    }
    // Only digits where digits belong: sscanf alone would take " 1" or "+1".
    static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
    // Shorter input is checked against the start of the pattern only. "2024-+1-02" passes sscanf
    // with 10 characters used and is refused here at the '+'. The separators were already matched
    // above.
    for (size_t i = 0; i < strText.size() && i < sizeof(kPattern) - 1; ++i) {
        const char p = kPattern[i];
        const char c = strText[i];
        if (p == 'd' && (c < '0' || c > '9')) return none;
    }
    COleDateTime date;
    // The ranges of month, day and time are left to SetDateTime, which returns nonzero for a date
    // that does not exist.
    if (date.SetDateTime(y, mo, d, h, mi, s) != 0) return none;
    return date;
}

const char* VexoCuaAuthorityName(int nAuthority) {
    // Any value other than the two named ones, known or not, reads as "general".
    switch (nAuthority) {
        case CUA_USERAUTORITY_ADMINISTRATOR:
            return "administrator";
        case CUA_USERAUTORITY_INTERMEDIATE:
            return "intermediate";
        default:
            return "general";
    }
}

std::optional<CUA_USERAUTORITY_TYPE> VexoCuaParseAuthority(const std::string& strText) {
    if (strText == "administrator" || strText == "admin" || strText == "0")
        return CUA_USERAUTORITY_ADMINISTRATOR;
    if (strText == "intermediate" || strText == "1") return CUA_USERAUTORITY_INTERMEDIATE;
    if (strText == "general" || strText == "2") return CUA_USERAUTORITY_GENERAL;
    return std::nullopt;
}

const char* VexoCuaDataAccessName(int nDataAccess) {
    // Only 0 and CUA_DATAACCESS_ALL have cases of their own; any other value reads as "limited".
    // "unset" is output only, as VexoCuaParseDataAccess does not accept it.
    switch (nDataAccess) {
        case 0:
            return "unset";
        case CUA_DATAACCESS_ALL:
            return "all";
        default:
            return "limited";
    }
}

std::optional<CUA_DATAACCESS_AUTHORITY> VexoCuaParseDataAccess(const std::string& strText) {
    if (strText == "all" || strText == "1") return CUA_DATAACCESS_ALL;
    if (strText == "limited" || strText == "2") return CUA_DATAACCESS_LIMITED;
    return std::nullopt;
}

std::optional<bool> VexoCuaParseSwitch(const std::string& strText) {
    // The match is exact and in lower case, so "ON" gives no value rather than false.
    if (strText == "on" || strText == "yes" || strText == "true" || strText == "1") return true;
    if (strText == "off" || strText == "no" || strText == "false" || strText == "0") return false;
    return std::nullopt;
}

const char* VexoCuaYesNo(BOOL b) {
    return b ? "yes" : "no";
}

std::vector<std::string> VexoCuaSplitList(const std::string& strText) {
    std::vector<std::string> rc;
    size_t nStart = 0;
    // The <= lets a last empty item be visited, where substr at size() is still valid; nStart then
    // moves past the end and the loop stops. "a, ,b," gives "a" and "b".
    while (nStart <= strText.size()) {
        size_t nEnd = strText.find(',', nStart);
        if (nEnd == std::string::npos) nEnd = strText.size();
        std::string strItem = strText.substr(nStart, nEnd - nStart);
        const size_t a = strItem.find_first_not_of(" \t");
        const size_t b = strItem.find_last_not_of(" \t");
        if (a != std::string::npos) rc.push_back(strItem.substr(a, b - a + 1));
        nStart = nEnd + 1;
    }
    return rc;
}

namespace {

// The grant settings of a service, 1 to 4, as the service documents them.
const char* const g_aGrantSettings[] = {"everyone", "nobody", "listed", "listed-users"};

}  // namespace

const char* VexoCuaGrantSettingName(int nSetting) {
    // Settings count from 1 and the array from 0, so the range is checked before indexing.
    return nSetting >= 1 && nSetting <= 4 ? g_aGrantSettings[nSetting - 1] : "unknown";
}

std::optional<int> VexoCuaParseGrantSetting(const std::string& strText) {
    for (int n = 1; n <= 4; ++n) {
        if (strText == g_aGrantSettings[n - 1] || strText == std::to_string(n)) return n;
    }
    return std::nullopt;
}

const char* VexoCuaTimeoutKindName(int nKind) {
    switch (nKind) {
        case 0:
            return "idle";
        case 1:
            return "absolute";
        default:
            return "unknown";
    }
}

std::string VexoCuaValidDaysText(int nDays) {
    // Zero is an ordinary count and prints as "0".
    return nDays < 0 ? "never expires" : std::to_string(nDays);
}
