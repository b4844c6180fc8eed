// In-process checks of the service's building blocks: the store's schema
// versions, dates, and the text rules.
#include "ServiceLog.h"
#include "Settings.h"
#include "SqliteStore.h"
#include "StoreOpen.h"
#include "TimeText.h"
#include "Validation.h"

#include "VexoCUATempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace vexoauthd {
namespace {

using vexocua::testkit::CTempDir;

TEST(VexoAuthdStore, MigratesToTheLatestVersionAndRefusesNewerFiles) {
    CTempDir dir("vexoauthd-unit-");
    ASSERT_FALSE(dir.Path().empty());
    std::string path = dir.Path() + "/s.db";
    std::string error;
    EXPECT_EQ(nullptr, CSqliteStore::Open(path, false, error)) << "a missing store is not created";
    {
        auto store = CSqliteStore::Open(path, true, error);
        ASSERT_NE(nullptr, store) << error;
        EXPECT_EQ(CSqliteStore::LatestSchemaVersion(), store->SchemaVersion());
        EXPECT_FALSE(store->IsInitialized());
        store->InitProduct(std::string(16, '\x01'));
        EXPECT_TRUE(store->IsInitialized());
    }
    EXPECT_EQ(nullptr, CSqliteStore::Open(path, true, error)) << "init never overwrites";
    {
        auto store = CSqliteStore::Open(path, false, error);
        ASSERT_NE(nullptr, store) << error;
        EXPECT_EQ(std::string(16, '\x01'), store->GetProductState().m_strProductKey);
        // A failed transaction leaves nothing behind.
        EXPECT_THROW(store->Transact([&] {
            store->SetMaintenance(true);
            throw CStoreError("abort");
        }),
                     CStoreError);
        EXPECT_FALSE(store->GetProductState().m_bMaintenance);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(nullptr, CSqliteStore::Open(path, false, error));
    EXPECT_NE(std::string::npos, error.find("newer"));
}

TEST(VexoAuthdTime, ParsesAndFormatsUtc) {
    struct {
        const char* text;
        bool ok;
        int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-22T15:04:05Z", true, 1797951845},
        {"2026-12-22T15:04:05.999Z", true, 1797951845},
        {"2026-12-22T15:04:05+00:00", true, 1797951845},
        {"2024-02-29T00:00:00Z", true, 1709164800},
        {"2023-02-29T00:00:00Z", false, 0},
        {"2026-12-22T15:04:05+09:00", false, 0},
        {"2026-12-22 15:04:05Z", false, 0},
        {"2026-12-22T15:04:05", false, 0},
        {"2026-13-01T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 because the first case expects 0, which an output that was never written
        // would otherwise match.
        int64_t s = -1;
        EXPECT_EQ(c.ok, ParseUtc(c.text, s));
        if (c.ok) {
            EXPECT_EQ(c.seconds, s);
        }
    }
    EXPECT_EQ("2026-12-22T15:04:05Z", FormatUtc(1797951845));
    // One month after 31 January is the end of February.
    int64_t jan31 = 0;
    ASSERT_TRUE(ParseUtc("2025-01-31T10:00:00Z", jan31));
    EXPECT_EQ("2025-02-28T10:00:00Z", FormatUtc(AddMonths(jan31, 1)));
    EXPECT_EQ("2026-01-31T10:00:00Z", FormatUtc(AddMonths(jan31, 12)));
    // Leap years, months that go back a year, and the minute of the day.
    struct {
        const char* from;
        int months;
        const char* to;
    } moves[] = {
        {"2024-01-31T23:59:59Z", 1, "2024-02-29T23:59:59Z"},
        {"2024-02-29T00:00:00Z", 12, "2025-02-28T00:00:00Z"},
        {"2025-03-31T08:00:00Z", -1, "2025-02-28T08:00:00Z"},
        {"2025-01-15T08:00:00Z", -13, "2023-12-15T08:00:00Z"},
        {"2099-12-31T12:00:00Z", 2, "2100-02-28T12:00:00Z"},
    };
    // The day is cut to the length of the target month: 29 February 2024 plus 12 months gives 28
    // February 2025. Going back 13 months from January 2025 passes January 2024 and ends in
    // December 2023.
    for (const auto& m : moves) {
        SCOPED_TRACE(m.from);
        int64_t at = 0;
        ASSERT_TRUE(ParseUtc(m.from, at));
        EXPECT_EQ(m.to, FormatUtc(AddMonths(at, m.months)));
    }
    // Times before 1970 must round down: -1 belongs to the previous day, whereas plain integer
    // division would put it in day 0.
    EXPECT_EQ("1969-12-31T23:59:59Z", FormatUtc(-1));
    EXPECT_EQ(15 * 60 + 4, MinuteOfDayUtc(1797951845));
    EXPECT_EQ(1439, MinuteOfDayUtc(-1));
}

// show-config, status and the log show a store without its passwords.
TEST(VexoAuthdStoreOpen, AStoreUriIsShownWithoutItsPasswords) {
    struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"/var/lib/vexo-authd/store.db", "/var/lib/vexo-authd/store.db"},
        {"postgresql://authd@db/vexo", "postgresql://authd@db/vexo"},
        {"postgresql://authd:s3cret@db:5432/vexo", "postgresql://authd:***@db:5432/vexo"},
        {"postgres://authd:p%40ss@db/vexo?sslmode=verify-full&sslpassword=k3y",
         "postgres://authd:***@db/vexo?sslmode=verify-full&sslpassword=***"},
        {"postgresql:///vexo?host=/run/pg&password=pw&PassWord=x",
         "postgresql:///vexo?host=/run/pg&password=***&PassWord=***"},
        {"postgresql://db/vexo?sslkey=/k.pem", "postgresql://db/vexo?sslkey=/k.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(c.shown, RedactedStoreUri(c.uri));
    }
    // What show-config, status and the log print: no query either.
    EXPECT_EQ("postgresql://authd:***@db/vexo",
              StoreForDisplay("postgresql://authd:pw@db/vexo?sslpassword=k3y"));
}

// What some readers take for a line break or a terminal command is escaped in
// every log line; everything else passes as it is.
TEST(VexoAuthdLog, UnicodeBreaksAndC1ControlsAreEscaped) {
    struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"next\xC2\x85line", "next\\u0085line"},
        {"line\xE2\x80\xA8sep", "line\\u2028sep"},
        {"para\xE2\x80\xA9sep", "para\\u2029sep"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\u009b31m"},
        {"\xC2\x80", "\\u0080"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0ok", "caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(c.escaped, EscapeUnicodeBreaks(c.text));
    }
}

TEST(VexoAuthdValidation, TextRules) {
    struct {
        const char* text;
        bool name;
    } names[] = {
        {"alice", true},
        {"O'Brien \"x\"; DROP TABLE users;--", true},
        {"\xE5\xB1\xB1\xE7\x94\xB0", true},  // 山田
        {"", false},
        {" lead", false},
        {"trail ", false},
        {"\xE3\x80\x80wide", false},  // ideographic space first
        {"tab\there", false},
        {"\xC0\xAF", false},      // overlong '/'
        {"\xED\xA0\x80", false},  // surrogate
        {"\xC2\x85", false},      // C1 control
    };
    // The name with quotes and an SQL fragment has to pass: punctuation is allowed, while bad
    // UTF-8, control characters and outer spaces are not.
    for (const auto& c : names) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.name, IsNameText(c.text, 1, 64));
    }
    // The upper limit is inclusive: 64 letters pass and 65 fail.
    EXPECT_TRUE(IsNameText(std::string(64, 'a'), 1, 64));
    EXPECT_FALSE(IsNameText(std::string(65, 'a'), 1, 64));
    struct {
        const char* text;
        bool ok;
    } mails[] = {
        {"", true},
        {"a@example.com", true},
        {"a.b+c@mail.example.co.jp", true},
        {"a@b", false},
        {"@example.com", false},
        {"a@@example.com", false},
        {"a b@example.com", false},
        {"a@example..com", false},
        {"a\"@example.com", false},
    };
    // An empty address counts as valid, so a caller that requires one must test for that itself.
    for (const auto& c : mails) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ok, IsEmail(c.text));
    }
}

