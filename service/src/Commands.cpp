/*
 * Parses the vexo-authd command line and carries out the one subcommand it names. Options are
 * bound to locals of RunCommandLine, and CLI11 runs the chosen callback from within app.parse,
 * once those locals are filled. Callbacks return nothing; they report through the shared rc, which
 * becomes the exit status, and what goes through Fail ends with status 2. Where a callback uses
 * OpenExisting, ResolveStore picks the path from --store, the configuration file or the default.
 * Writes that belong together run inside Transact.
 */
#include "Commands.h"

#include "AuthService.h"
#include "HttpFrontend.h"
#include "OperatorCommands.h"
#include "PasswordHasher.h"
#include "SecurityEvents.h"
#include "Settings.h"
#include "SpMetadata.h"
#include "SqliteStore.h"
#include "StoreCopy.h"
#include "StoreOpen.h"
#include "StoreFiles.h"
#include "TimeText.h"
#include "Validation.h"

#include "OccapSaml.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vexoauthd {

namespace {

// Returns the exit status so that callers can write "return Fail(...)" or "rc = Fail(...)". The
// message goes to standard error, which keeps standard output free for keys, JSON lines and
// metadata that scripts may read.
int Fail(const std::string& lpMessage) {
    std::cerr << "vexo-authd: " << lpMessage << std::endl;
    return 2;
}

// Passwords come from a file or standard input ("-"), never from the command
// line, where other users could read them.
bool ReadPassword(const std::string& lpSource, std::string& strPassword) {
    // Only the first line of the source counts; further lines are ignored.
    std::string text;
    if (lpSource == "-") {
        std::getline(std::cin, text);
    } else {
        std::ifstream in(lpSource);
        if (!in) return false;
        std::getline(in, text);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    // An empty first line still gives true with an empty password. Judging it is left to
    // CheckPasswordRules, which both callers run next. The loop above makes a file with CRLF line
    // ends work: getline takes the LF and the loop drops the CR. Spaces are kept as part of the
    // password.
    strPassword = text;
    return true;
}

// With no configuration file the built-in defaults stay in place, and the hash cost is checked
// either way. Callers get the reason in strError and must print it themselves, unlike with
// ResolveStore.
bool LoadSettings(const std::string& lpConfig, CServiceSettings& settings, std::string& strError) {
    if (!lpConfig.empty() && !settings.Load(lpConfig, strError)) return false;
    return settings.CheckHashCost(strError);
}

// Pads with zeros to at least nDigits and never cuts: 7 with 3 digits gives seat007, and 1234 with
// 3 digits gives seat1234. Numbers that outgrow the width therefore stay distinct.
std::string SeatName(int nIndex, int nDigits) {
    std::string n = std::to_string(nIndex);
    while (static_cast<int>(n.size()) < nDigits) n = "0" + n;
    return "seat" + n;
}

// Builds the row in memory only, with a fresh random key name and its own 16-byte encryption key.
// The password hash is not set here, so a caller that has a password must fill it in, along with
// authority and flags, before InsertUser.
CUserRow NewUser(int64_t nGroupId, const std::string& lpName) {
    CUserRow u;
    u.m_nGroupId = nGroupId;
    u.m_strKeyName = CAuthService::RandomKeyName();
    u.m_strUserName = lpName;
    u.m_strEncryptionKey = CAuthService::RandomBytes(16);
    return u;
}

// Adds nSeats seats without a password, numbered after the existing ones.
void AddSeats(CAuthStore& store, int64_t nGroupId, int nSeats, int nDigits) {
    // The search starts at 1 and takes the first free number, so gaps are filled too: with seat001
    // and seat003 present, two new seats become seat002 and seat004. The counter is not advanced
    // after an insert; the next round finds the name just inserted taken and moves on, so the
    // lookup must see rows of the same transaction.
    int next = 1;
    for (int i = 0; i < nSeats; ++i) {
        while (store.IsUserNameTaken(nGroupId, SeatName(next, nDigits), 0)) ++next;
        CUserRow seat = NewUser(nGroupId, SeatName(next, nDigits));
        // A seat has no password yet, so its first one has to be chosen by its user.
        seat.m_bPasswordChangeRequestFlag = true;
        store.InsertUser(seat);
    }
}

// Filled by the options that init and add-group share. The initial values here double as the
// option defaults printed in the help.
struct CGroupArgs {
    std::string m_strName;
    // May stay empty; CreateGroup then uses the group name instead.
    std::string m_strDisplayName;
    int m_nSeats = 5;
    std::string m_strAdminName = "admin";
    // Holds a file path or "-" for standard input, not the password itself.
    std::string m_strAdminPasswordSource;
};

// Shared by init and add-group. Returns 0 or the status from Fail, with the reason already
// printed, so callers only pass the number on. Names, password rules and hashing are settled
// before the first write, so a refusal there leaves the store untouched.
int CreateGroup(CAuthStore& store, const CServiceSettings& settings, const CGroupArgs& a) {
    if (!IsNameText(a.m_strName, 1, 64)) return Fail("the group name is not valid");
    if (!IsFreeText(a.m_strDisplayName, 128)) return Fail("the group display name is not valid");
    if (!IsNameText(a.m_strAdminName, 1, 64)) return Fail("the administrator name is not valid");
    std::string password;
    if (!ReadPassword(a.m_strAdminPasswordSource, password))
        return Fail("cannot read the administrator's password");
    // CheckPasswordRules gives a code only when it refuses; an empty result means the password
    // passed. The administrator's name is handed over along with the password.
    if (auto code = CAuthService::CheckPasswordRules(settings, a.m_strAdminName, password))
        return Fail(std::string("the administrator's password is refused: ") +
                    ServiceCodeText(*code));
    CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations, 1);
    std::string hash;
    if (!hasher.Hash(password, hash)) return Fail("cannot hash the password");
    int rc = 0;
    // Under init this runs inside the transaction the callback has already opened, so Transact has
    // to allow nesting. The name check belongs in the same transaction as the inserts; apart,
    // another process could add the name between them.
    store.Transact([&] {
        if (store.IsGroupNameTaken(a.m_strName)) {
            // Leaving the lambda normally ends the transaction without a write, and the status
            // travels out through rc. Init turns a nonzero status into a rollback of its own outer
            // transaction.
            rc = Fail("a group of this name exists");
            return;
        }
        CGroupRow g;
        g.m_strKeyName = CAuthService::RandomKeyName();
        g.m_strName = a.m_strName;
        g.m_strDisplayName = a.m_strDisplayName.empty() ? a.m_strName : a.m_strDisplayName;
        // The group must go in first: the insert has to set g.m_nId, which ties the administrator
        // and the seats to the group.
        store.InsertGroup(g);
        CUserRow admin = NewUser(g.m_nId, a.m_strAdminName);
        admin.m_nAuthorityType = AUTHORITY_ADMINISTRATOR;
        admin.m_nDataAccessAuthority = 1;
        admin.m_strPasswordHash = hash;
        // Set together with the hash, so that the password's age counts from now.
        admin.m_nPasswordChangedAt = NowSeconds();
        store.InsertUser(admin);
        AddSeats(store, g.m_nId, a.m_nSeats, settings.m_nSeatNameDigits);
        std::cout << "group " << g.m_strName << " key " << g.m_strKeyName << std::endl;
    });
    return rc;
}

// --store wins over the store setting of --config, which wins over the default.
bool ResolveStore(const std::string& lpCliStore, const std::string& lpConfig, std::string& strStore,
                  std::string& strPasswordFile) {
    CServiceSettings settings;
    std::string error;
    if (!lpConfig.empty() && !settings.Load(lpConfig, error)) {
        // The reason is printed here, so callers that get false only set the status; calling Fail
        // again would print a second message.
        Fail(error);
        return false;
    }
    strStore = !lpCliStore.empty()            ? lpCliStore
               : !settings.m_strStore.empty() ? settings.m_strStore
                                              : kDefaultStorePath;
    // Taken from the configuration file even when --store overrides the path, so a store URI given
    // on the command line can still use the configured password file.
    strPasswordFile = settings.m_strStorePasswordFile;
    return true;
}

// Returns null when the settings cannot be loaded or the store cannot be opened, with the reason
// already printed. Callers must test for null and just set rc to 2. The caller owns the store,
// which lives until the end of its callback.
std::unique_ptr<CAuthStore> OpenExisting(const std::string& lpCliStore,
                                         const std::string& lpConfig) {
    std::string store, passwordFile, error;
    if (!ResolveStore(lpCliStore, lpConfig, store, passwordFile)) return nullptr;
    // The false asks for no creation, so a mistyped path does not bring a new store into being.
    auto rc = OpenStore(store, passwordFile, false, error);
    if (!rc) Fail(error);
    return rc;
}

// migrate-store: the target is created when it does not exist yet, and must
// be empty when it does.
int MigrateStore(const std::string& lpFrom, const std::string& lpTo,
                 const std::string& lpPasswordFile) {
    if (lpFrom.empty() || lpTo.empty()) return Fail("give --from and --to");
    if (lpFrom == lpTo) return Fail("--from and --to name the same store");
    std::string error;
    // The source is opened first and without creating it, so a wrong --from ends the command
    // before the target is touched.
    auto from = OpenStore(lpFrom, lpPasswordFile, false, error);
    if (!from) return Fail(error);
    std::error_code ec;
    // Must be worked out before the target is opened, since opening may create the file. It also
    // decides the cleanup below: only a file that was absent at the start may be removed after a
    // failed copy, so an empty store the operator had prepared stays.
    bool bNewFile = !IsStoreUri(lpTo) && !std::filesystem::exists(lpTo, ec);
    auto to = OpenStore(lpTo, lpPasswordFile, IsStoreUri(lpTo) || bNewFile, error);
    if (!to) return Fail(error);
    bool ok = CopyStore(*from, *to, error);
    // Both stores are closed before the cleanup, so that a new file is no longer in use by this
    // process when it is discarded.
    to->Close();
    from->Close();
    if (!ok) {
        if (bNewFile) DiscardNewStore(lpTo);
        return Fail("migrate-store: " + error + "; nothing was copied");
    }
    // A store URI may carry a password, so a database is named only in general terms; a file is
    // shown by its path.
    std::cout << "copied every table from " << (IsStoreUri(lpFrom) ? "the database" : lpFrom)
              << " to " << (IsStoreUri(lpTo) ? "the database" : lpTo) << std::endl;
    return 0;
}

// Turns a time of day into minutes after midnight, from 0 for 00:00 to 1439 for 23:59. On failure
// nMinutes is left as it was.
bool ParseHourMinute(const std::string& s, int& nMinutes) {
    int h = 0, m = 0;
    char c = 0;
    std::istringstream in(s);
    // The eof test refuses trailing text: reading the minutes of "09:30" runs to the end of the
    // string, while "09:30x" or "09:30 " stops short of it. Leading zeros are not required, so
    // "9:5" is read as 09:05, which is 545.
    if (!(in >> h >> c >> m) || c != ':' || h < 0 || h > 23 || m < 0 || m > 59 || !in.eof())
        return false;
    nMinutes = h * 60 + m;
    return true;
}

// A time for --since: ISO 8601 in UTC, or an age such as 90s, 30m, 12h, 7d.
bool ParseSince(const std::string& s, int64_t& nAt) {
    // The full time is tried first; only text that ParseUtc refuses is read as an age.
    if (ParseUtc(s, nAt)) return true;
    // An age needs at least one digit before its unit, so a lone "h" is refused.
    if (s.size() < 2) return false;
    int64_t unit = 0;
    switch (s.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return false;
    }
    int64_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        // The bound is tested before the digit is added, so n can reach at most 1000000009. Even
        // in days that is about 8.6e13 seconds, far inside int64_t, so neither this step nor the
        // product below can overflow. Signs, spaces and fractions are refused as non-digits.
        if (s[i] < '0' || s[i] > '9' || n > 100000000) return false;
        n = n * 10 + (s[i] - '0');
    }
    // For "12h" this is 12 * 3600, so 43200 seconds before now.
    nAt = NowSeconds() - n * unit;
    return true;
}

}  // namespace

