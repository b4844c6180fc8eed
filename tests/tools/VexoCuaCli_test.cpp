// The command line: what each command parses into, usage errors, refused
// secrets and the help of every command.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <set>
#include <sstream>

#include "VexoCuaApp.h"
#include "VexoCuaSuggest.h"
#include "VexoCuaStatus.h"

namespace {

// Runs the parser once on one command line and keeps the outcome for the test to inspect. A result
// of -1 means that the line was parsed and a command is ready to run; any other value is the exit
// status to end with, as after a usage error or --help. The member order matters: the streams are
// initialised before io, and io before app, because each initialiser uses the members above it.
struct CParsed {
    std::ostringstream out, err;
    std::istringstream in;
    CVexoCuaIO io{out, err, in};
    CVexoCuaApp app{io};
    int nResult = 0;

    // rcArgs is taken by value because the program name is inserted into it. The pointers in argv
    // are collected only after that insertion, which may move the strings, and they stay valid
    // only until the constructor returns.
    explicit CParsed(std::vector<std::string> rcArgs) {
        // Takes the place of argv[0]: {"users", "list"} is parsed as vexocua users list, with a
        // count of 3. Tests therefore pass their arguments without the program name.
        rcArgs.insert(rcArgs.begin(), "vexocua");
        std::vector<const char*> argv;
        for (const auto& s : rcArgs) argv.push_back(s.c_str());
        nResult = app.Parse(static_cast<int>(argv.size()), argv.data());
    }
};

TEST(VexoCuaCli, LoginWithCommandAfterTheSeparator) {
    CParsed p({"login", "-g", "tenant-a", "-u", "alice", "--password-file", "/tmp/pw", "--", "sh",
               "-c", "echo $1", "--json"});
    ASSERT_EQ(p.nResult, -1) << p.err.str();
    EXPECT_EQ(p.app.GetCommand(), "login");
    const auto& o = p.app.GetOptions();
    EXPECT_EQ(o.m_login.m_strGroup, "tenant-a");
    EXPECT_EQ(o.m_login.m_strUser, "alice");
    EXPECT_EQ(o.m_login.m_password.m_strFile, "/tmp/pw");
    // Everything after -- belongs to the command, options of ours included.
    EXPECT_EQ(o.m_login.m_rcCommand, (std::vector<std::string>{"sh", "-c", "echo $1", "--json"}));
    // The --json here stands after the separator, so it is the third argument of sh and must not
    // switch on the global flag as well.
    EXPECT_FALSE(o.m_bJson);
    // No --check-interval was given, so this is the default.
    EXPECT_EQ(o.m_login.m_nCheckSeconds, 60);
}

TEST(VexoCuaCli, LoginBackgroundOfflineAndProxy) {
    CParsed p({"--json", "login", "--group", "g", "--user", "u", "--password-stdin", "--background",
               "--offline", "--check-interval", "5", "--proxy", "http://proxy:8080", "--proxy-user",
               "pu", "--proxy-password-file", "pp"});
    ASSERT_EQ(p.nResult, -1) << p.err.str();
    const auto& o = p.app.GetOptions();
    // Here the global flag comes before the command; GlobalJsonAlsoAfterTheCommand covers the
    // other position.
    EXPECT_TRUE(o.m_bJson);
    EXPECT_TRUE(o.m_login.m_password.m_bStdin);
    EXPECT_TRUE(o.m_login.m_bBackground);
    EXPECT_TRUE(o.m_login.m_bOffline);
    EXPECT_EQ(o.m_login.m_nCheckSeconds, 5);
    EXPECT_EQ(o.m_login.m_proxy.m_strAddress, "http://proxy:8080");
    EXPECT_EQ(o.m_login.m_proxy.m_strUser, "pu");
    // The proxy has a password source of its own: its file must land here while the login password
    // still comes from standard input, so the two sources do not exclude each other.
    EXPECT_EQ(o.m_login.m_proxy.m_password.m_strFile, "pp");
    // Without a separator or trailing words there is no command to run, and none of the option
    // values may be mistaken for one.
    EXPECT_TRUE(o.m_login.m_rcCommand.empty());
}

TEST(VexoCuaCli, GlobalJsonAlsoAfterTheCommand) {
    CParsed p({"users", "list", "--login-state", "--json"});
    ASSERT_EQ(p.nResult, -1) << p.err.str();
    // The command is reported as its full path, group first, with single spaces and without the
    // options.
    EXPECT_EQ(p.app.GetCommand(), "users list");
    EXPECT_TRUE(p.app.GetOptions().m_bJson);
    EXPECT_TRUE(p.app.GetOptions().m_usersList.m_bLoginState);
}

// One valid line for each command, including the required arguments that it would otherwise be
// refused for, such as --yes for a deletion or both names for a reset. A new command needs a row
// here and an entry in the expected set of EveryCommandHasHelpWithExamples.
TEST(VexoCuaCli, EveryCommandParsesToItsPath) {
    struct Case {
        std::vector<std::string> rcArgs;
        const char* lpCommand;
    } cases[] = {
        {{"logout"}, "logout"},
        {{"logout-user", "bob"}, "logout-user"},
        {{"whoami", "--service"}, "whoami"},
        {{"proxy"}, "proxy"},
        {{"status"}, "status"},
        {{"passwd", "--old-password-stdin", "--new-password-stdin"}, "passwd"},
        {{"users", "list", "--detail", "--name", "a", "--name", "b"}, "users list"},
        {{"users", "change", "alice", "--email", "a@example.com", "--lock", "off"}, "users change"},
        {{"users", "update", "bob", "--office-id", "42", "--detail-only"}, "users update"},
        {{"users", "reset", "seat001", "carol", "--with-detail"}, "users reset"},
        {{"workgroups", "list", "--user", "alice"}, "workgroups list"},
        {{"workgroups", "members", "sales"}, "workgroups members"},
        {{"workgroups", "add", "sales", "--display-name", "営業"}, "workgroups add"},
        {{"workgroups", "rename", "sales", "営業部"}, "workgroups rename"},
        {{"workgroups", "delete", "--all", "--yes"}, "workgroups delete"},
        {{"workgroups", "add-member", "sales", "alice"}, "workgroups add-member"},
        {{"workgroups", "remove-member", "--all-workgroups", "alice"}, "workgroups remove-member"},
        {{"policy", "get"}, "policy get"},
        {{"policy", "set", "--history", "5", "--email2", ""}, "policy set"},
        {{"sso", "get", "--group", "tenant-a"}, "sso get"},
        {{"sso", "set", "--use", "on"}, "sso set"},
        {{"grants", "apps"}, "grants apps"},
        {{"grants", "tools"}, "grants tools"},
        {{"grants", "show", "app.ledger"}, "grants show"},
        {{"grants", "set", "app.ledger", "--setting", "4", "--add-user", "k1,k2"}, "grants set"},
        {{"history", "list", "--from", "2026-12-01"}, "history list"},
        {{"history", "delete", "--from", "2026-01-01", "--to", "2026-01-31", "--yes"},
         "history delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lpCommand);
        // A new parser for each row, so that no option value or flag carries over from the row
        // before.
        CParsed p(c.rcArgs);
        EXPECT_EQ(p.nResult, -1) << p.err.str();
        EXPECT_EQ(p.app.GetCommand(), c.lpCommand);
    }
}

// Checks that parsing keeps "not given" apart from "given but empty", and that repeated and
// positional values keep their order.
TEST(VexoCuaCli, ValuesReachTheirOptions) {
    CParsed p({"policy", "set", "--history", "5", "--email2", ""});
    ASSERT_EQ(p.nResult, -1) << p.err.str();
    const auto& s = p.app.GetOptions().m_policySet;
    EXPECT_EQ(s.m_nHistory, 5);
    EXPECT_FALSE(s.m_nExpiryMonths.has_value());  // not given: kept as it is
    EXPECT_FALSE(s.m_strEmail1.has_value());      // not given: sent as absent
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(s.m_strEmail2.has_value());       // given empty: cleared
    EXPECT_EQ(*s.m_strEmail2, "");

    CParsed g({"grants", "set", "svc", "--add-user", "k1,k2", "--add-user", "k3",
               "--remove-authority", "general"});
    ASSERT_EQ(g.nResult, -1) << g.err.str();
    const auto& gr = g.app.GetOptions().m_grants;
    // Each use of the option adds one element, and parsing does not split at commas: "k1,k2"
    // followed by "k3" gives two elements, not three.
    EXPECT_EQ(gr.m_rcAddUser, (std::vector<std::string>{"k1,k2", "k3"}));
    EXPECT_EQ(gr.m_rcRemoveAuthority, (std::vector<std::string>{"general"}));
    EXPECT_FALSE(gr.m_strSetting.has_value());

    CParsed r({"workgroups", "remove-member", "sales", "alice"});
    ASSERT_EQ(r.nResult, -1) << r.err.str();
    // Both positional words share one list, so their order is all that tells them apart: here the
    // workgroup comes first and the user second.
    EXPECT_EQ(r.app.GetOptions().m_workgroup.m_rcNames,
              (std::vector<std::string>{"sales", "alice"}));
}

// Covers missing and surplus words, options that exclude each other, values out of range or of the
// wrong type, and a deletion without its confirmation. Each must be refused while parsing, before
// any command could run.
TEST(VexoCuaCli, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"users"},                                    // a group of commands needs one of them
        {"login", "-g", "g", "-u", "u", "ls", "-l"},  // a command with options needs --
        {"login", "-g", "g", "--check-interval", "-1"},
        {"login", "-g", "g", "--password-file", "a", "--password-stdin"},
        {"logout-user"},
        {"users", "list", "--login-state", "--detail"},
        {"users", "reset", "only-one"},
        {"workgroups", "list", "--user", "a", "--with-users"},
        {"workgroups", "remove-member", "a", "b", "c"},
        {"grants", "set", "svc", "--setting", "5"},
        {"history", "delete", "--from", "2026-01-01", "--to", "2026-01-31"},  // no --yes
        {"policy", "set", "--history", "many"},
        {"status", "--no-such-option"},
    };
    for (const auto& args : cases) {
        std::string strTrace;
        // The whole line goes into the trace because a single word would not identify the case;
        // the first case has no words at all.
        for (const auto& a : args) strTrace += a + " ";
        SCOPED_TRACE(strTrace);
        CParsed p(args);
        EXPECT_EQ(p.nResult, VEXOCUA_EXIT_USAGE);
        EXPECT_FALSE(p.err.str().empty());
        // The complaint belongs on standard error alone, so a script that reads standard output
        // never takes it for a result.
        EXPECT_TRUE(p.out.str().empty());
    }
}

