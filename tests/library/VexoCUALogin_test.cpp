// The road of one login: CVexoCUALogin1 -> gateway -> client library (scripted
// here) -> the three shared records, and every failure translated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "OccapScriptedBackend.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALogin.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAUserList.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUAWebServiceCall.h"

using testing::ElementsAre;

namespace {

// The first key is expected in the login-user record and the second in the key record, so the
// texts must differ for a mix-up to show.
const char* const kKey16 = "AAECAwQFBgcICQoLDA0ODw==";
const char* const kProductKey16 = "EBESExQVFhcYGRobHB0eHw==";

// The answer of a successful login, shared by the online and the cache operations. The tests
// compare the records with these texts, so a change here has to be followed there.
COccapLoginAnswer MakeAnswer() {
    COccapLoginAnswer answer;
    answer.GroupKeyName = u"G-KEY";
    answer.GroupName = u"group";
    answer.GroupDisplayName = u"グループ";
    answer.UserKeyName = u"U-KEY";
    answer.UserName = u"taro";
    answer.UserDisplayName = u"山田 太郎 <&;|>";
    answer.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(7);  // stored as 2
    answer.WorkgroupKeyNames = {u"WG1", u"WG2"};
    answer.LoginKey = u"LOGIN-KEY";
    answer.PasswordValidDays = 42;
    answer.EncryptionKey = AfxUtf8ToUnicode(kKey16);
    answer.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    answer.OrmeliEncryptionKey = AfxUtf8ToUnicode(kProductKey16);
    answer.IdpNameId = u"taro@idp";
    // The service session's own text. It goes into the authentication record, and the logout calls
    // have to hand it back to the client.
    answer.AuthenticationInfo = u"authentication-info-text";
    return answer;
}

// Asks through a new map object, so the answer comes from the shared record and not from what some
// login object remembers. A record that cannot be parsed counts as none.
bool HasLoginUserRecord() {
    CVexoCUALoginUserMap1 map;
    CLPComm<CCommTDCDocument1> document;
    return map.LoadDocument(document) != FALSE;
}

bool HasAuthenticationRecord() {
    CString strText;
    return VexoCUAGetAuthenticationInfo(strText) != FALSE;
}

// Gives the raw text of the key record, which is the key itself without any elements around it.
bool ReadKeyRecord(CString& strText) {
    CVexoCUAOrmeliEncryptionKeyMap1 map;
    return map.OpenRead(strText) != FALSE;
}

// Each test has its own session directory and its own scripted client, and
// gives up whatever records it created.
class LoginTest : public testing::Test {
protected:
    // Deletes through temporary objects: what counts is that this process created the records, not
    // which object stored them. LoginOutcomes also calls this between its rows.
    void TearDown() override {
        CVexoCUALoginUserMap1().Delete();
        CVexoCUAAuthenticationMap1().Delete();
        CVexoCUAOrmeliEncryptionKeyMap1().Delete();
    }
    // The session directory is declared before the scripted client, so it is set up first and
    // removed last.
    CVexoCUASessionDir m_session;
    COccapScriptedBackendScope m_backend;
};

// One row for each way a login can end. A network failure without a proxy, a server error, closed
// service and maintenance lead to the cache question, and the offer is then made if a cache
// exists. With a proxy address a network failure is blamed on the proxy and no question is asked.
// Refused credentials and unknown failures do not ask either.
TEST_F(LoginTest, LoginOutcomes) {
    struct Case {
        const char* m_lpName;
        const char* m_lpServiceCode;  // null: success; "!": an ordinary exception
        const char* m_lpProxyAddress;
        bool m_bCacheExists;
        BOOL m_bExpectedResult;
        const char* m_lpExpectedCode;  // null: no code
        const char* m_lpExpectedMessage;
        int m_nExpectedFlag;
        // Kept apart from the flag, because a flag of FALSE can mean that no cache was found or
        // that the question was not asked.
        bool m_bExpectCacheQuestion;
    };
    const Case kCases[] = {
        {"success", nullptr, "", true, TRUE, nullptr, nullptr, FALSE, false},
        {"no network, no proxy, cache", "EOCCOM_NETWORK_PROTOCOL_ERROR", "", true, FALSE, "EVX124",
         "インターネットへの接続に失敗しました。", TRUE, true},
        {"no network, no proxy, no cache", "EOCCOM_NETWORK_UNPROTOCOL_ERROR", "", false, FALSE,
         "EVX124", "インターネットへの接続に失敗しました。", FALSE, true},
        {"no network through a proxy", "EOCCOM_NETWORK_PROTOCOL_ERROR", "proxy.local", true, FALSE,
         "EVX123", "プロキシサーバへの接続に失敗しました。", FALSE, false},
        {"proxy authentication", "EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", "proxy.local",
         true, FALSE, "EVX123", "プロキシサーバへの接続に失敗しました。", FALSE, false},
        {"server error", "EOWCC_INTERNAL_SERVER_ERROR", "", true, FALSE, "EVX138",
         "サーバ処理でエラーが発生", TRUE, true},
        {"unexpected server error", "EOWCOM_UNEXPECT_ERROR", "proxy.local", true, FALSE, "EVX138",
         "サーバ処理でエラーが発生", TRUE, true},
        {"service closed", "EOWCC_SERVICE_CLOSED", "", true, FALSE, "EVX107",
         "サービス時間外です。", TRUE, true},
        {"maintenance, cache", "EOWCC_ON_MAINTENANCE", "", true, FALSE, "EVX108",
         "メンテナンス時間中です。", TRUE, true},
        {"maintenance, no cache", "EOWCC_ON_MAINTENANCE", "", false, FALSE, "EVX108",
         "メンテナンス時間中です。", FALSE, true},
        {"wrong password", "EOWCC_INVALID_PASSWORD", "", true, FALSE, "EVX106",
         "パスワードが不正です。", FALSE, false},
        {"locked", "EOWCC_LOCKED_ACCOUNT", "", true, FALSE, "EVX142",
         "アカウントがロックされています。", FALSE, false},
        {"unknown code", "EOWCC_SOMETHING_ELSE", "", true, FALSE, "", "EOWCC_SOMETHING_ELSE : why",
         FALSE, false},
        {"ordinary exception", "!", "", true, FALSE, nullptr, "runtime_error : boom", FALSE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        // Clears the script and the recorded calls of the previous row, so the call counts below
        // belong to this login alone.
        m_backend->Reset();
        m_backend->Answer("ExistsLoginCacheInfo", c.m_bCacheExists);
        if (c.m_lpServiceCode == nullptr)
            m_backend->Answer("Login", MakeAnswer());
        else if (std::string(c.m_lpServiceCode) == "!")
            m_backend->Fail("Login", std::runtime_error("boom"));
        else
            m_backend->FailWithCode("Login", c.m_lpServiceCode, "why");
        // Set right before the login, so an error record that still holds the marker proves that
        // the login left it alone.
        VexoCUASetMarkerError();

        CVexoCUALogin1 login;
        // Neither TRUE nor FALSE, so the comparison also shows that the flag is written whatever
        // the outcome.
        int bCanTryCacheLogin = 12345;
        BOOL bResult = login.Login("group", "taro", "secret", bCanTryCacheLogin, c.m_lpProxyAddress,
                                   "puser", "ppass", "pdomain");
        EXPECT_EQ(bResult, c.m_bExpectedResult);
        EXPECT_EQ(bCanTryCacheLogin, c.m_nExpectedFlag);
        EXPECT_EQ(m_backend->CallCount("ExistsLoginCacheInfo"), c.m_bExpectCacheQuestion ? 1u : 0u);
        if (c.m_bExpectedResult) {
            EXPECT_TRUE(VexoCUAIsMarkerError());  // success leaves the record alone
            EXPECT_TRUE(HasLoginUserRecord());
            EXPECT_TRUE(HasAuthenticationRecord());
        } else {
            CVexoCUAErrorSnapshot error = VexoCUAGetError();
            EXPECT_EQ(error.m_strModule, "VexoCUAuthentication");
            // The error names the gateway's file although the call came in through CVexoCUALogin1,
            // because the failure is translated in the gateway.
            EXPECT_EQ(error.m_strFile, "VexoCUAuthentication\\VexoCUAWebServiceCall");
            EXPECT_EQ(error.m_strMessage, VexoCUAAnsi(c.m_lpExpectedMessage));
            // An empty expected code is not the same as a null one. An unknown service code gives
            // an error that has a code with empty text, while an ordinary exception gives one
            // without a code.
            EXPECT_EQ(error.m_bHasCode, c.m_lpExpectedCode != nullptr);
            if (c.m_lpExpectedCode) {
                EXPECT_EQ(error.m_strCode, c.m_lpExpectedCode);
            }
            // A failed login writes nothing.
            EXPECT_FALSE(HasLoginUserRecord());
            EXPECT_FALSE(HasAuthenticationRecord());
            CString strKey;
            EXPECT_FALSE(ReadKeyRecord(strKey));
        }
        // The client saw the seven texts in order.
        COccapRecordedCall call = m_backend->LastCall("Login");
        EXPECT_THAT(call.ArgTexts(), ElementsAre("group", "taro", "secret", c.m_lpProxyAddress,
                                                 "puser", "ppass", "pdomain"));
        // googletest runs TearDown once for a test, not once for a row. Without this call the
        // records of the first row, which succeeds, would still be there when the later rows check
        // that nothing was written.
        TearDown();
    }
}

// The cache question comes up while a failed login is being handled, and here it fails as well.
// That counts as having no cache: the flag goes from 1 to FALSE, and the caller sees the
// maintenance error, not the second one.
TEST_F(LoginTest, AFailingCacheQuestionKeepsTheLoginsOwnError) {
    m_backend->FailWithCode("Login", "EOWCC_ON_MAINTENANCE");
    m_backend->Fail("ExistsLoginCacheInfo", std::runtime_error("cache unreadable"));
    CVexoCUALogin1 login;
    int bFlag = 1;
    EXPECT_FALSE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    EXPECT_EQ(bFlag, FALSE);
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX108");
    EXPECT_EQ(VexoCUAGetError().m_strMessage, VexoCUAAnsi("メンテナンス時間中です。"));
}

TEST_F(LoginTest, RecordsHoldWhatTheClientReturnedAlsoInAnotherProcess) {
    m_backend->Answer("Login", MakeAnswer());
    CVexoCUALogin1 login;
    int bFlag = 0;
    // The four proxy texts may be null as well as empty.
    ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, nullptr, nullptr, nullptr, nullptr));

