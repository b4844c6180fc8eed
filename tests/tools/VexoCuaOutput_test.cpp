// Exit statuses, error lines and the output of records (tables and JSON).
#include <gtest/gtest.h>

#include <sstream>

#include "CommBase.h"
#include "VexoCuaFormat.h"
#include "VexoCuaHolder.h"
#include "VexoCuaStatus.h"

namespace {

TEST(VexoCuaStatus, ExitStatusOfEachErrorClass) {
    // The last two rows fix the fallback: an empty code counts as refused, and so does "evx110",
    // since codes are compared with case.
    struct Case {
        const char* lpCode;
        int nExit;
    } cases[] = {
        {"EVX110", VEXOCUA_EXIT_NOT_LOGGED_IN}, {"EVX123", VEXOCUA_EXIT_UNREACHABLE},
        {"EVX124", VEXOCUA_EXIT_UNREACHABLE},   {"EVX125", VEXOCUA_EXIT_UNREACHABLE},
        {"EVX107", VEXOCUA_EXIT_UNAVAILABLE},   {"EVX108", VEXOCUA_EXIT_UNAVAILABLE},
        {"EVX106", VEXOCUA_EXIT_REFUSED},       {"EVX117", VEXOCUA_EXIT_REFUSED},
        {"EVX138", VEXOCUA_EXIT_REFUSED},       {"", VEXOCUA_EXIT_REFUSED},
        {"evx110", VEXOCUA_EXIT_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lpCode);
        EXPECT_EQ(VexoCuaExitForCode(c.lpCode), c.nExit);
    }
    // The statuses are distinct, so that scripts can tell the cases apart.
    const int rc[] = {VEXOCUA_EXIT_OK,         VEXOCUA_EXIT_FAILURE,     VEXOCUA_EXIT_USAGE,
                      VEXOCUA_EXIT_REFUSED,    VEXOCUA_EXIT_UNREACHABLE, VEXOCUA_EXIT_NOT_LOGGED_IN,
                      VEXOCUA_EXIT_UNAVAILABLE};
    // Each pair is compared once, with j starting after i: seven statuses make 21 comparisons.
    for (size_t i = 0; i < std::size(rc); ++i) {
        for (size_t j = i + 1; j < std::size(rc); ++j) EXPECT_NE(rc[i], rc[j]);
    }
}

TEST(VexoCuaStatus, ErrorLineIsCodeThenMessage) {
    std::ostringstream err;
    // The return value is the error's own m_nExit, so a caller can print the line and return the
    // status in one statement.
    EXPECT_EQ(VexoCuaReport(err, {"EVX106", "パスワードが不正です。", VEXOCUA_EXIT_REFUSED}),
              VEXOCUA_EXIT_REFUSED);
    EXPECT_EQ(err.str(), "EVX106 パスワードが不正です。\n");
    std::ostringstream err2;
    // With an empty code the line starts with the message itself, without a leading space.
    VexoCuaReport(err2, {"", "FooException : bar", VEXOCUA_EXIT_REFUSED});
    EXPECT_EQ(err2.str(), "FooException : bar\n");
    std::ostringstream err3;
    // VexoCuaFail is for messages without a code: it puts the program's name in front and returns
    // the status it was given.
    EXPECT_EQ(VexoCuaFail(err3, VEXOCUA_EXIT_USAGE, "bad"), VEXOCUA_EXIT_USAGE);
    EXPECT_EQ(err3.str(), "vexocua: bad\n");
}

TEST(VexoCuaStatus, LibraryErrorRecordIsReadAndCleared) {
    // A FALSE without a record of its own must not be blamed on an older failure.
    VexoCuaClearLibraryError();
    // Starts as true so that the false below can only come from the call.
    bool bRecorded = true;
    VexoCuaLastLibraryError(&bRecorded);
    EXPECT_FALSE(bRecorded);
    // The record is set through an object but read and cleared by free functions, so it is shared
    // state and not part of the object. Any class derived from CCommBaseClass will do to set it.
    class CAny : public CCommBaseClass {
    } any;
    any.SetCommErrorInfo("m", "f", 1, "ログインされていません。", "EVX110");
    const CVexoCuaError error = VexoCuaLastLibraryError(&bRecorded);
    EXPECT_TRUE(bRecorded);
    EXPECT_EQ(error.m_strCode, "EVX110");
    EXPECT_EQ(error.m_strMessage, "ログインされていません。");
    // The record holds no exit status; it is derived from the code, as in the table of the first
    // test.
    EXPECT_EQ(error.m_nExit, VEXOCUA_EXIT_NOT_LOGGED_IN);
    // A null code must read back as an empty string, and the code of the previous record must not
    // show through.
    any.SetCommErrorInfo("m", "f", 1, "x", nullptr);
    EXPECT_EQ(VexoCuaLastLibraryError().m_strCode, "");
    // Leaves no record behind for whichever test runs next in this process.
    VexoCuaClearLibraryError();
}

TEST(VexoCuaHolderReply, OutcomesSurviveTheControlSocketLine) {
    // The last case has a tab and a newline in its message. The newline would end the reply line
    // early, and the tab is also what separates the fields.
    const CVexoCuaError cases[] = {
        {"", "", VEXOCUA_EXIT_OK},
        {"EVX124", "インターネットへの接続に失敗しました。", VEXOCUA_EXIT_UNREACHABLE},
        {"", "no code", VEXOCUA_EXIT_REFUSED},
        {"EVX1", "tab\tand\nline", VEXOCUA_EXIT_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_strMessage);
        const std::string strLine = VexoCuaReplyFor(c);
        EXPECT_EQ(strLine.find('\n'), std::string::npos);
        const CVexoCuaError back = VexoCuaErrorFromReply(strLine);
        EXPECT_EQ(back.m_nExit, c.m_nExit);
        // For a success only the status counts, so code and message are not compared.
        if (c.m_nExit != VEXOCUA_EXIT_OK) {
            EXPECT_EQ(back.m_strCode, c.m_strCode);
            // Only the length is compared, because control characters may come back as others.
            // "tab\tand\nline" must still have 12 bytes, so each is replaced one for one and not
            // dropped or written as a longer escape.
            EXPECT_EQ(back.m_strMessage.size(), c.m_strMessage.size());
        }
    }
    // A garbled answer is a failure, never a success.
    for (const char* lpBad : {"", "okay", "error x", "error 0\ta\tb", "error 300\ta\tb"}) {
        // Among these, "error 0" contradicts itself, as 0 means success, and 300 lies outside the
        // range 0 to 255 of an exit status: cut to eight bits it would become 44.
        SCOPED_TRACE(lpBad);
        EXPECT_NE(VexoCuaErrorFromReply(lpBad).m_nExit, VEXOCUA_EXIT_OK);
    }
}

// Gives the JSON and the table test the same records. The password is a marker text that both
// search for in their whole output, so a leak is found under whatever key or column it appears.
CVexoCUAUserWithLoginState MakeUser(const char* lpName, const char* lpDisplay, BOOL bLoggedIn) {
    CVexoCUAUserWithLoginState user;
    user.UserKeyName = CString("key-") + lpName;
    user.UserName = lpName;
    user.UserDisplayName = lpDisplay;
    user.Password = "must-not-show";
    user.UserAuthorityType = CUA_USERAUTORITY_ADMINISTRATOR;
    user.LoginState = bLoggedIn;
    if (bLoggedIn) {
        user.LoginDate = COleDateTime(2026, 12, 22, 15, 46, 16);
    } else {
        // Null is a state of the date and not a value: it has to come out as a JSON null and as a
        // blank table cell, never as a date.
        user.LoginDate.SetStatus(COleDateTime::null);
    }
    return user;
}

TEST(VexoCuaFormat, UsersWithLoginStateAsJsonParseBack) {
    std::ostringstream out;
    VexoCuaPrintUsersWithLoginState(
        out, true, {MakeUser("alice", "山田 花子", TRUE), MakeUser("bob", "Bob", FALSE)});
    // The text is parsed rather than compared, so indentation and the order of keys may change
    // without breaking the test.
    const nlohmann::json doc = nlohmann::json::parse(out.str());
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0]["UserName"], "alice");
    EXPECT_EQ(doc[0]["UserDisplayName"], "山田 花子");
    EXPECT_EQ(doc[0]["UserAuthorityType"], "administrator");
    EXPECT_EQ(doc[0]["LoginState"], true);
    EXPECT_EQ(doc[0]["LoginDate"], "2026-12-22 15:46:16");
    // MakeUser does not touch this flag, so the expected true is what a fresh record gives.
    EXPECT_EQ(doc[0]["AllowVantelAccountLoginFlag"], true);
    EXPECT_TRUE(doc[1]["LoginDate"].is_null());
    EXPECT_EQ(out.str().find("must-not-show"), std::string::npos);
    EXPECT_FALSE(doc[0].contains("Password"));
}

