// No request can make the service hold much more than its answer: names in a
// request are taken once each, and an answer past its bound is refused before
// it is built. The service's peak memory for the big requests goes to the
// test's log.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

namespace vexoauthd::test {
namespace {

const char* const kPassword = "Bound-Pass-1";
const char* const kWorkgroup = "sales-4";  // 10 bytes a repeat in the list, as typed

// The service's peak resident memory (VmHWM) in KiB, 0 when unknown.
long PeakRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Starts the peak over from the memory in use now.
void ResetPeakRss(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

class VexoAuthdBounds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        m_strAdmin = m_d.AdminToken();
        ASSERT_EQ(
            200, m_d.Call("AddWorkgroup",
                          {{"WorkgroupName", kWorkgroup}, {"WorkgroupDisplayName", ""}}, m_strAdmin)
                     .m_nStatus);
        for (int i = 1; i <= 4; ++i) {
            std::string name = "member" + std::to_string(i);
            m_d.AddUser(name, kPassword);
            ASSERT_EQ(200, m_d.Call("AddWorkgroupUser",
                                    {{"WorkgroupName", kWorkgroup}, {"UserName", name}}, m_strAdmin)
                               .m_nStatus);
        }
    }
    json Repeated(const std::string& lpName, size_t n) {
        json list = json::array();
        for (size_t i = 0; i < n; ++i) list.push_back(lpName);
        return list;
    }
    // Runs fn and logs the service's peak memory while it ran.
    long Measured(const char* lpWhat, const std::function<void()>& fn) {
        ResetPeakRss(m_d.Pid());
        long before = PeakRssKiB(m_d.Pid());
        fn();
        long peak = PeakRssKiB(m_d.Pid());
        std::cout << "[ peak RSS ] " << lpWhat << ": " << peak / 1024 << " MiB (" << before / 1024
                  << " MiB before)" << std::endl;
        RecordProperty(std::string("peak_rss_kib ") + lpWhat, std::to_string(peak));
        return peak;
    }

    // The lists grow past 1 MiB of request only in the refusal case.
    CAuthd m_d{"max_body_bytes = 4194304\n"};
    std::string m_strAdmin;
};

TEST_F(VexoAuthdBounds, RepeatedNamesAreTakenOnceAndPeakMemoryIsLogged) {
    const json body = {{"WorkgroupNameList", Repeated(kWorkgroup, 100000)}};
    long peakOne = Measured("ExportWorkgroupWithUsers, one name 100,000 times", [&] {
        CAnswer a = m_d.Call("ExportWorkgroupWithUsers", body, m_strAdmin);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump().substr(0, 200);
        ASSERT_EQ(1u, a.m_body["WorkgroupWithUsersList"].size());
        const json& w = a.m_body["WorkgroupWithUsersList"][0];
        EXPECT_EQ(kWorkgroup, w["WorkgroupName"]);
        EXPECT_EQ(4u, w["Users"].size());
        EXPECT_EQ("member1", w["Users"][0]["UserName"]);
    });
    EXPECT_GT(peakOne, 0);

    Measured("ExportWorkgroupWithUsers, four such requests at once", [&] {
        const std::string text = body.dump();
        std::vector<std::thread> threads;
        int statuses[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", m_d.Port());
                c.set_read_timeout(60, 0);
                auto res =
                    c.Post("/v1/ExportWorkgroupWithUsers",
                           {{"Authorization", "Bearer " + m_strAdmin}}, text, "application/json");
                statuses[i] = res ? res->status : 0;
            });
        for (auto& t : threads) t.join();
        for (int s : statuses) EXPECT_EQ(200, s);
    });

    Measured("ExportUserWithDetail, one name 40,000 times", [&] {
        json names = Repeated("member2", 40000);
        names.push_back("MEMBER2");
        names.push_back("member3");
        CAnswer a = m_d.Call("ExportUserWithDetail", {{"UserNameList", names}}, m_strAdmin);
        ASSERT_EQ(200, a.m_nStatus);
        ASSERT_EQ(2u, a.m_body["UserWithDetailList"].size());
        EXPECT_EQ("member2", a.m_body["UserWithDetailList"][0]["UserName"]);
        EXPECT_EQ("member3", a.m_body["UserWithDetailList"][1]["UserName"]);
        EXPECT_EQ(8, a.m_body["UserWithDetailList"][0]["UserType"]);
    });
}

// Past 100,000 entries an answer is refused with the data error, before it
// is looked up or built; within the bound the same request is answered.
TEST_F(VexoAuthdBounds, AnswersPastTheirBoundAreRefusedBeforeAnyWork) {
    json names = json::array();
    for (int i = 0; i <= 100000; ++i) names.push_back("nobody" + std::to_string(i));
    struct {
        const char* op;
        json body;
    } cases[] = {
        // Unknown names all: a lookup would answer EOWCC_USER_NOT_FOUND.
        {"ExportUserWithDetail", {{"UserNameList", names}}},
        {"ExportWorkgroupWithUsers", {{"WorkgroupNameList", names}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        CAnswer a = m_d.Call(c.op, c.body, m_strAdmin);
        EXPECT_EQ(400, a.m_nStatus);
        EXPECT_EQ("EOWCC_INVALID_DATA", a.Code());
    }

    // 100,001 entries of login history in one range of dates, and one more
    // on a day of its own.
    ASSERT_EQ("",
              m_d.ExecSql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE "
                          "x < 100001) INSERT INTO login_history (tenant_id, user_key_name, "
                          "user_name, user_display_name, operation_type, account_type, "
                          "computer_name, ip_address, at) SELECT (SELECT MIN(id) FROM tenants), "
                          "'k', 'u', 'd', 0, 0, 'PC', '127.0.0.1', 946684800 + x FROM n"));
    json filter = {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2000-01-03T00:00:00Z"},
                   {"AccountType", 0},
                   {"UserKeyName", nullptr}};
    EXPECT_EQ("EOWCC_INVALID_DATA", m_d.Call("GetLoginHistoryList", filter, m_strAdmin).Code());
    filter["DateEnd"] = "2000-01-01T01:00:00Z";
    CAnswer narrower = m_d.Call("GetLoginHistoryList", filter, m_strAdmin);
    ASSERT_EQ(200, narrower.m_nStatus);
    EXPECT_EQ(3600u, narrower.m_body["LoginHistoryList"].size());
}

}  // namespace
}  // namespace vexoauthd::test
