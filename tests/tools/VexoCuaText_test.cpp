// Display widths, aligned tables, dates and the command-line vocabularies.
#include <gtest/gtest.h>

#include <sstream>

#include "VexoCuaText.h"

namespace {

// These tests fix the text layer of a command-line tool: measuring, laying out, parsing and naming
// values. Display width comes first because the tables build on it: columns are padded and cut by
// the columns a text takes on screen, not by its bytes. Most tests walk a table of cases under
// SCOPED_TRACE, so a failure names its input. The table width limit is set outside any table
// object, so the test that changes it must put it back to 0.
TEST(VexoCuaText, DisplayWidthCountsWideCharactersTwice) {
    // nWidth is in screen columns: 山田 太郎 is four kanji at two each plus one blank, so 9, though it
    // takes 13 bytes in UTF-8.
    struct Case {
        const char* lpText;
        size_t nWidth;
    } cases[] = {
        {"", 0},          {"alice", 5}, {"パスワード", 10},  // full-width katakana
        {"ｱｲｳ", 3},                                          // half-width katakana
        {"山田 太郎", 9},                                    // kanji and an ASCII blank
        {"ＡＢ", 4},                                         // full-width Latin
        {"e\xcc\x81", 1},                                    // e + combining acute accent
        {"\xff\xfe", 2},   // bytes that are not UTF-8 count one each
        {"\xe3\x81", 2},   // a cut-off sequence
        {"tab\there", 7},  // a control character takes no column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lpText);
        EXPECT_EQ(VexoCuaDisplayWidth(c.lpText), c.nWidth);
    }
}

// The first column is as wide as "alice" (5) plus a gap of two, so the second starts at column 7.
// 山田 花子 takes 9 of the 12 columns of DISPLAY NAME, hence five blanks before k1.
TEST(VexoCuaText, TableAlignsColumnsByDisplayWidth) {
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "KEY"});
    table.AddRow({"alice", "山田 花子", "k1"});
    table.AddRow({"bob", "Bob", ""});
    std::ostringstream out;
    table.Print(out);
    // Every column starts at the same display column on every line, and no
    // line ends in blanks.
    EXPECT_EQ(out.str(),
              "NAME   DISPLAY NAME  KEY\n"
              "alice  山田 花子     k1\n"
              "bob    Bob\n");
}

// The line break becomes one blank, which makes the cell 10 wide and puts B at column 12.
TEST(VexoCuaText, TableCellsNeverBreakTheLayout) {
    CVexoCuaTable table({"A", "B"});
    table.AddRow({"line\nbreak", "x"});
    table.AddRow({"short"});  // a missing cell is empty
    std::ostringstream out;
    table.Print(out);
    EXPECT_EQ(out.str(), "A           B\nline break  x\nshort\n");
}

TEST(VexoCuaText, TableFitsTheWidthByCuttingTheWidestColumns) {
    CVexoCuaTable table({"NAME", "DISPLAY NAME", "KEY"});
    table.AddRow({"alice", "山田 花子 (経理部 第二課)", "0123456789abcdef0123456789abcdef"});
    table.AddRow({"bob", "Bob", "k2"});
    struct CCase {
        size_t m_nWidth;
        const char* m_lpExpected;
    };
    // Uncut, the columns take 5, 25 and 32 plus two gaps of two, 66 in all. At 40 the wide ones
    // shrink to 15 and 16 while NAME keeps its 5. The ellipsis counts as one column.
    const CCase rcCases[] = {
        {0,
         "NAME   DISPLAY NAME               KEY\n"
         "alice  山田 花子 (経理部 第二課)  0123456789abcdef0123456789abcdef\n"
         "bob    Bob                        k2\n"},
        {40,
         // A wide character that does not fit leaves a blank instead.
         "NAME   DISPLAY NAME     KEY\n"
         "alice  山田 花子 (経\u2026   0123456789abcde\u2026\n"
         "bob    Bob              k2\n"},
    };
    // One table is printed under both limits, so the limit must act at Print and leave the stored
    // cells whole.
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_nWidth);
        VexoCuaSetTableWidth(c.m_nWidth);
        std::ostringstream out;
        table.Print(out);
        // Reset before the checks, so that later tables print uncut whatever the outcome here.
        VexoCuaSetTableWidth(0);
        EXPECT_EQ(out.str(), c.m_lpExpected);
        // A limit of 0 means no limit, so there is nothing to measure against.
        if (c.m_nWidth > 0) {
            std::istringstream lines(out.str());
            for (std::string strLine; std::getline(lines, strLine);)
                EXPECT_LE(VexoCuaDisplayWidth(strLine), c.m_nWidth) << strLine;
        }
    }
}

// The longest key has 12 columns; with its colon and a blank, values start at column 14. An empty
// value leaves no blanks after the colon.
TEST(VexoCuaText, FieldsPadKeysToOneWidth) {
    CVexoCuaFields fields;
    fields.Add("User", "alice");
    fields.Add("Display name", "山田");
    fields.Add("Empty", "");
    std::ostringstream out;
    fields.Print(out);
    EXPECT_EQ(out.str(), "User:         alice\nDisplay name: 山田\nEmpty:\n");
}

