// CVexoCUAFileMapping: the class-wide handle, the copies under the named
// mutex, the messages, and the lifetime of a block across real processes.
#include "VexoCUAFileMapping.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAShmTestSupport.h"

namespace {

// A record class of its own for the tests in this process.
class CTestMapping : public CVexoCUAFileMapping {
public:
    // The base class gets the address of a static handle along with the names of the block and its
    // mutex, so every instance of this class works on the same handle.
    CTestMapping() : CVexoCUAFileMapping(&s_hMapping, "TestFileMapping", "TestMutex") {}
    // Belongs to the class and not to the object: a block created through one instance stays held
    // after that instance is gone, until some instance deletes it.
    static CVexoCUAMappingHandle s_hMapping;
};
CVexoCUAMappingHandle CTestMapping::s_hMapping;

const char kFile[] = "VexoCUAuthentication\\VexoCUAFileMapping";
// Mixes multi-byte characters, markup, separators and quotes. The mapping has to carry them as
// plain bytes, without escaping or cutting at any of them.
const char kRecordText[] =
    "認証情報：プロキシ proxy.example.jp <UserAuthenticationInfo><ProxyInfo/> TDC1<0:-a0;c0;> "
    "=;:|\"'&";

class FileMappingTest : public ::testing::Test {
protected:
    // Gives each test its own directory, in which the block and the mutex appear as files under
    // their names. It is destroyed after TearDown, so the blocks can still be deleted there.
    CVexoCUASessionDir m_dir;

