// The console's words in English and Japanese: one table, one row a text.
#pragma once

#include "HttpRoutes.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vexoauthd::console {

enum class ELang { kEnglish, kJapanese };

// The language cookie when set, else the first of ja and en in Accept-Language.
ELang LanguageOf(const CHttpRequest& req);
const char* LanguageTag(ELang eLang);
// Every text of the language, by key, for the templates ("t").
const nlohmann::json& Texts(ELang eLang);
std::string Text(ELang eLang, const std::string& lpKey);

}  // namespace vexoauthd::console
