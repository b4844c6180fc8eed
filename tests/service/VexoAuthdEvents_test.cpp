// Security events: each kind produced once by a running vexo-authd and read
// back with `vexo-authd events`; no secret in any event or log line.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace vexoauthd::test {
namespace {

// Despite its name, kFrankPassword is the password of all the users added in the first test.
// kGuess has to differ from it, because the login failures come from using kGuess. All three
// values are also searched for in the log and the event lists, so they must be strings that would
// not turn up there by chance.
const char* const kFrankPassword = "Frank-Pass-1";
const char* const kGuess = "Guess-Pass-9";
const char* const kGivenPassword = "Given-Pass-7";

// Takes one JSON document per line. json::parse throws on a blank or broken line, which fails the
// test. Empty text gives an empty vector, as the filter case that starts in 2100 needs.
std::vector<json> JsonLines(const std::string& lpText) {
    std::vector<json> rc;
    std::istringstream in(lpText);
    std::string line;
    while (std::getline(in, line)) rc.push_back(json::parse(line));
    return rc;
}

// The one event of a kind (and of a user, when given).
json Only(const std::vector<json>& events, const std::string& lpKind,
          const std::string& lpUser = "") {
    // Stays null when nothing matches and holds the last match when several do. In both cases the
    // count below reports the failure. Indexing a null, non-const json gives another null, so the
    // callers' comparisons fail without throwing.
    json found;
    int n = 0;
    for (const auto& e : events)
        if (e["kind"] == lpKind && (lpUser.empty() || e["user"] == lpUser)) {
            found = e;
            ++n;
        }
    EXPECT_EQ(1, n) << lpKind;
    return found;
}

TEST(VexoAuthdEvents, EveryKindIsRecordedOnceAndNoSecretIsWritten) {
    // The limits are as small as they can be so that the sleeps below stay short. With an account
    // limit of 1 the first failure goes unthrottled and the second starts a delay. First and
    // maximum delay are equal, so that delay is 1 second.
    CAuthd d(
        "session_idle_timeout_seconds = 2\n"
        "throttle_account_limit = 1\n"
        "throttle_first_delay_seconds = 1\n"
        "throttle_max_delay_seconds = 1\n");
    ASSERT_TRUE(d.Started());
    for (const char* u : {"frank", "gina", "hank", "ivy", "tim"}) d.AddUser(u, kFrankPassword);
    std::set<std::string> secrets = {kAdminPassword, kFrankPassword, kGuess, kGivenPassword};
    // Adds the values made at run time to the fixed passwords: session tokens and keys. An answer
    // need not carry all three fields, hence the check before reading.
    auto remember = [&](const CAnswer& a) {
        for (const char* k : {"SessionToken", "EncryptionKey", "ProductEncryptionKey"})
            if (a.m_body.contains(k)) secrets.insert(a.m_body[k].get<std::string>());
    };

    // A session time-out: tim idles past the limit.
    CAnswer tim = d.Login("tim", kFrankPassword);
    remember(tim);
    // 300 ms past the 2 second idle limit. Tim does not log out, so the refused call must leave a
    // time-out with the reason "idle".
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ("EOWCC_NOT_LOGIN",
              d.Call("GetUserList", json::object(), tim.m_body["SessionToken"]).Code());

    // A failed login, then throttling that starts and ends with a success.
    EXPECT_EQ("", d.LoginFrom("127.0.0.2", "frank", kGuess).m_strRetryAfter);
    // The second failure is over the limit of 1, so its answer carries the delay; the first one's
    // was empty.
    EXPECT_EQ("1", d.LoginFrom("127.0.0.2", "frank", kGuess).m_strRetryAfter);
    // Lets the 1 second delay run out. A correct password sent earlier would still meet the
    // throttle, and the success that ends it would be missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    remember(d.LoginFrom("127.0.0.2", "frank", kFrankPassword));

    // The administrator logs in after the sleeps. A session opened before the first one would pass
    // the 2 second idle limit, as tim's does, and the calls below would be refused.
    CAnswer admin = d.Login(kAdmin, kAdminPassword);
    remember(admin);
    std::string token = admin.m_body["SessionToken"];
    // A lock-out by the group's policy: two wrong entries.
    ASSERT_EQ(200, d.Call("SetPasswordPolicy",
                          {{"PasswordHistoryCount", 0},
                           {"PasswordExpiryMonth", 0},
                           {"AccountLockInputErrorCount", 2},
                           {"NewDeviceNotification", false}},
                          token)
                       .m_nStatus);
    // Gina's failures come from another address than frank's, so the two users' failures do not
    // add up in one address's count.
    d.LoginFrom("127.0.0.3", "gina", kGuess);
    d.LoginFrom("127.0.0.3", "gina", kGuess);
    // A forced logout and a password set by the administrator.
    remember(d.Login("hank", kFrankPassword));
    ASSERT_EQ(200, d.Call("LogoutByForce", {{"UserName", "hank"}}, token).m_nStatus);
    ASSERT_EQ(200, d.Call("SetPassword",
                          {{"LoginUser", false},
                           {"UserName", "ivy"},
                           {"OldPassword", ""},
                           {"NewPassword", kGivenPassword}},
                          token)
                       .m_nStatus);

    std::string text, jsonText;
    // The same events are read in both output forms: the JSON lines feed the checks, while the
    // plain text is kept for the search for secrets.
    ASSERT_EQ(0, d.Command({"events"}, &text));
    ASSERT_EQ(0, d.Command({"events", "--json"}, &jsonText));
    std::vector<json> events = JsonLines(jsonText);

    json timeout = Only(events, "session_timeout");
    EXPECT_EQ("tim", timeout["user"]);
    EXPECT_EQ("idle", timeout["reason"]);
    EXPECT_EQ("127.0.0.1", timeout["address"]);

    int frankFailures = 0;
    // Frank has two failures, so Only() does not fit and they are counted here. The guess answered
    // with a Retry-After must be recorded just like the first.
    for (const auto& e : events)
        if (e["kind"] == "login_failed" && e["user"] == "frank") {
            ++frankFailures;
            EXPECT_EQ(kGroup, e["group"]);
            EXPECT_EQ("127.0.0.2", e["address"]);
            EXPECT_EQ("EOWCC_INVALID_PASSWORD", e["reason"]);
            EXPECT_EQ("wrong_password", e["detail"]);
        }
    EXPECT_EQ(2, frankFailures);
    // gina's two failures start a throttle of her own.
    json started = Only(events, "throttle_started", "frank");
    EXPECT_EQ("account", started["reason"]);
    // No user is needed here: frank alone logs in successfully after a throttle, while gina's
    // stays unfinished.
    json ended = Only(events, "throttle_ended");
    EXPECT_EQ("frank", ended["user"]);
    EXPECT_EQ("success", ended["reason"]);

    json locked = Only(events, "account_locked");
    EXPECT_EQ("gina", locked["user"]);
    EXPECT_EQ("failed_logins", locked["reason"]);
    json forced = Only(events, "forced_logout");
    EXPECT_EQ("hank", forced["user"]);
    EXPECT_EQ(kAdmin, forced["actor"]);

    // The forced logout has a kind of its own, which leaves two administrator's changes, listed in
    // the order they were made. The size is asserted first because the checks index the vector.
    std::vector<json> changes;
    for (const auto& e : events)
        if (e["kind"] == "admin_change") changes.push_back(e);
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ("SetPasswordPolicy", changes[0]["reason"]);
    EXPECT_NE(std::string::npos,
              changes[0]["detail"].get<std::string>().find("AccountLockInputErrorCount=2"));
    EXPECT_EQ("SetPassword", changes[1]["reason"]);
    EXPECT_EQ("ivy", changes[1]["user"]);
    EXPECT_EQ(kAdmin, changes[1]["actor"]);
    // For a password the detail names the changed fields without their values, unlike the policy
    // change above, which shows "AccountLockInputErrorCount=2".
    EXPECT_EQ("PasswordChangeRequestFlag,Password", changes[1]["detail"]);

    // The log has one line per event, with the group and the user.
    std::string log = d.ServerLog();
    EXPECT_NE(std::string::npos,
              log.find("event=login_failed group=\"Tenant A\" user=\"frank\" "
                       "address=\"127.0.0.2\" reason=\"EOWCC_INVALID_PASSWORD\""))
        << log;
    EXPECT_NE(std::string::npos, log.find("event=session_timeout")) << log;
    for (const auto& s : secrets) {
        SCOPED_TRACE(s);
        EXPECT_EQ(std::string::npos, log.find(s));
        EXPECT_EQ(std::string::npos, text.find(s));
        EXPECT_EQ(std::string::npos, jsonText.find(s));
    }
    // The library's login history keeps its two kinds only.
    CAnswer h = d.Call("GetLoginHistoryList",
                       {{"DateStart", "2000-01-01T00:00:00Z"},
                        {"DateEnd", "2100-01-01T00:00:00Z"},
                        {"AccountType", 0}},
                       token);
    ASSERT_EQ(200, h.m_nStatus);
    for (const auto& e : h.m_body["LoginHistoryList"])
        EXPECT_TRUE(e["OperationType"] == 0 || e["OperationType"] == 1) << e.dump();
}

TEST(VexoAuthdEvents, TheListIsFiltered) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    // Two failed logins in different groups and one added workgroup make three events. The
    // unfiltered case expects exactly those, so adding the group and the user and the
    // administrator's login must not show up in the list.
    d.AddGroup("Tenant B", "boss", "B0ss-Secret!");
    // An account of the group: an unknown name is kept only as a hash.
    d.AddUser("alice", kFrankPassword);
    d.Login("alice", kGuess);
    d.Login("boss", kGuess, "Tenant B");
    std::string token = d.AdminToken();
    ASSERT_EQ(200,
              d.Call("AddWorkgroup", {{"WorkgroupName", "wg"}, {"WorkgroupDisplayName", ""}}, token)
                  .m_nStatus);
    // "tenant b" and "ALICE" differ in case from the stored names, so these filters must ignore
    // case. A start time may be an age such as 1h or a full date, and one in the future gives an
    // empty list with exit code 0.
    struct {
        std::vector<std::string> filter;
        std::vector<std::string> kinds;
    } cases[] = {
        {{}, {"login_failed", "login_failed", "admin_change"}},
        {{"--kind", "admin_change"}, {"admin_change"}},
        {{"--group", "tenant b"}, {"login_failed"}},
        {{"--user", "ALICE"}, {"login_failed"}},
        {{"--since", "1h"}, {"login_failed", "login_failed", "admin_change"}},
        {{"--since", "2100-01-01T00:00:00Z"}, {}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& f : c.filter) trace += f + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = {"events", "--json"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        std::string out;
        ASSERT_EQ(0, d.Command(args, &out));
        std::vector<std::string> kinds;
        for (const auto& e : JsonLines(out)) kinds.push_back(e["kind"]);
        EXPECT_EQ(c.kinds, kinds);
    }
    // An unreadable time is a usage error. "login" is only the beginning of a kind's name and must
    // be refused, not answered with an empty list.
    EXPECT_EQ(2, d.Command({"events", "--since", "yesterday"}));
    EXPECT_NE(0, d.Command({"events", "--kind", "login"}));
}

// An administrator's change and its event are one transaction: when the
// event cannot be stored, the change is not kept either (and the answer says
// so), and no event ever tells of a change that was rolled back.
TEST(VexoAuthdEvents, AChangeAndItsEventCommitTogether) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("frank", kFrankPassword);
    const std::string admin = d.AdminToken();
    // Sends back the user as the service lists it with just the display name changed, so the
    // request asks for a single change.
    auto rename = [&](const std::string& lpDisplay) {
        json u = UserObjectFrom(
            FindByName(d.Call("GetUserList", json::object(), admin).m_body["UserList"], "frank"));
        u["UserDisplayName"] = lpDisplay;
        return d.Call("UpdateUserInfoWithDetail",
                      {{"OldUserName", "frank"},
                       {"OldPassword", nullptr},
                       {"User", u},
                       {"UserKeyNameUpdateFlag", false},
                       {"UserDetail", nullptr}},
                      admin);
    };
    auto display = [&] {
        return FindByName(d.Call("GetUserList", json::object(), admin).m_body["UserList"],
                          "frank")["UserDisplayName"];
    };
    // Compared with an earlier count, not with zero, so events left by the setup do not matter.
    auto changes = [&] {
        std::string out;
        EXPECT_EQ(0, d.Command({"events", "--json", "--kind", "admin_change"}, &out));
        return JsonLines(out).size();
    };
    const size_t before = changes();
    // The trigger makes each insert into security_events fail inside the service's own
    // transaction, while other tables stay writable. A change committed apart from its event would
    // therefore survive and show up in display().
    ASSERT_EQ("", d.ExecSql(d.OnPostgres()
                                ? "CREATE FUNCTION no_events() RETURNS trigger LANGUAGE plpgsql "
                                  "AS $$ BEGIN RAISE EXCEPTION 'no events'; END $$; "
                                  "CREATE TRIGGER no_events BEFORE INSERT ON security_events "
                                  "FOR EACH ROW EXECUTE FUNCTION no_events()"
                                : "CREATE TRIGGER no_events BEFORE INSERT ON security_events "
                                  "BEGIN SELECT RAISE(ABORT, 'no events'); END"));
    CAnswer refused = rename("Frank Unkept");
    EXPECT_EQ(500, refused.m_nStatus) << refused.m_body.dump();
    EXPECT_EQ("", display());
    // PostgreSQL needs the table's name to drop a trigger; SQLite does not take one.
    ASSERT_EQ("", d.ExecSql("DROP TRIGGER no_events" +
                            std::string(d.OnPostgres() ? " ON security_events" : "")));
    EXPECT_EQ(before, changes());
    // The same kind of request goes through once the trigger is gone, which shows that the trigger
    // alone caused the refusal.
    ASSERT_EQ(200, rename("Frank Kept").m_nStatus);
    EXPECT_EQ("Frank Kept", display());
    EXPECT_EQ(before + 1, changes());
}

}  // namespace
}  // namespace vexoauthd::test
