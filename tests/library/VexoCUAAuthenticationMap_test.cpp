// CVexoCUAAuthenticationMap1 and CVexoCUAOrmeliEncryptionKeyMap1: the two
// records beside the login-user record, their sizes, names and proxy readers.
#include "VexoCUAAuthenticationMap.h"

#include <cctype>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CommTDC.h"
#include "VexoAfxSharedMemory.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAShmTestSupport.h"

namespace {

// Tests the shared records that hold the login's authentication text and the encryption key text:
// how large the block is, who may write it, what a reader gets and under which names other
// processes find it. The map class has two separate jobs. Set, Get and Delete work on the shared
// block, while the GetProxy readers parse a text handed to them and need no record. A second
// process, driven through the helper, stands for other programs that hold or read a record.
// Cleanup after each test matters because the records are named and would be found by the next
// one.
const char kFile[] = "VexoCUAuthentication\\VexoCUAAuthenticationMap";

// The client library's text as a login leaves it: proxy values with other
// elements around them, in an order the readers must not depend on.
std::string AuthenticationText(const CVexoCUATagList& vcProxy) {
    CLPComm<CCommTDCDocument1> pDocument;
    EXPECT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument));
    pDocument->Initialize(0, 1);
    CLPComm<CCommTDCTag1> pRoot, pInfo, pProxy;
    pDocument->GetRootTag(pRoot);
    pRoot->AddTag("UserAuthenticationInfo", pInfo);
    pInfo->SetAttr("version", "2");
    // The value contains tag characters and stands before ProxyInfo, so a reader that searched the
    // raw text or took the first child would go wrong here.
    pInfo->AddTag("Session", "セッション<1>", COMMTDC_TAGMODE_VALUE);
    pInfo->AddTag("ProxyInfo", pProxy);
    for (const auto& item : vcProxy)
        pProxy->AddTag(item.first.c_str(), item.second.c_str(), COMMTDC_TAGMODE_VALUE);
    CString strText;
    pDocument->GetTagString(strText);
    return strText.str();
}

// The reverse of the order in which the readers are called below, so they have to find elements by
// name. The values hold separators, tag characters and non-ASCII text that must come back
// unchanged.
const CVexoCUATagList kFullProxy = {{"Password", "p@ss;<w>=:"},
                                    {"UserName", "プロキシ利用者"},
                                    {"Domain", "CORP"},
                                    {"Address", "proxy.example.jp"}};

class AuthenticationMapTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;
    CVexoCUAAuthenticationMap1 m_map;

    // A fresh key map object deletes the key record, since a test's own object is gone by now.
    // Results are ignored because many tests leave no record behind.
    void TearDown() override {
        m_map.Delete();
        CVexoCUAOrmeliEncryptionKeyMap1().Delete();
    }
    long long BlockSize(const char* lpName) { return VexoCUABlockSize(m_dir, lpName); }
};

// The last two texts fill 4096 and 8192 bytes exactly, so the terminating null makes 4097 and 8193
// and pushes the block past a page boundary. A size computed without the null would be too small
// in just these cases. The empty text needs one byte and still counts as a record.
TEST_F(AuthenticationMapTest, StoredTextReadsBackExactlyInABlockOfItsSize) {
    struct Case {
        const char* m_lpWhat;
        std::string m_strText;
    } aCases[] = {{"empty text", ""},
                  {"settings", AuthenticationText(kFullProxy)},
                  {"one page", std::string(4096, 'p')},
                  {"two pages", std::string(8192, 'q')}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpWhat);
        ASSERT_TRUE(m_map.SetAuthenticationInfo(c.m_strText.c_str()));
        EXPECT_EQ(VexoCUAExpectedBlockSize(static_cast<long long>(c.m_strText.size() + 1)),
                  BlockSize(VEXOCUA_AUTHENTICATIONMAP_NAME));
        // Preset so that the empty text case cannot pass by leaving the string untouched.
        CString strText("stale");
        ASSERT_TRUE(m_map.GetAuthenticationInfo(strText));
        EXPECT_EQ(c.m_strText, strText.str());
        // Removes the block so that the next case gets one of its own size.
        ASSERT_TRUE(m_map.Delete());
    }
}

