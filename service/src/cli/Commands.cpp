/*
 * Builds the service's command line and runs the one command it names. Each command is registered
 * with its options bound to an argument record, and its action is stored as a callback that the
 * parser runs once the options are filled in. An action usually reads the settings (file first,
 * options on top), opens the store, does its changes in a transaction and returns 0 or 2. That
 * status goes through the shared command-line object to the end of the run, and the operator
 * commands registered from elsewhere write to the same place.
 */
#include "Commands.h"

#include "AuthService.h"
#include "Encoding.h"
#include "HttpFrontend.h"
#include "NameForm.h"
#include "OperatorCommands.h"
#include "PasswordHasher.h"
#include "SecurityEvents.h"
#include "ServiceLog.h"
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
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace vexoauthd {

namespace {

// Returning the status lets a caller report and stop in one statement, return Fail(...). The value
// 2 is also what a usage error ends with. Messages go to standard error, so output meant for a
// file or a pipe stays free of them.
int Fail(const std::string& lpMessage) {
    std::cerr << "vexo-authd: " << lpMessage << std::endl;
    return 2;
}

// Passwords come from a file or standard input ("-"), never from the command
// line, where other users could read them.
bool ReadPassword(const std::string& lpSource, std::string& strPassword) {
    // Only the first line counts, whatever follows it. An empty first line still gives true with
    // an empty password, so the caller must judge the password itself; false means only that the
    // file could not be opened.
    std::string text;
    if (lpSource == "-") {
        std::getline(std::cin, text);
    } else {
        std::ifstream in(lpSource);
        if (!in) return false;
        std::getline(in, text);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    strPassword = text;
    return true;
}

// Pads with zeros to at least nDigits and never cuts: with 3 digits, 7 gives seat007 and 1234
// gives seat1234.
std::string SeatName(int nIndex, int nDigits) {
    std::string n = std::to_string(nIndex);
    while (static_cast<int>(n.size()) < nDigits) n = "0" + n;
    return "seat" + n;
}

// Builds the row without storing it. The group must already have its id, and the caller sets
// authority, password hash and flags before InsertUser.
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
    // Takes the lowest free numbers from 1 up. With two digits and seat01 and seat03 taken, two
    // new seats become seat02 and seat04. next is not raised after an insert: the following round
    // finds the name just stored taken and moves on, so the inserts must be visible to
    // IsUserNameTaken at once.
    int next = 1;
    for (int i = 0; i < nSeats; ++i) {
        while (store.IsUserNameTaken(nGroupId, SeatName(next, nDigits), 0)) ++next;
        CUserRow seat = NewUser(nGroupId, SeatName(next, nDigits));
        seat.m_bPasswordChangeRequestFlag = true;
        store.InsertUser(seat);
    }
}

// Shared by init and add-group. The initial values here are the defaults that --help prints for
// the seats and the administrator's name.
struct CGroupArgs {
    std::string m_strName;
    std::string m_strDisplayName;
    int m_nSeats = 5;
    std::string m_strAdminName = "admin";
    std::string m_strAdminPasswordSource;
};

// A new user or group name as it will be stored (plain, in NFKC form); empty
// when it is not a valid name.
std::string NewName(const std::string& lpTyped) {
    // The length is checked before and after, because NFKC can lengthen a text: the single
    // ligature U+FB03 becomes three letters. A name of 64 code points as typed may therefore be
    // too long once normalized.
    if (!IsNameText(lpTyped, 1, 64) || !IsPlainName(lpTyped)) return {};
    std::string n = NormalizedName(lpTyped);
    return IsNameText(n, 1, 64) ? n : std::string();
}

// Used directly by add-group and, inside an outer transaction, by init, so Transact has to work
// when nested. Whatever can be refused without the store is checked first, and the costly hash is
// made before this function's own transaction begins.
int CreateGroup(CAuthStore& store, const CServiceSettings& settings, const CGroupArgs& args) {
    CGroupArgs a = args;
    a.m_strName = NewName(args.m_strName);
    a.m_strAdminName = NewName(args.m_strAdminName);
    if (a.m_strName.empty()) return Fail("the group name is not valid");
    if (!IsFreeText(a.m_strDisplayName, 128)) return Fail("the group display name is not valid");
    if (a.m_strAdminName.empty()) return Fail("the administrator name is not valid");
    std::string password;
    if (!ReadPassword(a.m_strAdminPasswordSource, password))
        return Fail("cannot read the administrator's password");
    // A value here is the reason for a refusal; no value means the password passes. The rules are
    // given the administrator's name in its normalized form, the one that will be stored.
    if (auto code = CAuthService::CheckPasswordRules(settings, a.m_strAdminName, password))
        return Fail(std::string("the administrator's password is refused: ") +
                    ServiceCodeText(*code));
    CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations, 1);
    std::string hash;
    if (!hasher.Hash(password, hash)) return Fail("cannot hash the password");
    // The lambda's return value is not used, so a refusal is carried out through rc. A plain
    // return from the lambda does not roll anything back; that is harmless here because the name
    // test comes before the first insert.
    int rc = 0;
    store.Transact([&] {
        if (store.IsGroupNameTaken(a.m_strName) ||
            IsGroupNameLookAlikeTaken(store, a.m_strName, 0)) {
            rc = Fail("a group of this name exists");
            return;
        }
        CGroupRow g;
        g.m_strKeyName = CAuthService::RandomKeyName();
        g.m_strName = a.m_strName;
        g.m_strDisplayName = a.m_strDisplayName.empty() ? a.m_strName : a.m_strDisplayName;
        // The group must go in before its users: g.m_nId, read right after this, ties the
        // administrator and the seats to it.
        store.InsertGroup(g);
        CUserRow admin = NewUser(g.m_nId, a.m_strAdminName);
        admin.m_nAuthorityType = AUTHORITY_ADMINISTRATOR;
        admin.m_nDataAccessAuthority = 1;
        admin.m_strPasswordHash = hash;
        admin.m_nPasswordChangedAt = NowSeconds();
        store.InsertUser(admin);
        // Comes after the administrator's insert, so that an administrator whose name looks like a
        // seat keeps it and the seats take other numbers.
        AddSeats(store, g.m_nId, a.m_nSeats, settings.m_nSeatNameDigits);
        // The key name is random, so this line is how the operator learns it.
        std::cout << "group " << g.m_strName << " key " << g.m_strKeyName << std::endl;
    });
    return rc;
}

// migrate-store: the target is created when it does not exist yet, and must
// be empty when it does.
int MigrateStore(const std::string& lpFrom, const std::string& lpTo,
                 const std::string& lpPasswordFile) {
    if (lpFrom.empty() || lpTo.empty()) return Fail("give --from and --to");
    if (lpFrom == lpTo) return Fail("--from and --to name the same store");
    std::string error;
    auto from = OpenStore(lpFrom, lpPasswordFile, false, error);
    if (!from) return Fail(error);
    std::error_code ec;
    // Must be determined before the target is opened, since opening may create the file. It
    // decides later whether a failed copy may remove the target: a file that was there before is
    // left in place.
    bool bNewFile = !IsStoreUri(lpTo) && !std::filesystem::exists(lpTo, ec);
    auto to = OpenStore(lpTo, lpPasswordFile, IsStoreUri(lpTo) || bNewFile, error);
    if (!to) return Fail(error);
    bool ok = CopyStore(*from, *to, error);
    // Both stores are closed before a failed target is discarded, so that no open handle remains
    // on files being removed.
    to->Close();
    from->Close();
    if (!ok) {
        if (bNewFile) DiscardNewStore(lpTo);
        return Fail("migrate-store: " + error + "; nothing was copied");
    }
    std::cout << "copied every table from " << (IsStoreUri(lpFrom) ? "the database" : lpFrom)
              << " to " << (IsStoreUri(lpTo) ? "the database" : lpTo) << std::endl;
    return 0;
}

// Gives minutes after midnight: 09:30 becomes 9 * 60 + 30 = 570. The number must end exactly at
// the end of the text, which is what eof tests; in 9:30x the reading stops at the x and the text
// is refused. 24:00 is refused too. nMinutes changes only on success.
bool ParseHourMinute(const std::string& s, int& nMinutes) {
    int h = 0, m = 0;
    char c = 0;
    std::istringstream in(s);
    if (!(in >> h >> c >> m) || c != ':' || h < 0 || h > 23 || m < 0 || m > 59 || !in.eof())
        return false;
    nMinutes = h * 60 + m;
    return true;
}

// A time for --since: ISO 8601 in UTC, or an age such as 90s, 30m, 12h, 7d.
bool ParseSince(const std::string& s, int64_t& nAt) {
    // A full UTC time is tried first, and only a text that is not one is read as an age. 12h gives
    // 12 * 3600 = 43200 seconds before now. At least two characters are needed, so a unit without
    // a number is refused.
    if (ParseUtc(s, nAt)) return true;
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
        // The size test comes before each multiplication. n is at most 100000000 there, so it ends
        // no higher than 1000000009, and even in days (times 86400) the product fits well within
        // 64 bits.
        if (s[i] < '0' || s[i] > '9' || n > 100000000) return false;
        n = n * 10 + (s[i] - '0');
    }
    nAt = NowSeconds() - n * unit;
    return true;
}

