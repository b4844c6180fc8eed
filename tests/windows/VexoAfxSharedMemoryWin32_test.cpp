// Named blocks and mutexes on Windows, within one process and between two: a
// helper program started by CreateProcessW creates, writes, holds and locks,
// and is terminated (TerminateProcess) or has its wine process killed
// (SIGKILL) while it does.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "VexoAfxSharedMemory.h"
#include "VexoAfxSharedReader.h"
#include "VexoCUAShmTestSupport.h"

namespace {

const char kBlock[] = "VexoAfxWin32TestBlock";
const char kMutex[] = "VexoAfxWin32TestMutex";

std::string Ok(const std::string& strText) {
    return "ok " + VexoCUAHexEncode(strText);
}

// The text of the block as an opener by name reads it, or the error.
std::string ReadByName(const char* lpName) {
    CAfxSharedMemory block;
    int nErr = block.Open(lpName, FALSE);
    std::string strText;
    if (nErr == 0) nErr = block.ReadText(strText);
    return nErr == 0 ? Ok(strText) : "err " + std::to_string(nErr);
}

// The same through this thread's kept reader.
std::string ReadKept(const char* lpName) {
    std::string strText;
    CAfxSharedStamp stamp;
    int nErr = AfxReadSharedText(lpName, kMutex, &strText, stamp);
    return nErr == 0 ? Ok(strText) : "err " + std::to_string(nErr);
}

const std::string kGone = "err " + std::to_string(VEXOAFX_ERROR_NOT_FOUND);

class SharedMemoryWin32Test : public ::testing::Test {
protected:
    void TearDown() override { AfxReleaseSharedReaders(); }
};

TEST_F(SharedMemoryWin32Test, BlocksInOneProcess) {
    CAfxSharedMemory creator;
    ASSERT_EQ(0, creator.Create(kBlock, 100));
    // Windows keeps a mapping in whole pages; a text fits when it fits them.
    EXPECT_EQ(VexoCUAExpectedBlockSize(100), static_cast<long long>(creator.GetSize()));
    EXPECT_EQ(Ok(""), ReadByName(kBlock));  // a new block reads as the empty text

    CAfxSharedMemory second;
    EXPECT_EQ(ERROR_ALREADY_EXISTS, second.Create(kBlock, 100));
    EXPECT_FALSE(second.IsOpen());

    const std::string strText = VexoCUAAnsi("日本語のテキスト");
    ASSERT_EQ(0, creator.WriteText(strText.c_str(), strText.size()));
    EXPECT_EQ(Ok(strText), ReadByName(kBlock));
    EXPECT_EQ(Ok(strText), ReadKept(kBlock));
    const std::string strPage(creator.GetSize(), 'x');
    EXPECT_EQ(VEXOAFX_ERROR_TOO_BIG, creator.WriteText(strPage.c_str(), strPage.size()));
    EXPECT_EQ(Ok(strText), ReadByName(kBlock));  // nothing of it was written

    struct {
        const char* m_lpName;
        int m_nExpected;
    } names[] = {
        {"", ERROR_INVALID_NAME}, {"a\\b", ERROR_INVALID_NAME}, {nullptr, ERROR_INVALID_NAME}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.m_lpName ? c.m_lpName : "(null)");
        CAfxSharedMemory block;
        EXPECT_EQ(c.m_nExpected, block.Create(c.m_lpName, 10));
        EXPECT_EQ(c.m_nExpected, block.Open(c.m_lpName, FALSE));
    }

    ASSERT_EQ(0, creator.Delete());
    EXPECT_EQ(kGone, ReadByName(kBlock));
    EXPECT_EQ(kGone, ReadKept(kBlock));
    EXPECT_EQ(VEXOAFX_ERROR_BAD_HANDLE, creator.Delete());
}