TEST(VexoCuaFormat, UsersWithLoginStateAsTable) {
    std::ostringstream out;
    VexoCuaPrintUsersWithLoginState(
        out, false, {MakeUser("alice", "山田 花子", TRUE), MakeUser("bob", "Bob", FALSE)});
    // Columns are two spaces apart and as wide as their widest cell, measured in screen columns.
    // The Japanese name has four double-width characters and a space, so 9 columns; DISPLAY NAME
    // needs 12, which leaves 3 + 2 = 5 spaces before the next cell. Padding by UTF-8 bytes would
    // count 13 and shift the row.
    EXPECT_EQ(out.str(),
              "NAME   DISPLAY NAME  AUTHORITY      LOGGED IN  LOGIN DATE           LOCKED\n"
              "alice  山田 花子     administrator  yes        2026-12-22 15:46:16  no\n"
              "bob    Bob           administrator  no                              no\n");
    EXPECT_EQ(out.str().find("must-not-show"), std::string::npos);
}

TEST(VexoCuaFormat, EmptyListsStillGiveAHeaderAndAnArray) {
    std::ostringstream table, json;
    VexoCuaPrintUsers(table, false, {});
    VexoCuaPrintUsers(json, true, {});
    // Without rows each column is just as wide as its heading. Scripts get an empty array, not
    // null or empty output, so they can loop over it without a special case.
    EXPECT_EQ(table.str(), "NAME  DISPLAY NAME  AUTHORITY  DATA ACCESS  E-MAIL  LOCKED  KEY\n");
    EXPECT_EQ(nlohmann::json::parse(json.str()), nlohmann::json::array());
}