// The options that set a setting, one row each: the option wins over the
// file's line. Commands that serve, or show or check what serve would run,
// take every row; the others only --store.
struct SOptionSetting {
    const char* m_lpOption;
    const char* m_lpKey;
    const char* m_lpHelp;
    bool m_bFlag;
};
// The option text is also the key of the two value maps, and the setting key is what the settings
// loader receives. The key "store" has a second use: AddCommand picks that row by it for the
// commands that do not serve, so changing it here alone would take --store away from them.
const SOptionSetting kOptionSettings[] = {
    {"--store", "store", "store: a SQLite file or a postgresql:// URI (setting store)", false},
    {"--listen", "listen", "address to listen on (setting listen)", false},
    {"--port", "port", "port, 0 for any free one (setting port)", false},
    {"--cert", "tls_certificate", "TLS certificate chain, PEM (setting tls_certificate)", false},
    {"--key", "tls_key", "TLS private key, PEM (setting tls_key)", false},
    {"--insecure-http", "insecure_http",
     "plain HTTP, loopback addresses only (setting insecure_http)", true},
    {"--port-file", "port_file", "file to write the bound port to (setting port_file)", false},
};

// What every command shares: --config and the setting options, the preamble
// that reads the settings and opens the store, and the exit status.
class CCommandLine {
public:
    CLI::App m_app{"vexo-authd: the reference authentication service"};
    // One path for all commands, which is enough because a run has exactly one subcommand.
    std::string m_strConfigPath;
    // The setting options' values by option; a flag given is "true".
    std::map<std::string, std::string> m_mapOptions;
    // The parser keeps references to the elements of both maps until it has finished. std::map
    // leaves its elements in place while others are added; a container that moves them would leave
    // earlier options bound to dead memory.
    std::map<std::string, bool> m_mapFlags;
    // Set by the action that ran, through OnRun or through the pointer given to the operator
    // commands, and returned at the end of RunCommandLine.
    int m_nExit = 0;

