// The operator's commands (show-config, status, list-groups, list-sessions,
// end-session) against a real store, and the settings they print kept in
// step with what the configuration file accepts and the sample shows.
#include "Settings.h"
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vexoauthd::test {
namespace {

// Takes its list by value, so the caller's order is untouched. Duplicates stay in, so comparing
// two sorted lists also fails when a key occurs twice on one side only.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Keeps the key of each pair that Describe returns and drops the value, so the result can be
// compared with Keys().
std::vector<std::string> DescribedKeys(const CServiceSettings& s) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.Describe()) keys.push_back(key);
    return keys;
}

TEST(VexoAuthdOperator, ShowConfigPrintsEverySettingTheFileAccepts) {
    CServiceSettings defaults;
    // Compared both ways: a key the file accepts but Describe omits fails here, and so does one
    // that is printed but not accepted.
    EXPECT_EQ(Sorted(CServiceSettings::Keys()), Sorted(DescribedKeys(defaults)));

    // What show-config prints reads back as the same settings.
    std::string dir = testing::TempDir() + "/operator-describe";
    std::filesystem::create_directories(dir);
    CServiceSettings changed;
    changed.m_nSessionIdleTimeoutSeconds = 600;
    changed.m_strEntityId = "urn:example:sp";
    {
        // The inner scope closes the stream, which flushes the file before Load reads it.
        std::ofstream out(dir + "/c.conf");
        for (const auto& [key, value] : changed.Describe()) out << key << " = " << value << "\n";
    }
    CServiceSettings loaded;
    std::string error;
    ASSERT_TRUE(loaded.Load(dir + "/c.conf", error)) << error;
    // Equality is judged on the printed key and value pairs, so a field that Describe leaves out
    // would not be noticed by this line.
    EXPECT_EQ(changed.Describe(), loaded.Describe());
}

TEST(VexoAuthdOperator, TheSampleConfigurationShowsEverySettingAndParses) {
    std::ifstream in(std::string(VEXOCUA_SOURCE_DIR) + "/packaging/vexo-authd.conf");
    ASSERT_TRUE(in);
    std::string dir = testing::TempDir() + "/operator-sample";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/sample.conf");
    std::vector<std::string> keys;
    // A setting at its default is commented out; the ones the package runs
    // with (store, address, certificate) are set.
    const std::regex setting(R"(^#?([a-z][a-z0-9_]*) =(.*)$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // The pattern allows no space between # and the key, so prose comments starting with "# "
        // are skipped along with blank lines.
        if (!std::regex_match(line, m, setting)) continue;
        keys.push_back(m[1]);
        // A commented-out setting is written without its #, so Load has to parse the defaults
        // shown in the sample too: "#some_key = 5" is collected as some_key and written as
        // "some_key = 5".
        out << (line[0] == '#' ? line.substr(1) : line) << "\n";
    }
    // Closed by hand because the stream lives to the end of the test, while Load below needs the
    // whole file on disk.
    out.close();
    EXPECT_EQ(Sorted(CServiceSettings::Keys()), Sorted(keys));
    CServiceSettings s;
    std::string error;
    EXPECT_TRUE(s.Load(dir + "/sample.conf", error)) << error;
}

TEST(VexoAuthdOperator, CommandsShowAndEndTheLiveSessions) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("alice", "Alice-Secret-1");
    std::string token = d.Token("alice", "Alice-Secret-1", kGroup, "ALICE-PC");

    std::string out;
    ASSERT_EQ(0, d.Command({"status", "--json"}, &out)) << out;
    json status = json::parse(out);
    EXPECT_EQ(1, status["groups"]);
    // The one live session is alice's, from the Token call above.
    EXPECT_EQ(1, status["live_sessions"]);
    EXPECT_EQ(false, status["maintenance"]);
    EXPECT_GE(status["schema_version"].get<int>(), 1);

    ASSERT_EQ(0, d.Command({"list-groups", "--json"}, &out)) << out;
    json groups = json::parse(out);
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ(kGroup, groups[0]["name"]);
    EXPECT_EQ(1, groups[0]["live_sessions"]);

    ASSERT_EQ(0, d.Command({"list-sessions", "--group", kGroup, "--json"}, &out)) << out;
    json sessions = json::parse(out);
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ("alice", sessions[0]["user"]);
    EXPECT_EQ("ALICE-PC", sessions[0]["computer"]);
    EXPECT_EQ("password", sessions[0]["kind"]);
    // The table form shows the same session; neither shows the token.
    ASSERT_EQ(0, d.Command({"list-sessions"}, &out));
    EXPECT_NE(std::string::npos, out.find("ALICE-PC"));
    EXPECT_EQ(std::string::npos, out.find(token));

    // The id comes as a JSON number and goes back as text, since command arguments are strings.
    std::string id = std::to_string(sessions[0]["id"].get<int64_t>());
    ASSERT_EQ(0, d.Command({"end-session", "--id", id}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("ended session " + id + " of alice"));
    // The command ends the session for the running service as well: the token obtained before it
    // is refused on its next call.
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), token).Code());
    ASSERT_EQ(0, d.Command({"list-sessions", "--json"}, &out));
    EXPECT_TRUE(json::parse(out).empty());

    // The group's administrator sees the logout in the history.
    json filter = {{"DateStart", "2000-01-01T00:00:00Z"},
                   {"DateEnd", "2100-01-01T00:00:00Z"},
                   {"AccountType", 0},
                   {"UserKeyName", nullptr}};
    CAnswer h = d.Call("GetLoginHistoryList", filter, d.AdminToken());
    std::string history = h.m_body.dump();
    // Searches the serialized body, which dump() writes without spaces, so the text has none after
    // the colon.
    EXPECT_NE(std::string::npos, history.find("\"OperationType\":1")) << history;
}

TEST(VexoAuthdOperator, EndSessionOfAUserAndItsErrors) {
    CAuthd d;
    ASSERT_TRUE(d.Started());
    d.AddUser("bob", "Bob-Secret-11");
    // Two logins of one user from different computers give two sessions, and end-session by user
    // must end both.
    std::string t1 = d.Token("bob", "Bob-Secret-11", kGroup, "PC-A");
    std::string t2 = d.Token("bob", "Bob-Secret-11", kGroup, "PC-B");
    std::string out;
    ASSERT_EQ(0, d.Command({"end-session", "--group", kGroup, "--user", "bob", "--json"}, &out));
    EXPECT_EQ(2u, json::parse(out)["ended"].size());
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), t1).Code());
    EXPECT_EQ("EOWCC_NOT_LOGIN", d.Call("CheckLogin", json::object(), t2).Code());

    struct {
        std::vector<std::string> args;
        const char* lpMessage;
    } cases[] = {
        {{"end-session"}, "give --id N, or --group G and --user U"},
        {{"end-session", "--id", "1", "--group", kGroup, "--user", "bob"}, "give --id N"},
        {{"end-session", "--id", "999999"}, "no such session: 999999"},
        {{"end-session", "--group", kGroup, "--user", "nobody"}, "no such group or user"},
        {{"list-sessions", "--group", "no-such-group"}, "no such group: no-such-group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // Each of these errors exits with 2, and the message is looked for as a substring, so
        // "give --id N" is enough for the row that passes both selectors.
        EXPECT_EQ(2, d.Command(c.args));
        std::ifstream in(d.Dir() + "/command.err");
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, err.find(c.lpMessage)) << err;
    }
}

}  // namespace
}  // namespace vexoauthd::test
