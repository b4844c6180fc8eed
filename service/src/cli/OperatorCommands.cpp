/*
 * Registers the operator's subcommands with the command line parser and runs the one chosen.
 * Parsing fills the option fields of one command object. A callback then calls the matching
 * method, whose return value becomes the exit status through the context's pointer. The methods
 * load the settings and, except for the configuration listing, open the store after that,
 * returning 2 when a step fails. Liveness of sessions is worked out here from the settings' two
 * timeouts, so listings, counts and forced logouts agree on it. Results go to standard output as a
 * table, plain lines or JSON, and failures found here go to standard error.
 */
#include "OperatorCommands.h"

#include "StoreOpen.h"

#include "LoginHistory.h"
#include "Settings.h"
#include "StoreOpen.h"
#include "TimeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace vexoauthd {

namespace {

using nlohmann::json;

// A state outside the three known values still gets a printable name, so a listing does not fail
// on it.
const char* GroupStateName(int nState) {
    switch (nState) {
        case GROUP_ACTIVE:
            return "active";
        case GROUP_INACTIVE:
            return "inactive";
        case GROUP_MERGED:
            return "merged";
        default:
            return "unknown";
    }
}

// The bounds are minutes since midnight. A negative start or two equal bounds mean no restriction.
// For example, 540 and 1020 give "09:00-17:00 UTC", and a window over midnight such as 1320 and
// 360 prints as "22:00-06:00 UTC".
std::string HoursText(const CProductState& p) {
    if (p.m_nHoursFrom < 0 || p.m_nHoursFrom == p.m_nHoursTo) return "always";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d UTC", p.m_nHoursFrom / 60,
                  p.m_nHoursFrom % 60, p.m_nHoursTo / 60, p.m_nHoursTo % 60);
    return text;
}

// A session must be inside both limits, and reaching either one exactly ends it. With an idle
// timeout of 900, a session last seen 899 seconds ago is live and one seen 900 seconds ago is not,
// however recently it was created.
bool IsLive(const CSessionRow& s, const CServiceSettings& settings, int64_t nNow) {
    return nNow - s.m_nLastSeenAt < settings.m_nSessionIdleTimeoutSeconds &&
           nNow - s.m_nCreatedAt < settings.m_nSessionAbsoluteTimeoutSeconds;
}

// Columns padded to their widest cell; the last one is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // The column index rises by one at a time, so a single push is enough to make room.
            // Rows may therefore differ in length.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The width is the maximum over all rows, so the unsigned subtraction cannot wrap. A
            // 4-character cell in a column 6 wide gets 4 spaces: 2 to fill it and 2 as the gap.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::cout << line << '\n';
    }
    std::cout.flush();
}

// A session together with its user and group, held as copies so that the view stays valid after
// the lists it was built from are gone.
struct CSessionView {
    CGroupRow m_group;
    CUserRow m_user;
    CSessionRow m_session;
};

// The live sessions of one group (or every group when lpGroup is empty).
std::vector<CSessionView> LiveSessions(CAuthStore& store, const CServiceSettings& settings,
                                       const std::vector<CGroupRow>& groups) {
    // The groups passed in set the scope, and an empty list gives an empty result. The clock is
    // read once, so all sessions of one call are judged at the same moment.
    std::vector<CSessionView> rc;
    int64_t now = NowSeconds();
    for (const auto& g : groups)
        for (const auto& u : store.ListUsers(g.m_nId))
            for (const auto& s : store.ListSessionsOfUser(u.m_nId))
                if (IsLive(s, settings, now)) rc.push_back({g, u, s});
    return rc;
}

// The list-sessions table takes its kind and times from this object too, so both forms show the
// same text. The idle_until value counts only the idle timeout; the absolute timeout can end the
// session earlier.
json SessionJson(const CSessionView& v, const CServiceSettings& settings) {
    return {{"id", v.m_session.m_nId},
            {"group", v.m_group.m_strName},
            {"user", v.m_user.m_strUserName},
            {"kind", v.m_session.m_nAccountType == ACCOUNT_SSO ? "sso" : "password"},
            {"created", FormatUtc(v.m_session.m_nCreatedAt)},
            {"last_seen", FormatUtc(v.m_session.m_nLastSeenAt)},
            {"idle_until",
             FormatUtc(v.m_session.m_nLastSeenAt + settings.m_nSessionIdleTimeoutSeconds)},
            {"computer", v.m_session.m_strComputerName},
            {"address", v.m_session.m_strIpAddress}};
}