// No record and an empty record are different answers: the first returns false and leaves the
// string alone, the second returns true and empties it.
TEST_F(AuthenticationMapTest, NoRecordGivesFalseAndRecordsNothing) {
    VexoCUASetMarkerError();
    CString strText("unchanged");
    EXPECT_FALSE(m_map.GetAuthenticationInfo(strText));
    EXPECT_EQ("unchanged", strText.str());
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

// Nothing is stored here; the readers work on the text passed in. The same string takes every
// result, so each reader must replace what the one before it left.
TEST_F(AuthenticationMapTest, ProxyReadersFindTheirElements) {
    std::string strText = AuthenticationText(kFullProxy);
    CString strValue;
    ASSERT_TRUE(m_map.GetProxyAddress(strText.c_str(), strValue));
    EXPECT_EQ("proxy.example.jp", strValue.str());
    ASSERT_TRUE(m_map.GetProxyDomain(strText.c_str(), strValue));
    EXPECT_EQ("CORP", strValue.str());
    ASSERT_TRUE(m_map.GetProxyUserName(strText.c_str(), strValue));
    EXPECT_EQ("プロキシ利用者", strValue.str());
    ASSERT_TRUE(m_map.GetProxyPassword(strText.c_str(), strValue));
    EXPECT_EQ("p@ss;<w>=:", strValue.str());
}

// The path is followed from UserAuthenticationInfo over ProxyInfo to Domain, and each case breaks
// it at a different level. All three give false and an empty string but no recorded error. It is
// up to the caller, such as the info object, to report a missing value.
TEST_F(AuthenticationMapTest, MissingElementsGiveFalseWithoutARecord) {
    struct Case {
        const char* m_lpWhat;
        std::string m_strText;
    } aCases[] = {
        {"no Domain", AuthenticationText({{"Address", "a"}, {"UserName", "u"}, {"Password", "p"}})},
        {"no ProxyInfo", VexoCUAMakeTagString("UserAuthenticationInfo", {}, {{"Session", "s"}})},
        {"no UserAuthenticationInfo", VexoCUAMakeTagString("Other", {}, {{"ProxyInfo", "x"}})},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpWhat);
        VexoCUASetMarkerError();
        // The readers clear their output on failure, in contrast to GetAuthenticationInfo, which
        // leaves it as it was.
        CString strValue("stale");
        EXPECT_FALSE(m_map.GetProxyDomain(c.m_strText.c_str(), strValue));
        EXPECT_EQ("", strValue.str());
        EXPECT_TRUE(VexoCUAIsMarkerError());
    }
}

// Text that cannot be parsed is an error and is recorded, whereas a well-formed text without the
// element is not. Null and empty text are treated like garbage.
TEST_F(AuthenticationMapTest, UnreadableTagStringIsReported) {
    // The cast gives all the list's elements the type const char*; a bare nullptr would have a
    // type of its own and the loop would not compile.
    for (const char* lpText : {"", "garbage", static_cast<const char*>(nullptr)}) {
        // A null pointer cannot be printed as text, so the trace names it instead.
        SCOPED_TRACE(lpText ? lpText : "(null)");
        CString strValue("stale");
        EXPECT_FALSE(m_map.GetProxyAddress(lpText, strValue));
        EXPECT_EQ("", strValue.str());
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(kFile, error.m_strFile);
        EXPECT_EQ(VexoCUAAnsi("タグ文字列が読めません。"), error.m_strMessage);
        EXPECT_FALSE(error.m_bHasCode);
    }
}

// A record held by another process is not taken over: the write fails and its message says that
// the name is in use.
TEST_F(AuthenticationMapTest, SecondWriteWhileAnotherProcessHoldsTheRecordFails) {
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", helper.Call("fm-create auth 16"));
    EXPECT_FALSE(m_map.SetAuthenticationInfo("mine"));
    EXPECT_EQ(VexoCUAAnsi("既に同一名称の共有メモリが存在します。"),
              VexoCUAGetError().m_strMessage);
    CString strText;
    // The helper created its block but wrote nothing into it, so it reads as empty text. It would
    // read "mine" if the refused write had touched the block.
    ASSERT_TRUE(m_map.GetAuthenticationInfo(strText));
    EXPECT_EQ("", strText.str());
}

