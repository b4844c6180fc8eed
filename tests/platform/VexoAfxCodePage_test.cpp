// The system code page: its choice from the environment, UTF-8 and CP932
// conversions, replacement of what cannot be converted, per-thread converters.
#include "VexoAfxCodePage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Decoding puts this unit in place of bytes it cannot read; encoding uses '?' instead.
constexpr char16_t kFFFD = 0xFFFD;

// Bytes of a text, for readable failure messages.
std::string Hex(const std::string& str) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string strHex;
    // The loop variable must be unsigned: where char is signed, a byte such as 0x95 would be
    // negative and index outside kDigits. As it is, 0x95 gives the digits 9 and 5.
    for (unsigned char ch : str) {
        if (!strHex.empty()) strHex += ' ';
        strHex += kDigits[ch >> 4];
        strHex += kDigits[ch & 15];
    }
    return strHex;
}

std::string Hex(const std::u16string& wstr) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string strHex;
    for (char16_t wch : wstr) {
        if (!strHex.empty()) strHex += ' ';
        // The shifts 12, 8, 4 and 0 give four digits for each unit, so 表 (U+8868) prints as 8868
        // and a surrogate pair as two groups.
        for (int nShift = 12; nShift >= 0; nShift -= 4) strHex += kDigits[(wch >> nShift) & 15];
    }
    return strHex;
}

// A plain literal passed as the expected value ends at its first NUL; a text that contains one has
// to be passed as a string object built with its length.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(Hex(actual), Hex(std::string(expected)))
// An expected value written with braces and commas needs parentheses around it, or the
// preprocessor takes the commas as separators between macro arguments.
#define EXPECT_UNITS(actual, expected) EXPECT_EQ(Hex(actual), Hex(std::u16string(expected)))