    CVexoCUALoginUserInfo1 info;
    // The login info object reads the shared records on Refresh, so it sees the login without
    // being connected to the CVexoCUALogin1 object.
    ASSERT_TRUE(info.Refresh());
    EXPECT_TRUE(info.IsLogin());
    EXPECT_FALSE(info.IsCacheLogin());
    CString strValue;
    info.GetGroupKeyName(strValue);
    EXPECT_EQ(strValue, "G-KEY");
    info.GetGroupDisplayName(strValue);
    EXPECT_EQ(strValue.str(), VexoCUAAnsi("グループ"));
    info.GetUserDisplayName(strValue);
    EXPECT_EQ(strValue.str(), VexoCUAAnsi("山田 太郎 <&;|>"));
    info.GetLoginKey(strValue);
    EXPECT_EQ(strValue, "LOGIN-KEY");
    // Starts at another value than the expected one. The client's 7 is no known kind and has to
    // come out as GENERAL, not as ADMINISTRATOR.
    CUA_USERAUTORITY_TYPE nAuthority = CUA_USERAUTORITY_ADMINISTRATOR;
    info.GetUserAuthorityType(nAuthority);
    EXPECT_EQ(nAuthority, CUA_USERAUTORITY_GENERAL);
    CUA_DATAACCESS_AUTHORITY nDataAccess = CUA_DATAACCESS_LIMITED;
    info.GetDataAccessAuthority(nDataAccess);
    EXPECT_EQ(nDataAccess, CUA_DATAACCESS_ALL);
    int nDays = 0;
    info.GetPasswordValidDays(nDays);
    EXPECT_EQ(nDays, 42);
    CStringArray workgroups;
    info.GetWorkgroupKeyNameList(workgroups);
    ASSERT_EQ(workgroups.GetSize(), 2);
    EXPECT_EQ(workgroups[1], "WG2");
    CCommBpEncryptionKey key;
    // The key is stored as text but handed out as bytes. Byte 15 is the last of sixteen, so
    // checking it shows that the whole text was converted.
    ASSERT_TRUE(info.GetEncryptionKey(key));
    EXPECT_EQ(key.GetData()[15], 15);