TEST_F(AuthenticationMapTest, KeyRecordIsReadableByNameAsItsText) {
    CVexoCUAOrmeliEncryptionKeyMap1 keyMap;
    // The text has 24 characters, so the block must hold 25 bytes with the terminating null. The
    // map stores the text as it is given and does not decode it.
    ASSERT_TRUE(keyMap.SetOrmeliEncryptionKey("ZGVmZ2hpamtsbW5vcHFycw=="));
    EXPECT_EQ(VexoCUAExpectedBlockSize(25), BlockSize(VEXOCUA_ORMELIKEYMAP_NAME));
    // Any process reads it by name under its mutex.
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    EXPECT_EQ("ok " + VexoCUAHexEncode("ZGVmZ2hpamtsbW5vcHFycw=="), helper.Call("fm-openread key"));
    // A second write in this process replaces this process's own record...
    ASSERT_TRUE(keyMap.SetOrmeliEncryptionKey("AAECAwQFBgcICQoLDA0ODw=="));
    // The reply comes from the helper, so it shows that other processes see the new text and not
    // just this object.
    EXPECT_EQ("ok " + VexoCUAHexEncode("AAECAwQFBgcICQoLDA0ODw=="), helper.Call("fm-openread key"));
    // ...while another process cannot take it over.
    EXPECT_EQ(0u, helper.Call("fm-create key 8").rfind("false", 0));
    EXPECT_TRUE(keyMap.Delete());
    // Position 0 from a search that may start only at 0 means the reply begins with "false"; what
    // follows is left open. After the delete no other process can open the record.
    EXPECT_EQ(0u, helper.Call("fm-openread key").rfind("false", 0));
}

// Programs meet at these records by name alone, so a changed name would cut them off from each
// other without any error at build time. The expected names are put together from their parts to
// pin the prefix and suffix of each.
TEST_F(AuthenticationMapTest, ObjectNamesAreFixed) {
    const std::string strKeyName = VEXOCUA_ORMELIKEYMAP_NAME;
    const std::string strId = VEXOCUA_ORMELIKEY_BLOCK_ID;
    ASSERT_EQ(32u, strId.size());
    // Capital letters matter: a lower case hex digit would make it a different string and fail
    // here.
    for (char ch : strId) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'A' && ch <= 'F')) << ch;
    // Position 0 means that the block name starts with the identifier.
    EXPECT_EQ(0u, strKeyName.find(strId));
    // The two records use different suffixes, so one cannot be swapped for the other in the names
    // below.
    EXPECT_STRNE(VEXOCUA_OBJECT_NAME_SUFFIX, VEXOCUA_ORMELIKEY_OBJECT_NAME_SUFFIX);
    EXPECT_EQ(std::string("AuthenticationInfoFileMapping") + VEXOCUA_OBJECT_NAME_SUFFIX,
              VEXOCUA_AUTHENTICATIONMAP_NAME);
    EXPECT_EQ(std::string("AuthenticationInfoMutex") + VEXOCUA_OBJECT_NAME_SUFFIX,
              VEXOCUA_AUTHENTICATIONMAP_MUTEX);
    EXPECT_EQ(std::string("OrmeliEncryptionKeyMutex") + VEXOCUA_ORMELIKEY_OBJECT_NAME_SUFFIX,
              VEXOCUA_ORMELIKEYMAP_MUTEX);
}

// Both classes come back through the same base pointer type, so the casts are needed to tell that
// the two ids are not mixed up.
TEST_F(AuthenticationMapTest, FactoryCreatesBothRecordClasses) {
    CLPComm<CCommBaseClass> pAuth, pKey;
    ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_AUTHENTICATIONMAP, pAuth));
    EXPECT_NE(nullptr, dynamic_cast<CVexoCUAAuthenticationMap1*>(pAuth.Get()));
    ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_ORMELIENCRYPTIONKEYMAP, pKey));
    EXPECT_NE(nullptr, dynamic_cast<CVexoCUAOrmeliEncryptionKeyMap1*>(pKey.Get()));
}

}  // namespace