// Each test decides the code page from an environment of its own and leaves the
// process's environment as it found it.
class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* lpszVar : kVars) {
            const char* lpszValue = std::getenv(lpszVar);
            // The value is copied because later setenv calls can invalidate the pointer from
            // getenv. An empty optional keeps "unset" apart from "set but empty", so that TearDown
            // can restore either.
            m_vcSaved.push_back(lpszValue ? std::optional<std::string>(lpszValue) : std::nullopt);
        }
        // All three variables start out unset; an LC_ALL inherited from the caller would otherwise
        // outrank the LANG that most tests set.
        UseLocale(nullptr, nullptr, nullptr);
    }

    void TearDown() override {
        for (size_t i = 0; i < std::size(kVars); ++i) {
            if (m_vcSaved[i]) {
                setenv(kVars[i], m_vcSaved[i]->c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
        // Has to come after the variables are restored: the choice is remembered, and a later test
        // would otherwise still run in this test's code page.
        AfxResetAnsiCodePage();
    }

    // Null unsets the variable.
    static void UseLocale(const char* lpLcAll, const char* lpLcCtype, const char* lpLang) {
        // Same order as kVars, since the loop pairs the two arrays by index.
        const char* rcValues[] = {lpLcAll, lpLcCtype, lpLang};
        for (size_t i = 0; i < std::size(kVars); ++i) {
            if (rcValues[i]) {
                setenv(kVars[i], rcValues[i], 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
        // Without the reset the code page chosen earlier would stay in force and the new variables
        // would have no effect.
        AfxResetAnsiCodePage();
    }

    // LANG has the lowest priority, so it decides only because the other two are unset here.
    static void UseLang(const char* lpLang) { UseLocale(nullptr, nullptr, lpLang); }

    // Listed in order of priority. UseLocale and m_vcSaved both depend on these positions.
    static constexpr const char* kVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // SetUp adds one entry for each name in kVars, in that order, and TearDown reads them back by
    // the same index.
    std::vector<std::optional<std::string>> m_vcSaved;
};

// Recognised spellings share one fixed name, so "Shift_JIS" and "PCK" both report "CP932", while
// another usable codeset is reported as the locale spells it, such as "eucJP". A codeset that
// cannot be used falls back to UTF-8. The search ends at the first variable that is not empty:
// LC_ALL=C gives UTF-8 even though LANG names SJIS.
TEST_F(CodePageTest, ChoiceFollowsTheEnvironment) {
    struct ChoiceCase {
        const char* lpLcAll;
        const char* lpLcCtype;
        const char* lpLang;
        VEXOAFX_CODEPAGE eCodePage;
        const char* lpszName;
    };
    const ChoiceCase rcCases[] = {
        {nullptr, nullptr, nullptr, VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "C", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "POSIX", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "C.UTF-8", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "ja_JP.UTF-8", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "ja_JP.utf8", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "en_US.ANSI_X3.4-1968", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "en_US.US-ASCII", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "ja_JP.SJIS", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.sjis", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.Shift_JIS", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.shift-jis", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.ShiftJIS", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.CP932", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.windows-31j", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.MS932", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.PCK", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "ja_JP.SJIS@modifier", VEXOAFX_CP_932, "CP932"},
        {nullptr, nullptr, "de_DE.ISO-8859-1", VEXOAFX_CP_OTHER, "ISO-8859-1"},
        {nullptr, nullptr, "ja_JP.eucJP", VEXOAFX_CP_OTHER, "eucJP"},
        // Not an installed locale and no codeset in the name.
        {nullptr, nullptr, "ja_JP", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "xx_YY.NO-SUCH-CODESET", VEXOAFX_CP_UTF8, "UTF-8"},
        // Codesets iconv knows but in which ASCII is not ASCII.
        {nullptr, nullptr, "en_US.IBM037", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "ja_JP.ISO-2022-JP", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, nullptr, "en_US.UTF-7", VEXOAFX_CP_UTF8, "UTF-8"},
        // An iconv option is not a codeset.
        {nullptr, nullptr, "de_DE.ISO-8859-1//IGNORE", VEXOAFX_CP_UTF8, "UTF-8"},
        // LC_ALL, then LC_CTYPE, then LANG; an empty variable counts as unset.
        {"ja_JP.SJIS", nullptr, "ja_JP.UTF-8", VEXOAFX_CP_932, "CP932"},
        {"ja_JP.UTF-8", nullptr, "ja_JP.SJIS", VEXOAFX_CP_UTF8, "UTF-8"},
        {"ja_JP.UTF-8", "ja_JP.SJIS", "ja_JP.SJIS", VEXOAFX_CP_UTF8, "UTF-8"},
        {nullptr, "ja_JP.SJIS", "ja_JP.UTF-8", VEXOAFX_CP_932, "CP932"},
        {"", "ja_JP.SJIS", "ja_JP.UTF-8", VEXOAFX_CP_932, "CP932"},
        {"", "", "ja_JP.SJIS", VEXOAFX_CP_932, "CP932"},
        {"C", nullptr, "ja_JP.SJIS", VEXOAFX_CP_UTF8, "UTF-8"},
    };
    for (const ChoiceCase& c : rcCases) {
        // A null pointer must not be appended to a std::string, hence the "(unset)" text for null
        // fields.
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lpLcAll ? c.lpLcAll : "(unset)") +
                     " LC_CTYPE=" + (c.lpLcCtype ? c.lpLcCtype : "(unset)") +
                     " LANG=" + (c.lpLang ? c.lpLang : "(unset)"));
        UseLocale(c.lpLcAll, c.lpLcCtype, c.lpLang);
        EXPECT_EQ(AfxGetAnsiCodePage(), c.eCodePage);
        EXPECT_STREQ(AfxGetAnsiCodePageName(), c.lpszName);
    }
}

// The codeset is what stands between the dot and the "@", unchanged: "SJIS" here, although the
// code page name for the same locale is "CP932". A locale without a codeset gives an empty text,
// not null.
TEST_F(CodePageTest, LocaleCodesetKeepsTheNamesSpelling) {
    UseLang("ja_JP.SJIS@modifier");
    EXPECT_STREQ(AfxGetAnsiLocaleCodeset(), "SJIS");
    UseLang("C");
    EXPECT_STREQ(AfxGetAnsiLocaleCodeset(), "");
}

TEST_F(CodePageTest, ChoiceIsMadeOnceUntilReset) {
    UseLang("ja_JP.SJIS");
    ASSERT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_932);
    // Calls setenv directly because UseLang would also reset the choice, which is just what must
    // not happen yet.
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_932);
    // The conversions have to keep to the remembered choice as well, not just the query: 表 stays
    // 95 5C until the reset and is E8 A1 A8 after it.
    EXPECT_BYTES(AfxUnicodeToAnsi(u"表").str(), "\x95\x5C");
    AfxResetAnsiCodePage();
    EXPECT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_UTF8);
    EXPECT_BYTES(AfxUnicodeToAnsi(u"表").str(), "\xE8\xA1\xA8");
}

