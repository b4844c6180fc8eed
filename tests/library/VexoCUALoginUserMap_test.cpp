// CVexoCUALoginUserMap1: the layout of the login-user record, its readers,
// UpdateUserName, and the record seen from another process.
#include "VexoCUALoginUserMap.h"

#include <climits>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "VexoCUAShmTestSupport.h"

namespace {

// The file text expected in the error record when LoadDocument rejects a record; it has a
// backslash and no extension and is compared whole.
const char kFile[] = "VexoCUAuthentication\\VexoCUALoginUserMap";
// The two key texts differ, so a reader that took the other key's element would fail its
// comparison in ExpectRecord.
const char kKey16[] = "AAECAwQFBgcICQoLDA0ODw==";
const char kOrmeliKey16[] = "ZGVmZ2hpamtsbW5vcHFycw==";

// A login as the gateway stores it; the texts hold Japanese, spaces and the
// characters of the tag-string syntax.
struct CLogin {
    BOOL m_bCache = TRUE;
    std::string m_strGroupKeyName = "GK-0001";
    std::string m_strGroupName = "税理士法人 <東京>";
    std::string m_strGroupDisplayName = "表示名=グループ;1:";
    std::string m_strUserKeyName = "UK-42";
    std::string m_strUserName = "yamada taro";
    std::string m_strUserDisplayName = "山田 太郎 TDC1<0:-a0;c0;>";
    std::string m_strLoginKey = "LOGIN-KEY-9f8e";
    CUA_USERAUTORITY_TYPE m_eAuthority = CUA_USERAUTORITY_INTERMEDIATE;
    std::vector<std::string> m_vcWorkgroups = {"WG-1", "ワーク>グループ2"};
    // A negative count, so the sign has to survive being written as text and read back.
    int m_nDays = -15;
    std::string m_strKey = kKey16;
    CUA_DATAACCESS_AUTHORITY m_eDataAccess = CUA_DATAACCESS_ALL;
    std::string m_strOrmeliKey = kOrmeliKey16;

    // Passes the fields as fourteen arguments in the record's own order. An empty m_vcWorkgroups
    // becomes an empty CStringArray, not a missing argument. The result is handed back unjudged,
    // so each caller has to check it.
    BOOL Store(CVexoCUALoginUserMap1& map) const {
        CStringArray vcList;
        for (const auto& str : m_vcWorkgroups) vcList.Add(str.c_str());
        return map.StoreLoginUserInfo(m_bCache, m_strGroupKeyName.c_str(), m_strGroupName.c_str(),
                                      m_strGroupDisplayName.c_str(), m_strUserKeyName.c_str(),
                                      m_strUserName.c_str(), m_strUserDisplayName.c_str(),
                                      m_strLoginKey.c_str(), m_eAuthority, vcList, m_nDays,
                                      m_strKey.c_str(), m_eDataAccess, m_strOrmeliKey.c_str());
    }
};

// Owns the session directory and the one map object used by the tests. m_dir is declared first, so
// it exists before m_map and outlives it. TearDown gives up the record before either goes, and so
// the next test starts without one.
class LoginUserMapTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;
    CVexoCUALoginUserMap1 m_map;

    void TearDown() override { m_map.Delete(); }

