// CVexoCUALoginUserInfo1: the snapshot of who is logged in, from the shared
// record in the product's own edition and from the host in the partner ones.
#include "VexoCUALoginUserInfo.h"

#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "VexoCOEMSE.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"

namespace {

// Checks the snapshot that CVexoCUALoginUserInfo1 takes on Refresh and then hands out through its
// getters. The fixture writes the shared record through m_map, m_info reads it, and the tests
// compare values, results and the error record. VEXO_OEM_MODE selects the source: 1 reads the
// record, 2 and 3 take what was given to CVexoCOSEEnvironment, and the other values tried make
// Refresh fail. A snapshot changes only with a refresh, so a test must refresh after changing the
// record, the edition or the host's data. Record and host data outlive a single object, so
// TearDown clears both.
const char kFile[] = "VexoCUAuthentication\\VexoCUALoginUserInfo";
const char kKey16[] = "AAECAwQFBgcICQoLDA0ODw==";  // the bytes 0 to 15
// Twenty Base64 characters without padding make 15 bytes, one too few for a key.
const char kKey15[] = "AAECAwQFBgcICQoLDA0O";
// Twenty-four characters with a single padding sign make 17 bytes, one too many for a key.
const char kKey17[] = "AAECAwQFBgcICQoLDA0ODxA=";
const char kOrmeliKey16[] = "ZGVmZ2hpamtsbW5vcHFycw==";  // the bytes 100 to 115

// Fills the 16 bytes with consecutive values from nFirst, so that expected keys can be written as
// a number: Key(0) equals kKey16 and Key(100), the bytes 100 to 115, equals kOrmeliKey16.
// Different start values give different keys, which shows when two keys were mixed up.
CCommBpEncryptionKey Key(unsigned char nFirst) {
    unsigned char byKey[16];
    for (int i = 0; i < 16; ++i) byKey[i] = static_cast<unsigned char>(nFirst + i);
    CCommBpEncryptionKey key;
    key.Copy(byKey);
    return key;
}

// Every element of a full record, in the record's order.
CVexoCUATagList FullRecord() {
    // The angle brackets in "user<1>" and the Japanese names are there so that the record's text
    // has to carry such characters unharmed.
    return {{"GroupKeyName", "GK-1"},
            {"GroupName", "グループ"},
            {"GroupDisplayName", "表示グループ"},
            {"UserKeyName", "UK-7"},
            {"UserName", "user<1>"},
            {"UserDisplayName", "利用者 一"},
            {"LoginKey", "LK-xyz"},
            {"UserAuthorityType", "0"},
            {"Workgroup", "W1|W2|W3"},
            {"PasswordValidDays", "45"},
            {"EncryptionKey", kKey16},
            {"DataAccessAuthority", "1"},
            {"OrmeliEncryptionKey", kOrmeliKey16}};
}

// Copies the full record except for one element and keeps the order of the rest. A name that is
// not in the record yields the full record, so a misspelt name would make a test of optional
// values pass without testing anything.
CVexoCUATagList Without(const char* lpName) {
    CVexoCUATagList vc;
    for (auto& item : FullRecord())
        if (item.first != lpName) vc.push_back(item);
    return vc;
}

// Replaces the value in place, so the element keeps its position. It adds nothing when the name is
// not found.
CVexoCUATagList With(const char* lpName, const char* lpValue) {
    CVexoCUATagList vc = FullRecord();
    for (auto& item : vc)
        if (item.first == lpName) item.second = lpValue;
    return vc;
}

// The session directory is declared first, so it exists before the map and the snapshot object and
// outlasts them. The edition is fixed to 1 here; a test that needs another one declares its own
// CVexoCUAScopedEnv in an inner scope, and the end of that scope brings 1 back.
class LoginUserInfoTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;
    CVexoCUAScopedEnv m_edition{"VEXO_OEM_MODE", "1"};
    CVexoCUALoginUserMap1 m_map;
    CVexoCUALoginUserInfo1 m_info;