// UseLang has just reset the choice, so the eight threads compete to make it. Each records both
// the name and a converted text, so a thread that saw a half-made choice would differ in one of
// them.
TEST_F(CodePageTest, ThreadsFirstUsingItAtOnceAgree) {
    UseLang("ja_JP.SJIS");
    std::vector<std::thread> vcThreads;
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed. The results are read after the joins.
    std::vector<std::string> vcResults(8);
    for (size_t i = 0; i < vcResults.size(); ++i) {
        vcThreads.emplace_back([&vcResults, i] {
            vcResults[i] = std::string(AfxGetAnsiCodePageName()) + ":" +
                           Hex(AfxUnicodeToAnsi(u"ユーザ").str());
        });
    }
    for (std::thread& th : vcThreads) th.join();
    for (const std::string& str : vcResults) EXPECT_EQ(str, "CP932:83 86 81 5B 83 55");
}

// ---- UTF-8 ----

TEST_F(CodePageTest, Utf8RoundTrips) {
    UseLang("ja_JP.UTF-8");
    // The rows include the limits of each encoded length: U+07FF is the last character of two
    // bytes, U+0800 the first and U+FFFF the last of three, U+10000 and U+10FFFF the first and
    // last of four. A leading U+FEFF has to survive as a character and not be dropped as a byte
    // order mark.
    const struct {
        std::u16string wstr;
        std::string str;
    } rcCases[] = {
        {u"", ""},
        {u"user01", "user01"},
        {u"ユーザ", "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6"},
        {u"表\\", "\xE8\xA1\xA8\\"},
        {u"ｱｲｳ", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"},
        {u"\u00A9\u07FF\u0800\uFFFF", "\xC2\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {u"\uFEFFBOM",
         "\xEF\xBB\xBF"
         "BOM"},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(Hex(c.str));
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.c_str()), c.wstr);
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr).str(), c.str);
        // The overload for a terminated pointer must agree with the one for a string object.
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr.c_str()).str(), c.str);
        EXPECT_UNITS(AfxUtf8ToUnicode(c.str), c.wstr);
        EXPECT_BYTES(AfxUnicodeToUtf8(c.wstr), c.str);
        // With UTF-8 as the code page, valid text passes through this and the next call unchanged.
        EXPECT_BYTES(AfxUtf8ToAnsi(c.str.c_str()).str(), c.str);
        EXPECT_BYTES(AfxAnsiToUtf8(c.str.c_str()), c.str);
    }
}

TEST_F(CodePageTest, Utf8HasNoLeadBytes) {
    UseLang("ja_JP.UTF-8");
    // Bytes such as 0xE3 do begin a longer character in UTF-8, yet they must not be reported as
    // lead bytes either.
    for (int ch = 0; ch < 256; ++ch) EXPECT_FALSE(AfxIsLeadByte(static_cast<unsigned char>(ch)));
}