// What another process sees of a block while its creator lives, after it
// ends by each way out, and while a third process holds the block open.
TEST_F(SharedMemoryWin32Test, ABlockLivesWithItsCreator) {
    const std::string strText = VexoCUAAnsi("他プロセスの記録");
    struct Case {
        const char* m_lpWhat;
        std::function<void(CVexoCUAShmHelper&)> m_fnEnd;
    } cases[] = {
        {"Delete",
         [](CVexoCUAShmHelper& h) { EXPECT_EQ("ok", h.Call(std::string("delete ") + kBlock)); }},
        {"exit",
         [](CVexoCUAShmHelper& h) {
             EXPECT_EQ("bye", h.Call("exit"));
             EXPECT_EQ(0, h.Wait());
         }},
        {"TerminateProcess",
         [](CVexoCUAShmHelper& h) {
             h.Kill(SIGKILL);
             EXPECT_EQ(128 + SIGKILL, h.Wait());
         }},
        {"SIGKILL of its wine process",
         [](CVexoCUAShmHelper& h) {
             h.Send("kill-self");
             EXPECT_NE(-1, h.Wait());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_lpWhat);
        CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", creator.Call(std::string("create ") + kBlock + " 4096"));
        ASSERT_EQ("ok",
                  creator.Call(std::string("write ") + kBlock + " " + VexoCUAHexEncode(strText)));
        EXPECT_EQ(Ok(strText), ReadByName(kBlock));
        EXPECT_EQ(Ok(strText), ReadKept(kBlock));
        // The name is taken while the creator lives.
        CAfxSharedMemory mine;
        EXPECT_EQ(ERROR_ALREADY_EXISTS, mine.Create(kBlock, 64));

        // Written here, read there, byte for byte.
        {
            CAfxSharedMemory writer;
            ASSERT_EQ(0, writer.Open(kBlock, TRUE));
            const std::string strMine = VexoCUAAnsi("こちらから");
            ASSERT_EQ(0, writer.WriteText(strMine.c_str(), strMine.size()));
            EXPECT_EQ(Ok(strMine), creator.Call(std::string("read ") + kBlock));
            EXPECT_EQ(Ok(strMine), ReadKept(kBlock));
        }

        c.m_fnEnd(creator);
        EXPECT_EQ(kGone, ReadByName(kBlock));
        EXPECT_EQ(kGone, ReadKept(kBlock));
        // The name is free again: a new block is a new login.
        EXPECT_EQ(0, mine.Create(kBlock, 64));
        EXPECT_EQ(Ok(""), ReadKept(kBlock));
        EXPECT_EQ(0, mine.Delete());
    }
}

// Windows ends a mapping with its last handle, not with its creator: a block
// that another process holds open outlives its creator as an object. It still
// reads as absent (the creator's life is what a login lasts), but unlike on
// Linux, where a dead creator's name is reclaimed, the name stays taken until
// the holder lets it go. Readers therefore never keep a block open themselves.
TEST_F(SharedMemoryWin32Test, AHolderKeepsTheObjectButNotTheLogin) {
    CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
    CVexoCUAShmHelper holder(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", creator.Call(std::string("create ") + kBlock + " 64"));
    ASSERT_EQ("ok", creator.Call(std::string("write ") + kBlock + " " + VexoCUAHexEncode("held")));
    ASSERT_EQ("ok", holder.Call(std::string("hold ") + kBlock));
    // A reader in a third process keeps no handle to the block.
    ASSERT_EQ(Ok("held"), ReadKept(kBlock));
    creator.Kill(SIGKILL);
    creator.Wait();

    EXPECT_EQ(kGone, ReadByName(kBlock));
    EXPECT_EQ(kGone, ReadKept(kBlock));
    EXPECT_EQ("err " + std::to_string(VEXOAFX_ERROR_NOT_FOUND),
              holder.Call(std::string("read ") + kBlock));
    CAfxSharedMemory mine;
    EXPECT_EQ(ERROR_ALREADY_EXISTS, mine.Create(kBlock, 64));

    ASSERT_EQ("ok", holder.Call(std::string("unhold ") + kBlock));
    EXPECT_EQ(0, mine.Create(kBlock, 64));
    EXPECT_EQ(0, mine.Delete());
}

// A holder that dies holding the mutex hands it on as abandoned: the next
// waiter gets it (after a wait, without a time limit, for a live holder).
TEST_F(SharedMemoryWin32Test, ADeadMutexHolderLetsTheNextWaiterIn) {
    struct Case {
        const char* m_lpWhat;
        bool m_bWineKill;
    } cases[] = {{"TerminateProcess", false}, {"SIGKILL of its wine process", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_lpWhat);
        CVexoCUAShmHelper holder(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", holder.Call(std::string("lock ") + kMutex));
        CAfxNamedMutex mutex;
        ASSERT_EQ(0, mutex.Open(kMutex));
        // Held elsewhere: a wait with no time left times out.
        HANDLE hProbe = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\VexoAfxWin32TestMutex");
        ASSERT_NE(nullptr, hProbe);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(hProbe, 0));
        ::CloseHandle(hProbe);
        if (c.m_bWineKill) {
            holder.Send("kill-self");
        } else {
            holder.Kill(SIGKILL);
        }
        EXPECT_NE(-1, holder.Wait());
        ASSERT_EQ(0, mutex.Lock());
        EXPECT_TRUE(mutex.IsAbandoned());
        ASSERT_EQ(0, mutex.Unlock());
        ASSERT_EQ(0, mutex.Lock());
        EXPECT_FALSE(mutex.IsAbandoned());
        mutex.Close();  // releases it: the next process gets it at once
        CVexoCUAShmHelper next(VEXOCUA_SHM_HELPER);
        EXPECT_EQ("ok", next.Call(std::string("lock ") + kMutex, 5000));
    }
}

}  // namespace