    // The host's data is set through static functions and would otherwise reach the next test in
    // this process, as would a record left behind.
    void TearDown() override {
        m_map.Delete();
        CVexoCOSEEnvironment::ResetEnvironment();
    }
    // Replaces the record with one built from the given elements, with the cache flag as an
    // attribute. An ASSERT that fails in here leaves only this helper, not the calling test,
    // though the test is still marked as failed.
    void PutRecord(const CVexoCUATagList& vcElements, const char* lpCache = "0") {
        std::string strText =
            VexoCUAMakeTagString("LoginUserInfo", {{"cache", lpCache}}, vcElements);
        // Removes the old record first so that the new one gets a size to fit its own text. The
        // result is ignored because there may be nothing to delete.
        m_map.Delete();
        // size() counts bytes, not characters, which matters for the Japanese names, and one more
        // byte holds the terminating null: a text of 300 bytes asks for 301.
        ASSERT_TRUE(m_map.Create(0, static_cast<DWORD>(strText.size() + 1)));
        ASSERT_TRUE(m_map.OpenWrite(strText.c_str()));
    }
    // Each output starts with a value that the empty snapshot must not return, so a getter that
    // left its argument alone would be caught.
    void ExpectNotLoggedInSnapshot() {
        EXPECT_FALSE(m_info.IsLogin());
        CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_ADMINISTRATOR;
        m_info.GetUserAuthorityType(eAuthority);
        EXPECT_EQ(CUA_USERAUTORITY_GENERAL, eAuthority);
        CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_ALL;
        m_info.GetDataAccessAuthority(eDataAccess);
        EXPECT_EQ(0, static_cast<int>(eDataAccess));
        int nDays = 9;
        m_info.GetPasswordValidDays(nDays);
        EXPECT_EQ(0, nDays);
        // Starts from a filled key: GetEncryptionKey must return FALSE and also clear the
        // argument, so no old key stays with the caller.
        CCommBpEncryptionKey key = Key(1);
        EXPECT_FALSE(m_info.GetEncryptionKey(key));
        EXPECT_TRUE(key.IsEmpty());
        EXPECT_FALSE(m_info.GetOrmeliEncryptionKey(key));
        CString strName("stale");
        m_info.GetUserName(strName);
        EXPECT_EQ("", strName.str());
        CStringArray vcList;
        // The list starts with an entry to show that the getter replaces the contents and does not
        // add to them.
        vcList.Add("stale");
        m_info.GetWorkgroupKeyNameList(vcList);
        EXPECT_EQ(0, vcList.GetSize());
        EXPECT_FALSE(m_info.IsCacheLogin());
        EXPECT_FALSE(m_info.CanAccessToAllData());
    }
};

// The getters must work on an object that was not refreshed yet and describe it as logged out.
TEST_F(LoginUserInfoTest, NewObjectIsNotLoggedIn) {
    EXPECT_FALSE(m_info.IsLogin());
    EXPECT_FALSE(m_info.CanAccessToAllData());
    CCommBpEncryptionKey key;
    EXPECT_FALSE(m_info.GetEncryptionKey(key));
}