// One U+FFFD for each byte that cannot start a character and for each start of
// a character that breaks off; the next byte is read afresh.
TEST_F(CodePageTest, InvalidUtf8BecomesReplacementCharacters) {
    // Two rows show the counting. E3 81 is a correct start that breaks off, so it gives one
    // U+FFFD. In E0 80 AF the 80 may not follow E0, so E0 breaks off alone, and 80 and AF, which
    // cannot start a character, add one each: three in all.
    const struct {
        const char* lpszName;
        // Literals are split after an escape when the next letter is a hex digit: "\x80B" would be
        // read as one escape.
        std::string str;
        std::u16string wstr;
    } rcCases[] = {
        {"lone continuation byte", "\x80", {kFFFD}},
        {"continuation byte between letters",
         "A\x80"
         "B",
         {u'A', kFFFD, u'B'}},
        {"two continuation bytes", "\x80\xBF", {kFFFD, kFFFD}},
        {"truncated at the end", "\xE3\x81", {kFFFD}},
        {"truncated four-byte sequence", "\xF0\x9F\x98", {kFFFD}},
        {"truncated before ASCII",
         "\xE3\x81"
         "A",
         {kFFFD, u'A'}},
        {"truncated before a valid character", "\xE3\xE8\xA1\xA8", {kFFFD, u'表'}},
        {"lead byte alone", "\xC3", {kFFFD}},
        {"overlong slash", "\xC0\xAF", {kFFFD, kFFFD}},
        {"overlong NUL", "\xC0\x80", {kFFFD, kFFFD}},
        {"overlong three-byte", "\xE0\x80\xAF", {kFFFD, kFFFD, kFFFD}},
        {"overlong four-byte", "\xF0\x80\x80\xAF", {kFFFD, kFFFD, kFFFD, kFFFD}},
        {"encoded high surrogate", "\xED\xA0\x80", {kFFFD, kFFFD, kFFFD}},
        {"encoded low surrogate", "\xED\xBF\xBF", {kFFFD, kFFFD, kFFFD}},
        {"encoded surrogate pair",
         "\xED\xA0\xBD\xED\xB8\x80",
         {kFFFD, kFFFD, kFFFD, kFFFD, kFFFD, kFFFD}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {kFFFD, kFFFD, kFFFD, kFFFD}},
        {"F5 lead", "\xF5\x80\x80\x80", {kFFFD, kFFFD, kFFFD, kFFFD}},
        {"FE and FF", "\xFE\xFF", {kFFFD, kFFFD}},
        {"last valid before surrogates", "\xED\x9F\xBF", {u'\uD7FF'}},
        {"first valid after surrogates", "\xEE\x80\x80", {u'\uE000'}},
    };
    // The same through the locale-independent function and through the code page.
    UseLang("ja_JP.SJIS");
    // Run under CP932 first, which shows that the result does not depend on the code page in
    // force.
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        EXPECT_UNITS(AfxUtf8ToUnicode(c.str), c.wstr);
    }
    UseLang("ja_JP.UTF-8");
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        // The length is found from the terminating NUL here, so no row may contain a zero byte.
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.c_str()), c.wstr);
        EXPECT_UNITS(AfxUtf8ToUnicode(c.str), c.wstr);
    }
}

TEST_F(CodePageTest, UnpairedSurrogatesBecomeQuestionMarksInUtf8) {
    // A high surrogate that finds no partner costs one '?' and does not use up the unit after it.
    // In D800 D800 DC00 the first unit becomes '?', and the second still pairs with DC00 to give
    // U+10000, which is F0 90 80 80.
    const struct {
        const char* lpszName;
        std::u16string wstr;
        std::string str;
    } rcCases[] = {
        {"high surrogate alone", {0xD800}, "?"},
        {"low surrogate alone", {0xDC00}, "?"},
        {"high surrogate between letters", {u'A', 0xD83D, u'B'}, "A?B"},
        {"high surrogate at the end", {u'A', 0xD83D}, "A?"},
        {"pair in the wrong order", {0xDE00, 0xD83D}, "??"},
        {"two highs, then a low", {0xD800, 0xD800, 0xDC00}, "?\xF0\x90\x80\x80"},
    };
    UseLang("ja_JP.UTF-8");
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        EXPECT_BYTES(AfxUnicodeToUtf8(c.wstr), c.str);
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr).str(), c.str);
    }
}

