// User and group names as people read them: two names that look alike are
// one name. A new name is kept in its NFKC form; it must be plain text of one
// script family (UTS #39 "moderately restrictive", no invisible or bidi
// control characters, no separator but the plain space); and it is taken when
// its confusable skeleton (of its NFKC case fold) is another name's. ICU
// decides all three; names already stored stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexoauthd {

class CAuthStore;

// The NFKC form of a UTF-8 name; empty when it is not valid UTF-8.
std::string NormalizedName(const std::string& lpName);

// Whether lpName may be given to a new or renamed user or group: no
// default-ignorable, bidi-control or separator character other than U+0020,
// and a restriction level of at least moderately restrictive.
[[nodiscard]] bool IsPlainName(const std::string& lpName);

// What names that look alike share: the UTS #39 skeleton of the NFKC case
// fold. Equal skeletons are one name; empty for text that is not UTF-8.
std::string NameSkeleton(const std::string& lpName);

// What the stores compare user and group names by: the NFKC case fold
// (NFKC_Casefold), so "JOSÉ", "josé" and full-width "ＪＯＳÉ" are one name. A
// name that is not UTF-8 is its own key.
std::string NameKey(const std::string& lpName);

// Whether a user of the group other than nExceptUserId (0: none) has a name
// that looks like lpName.
[[nodiscard]] bool IsUserNameLookAlikeTaken(CAuthStore& store, int64_t nGroupId,
                                            const std::string& lpName, int64_t nExceptUserId);
// Whether a group other than nExceptGroupId has a name that looks like lpName.
[[nodiscard]] bool IsGroupNameLookAlikeTaken(CAuthStore& store, const std::string& lpName,
                                             int64_t nExceptGroupId);

// The names stored before this rule that look alike, one line each ("group
// a, b" or "group G: users a, b"): they stay addressable by their exact
// spelling, and the operator learns which they are.
std::vector<std::string> LookAlikeNames(CAuthStore& store);

// The names stored before names were compared by their key that share a key
// with another (CAuthStore::ListNameTwins), one line per set of groups and
// per group of users; each keeps matching its exact spelling only.
std::vector<std::string> NameTwinReport(CAuthStore& store);
// The report on the error stream, as a migration that made the keys tells it.
void LogNameTwins(CAuthStore& store);

}  // namespace vexoauthd
