/*
 * Derives comparable forms of user and group names with ICU and searches a CAuthStore for names
 * that collide. A name goes from UTF-8 to UTF-16, through a normalizer and, for skeletons, a
 * shared spoof checker built on first use, then back to UTF-8. NameKey merges letter case and
 * width, while NameSkeleton also merges different letters that look alike. The look-alike searches
 * compute skeletons afresh from the stored names, whereas the twin report groups rows by the keys
 * the store returns. ICU failures show only in return values: false, an empty string or, from
 * NameKey, the name unchanged.
 */
#include "NameForm.h"

#include "Store.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace vexoauthd {

namespace {

using UText16 = std::vector<UChar>;

bool ToUtf16(const std::string& s, UText16& out) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), &err);
    // The first call only measures, so a buffer overflow is its normal outcome; invalid UTF-8 is a
    // different error and ends here.
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    out.assign(static_cast<size_t>(n) + 1, 0);
    // ICU functions do nothing when handed an error code that already holds a failure, so the
    // overflow must be cleared before the real call.
    err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), n + 1, &n, s.data(), static_cast<int32_t>(s.size()), &err);
    out.resize(static_cast<size_t>(n));
    return U_SUCCESS(err);
}

// Returns an empty string on failure, which callers cannot tell from the conversion of empty text.
std::string ToUtf8(const UText16& s) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), &err);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), n + 1, &n, s.data(), static_cast<int32_t>(s.size()), &err);
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

bool Normalize(const UNormalizer2* pForm, const UText16& in, UText16& out) {
    if (pForm == nullptr) return false;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        unorm2_normalize(pForm, in.data(), static_cast<int32_t>(in.size()), nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    // Sized without room for a terminator: ICU then reports only a warning, which U_SUCCESS
    // accepts.
    out.assign(static_cast<size_t>(n), 0);
    err = U_ZERO_ERROR;
    unorm2_normalize(pForm, in.data(), static_cast<int32_t>(in.size()), out.data(), n, &err);
    return U_SUCCESS(err);
}

const UNormalizer2* Nfkc() {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* p = unorm2_getNFKCInstance(&err);
    return U_SUCCESS(err) ? p : nullptr;
}

const UNormalizer2* NfkcCaseFold() {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* p = unorm2_getNFKCCasefoldInstance(&err);
    return U_SUCCESS(err) ? p : nullptr;
}

// Configured once; ICU's checks and skeletons are safe to share between
// threads after that.
const USpoofChecker* Checker() {
    // A function-local static is initialized once even when threads race to it. A failed setup is
    // kept as null for the life of the process, so callers must test for it.
    static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)> checker = [] {
        UErrorCode err = U_ZERO_ERROR;
        USpoofChecker* p = uspoof_open(&err);
        uspoof_setChecks(p, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                         &err);
        uspoof_setRestrictionLevel(p, USPOOF_MODERATELY_RESTRICTIVE);
        if (U_FAILURE(err) && p != nullptr) {
            uspoof_close(p);
            p = nullptr;
        }
        return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)>(p, uspoof_close);
    }();
    return checker.get();
}

bool IsRefusedCharacter(UChar32 c) {
    // The plain space is itself a space separator, so it has to be let through before the category
    // test below.
    if (c == 0x20) return false;
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
        u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))
        return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string NormalizedName(const std::string& lpName) {
    UText16 in, out;
    if (!ToUtf16(lpName, in) || !Normalize(Nfkc(), in, out)) return {};
    return ToUtf8(out);
}

std::string NameKey(const std::string& lpName) {
    UText16 in, out;
    // Text that cannot be folded keeps its own bytes as key, so it equals only the same spelling.
    if (!ToUtf16(lpName, in) || !Normalize(NfkcCaseFold(), in, out)) return lpName;
    std::string key = ToUtf8(out);
    // The fold drops default-ignorable characters, so a name of just U+200B folds to nothing.
    // Keeping the raw name stops all such names from sharing one empty key.
    return key.empty() && !lpName.empty() ? lpName : key;
}

// Judges the text as given, without normalizing it. A no-break space is refused here, yet
// NormalizedName turns it into a plain space, so the order of the two calls changes the answer.
bool IsPlainName(const std::string& lpName) {
    UText16 in;
    if (!ToUtf16(lpName, in)) return false;
    for (int32_t i = 0; i < static_cast<int32_t>(in.size());) {
        UChar32 c;
        // Advances i by one unit, or by two for a surrogate pair, so that characters beyond U+FFFF
        // are tested whole.
        U16_NEXT(in.data(), i, static_cast<int32_t>(in.size()), c);
        if (c < 0 || IsRefusedCharacter(c)) return false;
    }
    const USpoofChecker* checker = Checker();
    if (checker == nullptr) return false;
    UErrorCode err = U_ZERO_ERROR;
    // The result is a bit set of the checks that failed; zero means that all passed.
    const int32_t failed =
        uspoof_check(checker, in.data(), static_cast<int32_t>(in.size()), nullptr, &err);
    return U_SUCCESS(err) && failed == 0;
}