TEST_F(LoginUserInfoTest, NoRecordIsASuccessfulRefreshWithNobodyLoggedIn) {
    // The marker stands in for an earlier error. It must still be there at the end, since a
    // missing record means that nobody is logged in and is not an error to report.
    VexoCUASetMarkerError();
    EXPECT_TRUE(m_info.Initialize());
    ExpectNotLoggedInSnapshot();
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

TEST_F(LoginUserInfoTest, FullRecordFillsTheSnapshot) {
    CStringArray vcWorkgroups;
    vcWorkgroups.Add("W1");
    vcWorkgroups.Add("ワーク2");
    // Written with StoreLoginUserInfo and not with PutRecord, so that the product's own writer and
    // the reader are checked against each other.
    ASSERT_TRUE(m_map.StoreLoginUserInfo(TRUE, "GK-1", "グループ", "表示グループ", "UK-7",
                                         "user<1>", "利用者 一", "LK-xyz",
                                         CUA_USERAUTORITY_ADMINISTRATOR, vcWorkgroups, 45, kKey16,
                                         CUA_DATAACCESS_ALL, kOrmeliKey16));
    ASSERT_TRUE(m_info.Refresh());
    EXPECT_TRUE(m_info.IsLogin());
    EXPECT_TRUE(m_info.IsCacheLogin());
    EXPECT_FALSE(m_info.CanAccessToAllData());  // never in this edition, whatever the data access
    CString str;
    // The seven text getters share one signature, so a table of member pointers can run them all.
    // They also share one CString, and as neighbouring values differ, a getter that wrote nothing
    // would show the value before it.
    struct {
        BOOL (CVexoCUALoginUserInfo1::*m_pGet)(CString&);
        const char* m_lpValue;
    } aTexts[] = {{&CVexoCUALoginUserInfo1::GetGroupKeyName, "GK-1"},
                  {&CVexoCUALoginUserInfo1::GetGroupName, "グループ"},
                  {&CVexoCUALoginUserInfo1::GetGroupDisplayName, "表示グループ"},
                  {&CVexoCUALoginUserInfo1::GetUserKeyName, "UK-7"},
                  {&CVexoCUALoginUserInfo1::GetUserName, "user<1>"},
                  {&CVexoCUALoginUserInfo1::GetUserDisplayName, "利用者 一"},
                  {&CVexoCUALoginUserInfo1::GetLoginKey, "LK-xyz"}};
    for (const auto& t : aTexts) {
        SCOPED_TRACE(t.m_lpValue);
        EXPECT_TRUE((m_info.*t.m_pGet)(str));
        EXPECT_EQ(t.m_lpValue, str.str());
    }
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    EXPECT_TRUE(m_info.GetUserAuthorityType(eAuthority));
    EXPECT_EQ(CUA_USERAUTORITY_ADMINISTRATOR, eAuthority);
    CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_LIMITED;
    EXPECT_TRUE(m_info.GetDataAccessAuthority(eDataAccess));
    EXPECT_EQ(CUA_DATAACCESS_ALL, eDataAccess);
    int nDays = 0;
    EXPECT_TRUE(m_info.GetPasswordValidDays(nDays));
    EXPECT_EQ(45, nDays);
    CStringArray vcList;
    // Three old entries against two workgroups: a getter that appended would give 5, one that only
    // overwrote the first entries would leave 3, and only a real replacement gives 2.
    vcList.Add("a");
    vcList.Add("b");
    vcList.Add("c");
    EXPECT_TRUE(m_info.GetWorkgroupKeyNameList(vcList));
    ASSERT_EQ(2, vcList.GetSize());
    EXPECT_EQ("W1", vcList[0].str());
    EXPECT_EQ("ワーク2", vcList[1].str());
    CCommBpEncryptionKey key;
    EXPECT_TRUE(m_info.GetEncryptionKey(key));
    EXPECT_TRUE(key == Key(0));
    EXPECT_TRUE(m_info.GetOrmeliEncryptionKey(key));
    EXPECT_TRUE(key == Key(100));

    // Logged out: the next snapshot is the empty one, nothing carried over.
    ASSERT_TRUE(m_map.Delete());
    // The same object is refreshed again, so names, days and keys from the full record must all
    // give way to the empty values.
    ASSERT_TRUE(m_info.Refresh());
    ExpectNotLoggedInSnapshot();
}

// A key that does not decode to exactly 16 bytes is treated as absent and does not make the
// refresh fail. The last row is kKey16 without its two padding signs, which is refused as well.
TEST_F(LoginUserInfoTest, KeysOfTheWrongLengthStayEmpty) {
    struct Case {
        const char* m_lpKey;
        bool m_bHasKey;
    } aCases[] = {{kKey15, false}, {kKey16, true},         {kKey17, false},
                  {"", false},     {"not base64!", false}, {"AAECAwQFBgcICQoLDA0ODw", false}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpKey);
        CVexoCUATagList vc = With("EncryptionKey", c.m_lpKey);
        // The second key gets the same text, so one table covers both elements.
        for (auto& item : vc)
            if (item.first == "OrmeliEncryptionKey") item.second = c.m_lpKey;
        PutRecord(vc);
        ASSERT_TRUE(m_info.Refresh());
        EXPECT_TRUE(m_info.IsLogin());
        CCommBpEncryptionKey key;
        EXPECT_EQ(c.m_bHasKey ? TRUE : FALSE, m_info.GetEncryptionKey(key));
        // The key object must agree with the result: filled when the getter returns TRUE, empty
        // when it returns FALSE.
        EXPECT_EQ(c.m_bHasKey ? FALSE : TRUE, key.IsEmpty());
        EXPECT_EQ(c.m_bHasKey ? TRUE : FALSE, m_info.GetOrmeliEncryptionKey(key));
    }
}