    // Puts a text of our own making into the record's block.
    void PutRecordText(const std::string& strText) {
        // Any record from an earlier step is given up first, so the block is created anew at the
        // size of this text. The ASSERTs here leave this helper only, not the calling test, so a
        // caller goes on after a failure with the test already marked failed.
        m_map.Delete();
        // One byte more than the text, for the terminating zero: "not a record" has 12 characters
        // and asks for 13 bytes, and an empty text still asks for 1.
        ASSERT_TRUE(m_map.Create(0, static_cast<DWORD>(strText.size() + 1)));
        ASSERT_TRUE(m_map.OpenWrite(strText.c_str()));
    }
    long long BlockSize() { return VexoCUABlockSize(m_dir, VEXOCUA_LOGINUSERMAP_NAME); }
    // Compares a loaded document with a CLogin, field by field through the readers. EXPECT lets
    // the later fields be checked after a mismatch. To check a changed record, callers change the
    // CLogin in the same way and pass it in.
    void ExpectRecord(CLPComm<CCommTDCDocument1>& pDocument, const CLogin& login) {
        // Starts at a value that is neither TRUE nor FALSE, so a reader that succeeds without
        // writing its output is noticed.
        BOOL bCache = 7;
        EXPECT_TRUE(m_map.IsCacheLogin(pDocument, bCache));
        // The stored flag is TRUE for exactly 1: a CLogin with m_bCache 2 would be expected to
        // read back as FALSE.
        EXPECT_EQ(login.m_bCache == 1 ? TRUE : FALSE, bCache);
        // One string serves all the text readers. Neighbouring fields hold different texts, so a
        // reader that left its output alone would be caught holding the previous field's value.
        CString str;
        EXPECT_TRUE(m_map.GetGroupKeyName(pDocument, str));
        EXPECT_EQ(login.m_strGroupKeyName, str.str());
        EXPECT_TRUE(m_map.GetGroupName(pDocument, str));
        EXPECT_EQ(login.m_strGroupName, str.str());
        EXPECT_TRUE(m_map.GetGroupDisplayName(pDocument, str));
        EXPECT_EQ(login.m_strGroupDisplayName, str.str());
        EXPECT_TRUE(m_map.GetUserKeyName(pDocument, str));
        EXPECT_EQ(login.m_strUserKeyName, str.str());
        EXPECT_TRUE(m_map.GetUserName(pDocument, str));
        EXPECT_EQ(login.m_strUserName, str.str());
        EXPECT_TRUE(m_map.GetUserDisplayName(pDocument, str));
        EXPECT_EQ(login.m_strUserDisplayName, str.str());
        EXPECT_TRUE(m_map.GetLoginKey(pDocument, str));
        EXPECT_EQ(login.m_strLoginKey, str.str());
        // Starts at a value other than CLogin's INTERMEDIATE, so that an unwritten output does not
        // pass. The data access value further down starts at LIMITED for the same reason.
        CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
        EXPECT_TRUE(m_map.GetUserAuthorityType(pDocument, eAuthority));
        EXPECT_EQ(login.m_eAuthority, eAuthority);
        CStringArray vcList;
        // The reader has to empty the list before filling it: with the default login a kept
        // "stale" entry would make three entries instead of two.
        vcList.Add("stale");
        EXPECT_TRUE(m_map.GetWorkgroupKeyNameList(pDocument, vcList));
        // An ASSERT, because the loop below indexes vcList by the expected size and would run past
        // the end of a shorter list.
        ASSERT_EQ(static_cast<INT_PTR>(login.m_vcWorkgroups.size()), vcList.GetSize());
        for (size_t i = 0; i < login.m_vcWorkgroups.size(); ++i)
            EXPECT_EQ(login.m_vcWorkgroups[i], vcList[static_cast<INT_PTR>(i)].str());
        int nDays = 0;
        EXPECT_TRUE(m_map.GetPasswordValidDays(pDocument, nDays));
        EXPECT_EQ(login.m_nDays, nDays);
        EXPECT_TRUE(m_map.GetEncryptionKey(pDocument, str));
        EXPECT_EQ(login.m_strKey, str.str());
        CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_LIMITED;
        EXPECT_TRUE(m_map.GetDataAccessAuthority(pDocument, eDataAccess));
        EXPECT_EQ(login.m_eDataAccess, eDataAccess);
        EXPECT_TRUE(m_map.GetOrmeliEncryptionKey(pDocument, str));
        EXPECT_EQ(login.m_strOrmeliKey, str.str());
    }
};