// Reads the m= and t= of an argon2id hash string ($argon2id$v=19$m=...,t=...,p=...$...).
bool HashCost(const std::string& lpHash, uint64_t& nMemoryKiB, uint64_t& nIterations) {
    // Both markers are three characters long, hence the + 3 below. The number parser stops at the
    // first character that is not a digit, so "$m=65536,t=3,p=4$" gives 65536 and 3 without
    // cutting out the fields first.
    size_t m = lpHash.find("$m=");
    size_t t = lpHash.find(",t=");
    if (m == std::string::npos || t == std::string::npos) return false;
    try {
        nMemoryKiB = std::stoull(lpHash.substr(m + 3));
        nIterations = std::stoull(lpHash.substr(t + 3));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The callbacks capture this object and the options are bound to its fields, so it must stay alive
// at the same address until parsing has finished and the callbacks have run.
class COperatorCommands final : public COperatorCommandSet {
public:
    explicit COperatorCommands(const COperatorContext& ctx) : m_ctx(ctx) {}

    void Add(CLI::App& app) {
        auto* show =
            Add("show-config", "print the effective settings and where each came from", true);
        show->callback([this] { Run([this] { return ShowConfig(); }); });

        auto* status = Add("status", "print the state of the store and the service");
        status->callback([this] { Run([this] { return Status(); }); });

        auto* groups = Add("list-groups", "list the groups with their users and sessions");
        groups->callback([this] { Run([this] { return ListGroups(); }); });

        auto* sessions = Add("list-sessions", "list the live sessions");
        // The same field backs the --group option of end-session.
        sessions->add_option("--group", m_strGroup, "only this group's sessions");
        sessions->callback([this] { Run([this] { return ListSessions(); }); });

        auto* end = Add("end-session", "end a session, or every session of a user");
        end->add_option("--id", m_nSessionId, "the session's id (list-sessions)");
        end->add_option("--group", m_strGroup, "with --user: the user's group");
        end->add_option("--user", m_strUser, "with --group: end every session of this user");
        end->callback([this] { Run([this] { return EndSession(); }); });
    }

private:
    // Every command is created here, so all of them accept --json and share one flag. Creation is
    // left to the context's function, which also receives bServe.
    CLI::App* Add(const std::string& lpName, const std::string& lpDescription,
                  bool bServe = false) {
        CLI::App* c = m_ctx.m_addCommand(lpName, lpDescription, bServe);
        c->add_flag("--json", m_bJson, "print JSON");
        return c;
    }

    // The parser's callbacks return nothing, so the command's result leaves through the context's
    // pointer, which must still be valid when parsing runs.
    void Run(const std::function<int()>& fn) { *m_ctx.m_pExitStatus = fn(); }

    // Returns the status so that a caller can report and leave in one statement. The message goes
    // to standard error, which keeps JSON on standard output parseable.
    static int Fail(const std::string& lpMessage) {
        std::cerr << "vexo-authd: " << lpMessage << std::endl;
        return 2;
    }

    bool LoadSettings(CServiceSettings& settings) { return m_ctx.m_configure(settings); }

    // Each setting's value and source, as sshd -T and nginx -T show what
    // runs: the text form's source is a comment after the value.
    int ShowConfig() {
        CServiceSettings settings;
        if (!LoadSettings(settings)) return 2;
        auto rows = settings.Describe();
        // The rows are changed in place before either form is printed, so both show the store as
        // StoreForDisplay returns it.
        for (auto& [key, value] : rows)
            if (key == "store") value = StoreForDisplay(value);
        const std::string file = m_ctx.m_configPath();
        if (m_bJson) {
            json j = json::object();
            for (const auto& [key, value] : rows)
                j[key] = {{"value", value}, {"source", settings.SourceOf(key)}};
            std::cout << json{{"config", file}, {"settings", j}}.dump(2) << std::endl;
            return 0;
        }
        // The sources in one column, unless a long value pushes its own out.
        const size_t width = 48;
        std::cout << "# configuration file: " << (file.empty() ? "none" : file) << '\n';
        for (const auto& [key, value] : rows) {
            size_t used = key.size() + value.size();
            // A key of 5 and a value of 10 characters get 33 spaces of padding. From 48 characters
            // on there is none, and the test also keeps the unsigned subtraction from wrapping.
            std::cout << key << " = " << value << std::string(used < width ? width - used : 0, ' ')
                      << "  # " << settings.SourceOf(key) << '\n';
        }
        std::cout.flush();
        return 0;
    }

    int Status() {
        CServiceSettings settings;
        if (!LoadSettings(settings)) return 2;
        auto store = m_ctx.m_openStore();
        if (!store) return 2;
        CProductState product = store->GetProductState();
        auto groups = store->ListGroups();
        int users = 0, oldCost = 0;
        for (const auto& g : groups) {
            auto list = store->ListUsers(g.m_nId);
            users += static_cast<int>(list.size());
            // The comparison is with the cost configured now, so a hash made at a higher cost is
            // counted as well, despite the label "old".
            oldCost +=
                CountHashesAtOtherCost(list, settings.m_nHashMemoryKiB, settings.m_nHashIterations);
        }
        size_t sessions = LiveSessions(*store, settings, groups).size();
        const std::string storeName = StoreForDisplay(settings.m_strStore);
        json j = {{"store", storeName},
                  {"schema_version", store->SchemaVersion()},
                  {"groups", groups.size()},
                  {"users", users},
                  {"live_sessions", sessions},
                  {"maintenance", product.m_bMaintenance},
                  {"service_hours", HoursText(product)},
                  {"hashes_at_old_cost", oldCost}};
        if (m_bJson) {
            std::cout << j.dump(2) << std::endl;
            return 0;
        }
        PrintTable({{"Store:", storeName},
                    {"Schema version:", std::to_string(store->SchemaVersion())},
                    {"Groups:", std::to_string(groups.size())},
                    {"Users:", std::to_string(users)},
                    {"Live sessions:", std::to_string(sessions)},
                    {"Maintenance:", product.m_bMaintenance ? "on" : "off"},
                    {"Service hours:", HoursText(product)},
                    {"Hashes at an old cost:", std::to_string(oldCost)}});
        return 0;
    }

    int ListGroups() {
        CServiceSettings settings;
        if (!LoadSettings(settings)) return 2;
        auto store = m_ctx.m_openStore();
        if (!store) return 2;
        // The JSON list and the table rows are filled in the same loop and one of them is printed.
        // Without groups the output is an empty array or just the heading row.
        json list = json::array();
        std::vector<std::vector<std::string>> rows = {
            {"NAME", "DISPLAY NAME", "STATE", "USERS", "SEATS", "SSO", "SESSIONS"}};
        for (const auto& g : store->ListGroups()) {
            auto users = store->ListUsers(g.m_nId);
            int seats = 0;
            // A user with an empty password hash counts as a seat without a password. Such users
            // are also part of the USERS figure.
            for (const auto& u : users) seats += u.m_strPasswordHash.empty() ? 1 : 0;
            size_t sessions = LiveSessions(*store, settings, {g}).size();
            list.push_back({{"name", g.m_strName},
                            {"display_name", g.m_strDisplayName},
                            {"key", g.m_strKeyName},
                            {"state", GroupStateName(g.m_nState)},
                            {"users", users.size()},
                            {"seats_without_password", seats},
                            {"sso", g.m_bUseSso},
                            {"live_sessions", sessions}});
            rows.push_back({g.m_strName, g.m_strDisplayName, GroupStateName(g.m_nState),
                            std::to_string(users.size()), std::to_string(seats),
                            g.m_bUseSso ? "on" : "off", std::to_string(sessions)});
        }
        if (m_bJson)
            std::cout << list.dump(2) << std::endl;
        else
            PrintTable(rows);
        return 0;
    }

    int ListSessions() {
        CServiceSettings settings;
        if (!LoadSettings(settings)) return 2;
        auto store = m_ctx.m_openStore();
        if (!store) return 2;
        std::vector<CGroupRow> groups;
        // An empty name means no filter. A name that is not found is an error rather than an empty
        // list, so a typing mistake does not look like a group without sessions.
        if (m_strGroup.empty()) {
            groups = store->ListGroups();
        } else {
            auto g = store->FindGroupByName(m_strGroup);
            if (!g) return Fail("no such group: " + m_strGroup);
            groups.push_back(*g);
        }
        json list = json::array();
        std::vector<std::vector<std::string>> rows = {
            {"ID", "GROUP", "USER", "KIND", "CREATED", "LAST SEEN", "COMPUTER", "ADDRESS"}};
        for (const auto& v : LiveSessions(*store, settings, groups)) {
            json j = SessionJson(v, settings);
            list.push_back(j);
            rows.push_back({std::to_string(v.m_session.m_nId), v.m_group.m_strName,
                            v.m_user.m_strUserName, j["kind"], j["created"], j["last_seen"],
                            v.m_session.m_strComputerName, v.m_session.m_strIpAddress});
        }
        if (m_bJson)
            std::cout << list.dump(2) << std::endl;
        else
            PrintTable(rows);
        return 0;
    }

    // Ends sessions as a forced logout does: the live ones are recorded as
    // logouts in the group's history, so its administrator sees them end.
    int EndSession() {
        // Ids count from 1 here: the field's initial 0 means that --id was not given, and a
        // negative id is treated the same way.
        bool byId = m_nSessionId > 0;
        bool byUser = !m_strGroup.empty() && !m_strUser.empty();
        // Equal flags mean that neither way of choosing was complete or that both were, and both
        // cases are refused before the settings or the store are touched.
        if (byId == byUser) return Fail("give --id N, or --group G and --user U");
        CServiceSettings settings;
        if (!LoadSettings(settings)) return 2;
        auto store = m_ctx.m_openStore();
        if (!store) return 2;
        int rc = 0;
        json ended = json::array();
        // The lookups, history entries and deletions share one Transact call. A return inside the
        // lambda leaves only the lambda, so a failed lookup is carried out in rc, and it happens
        // before anything has been written.
        store->Transact([&] {
            std::vector<std::pair<CUserRow, CSessionRow>> targets;
            if (byId) {
                auto s = store->FindSessionById(m_nSessionId);
                // The user is looked up only if the session exists, so a user found here implies
                // that the session can be dereferenced below. A session whose user is gone is
                // reported as not found.
                auto u = s ? store->FindUserById(s->m_nUserId) : std::nullopt;
                if (!u) {
                    rc = Fail("no such session: " + std::to_string(m_nSessionId));
                    return;
                }
                targets.emplace_back(*u, *s);
            } else {
                auto g = store->FindGroupByName(m_strGroup);
                auto u = g ? store->FindUserByName(g->m_nId, m_strUser) : std::nullopt;
                if (!u) {
                    rc = Fail("no such group or user");
                    return;
                }
                for (const auto& s : store->ListSessionsOfUser(u->m_nId))
                    targets.emplace_back(*u, s);
            }
            int64_t now = NowSeconds();
            for (const auto& [user, session] : targets) {
                // Only a session still live gets a logout entry. An expired one is deleted and
                // reported as ended, but adds nothing to the history.
                if (IsLive(session, settings, now)) {
                    // An operator's end has no client address.
                    CHistoryRow h = HistoryEntry(user, HISTORY_LOGOUT, session.m_nAccountType,
                                                 session.m_strComputerName, "", now);
                    store->InsertHistory(h);
                }
                store->DeleteSession(session.m_nId);
                ended.push_back({{"id", session.m_nId}, {"user", user.m_strUserName}});
            }
        });
        if (rc != 0) return rc;
        if (m_bJson) {
            std::cout << json{{"ended", ended}}.dump(2) << std::endl;
        } else {
            for (const auto& e : ended)
                std::cout << "ended session " << e["id"].get<int64_t>() << " of "
                          << e["user"].get<std::string>() << '\n';
            // A known user without stored sessions is not an error: the status is 0, and the JSON
            // form prints an empty "ended" array.
            if (ended.empty()) std::cout << "no session to end\n";
            std::cout.flush();
        }
        return 0;
    }

    COperatorContext m_ctx;
    // The fields below are written by the parser before a callback runs. Their initial values
    // stand for an option that was not given.
    bool m_bJson = false;
    std::string m_strGroup;
    std::string m_strUser;
    int64_t m_nSessionId = 0;
};

}  // namespace

// Users without a hash are skipped, while a hash whose cost cannot be read counts as different.
// Against 65536 and 3, a hash with m=65536,t=2 is counted and one with m=65536,t=3 is not.
int CountHashesAtOtherCost(const std::vector<CUserRow>& users, uint64_t nMemoryKiB,
                           uint64_t nIterations) {
    int n = 0;
    for (const auto& u : users) {
        uint64_t m = 0, t = 0;
        if (u.m_strPasswordHash.empty()) continue;
        if (!HashCost(u.m_strPasswordHash, m, t) || m != nMemoryKiB || t != nIterations) ++n;
    }
    return n;
}

// The caller must keep the returned object until the command line has been parsed, because the
// registered callbacks point into it.
std::unique_ptr<COperatorCommandSet> AddOperatorCommands(CLI::App& app,
                                                         const COperatorContext& ctx) {
    auto commands = std::make_unique<COperatorCommands>(ctx);
    commands->Add(app);
    return commands;
}

}  // namespace vexoauthd