    // A command with --config and --store; bServe: every setting option.
    CLI::App* AddCommand(const std::string& lpName, const std::string& lpDescription,
                         bool bServe = false) {
        CLI::App* c = m_app.add_subcommand(lpName, lpDescription);
        AddConfigOption(c);
        // Commands that take the same option bind it to the same map element. Indexing creates the
        // element at registration, so an entry being present does not mean that the option was
        // given; Overrides looks at its value.
        for (const auto& row : kOptionSettings) {
            // The key is a C string; without the conversion to std::string the comparison would be
            // between pointers.
            if (!bServe && std::string(row.m_lpKey) != "store") continue;
            if (row.m_bFlag)
                c->add_flag(row.m_lpOption, m_mapFlags[row.m_lpOption], row.m_lpHelp);
            else
                c->add_option(row.m_lpOption, m_mapOptions[row.m_lpOption], row.m_lpHelp);
        }
        return c;
    }
    void AddConfigOption(CLI::App* c) {
        c->add_option(
            "--config", m_strConfigPath,
            std::string("configuration file (default ") + kDefaultConfigPath + " when it exists)");
    }
    // fnRun is the command's action; its answer is the exit status.
    void OnRun(CLI::App* c, std::function<int()> fnRun) {
        // The callback runs inside parse, after the options of the command are stored, so whatever
        // an action throws leaves through parse. It captures this, so the object must not be
        // copied or moved after commands are registered.
        c->callback([this, fnRun = std::move(fnRun)] { m_nExit = fnRun(); });
    }
    // --config, else the packaged file when there is one, else none.
    std::string ConfigPath() const {
        std::error_code ec;
        // A path given by the user is returned without a look at the disk, so a mistyped one goes
        // to the loader instead of silently giving way to the default file. The error_code form of
        // exists keeps a failed lookup from throwing; it then counts as no file.
        if (!m_strConfigPath.empty()) return m_strConfigPath;
        return std::filesystem::exists(kDefaultConfigPath, ec) ? kDefaultConfigPath : "";
    }
    std::vector<CSettingOverride> Overrides() const {
        std::vector<CSettingOverride> rc;
        for (const auto& row : kOptionSettings) {
            auto value = m_mapOptions.find(row.m_lpOption);
            auto flag = m_mapFlags.find(row.m_lpOption);
            // An empty value counts as not given, while --port 0 holds the text "0" and does
            // override. A flag can only switch its setting on: left out, it adds no override and
            // the file's line stands. The option's name goes along as the third member.
            if (value != m_mapOptions.end() && !value->second.empty())
                rc.push_back({row.m_lpKey, value->second, row.m_lpOption});
            else if (flag != m_mapFlags.end() && flag->second)
                rc.push_back({row.m_lpKey, "true", row.m_lpOption});
        }
        return rc;
    }
    // The settings of the file and the options, read and checked; false
    // after it has said why.
    bool Configure(CServiceSettings& settings) const {
        std::string error;
        // The failure is printed here, so callers return 2 without a message of their own.
        if (settings.Load(ConfigPath(), Overrides(), error)) return true;
        Fail(error);
        return false;
    }
    // The existing store; null after it has said why.
    std::unique_ptr<CAuthStore> Open() const {
        CServiceSettings settings;
        if (!Configure(settings)) return nullptr;
        std::string error;
        // The false asks for an existing store; only init, and migrate-store for its target, pass
        // true. The settings are read here again even if the caller has done so, which keeps this
        // usable by commands that need nothing but the store.
        auto rc = OpenStore(settings.m_strStore, settings.m_strStorePasswordFile, false, error);
        if (!rc) Fail(error);
        return rc;
    }
    // What serve runs with: the same file and options, read again at SIGHUP.
    CServeOptions ServeOptions() const {
        // Hands over the path and the overrides rather than finished settings, so that options
        // still win over the file whenever it is read again.
        CServeOptions o;
        o.m_strConfigPath = ConfigPath();
        o.m_rcOverrides = Overrides();
        return o;
    }
};

// Binds the options to the fields of a by reference, so a must live until parsing is over. Zero
// seats is allowed and gives a group with only its administrator.
void AddGroupOptions(CLI::App* c, CGroupArgs& a) {
    c->add_option("--group-name", a.m_strName, "the group's name")->required();
    c->add_option("--group-display-name", a.m_strDisplayName, "the group's display name");
    c->add_option("--seats", a.m_nSeats, "seats besides the administrator")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    c->add_option("--admin-name", a.m_strAdminName, "the administrator's user name")
        ->capture_default_str();
    c->add_option("--admin-password-file", a.m_strAdminPasswordSource,
                  "file with the administrator's first password, - for standard input")
        ->required();
}

