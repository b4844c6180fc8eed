// The JSON records of docs/protocol.md in the client's types, both ways: the
// readers of answers (a missing or mistyped field throws OccomException with
// the protocol-error code) and the writers of requests.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "OccapClient.h"
#include "OccapJsonWriter.h"

namespace occap_wire {

using json = nlohmann::json;

// A protocol failure: the service's answer is not as agreed.
[[noreturn]] void BadAnswer(const std::string& strWhat);

// --- fields of an answer
const json& Field(const json& j, const char* lpName);
OccomString Str(const json& j, const char* lpName);
std::string Utf8Str(const json& j, const char* lpName);
// A 32-bit integer; a larger number is a protocol failure.
int Int(const json& j, const char* lpName);
bool Bool(const json& j, const char* lpName);
// Absent when the field is missing or null.
OccomOptionalBool OptBool(const json& j, const char* lpName);
const json& Array(const json& j, const char* lpName);
// An array that the service may leave out (or send as null): null then.
const json* OptArray(const json& j, const char* lpName);
OccomStringList StrList(const json& j, const char* lpName);
OwccUsrUserAuthorityTypeList Tiers(const json& j, const char* lpName);
OccomDateTime Date(const json& v, const char* lpName);
OccomOptionalDateTime OptDate(const json& j, const char* lpName);

// --- fields of a request
std::string U8(const OccomString& s);

// --- records
// The members of a request's record, appended to w.
void WriteHistoryFilter(COccapJsonWriter& w, const OwcapLoginHistoryFilterCondition& c);
OccapUAUserListEntry UserEntry(const json& u);
std::optional<OccapUAUserList> UserList(const json& j, const char* lpName);
OccapUAUserListWithLoginStateEntry UserWithLoginStateEntry(const json& u);
OccapUAUserListWithUserGrantServiceAuthorityEntry UserWithGrantEntry(const json& u);
OccapUMKeldaUser KeldaUser(const json& u);
void WriteKeldaUser(COccapJsonWriter& w, const OccapUMKeldaUser& u);
OccapUMKeldaUserWithDetail KeldaUserWithDetail(const json& u);
OccapUMWorkgroupWithUsers WorkgroupWithUsers(const json& w);
std::optional<OccapUAUserGrantServiceList> GrantServiceList(const json& j);
OwccLoginHistoryInfo HistoryEntry(const json& h);
// The logged-in user's information of the three online logins (values 1 to
// 13); IdpNameId and AuthenticationInfo are left as they were.
void ReadLoginValues(const json& j, COccapLoginAnswer& a);
// The members of SetUserInfo (SetUserInfoBySSO adds OldIdpNameID).
void WriteUserChange(COccapJsonWriter& w, const COccapUserInfoChange& c);

}  // namespace occap_wire