// Compares whole messages, so any change of wording has to be made here too. A suggestion appears
// only when some known word is close enough: "logut" leads to logout, while "nosuch" and
// "--no-such-option" get none. The message names the command whose words were being read, without
// global options: the grants case starts with --json, yet only `vexocua grants set` is shown.
TEST(VexoCuaCli, MistypedWordsAreNamedWithTheNearest) {
    struct CCase {
        std::vector<std::string> m_rcArgs;
        const char* m_lpMessage;
    };
    const CCase rcCases[] = {
        {{"nosuch"}, "vexocua: unknown command 'nosuch' (see `vexocua --help`)\n"},
        {{"logut"},
         "vexocua: unknown command 'logut'; did you mean 'logout'? (see `vexocua --help`)\n"},
        {{"users", "lst"},
         "vexocua: unknown command 'lst' of `vexocua users`; did you mean 'list'? (see `vexocua "
         "users --help`)\n"},
        {{"users", "list", "--detial"},
         "vexocua: unknown option '--detial' for `vexocua users list`; did you mean '--detail'? "
         "(see `vexocua users list --help`)\n"},
        {{"--json", "grants", "set", "svc", "--add-usr", "alice"},
         "vexocua: unknown option '--add-usr' for `vexocua grants set`; did you mean "
         "'--add-user'? (see `vexocua grants set --help`)\n"},
        {{"login", "-g", "g", "--check-interval", "5", "--ofline"},
         "vexocua: unknown option '--ofline' for `vexocua login`; did you mean '--offline'? "
         "(see `vexocua login --help`)\n"},
        {{"status", "--no-such-option"},
         "vexocua: unknown option '--no-such-option' for `vexocua status` (see `vexocua status "
         "--help`)\n"},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_rcArgs.back());
        CParsed p(c.m_rcArgs);
        EXPECT_EQ(p.nResult, VEXOCUA_EXIT_USAGE);
        EXPECT_EQ(p.err.str(), c.m_lpMessage);
    }
    // One insertion, the second "o", turns logut into logout.
    EXPECT_EQ(VexoCuaEditDistance("logut", "logout"), 1u);
    // From an empty word each letter has to be inserted, so the distance is the length of the
    // other word.
    EXPECT_EQ(VexoCuaEditDistance("", "abc"), 3u);
}