    CString strKeyRecord;
    // The second key goes into a record of its own and stays text there, unlike the first one,
    // which is part of the login-user record.
    ASSERT_TRUE(ReadKeyRecord(strKeyRecord));
    EXPECT_EQ(strKeyRecord, kProductKey16);
    CString strAuthentication;
    ASSERT_TRUE(VexoCUAGetAuthenticationInfo(strAuthentication));
    EXPECT_EQ(strAuthentication, "authentication-info-text");

    // Another process of the session reads the same login.
    CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
    // The reply is "ok" followed by the user name and the display name in hexadecimal, so blanks
    // and special characters cannot split it.
    EXPECT_EQ(other.Call("login-read"), "ok " + VexoCUAHexEncode("taro") + " " +
                                            VexoCUAHexEncode(VexoCUAAnsi("山田 太郎 <&;|>")));
    EXPECT_EQ(other.Call("exit"), "bye");
}

TEST_F(LoginTest, OfferedCacheLoginWritesTwoRecordsMarkedCache) {
    m_backend->FailWithCode("Login", "EOWCC_ON_MAINTENANCE");
    m_backend->Answer("ExistsLoginCacheInfo", true);
    m_backend->Answer("GetLoginCacheInfo", MakeAnswer());

    CVexoCUALogin1 login;
    VexoCUASetMarkerError();
    // The offer is checked before the client is touched: although both cache answers are already
    // scripted, the call fails with EVX117 and no operation is recorded.
    EXPECT_FALSE(login.CacheLogin());  // nothing offered yet
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX117");
    EXPECT_EQ(VexoCUAGetError().m_strMessage, VexoCUAAnsi("無効な操作です。"));
    EXPECT_EQ(m_backend->Calls().size(), 0u);

    int bFlag = 0;
    // The maintenance failure together with an existing cache makes the offer. The login object
    // remembers the group, user and password for it, since CacheLogin takes no arguments.
    EXPECT_FALSE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    ASSERT_EQ(bFlag, TRUE);

    // A copy carries the offer and can take it.
    CVexoCUALogin1 copy(login);
    ASSERT_TRUE(copy.CacheLogin());
    EXPECT_THAT(m_backend->LastCall("GetLoginCacheInfo").ArgTexts(),
                ElementsAre("group", "taro", "secret"));
    CVexoCUALoginUserInfo1 info;
    ASSERT_TRUE(info.Refresh());
    EXPECT_TRUE(info.IsLogin());
    EXPECT_TRUE(info.IsCacheLogin());
    CString strKeyRecord;
    EXPECT_TRUE(ReadKeyRecord(strKeyRecord));
    EXPECT_FALSE(HasAuthenticationRecord());  // the cache login has no service session

    // Without a service session, operations that need the service say so.
    CVexoCUALogin1 checker;
    CUA_TIMEOUT_TYPE type = CUA_TIMEOUT_TYPE1;
    long nMinutes = 0;
    EXPECT_FALSE(checker.IsLogin(type, nMinutes));
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX110");

    // Logout without a service session: no client call, FALSE, nothing recorded,
    // and the records this process holds are gone all the same.
    m_backend->ClearCalls();
    VexoCUASetMarkerError();
    EXPECT_FALSE(login.Logout());
    EXPECT_EQ(m_backend->CallCount("Logout"), 0u);
    EXPECT_TRUE(VexoCUAIsMarkerError());
    // The copy wrote these records and the first object removes them: they belong to the process,
    // not to the object.
    EXPECT_FALSE(HasLoginUserRecord());
    EXPECT_FALSE(ReadKeyRecord(strKeyRecord));
}

