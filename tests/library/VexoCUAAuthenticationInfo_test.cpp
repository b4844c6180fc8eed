// CVexoCUAAuthenticationInfo1 and VexoCUAGetAuthenticationInfo: the proxy
// settings of the login, from the shared record or from the partner's host.
#include "VexoCUAAuthenticationInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "CommTDC.h"
#include "VexoCOEMSE.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"

namespace {

// Checks that the proxy settings object takes its four values either from the shared login record
// or from the partner's login result, depending on VEXO_OEM_MODE. Tests build a tag text, store it
// through the map class or a helper process, call Refresh and then compare the getters. The object
// holds a snapshot, so a changed or deleted record shows up only after the next Refresh.
// VexoCUAGetAuthenticationInfo is tested beside it as the raw route: it returns the stored text
// unparsed and ignores the edition. Errors go to a shared last-error state, which tests preset
// with a marker to prove that a call recorded nothing.
const char kFile[] = "VexoCUAuthentication\\VexoCUAAuthenticationInfo";

// Builds the text with the same tag library that the readers parse it with, so characters such as
// < in a value are written the way that library writes them. Leaving a pair out of vcProxy leaves
// the element out, which is how the missing-value test makes its records.
std::string AuthenticationText(const CVexoCUATagList& vcProxy) {
    CLPComm<CCommTDCDocument1> pDocument;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument));
    pDocument->Initialize(0, 1);
    CLPComm<CCommTDCTag1> pRoot, pInfo, pProxy;
    pDocument->GetRootTag(pRoot);
    pRoot->AddTag("UserAuthenticationInfo", pInfo);
    pInfo->AddTag("Ticket", "T-123", COMMTDC_TAGMODE_VALUE);
    pInfo->AddTag("ProxyInfo", pProxy);
    for (const auto& item : vcProxy)
        pProxy->AddTag(item.first.c_str(), item.second.c_str(), COMMTDC_TAGMODE_VALUE);
    CString strText;
    pDocument->GetTagString(strText);
    return strText.str();
}

// The order is the one in which the missing-value test walks its cases, ending with Password. The
// domain is not ASCII and the password holds tag characters, so both encoding and escaping are
// exercised on the way through the record.
const CVexoCUATagList kFullProxy = {{"Address", "proxy.example.jp"},
                                    {"Domain", "社内"},
                                    {"UserName", "proxy-user"},
                                    {"Password", "secret<;=>"}};

// Members are constructed in the order written and destroyed in reverse, so m_dir exists before
// the map and the info object and outlives them. Mode "1" is the edition that reads the shared
// record; tests for other editions put a second CVexoCUAScopedEnv on top of it.
class AuthenticationInfoTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;
    CVexoCUAScopedEnv m_edition{"VEXO_OEM_MODE", "1"};
    CVexoCUAAuthenticationMap1 m_map;
    CVexoCUAAuthenticationInfo1 m_info;

    // Runs before the members are destroyed, so the record is removed while m_dir still stands.
    // The partner environment is process-wide static state and would otherwise carry its login
    // result into the next test.
    void TearDown() override {
        m_map.Delete();
        CVexoCOSEEnvironment::ResetEnvironment();
    }
    // Deletes first so that each call starts from a fresh record, whatever the length of the one
    // before. A failed ASSERT leaves only this helper; the calling test goes on.
    void PutRecord(const std::string& strText) {
        m_map.Delete();
        ASSERT_TRUE(m_map.SetAuthenticationInfo(strText.c_str()));
    }
    static void ExpectTexts(CVexoCUAAuthenticationInfo1& info, const char* lpAddress,
                            const char* lpDomain, const char* lpUserName, const char* lpPassword) {
        // One string serves all four getters. It starts as "stale" and then holds the previous
        // value, so an expected empty text proves that the getter overwrote its argument.
        CString str("stale");
        EXPECT_TRUE(info.GetProxyAddress(str));
        EXPECT_EQ(lpAddress, str.str());
        EXPECT_TRUE(info.GetProxyDomain(str));
        EXPECT_EQ(lpDomain, str.str());
        EXPECT_TRUE(info.GetProxyUserName(str));
        EXPECT_EQ(lpUserName, str.str());
        EXPECT_TRUE(info.GetProxyPassword(str));
        EXPECT_EQ(lpPassword, str.str());
    }
};