// Checks the same record twice: through the readers, and then element by element. The second pass
// is needed because a writer and a reader that agreed on a wrong name or order would still pass
// the first.
TEST_F(LoginUserMapTest, StoredRecordHasTheLayoutAndReadsBack) {
    CLogin login;
    ASSERT_TRUE(login.Store(m_map));
    CLPComm<CCommTDCDocument1> pDocument;
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    ExpectRecord(pDocument, login);

    // The elements under "LoginUserInfo", in this order, with their texts.
    CLPComm<CCommTDCTag1> pRoot, pRecord, pWorkgroup;
    ASSERT_TRUE(pDocument->GetRootTag(pRoot));
    ASSERT_EQ(1, pRoot->GetTagCount(nullptr));
    ASSERT_TRUE(pRoot->GetTag("LoginUserInfo", pRecord));
    // The cache flag is an attribute of the record element, not a child. That is why the fourteen
    // arguments of the store give thirteen elements below.
    EXPECT_EQ("1", pRecord->GetAttr("cache").str());
    const char* const aOrder[] = {"GroupKeyName",       "GroupName",         "GroupDisplayName",
                                  "UserKeyName",        "UserName",          "UserDisplayName",
                                  "LoginKey",           "UserAuthorityType", "Workgroup",
                                  "PasswordValidDays",  "EncryptionKey",     "DataAccessAuthority",
                                  "OrmeliEncryptionKey"};
    // A null name counts the children whatever they are called, so an extra element fails here
    // even if the thirteen expected ones are present.
    ASSERT_EQ(13, pRecord->GetTagCount(nullptr));
    for (int i = 0; i < 13; ++i) {
        CString strName, strValue;
        ASSERT_TRUE(pRecord->GetTagNameAndValue(i, strName, strValue));
        EXPECT_EQ(aOrder[i], strName.str());
        // Enumerations and numbers are stored as decimal text. The default login gives "1" for
        // INTERMEDIATE, "-15" for the days and "1" for ALL. Changing these enumeration values
        // would change what other processes read from the record.
        if (strName == "UserAuthorityType") {
            EXPECT_EQ("1", strValue.str());
        } else if (strName == "PasswordValidDays") {
            EXPECT_EQ("-15", strValue.str());
        } else if (strName == "DataAccessAuthority") {
            EXPECT_EQ("1", strValue.str());
        }
    }
    ASSERT_TRUE(pRecord->GetTag("Workgroup", pWorkgroup));
    // The list is nested: one "Workgroup" element holds one "WorkgroupKeyName" child for each
    // entry, here two.
    EXPECT_EQ(2, pWorkgroup->GetTagCount("WorkgroupKeyName"));

    // Sized for the text plus the room for a rename.
    CString strText;
    // The length is taken from the stored text itself, so the expected block size follows when the
    // fields of CLogin change.
    ASSERT_TRUE(m_map.OpenRead(strText));
    EXPECT_EQ(VexoCUAExpectedBlockSize(strText.GetLength() + 200), BlockSize());
}

// The flag is compared with 1, not tested for being nonzero: 2 is stored as "0", just like 0. Code
// that passes some other nonzero BOOL gets a record that is not marked as a cache login.
TEST_F(LoginUserMapTest, CacheFlagIsOneOnlyForOne) {
    for (BOOL bFlag : {0, 1, 2}) {
        SCOPED_TRACE(bFlag);
        // Gives up the previous round's record, so that the attribute read below comes from this
        // round's store.
        m_map.Delete();
        CLogin login;
        login.m_bCache = bFlag;
        ASSERT_TRUE(login.Store(m_map));
        CLPComm<CCommTDCDocument1> pDocument;
        ASSERT_TRUE(m_map.LoadDocument(pDocument));
        CString strCache;
        ASSERT_TRUE(m_map.GetTagAttr(pDocument, "cache", strCache));
        EXPECT_EQ(bFlag == 1 ? "1" : "0", strCache.str());
    }
}

// An empty list and a missing list are different results. With a "Workgroup" element that has no
// children the reader returns TRUE and no entries; without the element it returns FALSE, as the
// test on missing elements shows.
TEST_F(LoginUserMapTest, EmptyWorkgroupListGivesAnElementWithoutChildren) {
    CLogin login;
    login.m_vcWorkgroups.clear();
    ASSERT_TRUE(login.Store(m_map));
    CLPComm<CCommTDCDocument1> pDocument;
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    CStringArray vcList;
    vcList.Add("stale");
    EXPECT_TRUE(m_map.GetWorkgroupKeyNameList(pDocument, vcList));
    EXPECT_EQ(0, vcList.GetSize());
    CLPComm<CCommTDCTag1> pRoot, pRecord, pWorkgroup;
    pDocument->GetRootTag(pRoot);
    pRoot->GetTag("LoginUserInfo", pRecord);
    ASSERT_TRUE(pRecord->GetTag("Workgroup", pWorkgroup));
    EXPECT_EQ(0, pWorkgroup->GetTagCount(nullptr));
}

