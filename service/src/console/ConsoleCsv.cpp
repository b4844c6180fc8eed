/*
 * Writes single CSV lines and reads whole CSV texts back into rows of fields. The reader is a
 * small state machine over the characters, whose state is whether it is inside quotes and whether
 * the current row has shown a quote or a comma yet.
 */
#include "ConsoleCsv.h"

namespace vexoauthd::console {

std::string CsvLine(const std::vector<std::string>& rcFields) {
    std::string line;
    for (size_t i = 0; i < rcFields.size(); ++i) {
        std::string f = rcFields[i];
        if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@')) f = "'" + f;
        if (i > 0) line += ',';
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (char c : f) {
            // A quote inside a quoted field is doubled: a"b is written as "a""b".
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line + "\r\n";
}

bool ParseCsv(const std::string& lpText, std::vector<std::vector<std::string>>& rcRows) {
    rcRows.clear();
    size_t i = lpText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::vector<std::string> row;
    std::string field;
    bool bQuoted = false, bAny = false;
    for (; i < lpText.size(); ++i) {
        const char c = lpText[i];
        if (bQuoted) {
            if (c == '"' && i + 1 < lpText.size() && lpText[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                bQuoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // A quote may also open in mid-field: a"b,c"d reads as the one field ab,cd. Setting
            // bAny lets a row holding just "" count as a row.
            bQuoted = bAny = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            bAny = true;
        } else if (c == '\n' || c == '\r') {
            // CRLF is taken as one line end, and a lone CR ends a line too.
            if (c == '\r' && i + 1 < lpText.size() && lpText[i + 1] == '\n') ++i;
            // Blank lines give no row.
            if (bAny || !field.empty()) {
                row.push_back(std::move(field));
                rcRows.push_back(std::move(row));
            }
            row.clear();
            field.clear();
            bAny = false;
        } else {
            field += c;
        }
    }
    if (bQuoted) return false;
    // The last line needs no line end to be kept.
    if (bAny || !field.empty()) {
        row.push_back(std::move(field));
        rcRows.push_back(std::move(row));
    }
    return true;
}

}  // namespace vexoauthd::console