TEST_F(CodePageTest, NullAndEmptyInputsGiveEmptyTexts) {
    for (const char* lpLang : {"ja_JP.UTF-8", "ja_JP.SJIS"}) {
        SCOPED_TRACE(lpLang);
        UseLang(lpLang);
        EXPECT_TRUE(AfxAnsiToUnicode(nullptr).empty());
        // A null pointer gives an empty text even when the length claims five bytes, so the length
        // must not be trusted before the pointer is checked.
        EXPECT_TRUE(AfxAnsiToUnicode(nullptr, 5).empty());
        EXPECT_TRUE(AfxAnsiToUnicode("").empty());
        // A length of 0 means no bytes; it is not a request to measure the text.
        EXPECT_TRUE(AfxAnsiToUnicode("abc", 0).empty());
        EXPECT_TRUE(AfxUnicodeToAnsi(static_cast<const char16_t*>(nullptr)).IsEmpty());
        EXPECT_TRUE(AfxUnicodeToAnsi(u"").IsEmpty());
        EXPECT_TRUE(AfxUnicodeToAnsi(std::u16string()).IsEmpty());
        EXPECT_TRUE(AfxUtf8ToAnsi(nullptr).IsEmpty());
        EXPECT_TRUE(AfxUtf8ToAnsi("").IsEmpty());
        EXPECT_TRUE(AfxAnsiToUtf8(nullptr).empty());
        EXPECT_TRUE(AfxAnsiToUtf8("").empty());
        EXPECT_TRUE(AfxUtf8ToUnicode(std::string()).empty());
        EXPECT_TRUE(AfxUnicodeToUtf8(std::u16string()).empty());
    }
}

// With a length, the bytes are converted as they are, NULs included.
TEST_F(CodePageTest, LengthCountsEmbeddedNuls) {
    for (const char* lpLang : {"ja_JP.UTF-8", "ja_JP.SJIS"}) {
        SCOPED_TRACE(lpLang);
        UseLang(lpLang);
        // The expected string needs its length too: without the 3 its constructor would stop at
        // the NUL and hold only "a".
        EXPECT_UNITS(AfxAnsiToUnicode("a\0b", 3), std::u16string(u"a\0b", 3));
        // Conversion stops at the given length although the literal goes on.
        EXPECT_UNITS(AfxAnsiToUnicode("abc", 2), u"ab");
    }
}

// ---- CP932 ----

struct Cp932Case {
    std::u16string wstr;
    std::string str;
};

// Each row must convert exactly in both directions, because Cp932RoundTrips and
// ThreadsConvertIndependently check both. A character that maps only one way, or comes back as
// other bytes, does not belong here.
const Cp932Case kCp932Cases[] = {
    {u"user01", "user01"},
    {u"ユーザ", "\x83\x86\x81\x5B\x83\x55"},
    // Trail bytes that are a backslash.
    {u"表", "\x95\x5C"},
    {u"ソ能", "\x83\x5C\x94\x5C"},
    {u"表\\示", "\x95\x5C\x5C\x8E\xA6"},
    // Half-width katakana are single bytes.
    {u"ｱｲｳﾞ", "\xB1\xB2\xB3\xDE"},
    {u"ｱ表ｲ", "\xB1\x95\x5C\xB2"},
    {u"C:\\Users\\ユーザ~", "C:\\Users\\\x83\x86\x81\x5B\x83\x55~"},
    // Windows extensions of Shift-JIS: circled digits, NEC and IBM kanji.
    {u"①", "\x87\x40"},
    {u"髙", "\xFB\xFC"},
    {u"認証情報インスタンスを生成できません。",
     "\x94\x46\x8F\xD8\x8F\xEE\x95\xF1\x83\x43\x83\x93\x83\x58\x83\x5E\x83\x93\x83\x58\x82\xF0"
     "\x90\xB6\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42"},
};