    // The handles are static and outlive each test, so a block left held would leak into the next
    // one. Temporary instances suffice because Delete acts on the class-wide handle, and it just
    // returns false when nothing is held.
    void TearDown() override {
        CTestMapping().Delete();
        CVexoCUAAuthenticationMap1().Delete();
    }
    static void ExpectError(const char* lpUtf8Message) {
        CVexoCUAErrorSnapshot error = VexoCUAGetError();
        EXPECT_EQ("VexoCUAuthentication", error.m_strModule);
        EXPECT_EQ(kFile, error.m_strFile);
        // Messages are recorded in the ANSI code page, so the UTF-8 literal is converted first.
        EXPECT_EQ(VexoCUAAnsi(lpUtf8Message), error.m_strMessage);
        EXPECT_FALSE(error.m_bHasCode);
    }
};

TEST_F(FileMappingTest, DeleteWithoutABlockReturnsFalseAndRecordsNothing) {
    // Plants a known error as a marker. If it is still the last error afterwards, the call
    // recorded nothing, which its return value alone could not show.
    VexoCUASetMarkerError();
    CTestMapping mapping;
    EXPECT_FALSE(mapping.Delete());
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

TEST_F(FileMappingTest, OpenReadWithoutABlockLeavesTheTextAndRecordsNothing) {
    VexoCUASetMarkerError();
    CTestMapping mapping;
    // A failed read must not empty the caller's text, so it starts with a value that can be
    // recognised.
    CString strText("unchanged");
    EXPECT_FALSE(mapping.OpenRead(strText));
    EXPECT_EQ("unchanged", strText);
    EXPECT_TRUE(VexoCUAIsMarkerError());
}

TEST_F(FileMappingTest, TextRoundTripsThroughEveryPath) {
    CTestMapping creator;
    // The second argument is the block's size in bytes, which has to cover the text and its
    // closing zero.
    ASSERT_TRUE(creator.Create(0, 512));
    CString strText("stale");
    ASSERT_TRUE(creator.OpenRead(strText));
    EXPECT_EQ("", strText);  // a new block reads as the empty text

    ASSERT_TRUE(creator.Write(kRecordText));
    // Read needs a held block, and this instance never opened one; it succeeds because the
    // creator's handle is shared.
    CTestMapping other;  // another instance of the class shares the handle
    ASSERT_TRUE(other.Read(strText));
    EXPECT_EQ(kRecordText, strText);
    ASSERT_TRUE(other.OpenRead(strText));
    EXPECT_EQ(kRecordText, strText);

    // The new text is shorter than the record before it. The comparison shows that nothing of the
    // longer text's tail is read back.
    ASSERT_TRUE(other.OpenWrite("二度目"));
    ASSERT_TRUE(creator.Read(strText));
    EXPECT_EQ("二度目", strText);
    ASSERT_TRUE(other.OpenWrite(""));
    ASSERT_TRUE(creator.OpenRead(strText));
    EXPECT_EQ("", strText);
}

TEST_F(FileMappingTest, BlockIsSizedAsAskedAndPrivate) {
    CTestMapping mapping;
    // One byte more than a page of 4096, so a size rounded to whole pages would show up in the
    // check below.
    ASSERT_TRUE(mapping.Create(0, 4097));
    struct stat st = {};
    ASSERT_EQ(0, stat(m_dir.File("TestFileMapping").c_str(), &st));
    EXPECT_EQ(4097, st.st_size);
    // The mask drops the file type and keeps the permission bits with the special ones, so exactly
    // read and write for the owner is accepted.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_NE(0, stat(m_dir.File("TestMutex").c_str(), &st))
        << "the mutex appears with the first copy";
    // The first write takes the mutex and so brings its file into being; Create alone does not.
    ASSERT_TRUE(mapping.OpenWrite("x"));
    ASSERT_EQ(0, stat(m_dir.File("TestMutex").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(FileMappingTest, CreateTwiceInOneProcessReplacesTheFirstBlock) {
    CTestMapping first;
    ASSERT_TRUE(first.Create(0, 16));
    ASSERT_TRUE(first.Write("first"));
    CTestMapping second;
    // Within one process a second Create is no error: the shared handle gives up the 16-byte block
    // and takes a new one of 32 bytes.
    ASSERT_TRUE(second.Create(0, 32));
    CString strText;
    ASSERT_TRUE(second.OpenRead(strText));
    EXPECT_EQ("", strText);
    struct stat st = {};
    ASSERT_EQ(0, stat(m_dir.File("TestFileMapping").c_str(), &st));
    EXPECT_EQ(32, st.st_size);
    // There is only one block for both instances. Deleting through the first therefore works, and
    // the second finds nothing left to delete.
    EXPECT_TRUE(first.Delete());
    EXPECT_FALSE(second.Delete());
}

TEST_F(FileMappingTest, FailuresCarryTheirMessages) {
    struct Case {
        const char* m_lpWhat;
        // Lambdas without captures convert to this pointer, so each case can make its own call on
        // a fresh mapping.
        BOOL (*m_pRun)(CTestMapping&);
        const char* m_lpMessage;
    } aCases[] = {
        {"Read without a held block",
         [](CTestMapping& m) {
             CString s;
             return m.Read(s);
         },
         "9 : 共有メモリ取得に失敗しました。"},
        {"Write without a held block", [](CTestMapping& m) { return m.Write("x"); },
         "9 : 共有メモリのアドレス取得に失敗しました。"},
        {"OpenWrite without a block", [](CTestMapping& m) { return m.OpenWrite("x"); },
         "2 : 共有メモリハンドル取得に失敗しました。"},
        {"Create of size 0", [](CTestMapping& m) { return m.Create(0, 0); },
         "22 : 共有メモリの新規作成に失敗しました。"},
    };
    // The cases can run in a row without cleaning up because each fails and leaves no block behind
    // for the next.
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpWhat);
        CTestMapping mapping;
        EXPECT_FALSE(c.m_pRun(mapping));
        ExpectError(c.m_lpMessage);
    }
}

TEST_F(FileMappingTest, TextThatDoesNotFitFailsAndLeavesThePreviousTextWhole) {
    CTestMapping mapping;
    ASSERT_TRUE(mapping.Create(0, 8));
    ASSERT_TRUE(mapping.Write("1234567"));  // seven bytes and the zero fill it exactly
    // Both ways of writing must check the length: one through the held handle, one that opens the
    // block by name first.
    for (bool bOpen : {false, true}) {
        SCOPED_TRACE(bOpen ? "OpenWrite" : "Write");
        // Eight characters need nine bytes with the closing zero, one more than the block has.
        EXPECT_FALSE(bOpen ? mapping.OpenWrite("12345678") : mapping.Write("12345678"));
        ExpectError("書き込む文字列が共有メモリの大きさを超えています。");
        CString strText;
        // The old text is still complete, so the length is checked before the first byte is copied
        // and the new text is not cut to fit.
        ASSERT_TRUE(mapping.OpenRead(strText));
        EXPECT_EQ("1234567", strText);
    }
}

TEST_F(FileMappingTest, BlockOfAnotherUserIsRefused) {
    // Only root may give a file away; without that right the situation cannot be set up, so the
    // test is skipped and not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    struct passwd* pNobody = getpwnam("nobody");
    ASSERT_NE(nullptr, pNobody);
    CTestMapping mapping;
    ASSERT_TRUE(mapping.Create(0, 64));
    ASSERT_TRUE(mapping.Write("mine"));
    // Changes the owner behind the mapping's back. The calls below open the block by name again
    // and so meet the new owner.
    ASSERT_EQ(0, chown(m_dir.File("TestFileMapping").c_str(), pNobody->pw_uid, pNobody->pw_gid));
    VexoCUASetMarkerError();
    CString strText("unchanged");
    // To a reader a foreign block is the same as no block: false, text untouched and no error
    // recorded.
    EXPECT_FALSE(mapping.OpenRead(strText));
    EXPECT_EQ("unchanged", strText);
    EXPECT_TRUE(VexoCUAIsMarkerError());
    // A writer gets the same message as when the block does not exist.
    EXPECT_FALSE(mapping.OpenWrite("planted"));
    ExpectError("2 : 共有メモリハンドル取得に失敗しました。");
}

// Two threads that log in and out at once never close one handle twice (the
// sanitizer build catches a double close or a use after free here).
TEST_F(FileMappingTest, ThreadsCreatingAndDeletingAtOnceKeepOneHandle) {
    std::atomic<int> nCreated{0};
    std::vector<std::thread> vcThreads;
    for (int t = 0; t < 4; ++t) {
        vcThreads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CTestMapping mapping;
                // Another thread may replace or delete the block between any two of these calls.
                // The results of the later calls are therefore ignored; what counts is that the
                // shared handle survives.
                if (mapping.Create(0, 64)) ++nCreated;
                CString strText;
                mapping.Read(strText);
                mapping.Write("text");
                mapping.Delete();
            }
        });
    }
    for (auto& thread : vcThreads) thread.join();
    // How many creations succeed depends on the interleaving, so only a lower bound can be
    // checked.
    EXPECT_GT(nCreated.load(), 0);
    CTestMapping mapping;
    // Each thread's last step was a Delete, so once all have been joined no block may be left. The
    // two calls below then show that the handle still works.
    EXPECT_FALSE(mapping.Delete());
    EXPECT_TRUE(mapping.Create(0, 64));
    EXPECT_TRUE(mapping.Delete());
}