int RunInit(const CCommandLine& cli, const CGroupArgs& a) {
    CServiceSettings settings;
    if (!cli.Configure(settings)) return 2;
    const std::string& store = settings.m_strStore;
    std::string error;
    // The true lets the store be created; the other commands open with false.
    auto db = OpenStore(store, settings.m_strStorePasswordFile, true, error);
    if (!db) return Fail(error);
    // One transaction: a refused first group leaves no half store behind.
    struct CRefused {};
    // CreateGroup reports a refusal by its return value, and a lambda that just returned would let
    // InitProduct's data be committed. The throw turns the refusal into a rollback of everything.
    // The catch stays empty because Fail has already printed the reason and rc holds the status.
    int rc = 0;
    try {
        db->Transact([&] {
            db->InitProduct(CAuthService::RandomBytes(16));
            rc = CreateGroup(*db, settings, a);
            if (rc != 0) throw CRefused{};
        });
    } catch (const CRefused&) {
    }
    // Closed first, then discarded: the files of a refused store are removed only when this
    // process no longer has them open.
    db->Close();
    if (rc != 0) DiscardNewStore(store);
    return rc;
}

void AddInitCommand(CCommandLine& cli) {
    // The record is shared with the callback, which keeps it alive after this function returns;
    // the parser writes into it and the action then reads it. The other commands with arguments
    // follow the same pattern.
    auto a = std::make_shared<CGroupArgs>();
    auto* c = cli.AddCommand("init", "create a new store with its first group");
    AddGroupOptions(c, *a);
    cli.OnRun(c, [&cli, a] { return RunInit(cli, *a); });
}

void AddAddGroupCommand(CCommandLine& cli) {
    auto a = std::make_shared<CGroupArgs>();
    auto* c = cli.AddCommand("add-group", "add a group with its administrator and seats");
    AddGroupOptions(c, *a);
    cli.OnRun(c, [&cli, a] {
        // Creating a group needs more than the store: the hash costs, the password rules and the
        // number of seat digits come from the settings.
        CServiceSettings settings;
        if (!cli.Configure(settings)) return 2;
        auto store = cli.Open();
        return store ? CreateGroup(*store, settings, *a) : 2;
    });
}

struct CSeatArgs {
    std::string m_strGroup;
    int m_nCount = 1;
};

void AddAddSeatsCommand(CCommandLine& cli) {
    auto a = std::make_shared<CSeatArgs>();
    auto* c = cli.AddCommand("add-seats", "add seats (users without a password) to a group");
    c->add_option("--group", a->m_strGroup, "group name")->required();
    c->add_option("--count", a->m_nCount, "number of seats")->check(CLI::Range(1, 100000));
    cli.OnRun(c, [&cli, a] {
        CServiceSettings settings;
        if (!cli.Configure(settings)) return 2;
        auto store = cli.Open();
        if (!store) return 2;
        auto g = store->FindGroupByName(a->m_strGroup);
        if (!g) return Fail("no such group");
        // All seats go in within one transaction, so if an insert throws, none of them stays
        // behind.
        store->Transact(
            [&] { AddSeats(*store, g->m_nId, a->m_nCount, settings.m_nSeatNameDigits); });
        return 0;
    });
}

// Unlike a group's administrator, a user may be added without a password source; that leaves a
// user without a password, like a seat.
struct CUserArgs {
    std::string m_strGroup;
    std::string m_strUserName;
    std::string m_strPasswordSource;
    std::string m_strAuthority = "general";
    bool m_bMustChange = false;
};

// The name is checked before the store is opened, and the password is checked and hashed before
// the transaction. A refused name or password thus costs no write.
int RunAddUser(const CCommandLine& cli, const CUserArgs& a) {
    CServiceSettings settings;
    if (!cli.Configure(settings)) return 2;
    const std::string name = NewName(a.m_strUserName);
    if (name.empty()) return Fail("the user name is not valid");
    auto store = cli.Open();
    if (!store) return 2;
    auto g = store->FindGroupByName(a.m_strGroup);
    if (!g) return Fail("no such group");
    CUserRow u = NewUser(g->m_nId, name);
    // Whatever is not one of the two named levels becomes general; the option's own check has
    // already limited the words to three.
    u.m_nAuthorityType = a.m_strAuthority == "administrator"  ? AUTHORITY_ADMINISTRATOR
                         : a.m_strAuthority == "intermediate" ? AUTHORITY_INTERMEDIATE
                                                              : AUTHORITY_GENERAL;
    // A user without a password gets the change flag even when --must-change was not given.
    u.m_bPasswordChangeRequestFlag = a.m_bMustChange || a.m_strPasswordSource.empty();
    if (!a.m_strPasswordSource.empty()) {
        std::string password;
        if (!ReadPassword(a.m_strPasswordSource, password)) return Fail("cannot read the password");
        if (auto code = CAuthService::CheckPasswordRules(settings, name, password))
            return Fail(std::string("the password is refused: ") + ServiceCodeText(*code));
        CPasswordHasher hasher(settings.m_nHashMemoryKiB, settings.m_nHashIterations, 1);
        if (!hasher.Hash(password, u.m_strPasswordHash)) return Fail("cannot hash the password");
        // The password's age counts from now. expire-password later sets this same field to 0.
        u.m_nPasswordChangedAt = NowSeconds();
    }
    int rc = 0;
    store->Transact([&] {
        // Tested in the same transaction that inserts, and against look-alikes as well as the
        // exact name. The id 0 belongs to no user being edited, since this one is new.
        if (store->IsUserNameTaken(g->m_nId, name, 0) ||
            IsUserNameLookAlikeTaken(*store, g->m_nId, name, 0)) {
            rc = Fail("a user of this name exists");
            return;
        }
        store->InsertUser(u);
        std::cout << "user " << u.m_strUserName << " key " << u.m_strKeyName << std::endl;
    });
    return rc;
}

