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
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line + "\r\n";
}

}  // namespace vexoauthd::console