TEST(VexoAuthdSettings, SsoSettingsAreReadAndChecked) {
    CTempDir dir("vexoauthd-unit-");
    ASSERT_FALSE(dir.Path().empty());
    std::string path = dir.Path() + "/authd.conf";
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"entity_id = https://sp.vexo.test/\nsso_clock_skew_seconds = 30\n"
         "sso_recipient = https://app.vexo.test/acs",
         true},
        {"sso_clock_skew_seconds = 0", true},
        {"sso_clock_skew_seconds = 601", false},
        {"sso_clock_skew_seconds = -1", false},
        {"sso_recipient =", true},
        {"sso_recipient = # the assertion consumer URL", false},
        {"sso_recipient = not a url", false},
        {"entity_id =", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::trunc) << c.text << "\n";
        CServiceSettings settings;
        std::string error;
        EXPECT_EQ(c.ok, settings.Load(path, error)) << error;
    }
    std::ofstream(path, std::ios::trunc) << cases[0].text << "\n";
    CServiceSettings settings;
    std::string error;
    ASSERT_TRUE(settings.Load(path, error)) << error;
    EXPECT_EQ("https://sp.vexo.test/", settings.m_strEntityId);
    EXPECT_EQ(30, settings.m_nSsoClockSkewSeconds);
    EXPECT_EQ("https://app.vexo.test/acs", settings.m_strSsoRecipient);
    EXPECT_EQ(120, CServiceSettings().m_nSsoClockSkewSeconds);
}

}  // namespace
}  // namespace vexoauthd