TEST_F(LoginTest, CacheLoginFailuresAndASuccessfulLoginEndsTheOffer) {
    // Fails once, so that the second login further down can succeed with its own scripted answer.
    m_backend->FailWithCodeOnce("Login", "EOCCOM_NETWORK_PROTOCOL_ERROR");
    m_backend->Answer("ExistsLoginCacheInfo", true);
    m_backend->FailWithCode("GetLoginCacheInfo", "EOCCAP_ULC_NOT_FOUND");
    CVexoCUALogin1 login;
    int bFlag = 0;
    EXPECT_FALSE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    ASSERT_TRUE(bFlag);
    // The offer was made because a cache was reported, but the cached login can still be missing
    // when it is fetched. That failure has its own code, EVX139, and is not the EVX117 of a call
    // without an offer.
    EXPECT_FALSE(login.CacheLogin());
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX139");
    EXPECT_EQ(VexoCUAGetError().m_strMessage, VexoCUAAnsi("ログインキャッシュ情報が存在しない"));

    m_backend->Answer("Login", MakeAnswer());
    EXPECT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    EXPECT_FALSE(bFlag);
    m_backend->ClearCalls();
    // The successful login took the offer back. Without that, a later CacheLogin would go to the
    // client with the remembered texts, so the check is that no call at all is recorded.
    EXPECT_FALSE(login.CacheLogin());
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX117");
    EXPECT_EQ(m_backend->Calls().size(), 0u);
}