// Across processes ---------------------------------------------------------

TEST_F(FileMappingTest, RecordWrittenInOneProcessIsReadByteForByteInAnother) {
    // The helper is a separate process that takes commands as lines of text and answers with a
    // line each.
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", helper.Call("fm-create auth 512"));
    // The text travels in hex because it contains spaces, which also separate the parts of a
    // command.
    ASSERT_EQ("ok", helper.Call("fm-openwrite auth " + VexoCUAHexEncode(kRecordText)));
    CVexoCUAAuthenticationMap1 mapping;
    CString strText;
    // This process holds no block of its own, so it has to use the variant that opens the block by
    // name.
    ASSERT_TRUE(mapping.OpenRead(strText));
    EXPECT_EQ(std::string(kRecordText), strText.str());

    ASSERT_TRUE(mapping.OpenWrite("こちらから書いた"));
    // The helper reads through the handle it has held since creating the block, which shows that
    // both processes work on the same memory.
    EXPECT_EQ("ok " + VexoCUAHexEncode("こちらから書いた"), helper.Call("fm-read auth"));
}

TEST_F(FileMappingTest, CreateWhileAnotherProcessHoldsTheBlockFails) {
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", helper.Call("fm-create auth 64"));
    ASSERT_EQ("ok", helper.Call("fm-write auth " + VexoCUAHexEncode("theirs")));
    CVexoCUAAuthenticationMap1 mapping;
    // Within one process a second Create replaces the block, but a block held by another process
    // must not be taken from it.
    EXPECT_FALSE(mapping.Create(0, 64));
    ExpectError("既に同一名称の共有メモリが存在します。");
    // This process holds nothing: no block to delete, none to read through.
    VexoCUASetMarkerError();
    // The failed Create must not leave a handle behind. The marker is checked before the Read
    // below, because that call records an error of its own.
    EXPECT_FALSE(mapping.Delete());
    EXPECT_TRUE(VexoCUAIsMarkerError());
    CString strText;
    EXPECT_FALSE(mapping.Read(strText));
    ASSERT_TRUE(mapping.OpenRead(strText));
    // The refused Create has not changed the other process's text.
    EXPECT_EQ("theirs", strText);
}