void AddAddUserCommand(CCommandLine& cli) {
    auto a = std::make_shared<CUserArgs>();
    auto* c = cli.AddCommand("add-user", "add a named user to a group");
    c->add_option("--group", a->m_strGroup, "group name")->required();
    c->add_option("--user-name", a->m_strUserName, "user name")->required();
    c->add_option("--password-file", a->m_strPasswordSource,
                  "file with the password, - for standard input");
    c->add_option("--authority", a->m_strAuthority, "administrator, intermediate or general")
        ->check(CLI::IsMember({"administrator", "intermediate", "general"}))
        ->capture_default_str();
    c->add_flag("--must-change", a->m_bMustChange,
                "the password must be changed at the first login");
    cli.OnRun(c, [&cli, a] { return RunAddUser(cli, *a); });
}

struct CServiceArgs {
    std::string m_strKey;
    std::string m_strKind = "app";
    std::string m_strName;
};

int RunAddService(const CCommandLine& cli, const CServiceArgs& a) {
    auto store = cli.Open();
    if (!store) return 2;
    // 1 to 64 bytes. Once ok is false the loop leaves it false, so a single bad character is
    // enough. The cast to unsigned char is needed because isalnum is undefined for negative
    // values, which a signed char gives for bytes from 0x80 up.
    bool ok = !a.m_strKey.empty() && a.m_strKey.size() <= 64;
    for (char c : a.m_strKey)
        ok =
            ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    if (!ok) return Fail("the service key may hold letters, digits, '.', '_' and '-' (64 at most)");
    int rc = 0;
    store->Transact([&] {
        if (store->FindServiceByKey(a.m_strKey)) {
            rc = Fail("a service of this key exists");
            return;
        }
        CServiceRow s;
        s.m_strKeyName = a.m_strKey;
        s.m_nKind = a.m_strKind == "tool" ? SERVICE_TOOL : SERVICE_APP;
        // Without --name the key serves as the name as well.
        s.m_strName = a.m_strName.empty() ? a.m_strKey : a.m_strName;
        store->InsertService(s);
    });
    return rc;
}

void AddAddServiceCommand(CCommandLine& cli) {
    auto a = std::make_shared<CServiceArgs>();
    auto* c = cli.AddCommand("add-service", "add a service (application or tool)");
    c->add_option("--key", a->m_strKey, "service key name")->required();
    c->add_option("--kind", a->m_strKind, "app or tool")->check(CLI::IsMember({"app", "tool"}));
    c->add_option("--name", a->m_strName, "service name");
    cli.OnRun(c, [&cli, a] { return RunAddService(cli, *a); });
}

struct CGroupStateArgs {
    std::string m_strGroup;
    std::string m_strState;
};

// A group that is no longer active keeps no session: reactivating it must
// not bring back what was open before. Each user's ending is an event.
void EndGroupSessions(CAuthStore& store, const CGroupRow& g) {
    // Taken once, so that all events of one state change carry the same time.
    const int64_t now = NowSeconds();
    for (const CUserRow& u : store.ListUsers(g.m_nId)) {
        // Listed before the deletion, because the event records how many there were: three open
        // sessions give "sessions=3". A user with none gets no event, so repeating the command on
        // an inactive group adds nothing to the log.
        std::vector<CSessionRow> sessions = store.ListSessionsOfUser(u.m_nId);
        if (sessions.empty()) continue;
        store.DeleteSessionsOfUser(u.m_nId);
        CSecurityEventRow e;
        e.m_nAt = now;
        e.m_strKind = kEventForcedLogout;
        e.m_strGroupName = g.m_strName;
        e.m_strUserName = u.m_strUserName;
        // Reads the group's new state, so the caller must set m_nState before calling. Every state
        // other than merged is logged as inactive, so this must not be called for an active group.
        e.m_strReason = g.m_nState == GROUP_MERGED ? kLogoutGroupMerged : kLogoutGroupInactive;
        e.m_strActor = "operator";
        e.m_strDetail = "sessions=" + std::to_string(sessions.size());
        store.InsertSecurityEvent(e);
    }
}

void AddSetGroupStateCommand(CCommandLine& cli) {
    auto a = std::make_shared<CGroupStateArgs>();
    auto* c = cli.AddCommand("set-group-state", "make a group active, inactive or merged");
    c->add_option("--group", a->m_strGroup, "group name")->required();
    c->add_option("--state", a->m_strState, "active, inactive or merged")
        ->required()
        ->check(CLI::IsMember({"active", "inactive", "merged"}));
    cli.OnRun(c, [&cli, a] {
        auto store = cli.Open();
        if (!store) return 2;
        int rc = 0;
        // The state, the ended sessions and their events belong to one transaction: a failure in
        // any of them leaves the group as it was.
        store->Transact([&] {
            auto g = store->FindGroupByName(a->m_strGroup);
            if (!g) {
                rc = Fail("no such group");
                return;
            }
            g->m_nState = a->m_strState == "inactive" ? GROUP_INACTIVE
                          : a->m_strState == "merged" ? GROUP_MERGED
                                                      : GROUP_ACTIVE;
            store->UpdateGroup(*g);
            // Runs after m_nState is set, since the logged reason depends on it. Making a group
            // active ends no session.
            if (g->m_nState != GROUP_ACTIVE) EndGroupSessions(*store, *g);
        });
        return rc;
    });
}

