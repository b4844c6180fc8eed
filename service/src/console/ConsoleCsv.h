// CSV as spreadsheets read it (RFC 4180): quoted where needed, CRLF lines.
#pragma once

#include <string>
#include <vector>

namespace vexoauthd::console {

// One line. A field that a spreadsheet would take for a formula (=, +, -, @)
// is prefixed with ', so an exported name cannot run in the reader's sheet.
std::string CsvLine(const std::vector<std::string>& rcFields);
// The rows of a CSV text (quotes, "" inside quotes, CRLF or LF; a leading
// byte-order mark is dropped). False when a quote is left open.
bool ParseCsv(const std::string& lpText, std::vector<std::vector<std::string>>& rcRows);

}  // namespace vexoauthd::console