// Options that would carry a secret as their value are recognised only to be refused with an
// explanation, both as two words and joined by an equals sign. Secrets are given through a file or
// standard input instead, as in the login tests above.
TEST(VexoCuaCli, SecretsOnTheCommandLineAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"login", "-g", "g", "-u", "u", "--password", "hunter2"},
        {"login", "-g", "g", "-u", "u", "--password=hunter2"},
        {"login", "-g", "g", "-u", "u", "--change-password", "--new-password", "x"},
        {"login", "-g", "g", "-u", "u", "--proxy-password", "x"},
        {"passwd", "--old-password", "x"},
        {"users", "update", "bob", "--new-password", "x"},
        {"sso", "get", "-g", "g", "--proxy-password", "x"},
    };
    for (const auto& args : cases) {
        // The last word but one is normally the option's name, so the trace does not show the
        // secret after it. Each case needs at least two words for this index to be valid.
        SCOPED_TRACE(args[args.size() - 2]);
        CParsed p(args);
        EXPECT_EQ(p.nResult, VEXOCUA_EXIT_USAGE);
        EXPECT_NE(p.err.str().find("never taken from the command line"), std::string::npos)
            << p.err.str();
        // The secret is not echoed back.
        EXPECT_EQ(p.err.str().find("hunter2"), std::string::npos);
    }
}