// Closed service would lead to the cache question in a plain login. This operation has no flag to
// report an offer with, so the question must not be asked even though a cache exists.
TEST_F(LoginTest, PasswordChangeLoginHasNoOffer) {
    m_backend->FailWithCode("LoginAndChangePassword", "EOWCC_SERVICE_CLOSED");
    m_backend->Answer("ExistsLoginCacheInfo", true);
    CVexoCUALogin1 login;
    EXPECT_FALSE(login.LoginAndChangePassword("group", "taro", "old", "new", "", "", "", ""));
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX107");
    EXPECT_EQ(m_backend->CallCount("ExistsLoginCacheInfo"), 0u);
    EXPECT_THAT(m_backend->LastCall("LoginAndChangePassword").ArgTexts(),
                ElementsAre("group", "taro", "old", "new", "", "", "", ""));

    // A new answer for the same operation takes the place of the scripted failure, so the second
    // attempt succeeds.
    m_backend->Answer("LoginAndChangePassword", MakeAnswer());
    EXPECT_TRUE(login.LoginAndChangePassword("group", "taro", "old", "new", "", "", "", ""));
    EXPECT_TRUE(HasAuthenticationRecord());
}

TEST_F(LoginTest, SsoLoginOffersTheSsoCacheLoginWithTheRememberedResponse) {
    m_backend->FailWithCode("LoginBySSO", "EOCCOM_NETWORK_PROTOCOL_ERROR");
    m_backend->Answer("ExistsLoginCacheInfo", true);
    m_backend->Answer("GetLoginCacheInfoBySSO", MakeAnswer());
    CVexoCUALogin1 login;
    CString strIdp("unchanged");
    int bFlag = 0;
    // The failed attempt leaves the group and the SSO response behind in the login object.
    EXPECT_FALSE(login.LoginBySSO("group", "PHNhbWw+", strIdp, bFlag, "", "", "", ""));
    ASSERT_TRUE(bFlag);
    // Takes just the certificate from the caller; the client gets it between the remembered group
    // and response.
    ASSERT_TRUE(login.CacheLoginBySSO("CERT"));
    EXPECT_THAT(m_backend->LastCall("GetLoginCacheInfoBySSO").ArgTexts(),
                ElementsAre("group", "CERT", "PHNhbWw+"));
    // The password cache login uses what an earlier password attempt left: nothing here.
    m_backend->Answer("GetLoginCacheInfo", MakeAnswer());
    // The SSO cache login has just written these two records, and a login cannot store its own
    // while they exist. There is no authentication record to delete after a cache login.
    CVexoCUALoginUserMap1().Delete();
    CVexoCUAOrmeliEncryptionKeyMap1().Delete();
    ASSERT_TRUE(login.CacheLogin());
    // The group is shared by both kinds of attempt and so is known here. The user and password are
    // empty because no password login ran on this object.
    EXPECT_THAT(m_backend->LastCall("GetLoginCacheInfo").ArgTexts(), ElementsAre("group", "", ""));
}