// Having no record is an ordinary state, not an error. LoadDocument returns FALSE and leaves the
// last error as it was, so a caller can tell it from a record that is there but unreadable, which
// does set the error.
TEST_F(LoginUserMapTest, NoRecordLoadsNothingAndRecordsNothing) {
    VexoCUASetMarkerError();
    CLPComm<CCommTDCDocument1> pDocument;
    EXPECT_FALSE(m_map.LoadDocument(pDocument));
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

TEST_F(LoginUserMapTest, UnreadableTagStringsAreReported) {
    // Four ways to be unreadable: no text at all, text of another kind, an element left open, and
    // a complete document with text after it. The third opens two elements with "<" but closes
    // just one with ">". The fourth shows that the parser must use up the whole text.
    const char* const aTexts[] = {"", "not a tag string", "TDC1<0:-a0;c1;<13:LoginUserInfo-a0;c0;>",
                                  "TDC1<0:-a0;c0;>trailing"};
    for (const char* lpText : aTexts) {
        SCOPED_TRACE(lpText);
        PutRecordText(lpText);
        CLPComm<CCommTDCDocument1> pDocument;
        EXPECT_FALSE(m_map.LoadDocument(pDocument));
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(kFile, error.m_strFile);
        EXPECT_EQ(VexoCUAAnsi("タグ文字列が読めません。"), error.m_strMessage);
        // The failure has a file and a message but no code, so callers cannot tell it apart by
        // code.
        EXPECT_FALSE(error.m_bHasCode);
    }
}

// Readers of the lookup kind fail on a missing element; the others give an
// empty text or their default and succeed.
TEST_F(LoginUserMapTest, ReadersOnMissingElementsAndMissingRecord) {
    struct Case {
        const char* m_lpWhat;
        const char* m_lpRecordTag;  // null: the document has no "LoginUserInfo"
    } aCases[] = {{"record without elements", "LoginUserInfo"}, {"no record element", nullptr}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpWhat);
        const bool bRecord = c.m_lpRecordTag != nullptr;
        // The document is well formed but holds just an "Other" element, so LoadDocument succeeds
        // and the failures below come from the readers.
        PutRecordText(VexoCUAMakeTagString(c.m_lpRecordTag, {}, {{"Other", "x"}}));
        CLPComm<CCommTDCDocument1> pDocument;
        ASSERT_TRUE(m_map.LoadDocument(pDocument));

        struct Reader {
            const char* m_lpName;
            BOOL (CVexoCUALoginUserMap1::*m_pRead)(CLPComm<CCommTDCDocument1>&, CString&);
            // True for a reader that returns TRUE with an empty text even when the record element
            // itself is missing. Callers of these four have to test the text, because the result
            // does not tell them that the value is absent.
            bool m_bAlwaysTrue;
        } aReaders[] = {
            {"GroupKeyName", &CVexoCUALoginUserMap1::GetGroupKeyName, true},
            {"GroupName", &CVexoCUALoginUserMap1::GetGroupName, false},
            {"GroupDisplayName", &CVexoCUALoginUserMap1::GetGroupDisplayName, false},
            {"UserName", &CVexoCUALoginUserMap1::GetUserName, false},
            {"UserDisplayName", &CVexoCUALoginUserMap1::GetUserDisplayName, false},
            {"UserKeyName", &CVexoCUALoginUserMap1::GetUserKeyName, false},
            {"LoginKey", &CVexoCUALoginUserMap1::GetLoginKey, true},
            {"EncryptionKey", &CVexoCUALoginUserMap1::GetEncryptionKey, true},
            {"OrmeliEncryptionKey", &CVexoCUALoginUserMap1::GetOrmeliEncryptionKey, true},
        };
        for (const Reader& r : aReaders) {
            SCOPED_TRACE(r.m_lpName);
            CString strValue("stale");
            // Calls the reader through its member pointer. This works for the readers with a
            // CString output; those with other output types are checked one by one after the loop.
            EXPECT_EQ(r.m_bAlwaysTrue ? TRUE : FALSE, (m_map.*r.m_pRead)(pDocument, strValue));
            // Both kinds clear the output, so a failed read does not leave the caller with the
            // value of an earlier one.
            EXPECT_EQ("", strValue.str());
        }
        // Unlike the texts, these two outputs keep the caller's value on failure: ADMINISTRATOR
        // and 77 have to come back unchanged. A caller that ignores the result works on with
        // whatever it put in.
        CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_ADMINISTRATOR;
        EXPECT_FALSE(m_map.GetUserAuthorityType(pDocument, eAuthority));
        EXPECT_EQ(CUA_USERAUTORITY_ADMINISTRATOR, eAuthority);
        int nDays = 77;
        EXPECT_FALSE(m_map.GetPasswordValidDays(pDocument, nDays));
        EXPECT_EQ(77, nDays);
        CStringArray vcList;
        vcList.Add("stale");
        EXPECT_FALSE(m_map.GetWorkgroupKeyNameList(pDocument, vcList));
        EXPECT_EQ(0, vcList.GetSize());
        // A missing data access element counts as success and gives LIMITED, the narrower right.
        // Starting from ALL proves that the default is really written.
        CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_ALL;
        EXPECT_TRUE(m_map.GetDataAccessAuthority(pDocument, eDataAccess));
        EXPECT_EQ(CUA_DATAACCESS_LIMITED, eDataAccess);
        BOOL bCache = 5;
        // The record element decides the result. With it, a missing cache attribute reads as FALSE
        // and succeeds; without it the call fails and the 5 stays.
        EXPECT_EQ(bRecord ? TRUE : FALSE, m_map.IsCacheLogin(pDocument, bCache));
        EXPECT_EQ(bRecord ? FALSE : 5, bCache);
        CString strAttr("stale");
        EXPECT_EQ(bRecord ? TRUE : FALSE, m_map.GetTagAttr(pDocument, "cache", strAttr));
        EXPECT_EQ("", strAttr.str());
    }
}