// Appends every command below pApp to rc, each parent before its children, so groups such as users
// are collected along with users list. The pointers belong to the app, which must outlive rc.
void CollectCommands(CLI::App* pApp, std::vector<CLI::App*>& rc) {
    // The empty filter asks CLI11 for all defined subcommands; the call without an argument
    // returns only those that were parsed, which here would be none.
    for (CLI::App* pSub : pApp->get_subcommands({})) {
        rc.push_back(pSub);
        CollectCommands(pSub, rc);
    }
}

// Takes the commands from the parser's own tree rather than from a list, so a newly added command
// must have a description and examples at once. The expected set works the other way round and
// catches a command that has vanished.
TEST(VexoCuaCli, EveryCommandHasHelpWithExamples) {
    std::ostringstream out, err;
    std::istringstream in;
    CVexoCuaIO io{out, err, in};
    CVexoCuaApp app(io);
    std::vector<CLI::App*> rcCommands;
    CollectCommands(&app.GetCli(), rcCommands);
    // Every public class is reached by at least one of these.
    std::set<std::string> rcExpected = {"login",
                                        "logout",
                                        "logout-user",
                                        "whoami",
                                        "proxy",
                                        "status",
                                        "passwd",
                                        "users list",
                                        "users change",
                                        "users update",
                                        "users reset",
                                        "workgroups list",
                                        "workgroups members",
                                        "workgroups add",
                                        "workgroups rename",
                                        "workgroups delete",
                                        "workgroups add-member",
                                        "workgroups remove-member",
                                        "policy get",
                                        "policy set",
                                        "sso get",
                                        "sso set",
                                        "grants apps",
                                        "grants tools",
                                        "grants show",
                                        "grants set",
                                        "history list",
                                        "history delete"};
    for (CLI::App* pCmd : rcCommands) {
        std::vector<std::string> rcPath;
        // Climbs from the command to the root, inserting each name at the front: list, then users,
        // gives "users list". The root has no parent, so the loop ends before adding its name.
        for (CLI::App* p = pCmd; p->get_parent(); p = p->get_parent()) {
            rcPath.insert(rcPath.begin(), p->get_name());
        }
        std::string strPath;
        for (const auto& s : rcPath) strPath += (strPath.empty() ? "" : " ") + s;
        SCOPED_TRACE(strPath);
        // Groups are not in the set, and erasing an absent entry does nothing.
        rcExpected.erase(strPath);
        EXPECT_FALSE(pCmd->get_description().empty());
        rcPath.insert(rcPath.begin(), "vexocua");
        rcPath.push_back("--help");
        // CParsed adds the program name itself, so the one at the front is left out: {vexocua,
        // users, list, --help} is passed on as {users, list, --help}.
        CParsed p(std::vector<std::string>(rcPath.begin() + 1, rcPath.end()));
        EXPECT_EQ(p.nResult, VEXOCUA_EXIT_OK);
        const std::string strHelp = p.out.str();
        EXPECT_NE(strHelp.find("Examples:"), std::string::npos);
        // Each example is a command line of this very command.
        EXPECT_NE(strHelp.find("  vexocua "), std::string::npos);
        EXPECT_NE(strHelp.find(strPath), std::string::npos);
    }
    // The message is evaluated only when the check fails, and then the set has a first element to
    // dereference.
    EXPECT_TRUE(rcExpected.empty()) << "missing: " << *rcExpected.begin();
}

TEST(VexoCuaCli, TopLevelHelpListsExitStatuses) {
    CParsed p({"--help"});
    // Help and version end with the success status instead of -1: the text is already written and
    // there is no command left to run.
    EXPECT_EQ(p.nResult, VEXOCUA_EXIT_OK);
    EXPECT_NE(p.out.str().find("Exit status"), std::string::npos);
    EXPECT_NE(p.out.str().find("5 not logged in (EVX110)"), std::string::npos);
    CParsed v({"--version"});
    EXPECT_EQ(v.nResult, VEXOCUA_EXIT_OK);
    EXPECT_NE(v.out.str().find("vexocua"), std::string::npos);
}

}  // namespace