// The service accepts the login, but the login-user record is already taken. The IdP name has to
// reach the caller although the result is FALSE, so it must be set before or apart from the
// storing of the records.
TEST_F(LoginTest, SsoLoginKeepsTheIdpNameIdWhenTheRecordsCannotBeWritten) {
    // Another process of the session holds a login already.
    CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
    std::string strStore = "login-store";
    for (const char* lpValue :
         {"0", "GK", "G", "GD", "UK", "someone", "S", "LK", "", "2", "1", "", "2", ""})
        strStore.append(" ").append(VexoCUAHexEncode(lpValue));
    ASSERT_EQ(other.Call(strStore), "ok");

    m_backend->Answer("LoginBySSO", MakeAnswer());
    CVexoCUALogin1 login;
    CString strIdp;
    int bFlag = 0;
    EXPECT_FALSE(login.LoginBySSO("group", "PHNhbWw+", strIdp, bFlag, "", "", "", ""));
    EXPECT_EQ(strIdp, "taro@idp");
    EXPECT_EQ(VexoCUAGetError().m_strMessage,
              VexoCUAAnsi("既に同一名称の共有メモリが存在します。"));
    EXPECT_EQ(other.Call("exit"), "bye");
}

// Records held by another process of the session: every kind of login fails
// with the shared memory's message, and an online login ends the service
// session it has just opened (on the same client) rather than leave one that
// nobody holds. A failing logout leaves the login's own error record.
TEST_F(LoginTest, ALoginWhoseRecordsCannotBeWrittenEndsItsServiceSession) {
    CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
    std::string strStore = "login-store";
    for (const char* lpValue :
         {"0", "GK", "G", "GD", "UK", "someone", "S", "LK", "", "2", "1", "", "2", ""})
        strStore += " " + VexoCUAHexEncode(lpValue);
    ASSERT_EQ(other.Call(strStore), "ok");

    struct Case {
        const char* m_lpOperation;  // the client call of the login
        bool m_bLogoutFails;
        // The two cache logins take their answer from the cache and open no service session, so
        // there is nothing to log out when their records cannot be written.
        bool m_bOpensSession;
    };
    const Case kCases[] = {
        {"Login", false, true},
        {"Login", true, true},
        {"LoginAndChangePassword", false, true},
        {"LoginBySSO", true, true},
        {"GetLoginCacheInfo", false, false},
        {"GetLoginCacheInfoBySSO", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.m_lpOperation) + (c.m_bLogoutFails ? ", logout fails" : ""));
        m_backend->Reset();
        m_backend->Answer(c.m_lpOperation, MakeAnswer());
        // The logout failure is scripted with a code of its own. If the gateway recorded it, the
        // comparison of the message below would fail.
        if (c.m_bLogoutFails) m_backend->FailWithCode("Logout", "EOWCC_INVALID_LOGIN");
        // The gateway is called directly, because its cache logins take their texts as arguments
        // and need no earlier offer.
        CVexoCUAWebServiceCall1 gateway;
        const std::string strOperation = c.m_lpOperation;
        CString strIdp;
        // Starts at 7 so that the check for FALSE proves a write. Just the two operations that
        // take the flag are checked for it at the end.
        int bFlag = 7;
        BOOL bResult = TRUE;
        if (strOperation == "Login")
            bResult = gateway.Login("group", "taro", "secret", "", "", "", "", &bFlag);
        else if (strOperation == "LoginAndChangePassword")
            bResult = gateway.LoginAndChangePassword("group", "taro", "old", "new", "", "", "", "");
        else if (strOperation == "LoginBySSO")
            bResult = gateway.LoginBySSO("group", "PHNhbWw+", "", "", "", "", &strIdp, &bFlag);
        else if (strOperation == "GetLoginCacheInfo")
            bResult = gateway.CacheLogin("group", "taro", "secret");
        else
            bResult = gateway.CacheLoginBySSO("group", "CERT", "PHNhbWw+");
        EXPECT_FALSE(bResult);
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ(error.m_strMessage, VexoCUAAnsi("既に同一名称の共有メモリが存在します。"));
        EXPECT_FALSE(error.m_bHasCode);
        if (c.m_bOpensSession) {
            ASSERT_EQ(m_backend->CallCount("Logout"), 1u);
            EXPECT_THAT(m_backend->LastCall("Logout").ArgTexts(),
                        ElementsAre("authentication-info-text"));
            // The logout follows the login on the same client object.
            EXPECT_THAT(m_backend->OperationNames(), ElementsAre(c.m_lpOperation, "Logout"));
        } else {
            EXPECT_EQ(m_backend->CallCount("Logout"), 0u);
        }
        if (strOperation == "Login" || strOperation == "LoginBySSO") {
            EXPECT_EQ(bFlag, FALSE);
        }
    }
    // The other process's login is untouched.
    EXPECT_EQ(other.Call("exit"), "bye");
}