TEST_F(LoginUserInfoTest, CacheFlagComesFromTheRecord) {
    // Only the exact text "1" marks a cache login. The row "2" shows that the flag is not read as
    // any number other than zero.
    for (const char* lpCache : {"1", "0", "", "2"}) {
        SCOPED_TRACE(lpCache);
        PutRecord(FullRecord(), lpCache);
        ASSERT_TRUE(m_info.Refresh());
        EXPECT_EQ(std::string(lpCache) == "1" ? TRUE : FALSE, m_info.IsCacheLogin());
    }
}

// Each round leaves out one element that the snapshot cannot do without. Refresh must then fail,
// leave nobody logged in and name the missing value in the error record.
TEST_F(LoginUserInfoTest, RecordWithoutARequiredValueFails) {
    struct Case {
        const char* m_lpElement;
        const char* m_lpMessage;
    } aCases[] = {
        {"GroupName", "共有メモリからグループ名が取得できませんでした。"},
        {"GroupDisplayName", "共有メモリからグループ表示名が取得できませんでした。"},
        {"UserName", "共有メモリからユーザ名が取得できませんでした。"},
        {"UserDisplayName", "共有メモリからユーザ表示名が取得できませんでした。"},
        {"UserAuthorityType", "共有メモリからユーザ権限種別が取得できませんでした。"},
        {"UserKeyName", "共有メモリからユーザキー名が取得できませんでした。"},
        {"Workgroup", "共有メモリからワークグループキー名リストが取得できませんでした。"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpElement);
        PutRecord(Without(c.m_lpElement));
        EXPECT_FALSE(m_info.Refresh());
        EXPECT_FALSE(m_info.IsLogin());
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ("VexoCUAuthentication", error.m_strModule);
        EXPECT_EQ(kFile, error.m_strFile);
        // The table's text goes through VexoCUAAnsi before the comparison, as the stored message
        // is not expected in the encoding of this source file.
        EXPECT_EQ(VexoCUAAnsi(c.m_lpMessage), error.m_strMessage);
        // These failures carry a message but no code, so a caller cannot tell them apart by code.
        EXPECT_FALSE(error.m_bHasCode);
    }
}

// These six elements and the seven required ones of the test above make up the 13 of FullRecord.
// An element added to the record belongs in one of the two tables.
TEST_F(LoginUserInfoTest, OptionalValuesMayBeMissing) {
    struct Case {
        const char* m_lpElement;
    } aCases[] = {{"GroupKeyName"},        {"LoginKey"},
                  {"PasswordValidDays"},   {"EncryptionKey"},
                  {"DataAccessAuthority"}, {"OrmeliEncryptionKey"}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpElement);
        PutRecord(Without(c.m_lpElement));
        ASSERT_TRUE(m_info.Refresh());
        EXPECT_TRUE(m_info.IsLogin());
    }
    // A missing number of days reads as 0 and not as the 45 of the snapshot before it.
    PutRecord(Without("PasswordValidDays"));
    ASSERT_TRUE(m_info.Refresh());
    int nDays = 9;
    m_info.GetPasswordValidDays(nDays);
    EXPECT_EQ(0, nDays);
    // Without this element the user gets the limited data access, so a missing value does not
    // widen anyone's rights.
    PutRecord(Without("DataAccessAuthority"));
    ASSERT_TRUE(m_info.Refresh());
    CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_ALL;
    m_info.GetDataAccessAuthority(eDataAccess);
    EXPECT_EQ(CUA_DATAACCESS_LIMITED, eDataAccess);
}