TEST_F(CodePageTest, Cp932RoundTrips) {
    UseLang("ja_JP.SJIS");
    for (const Cp932Case& c : kCp932Cases) {
        SCOPED_TRACE(Hex(c.str));
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.c_str()), c.wstr);
        // The form with a length must give the same as the terminated one; no row contains a NUL.
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.data(), c.str.size()), c.wstr);
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr).str(), c.str);
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr.c_str()).str(), c.str);
        // The library's literals are UTF-8 and are recorded in the code page.
        const std::string strUtf8 = AfxUnicodeToUtf8(c.wstr);
        EXPECT_BYTES(AfxUtf8ToAnsi(strUtf8.c_str()).str(), c.str);
        EXPECT_BYTES(AfxAnsiToUtf8(c.str.c_str()), strUtf8);
    }
}

TEST_F(CodePageTest, Cp932LeadBytes) {
    UseLang("ja_JP.SJIS");
    for (int ch = 0; ch < 256; ++ch) {
        SCOPED_TRACE(ch);
        // The gap between the two ranges, 0xA0 to 0xDF, includes the half-width katakana, which
        // are whole characters of one byte.
        const bool bLead = (ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC);
        // Compared with TRUE and FALSE themselves, so another non-zero value for a lead byte would
        // fail.
        EXPECT_EQ(AfxIsLeadByte(static_cast<unsigned char>(ch)), bLead ? TRUE : FALSE);
    }
    // Half-width katakana and the backslash trail byte of 表 are not lead bytes.
    EXPECT_FALSE(AfxIsLeadByte(0xB1));
    EXPECT_FALSE(AfxIsLeadByte(0x5C));
}

TEST_F(CodePageTest, InvalidCp932BecomesReplacementCharacters) {
    // A lead byte with no valid trail byte gives one U+FFFD, and the byte after it is kept: 81 20
    // becomes U+FFFD and a space. In 81 95 5C the first two bytes form ＆, which leaves 5C as a
    // plain backslash, although 95 5C alone would be 表.
    const struct {
        const char* lpszName;
        std::string str;
        std::u16string wstr;
    } rcCases[] = {
        {"0x80", "\x80", {kFFFD}},
        {"0xA0",
         "A\xA0"
         "B",
         {u'A', kFFFD, u'B'}},
        {"0xFD to 0xFF", "\xFD\xFE\xFF", {kFFFD, kFFFD, kFFFD}},
        {"lead byte at the end", "\x81", {kFFFD}},
        {"lead byte after a character", "\x95\x5C\x95", {u'表', kFFFD}},
        {"lead byte before a space", "\x81\x20", {kFFFD, u' '}},
        {"lead byte before a control",
         "\x81\x7F"
         "A",
         {kFFFD, 0x7F, u'A'}},
        {"lead byte before a line feed", "\x81\n\x95\x5C", {kFFFD, u'\n', u'表'}},
        // A lead byte takes any byte of the trail range, even another lead byte.
        {"lead byte before a lead byte", "\x81\x95\x5C", {u'＆', u'\\'}},
    };
    UseLang("ja_JP.SJIS");
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.c_str()), c.wstr);
        EXPECT_UNITS(AfxAnsiToUnicode(c.str.data(), c.str.size()), c.wstr);
    }
}

