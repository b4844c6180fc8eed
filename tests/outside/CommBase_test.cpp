// The base class: reference counting, the process-wide error record, the key
// value and the Base64 decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CommBase.h"

namespace {

// Reports its own destruction through a counter owned by the test, since an object that has been
// deleted can't be asked anything. The counter must outlive each instance.
class CCountedComponent : public CCommBaseClass {
public:
    explicit CCountedComponent(std::atomic<int>& nDestroyed) : m_nDestroyed(nDestroyed) {}
    // Runs only if the base class deletes itself through a virtual destructor, because the tests
    // release it by reference count and never call delete.
    ~CCountedComponent() override { ++m_nDestroyed; }
    std::atomic<int>& m_nDestroyed;
};

TEST(CommBaseTest, LastReleaseDestroysThroughTheVirtualDestructor) {
    std::atomic<int> nDestroyed{0};
    // A new object starts with one reference, held by its creator, so AddRef gives 2 and two
    // Release calls are needed to reach 0. Holding it as the base type is what puts the virtual
    // destructor to the test.
    CCommBaseClass* p = new CCountedComponent(nDestroyed);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(nDestroyed.load(), 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(nDestroyed.load(), 1);
}

TEST(CommBaseTest, ACopyIsANewObjectWithItsOwnReference) {
    std::atomic<int> nDestroyed{0};
    CCountedComponent* p = new CCountedComponent(nDestroyed);
    p->AddRef();
    // The generated copy constructor binds the copy to the same counter, so both destructions add
    // up there: 1 after the copy goes, 2 after the source. Had the count of 2 been copied as well,
    // the Release below would return 1 and the copy would stay alive.
    CCountedComponent* pCopy = new CCountedComponent(*p);
    EXPECT_EQ(pCopy->Release(), 0u);  // one reference, not the source's two
    EXPECT_EQ(nDestroyed.load(), 1);
    p->Release();
    p->Release();
    EXPECT_EQ(nDestroyed.load(), 2);
}

class ErrorRecordTest : public testing::Test {
protected:
    // The record is static and survives from one test to the next, so it is cleared first. The
    // tests that expect "no record yet" depend on this.
    void SetUp() override { m_component.ClearCommErrorInfo(); }
    CCommBaseClass m_component;
};

TEST_F(ErrorRecordTest, NullCodeIsKeptApartFromTheEmptyCode) {
    CCommErrorInfo info;
    EXPECT_FALSE(CCommBaseClass::GetCommErrorInfo(info));

    // A null code still makes a record: GetCommErrorInfo succeeds and only m_bHasCode tells it
    // from an empty code, as both read as "".
    m_component.SetCommErrorInfo("M", "M\\File", 12, "message", nullptr);
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_FALSE(info.m_bHasCode);
    EXPECT_TRUE(CCommBaseClass::m_ErrorCode.IsNull());
    EXPECT_EQ(CString(CCommBaseClass::m_ErrorCode), "");

    m_component.SetCommErrorInfo("M", "M\\File", 13, "message", "");
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_TRUE(info.m_bHasCode);
    EXPECT_FALSE(CCommBaseClass::m_ErrorCode.IsNull());
    EXPECT_TRUE(CCommBaseClass::m_ErrorCode == "");

    // Null module, file and message are accepted and read back as empty texts, while the code is
    // stored independently of them.
    m_component.SetCommErrorInfo(nullptr, nullptr, 0, nullptr, "EVX124");
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_EQ(info.m_strModule, "");
    EXPECT_EQ(info.m_strMessage, "");
    EXPECT_TRUE(CCommBaseClass::m_ErrorCode == "EVX124");
}

TEST_F(ErrorRecordTest, TheRecordIsProcessWideAndTheLastWriteWins) {
    CCommBaseClass other;
    m_component.SetCommErrorInfo("A", "A\\a", 1, "first", "EVX101");
    // Written through a different object, yet it replaces the whole record of the first one, which
    // shows that the record belongs to the class and not to the instance.
    other.SetCommErrorInfo("B", "B\\b", 2, "second", "EVX102");
    CCommErrorInfo info;
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_EQ(info.m_strModule, "B");
    EXPECT_EQ(info.m_strFile, "B\\b");
    EXPECT_EQ(info.m_nLine, 2);
    EXPECT_EQ(info.m_strMessage, "second");
    EXPECT_EQ(info.m_strCode, "EVX102");

    // Success elsewhere never touches the record: it stays meaningful after a FALSE.
    CCommBaseClass* pFresh = new CCommBaseClass();
    // Takes the count to 2 and back to 0, so construction, counting and destruction have all run
    // before the record is read again.
    pFresh->AddRef();
    pFresh->Release();
    pFresh->Release();
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_EQ(info.m_strMessage, "second");
}

// Each writer puts one tag into all fields of a record while a reader keeps copying the record
// out. A copy with fields from two writes shows up as a mismatch between the tags or between tag
// and line number.
TEST_F(ErrorRecordTest, ThreadsRecordingAtOnceNeverMixTwoRecords) {
    const int kThreads = 8;
    const int kIterations = 2000;
    std::atomic<bool> bStop{false};
    std::atomic<int> nTorn{0};
    std::thread reader([&] {
        CCommErrorInfo info;
        while (!bStop.load()) {
            // Until the first writer gets through there is no record, because SetUp cleared it,
            // and info holds nothing to compare.
            if (!CCommBaseClass::GetCommErrorInfo(info)) continue;
            // Every field of one record carries the same tag.
            const CString& tag = info.m_strModule;
            if (info.m_strFile != tag || info.m_strMessage != tag || info.m_strCode != tag ||
                info.m_nLine != std::atol(tag.GetString() + 1))
                ++nTorn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            CCommBaseClass component;
            for (int i = 0; i < kIterations; ++i) {
                CString tag;
                // With 2000 iterations the factor 100000 keeps the threads' numbers apart: thread
                // 3 uses 300000 to 301999, thread 4 starts at 400000. Two writes therefore never
                // share a tag.
                tag.Format("T%d", t * 100000 + i);
                component.SetCommErrorInfo(tag, tag, t * 100000 + i, tag, tag);
            }
        });
    }
    // The writers are joined before the stop flag is set, so the reader runs alongside them to the
    // end. Joining the reader first would wait forever, as its loop ends only on that flag.
    for (std::thread& w : writers) w.join();
    bStop = true;
    reader.join();
    EXPECT_EQ(nTorn.load(), 0);
    CCommErrorInfo info;
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_EQ(info.m_strModule.Left(1), "T");
}

// Callers read the code as the framework's CString: every read-only operation,
// comparisons both ways round, and the LPCTSTR conversion.
TEST_F(ErrorRecordTest, TheCodeReadsAsAText) {
    // A reference to the static object, not a copy of the text, so the same name reads the new
    // code after each later SetCommErrorInfo.
    const CCommErrorCodeText& code = CCommBaseClass::m_ErrorCode;
    m_component.SetCommErrorInfo("M", "M\\File", 1, "message", "EVX124");
    EXPECT_FALSE(code.IsEmpty());
    EXPECT_EQ(code.GetLength(), 6);
    EXPECT_EQ(code.Compare(_T("EVX124")), 0);
    EXPECT_LT(code.Compare(_T("EVX125")), 0);
    EXPECT_EQ(code.CompareNoCase(_T("evx124")), 0);
    EXPECT_EQ(code.Left(3), "EVX");
    EXPECT_EQ(code.Mid(3), "124");
    EXPECT_EQ(code.Mid(3, 2), "12");
    EXPECT_EQ(code.Right(2), "24");
    EXPECT_EQ(code.Find(_T("12")), 3);
    EXPECT_EQ(code.Find('X'), 2);
    EXPECT_EQ(code.ReverseFind('4'), 5);
    EXPECT_EQ(code[0], 'E');
    EXPECT_STREQ(static_cast<LPCTSTR>(code), "EVX124");
    EXPECT_STREQ((const char*)CCommBaseClass::m_ErrorCode, "EVX124");
    EXPECT_EQ(CCommBaseClass::m_ErrorCode, "EVX124");  // compared, and printable on failure

    const CString strSame(_T("EVX124")), strOther(_T("EVX101"));
    EXPECT_TRUE(code == _T("EVX124"));
    EXPECT_TRUE(_T("EVX124") == code);
    EXPECT_TRUE(code == strSame);
    EXPECT_TRUE(strSame == code);
    EXPECT_TRUE(code != _T("EVX101"));
    EXPECT_TRUE(_T("EVX101") != code);
    EXPECT_TRUE(code != strOther);
    EXPECT_TRUE(strOther != code);
    EXPECT_EQ(_T("code ") + code + _T("."), "code EVX124.");

    // Taking it as a CString, all three ways a caller writes it.
    CString strCopy = CCommBaseClass::m_ErrorCode;
    CString strDirect(CCommBaseClass::m_ErrorCode);
    CString strAssigned;
    strAssigned = CCommBaseClass::m_ErrorCode;
    strAssigned += CCommBaseClass::m_ErrorCode;
    EXPECT_EQ(strCopy, "EVX124");
    EXPECT_EQ(strDirect, "EVX124");
    EXPECT_EQ(strAssigned, "EVX124EVX124");
    char szPrinted[32] = {};
    // The cast is needed: a variadic function gets no implicit conversion, and %s expects a plain
    // character pointer.
    std::snprintf(szPrinted, sizeof(szPrinted), "[%s]", (LPCTSTR)CCommBaseClass::m_ErrorCode);
    EXPECT_STREQ(szPrinted, "[EVX124]");

    // A null code and the empty code both read as the empty text.
    m_component.SetCommErrorInfo("M", "M\\File", 2, "message", nullptr);
    EXPECT_TRUE(code.IsEmpty());
    EXPECT_STREQ((LPCTSTR)code, "");
    EXPECT_TRUE(code == _T(""));
}

TEST_F(ErrorRecordTest, AConvertedPointerOutlivesLaterRecordsUntilTheThreadConvertsAgain) {
    m_component.SetCommErrorInfo("M", "M\\File", 1, "message", "EVX124");
    LPCTSTR lpFirst = CCommBaseClass::m_ErrorCode;
    LPCTSTR lpAgain = CCommBaseClass::m_ErrorCode;
    // Compares the two addresses, not the texts.
    EXPECT_EQ(lpFirst, lpAgain);  // the same code keeps the same snapshot
    m_component.SetCommErrorInfo("M", "M\\File", 2, "message",
                                 "EVX101-a code long enough to need memory of its own");
    EXPECT_STREQ(lpFirst, "EVX124");  // a record alone does not touch the snapshot
    // Only a conversion to LPCTSTR renews the thread's snapshot; building a CString leaves it
    // alone, so lpFirst is still readable. The conversion at the end of the test may replace it,
    // and lpFirst isn't used after that.
    CString strLong = CCommBaseClass::m_ErrorCode;
    EXPECT_STREQ(lpFirst, "EVX124");  // nor does reading it as a CString
    EXPECT_STREQ((LPCTSTR)CCommBaseClass::m_ErrorCode, strLong.GetString());
}

// Two threads each record their own code and read (LPCTSTR)m_ErrorCode in a
// loop: every text read is one of the two codes whole, never a mix or freed
// memory (the sanitizer build checks the latter).
TEST_F(ErrorRecordTest, ThreadsReadingTheConvertedCodeNeverSeeATornOrFreedText) {
    const char* const kCodes[2] = {"EVX124",
                                   "EVX101-long enough that each copy of it is allocated"};
    const int kIterations = 20000;
    std::atomic<int> nBad{0};
    auto run = [&](int nSelf) {
        CCommBaseClass component;
        for (int i = 0; i < kIterations; ++i) {
            component.SetCommErrorInfo("M", "M\\File", i, "message", kCodes[nSelf]);
            LPCTSTR lpCode = CCommBaseClass::m_ErrorCode;
            // Copies the text up to its terminator at once, so the comparison works on a private
            // copy. Either code is acceptable, because the other thread may have recorded its own
            // between the two lines above.
            const std::string strRead(lpCode);
            if (strRead != kCodes[0] && strRead != kCodes[1]) ++nBad;
        }
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    EXPECT_EQ(nBad.load(), 0);
}

TEST(EncryptionKeyTest, HoldsSixteenBytesOrNothing) {
    unsigned char byKey[16];
    // Sixteen different bytes, 0xA0 to 0xAF, so that a shifted or shortened copy can't compare
    // equal.
    for (int i = 0; i < 16; ++i) byKey[i] = static_cast<unsigned char>(0xA0 + i);
    CCommBpEncryptionKey key;
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_EQ(key.GetData(), nullptr);
    key.Copy(byKey);
    ASSERT_TRUE(key.HasKey());
    EXPECT_EQ(std::memcmp(key.GetData(), byKey, 16), 0);

    CCommBpEncryptionKey copy(key);
    EXPECT_TRUE(copy == key);
    // Moving hands the key over and leaves the source empty, which the check on copy below relies
    // on.
    CCommBpEncryptionKey moved(std::move(copy));
    EXPECT_TRUE(moved == key);
    EXPECT_TRUE(copy.IsEmpty());

    // Assigning an empty key clears one.
    moved = CCommBpEncryptionKey();
    EXPECT_TRUE(moved.IsEmpty());
    key.Empty();
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_EQ(key.GetLength(), 0);
    // A null source is accepted and leaves the key without data.
    key.Copy(nullptr);
    EXPECT_TRUE(key.IsEmpty());
}

TEST(Base64DecodeTest, ReportsTheDecodedLengthThenDecodes) {
    struct Case {
        const char* m_lpText;
        int m_nExpected;  // decoded length, 0 for not Base64
    };
    // Valid text comes in groups of four characters, each giving three bytes less one per padding
    // sign: 24 characters with "==" give 6 * 3 - 2 = 16. A result of 0 stands for refusal, so the
    // empty text can't be told from a bad one.
    const Case kCases[] = {
        {"AAECAwQFBgcICQoLDA0O", 15},      // 15 bytes
        {"AAECAwQFBgcICQoLDA0ODw==", 16},  // 16 bytes
        {"AAECAwQFBgcICQoLDA0ODxA=", 17},  // 17 bytes
        {"AAECAwQFBgcICQoLDA0ODw", 0},     // padding missing
        {"AAECAwQFBgcICQoLDA0ODw=", 0},    // padding short
        {"AAECAwQFBgcICQoLDA0ODw===", 0},
        {"AAECAwQFBgcICQoLDA0OD!==", 0},   // not the alphabet
        {"AAECAwQFBgcI CQoLDA0ODw==", 0},  // white space inside
        {"AAECAwQFBgcICQoLDA0ODw==\n", 0},
        {"AAECAwQFBgcICQoLDA0ODw==AAAA", 0},  // data after padding
        {"-_ECAwQFBgcICQoLDA0ODw==", 0},      // URL-safe alphabet is not ours
        {"", 0},
        {"QQ==", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpText);
        CString strText(c.m_lpText);
        // With a null buffer the call only reports the length, which lets a caller check the size
        // before it provides memory.
        EXPECT_EQ(CommBpBase64Decode(strText, nullptr, 0), c.m_nExpected);
        if (c.m_nExpected == 16) {
            unsigned char byBuffer[16] = {};
            EXPECT_EQ(CommBpBase64Decode(strText, byBuffer, 16), 16);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(byBuffer[i], i);
            unsigned char bySmall[8] = {};
            // A buffer smaller than the 16 decoded bytes gives 0, not a partial result.
            EXPECT_EQ(CommBpBase64Decode(strText, bySmall, 8), 0);  // never past the buffer
        }
    }
}

}  // namespace
