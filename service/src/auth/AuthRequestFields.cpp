/*
 * Reads typed values out of a request's JSON object and stops the request through Refuse at the
 * first one that is absent or malformed. The readers of required fields go through Field, so a
 * missing field and a mistyped one get the same code, while OptStr takes absence and null as an
 * answer. No state is kept between calls, so the readers can run in any order.
 */
#include "AuthRequestFields.h"

#include "ServiceCodes.h"
#include "Store.h"
#include "Validation.h"

#include <set>

namespace vexoauthd {

// Refusals name their code as it is on the wire.
using enum EServiceCode;

using json = nlohmann::json;

namespace {

// What one answer may hold: its lists' entries (users, workgroups, history
// entries), nested or not. Past it the request is refused before the
// answer is built.
const size_t kMaxAnswerEntries = 100000;

}  // namespace

// --- request field readers: a missing or mistyped field is EOWCC_INVALID_DATA

const json& Field(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end()) Refuse(EOWCC_INVALID_DATA);
    // The reference points into j, so it holds only as long as j lives and is not changed.
    return *it;
}

std::string Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) Refuse(EOWCC_INVALID_DATA);
    return v.get<std::string>();
}

std::optional<std::string> OptStr(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) Refuse(EOWCC_INVALID_DATA);
    return it->get<std::string>();
}

bool Bool(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_boolean()) Refuse(EOWCC_INVALID_DATA);
    return v.get<bool>();
}

int64_t Int(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    // A number written 1.0 is a float to the JSON library and is refused, though its value is
    // whole.
    if (!v.is_number_integer()) Refuse(EOWCC_INVALID_DATA);
    return v.get<int64_t>();
}

int Enum(const json& j, const char* lpName, std::initializer_list<int> rcAllowed) {
    int64_t v = Int(j, lpName);
    // Compared in 64 bits: narrowed to int first, 4294967297 would become 1 and could match.
    for (int a : rcAllowed)
        if (v == a) return a;
    Refuse(EOWCC_INVALID_DATA);
}

std::vector<std::string> StrList(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) Refuse(EOWCC_INVALID_DATA);
    std::vector<std::string> rc;
    for (const auto& e : v) {
        if (!e.is_string()) Refuse(EOWCC_INVALID_DATA);
        rc.push_back(e.get<std::string>());
    }
    return rc;
}

std::vector<std::string> UniqueNames(std::vector<std::string> rcNames) {
    std::set<std::string> seen;
    std::vector<std::string> rc;
    // The set takes its copy before the move empties n. The list A, B, A comes back as A, B.
    for (auto& n : rcNames)
        if (seen.insert(n).second) rc.push_back(std::move(n));
    return rc;
}

void RefuseOverBound(size_t nEntries) {
    if (nEntries > kMaxAnswerEntries) Refuse(EOWCC_INVALID_DATA);
}

std::vector<int> TierList(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) Refuse(EOWCC_INVALID_DATA);
    std::vector<int> rc;
    for (const auto& e : v) {
        if (!e.is_number_integer()) Refuse(EOWCC_INVALID_DATA);
        int64_t t = e.get<int64_t>();
        // Checked before the cast to int, and relies on the administrator having the lowest value
        // and GENERAL the highest.
        if (t < AUTHORITY_ADMINISTRATOR || t > AUTHORITY_GENERAL) Refuse(EOWCC_INVALID_DATA);
        rc.push_back(static_cast<int>(t));
    }
    return rc;
}

// --- the service's rules on texts

void CheckUserName(const std::string& s) {
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_USERNAME_DATA);
}
void CheckEmail(const std::string& s) {
    if (!IsEmail(s)) Refuse(EOWCC_INVALID_EMAIL_DATA);
}
void CheckWorkgroupName(const std::string& s) {
    if (!IsNameText(s, 1, kMaxName)) Refuse(EOWCC_INVALID_WORKGROUPNAME_DATA);
}

}  // namespace vexoauthd