TEST(VexoCuaText, JsonOutputSurvivesBytesThatAreNotUtf8) {
    std::ostringstream out;
    // By default nlohmann::json throws when it dumps invalid UTF-8; here the bad byte has to come
    // out as U+FFFD instead.
    VexoCuaPrintJson(out, {{"Name", std::string("ok\xff")}});
    const nlohmann::json back = nlohmann::json::parse(out.str());
    EXPECT_EQ(back["Name"], "ok\xef\xbf\xbd");
}

TEST(VexoCuaText, ParsesDatesWithAndWithoutTime) {
    struct Case {
        const char* lpText;
        // Matters only when the text gives no time: 08:30 stays 08:30:00 even when this is true.
        bool bEndOfDay;
        const char* lpExpected;  // null: refused
    } cases[] = {
        {"2026-12-22", false, "2026-12-22 00:00:00"},
        {"2026-12-22", true, "2026-12-22 23:59:59"},
        {"2026-12-22 08:30", true, "2026-12-22 08:30:00"},
        {"2026-12-22T08:30:15", false, "2026-12-22 08:30:15"},
        {"2026-02-30", false, nullptr},
        {"2026-12-22 25:00", false, nullptr},
        {"2026-1-2", false, nullptr},
        {"2026-12-22x", false, nullptr},
        {"+026-12-22", false, nullptr},
        {"2026-12-22 8:30", false, nullptr},
        {"", false, nullptr},
        {"yesterday", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lpText);
        const auto date = VexoCuaParseDate(c.lpText, c.bEndOfDay);
        if (c.lpExpected == nullptr) {
            EXPECT_FALSE(date.has_value());
        } else {
            // ASSERT, not EXPECT: the next line dereferences the optional, which must not be
            // empty.
            ASSERT_TRUE(date.has_value());
            EXPECT_EQ(VexoCuaFormatDate(*date), c.lpExpected);
        }
    }
}

TEST(VexoCuaText, DatesThatAreNotValidShowAsEmptyAndNull) {
    COleDateTime date;
    date.SetStatus(COleDateTime::null);
    EXPECT_EQ(VexoCuaFormatDate(date), "");
    EXPECT_TRUE(VexoCuaDateJson(date).is_null());
    date.SetStatus(COleDateTime::invalid);
    EXPECT_TRUE(VexoCuaDateJson(date).is_null());
    // Single digits are padded to two, so 9:05 gives 09:05:00.
    EXPECT_EQ(VexoCuaDateJson(COleDateTime(2026, 12, 22, 9, 5, 0)), "2026-12-22 09:05:00");
}

TEST(VexoCuaText, VocabulariesOfTheCommandLine) {
    EXPECT_EQ(VexoCuaParseAuthority("administrator"), CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(VexoCuaParseAuthority("admin"), CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(VexoCuaParseAuthority("1"), CUA_USERAUTORITY_INTERMEDIATE);
    EXPECT_EQ(VexoCuaParseAuthority("general"), CUA_USERAUTORITY_GENERAL);
    EXPECT_FALSE(VexoCuaParseAuthority("root").has_value());
    EXPECT_FALSE(VexoCuaParseAuthority("3").has_value());
    // Output names: any value the service may send has one.
    EXPECT_STREQ(VexoCuaAuthorityName(0), "administrator");
    // Naming is more lenient than parsing: 7 still gets a name, while the parser refuses "3".
    EXPECT_STREQ(VexoCuaAuthorityName(7), "general");
    EXPECT_STREQ(VexoCuaDataAccessName(0), "unset");
    EXPECT_STREQ(VexoCuaDataAccessName(1), "all");
    EXPECT_STREQ(VexoCuaDataAccessName(5), "limited");
    EXPECT_EQ(VexoCuaParseDataAccess("all"), CUA_DATAACCESS_ALL);
    EXPECT_FALSE(VexoCuaParseDataAccess("none").has_value());
    // An empty optional equals neither true nor false, so a refused word would fail here too.
    EXPECT_EQ(VexoCuaParseSwitch("on"), true);
    EXPECT_EQ(VexoCuaParseSwitch("no"), false);
    EXPECT_FALSE(VexoCuaParseSwitch("maybe").has_value());
}

TEST(VexoCuaText, SplitsCommaLists) {
    // The pieces are trimmed and empty ones dropped. The outer parentheses keep the macro from
    // splitting its arguments at the commas in the braces.
    EXPECT_EQ(VexoCuaSplitList("a, b,,c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(VexoCuaSplitList("").empty());
    EXPECT_TRUE(VexoCuaSplitList(" , ").empty());
}

TEST(VexoCuaText, ConvertsBetweenUtf8AndTheSystemCodePage) {
    // In the C locale the system code page is UTF-8: the texts pass unchanged.
    EXPECT_EQ(VexoCuaToUtf8(VexoCuaFromUtf8("山田")), "山田");
    EXPECT_EQ(VexoCuaToUtf8(CString()), "");
}

}  // namespace