void AddMaintenanceCommand(CCommandLine& cli) {
    auto onOff = std::make_shared<std::string>();
    auto* c = cli.AddCommand("maintenance", "switch maintenance on or off");
    c->add_option("state", *onOff, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    cli.OnRun(c, [&cli, onOff] {
        auto store = cli.Open();
        if (!store) return 2;
        // The option's check admits only on and off, so everything that is not on means off.
        store->SetMaintenance(*onOff == "on");
        return 0;
    });
}

struct CHoursArgs {
    std::string m_strFrom;
    std::string m_strTo;
    bool m_bAlways = false;
};

void AddServiceHoursCommand(CCommandLine& cli) {
    auto a = std::make_shared<CHoursArgs>();
    auto* c = cli.AddCommand("service-hours", "set the daily service hours (UTC)");
    c->add_option("--from", a->m_strFrom, "opening time HH:MM, UTC");
    c->add_option("--to", a->m_strTo, "closing time HH:MM, UTC");
    c->add_flag("--always", a->m_bAlways, "open at all hours");
    cli.OnRun(c, [&cli, a] {
        // With --always both stay -1 and are stored that way in place of hours, even if --from or
        // --to was given too. Otherwise both are required: an option left out is an empty text,
        // which does not parse. 08:00 to 18:30 is stored as 480 and 1110.
        int nFrom = -1, nTo = -1;
        if (!a->m_bAlways &&
            (!ParseHourMinute(a->m_strFrom, nFrom) || !ParseHourMinute(a->m_strTo, nTo)))
            return Fail("give --from HH:MM and --to HH:MM, or --always");
        auto store = cli.Open();
        if (!store) return 2;
        store->SetServiceHours(nFrom, nTo);
        return 0;
    });
}

struct CExpireArgs {
    std::string m_strGroup;
    std::string m_strUserName;
};

void AddExpirePasswordCommand(CCommandLine& cli) {
    auto a = std::make_shared<CExpireArgs>();
    auto* c = cli.AddCommand("expire-password", "mark a user's password as set long ago");
    c->add_option("--group", a->m_strGroup, "group name")->required();
    c->add_option("--user-name", a->m_strUserName, "user name")->required();
    cli.OnRun(c, [&cli, a] {
        auto store = cli.Open();
        if (!store) return 2;
        int rc = 0;
        store->Transact([&] {
            auto g = store->FindGroupByName(a->m_strGroup);
            // A missing group yields no user, so one test and one message cover both cases.
            auto u = g ? store->FindUserByName(g->m_nId, a->m_strUserName) : std::nullopt;
            if (!u) {
                rc = Fail("no such group or user");
                return;
            }
            // The earliest time in a field that otherwise holds NowSeconds, so the password counts
            // as very old. The hash is not touched: the password itself stays the same.
            u->m_nPasswordChangedAt = 0;
            store->UpdateUser(*u);
        });
        return rc;
    });
}

int RunOutbox(const CCommandLine& cli, bool bDrain) {
    auto store = cli.Open();
    if (!store) return 2;
    // A drain claims what it prints, so that of two drains (or a drain and
    // an instance's sender) each notice is printed once.
    const std::string claimer = "outbox-drain-" + CAuthService::RandomKeyName();
    int64_t now = NowSeconds();
    // Without --drain the queue is only listed, and nothing is claimed or removed. A drain prints
    // only the rows that it could claim under its own random name.
    auto rows = bDrain ? store->ClaimOutbox(claimer, now, now + 600, 1000000) : store->ListOutbox();
    for (const auto& m : rows) {
        std::cout << nlohmann::json{{"to", m.m_strTo},
                                    {"subject", m.m_strSubject},
                                    {"body", m.m_strBody},
                                    {"created", FormatUtc(m.m_nCreatedAt)},
                                    {"state", m.m_nState == OUTBOX_FAILED ? "failed" : "pending"},
                                    {"attempts", m.m_nAttempts},
                                    {"next_attempt", FormatUtc(m.m_nNextAttemptAt)},
                                    {"last_error", m.m_strLastError}}
                         .dump()
                  << std::endl;
        // Each notice is deleted only after its line has been written and flushed. A drain that
        // breaks off leaves the unprinted ones in the store; at worst one that was printed stays
        // there too.
        if (bDrain) store->DeleteOutbox(m.m_nId);
    }
    return 0;
}

void AddOutboxCommand(CCommandLine& cli) {
    auto drain = std::make_shared<bool>(false);
    auto* c = cli.AddCommand("outbox", "print the queued notifications as JSON lines");
    c->add_flag("--drain", *drain, "remove what was printed");
    cli.OnRun(c, [&cli, drain] { return RunOutbox(cli, *drain); });
}

int RunSpMetadata(const CCommandLine& cli, const std::vector<std::string>& rcExtraAcs) {
    CServiceSettings settings;
    if (!cli.Configure(settings)) return 2;
    // The configured addresses come first, then those of --acs in the order given. One that is
    // already listed is skipped, so no address is published twice.
    std::vector<std::string> acs = PublishedAcsUrls(settings);
    for (const auto& url : rcExtraAcs) {
        if (!OccapCheckSamlUrl(url).Ok()) return Fail("not an absolute http or https URL: " + url);
        if (std::find(acs.begin(), acs.end(), url) == acs.end()) acs.push_back(url);
    }
    // Refused before anything is printed, so standard output gets either a whole document or
    // nothing.
    if (acs.empty())
        return Fail(
            "no assertion consumer URL: set sso_acs_urls (or sso_recipient) in the "
            "configuration, or give --acs URL");
    std::cout << SpMetadataXml(settings.m_strEntityId, acs);
    return 0;
}

// sp-metadata reads no store: --config only.
void AddSpMetadataCommand(CCommandLine& cli) {
    auto extraAcs = std::make_shared<std::vector<std::string>>();
    auto* c = cli.m_app.add_subcommand(
        "sp-metadata", "print our SAML service-provider metadata, to register at an IdP");
    cli.AddConfigOption(c);
    c->add_option("--acs", *extraAcs, "a further assertion consumer URL to publish (repeatable)");
    cli.OnRun(c, [&cli, extraAcs] { return RunSpMetadata(cli, *extraAcs); });
}

struct CMigrateArgs {
    std::string m_strFrom;
    std::string m_strTo;
    std::string m_strPasswordFile;
};

// migrate-store names both stores itself: neither --store nor --config.
void AddMigrateStoreCommand(CCommandLine& cli) {
    auto a = std::make_shared<CMigrateArgs>();
    auto* c = cli.m_app.add_subcommand(
        "migrate-store", "copy a whole store into a new empty one (SQLite or PostgreSQL)");
    c->add_option("--from", a->m_strFrom, "the store to copy: a file or postgresql:// URI")
        ->required();
    c->add_option("--to", a->m_strTo, "the empty or new store: a file or postgresql:// URI")
        ->required();
    c->add_option("--password-file", a->m_strPasswordFile,
                  "file with the PostgreSQL password (else PGPASSFILE or PGPASSWORD)");
    // Captures no command line, since the action uses neither the settings nor the configured
    // store.
    cli.OnRun(c, [a] { return MigrateStore(a->m_strFrom, a->m_strTo, a->m_strPasswordFile); });
}

struct CEventArgs {
    std::string m_strGroup;
    std::string m_strUser;
    std::string m_strSince;
    std::string m_strKind;
    bool m_bJson = false;
};

int RunEvents(const CCommandLine& cli, const CEventArgs& a) {
    CSecurityEventFilter f;
    // Parsed before the store is opened, so a mistyped time is reported without touching the
    // store.
    if (!a.m_strSince.empty() && !ParseSince(a.m_strSince, f.m_nSince))
        return Fail("--since takes a UTC time (2026-12-24T09:00:00Z) or an age (30m, 12h, 7d)");
    // A filter field is set only when its option was given; one left alone does not narrow the
    // list.
    if (!a.m_strGroup.empty()) f.m_strGroupName = a.m_strGroup;
    if (!a.m_strUser.empty()) f.m_strUserName = a.m_strUser;
    if (!a.m_strKind.empty()) f.m_strKind = a.m_strKind;
    auto store = cli.Open();
    if (!store) return 2;
    // User names are recorded as typed and may hold bytes that are not UTF-8. The replace handler
    // writes a substitute character for them, where the library's default would throw and end the
    // list in the middle.
    for (const auto& e : store->ListSecurityEvents(f))
        std::cout << (a.m_bJson ? EscapeUnicodeBreaks(CSecurityEvents::ToJson(e).dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace))
                                : CSecurityEvents::LogLine(e))
                  << "\n";
    // Lines end in a plain newline and are flushed once here, which spares a long list one flush
    // per event.
    std::cout << std::flush;
    return 0;
}

