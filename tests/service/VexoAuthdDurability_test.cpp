// The store keeps every write the service acknowledged through a kill -9: the
// service is killed while several clients write, started again on the same
// store, and the store must pass SQLite's integrity check and hold every write
// that was answered 200. Bounded: a few rounds of well under a second each.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexoauthd::test {
namespace {

std::string IntegrityCheck(const std::string& lpPath) {
    sqlite3* pDb = nullptr;
    std::string strResult = "cannot open";
    if (sqlite3_open_v2(lpPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(pDb, 5000);
        sqlite3_stmt* pStmt = nullptr;
        strResult = "cannot check";
        if (sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pStmt, nullptr) == SQLITE_OK) {
            strResult.clear();
            while (sqlite3_step(pStmt) == SQLITE_ROW) {
                if (!strResult.empty()) strResult += "; ";
                strResult += reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
            }
            sqlite3_finalize(pStmt);
        }
    }
    sqlite3_close(pDb);
    return strResult;
}

std::set<std::string> WorkgroupNames(CAuthd& d, const std::string& lpToken) {
    std::set<std::string> rc;
    CAnswer a = d.Call("GetWorkgroupList", json::object(), lpToken);
    EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
    if (a.m_nStatus == 200)
        for (const json& w : a.m_body["WorkgroupList"]) rc.insert(w["WorkgroupName"]);
    return rc;
}

TEST(VexoAuthdDurability, KillNineDuringConcurrentWritesLosesNoAcknowledgedWrite) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string strToken = d.AdminToken();
    ASSERT_FALSE(strToken.empty());

    const int kRounds = 5;
    const int kWriters = 8;
    std::set<std::string> acknowledged;
    std::mt19937 random(12345);
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        std::mutex mutex;
        std::atomic<int> nAnswered{0};
        std::atomic<bool> bStop{false};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w, nPort = d.Port()] {
                httplib::Client client("127.0.0.1", nPort);
                client.set_read_timeout(10, 0);
                httplib::Headers headers = {{"Authorization", "Bearer " + strToken}};
                for (int n = 0; !bStop && n < 2000; ++n) {
                    const std::string strName = "r" + std::to_string(nRound) + "-w" +
                                                std::to_string(w) + "-" + std::to_string(n);
                    const json body = {{"WorkgroupName", strName}, {"WorkgroupDisplayName", "d"}};
                    auto res =
                        client.Post("/v1/AddWorkgroup", headers, body.dump(), "application/json");
                    if (!res) break;  // the service is gone
                    if (res->status != 200) continue;
                    std::lock_guard<std::mutex> lock(mutex);
                    acknowledged.insert(strName);
                    ++nAnswered;
                }
            });
        }
        // Kill at a moment of the writers' own pace: after some writes, at a
        // random point between two of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const int nKillAfter = 100 + static_cast<int>(random() % 300);
        while (nAnswered < nKillAfter && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        d.Kill();
        bStop = true;
        for (std::thread& t : writers) t.join();
        ASSERT_GE(nAnswered.load(), nKillAfter) << "the writers did not get going";

        ASSERT_TRUE(d.Restart()) << d.ServerLog();
        // A SQLite file's own check; PostgreSQL keeps its consistency itself.
        if (!d.OnPostgres()) {
            EXPECT_EQ("ok", IntegrityCheck(d.StorePath()));
        }
        std::set<std::string> stored = WorkgroupNames(d, strToken);
        std::vector<std::string> lost;
        for (const std::string& s : acknowledged)
            if (!stored.count(s)) lost.push_back(s);
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acknowledged.size()
                                  << " acknowledged writes lost, first " << lost.front();
    }
}

}  // namespace
}  // namespace vexoauthd::test