TEST(VexoCuaFormat, WorkgroupsWithMembersAndServicesAsJson) {
    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> rcGroups;
    CVexoCUAWorkgroupWithUsers wg;
    wg.WorkgroupKeyName = "wk";
    wg.WorkgroupName = "sales";
    wg.WorkgroupDisplayName = "営業";
    CVexoCUAUser member;
    member.UserName = "alice";
    // The member goes into the group before the group goes into the list, so the record is
    // complete when it is added.
    wg.Users.Add(member);
    rcGroups.Add(wg);
    std::ostringstream out;
    VexoCuaPrintWorkgroupsWithUsers(out, true, rcGroups);
    const nlohmann::json doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc[0]["WorkgroupDisplayName"], "営業");
    EXPECT_EQ(doc[0]["Users"][0]["UserName"], "alice");

    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> rcServices;
    // UgsAuthorityType is not set anywhere in this test; a new record with these lists is expected
    // to print as 3, "listed".
    CVexoCUAUserGrantService service;
    service.ServiceKeyName = "app.ledger";
    service.UserAuthorityTypeList.Add(CUA_USERAUTORITY_INTERMEDIATE);
    service.WorkgroupKeyNameList.Add("wk");
    rcServices.Add(service);
    std::ostringstream out2;
    VexoCuaPrintServices(out2, true, rcServices);
    const nlohmann::json doc2 = nlohmann::json::parse(out2.str());
    // The number for scripts, and the word beside it.
    EXPECT_EQ(doc2[0]["UgsAuthorityType"], 3);
    EXPECT_EQ(doc2[0]["UgsAuthorityTypeName"], "listed");
    EXPECT_EQ(doc2[0]["UserAuthorityTypeList"], nlohmann::json::array({"intermediate"}));
    EXPECT_EQ(doc2[0]["WorkgroupKeyNameList"], nlohmann::json::array({"wk"}));
    std::ostringstream table;
    VexoCuaPrintServices(table, false, rcServices);
    // The longest cell sets the width here too: "intermediate" has 12 characters against 11 in its
    // heading. The empty USERS cell at the end of the row adds no trailing spaces.
    EXPECT_EQ(table.str(),
              "SERVICE     SETTING  AUTHORITIES   WORKGROUPS  USERS\n"
              "app.ledger  listed   intermediate  wk\n");
}

TEST(VexoCuaFormat, HistoryNamesTheOperations) {
    CVexoCUALoginHistoryInfo login, logout;
    login.OperationDate = COleDateTime(2026, 12, 22, 9, 0, 0);
    login.UserName = "alice";
    login.OperationType = CUA_OPERATION_TYPE1;
    // Copying the login leaves the operation type as the only difference, so the two words can
    // come from nothing else.
    logout = login;
    logout.OperationType = CUA_OPERATION_TYPE2;
    std::ostringstream out;
    VexoCuaPrintHistory(out, true, {login, logout});
    const nlohmann::json doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc[0]["OperationType"], "login");
    EXPECT_EQ(doc[1]["OperationType"], "logout");
    EXPECT_EQ(doc[0]["OperationDate"], "2026-12-22 09:00:00");
}

// A zero switches a rule off; the table says so rather than show a limit of 0.
TEST(VexoCuaFormat, PolicyZerosReadAsOff) {
    CVexoCuaPolicy policy;
    // The only rule given a value. The "off" texts below rely on the other fields of a new policy
    // being zero.
    policy.m_nHistory = 3;
    std::ostringstream out;
    VexoCuaPrintPolicy(out, false, policy);
    EXPECT_NE(out.str().find("Password history:           3\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("0 (off: passwords do not expire)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("0 (off: wrong passwords never lock the account)"), std::string::npos)
        << out.str();
}

TEST(VexoCuaFormat, PolicyAndSsoAsJson) {
    CVexoCuaPolicy policy;
    policy.m_nHistory = 5;
    // The field is set as a number but must appear as a JSON boolean. The comparison is strict,
    // because in this JSON library the number 1 does not equal true.
    policy.m_bNotify = 1;
    policy.m_strEmail1 = "sec@example.com";
    std::ostringstream out;
    VexoCuaPrintPolicy(out, true, policy);
    const nlohmann::json doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["PasswordHistoryCount"], 5);
    EXPECT_EQ(doc["NewDeviceNotification"], true);
    EXPECT_EQ(doc["NewDeviceNotificationEmail1"], "sec@example.com");
    CVexoCUAIdpData sso;
    sso.UseSSO = 5;  // any non-zero value is on
    std::ostringstream out2;
    VexoCuaPrintSso(out2, true, sso);
    // The 5 must be reduced to true and not passed through, for the same reason.
    EXPECT_EQ(nlohmann::json::parse(out2.str())["UseSSO"], true);
}

}  // namespace