// A document that was not loaded is treated like a missing element: the lookup returns FALSE and
// clears the text, while GetLoginKey, one of the lenient readers, still returns TRUE.
TEST_F(LoginUserMapTest, ReadersOnAnEmptyDocumentPointerFail) {
    CLPComm<CCommTDCDocument1> pDocument;
    CString strValue("stale");
    EXPECT_FALSE(m_map.GetTagValue(pDocument, "UserName", strValue));
    EXPECT_EQ("", strValue.str());
    EXPECT_TRUE(m_map.GetLoginKey(pDocument, strValue));
}

TEST_F(LoginUserMapTest, TagValueListTakesEveryChildWhateverItsName) {
    // "a|b|c" gives the "Workgroup" element three children. The list takes them all without
    // looking at their names, so the third entry is "c".
    PutRecordText(VexoCUAMakeTagString("LoginUserInfo", {}, {{"Workgroup", "a|b|c"}}));
    CLPComm<CCommTDCDocument1> pDocument;
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    CStringArray vcList;
    ASSERT_TRUE(m_map.GetTagValueList(pDocument, "Workgroup", vcList));
    ASSERT_EQ(3, vcList.GetSize());
    EXPECT_EQ("c", vcList[2].str());
    EXPECT_FALSE(m_map.GetTagValueList(pDocument, "Missing", vcList));
}

// Leading blanks are skipped, one sign is allowed, and digits are taken up to the first other
// character. So "12abc" gives 12, while " - 5" gives 0 because a blank follows the sign. No digits
// means 0, and a value beyond int stops at INT_MAX or INT_MIN instead of wrapping round.
TEST_F(LoginUserMapTest, NumbersReadAsTheRecordStoresThem) {
    struct Case {
        const char* m_lpText;
        int m_nValue;
    } aCases[] = {{"42", 42},
                  {"  \t 7", 7},
                  {"-15", -15},
                  {"+3", 3},
                  {"12abc", 12},
                  {"abc", 0},
                  {"", 0},
                  {"-", 0},
                  {" - 5", 0},
                  {"99999999999", INT_MAX},
                  {"-99999999999", INT_MIN},
                  {"-2147483648", INT_MIN}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpText);
        EXPECT_EQ(c.m_nValue, VexoCUAParseRecordNumber(c.m_lpText));
    }
    // The same rules seen through the readers: " 0x" reads as 0, which is ADMINISTRATOR, and "1 "
    // reads as 1, which is ALL. "abc" in the days gives 0 with TRUE, since an unreadable number is
    // not a failure as a missing element is.
    PutRecordText(VexoCUAMakeTagString("LoginUserInfo", {},
                                       {{"UserAuthorityType", " 0x"},
                                        {"PasswordValidDays", "abc"},
                                        {"DataAccessAuthority", "1 "}}));
    CLPComm<CCommTDCDocument1> pDocument;
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    EXPECT_TRUE(m_map.GetUserAuthorityType(pDocument, eAuthority));
    EXPECT_EQ(CUA_USERAUTORITY_ADMINISTRATOR, eAuthority);
    int nDays = 9;
    EXPECT_TRUE(m_map.GetPasswordValidDays(pDocument, nDays));
    EXPECT_EQ(0, nDays);
    CUA_DATAACCESS_AUTHORITY eDataAccess = CUA_DATAACCESS_LIMITED;
    EXPECT_TRUE(m_map.GetDataAccessAuthority(pDocument, eDataAccess));
    EXPECT_EQ(CUA_DATAACCESS_ALL, eDataAccess);
}