TEST_F(FileMappingTest, DeleteFromAProcessThatDidNotCreateTheBlockFails) {
    CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", creator.Call("fm-create auth 64"));
    CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
    // rfind at position 0 checks that the reply begins with "false"; whatever follows is not
    // compared.
    EXPECT_EQ(0u, other.Call("fm-delete auth").rfind("false", 0));
    CVexoCUAAuthenticationMap1 mapping;
    // Opening a block by name gives no right to delete it, neither for the other helper nor for
    // this process, and the read below shows that it survived.
    EXPECT_FALSE(mapping.Delete());
    CString strText;
    EXPECT_TRUE(mapping.OpenRead(strText));
    EXPECT_EQ("ok", creator.Call("fm-delete auth"));
    // Once its creator deletes the block, it is gone for the other processes too.
    EXPECT_FALSE(mapping.OpenRead(strText));
}

TEST_F(FileMappingTest, CreatorsEndEndsTheRecord) {
    for (bool bKill : {false, true}) {
        SCOPED_TRACE(bKill ? "kill -9" : "normal exit");
        CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", helper.Call("fm-create auth 64"));
        ASSERT_EQ("ok", helper.Call("fm-openwrite auth " + VexoCUAHexEncode("logged in")));
        CVexoCUAAuthenticationMap1 mapping;
        CString strText;
        // Makes sure the record could be read while its creator lived; without this the failure
        // below might have another cause.
        ASSERT_TRUE(mapping.OpenRead(strText));
        if (bKill) {
            // A process cannot catch this signal, so none of its own cleanup runs and the end of
            // the record cannot depend on it.
            helper.Kill(SIGKILL);
        } else {
            EXPECT_EQ("bye", helper.Call("exit"));
        }
        // Waits until the process has really ended. Reading sooner would race with its exit and
        // could still find the record.
        ASSERT_NE(-1, helper.Wait());
        VexoCUASetMarkerError();
        strText = "unchanged";
        EXPECT_FALSE(mapping.OpenRead(strText));
        EXPECT_EQ("unchanged", strText);
        EXPECT_TRUE(VexoCUAIsMarkerError());
        // A process started afterwards comes to the same result, so the answer does not depend on
        // what this process had opened before.
        CVexoCUAShmHelper reader(VEXOCUA_SHM_HELPER);
        EXPECT_EQ(0u, reader.Call("fm-openread auth").rfind("false", 0));
        // The name must be free again. A leftover that still counted as held would make this fail
        // as a block that already exists.
        ASSERT_TRUE(mapping.Create(0, 64));
        ASSERT_TRUE(mapping.OpenRead(strText));
        EXPECT_EQ("", strText);
        // Clears the name for the next round, in which the helper creates the block itself.
        ASSERT_TRUE(mapping.Delete());
    }
}