TEST_F(LoginUserInfoTest, UnreadableRecordMeansNobodyIsLoggedIn) {
    m_map.Delete();
    // 64 bytes leave ample room for the 16 characters and their null, so the content alone makes
    // this record unreadable. Unlike a record that lacks a required element, it counts as no login
    // and the refresh succeeds.
    ASSERT_TRUE(m_map.Create(0, 64));
    ASSERT_TRUE(m_map.OpenWrite("not a tag string"));
    EXPECT_TRUE(m_info.Refresh());
    ExpectNotLoggedInSnapshot();
}

TEST_F(LoginUserInfoTest, PartnerEditionTakesTheHostsLogin) {
    CVexoCUAScopedEnv edition("VEXO_OEM_MODE", "2");
    // Pairs the host's login kind with the expected authority: 1, 2 and 3 map to general,
    // intermediate and administrator, and a kind outside these, here 5, falls back to general.
    struct Case {
        int m_nKind;
        CUA_USERAUTORITY_TYPE m_eAuthority;
    } aCases[] = {{1, CUA_USERAUTORITY_GENERAL},
                  {2, CUA_USERAUTORITY_INTERMEDIATE},
                  {3, CUA_USERAUTORITY_ADMINISTRATOR},
                  {5, CUA_USERAUTORITY_GENERAL}};
    PutRecord(FullRecord());  // ignored in this edition
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_nKind);
        CVexoCOSELoginResult result;
        // 2 is neither TRUE nor FALSE; the host's flag counts as logged in when it is not zero.
        result.m_bLogin = 2;
        result.m_strUserName = "partner-user";
        result.m_strUserDisplayName = "提携 利用者";
        result.m_nLoginKind = c.m_nKind;
        result.m_bDataAccess = c.m_nKind == 3;
        // The third argument is set only for kind 2 and m_bDataAccess only for kind 3, which keeps
        // the two rights apart. Kind 2 can access all data yet reports limited data access; kind 3
        // reports full data access, yet CanAccessToAllData is FALSE.
        CVexoCOSEEnvironment::SetEnvironment(Key(10), Key(50), c.m_nKind == 2, result);
        ASSERT_TRUE(m_info.Refresh());
        EXPECT_TRUE(m_info.IsLogin());
        EXPECT_FALSE(m_info.IsCacheLogin());
        CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
        m_info.GetUserAuthorityType(eAuthority);
        EXPECT_EQ(c.m_eAuthority, eAuthority);
        CString str;
        m_info.GetUserName(str);
        EXPECT_EQ("partner-user", str.str());
        m_info.GetUserDisplayName(str);
        EXPECT_EQ("提携 利用者", str.str());
        // The host supplies no group, so the name stays empty although the shared record written
        // above has one.
        m_info.GetGroupName(str);
        EXPECT_EQ("", str.str());
        m_info.GetLoginKey(str);
        EXPECT_EQ("", str.str());
        CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_LIMITED;
        m_info.GetDataAccessAuthority(eDataAccess);
        EXPECT_EQ(c.m_nKind == 3 ? CUA_DATAACCESS_ALL : CUA_DATAACCESS_LIMITED, eDataAccess);
        EXPECT_EQ(c.m_nKind == 2 ? TRUE : FALSE, m_info.CanAccessToAllData());
        CCommBpEncryptionKey key;
        EXPECT_TRUE(m_info.GetEncryptionKey(key));
        EXPECT_TRUE(key == Key(10));
        EXPECT_TRUE(m_info.GetOrmeliEncryptionKey(key));
        EXPECT_TRUE(key == Key(50));
        CStringArray vcList;
        m_info.GetWorkgroupKeyNameList(vcList);
        EXPECT_EQ(0, vcList.GetSize());
    }
    // Without the host's data this edition has no login, and the refresh still succeeds.
    CVexoCOSEEnvironment::ResetEnvironment();
    ASSERT_TRUE(m_info.Refresh());
    EXPECT_FALSE(m_info.IsLogin());
}