TEST_F(CodePageTest, WhatCp932CannotHoldBecomesQuestionMarks) {
    // Replacement is counted by character, not by unit: U+1F600 takes two units but gives one '?',
    // while DE00 D83D is no pair and gives two.
    const struct {
        const char* lpszName;
        std::u16string wstr;
        std::string str;
    } rcCases[] = {
        {"Hangul", u"한글", "??"},
        {"pair outside the BMP, one character", u"A\U0001F600B", "A?B"},
        {"high surrogate between letters", {u'A', 0xD83D, u'B'}, "A?B"},
        {"high surrogate at the end", {u'A', 0xD83D}, "A?"},
        {"low surrogate alone", {0xDC00}, "?"},
        {"pair in the wrong order", {0xDE00, 0xD83D}, "??"},
        {"unmappable between Japanese", u"表한表", "\x95\x5C?\x95\x5C"},
    };
    UseLang("ja_JP.SJIS");
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        EXPECT_BYTES(AfxUnicodeToAnsi(c.wstr).str(), c.str);
    }
}

// Texts longer than any internal buffer, with a fault in the middle.
TEST_F(CodePageTest, Cp932LongTexts) {
    UseLang("ja_JP.SJIS");
    std::string str;
    std::u16string wstr;
    std::string strBack;
    // Each round adds three bytes and two units, so the texts grow to about 9000 bytes and 6000
    // units.
    for (int i = 0; i < 3000; ++i) {
        str +=
            "\x95\x5C"
            "a";
        wstr += u"表a";
        // The faulty byte decodes to U+FFFD, which CP932 cannot hold, so converting back gives '?'
        // and not 0x80. That is why the text expected back is built separately from the input.
        if (i == 1500) {
            str += '\x80';
            wstr += kFFFD;
            strBack +=
                "\x95\x5C"
                "a?";
        } else {
            strBack +=
                "\x95\x5C"
                "a";
        }
    }
    EXPECT_EQ(AfxAnsiToUnicode(str.c_str()), wstr);
    EXPECT_EQ(AfxUnicodeToAnsi(wstr).str(), strBack);
}

TEST_F(CodePageTest, Utf8FunctionsIgnoreTheCodePage) {
    UseLang("ja_JP.SJIS");
    EXPECT_UNITS(AfxUtf8ToUnicode("\xE8\xA1\xA8"), u"表");
    EXPECT_BYTES(AfxUnicodeToUtf8(u"表"), "\xE8\xA1\xA8");
    // The bytes 95 5C are 表 in CP932. Read as UTF-8, 95 is a stray continuation byte and 5C an
    // ordinary backslash, so a result of 表 would mean that the code page had been used.
    EXPECT_UNITS(AfxUtf8ToUnicode("\x95\x5C"), (std::u16string{kFFFD, u'\\'}));
}

TEST_F(CodePageTest, Utf8ToAnsiReplacesWhatCp932CannotHold) {
    UseLang("ja_JP.SJIS");
    // Two different faults end as '?': 80 is not valid UTF-8, and ED 95 9C is a valid Hangul
    // syllable that CP932 has no code for.
    EXPECT_BYTES(AfxUtf8ToAnsi("A\x80\xED\x95\x9C"
                               "B")
                     .str(),
                 "A??B");
    // The other way round nothing becomes '?': 80 decodes to U+FFFD, and UTF-8 can hold that
    // character as EF BF BD.
    EXPECT_BYTES(AfxAnsiToUtf8("A\x80"
                               "B"),
                 "A\xEF\xBF\xBD"
                 "B");
}

// ---- other codesets ----

