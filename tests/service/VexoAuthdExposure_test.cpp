// What the service gives away to whoever asks or reads its log: group names
// to a guesser, and a password typed into the name field.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexoauthd::test {
namespace {

// GetSSOSettingsByGroupName needs no login; unknown group names count
// against the address as failed logins do.
TEST(VexoAuthdExposure, GroupNameGuessesAreThrottledPerAddress) {
    CAuthd d(
        "throttle_address_limit = 2\n"
        "throttle_first_delay_seconds = 30\n"
        "throttle_max_delay_seconds = 30\n");
    ASSERT_TRUE(d.Started());
    for (const char* guess : {"guess-1", "guess-2"}) {
        CAnswer a = d.CallFrom("127.0.0.2", "GetSSOSettingsByGroupName", {{"GroupName", guess}});
        EXPECT_EQ("EOWCC_GROUP_NOT_FOUND", a.Code());
    }
    CAnswer third =
        d.CallFrom("127.0.0.2", "GetSSOSettingsByGroupName", {{"GroupName", "guess-3"}});
    EXPECT_EQ("EOWCC_GROUP_NOT_FOUND", third.Code());
    EXPECT_FALSE(third.m_strRetryAfter.empty());
    // Now even the real group waits; another address does not.
    CAnswer waiting = d.CallFrom("127.0.0.2", "GetSSOSettingsByGroupName", {{"GroupName", kGroup}});
    EXPECT_EQ("EOWCC_GROUP_NOT_FOUND", waiting.Code());
    EXPECT_FALSE(waiting.m_strRetryAfter.empty());
    EXPECT_EQ(
        200,
        d.CallFrom("127.0.0.3", "GetSSOSettingsByGroupName", {{"GroupName", kGroup}}).m_nStatus);
}

// A failed login keeps the name as typed only when it is an account's.
TEST(VexoAuthdExposure, AnUnknownUserNameIsKeptOnlyAsAKeyedHash) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    const std::string typed = "Typed-Pass-Word-5";
    d.LoginFrom("127.0.0.2", typed, "whatever");
    d.LoginFrom("127.0.0.2", typed, "whatever");
    d.LoginFrom("127.0.0.2", kAdmin, "Wrong-Pass-1");
    std::string text;
    ASSERT_EQ(0, d.Command({"events", "--json", "--kind", "login_failed"}, &text));
    std::istringstream in(text);
    std::vector<std::string> users;
    for (std::string line; std::getline(in, line);) users.push_back(json::parse(line)["user"]);
    ASSERT_EQ(3u, users.size());
    EXPECT_EQ(0u, users[0].rfind("unknown:", 0)) << users[0];
    EXPECT_EQ(20u, users[0].size());
    EXPECT_EQ(users[0], users[1]);  // repeats still show as repeats
    EXPECT_EQ(kAdmin, users[2]);
    EXPECT_EQ(std::string::npos, text.find(typed));
    EXPECT_EQ(std::string::npos, d.ServerLog().find("user=\"" + typed));
}

}  // namespace
}  // namespace vexoauthd::test