std::string NameSkeleton(const std::string& lpName) {
    UText16 in, folded;
    // Skeletons keep letter case apart, so the fold comes first. "Modem" and "modern" then both
    // end as "rnodern", because the skeleton of m is rn. The result is for comparison, not for
    // display.
    if (!ToUtf16(lpName, in) || !Normalize(NfkcCaseFold(), in, folded)) return {};
    const USpoofChecker* checker = Checker();
    if (checker == nullptr) return {};
    UErrorCode err = U_ZERO_ERROR;
    const auto n = static_cast<int32_t>(folded.size());
    int32_t len = uspoof_getSkeleton(checker, 0, folded.data(), n, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return {};
    UText16 skeleton(static_cast<size_t>(len), 0);
    err = U_ZERO_ERROR;
    uspoof_getSkeleton(checker, 0, folded.data(), n, skeleton.data(), len, &err);
    if (U_FAILURE(err)) return {};
    return ToUtf8(skeleton);
}

namespace {

// Calls fn with each user of the group, a page at a time.
template <class F>
void ForEachUser(CAuthStore& store, int64_t nGroupId, F fn) {
    // A page shorter than this ends the walk, so 1024 users take three calls, the last one empty.
    // That test also keeps back() from running on an empty page.
    const size_t kPage = 512;
    for (int64_t after = 0;;) {
        std::vector<CUserRow> rows = store.ListUsersPage(nGroupId, after, kPage);
        for (const auto& u : rows)
            if (!fn(u)) return;
        if (rows.size() < kPage) return;
        // Paging resumes after the last id seen, which relies on ListUsersPage returning rows in
        // ascending id order.
        after = rows.back().m_nId;
    }
}

std::string Joined(const std::vector<std::string>& rc) {
    std::string s;
    for (const auto& n : rc) s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace

bool IsUserNameLookAlikeTaken(CAuthStore& store, int64_t nGroupId, const std::string& lpName,
                              int64_t nExceptUserId) {
    const std::string key = NameSkeleton(lpName);
    bool taken = false;
    ForEachUser(store, nGroupId, [&](const CUserRow& u) {
        // Each user overwrites taken, so the walk must stop at the first match or the next user
        // would clear it.
        taken = u.m_nId != nExceptUserId && NameSkeleton(u.m_strUserName) == key;
        return !taken;
    });
    return taken;
}

bool IsGroupNameLookAlikeTaken(CAuthStore& store, const std::string& lpName,
                               int64_t nExceptGroupId) {
    const std::string key = NameSkeleton(lpName);
    // Skipping the group's own id lets it be renamed to something that looks like its present
    // name, such as "Ops" to "ops".
    for (const auto& g : store.ListGroups())
        if (g.m_nId != nExceptGroupId && NameSkeleton(g.m_strName) == key) return true;
    return false;
}

std::vector<std::string> LookAlikeNames(CAuthStore& store) {
    std::vector<std::string> rc;
    std::vector<CGroupRow> groups = store.ListGroups();
    std::map<std::string, std::vector<std::string>> groupsBySkeleton;
    for (const auto& g : groups) groupsBySkeleton[NameSkeleton(g.m_strName)].push_back(g.m_strName);
    for (const auto& [key, names] : groupsBySkeleton)
        if (names.size() > 1) rc.push_back("groups " + Joined(names));
    for (const auto& g : groups) {
        // A fresh map for each group: equal user names in different groups do not clash, while
        // group names are compared across the whole store.
        std::map<std::string, std::vector<std::string>> usersBySkeleton;
        ForEachUser(store, g.m_nId, [&](const CUserRow& u) {
            usersBySkeleton[NameSkeleton(u.m_strUserName)].push_back(u.m_strUserName);
            return true;
        });
        for (const auto& [key, names] : usersBySkeleton)
            if (names.size() > 1) rc.push_back("group " + g.m_strName + ": users " + Joined(names));
    }
    return rc;
}

std::vector<std::string> NameTwinReport(CAuthStore& store) {
    // Rows come ordered by group, then key: each run of one key is one set.
    std::vector<std::string> rc;
    std::string groupNames, lastGroupKey;
    std::map<std::string, std::string> usersOfGroup;  // group name -> "a, b; c, d"
    std::vector<std::string> groupOrder;
    std::string lastGroup, lastKey;
    for (const CNameTwin& t : store.ListNameTwins()) {
        // A row without a user name reports a twin among the group names themselves.
        if (t.m_strUserName.empty()) {
            // A comma joins names of one key and a semicolon starts the next key: rows A, a, B, b
            // become "A, a; B, b".
            groupNames += groupNames.empty() ? "" : (t.m_strKey == lastGroupKey ? ", " : "; ");
            groupNames += t.m_strGroupName;
            lastGroupKey = t.m_strKey;
            continue;
        }
        auto [it, bNew] = usersOfGroup.try_emplace(t.m_strGroupName);
        // The map sorts by group name, so this list keeps the order in which the store returned
        // the groups.
        if (bNew) groupOrder.push_back(t.m_strGroupName);
        // Both group and key must match the previous user row for the name to join its set;
        // otherwise a semicolon opens a new one.
        bool bSameSet = !bNew && t.m_strGroupName == lastGroup && t.m_strKey == lastKey;
        it->second += bNew ? "" : (bSameSet ? ", " : "; ");
        it->second += t.m_strUserName;
        lastGroup = t.m_strGroupName;
        lastKey = t.m_strKey;
    }
    if (!groupNames.empty())
        rc.push_back(
            "group names that are one name once letter case and width are folded keep matching "
            "their exact spelling only: " +
            groupNames);
    for (const std::string& g : groupOrder)
        rc.push_back("in group " + g +
                     ", user names that are one name once letter case and width are folded keep "
                     "matching their exact spelling only: " +
                     usersOfGroup[g]);
    return rc;
}

// A store without twins yields an empty report, and nothing is written.
void LogNameTwins(CAuthStore& store) {
    for (const std::string& line : NameTwinReport(store))
        std::cerr << "vexo-authd: store: " << line << std::endl;
}

}  // namespace vexoauthd