TEST_F(CodePageTest, OtherCodesetsGoThroughIconv) {
    UseLang("de_DE.ISO-8859-1");
    // Stops the test here if iconv lacks the codeset, since the checks below would then run in the
    // UTF-8 fallback.
    ASSERT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_OTHER);
    EXPECT_UNITS(AfxAnsiToUnicode("\xE4\xFF"), u"\u00E4\u00FF");
    // U+00E4 is in ISO-8859-1 and U+3042 is not, so only the second is replaced.
    EXPECT_BYTES(AfxUnicodeToAnsi(u"\u00E4\u3042").str(), "\xE4?");
    // In CP932 this byte is a lead byte, so an answer left over from that code page would show
    // here.
    EXPECT_FALSE(AfxIsLeadByte(0xE4));

    UseLang("ja_JP.eucJP");
    ASSERT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_OTHER);
    EXPECT_UNITS(AfxAnsiToUnicode("\xC9\xBD"), u"表");
    EXPECT_BYTES(AfxUnicodeToAnsi(u"表").str(), "\xC9\xBD");
    // The first half of a two-byte character gives one U+FFFD, as in CP932.
    EXPECT_UNITS(AfxAnsiToUnicode("\xC9"), (std::u16string{kFFFD}));
    // Lead bytes are learnt from the converter.
    EXPECT_TRUE(AfxIsLeadByte(0xC9));
    // In EUC-JP 0x8E introduces a half-width katakana of two bytes, so it is a lead byte although
    // it lies outside the range of the kanji lead bytes.
    EXPECT_TRUE(AfxIsLeadByte(0x8E));
    EXPECT_FALSE(AfxIsLeadByte(0x41));
}

// ---- threads ----

// Every thread converts with descriptors of its own: interleaved conversions
// of different texts on many threads all come out right.
TEST_F(CodePageTest, ThreadsConvertIndependently) {
    UseLang("ja_JP.SJIS");
    std::vector<std::thread> vcThreads;
    // Each thread counts its failures in an element of its own, and the main thread checks the
    // counts after the joins, so the threads share no counter.
    std::vector<int> vcFailures(8, 0);
    for (size_t t = 0; t < vcFailures.size(); ++t) {
        vcThreads.emplace_back([&vcFailures, t] {
            for (int i = 0; i < 300; ++i) {
                // Adding t makes each thread start on a different row, so that different texts are
                // being converted at the same time.
                const Cp932Case& c = kCp932Cases[(t + i) % std::size(kCp932Cases)];
                if (AfxAnsiToUnicode(c.str.c_str()) != c.wstr) ++vcFailures[t];
                if (AfxUnicodeToAnsi(c.wstr).str() != c.str) ++vcFailures[t];
                // A fault leaves no state behind for the next text.
                if (AfxAnsiToUnicode("\x81").size() != 1) ++vcFailures[t];
            }
        });
    }
    for (std::thread& th : vcThreads) th.join();
    for (size_t t = 0; t < vcFailures.size(); ++t) EXPECT_EQ(vcFailures[t], 0) << "thread " << t;
}

// A thread that already holds converters picks up a new choice after a reset.
TEST_F(CodePageTest, ResetRenewsAThreadsConverters) {
    UseLang("ja_JP.SJIS");
    std::mutex mtx;
    std::condition_variable cv;
    // Guarded by mtx: 1 means that the thread has converted once and so holds converters, 2 that
    // the main thread has changed the code page.
    int nStep = 0;
    std::string strBefore, strAfter;
    std::thread th([&] {
        strBefore = AfxUnicodeToAnsi(u"表").str();
        std::unique_lock<std::mutex> lock(mtx);
        nStep = 1;
        cv.notify_all();
        // Waiting releases the mutex, which lets the main thread go on. The condition also covers
        // a spurious wake-up.
        cv.wait(lock, [&] { return nStep == 2; });
        lock.unlock();
        strAfter = AfxUnicodeToAnsi(u"表").str();
    });
    {
        // The block ends before the join so that the lock is released: the thread needs the mutex
        // to leave its wait, and a join with the lock held would never return.
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return nStep == 1; });
        // Done while the thread is parked in its wait, because setenv must not run while another
        // thread may be reading the environment.
        UseLang("de_DE.ISO-8859-1");
        nStep = 2;
        cv.notify_all();
    }
    th.join();
    EXPECT_BYTES(strBefore, "\x95\x5C");
    // 表 does not exist in ISO-8859-1, so '?' shows the new converter at work; the old one would
    // again have given 95 5C.
    EXPECT_BYTES(strAfter, "?");
}

}  // namespace