// Several processes write and read one record in a loop; each text carries its
// own length and hash, so a copy that mixed two texts is caught.
TEST_F(FileMappingTest, ConcurrentWritersAndReadersNeverSeeATornText) {
    CVexoCUAAuthenticationMap1 mapping;
    // Texts of up to four pages, so that a copy without the lock tears often.
    ASSERT_TRUE(mapping.Create(0, 16384));
    const int kProcesses = 4;
    std::vector<std::unique_ptr<CVexoCUAShmHelper>> vcHelpers;
    for (int i = 0; i < kProcesses; ++i)
        vcHelpers.push_back(std::make_unique<CVexoCUAShmHelper>(VEXOCUA_SHM_HELPER));
    // Send does not wait for the reply, so the writers overlap. Call would run them one after
    // another and there would be no contention to test.
    for (int i = 0; i < kProcesses; ++i)
        ASSERT_TRUE(vcHelpers[i]->Send("hammer auth 1000 " + std::to_string(i + 1) + " 16000"));
    // This process reads alongside them until every writer is done.
    std::vector<std::string> vcReplies(kProcesses);
    int nDone = 0;
    // A limit for the whole run: if a writer hangs, its reply stays empty and the comparison below
    // fails instead of the test waiting for ever.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (nDone < kProcesses && std::chrono::steady_clock::now() < tEnd) {
        for (int i = 0; i < 20; ++i) {
            CString strText;
            ASSERT_TRUE(mapping.Read(strText));
            // Until the first writer has finished a text the block is empty, which is a valid
            // state and has no length or hash to check.
            if (!strText.IsEmpty()) {
                ASSERT_TRUE(VexoCUAIsCheckedText(strText.str())) << strText.str().substr(0, 64);
            }
        }
        // Polls with a timeout of zero so that reading goes on. A helper that has answered is not
        // asked again, which keeps nDone from counting it twice.
        for (int i = 0; i < kProcesses; ++i)
            if (vcReplies[i].empty() && vcHelpers[i]->ReadLine(vcReplies[i], 0)) ++nDone;
    }
    for (int i = 0; i < kProcesses; ++i) EXPECT_EQ("ok", vcReplies[i]) << i;
    // The last text written stays whole.
    CString strLast;
    ASSERT_TRUE(mapping.Read(strLast));
    EXPECT_TRUE(VexoCUAIsCheckedText(strLast.str()));
}

// Writers wait for the mutex and go on once its holder is killed; readers
// copy under the block's sequence counter and never wait for the mutex.
TEST_F(FileMappingTest, MutexHolderKilledWhileHoldingDoesNotBlockTheOthers) {
    CVexoCUAAuthenticationMap1 mapping;
    ASSERT_TRUE(mapping.Create(0, 64));
    ASSERT_TRUE(mapping.OpenWrite("before"));
    CVexoCUAShmHelper holder(VEXOCUA_SHM_HELPER);
    // Takes the mutex by its name and keeps it, since the helper is sent no further command before
    // it is killed.
    ASSERT_EQ("ok", holder.Call("lock " VEXOCUA_AUTHENTICATIONMAP_MUTEX));
    CVexoCUAShmHelper writer(VEXOCUA_SHM_HELPER);
    // Sent without waiting, because this write is expected to block until the mutex is free.
    ASSERT_TRUE(writer.Send("fm-openwrite auth " + VexoCUAHexEncode("after")));
    std::string strReply;
    EXPECT_FALSE(writer.ReadLine(strReply, 100)) << "the write did not wait: " << strReply;
    CVexoCUAShmHelper reader(VEXOCUA_SHM_HELPER);
    // The reader answers although the mutex is taken and a writer is waiting, and it sees the
    // complete old text.
    EXPECT_EQ("ok " + VexoCUAHexEncode("before"), reader.Call("fm-openread auth", 2000));
    // The holder gets no chance to unlock, so the mutex has to come free through the end of its
    // process.
    holder.Kill(SIGKILL);
    holder.Wait();
    ASSERT_TRUE(writer.ReadLine(strReply));
    EXPECT_EQ("ok", strReply);
    EXPECT_EQ("ok " + VexoCUAHexEncode("after"), reader.Call("fm-openread auth"));
    CString strText;
    ASSERT_TRUE(mapping.OpenRead(strText));
    EXPECT_EQ("after", strText.str());
}

}  // namespace