// Here the login does not depend on the host's result: its login flag is left unset and its user
// name is dropped. One flag, bSuper, decides both CanAccessToAllData and the data access
// authority, unlike in the edition before.
TEST_F(LoginUserInfoTest, SecondPartnerEditionIsAlwaysLoggedIn) {
    CVexoCUAScopedEnv edition("VEXO_OEM_MODE", "3");
    for (BOOL bSuper : {FALSE, TRUE}) {
        SCOPED_TRACE(bSuper);
        CVexoCOSELoginResult result;
        result.m_strUserName = "ignored";
        CVexoCOSEEnvironment::SetEnvironment(Key(20), Key(60), bSuper, result);
        ASSERT_TRUE(m_info.Refresh());
        EXPECT_TRUE(m_info.IsLogin());
        CString str("stale");
        m_info.GetUserName(str);
        EXPECT_EQ("", str.str());
        m_info.GetUserDisplayName(str);
        EXPECT_EQ("", str.str());
        EXPECT_EQ(bSuper, m_info.CanAccessToAllData());
        CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_LIMITED;
        m_info.GetDataAccessAuthority(eDataAccess);
        EXPECT_EQ(bSuper ? CUA_DATAACCESS_ALL : CUA_DATAACCESS_LIMITED, eDataAccess);
        CCommBpEncryptionKey key;
        EXPECT_TRUE(m_info.GetEncryptionKey(key));
        EXPECT_TRUE(key == Key(20));
        // Key(60) was handed over as the second key, but in this edition the getter reports that
        // there is none, while the first key comes through.
        EXPECT_FALSE(m_info.GetOrmeliEncryptionKey(key));
        CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_ADMINISTRATOR;
        m_info.GetUserAuthorityType(eAuthority);
        EXPECT_EQ(CUA_USERAUTORITY_GENERAL, eAuthority);
    }
}

TEST_F(LoginUserInfoTest, UnknownEditionFailsWithoutARecord) {
    PutRecord(FullRecord());
    // The object is logged in first, so the check at the end of the loop can show that a failed
    // refresh cleared it.
    ASSERT_TRUE(m_info.Refresh());
    // Covers the numbers next to the known range 1 to 3, a negative one and a text that is no
    // number.
    for (const char* lpMode : {"0", "4", "-1", "edition"}) {
        SCOPED_TRACE(lpMode);
        CVexoCUAScopedEnv edition("VEXO_OEM_MODE", lpMode);
        // The marker must survive, so callers get only the FALSE result for an unknown edition and
        // find no new entry in the error record.
        VexoCUASetMarkerError();
        EXPECT_FALSE(m_info.Refresh());
        EXPECT_TRUE(VexoCUAIsMarkerError());
        EXPECT_FALSE(m_info.IsLogin());  // the snapshot was reset all the same
    }
}

TEST_F(LoginUserInfoTest, RecordOfAnotherProcessIsSeenUntilThatProcessEnds) {
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    std::string strCommand = "login-store";
    // The values run in the same order as the arguments of StoreLoginUserInfo. Hex encoding lets
    // Japanese text pass through a command line that is split at spaces.
    for (const char* lp : {"0", "g", "group", "disp", "uk", "他プロセス", "表示", "lk", "1", "w",
                           "3", kKey16, "2", ""})
        strCommand.append(" ").append(VexoCUAHexEncode(lp));
    ASSERT_EQ("ok", helper.Call(strCommand));
    ASSERT_TRUE(m_info.Refresh());
    EXPECT_TRUE(m_info.IsLogin());
    CString str;
    m_info.GetUserName(str);
    EXPECT_EQ("他プロセス", str.str());
    // SIGKILL gives the helper no chance to tidy up, so the record has to disappear with its
    // process. Wait makes sure that the process is gone before the next refresh looks.
    helper.Kill(SIGKILL);
    helper.Wait();
    EXPECT_TRUE(m_info.IsLogin());  // the snapshot does not follow by itself
    ASSERT_TRUE(m_info.Refresh());
    EXPECT_FALSE(m_info.IsLogin());
}

