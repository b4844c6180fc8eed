// Answers read straight into the client's records, without a JSON document:
// the same records and the same failures as the document readers gave (the
// last occurrence of a field counts; the failure named is the first in the
// order the fields are checked, whatever order the answer has them in).
#include "OccapHttpsRecords.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "OccapHttpsCodec.h"
#include "OccapHttpsTransport.h"

namespace {

COccapHttpReply Reply(long nStatus, const std::string& strBody) {
    COccapHttpReply reply;
    reply.m_nStatus = nStatus;
    reply.m_strBody = strBody;
    return reply;
}

std::string CodeOf(const COccapHttpReply& reply) {
    try {
        occap_wire::ReadWorkgroupList(reply, "GetWorkgroupList");
    } catch (const OccomException& e) {
        return OccapUtf8(e.ErrorCode);
    }
    return "none";
}

TEST(OccapHttpsListReaderTest, EntriesInOrderWithOtherFieldsSkipped) {
    auto list = occap_wire::ReadWorkgroupList(
        Reply(
            200,
            R"({"Before":{"WorkgroupList":[1,{"x":[]}]},"WorkgroupList":[)"
            R"({"WorkgroupKeyName":"K1","Extra":{"a":[1,2,{"b":null}]},"WorkgroupName":"営業",)"
            R"("WorkgroupDisplayName":"営業 部\u0041"},)"
            R"({"WorkgroupDisplayName":"","WorkgroupName":"n2","WorkgroupKeyName":"K2","n":1.5}],)"
            R"("After":true})"),
        "GetWorkgroupList");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(2, list->GetCount());
    OccomString key, name, display;
    list->GetListData(0, key, name, display);
    EXPECT_EQ(u"K1", key.Value());
    EXPECT_EQ(u"営業", name.Value());
    EXPECT_EQ(u"営業 部A", display.Value());
    list->GetListData(1, key, name, display);
    EXPECT_EQ(u"K2", key.Value());
    EXPECT_EQ(u"n2", name.Value());
    EXPECT_EQ(u"", display.Value());

    EXPECT_EQ(
        0, occap_wire::ReadWorkgroupList(Reply(200, R"({"WorkgroupList":[]})"), "Op")->GetCount());
    EXPECT_FALSE(occap_wire::ReadWorkgroupList(Reply(200, R"({"Other":1})"), "Op").has_value());
    EXPECT_FALSE(
        occap_wire::ReadWorkgroupList(Reply(200, R"({"WorkgroupList":null})"), "Op").has_value());
}

TEST(OccapHttpsListReaderTest, MalformedAnswersAndRefusals) {
    const std::string kProtocol = "EOCCOM_NETWORK_PROTOCOL_ERROR";
    const struct {
        long m_nStatus;
        const char* m_lpBody;
        std::string m_strCode;
    } aCases[] = {
        {200, R"({"WorkgroupList":[{"WorkgroupKeyName":"K","WorkgroupName":"N"}]})", kProtocol},
        {200,
         R"({"WorkgroupList":[{"WorkgroupKeyName":1,"WorkgroupName":"N","WorkgroupDisplayName":"D"}]})",
         kProtocol},
        {200,
         R"({"WorkgroupList":[{"WorkgroupKeyName":["K"],"WorkgroupName":"N","WorkgroupDisplayName":"D"}]})",
         kProtocol},
        {200, R"({"WorkgroupList":["K"]})", kProtocol},
        {200, R"({"WorkgroupList":[[]]})", kProtocol},
        {200, R"({"WorkgroupList":{}})", kProtocol},
        {200, R"({"WorkgroupList":"none"})", kProtocol},
        {200, R"([{"WorkgroupList":[]}])", kProtocol},
        {200, R"("text")", kProtocol},
        {200, R"({"WorkgroupList":[)", kProtocol},
        {200, "", kProtocol},
        {200, "{\"WorkgroupList\":[{\"WorkgroupKeyName\":\"\xff\"}]}", kProtocol},
        {403, R"({"code":"EOWCC_NOT_LOGIN","message":"no"})", "EOWCC_NOT_LOGIN"},
        {500, "oops", kProtocol},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.m_lpBody);
        EXPECT_EQ(c.m_strCode, CodeOf(Reply(c.m_nStatus, c.m_lpBody)));
    }
}

