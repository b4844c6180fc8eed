// The request handlers' readers of a request's fields, and the rules on texts
// that more than one protocol area checks. Internal to CAuthService's
// sources: a missing or mistyped field is refused with EOWCC_INVALID_DATA, a
// text that breaks its rule with the code of that field.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vexoauthd {

// The longest texts of the protocol, in code points (bytes for CertKey).
const size_t kMaxName = 64;
const size_t kMaxDisplay = 128;
const size_t kMaxIdp = 256;
const size_t kMaxComputer = 256;
const size_t kMaxCertKey = 16384;

// The field lpName of j; refused when j lacks it.
const nlohmann::json& Field(const nlohmann::json& j, const char* lpName);
// A field of its type: text, text or null/absent, true/false, integer.
std::string Str(const nlohmann::json& j, const char* lpName);
std::optional<std::string> OptStr(const nlohmann::json& j, const char* lpName);
bool Bool(const nlohmann::json& j, const char* lpName);
int64_t Int(const nlohmann::json& j, const char* lpName);
// An integer that must be one of rcAllowed.
int Enum(const nlohmann::json& j, const char* lpName, std::initializer_list<int> rcAllowed);
// An array of texts.
std::vector<std::string> StrList(const nlohmann::json& j, const char* lpName);
// A list of names taken once each, in the order first given: a name repeated
// a hundred thousand times must not cost a hundred thousand answers.
std::vector<std::string> UniqueNames(std::vector<std::string> rcNames);
// Refuses an answer of more than what one answer may hold (its lists'
// entries, nested or not), before the answer is built.
void RefuseOverBound(size_t nEntries);
// An array of user authority types (AUTHORITY_ADMINISTRATOR .. GENERAL).
std::vector<int> TierList(const nlohmann::json& j, const char* lpName);

// The rules on texts that several requests take.
void CheckUserName(const std::string& s);
void CheckEmail(const std::string& s);
void CheckWorkgroupName(const std::string& s);

}  // namespace vexoauthd