void AddEventsCommand(CCommandLine& cli) {
    auto a = std::make_shared<CEventArgs>();
    auto* c = cli.AddCommand("events", "list the security events, oldest first");
    c->add_option("--group", a->m_strGroup, "only of this group");
    c->add_option("--user", a->m_strUser, "only of this user name (as typed at login)");
    c->add_option("--since", a->m_strSince, "from this UTC time, or an age: 30m, 12h, 7d");
    c->add_option("--kind", a->m_strKind, "only of this kind")
        ->check(CLI::IsMember(SecurityEventKinds()));
    c->add_flag("--json", a->m_bJson, "one JSON object a line");
    cli.OnRun(c, [&cli, a] { return RunEvents(cli, *a); });
}

void AddServeCommand(CCommandLine& cli) {
    auto* c = cli.AddCommand("serve", "answer requests until SIGTERM", true);
    // ServeOptions is called when the action runs, not when it is registered; at registration the
    // options would still be empty.
    cli.OnRun(c, [&cli] { return Serve(cli.ServeOptions()); });
}

// check-config: everything serve checks before it listens, nothing started.
void AddCheckConfigCommand(CCommandLine& cli) {
    auto* c = cli.AddCommand(
        "check-config",
        "check the settings, the TLS pair and the store as serve would, without serving", true);
    cli.OnRun(c, [&cli] {
        // The same options as for serve, with one flag added, so the check goes through Serve
        // itself and cannot drift from what serve does.
        CServeOptions o = cli.ServeOptions();
        o.m_bCheckOnly = true;
        return Serve(o);
    });
}

int RunBackup(const CCommandLine& cli, const std::string& lpTo) {
    CServiceSettings settings;
    if (!cli.Configure(settings)) return 2;
    // Only the path is taken from the settings. BackupStore opens what it needs itself, so Open is
    // not used here.
    const std::string& store = settings.m_strStore;
    std::string error;
    // A PostgreSQL store is backed up by the database's own tools, or
    // copied whole into a SQLite file.
    if (IsStoreUri(store))
        return Fail(
            "backup copies a SQLite store; for PostgreSQL use pg_dump, or "
            "vexo-authd migrate-store --from URI --to FILE");
    if (!BackupStore(store, lpTo, error)) return Fail(error);
    std::cout << "copied " << StoreForDisplay(store) << " to " << lpTo << std::endl;
    return 0;
}