// A listed user as the service sends it, with one field replaced (or, with a
// null text, removed; a name it does not have is added).
std::string User(const std::string& strName = "", const char* lpValue = "") {
    const char* const kFields[][2] = {
        {"UserKeyName", "\"k\""},
        {"UserName", "\"u\""},
        {"UserDisplayName", "\"d\""},
        {"UserDisplayNameF", "\"f\""},
        {"EMail", "\"e\""},
        {"UserAuthorityType", "2"},
        {"ExtraInfo1", "\"\""},
        {"ExtraInfo2", "\"\""},
        {"DataAccessAuthority", "1"},
        {"NewDeviceNotificationFlag", "false"},
        {"PasswordChangeRequestFlag", "false"},
        {"AccountLockFlag", "true"},
        {"IdpNameId", "\"\""},
        {"LoginState", "true"},
        {"LoginInfo", "\"i\""},
        {"UserGrantServiceAuthority", "false"},
    };
    std::string s = "{";
    bool bReplaced = false;
    for (const auto& f : kFields) {
        const bool bThis = strName == f[0];
        bReplaced = bReplaced || bThis;
        if (bThis && !lpValue) continue;
        if (s.size() > 1) s += ",";
        s += std::string("\"") + f[0] + "\":" + (bThis ? lpValue : f[1]);
    }
    if (!bReplaced && !strName.empty()) s += ",\"" + strName + "\":" + lpValue;  // an added field
    return s + "}";
}

// What a call made of the answer: "ok ..." or the failure's code and message.
std::string Outcome(const std::function<std::string()>& call) {
    try {
        return "ok " + call();
    } catch (const OccomException& e) {
        return OccapUtf8(e.ErrorCode) + " " + OccapUtf8(e.ErrorMessage);
    }
}

const std::string kNotAgreed =
    "EOCCOM_NETWORK_PROTOCOL_ERROR the service's answer is not as agreed: ";