// An empty name means that the stored one is kept. Each round applies that rule to the CLogin too
// and compares the whole record, so a rename that lost or changed another field would fail.
TEST_F(LoginUserMapTest, UpdateUserNameChangesOnlyTheNamesGiven) {
    struct Case {
        const char* m_lpWhat;
        const char* m_lpUserName;
        const char* m_lpDisplayName;
    } aCases[] = {{"both", "新しい名前", "新 表示名"},
                  {"user name only", "new-name", ""},
                  {"display name only", nullptr, "表示だけ"},
                  {"150 bytes longer", nullptr, nullptr}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpWhat);
        m_map.Delete();
        CLogin login;
        ASSERT_TRUE(login.Store(m_map));
        // A std::string must not be built from a null pointer, so null becomes an empty text here.
        // UpdateUserName gets its null arguments in the next test.
        std::string strUserName = c.m_lpUserName ? c.m_lpUserName : "";
        std::string strDisplayName = c.m_lpDisplayName ? c.m_lpDisplayName : "";
        // This name depends on the login, so it is built here and not in the table. Its 150 extra
        // bytes fit into the 200 that the store adds to the block.
        if (std::string(c.m_lpWhat) == "150 bytes longer")
            strUserName = login.m_strUserName + std::string(150, 'x');
        ASSERT_TRUE(m_map.UpdateUserName(strUserName.c_str(), strDisplayName.c_str()));
        if (!strUserName.empty()) login.m_strUserName = strUserName;
        if (!strDisplayName.empty()) login.m_strUserDisplayName = strDisplayName;
        CLPComm<CCommTDCDocument1> pDocument;
        ASSERT_TRUE(m_map.LoadDocument(pDocument));
        ExpectRecord(pDocument, login);
    }
}

TEST_F(LoginUserMapTest, UpdateUserNameWithTwoEmptyNamesTouchesNothing) {
    EXPECT_TRUE(m_map.UpdateUserName("", ""));  // not even a record is needed
    EXPECT_TRUE(m_map.UpdateUserName(nullptr, nullptr));
    // With this text in the block, a call that tried to load the record would fail. TRUE shows
    // that the names are looked at before the record.
    PutRecordText("not a record");
    EXPECT_TRUE(m_map.UpdateUserName("", nullptr));
    CString strText;
    ASSERT_TRUE(m_map.OpenRead(strText));
    EXPECT_EQ("not a record", strText.str());
}

TEST_F(LoginUserMapTest, RenameBeyondTheSpareRoomFailsAndKeepsTheRecord) {
    CLogin login;
    ASSERT_TRUE(login.Store(m_map));
    CString strBefore;
    ASSERT_TRUE(m_map.OpenRead(strBefore));
    // 50 bytes more than the block's spare room (on Windows the block is whole pages).
    const size_t nSpare =
        static_cast<size_t>(VexoCUAExpectedBlockSize(strBefore.GetLength() + 200)) -
        static_cast<size_t>(strBefore.GetLength());
    std::string strLong = login.m_strUserName + std::string(nSpare + 50, 'y');
    EXPECT_FALSE(m_map.UpdateUserName(strLong.c_str(), ""));
    CVexoCUAErrorSnapshot error = VexoCUAGetError();
    EXPECT_EQ(VexoCUAAnsi("書き込む文字列が共有メモリの大きさを超えています。"),
              error.m_strMessage);
    EXPECT_FALSE(error.m_bHasCode);
    CString strAfter;
    // The size has to be checked before anything is written: the old text must still be there
    // whole, not overwritten in part or cut off.
    ASSERT_TRUE(m_map.OpenRead(strAfter));
    EXPECT_EQ(strBefore.str(), strAfter.str());
}