// Two threads fail over and over with different codes (a cache login never
// offered, a list without a login) and read (LPCTSTR)m_ErrorCode right after:
// each read is one of the two codes whole, never torn or freed memory.
TEST_F(LoginTest, ThreadsFailingWithDifferentCodesReadWholeCodes) {
    const int kIterations = 1500;
    // Counted by both threads at once, so it has to be atomic. It is compared after both joins,
    // when neither thread can still change it.
    std::atomic<int> nBad{0};
    // Takes its own copy of the text first, so both comparisons look at the same characters even
    // if the other thread records its error in between. Either code is accepted, because the error
    // is shared and the other thread may have written last.
    auto check = [&](LPCTSTR lpCode) {
        const std::string strCode(lpCode);
        if (strCode != "EVX117" && strCode != "EVX110") ++nBad;
    };
    std::thread cacheLogins([&] {
        CVexoCUALogin1 login;
        for (int i = 0; i < kIterations; ++i) {
            if (login.CacheLogin()) ++nBad;
            check(CCommBaseClass::m_ErrorCode);
        }
    });
    std::thread lists([&] {
        CVexoCUAUserList1 list;
        // Refresh has to fail on each turn, because this test makes no login; a success is counted
        // as bad just like a wrong code.
        for (int i = 0; i < kIterations; ++i) {
            if (list.Refresh()) ++nBad;
            check(CCommBaseClass::m_ErrorCode);
        }
    });
    cacheLogins.join();
    lists.join();
    EXPECT_EQ(nBad.load(), 0);
}

TEST_F(LoginTest, LogoutRemovesTheRecords) {
    m_backend->Answer("Login", MakeAnswer());
    CVexoCUALogin1 login;
    int bFlag = 0;
    ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    ASSERT_TRUE(login.Logout());
    // The logout has to read the authentication text from its record before that record is
    // removed.
    EXPECT_THAT(m_backend->LastCall("Logout").ArgTexts(), ElementsAre("authentication-info-text"));
    EXPECT_FALSE(HasLoginUserRecord());
    EXPECT_FALSE(HasAuthenticationRecord());
    CString strKey;
    EXPECT_FALSE(ReadKeyRecord(strKey));

    // A service that refuses the logout still leaves this process without records.
    ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
    m_backend->FailWithCode("Logout", "EOWCC_NOT_LOGIN");
    // The refusal is reported as FALSE with EVX110, but the records go regardless of the result.
    // Keeping them would leave this process showing a login that the service no longer knows.
    EXPECT_FALSE(login.Logout());
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX110");
    EXPECT_FALSE(HasLoginUserRecord());
    EXPECT_FALSE(HasAuthenticationRecord());
}

// Two things decide here: the client ends the sessions of the named user, and the local records go
// if that name equals the session's own user name, with case taken into account. Both calls
// succeed, so the result does not tell the caller whether its own login has ended.
TEST_F(LoginTest, ForcedLogoutRemovesTheRecordsOnlyForTheSessionsOwnUser) {
    m_backend->Answer("Login", MakeAnswer());
    CVexoCUALogin1 login;
    int bFlag = 0;
    ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));

    EXPECT_TRUE(login.LogoutByForce("TARO"));  // differs in case only: someone else
    EXPECT_THAT(m_backend->LastCall("LogoutByForce").ArgTexts(),
                ElementsAre("TARO", "authentication-info-text"));
    EXPECT_TRUE(HasLoginUserRecord());
    EXPECT_TRUE(HasAuthenticationRecord());

    EXPECT_TRUE(login.LogoutByForce("taro"));
    EXPECT_FALSE(HasLoginUserRecord());
    EXPECT_FALSE(HasAuthenticationRecord());
    CString strKey;
    EXPECT_FALSE(ReadKeyRecord(strKey));

    m_backend->ClearCalls();
    // After its own records are gone the process has no service session to act with, so the call
    // fails before it reaches the client.
    EXPECT_FALSE(login.LogoutByForce("taro"));
    EXPECT_EQ(VexoCUAGetError().m_strCode, "EVX110");
    EXPECT_EQ(m_backend->Calls().size(), 0u);
}