TEST(OccapAnswerReaderTest, FailuresAreNamedInTheOrderTheFieldsAreChecked) {
    using namespace occap_wire;
    auto users = [](const std::string& strBody) {
        return Outcome([&] {
            auto list = ReadUserList(Reply(200, strBody), "GetUserList");
            if (!list) return std::string("absent");
            std::string s = std::to_string(list->GetCount());
            for (const auto& e : list->Entries())
                s += " " + OccapUtf8(e.UserName) + "/" +
                     (e.AllowVantelAccountLoginFlag.HasValue()
                          ? std::to_string(e.AllowVantelAccountLoginFlag.Value())
                          : "-");
            return s;
        });
    };
    auto policy = [](const std::string& strBody) {
        return Outcome([&] {
            COccapPasswordPolicy p = ReadPasswordPolicy(Reply(200, strBody));
            return std::to_string(p.m_nHistoryCount) + " " + OccapUtf8(p.m_email2);
        });
    };
    auto loginState = [](const std::string& strBody) {
        return Outcome([&] {
            auto list = ReadUserListWithLoginState(Reply(200, strBody));
            return std::to_string(list->GetCount());
        });
    };
    auto grant = [](const std::string& strBody) {
        return Outcome([&] {
            COccapGrantService g = ReadGrantService(Reply(200, strBody));
            return std::to_string(g.m_rcTiers.size()) + " " +
                   std::to_string(g.m_rcWorkgroupKeyNames.size()) + " " +
                   (g.m_users ? std::to_string(g.m_users->size()) : "absent");
        });
    };
    const std::string kPolicyTail =
        R"("PasswordExpiryMonth":3,"AccountLockInputErrorCount":5,"NewDeviceNotification":true,)"
        R"("NewDeviceNotificationEmail1":"a@x")";
    const std::string kGrantHead =
        R"({"UgsAuthorityType":2,"UserAuthorityTypeList":[0,1],"WorkgroupKeyNameList":["w"],)"
        R"("UserKeyNameList":[])";
    const struct {
        std::function<std::string(const std::string&)> m_read;
        std::string m_strBody;
        std::string m_strOutcome;
    } aCases[] = {
        {users, "{\"UserList\":[" + User() + "," + User("UserName", "\"v\"") + "]}",
         "ok 2 u/- v/-"},
        {users, "{\"UserList\":[" + User("AllowVantelAccountLoginFlag", "true") + "]}", "ok 1 u/1"},
        {users, "{\"UserList\":[" + User("AllowVantelAccountLoginFlag", "null") + "]}", "ok 1 u/-"},
        // The last occurrence counts, whatever the earlier ones were.
        {users, "{\"UserList\":[" + User() + "],\"UserList\":null}", "ok absent"},
        {users, "{\"UserList\":7,\"UserList\":[" + User() + "]}", "ok 1 u/-"},
        {users, "{\"UserList\":[" + User() + "],\"UserList\":[]}", "ok 0"},
        {policy,
         R"({"PasswordHistoryCount":"x",)" + kPolicyTail +
             R"(,"NewDeviceNotificationEmail2":"b","PasswordHistoryCount":4})",
         "ok 4 b"},
        {policy,
         R"({"PasswordHistoryCount":4,)" + kPolicyTail +
             R"(,"NewDeviceNotificationEmail2":"b","PasswordHistoryCount":"x"})",
         kNotAgreed + "\"PasswordHistoryCount\" is not an integer"},
        // Two problems: the first field checked is named, not the first in the text.
        {policy,
         R"({"NewDeviceNotificationEmail2":1,)" + kPolicyTail + R"(,"PasswordHistoryCount":[]})",
         kNotAgreed + "\"PasswordHistoryCount\" is not an integer"},
        {policy, R"({"NewDeviceNotificationEmail2":1,)" + kPolicyTail + "}",
         kNotAgreed + "\"PasswordHistoryCount\" is missing"},
        {policy,
         R"({"PasswordHistoryCount":2147483648,)" + kPolicyTail +
             R"(,"NewDeviceNotificationEmail2":""})",
         kNotAgreed + "\"PasswordHistoryCount\" is out of range"},
        {policy,
         R"({"PasswordHistoryCount":-2147483648,)" + kPolicyTail +
             R"(,"NewDeviceNotificationEmail2":""})",
         "ok -2147483648 "},
        {policy,
         R"({"PasswordHistoryCount":1.0,)" + kPolicyTail + R"(,"NewDeviceNotificationEmail2":""})",
         kNotAgreed + "\"PasswordHistoryCount\" is not an integer"},
        // An entry list's problem is its first bad entry's first problem.
        {users,
         "{\"UserList\":[" + User() + "," + User("EMail", "1") + "," +
             User("UserKeyName", nullptr) + "]}",
         kNotAgreed + "\"EMail\" is not a text"},
        {users, "{\"UserList\":[" + User("EMail", "1") + "," + User("UserKeyName", nullptr) + "]}",
         kNotAgreed + "\"EMail\" is not a text"},
        {users, "{\"UserList\":[" + User() + ",\"x\"]}", kNotAgreed + "an object was expected"},
        {users, "{\"UserList\":[[]]}", kNotAgreed + "an object was expected"},
        {users, "{\"UserList\":[" + User("AllowVantelAccountLoginFlag", "0") + "]}",
         kNotAgreed + "\"AllowVantelAccountLoginFlag\" is not a flag"},
        // A field the entry does not keep is checked all the same.
        {loginState, "{\"UserList\":[" + User("NewDeviceNotificationFlag", nullptr) + "]}",
         kNotAgreed + "\"NewDeviceNotificationFlag\" is missing"},
        {loginState, "{\"UserList\":[" + User("LoginDate", "\"2026-01-31T23:05:00Z\"") + "]}",
         "ok 1"},
        {loginState, "{\"UserList\":[" + User("LoginDate", "\"yesterday\"") + "]}",
         kNotAgreed + "\"LoginDate\" is not a date"},
        {grant, kGrantHead + "}", "ok 2 1 absent"},
        {grant, kGrantHead + ",\"UserList\":[" + User() + "]}", "ok 2 1 1"},
        {grant, kGrantHead + ",\"UserList\":[" + User("IdpNameId", "false") + "]}",
         kNotAgreed + "\"IdpNameId\" is not a text"},
        {grant,
         R"({"UserList":[1],"UgsAuthorityType":2,"UserAuthorityTypeList":[0,"1"],)"
         R"("WorkgroupKeyNameList":[2],"UserKeyNameList":[]})",
         kNotAgreed + "a tier is not an integer"},
        {grant,
         R"({"UserList":[1],"UgsAuthorityType":2,"UserAuthorityTypeList":[],)"
         R"("WorkgroupKeyNameList":[2],"UserKeyNameList":[]})",
         kNotAgreed + "\"WorkgroupKeyNameList\" holds a non-text"},
        {grant,
         R"({"UgsAuthorityType":2,"UserAuthorityTypeList":[],"WorkgroupKeyNameList":[],)"
         R"("UserKeyNameList":{}})",
         kNotAgreed + "\"UserKeyNameList\" is not an array"},
        {grant,
         R"({"UgsAuthorityType":2,"UserAuthorityTypeList":[],"WorkgroupKeyNameList":[],)"
         R"("UserKeyNameList":null})",
         kNotAgreed + "\"UserKeyNameList\" is not an array"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.m_strBody);
        EXPECT_EQ(c.m_strOutcome, c.m_read(c.m_strBody));
    }
}