void AddBackupCommand(CCommandLine& cli) {
    auto to = std::make_shared<std::string>();
    auto* c = cli.AddCommand(
        "backup", "copy the store, while it is in use, to a new private file (mode 0600)");
    c->add_option("--to", *to, "the new copy; never an existing file")->required();
    cli.OnRun(c, [&cli, to] { return RunBackup(cli, *to); });
}

int RunRestore(const CCommandLine& cli, const std::string& lpFrom) {
    CServiceSettings settings;
    if (!cli.Configure(settings)) return 2;
    const std::string& store = settings.m_strStore;
    if (IsStoreUri(store))
        return Fail("restore puts back a SQLite store; for PostgreSQL use pg_restore");
    std::string error;
    // The source comes first and the configured store is the target, as in BackupStore, where the
    // configured store is the source. Mixing up the two would overwrite the backup.
    if (!RestoreStore(lpFrom, store, error)) return Fail("restore: " + error + "; nothing changed");
    std::cout << "restored " << store << " from " << lpFrom << std::endl;
    return 0;
}

void AddRestoreCommand(CCommandLine& cli) {
    auto from = std::make_shared<std::string>();
    auto* c = cli.AddCommand("restore",
                             "put a verified backup in place of the store (the service stopped)");
    c->add_option("--from", *from, "the backup to restore")->required();
    cli.OnRun(c, [&cli, from] { return RunRestore(cli, *from); });
}

struct CVerifyArgs {
    std::string m_strFile;
    bool m_bJson = false;
};

int RunVerifyBackup(const CVerifyArgs& a) {
    CBackupReport report;
    std::string error;
    // Any failure ends here with a message on standard error and status 2, also with --json. The
    // JSON below can therefore state its integrity as a fixed "ok".
    if (!VerifyBackup(a.m_strFile, report, error)) return Fail(error);
    // The ordered type keeps the tables in the report's order; the plain json type would sort them
    // by name.
    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    for (const auto& [table, count] : report.m_rcRowCounts) rows[table] = count;
    if (a.m_bJson) {
        std::cout << nlohmann::ordered_json{{"file", a.m_strFile},
                                            {"integrity", "ok"},
                                            {"schema_version", report.m_nSchemaVersion},
                                            {"rows", rows}}
                         .dump(2)
                  << std::endl;
        return 0;
    }
    std::cout << a.m_strFile << ": integrity ok, schema version " << report.m_nSchemaVersion
              << "\n";
    // Pads each name to 20 characters so that the counts line up: sessions has 8 and gets 12
    // spaces. A name of 20 or more still gets one space.
    for (const auto& [table, count] : report.m_rcRowCounts)
        std::cout << "  " << table << std::string(table.size() < 20 ? 20 - table.size() : 1, ' ')
                  << count << "\n";
    std::cout.flush();
    return 0;
}

// verify-backup reads only the file it is given.
void AddVerifyBackupCommand(CCommandLine& cli) {
    auto a = std::make_shared<CVerifyArgs>();
    auto* c = cli.m_app.add_subcommand(
        "verify-backup", "check a backup's integrity and count its rows, without changing it");
    c->add_option("file", a->m_strFile, "the backup")->required();
    c->add_flag("--json", a->m_bJson, "print JSON");
    cli.OnRun(c, [a] { return RunVerifyBackup(*a); });
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    // The callbacks hold references to this object, so it must outlive parse.
    CCommandLine cli;
    // Exactly one subcommand is required; a call without one is a usage error.
    cli.m_app.require_subcommand(1);
    // In this order in --help.
    for (auto add :
         {AddInitCommand, AddAddGroupCommand, AddAddSeatsCommand, AddAddUserCommand,
          AddAddServiceCommand, AddSetGroupStateCommand, AddMaintenanceCommand,
          AddServiceHoursCommand, AddExpirePasswordCommand, AddOutboxCommand, AddSpMetadataCommand,
          AddMigrateStoreCommand, AddEventsCommand, AddServeCommand, AddCheckConfigCommand,
          AddBackupCommand, AddRestoreCommand, AddVerifyBackupCommand})
        add(cli);
    cli.m_app.set_version_flag("--version", std::string("vexo-authd ") + ServiceVersion());

    // Gives the operator commands the same helpers as the commands above, so that they read the
    // same options, settings and store. The lambdas refer to cli, and the exit status is shared by
    // pointer.
    COperatorContext operatorContext;
    operatorContext.m_addCommand = [&cli](const std::string& lpName,
                                          const std::string& lpDescription, bool bServe) {
        return cli.AddCommand(lpName, lpDescription, bServe);
    };
    operatorContext.m_configure = [&cli](CServiceSettings& settings) {
        return cli.Configure(settings);
    };
    operatorContext.m_configPath = [&cli] { return cli.ConfigPath(); };
    operatorContext.m_pExitStatus = &cli.m_nExit;
    operatorContext.m_openStore = [&cli] { return cli.Open(); };
    // The result is kept in a variable until the function ends, so that it lives through the parse
    // that runs the commands.
    auto operatorCommands = AddOperatorCommands(cli.m_app, operatorContext);

    try {
        // This reads the arguments and also runs the chosen action, which is why a store error
        // raised deep in a command is caught below. Other exceptions are not caught here.
        cli.m_app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every usage error with 2.
        int code = cli.m_app.exit(e);
        return code == 0 ? 0 : 2;
    } catch (const CStoreError& e) {
        return Fail(e.what());
    }
    return cli.m_nExit;
}

}  // namespace vexoauthd
