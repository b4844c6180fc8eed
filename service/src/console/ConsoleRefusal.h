// How the console words a refusal of the protocol: as the applications and
// vexocua do, in the library's code and Japanese message with the English
// line, so that an administrator reads the same words everywhere.
#pragma once

#include "ConsoleText.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vexoauthd::console {

// For a page's "error" (the line in the page's language), "error_line" (the
// other line, absent when there is none), "error_line_lang" (its language
// tag) and "error_code" (the service's code, as the service's log names it).
// A code the catalogue does not know: the service's own message, no line.
nlohmann::json RefusalLines(ELang eLang, const std::string& lpServiceCode);

}  // namespace vexoauthd::console