TEST(OccapAnswerReaderTest, RefusalsAndSettingsThatAreNotDelivered) {
    using namespace occap_wire;
    auto check = [](long nStatus, const std::string& strBody) {
        return Outcome([&] {
            OccapCheckServiceReply(Reply(nStatus, strBody), "Op");
            return std::string();
        });
    };
    EXPECT_EQ("EOWCC_X m", check(403, R"({"code":"EOWCC_X","message":"m"})"));
    EXPECT_EQ("EOWCC_X ", check(403, R"({"code":"EOWCC_X","message":3})"));
    EXPECT_EQ("EOWCC_X ", check(403, R"({"message":"m","code":"EOWCC_X","message":null})"));
    EXPECT_EQ(
        "EOCCOM_NETWORK_PROTOCOL_ERROR the service answered Op with HTTP status 403 and no "
        "refusal of its own",
        check(403, R"({"code":"EOWCC_X","code":5})"));
    EXPECT_EQ("ok ", check(200, R"({"code":"EOWCC_X"})"));

    // Without Delivered nothing else is read; with it, the rest is checked.
    auto sso = [](const std::string& strBody) {
        return Outcome([&] {
            COccapSsoSettings s =
                ReadSsoSettings(Reply(200, strBody), "GetSSOSettingsByGroupName", true);
            return std::string(s.m_bDelivered ? "delivered " : "not delivered ") +
                   OccapUtf8(s.m_url);
        });
    };
    EXPECT_EQ("ok not delivered ", sso(R"({"Url":5,"Delivered":false})"));
    EXPECT_EQ(kNotAgreed + "\"Url\" is not a text",
              sso(R"({"Url":5,"Delivered":true,"UseSSO":true,"Issuer":"i","CertKey":"c"})"));
    EXPECT_EQ(kNotAgreed + "\"Delivered\" is missing", sso(R"({"Url":"u"})"));
    EXPECT_EQ("ok delivered u",
              sso(R"({"Url":"u","Delivered":true,"UseSSO":true,"Issuer":"i","CertKey":"c"})"));
}

}  // namespace
