// Workgroup lists read straight from the answer, without a JSON document:
// the same records and the same failures as the document reader gives.
#include "OccapHttpsListReader.h"

#include <string>

#include <gtest/gtest.h>

#include "OccapHttpsCodec.h"

namespace {

COccapHttpReply Reply(long nStatus, const std::string& strBody) {
    COccapHttpReply reply;
    reply.m_nStatus = nStatus;
    reply.m_strBody = strBody;
    return reply;
}

// Reduces a read to one comparable string: the code of the thrown OccomException in UTF-8, or
// "none" when the call returns, whether with a list or without one. An exception of another type
// passes through and fails the test.
std::string CodeOf(const COccapHttpReply& reply) {
    try {
        OccapReadWorkgroupListReply(reply, "GetWorkgroupList");
    } catch (const OccomException& e) {
        return OccapUtf8(e.ErrorCode);
    }
    return "none";
}

TEST(OccapHttpsListReaderTest, EntriesInOrderWithOtherFieldsSkipped) {
    // The decoy list under "Before" holds a number and a nameless object, so taking it for the
    // top-level list would break the checks below. The second entry gives its names in another
    // order, so values must be matched by key and not by position.
    auto list = OccapReadWorkgroupListReply(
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

    // An empty list is still a list, with a count of 0. An absent or null WorkgroupList gives an
    // empty optional instead, so a caller must test for a value before using it.
    EXPECT_EQ(0,
              OccapReadWorkgroupListReply(Reply(200, R"({"WorkgroupList":[]})"), "Op")->GetCount());
    EXPECT_FALSE(OccapReadWorkgroupListReply(Reply(200, R"({"Other":1})"), "Op").has_value());
    EXPECT_FALSE(
        OccapReadWorkgroupListReply(Reply(200, R"({"WorkgroupList":null})"), "Op").has_value());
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
    // The rows with status 200 break the expected shape or the JSON itself. With 403 the code in
    // the answer's body comes through, while the 500 body is not JSON and ends as the protocol
    // error.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.m_lpBody);
        EXPECT_EQ(c.m_strCode, CodeOf(Reply(c.m_nStatus, c.m_lpBody)));
    }
}

}  // namespace