// Every variable an option or callback refers to is a local of this function and is captured by
// reference, so it must be declared at this level and not inside a narrower block: the callbacks
// run only at app.parse near the end.
int RunCommandLine(int argc, char** argv) {
    CLI::App app{"vexo-authd: the reference authentication service"};
    // Exactly one subcommand may be given. That is what lets several of them share variables such
    // as storePath, groupName and userName without one overwriting another's value.
    app.require_subcommand(1);
    std::string storePath;
    std::string configPath;
    auto addStore = [&](CLI::App* c) {
        c->add_option("--store", storePath,
                      "store: a SQLite file (default vexo-authd.db) or a postgresql:// URI");
        c->add_option("--config", configPath, "configuration file");
    };
    // The result of whichever callback runs. It starts at 0, so a callback has to set it only when
    // something fails.
    int rc = 0;

    CGroupArgs groupArgs;
    auto addGroupArgs = [&](CLI::App* c) {
        c->add_option("--group-name", groupArgs.m_strName, "the group's name")->required();
        c->add_option("--group-display-name", groupArgs.m_strDisplayName,
                      "the group's display name");
        // capture_default_str records the value held at this moment for the help text, so the
        // field needs its default before the option is added.
        c->add_option("--seats", groupArgs.m_nSeats, "seats besides the administrator")
            ->check(CLI::Range(0, 100000))
            ->capture_default_str();
        c->add_option("--admin-name", groupArgs.m_strAdminName, "the administrator's user name")
            ->capture_default_str();
        c->add_option("--admin-password-file", groupArgs.m_strAdminPasswordSource,
                      "file with the administrator's first password, - for standard input")
            ->required();
    };

    auto* init = app.add_subcommand("init", "create a new store with its first group");
    addStore(init);
    addGroupArgs(init);
    // Settings are loaded once here for the hash cost and seat digits, and again by ResolveStore
    // for the store path; both readings come from the same configuration file.
    init->callback([&] {
        CServiceSettings settings;
        std::string error;
        if (!LoadSettings(configPath, settings, error)) {
            rc = Fail(error);
            return;
        }
        std::string store, passwordFile;
        if (!ResolveStore(storePath, configPath, store, passwordFile)) {
            rc = 2;
            return;
        }
        auto db = OpenStore(store, passwordFile, true, error);
        if (!db) {
            rc = Fail(error);
            return;
        }
        // One transaction: a refused first group leaves no half store behind.
        struct CRefused {};
        try {
            db->Transact([&] {
                // The product data and the first group go in together, so a store is not left with
                // one but not the other.
                db->InitProduct(CAuthService::RandomBytes(16));
                rc = CreateGroup(*db, settings, groupArgs);
                // Returning normally would let Transact commit the product data although the group
                // was refused. The exception makes it roll back, and the handler below swallows it
                // because CreateGroup has already printed the reason and set rc.
                if (rc != 0) throw CRefused{};
            });
        } catch (const CRefused&) {
        }
        db->Close();
        // Done after Close, so that the store is not removed while this command still has it open.
        if (rc != 0) DiscardNewStore(store);
    });

    auto* addGroup =
        app.add_subcommand("add-group", "add a group with its administrator and seats");
    addStore(addGroup);
    addGroupArgs(addGroup);
    addGroup->callback([&] {
        CServiceSettings settings;
        std::string error;
        if (!LoadSettings(configPath, settings, error)) {
            rc = Fail(error);
            return;
        }
        auto store = OpenExisting(storePath, configPath);
        // The 2 stands for a store that could not be opened, which OpenExisting has already
        // reported.
        rc = store ? CreateGroup(*store, settings, groupArgs) : 2;
    });

    std::string groupName;
    int seatCount = 1;
    auto* addSeats =
        app.add_subcommand("add-seats", "add seats (users without a password) to a group");
    addStore(addSeats);
    addSeats->add_option("--group", groupName, "group name")->required();
    addSeats->add_option("--count", seatCount, "number of seats")->check(CLI::Range(1, 100000));
    addSeats->callback([&] {
        CServiceSettings settings;
        std::string error;
        if (!LoadSettings(configPath, settings, error)) {
            rc = Fail(error);
            return;
        }
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        // An unknown group ends the command here, before a transaction is begun.
        auto g = store->FindGroupByName(groupName);
        if (!g) {
            rc = Fail("no such group");
            return;
        }
        // The whole batch is one transaction, so a store error at the last seat does not leave the
        // earlier ones behind.
        store->Transact([&] { AddSeats(*store, g->m_nId, seatCount, settings.m_nSeatNameDigits); });
    });

    std::string userName, passwordSource, authority = "general";
    bool mustChange = false;
    auto* addUser = app.add_subcommand("add-user", "add a named user to a group");
    addStore(addUser);
    addUser->add_option("--group", groupName, "group name")->required();
    addUser->add_option("--user-name", userName, "user name")->required();
    addUser->add_option("--password-file", passwordSource,
                        "file with the password, - for standard input");
    addUser->add_option("--authority", authority, "administrator, intermediate or general")
        ->check(CLI::IsMember({"administrator", "intermediate", "general"}))
        ->capture_default_str();
    addUser->add_flag("--must-change", mustChange,
                      "the password must be changed at the first login");
    addUser->callback([&] {
        CServiceSettings settings;
        std::string error;
        if (!LoadSettings(configPath, settings, error)) {
            rc = Fail(error);
            return;
        }
        if (!IsNameText(userName, 1, 64)) {
            rc = Fail("the user name is not valid");
            return;
        }
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        auto g = store->FindGroupByName(groupName);
        if (!g) {
            rc = Fail("no such group");
            return;
        }
        CUserRow u = NewUser(g->m_nId, userName);
        // The option check admits only the three words, so the last branch can only mean
        // "general", which is also the default.
        u.m_nAuthorityType = authority == "administrator"  ? AUTHORITY_ADMINISTRATOR
                             : authority == "intermediate" ? AUTHORITY_INTERMEDIATE
                                                           : AUTHORITY_GENERAL;
        // Without a password file the user is created like a seat, with no hash, and must then set
        // a password whether or not --must-change was given.
        u.m_bPasswordChangeRequestFlag = mustChange || passwordSource.empty();
        if (!passwordSource.empty()) {
            std::string password;
            if (!ReadPassword(passwordSource, password)) {
                rc = Fail("cannot read the password");
                return;
            }
            if (auto code = CAuthService::CheckPasswordRules(settings, userName, password)) {
                rc = Fail(std::string("the password is refused: ") + ServiceCodeText(*code));
                return;
            }
            // Hashing is slow by design, so it is done before the transaction starts and does not
            // hold the store meanwhile.
            CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations, 1);
            if (!hasher.Hash(password, u.m_strPasswordHash)) {
                rc = Fail("cannot hash the password");
                return;
            }
            u.m_nPasswordChangedAt = NowSeconds();
        }
        // The name is checked in the transaction that inserts it; checked earlier, another process
        // could take the name in between.
        store->Transact([&] {
            if (store->IsUserNameTaken(g->m_nId, userName, 0)) {
                rc = Fail("a user of this name exists");
                return;
            }
            store->InsertUser(u);
            std::cout << "user " << u.m_strUserName << " key " << u.m_strKeyName << std::endl;
        });
    });

    std::string serviceKey, serviceKind = "app", serviceName;
    auto* addService = app.add_subcommand("add-service", "add a service (application or tool)");
    addStore(addService);
    addService->add_option("--key", serviceKey, "service key name")->required();
    addService->add_option("--kind", serviceKind, "app or tool")
        ->check(CLI::IsMember({"app", "tool"}));
    addService->add_option("--name", serviceName, "service name");
    addService->callback([&] {
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        // An empty or overlong key starts as false, and one bad character turns the result false
        // for good: "my-app.v2" passes, "my app" does not. The cast to unsigned char is needed
        // because isalnum is undefined for negative char values.
        bool ok = !serviceKey.empty() && serviceKey.size() <= 64;
        for (char c : serviceKey)
            ok = ok &&
                 (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
        if (!ok) {
            rc = Fail("the service key may hold letters, digits, '.', '_' and '-' (64 at most)");
            return;
        }
        store->Transact([&] {
            if (store->FindServiceByKey(serviceKey)) {
                rc = Fail("a service of this key exists");
                return;
            }
            CServiceRow s;
            s.m_strKeyName = serviceKey;
            s.m_nKind = serviceKind == "tool" ? SERVICE_TOOL : SERVICE_APP;
            // The key stands in for a missing name, so the row is stored with a readable name.
            s.m_strName = serviceName.empty() ? serviceKey : serviceName;
            store->InsertService(s);
        });
    });

    std::string state;
    auto* groupState =
        app.add_subcommand("set-group-state", "make a group active, inactive or merged");
    addStore(groupState);
    groupState->add_option("--group", groupName, "group name")->required();
    groupState->add_option("--state", state, "active, inactive or merged")
        ->required()
        ->check(CLI::IsMember({"active", "inactive", "merged"}));
    groupState->callback([&] {
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        // The row is read, changed and written back whole, so all of it stays in one transaction;
        // otherwise a change made by another process between the read and the write could be
        // overwritten.
        store->Transact([&] {
            auto g = store->FindGroupByName(groupName);
            if (!g) {
                rc = Fail("no such group");
                return;
            }
            g->m_nState = state == "inactive" ? GROUP_INACTIVE
                          : state == "merged" ? GROUP_MERGED
                                              : GROUP_ACTIVE;
            store->UpdateGroup(*g);
        });
    });

    std::string onOff;
    auto* maintenance = app.add_subcommand("maintenance", "switch maintenance on or off");
    addStore(maintenance);
    maintenance->add_option("state", onOff, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    maintenance->callback([&] {
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        store->SetMaintenance(onOff == "on");
    });

    std::string from, to;
    bool always = false;
    auto* hours = app.add_subcommand("service-hours", "set the daily service hours (UTC)");
    addStore(hours);
    hours->add_option("--from", from, "opening time HH:MM, UTC");
    hours->add_option("--to", to, "closing time HH:MM, UTC");
    hours->add_flag("--always", always, "open at all hours");
    hours->callback([&] {
        // With --always both values stay at -1, which no parsed time can produce, and --from and
        // --to are not looked at even if given. Otherwise 09:30 is passed on as 570.
        int nFrom = -1, nTo = -1;
        // The two times are not compared, so a span over midnight is accepted here: 22:00 to 06:00
        // becomes 1320 and 360.
        if (!always && (!ParseHourMinute(from, nFrom) || !ParseHourMinute(to, nTo))) {
            rc = Fail("give --from HH:MM and --to HH:MM, or --always");
            return;
        }
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        store->SetServiceHours(nFrom, nTo);
    });

    auto* expire = app.add_subcommand("expire-password", "mark a user's password as set long ago");
    addStore(expire);
    expire->add_option("--group", groupName, "group name")->required();
    expire->add_option("--user-name", userName, "user name")->required();
    expire->callback([&] {
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        store->Transact([&] {
            auto g = store->FindGroupByName(groupName);
            // A missing group and a missing user both end as an empty optional, so one test and
            // one message cover them.
            auto u = g ? store->FindUserByName(g->m_nId, userName) : std::nullopt;
            if (!u) {
                rc = Fail("no such group or user");
                return;
            }
            // Only the time of the last change is reset; the password hash stays as it was.
            u->m_nPasswordChangedAt = 0;
            store->UpdateUser(*u);
        });
    });

    bool drain = false;
    auto* outbox = app.add_subcommand("outbox", "print the queued notifications as JSON lines");
    addStore(outbox);
    outbox->add_flag("--drain", drain, "remove what was printed");
    outbox->callback([&] {
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        // A drain claims what it prints, so that of two drains (or a drain and
        // an instance's sender) each notice is printed once.
        const std::string claimer = "outbox-drain-" + CAuthService::RandomKeyName();
        // One reading of the clock serves as both the time of the claim and the base for its end
        // 600 seconds later. The random part of the claimer's name keeps two drains apart.
        int64_t now = NowSeconds();
        auto rows =
            drain ? store->ClaimOutbox(claimer, now, now + 600, 1000000) : store->ListOutbox();
        for (const auto& m : rows) {
            std::cout << nlohmann::json{{"to", m.m_strTo},
                                        {"subject", m.m_strSubject},
                                        {"body", m.m_strBody},
                                        {"created", FormatUtc(m.m_nCreatedAt)},
                                        {"state",
                                         m.m_nState == OUTBOX_FAILED ? "failed" : "pending"},
                                        {"attempts", m.m_nAttempts},
                                        {"next_attempt", FormatUtc(m.m_nNextAttemptAt)},
                                        {"last_error", m.m_strLastError}}
                             .dump()
                      << std::endl;
            // Each notice is removed only after its line has been written and flushed by endl. If
            // the command is stopped between the two, the notice remains in the store and may be
            // printed again, rather than being lost.
            if (drain) store->DeleteOutbox(m.m_nId);
        }
    });

    std::vector<std::string> extraAcs;
    auto* spMetadata = app.add_subcommand(
        "sp-metadata", "print our SAML service-provider metadata, to register at an IdP");
    // Takes only --config and not --store, since the metadata is built from settings and the --acs
    // options without opening a store.
    spMetadata->add_option("--config", configPath, "configuration file");
    spMetadata->add_option("--acs", extraAcs,
                           "a further assertion consumer URL to publish (repeatable)");
    spMetadata->callback([&] {
        CServiceSettings settings;
        std::string error;
        if (!configPath.empty() && !settings.Load(configPath, error)) {
            rc = Fail(error);
            return;
        }
        std::vector<std::string> acs = PublishedAcsUrls(settings);
        for (const auto& url : extraAcs) {
            // An empty result means that the URL is acceptable. One bad --acs stops the command
            // before any metadata is printed, so no partial document reaches standard output.
            if (!OccapCheckSamlUrl(url).empty()) {
                rc = Fail("not an absolute http or https URL: " + url);
                return;
            }
            // Configured URLs keep their places at the front and extra ones follow in the order
            // given. A URL already in the list is skipped, so repeating it does not publish it
            // twice.
            if (std::find(acs.begin(), acs.end(), url) == acs.end()) acs.push_back(url);
        }
        if (acs.empty()) {
            rc = Fail(
                "no assertion consumer URL: set sso_acs_urls (or sso_recipient) in the "
                "configuration, or give --acs URL");
            return;
        }
        std::cout << SpMetadataXml(settings.m_strEntityId, acs);
    });

    std::string migrateFrom, migrateTo, migratePasswordFile;
    auto* migrate = app.add_subcommand(
        "migrate-store", "copy a whole store into a new empty one (SQLite or PostgreSQL)");
    migrate->add_option("--from", migrateFrom, "the store to copy: a file or postgresql:// URI")
        ->required();
    migrate->add_option("--to", migrateTo, "the empty or new store: a file or postgresql:// URI")
        ->required();
    migrate->add_option("--password-file", migratePasswordFile,
                        "file with the PostgreSQL password (else PGPASSFILE or PGPASSWORD)");
    // The store paths come from --from and --to alone, so neither the shared --store option nor
    // the configuration file plays a part here.
    migrate->callback([&] { rc = MigrateStore(migrateFrom, migrateTo, migratePasswordFile); });

    std::string eventGroup, eventUser, eventSince, eventKind;
    bool eventJson = false;
    auto* events = app.add_subcommand("events", "list the security events, oldest first");
    addStore(events);
    events->add_option("--group", eventGroup, "only of this group");
    events->add_option("--user", eventUser, "only of this user name (as typed at login)");
    events->add_option("--since", eventSince, "from this UTC time, or an age: 30m, 12h, 7d");
    events->add_option("--kind", eventKind, "only of this kind")
        ->check(CLI::IsMember(SecurityEventKinds()));
    events->add_flag("--json", eventJson, "one JSON object a line");
    events->callback([&] {
        CSecurityEventFilter f;
        // The time is checked before the store is opened, so a mistyped --since is reported
        // without touching it.
        if (!eventSince.empty() && !ParseSince(eventSince, f.m_nSince)) {
            rc = Fail("--since takes a UTC time (2026-12-24T09:00:00Z) or an age (30m, 12h, 7d)");
            return;
        }
        // Filter fields are set only for options that were given; the others keep their initial
        // state.
        if (!eventGroup.empty()) f.m_strGroupName = eventGroup;
        if (!eventUser.empty()) f.m_strUserName = eventUser;
        if (!eventKind.empty()) f.m_strKind = eventKind;
        auto store = OpenExisting(storePath, configPath);
        if (!store) {
            rc = 2;
            return;
        }
        // User names are recorded as typed and may hold bytes that are not UTF-8, on which dump
        // would throw by default. The replace handler puts U+FFFD in their place, and the indent
        // of -1 keeps each object on one line.
        for (const auto& e : store->ListSecurityEvents(f))
            std::cout << (eventJson ? CSecurityEvents::ToJson(e).dump(
                                          -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                    : CSecurityEvents::LogLine(e))
                      << "\n";
        // The loop ends its lines with a plain newline, and this one flush at the end spares a
        // flush for each event in a long list.
        std::cout << std::flush;
    });

    CServeOptions serve;
    auto* serveCmd = app.add_subcommand("serve", "answer requests until SIGTERM");
    addStore(serveCmd);
    serveCmd->add_option("--listen", serve.m_strListen, "address to listen on")
        ->capture_default_str();
    serveCmd->add_option("--port", serve.m_nPort, "port, 0 for any free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    serveCmd->add_option("--cert", serve.m_strCertPath, "TLS certificate chain (PEM)");
    serveCmd->add_option("--key", serve.m_strKeyPath, "TLS private key (PEM)");
    serveCmd->add_flag("--insecure-http", serve.m_bInsecureHttp,
                       "plain HTTP, loopback addresses only");
    serveCmd->add_option("--port-file", serve.m_strPortFile, "file to write the bound port to");
    serveCmd->callback([&] {
        // Copied here because the paths are known only after parsing. They are passed on as typed,
        // perhaps empty; ResolveStore is not applied to them in this callback.
        serve.m_strStorePath = storePath;
        serve.m_strConfigPath = configPath;
        rc = Serve(serve);
    });

    std::string backupTo;
    auto* backup = app.add_subcommand(
        "backup", "copy the store, while it is in use, to a new private file (mode 0600)");
    addStore(backup);
    backup->add_option("--to", backupTo, "the new copy; never an existing file")->required();
    backup->callback([&] {
        std::string store, passwordFile, error;
        // Only the path is resolved; BackupStore gets it as text and this callback does not open
        // the store itself.
        if (!ResolveStore(storePath, configPath, store, passwordFile)) {
            rc = 2;
            return;
        }
        // A PostgreSQL store is backed up by the database's own tools, or
        // copied whole into a SQLite file.
        if (IsStoreUri(store)) {
            rc = Fail(
                "backup copies a SQLite store; for PostgreSQL use pg_dump, or "
                "vexo-authd migrate-store --from URI --to FILE");
            return;
        }
        if (!BackupStore(store, backupTo, error)) {
            rc = Fail(error);
            return;
        }
        std::cout << "copied " << store << " to " << backupTo << std::endl;
    });

    app.set_version_flag("--version", std::string("vexo-authd ") + ServiceVersion());

    COperatorContext operatorContext;
    // The pointers refer to locals that are still unset here. They must be read only once a
    // command runs, and stay valid because parsing happens within this function.
    operatorContext.m_pStorePath = &storePath;
    operatorContext.m_pConfigPath = &configPath;
    operatorContext.m_pExitStatus = &rc;
    operatorContext.m_openStore = [&]() -> std::unique_ptr<CAuthStore> {
        return OpenExisting(storePath, configPath);
    };
    // The result is kept in a variable so that it lives through app.parse; as an unused temporary
    // it would be destroyed at the end of this statement.
    auto operatorCommands = AddOperatorCommands(app, operatorContext);

    try {
        // The chosen callback runs inside this call, so rc is final when it returns and a store
        // error thrown by a callback comes out here, to be caught below.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every usage error with 2.
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    } catch (const CStoreError& e) {
        return Fail(e.what());
    }
    return rc;
}

}  // namespace vexoauthd
