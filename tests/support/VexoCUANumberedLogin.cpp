/*
 * Derives the fields of a login from one number and checks a login read back against that number.
 * Storing formats n into the texts and folds it by remainder into the small numeric fields.
 * Checking recovers n from the user name and recomputes each expected value with the same
 * formulas, so a prefix or divisor must change on both sides together.
 */
#include "VexoCUANumberedLogin.h"

#include <cstdlib>
#include <string>

#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"

namespace {

std::string Field(const char* lpPrefix, long n) {
    return std::string(lpPrefix) + std::to_string(n);
}

// The same for each login, so the check can ask only whether a key comes back, not whose it is.
const char kEncryptionKey[] = "AAECAwQFBgcICQoLDA0ODw==";
const char kOrmeliKey[] = "ZGVmZ2hpamtsbW5vcHFycw==";

}  // namespace

// Login 5 gets cache flag FALSE, authority 2, 5 valid days and data access 2; login 1005 also gets
// 5 days, so only the texts tell these numbers fully apart.
bool VexoCUAStoreNumberedLogin(CVexoCUALoginUserMap1& map, long n) {
    CStringArray vcWorkgroups;
    vcWorkgroups.Add(Field("WA-", n).c_str());
    vcWorkgroups.Add(Field("WB-", n).c_str());
    return map.StoreLoginUserInfo(
               n % 2 == 0 ? TRUE : FALSE, Field("GK-", n).c_str(), Field("グループ-", n).c_str(),
               Field("GD-", n).c_str(), Field("UK-", n).c_str(), Field("user-", n).c_str(),
               Field("表示名-", n).c_str(), Field("LK-", n).c_str(),
               static_cast<CUA_USERAUTORITY_TYPE>(n % 3), vcWorkgroups, static_cast<int>(n % 1000),
               kEncryptionKey, static_cast<CUA_DATAACCESS_AUTHORITY>(1 + n % 2),
               kOrmeliKey) != FALSE;
}

bool VexoCUACheckNumberedLogin(CVexoCUALoginUserInfo1& info, long& n, std::string& strWhy) {
    CString strUserName;
    info.GetUserName(strUserName);
    // A name shorter than the prefix, even an empty one, compares unequal here, so the + 5 below
    // stays inside the text.
    if (strUserName.str().compare(0, 5, "user-") != 0) {
        strWhy = "user name " + strUserName.str();
        return false;
    }
    n = std::atol(strUserName.str().c_str() + 5);
    auto Expect = [&](const char* lpWhat, const std::string& strGot, const std::string& strWant) {
        if (strGot == strWant) return true;
        strWhy = std::string(lpWhat) + " " + strGot + " != " + strWant;
        return false;
    };
    CString strText;
    CStringArray vcWorkgroups;
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
    // Outside the 0 to 999 that a non-negative n stores, so a value left unset shows up as a
    // mismatch.
    int nDays = -1;
    info.GetWorkgroupKeyNameList(vcWorkgroups);
    info.GetUserAuthorityType(eAuthority);
    info.GetDataAccessAuthority(eAccess);
    info.GetPasswordValidDays(nDays);
    CCommBpEncryptionKey key;
    // Each comma runs the getter before Expect looks at the reused strText. The chain stops at the
    // first mismatch, which keeps its reason in strWhy, and the count of two must hold before the
    // list is indexed.
    bool bOk =
        (info.GetGroupKeyName(strText), Expect("group key", strText.str(), Field("GK-", n))) &&
        (info.GetGroupName(strText), Expect("group", strText.str(), Field("グループ-", n))) &&
        (info.GetGroupDisplayName(strText),
         Expect("group display", strText.str(), Field("GD-", n))) &&
        (info.GetUserKeyName(strText), Expect("user key", strText.str(), Field("UK-", n))) &&
        (info.GetUserDisplayName(strText), Expect("display", strText.str(), Field("表示名-", n))) &&
        (info.GetLoginKey(strText), Expect("login key", strText.str(), Field("LK-", n))) &&
        Expect("workgroups", std::to_string(vcWorkgroups.GetSize()), "2") &&
        Expect("workgroup", vcWorkgroups[0].str(), Field("WA-", n)) &&
        Expect("workgroup", vcWorkgroups[1].str(), Field("WB-", n)) &&
        Expect("authority", std::to_string(eAuthority), std::to_string(n % 3)) &&
        Expect("access", std::to_string(eAccess), std::to_string(1 + n % 2)) &&
        Expect("days", std::to_string(nDays), std::to_string(n % 1000)) &&
        Expect("cache", std::to_string(info.IsCacheLogin()), n % 2 == 0 ? "1" : "0") &&
        Expect("key", info.GetEncryptionKey(key) ? "key" : "none", "key") &&
        Expect("ormeli key", info.GetOrmeliEncryptionKey(key) ? "key" : "none", "key");
    return bOk;
}