TEST_F(LoginUserMapTest, UpdateUserNameFailsWithoutRecordOrOnAMissingValue) {
    // With a name to write, a record is needed; two empty names succeed without one.
    EXPECT_FALSE(m_map.UpdateUserName("name", ""));
    // A record without "GroupName": the reader's FALSE ends the rename.
    PutRecordText(VexoCUAMakeTagString("LoginUserInfo", {{"cache", "0"}},
                                       {{"GroupKeyName", "g"}, {"UserName", "u"}}));
    EXPECT_FALSE(m_map.UpdateUserName("name", ""));
    CString strText;
    ASSERT_TRUE(m_map.OpenRead(strText));
    CLPComm<CCommTDCDocument1> pDocument;
    // The failed rename wrote nothing back: the document still loads and the user name is still
    // "u", not "name".
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    CString strUserName;
    ASSERT_TRUE(m_map.GetUserName(pDocument, strUserName));
    EXPECT_EQ("u", strUserName.str());
}

TEST_F(LoginUserMapTest, SecondStoreWhileARecordExistsFails) {
    CLogin login;
    ASSERT_TRUE(login.Store(m_map));
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    // The helper takes the fourteen fields of the store as hexadecimal text: 31 is "1" and 61 is
    // "a". A dash stands in the places of the workgroup list and the two keys.
    std::string strReply = helper.Call("login-store 31 61 61 61 61 61 61 61 31 - 30 - 32 -");
    // The second process gets an error and does not replace the login, so a session has one login
    // record at a time.
    EXPECT_EQ("false " + VexoCUAHexEncode(VexoCUAAnsi("既に同一名称の共有メモリが存在します。")),
              strReply);
}

TEST_F(LoginUserMapTest, RecordStoredInAnotherProcessIsReadHere) {
    CLogin login;
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    // The helper's command has one field for the workgroups, so the two names are joined by the
    // control character 0x1f, which neither of them contains.
    std::string strWorkgroups = login.m_vcWorkgroups[0] + '\x1f' + login.m_vcWorkgroups[1];
    std::string strCommand = "login-store";
    for (const std::string& str :
         {std::string("1"), login.m_strGroupKeyName, login.m_strGroupName,
          login.m_strGroupDisplayName, login.m_strUserKeyName, login.m_strUserName,
          login.m_strUserDisplayName, login.m_strLoginKey, std::to_string(login.m_eAuthority),
          strWorkgroups, std::to_string(login.m_nDays), login.m_strKey,
          std::to_string(login.m_eDataAccess), login.m_strOrmeliKey})
        strCommand.append(" ").append(VexoCUAHexEncode(str));
    ASSERT_EQ("ok", helper.Call(strCommand));
    CLPComm<CCommTDCDocument1> pDocument;
    ASSERT_TRUE(m_map.LoadDocument(pDocument));
    ExpectRecord(pDocument, login);

    // A rename here is seen there.
    ASSERT_TRUE(m_map.UpdateUserName("改名後", ""));
    EXPECT_EQ(
        "ok " + VexoCUAHexEncode("改名後") + " " + VexoCUAHexEncode(login.m_strUserDisplayName),
        helper.Call("login-read"));
    // SIGKILL gives the helper no chance to clean up. The record must be gone all the same,
    // because it lives as long as the process that stored it; having read and renamed it here does
    // not keep it. Wait makes sure that the process has ended before the check.
    helper.Kill(SIGKILL);
    helper.Wait();
    EXPECT_FALSE(m_map.LoadDocument(pDocument));
}

TEST_F(LoginUserMapTest, FactoryCreatesTheRecordClass) {
    CLPComm<CVexoCUALoginUserMap1> pMap;
    ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_LOGINUSERMAP, pMap));
    ASSERT_FALSE(pMap.IsNull());
    // The pointer goes to the base class first, so that dynamic_cast checks the real type at run
    // time. A cast from the class to itself would check nothing.
    EXPECT_NE(nullptr,
              dynamic_cast<CVexoCUALoginUserMap1*>(static_cast<CCommBaseClass*>(pMap.Get())));
}

}  // namespace
