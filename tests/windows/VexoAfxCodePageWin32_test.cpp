// The code page and the thread culture on Windows. A Windows process has the
// system's ANSI code page, fixed at its start (under wine it follows the
// locale wine starts under: the tests run once under 1252 and once under 932),
// and converts through the system's tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "VexoAfxCodePage.h"
#include "VexoAfxCulture.h"

namespace {

UINT ExpectedAcp() {
    const char* lpValue = std::getenv("VEXOCUA_EXPECTED_ACP");
    return lpValue ? static_cast<UINT>(std::atoi(lpValue)) : 0;
}

std::u16string Units(std::initializer_list<char16_t> units) {
    return std::u16string(units);
}

TEST(CodePageWin32Test, FollowsTheSystemCodePage) {
    ASSERT_NE(0u, ExpectedAcp()) << "run by ctest, which names the code page";
    EXPECT_EQ(ExpectedAcp(), ::GetACP());
    if (ExpectedAcp() == 932) {
        EXPECT_EQ(VEXOAFX_CP_932, AfxGetAnsiCodePage());
        EXPECT_STREQ("CP932", AfxGetAnsiCodePageName());
    } else {
        EXPECT_EQ(VEXOAFX_CP_OTHER, AfxGetAnsiCodePage());
        EXPECT_EQ("CP" + std::to_string(ExpectedAcp()), AfxGetAnsiCodePageName());
    }
}

TEST(CodePageWin32Test, Cp932RoundTrips) {
    if (::GetACP() != 932) GTEST_SKIP() << "ANSI code page " << ::GetACP();
    struct {
        const char* m_lpUtf8;
        const char* m_lpAnsi;
    } cases[] = {
        {"日本語", "\x93\xfa\x96\x7b\x8c\xea"},
        {"表", "\x95\x5c"},  // a trail byte that is a backslash in ASCII
        {"ｱｲｳ", "\xb1\xb2\xb3"},
        {"A-z 0", "A-z 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpUtf8);
        EXPECT_EQ(c.m_lpAnsi, AfxUtf8ToAnsi(c.m_lpUtf8).str());
        EXPECT_EQ(c.m_lpUtf8, AfxAnsiToUtf8(c.m_lpAnsi));
        EXPECT_EQ(AfxUtf8ToUnicode(c.m_lpUtf8), AfxAnsiToUnicode(c.m_lpAnsi));
    }
    EXPECT_TRUE(AfxIsLeadByte(0x81));
    EXPECT_TRUE(AfxIsLeadByte(0x95));
    EXPECT_FALSE(AfxIsLeadByte(0x5c));
    EXPECT_FALSE(AfxIsLeadByte(0xb1));  // half-width katakana are single bytes
    EXPECT_FALSE(AfxIsLeadByte(0xa0));
}

// Bytes that are not CP932 characters read as the system reads them, which
// differs from the Linux layer (there each such byte is one U+FFFD): Windows
// maps 0x80, 0xA0 and 0xFD-0xFF to characters of their own and gives its
// default character U+30FB for a lead byte without a character.
TEST(CodePageWin32Test, InvalidCp932ReadsAsWindowsReadsIt) {
    if (::GetACP() != 932) GTEST_SKIP() << "ANSI code page " << ::GetACP();
    struct {
        const char* m_lpWhat;
        std::string m_strBytes;
        std::u16string m_wstrExpected;
    } cases[] = {
        {"0x80", "\x80", Units({0x0080})},
        {"0xA0", "\xa0", Units({0xf8f0})},
        {"0xFD to 0xFF", "\xfd\xfe\xff", Units({0xf8f1, 0xf8f2, 0xf8f3})},
        {"lead byte at the end", "A\x81", Units({u'A', 0x30fb})},
        {"unassigned double byte", "\x85\x40", Units({0x30fb})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpWhat);
        EXPECT_EQ(c.m_wstrExpected, AfxAnsiToUnicode(c.m_strBytes.data(), c.m_strBytes.size()));
    }
}

// What the code page cannot hold becomes '?', never a look-alike (a best fit
// could turn a harmless character into a quote or a backslash).
TEST(CodePageWin32Test, UnmappableBecomesQuestionMark) {
    const std::u16string wstrFullwidth = Units({0xff21, 0xff3c});  // Ａ＼
    const std::u16string wstrSurrogate = Units({u'a', 0xd800, u'b'});
    EXPECT_EQ("a?b", AfxUnicodeToAnsi(wstrSurrogate).str());
    if (::GetACP() == 932) {
        EXPECT_EQ("\x82\x60\x81\x5f", AfxUnicodeToAnsi(wstrFullwidth).str());  // CP932 has both
        EXPECT_EQ("?", AfxUnicodeToAnsi(Units({0x00e9})).str());
    } else {
        EXPECT_EQ("??", AfxUnicodeToAnsi(wstrFullwidth).str());
        EXPECT_EQ("\xe9", AfxUnicodeToAnsi(Units({0x00e9})).str());
        EXPECT_EQ(Units({0x00e9}), AfxAnsiToUnicode("\xe9"));
    }
}

// The culture switches the thread's locale and user-interface language where
// Windows knows the name, and puts back what the thread had otherwise.
TEST(ThreadCultureWin32Test, SwitchesTheThreadLocale) {
    std::thread([] {
        const LCID lcidBefore = ::GetThreadLocale();
        EXPECT_EQ("", AfxGetThreadCultureName().str());
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_TRUE(AfxIsThreadLocaleApplied());
        EXPECT_EQ(static_cast<LCID>(0x0411), ::GetThreadLocale());
        // The UI language is not checked: wine's SetThreadUILanguage changes nothing.
        EXPECT_EQ("ja-JP", AfxGetThreadCultureName().str());
        EXPECT_FALSE(AfxGetThreadCultureUseUserOverride());

        for (const char* lpName : {"xx-YY", "", "日本"}) {
            SCOPED_TRACE(lpName);
            AfxSetThreadCulture(lpName, TRUE);
            EXPECT_FALSE(AfxIsThreadLocaleApplied());
            EXPECT_EQ(lcidBefore, ::GetThreadLocale());
            EXPECT_EQ(lpName, AfxGetThreadCultureName().str());
        }
        AfxSetThreadCulture("en-US", TRUE);
        EXPECT_EQ(static_cast<LCID>(0x0409), ::GetThreadLocale());
    }).join();
    // Another thread's culture is its own.
    EXPECT_EQ("", AfxGetThreadCultureName().str());
}

}  // namespace