// A Refresh of an unchanged record may keep what the object holds; every
// change of the record, of the edition, or of the object at an address must
// still reach the next Refresh of each object on the thread.
TEST_F(LoginUserInfoTest, RefreshOfAKeptRecordFollowsEveryChange) {
    // Reports what the object holds without refreshing it, such as "in:a" for user a. A getter
    // that wrote nothing would show up as "out:unset".
    auto UserName = [](CVexoCUALoginUserInfo1& info) {
        CString str("unset");
        info.GetUserName(str);
        return (info.IsLogin() ? "in:" : "out:") + str.str();
    };
    auto Refreshed = [&](CVexoCUALoginUserInfo1& info) {
        EXPECT_TRUE(info.Refresh());
        return UserName(info);
    };
    // Changes the record but does not refresh, so its result is the old snapshot. That is why the
    // step "new record" writes b and still expects "in:a".
    auto Put = [&](const char* lpUserName) {
        PutRecord(With("UserName", lpUserName));
        return UserName(m_info);
    };
    CVexoCUALoginUserInfo1 other;
    // Raw storage lets two objects live one after the other at the same address, so anything
    // remembered by address would be wrongly applied to the second one.
    alignas(CVexoCUALoginUserInfo1) unsigned char abySlot[sizeof(CVexoCUALoginUserInfo1)];
    // A new object in the slot: what it holds before and after its Refresh.
    auto InSlot = [&]() {
        // The new object must hold nothing of its predecessor and then read the record, which
        // gives "out: in:b". Placement new does not run the destructor by itself, hence the
        // explicit call below.
        auto* pInfo = new (abySlot) CVexoCUALoginUserInfo1();
        std::string str = UserName(*pInfo) + " ";
        str += Refreshed(*pInfo);
        pInfo->~CVexoCUALoginUserInfo1();
        return str;
    };
    // The steps build on each other: each expected text depends on the record and the snapshots
    // left by the steps above it, so a step cannot be moved or removed alone.
    const struct {
        const char* lpStep;
        std::function<std::string()> run;
        const char* lpExpected;
    } aSteps[] = {
        {"first record", [&] { return Put("a"); }, "out:"},
        {"this object", [&] { return Refreshed(m_info); }, "in:a"},
        {"again", [&] { return Refreshed(m_info); }, "in:a"},
        {"another object", [&] { return Refreshed(other); }, "in:a"},
        {"this one after it", [&] { return Refreshed(m_info); }, "in:a"},
        {"new record", [&] { return Put("b"); }, "in:a"},
        {"this object sees it", [&] { return Refreshed(m_info); }, "in:b"},
        {"the other too", [&] { return Refreshed(other); }, "in:b"},
        {"partner edition",
         [&] {
             // The edition lasts only as long as this lambda, so the following step is back in
             // edition 1. Edition 3 supplies no user name, hence the bare "in:".
             CVexoCUAScopedEnv edition("VEXO_OEM_MODE", "3");
             return Refreshed(m_info);
         },
         "in:"},
        {"own edition again", [&] { return Refreshed(m_info); }, "in:b"},
        {"object in a slot", InSlot, "out: in:b"},
        {"a new object in the same slot", InSlot, "out: in:b"},
        {"logout",
         [&] {
             m_map.Delete();
             return Refreshed(m_info);
         },
         "out:"},
        {"same record once more",
         [&] {
             // Writes the same text as before the logout. The object was emptied in between, so an
             // equal record must not be taken as a reason to skip reading it.
             Put("b");
             return Refreshed(m_info);
         },
         "in:b"},
    };
    for (const auto& step : aSteps) {
        SCOPED_TRACE(step.lpStep);
        EXPECT_EQ(step.lpExpected, step.run());
    }
}

TEST_F(LoginUserInfoTest, FactoryCreatesTheClass) {
    CLPComm<CCommBaseClass> p;
    ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, p));
    // The cast proves that the class id yields this very class. pInfo is only a view of the object
    // held by p, so it must not be used beyond p.
    auto* pInfo = dynamic_cast<CVexoCUALoginUserInfo1*>(p.Get());
    ASSERT_NE(nullptr, pInfo);
    EXPECT_TRUE(pInfo->Initialize());
    EXPECT_FALSE(pInfo->IsLogin());
}

}  // namespace
