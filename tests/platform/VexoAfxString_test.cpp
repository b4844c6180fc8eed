// CString and the framework's arrays.
#include <gtest/gtest.h>

#include "VexoAfx.h"
#include "VexoCUATestSupport.h"

namespace {

// Checks the text class CString and the array templates by value: each test builds its own
// objects, applies one operation after another and compares the result, so later checks in a test
// build on what the earlier ones left. The case-folding test is the one that also touches state
// outside its objects, the LC_ALL variable and the code page in use. It resets that page again at
// its end, so the tests after it do not run under Shift-JIS.
TEST(CStringTest, NullReadsAsEmpty) {
    const char* lpNull = nullptr;
    CString str(lpNull);
    EXPECT_TRUE(str.IsEmpty());
    str = "abc";
    str = lpNull;
    EXPECT_EQ(str, "");
    str += lpNull;
    EXPECT_EQ(str.Compare(lpNull), 0);
    EXPECT_EQ(CString(lpNull, 5), "");
    EXPECT_EQ(CString("abc") + lpNull, "abc");
}

TEST(CStringTest, ComparisonsAndPieces) {
    CString str("Hello World");
    EXPECT_EQ(str.GetLength(), 11);
    EXPECT_EQ(str.Left(5), "Hello");
    EXPECT_EQ(str.Right(5), "World");
    EXPECT_EQ(str.Mid(6), "World");
    EXPECT_EQ(str.Mid(6, 2), "Wo");
    EXPECT_EQ(str.Mid(60), "");
    EXPECT_EQ(str.Left(-1), "");
    // A count beyond the length is cut to the whole text, just as Left(-1) is cut to nothing.
    EXPECT_EQ(str.Right(100), str);
    EXPECT_EQ(str.Find('o'), 4);
    EXPECT_EQ(str.Find("World"), 6);
    EXPECT_EQ(str.Find("none"), -1);
    EXPECT_EQ(str.ReverseFind('o'), 7);
    EXPECT_LT(CString("a").Compare("b"), 0);
    // Valid positions are 0 to 10 for these 11 characters, so 11 is the first one that throws.
    EXPECT_THROW(str.GetAt(11), std::out_of_range);
    EXPECT_THROW(str.GetAt(-1), std::out_of_range);
    CString formatted;
    formatted.Format("%d : %s", -7, "x");
    EXPECT_EQ(formatted, "-7 : x");
    formatted.AppendFormat("%0300d", 1);  // longer than the first buffer
    EXPECT_EQ(formatted.GetLength(), 6 + 300);
    CString padded("  a b \t\n");
    EXPECT_EQ(padded.Trim(), "a b");
}

TEST(CStringTest, CaseFoldingLeavesDoubleByteCharactersWhole) {
    EXPECT_EQ(CString("ADMIN").CompareNoCase("admin"), 0);
    EXPECT_NE(CString("ADMIN").CompareNoCase("admin2"), 0);
#ifdef _WIN32
    // The code page of a Windows process is the system's, fixed at its start:
    // the Shift-JIS half runs in the tests' run under ANSI code page 932.
    if (AfxGetAnsiCodePage() != VEXOAFX_CP_932) return;
#endif
    {
        CVexoCUAScopedEnv lcAll("LC_ALL", "ja_JP.SJIS");
        AfxResetAnsiCodePage();
        // "ＡＺ" (0x82 0x60, 0x82 0x79) and "ｱ"; trail bytes 0x60/0x79 are not letters to fold,
        // and "表" (0x95 0x5C) carries a backslash as trail byte.
        CString strSjis(
            "\x95\x5C"
            "A");
        CString strOther(
            "\x95\x5C"
            "a");
        EXPECT_EQ(strSjis.CompareNoCase(strOther), 0);
        CString strTrail("\x83\x41");  // "ア": trail byte 0x41 is 'A'
        // 0x41 and 0x61 differ exactly as 'A' and 'a' do, so a fold made byte by byte would call
        // these two different characters equal.
        EXPECT_NE(strTrail.CompareNoCase("\x83\x61"), 0);
        // The literal is split because a hex escape takes in every hex digit after it: "\x61b"
        // would be read as one escape.
        CString strUpper(
            "\x83\x61"
            "b");
        strUpper.MakeUpper();
        EXPECT_EQ(strUpper,
                  "\x83\x61"
                  "B");
    }
    AfxResetAnsiCodePage();
}

TEST(CStringTest, WipeEmptiesTheText) {
    CString str("secret");
    str.Wipe();
    EXPECT_TRUE(str.IsEmpty());
}

struct CRecordWithNonConstAssignment {
    CRecordWithNonConstAssignment() = default;
    CRecordWithNonConstAssignment(CRecordWithNonConstAssignment& other)
        : m_nValue(other.m_nValue) {}
    CRecordWithNonConstAssignment& operator=(CRecordWithNonConstAssignment& other) {
        m_nValue = other.m_nValue;
        return *this;
    }
    int m_nValue = 0;
};

TEST(CArrayTest, AddSetSizeRemoveAndCopy) {
    CArray<int, int> values;
    EXPECT_TRUE(values.IsEmpty());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(values.Add(i), i);
    EXPECT_EQ(values.GetSize(), 100);
    EXPECT_EQ(values[99], 99);
    values.SetSize(10);
    EXPECT_EQ(values.GetSize(), 10);
    values.SetSize(12);
    // This place held 11 before the cut to 10, so 0 shows that the old value does not come back.
    EXPECT_EQ(values[11], 0);  // grown elements start fresh
    values.RemoveAt(0, 2);
    EXPECT_EQ(values[0], 2);
    values.InsertAt(0, 42);
    EXPECT_EQ(values[0], 42);
    EXPECT_EQ(values[1], 2);
    // 12 elements less 2 plus 1 leave 11, so the last valid index is 10.
    EXPECT_THROW(values[12], std::out_of_range);
    EXPECT_THROW(values.RemoveAt(5, 100), std::out_of_range);

    CArray<int, int> copy;
    copy.Add(7);
    copy.Copy(values);
    EXPECT_EQ(copy.GetSize(), values.GetSize());
    copy[0] = 1;
    EXPECT_EQ(values[0], 42);  // deep
    // The array is its own source here and must read its 11 old elements while it grows to 22.
    copy.Append(copy);
    EXPECT_EQ(copy.GetSize(), 2 * values.GetSize());
    copy.RemoveAll();
    EXPECT_EQ(copy.GetSize(), 0);
}

TEST(CArrayTest, ElementsWhoseCopiesTakeNonConstReferences) {
    CArray<CRecordWithNonConstAssignment, CRecordWithNonConstAssignment&> records;
    CRecordWithNonConstAssignment record;
    for (int i = 0; i < 20; ++i) {
        record.m_nValue = i;
        records.Add(record);
    }
    CArray<CRecordWithNonConstAssignment, CRecordWithNonConstAssignment&> copy;
    copy.Copy(records);
    ASSERT_EQ(copy.GetSize(), 20);
    EXPECT_EQ(copy[19].m_nValue, 19);
}

TEST(CStringArrayTest, HoldsTexts) {
    CStringArray texts;
    texts.Add("a");
    texts.Add(CString("b"));
    texts.Add(static_cast<const char*>(nullptr));
    ASSERT_EQ(texts.GetSize(), 3);
    EXPECT_EQ(texts[2], "");
    CStringArray copy;
    copy.Copy(texts);
    copy[0] = "changed";
    EXPECT_EQ(texts[0], "a");
}

}  // namespace