TEST_F(AuthenticationInfoTest, NoRecordGivesEmptySettingsAndNoText) {
    // The marker stands in for an earlier error. If it is still there at the end, none of the
    // calls in between recorded one: having no record is a normal state, not a failure.
    VexoCUASetMarkerError();
    EXPECT_TRUE(m_info.Initialize());
    ExpectTexts(m_info, "", "", "", "");
    // Unlike the getters of the info object, this function leaves the caller's string alone when
    // it returns false.
    CString strText("unchanged");
    EXPECT_FALSE(VexoCUAGetAuthenticationInfo(strText));
    EXPECT_EQ("unchanged", strText.str());
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

TEST_F(AuthenticationInfoTest, RecordGivesTheProxySettingsAndTheWholeText) {
    std::string strText = AuthenticationText(kFullProxy);
    PutRecord(strText);
    ASSERT_TRUE(m_info.Refresh());
    ExpectTexts(m_info, "proxy.example.jp", "社内", "proxy-user", "secret<;=>");
    CString strRead;
    ASSERT_TRUE(VexoCUAGetAuthenticationInfo(strRead));
    EXPECT_EQ(strText, strRead.str());

    // Logged out: the next snapshot is empty again.
    ASSERT_TRUE(m_map.Delete());
    // The snapshot still holds the old values after the delete; this Refresh is what empties it,
    // and it succeeds although nothing is left to read.
    ASSERT_TRUE(m_info.Refresh());
    ExpectTexts(m_info, "", "", "", "");
}

// A record that exists must hold all four values. Each case drops one of them and expects the
// message for that value, so the caller can tell from the error which one was missing.
TEST_F(AuthenticationInfoTest, RecordWithoutAProxyValueFails) {
    struct Case {
        const char* m_lpMissing;
        const char* m_lpMessage;
    } aCases[] = {
        {"Address", "共有メモリからプロキシアドレス（ホスト名）が取得できませんでした。"},
        {"Domain", "共有メモリからプロキシドメイン名が取得できませんでした。"},
        {"UserName", "共有メモリからプロキシ認証ユーザ名が取得できませんでした。"},
        {"Password", "共有メモリからプロキシ認証パスワードが取得できませんでした。"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpMissing);
        // Copies the full list without the one element under test, so the other three stay valid
        // and cannot be the cause of the failure.
        CVexoCUATagList vc;
        for (const auto& item : kFullProxy)
            if (item.first != c.m_lpMissing) vc.push_back(item);
        PutRecord(AuthenticationText(vc));
        EXPECT_FALSE(m_info.Refresh());
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(kFile, error.m_strFile);
        // The expected literal is passed through VexoCUAAnsi because the recorded message is
        // compared in that encoding, not in the encoding of the source.
        EXPECT_EQ(VexoCUAAnsi(c.m_lpMessage), error.m_strMessage);
        // The failure is found while reading the text, so the error carries a message but no
        // numeric code.
        EXPECT_FALSE(error.m_bHasCode);
    }
    // The values read before the missing one are kept.
    CString str;
    // The last case lacked only Password. Refresh had stored the address before it failed and does
    // not roll it back, so a failed Refresh can leave the object partly filled.
    m_info.GetProxyAddress(str);
    EXPECT_EQ("proxy.example.jp", str.str());
}

// The address is the first value read, so text that cannot be parsed at all fails there. The map's
// reader has a message of its own for unreadable text, but the one left in the error state is the
// address message.
TEST_F(AuthenticationInfoTest, UnreadableRecordFailsWithTheAddressMessage) {
    PutRecord("this is no tag string");
    EXPECT_FALSE(m_info.Refresh());
    EXPECT_EQ(VexoCUAAnsi("共有メモリからプロキシアドレス（ホスト名）が取得できませんでした。"),
              VexoCUAGetError().m_strMessage);
    CString strText;
    // The raw function does not parse, so it succeeds with the very text that made Refresh fail.
    EXPECT_TRUE(VexoCUAGetAuthenticationInfo(strText));
    EXPECT_EQ("this is no tag string", strText.str());
}

// In mode "2" the settings come from the login result of the environment. An empty host gives an
// empty address even with port 80. Any other host gets the http scheme in front, even if it
// already has one, and a colon and the port behind unless the port is 0. A negative port is not
// filtered: host "h" with -1 ends in ":-1".
TEST_F(AuthenticationInfoTest, PartnerEditionBuildsTheAddressFromHostAndPort) {
    CVexoCUAScopedEnv edition("VEXO_OEM_MODE", "2");
    PutRecord(AuthenticationText(kFullProxy));  // ignored in this edition
    struct Case {
        const char* m_lpHost;
        int m_nPort;
        const char* m_lpAddress;
    } aCases[] = {{"", 80, ""},
                  {"proxy.local", 0, "http://proxy.local"},
                  {"proxy.local", 80, "http://proxy.local:80"},
                  {"http://already", 8080, "http://http://already:8080"},
                  {"h", -1, "http://h:-1"}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpAddress);
        CVexoCOSELoginResult result;
        result.m_bLogin = TRUE;
        result.m_strProxyHostName = c.m_lpHost;
        result.m_nProxyPort = c.m_nPort;
        result.m_strProxyUserName = "host-user";
        result.m_strProxyPassword = "host-pass";
        // Each pass replaces the whole environment. The info object sees it at the next Refresh,
        // not at this call.
        CVexoCOSEEnvironment::SetEnvironment(CCommBpEncryptionKey(), CCommBpEncryptionKey(), FALSE,
                                             result);
        ASSERT_TRUE(m_info.Refresh());
        // The login result supplies no domain, so it must be empty. The record stored above has
        // one, which would show if it were read after all.
        ExpectTexts(m_info, c.m_lpAddress, "", "host-user", "host-pass");
    }
}