TEST_F(LoginTest, CheckLogin) {
    m_backend->Answer("Login", MakeAnswer());
    CVexoCUALogin1 login;
    int bFlag = 0;
    ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));

    COccapCheckLoginAnswer answer;
    answer.Type = TimeoutType1;
    answer.Minutes = 25;
    // Valid for one call, so each check below gets the answer that was scripted for it.
    m_backend->AnswerOnce("CheckLogin", answer);
    CUA_TIMEOUT_TYPE type = CUA_TIMEOUT_TYPE0;
    long nMinutes = 0;
    ASSERT_TRUE(login.IsLogin(type, nMinutes));
    EXPECT_EQ(type, CUA_TIMEOUT_TYPE1);
    EXPECT_EQ(nMinutes, 25);

    answer.Type = static_cast<TimeoutType>(5);  // unknown kind: the caller's value stays
    answer.Minutes = 7;
    m_backend->AnswerOnce("CheckLogin", answer);
    // Put back to TYPE0, because the first check left TYPE1 there and an untouched value has to be
    // recognisable. The minutes are still taken over when the kind is unknown.
    type = CUA_TIMEOUT_TYPE0;
    ASSERT_TRUE(login.IsLogin(type, nMinutes));
    EXPECT_EQ(type, CUA_TIMEOUT_TYPE0);
    EXPECT_EQ(nMinutes, 7);

    // Other failures leave the login in place.
    m_backend->FailWithCodeOnce("CheckLogin", "EOWCC_NOT_LOGIN");
    EXPECT_FALSE(login.IsLogin(type, nMinutes));
    EXPECT_TRUE(HasLoginUserRecord());

    // Outside service hours or in maintenance the session's records go.
    for (const char* lpCode : {"EOWCC_SERVICE_CLOSED", "EOWCC_ON_MAINTENANCE"}) {
        SCOPED_TRACE(lpCode);
        // The first round still has the login from above. Its failure removes the records, so the
        // second round has to log in again before it has anything to lose.
        if (!HasLoginUserRecord()) {
            ASSERT_TRUE(login.Login("group", "taro", "secret", bFlag, "", "", "", ""));
        }
        m_backend->FailWithCodeOnce("CheckLogin", lpCode);
        EXPECT_FALSE(login.IsLogin(type, nMinutes));
        EXPECT_EQ(VexoCUAGetError().m_strCode,
                  std::string(lpCode) == "EOWCC_SERVICE_CLOSED" ? "EVX107" : "EVX108");
        EXPECT_FALSE(HasAuthenticationRecord());
        EXPECT_FALSE(HasLoginUserRecord());
        CString strKey;
        EXPECT_FALSE(ReadKeyRecord(strKey));
    }
}

// Creating the gateway switches the thread to Japanese without the user's own settings, and
// destroying it does not switch back. Starting from en-US with the override on makes both changes
// visible. Other code on the thread keeps working under that culture afterwards.
TEST(GatewayCultureTest, TheThreadStaysJapaneseAfterTheGatewayIsGone) {
    AfxSetThreadCulture("en-US", TRUE);
    {
        CLPComm<CVexoCUAWebServiceCall1> gateway;
        ASSERT_TRUE(VexoCUACreateInstance(CIDCUA_WEBSERVICECALL, gateway));
    }
    EXPECT_EQ(AfxGetThreadCultureName(), "ja-JP");
    EXPECT_FALSE(AfxGetThreadCultureUseUserOverride());
}

}  // namespace