TEST_F(AuthenticationInfoTest, OtherEditionsFailWithoutARecord) {
    PutRecord(AuthenticationText(kFullProxy));
    // Fills the object first, so the empty values after the failing Refresh in mode "3" prove that
    // they were cleared and not merely never set.
    ASSERT_TRUE(m_info.Refresh());
    for (const char* lpMode : {"3", "0", "7", "x"}) {
        SCOPED_TRACE(lpMode);
        CVexoCUAScopedEnv edition("VEXO_OEM_MODE", lpMode);
        // Set again for each mode. An edition without a source returns false but records no error,
        // so a caller cannot expect a message to show.
        VexoCUASetMarkerError();
        EXPECT_FALSE(m_info.Refresh());
        EXPECT_TRUE(VexoCUAIsMarkerError());
        ExpectTexts(m_info, "", "", "", "");
    }
    // The exported function reads the record whatever the edition.
    CVexoCUAScopedEnv edition("VEXO_OEM_MODE", "3");
    CString strText;
    EXPECT_TRUE(VexoCUAGetAuthenticationInfo(strText));
}

// Covers the copy constructor and assignment separately. Emptying the source afterwards shows that
// the texts were taken over at the time of copying and are not looked up through the source or the
// record.
TEST_F(AuthenticationInfoTest, CopiesAreSeparateObjects) {
    PutRecord(AuthenticationText(kFullProxy));
    ASSERT_TRUE(m_info.Refresh());
    CVexoCUAAuthenticationInfo1 copy(m_info);
    CVexoCUAAuthenticationInfo1 assigned;
    assigned = m_info;
    ASSERT_TRUE(m_map.Delete());
    ASSERT_TRUE(m_info.Refresh());
    ExpectTexts(m_info, "", "", "", "");
    ExpectTexts(copy, "proxy.example.jp", "社内", "proxy-user", "secret<;=>");
    ExpectTexts(assigned, "proxy.example.jp", "社内", "proxy-user", "secret<;=>");
    // A copy holds a reference of its own.
    EXPECT_EQ(2u, copy.AddRef());
}

// The helper process creates and fills the record, so nothing here rests on state that this
// process wrote itself.
TEST_F(AuthenticationInfoTest, RecordOfAnotherProcessIsReadHere) {
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    std::string strText = AuthenticationText(kFullProxy);
    // The size includes one byte for the terminating null, as the record stores a C string.
    ASSERT_EQ("ok", helper.Call("fm-create auth " + std::to_string(strText.size() + 1)));
    // Hex keeps the text a single word of the command, whatever characters it contains.
    ASSERT_EQ("ok", helper.Call("fm-openwrite auth " + VexoCUAHexEncode(strText)));
    CString strRead;
    ASSERT_TRUE(VexoCUAGetAuthenticationInfo(strRead));
    EXPECT_EQ(strText, strRead.str());
    ASSERT_TRUE(m_info.Refresh());
    ExpectTexts(m_info, "proxy.example.jp", "社内", "proxy-user", "secret<;=>");
    // The helper was the process holding the record. Wait makes sure it has really ended before
    // the next read, which must then find no record: the record does not outlive its holder, even
    // one that was killed.
    helper.Kill(SIGKILL);
    helper.Wait();
    EXPECT_FALSE(VexoCUAGetAuthenticationInfo(strRead));
}

TEST_F(AuthenticationInfoTest, FactoryCreatesTheClass) {
    CLPComm<CCommBaseClass> p;
    // The factory hands out a base class pointer, so the cast below is what proves which class was
    // created. It is asserted, because the pointer is used straight after.
    ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_AUTHENTICATIONINFO, p));
    auto* pInfo = dynamic_cast<CVexoCUAAuthenticationInfo1*>(p.Get());
    ASSERT_NE(nullptr, pInfo);
    EXPECT_TRUE(pInfo->Initialize());
}

}  // namespace
