// Readers that keep their mapping: what they see as blocks come, change and
// go, across real processes (the helper program), with creators killed, and
// with many threads reading while another process writes.
#include "VexoAfxSharedReader.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VexoAfxSharedMemory.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUANumberedLogin.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"

namespace {

class SharedReaderTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;
    CVexoCUAScopedEnv m_edition{"VEXO_OEM_MODE", "1"};

    static int Read(std::string& strText, CAfxSharedStamp* pStamp = nullptr,
                    const CAfxSharedStamp* pKnown = nullptr) {
        CAfxSharedStamp stamp;
        int nErr = AfxReadSharedText("Block", "Mutex", &strText, stamp, pKnown);
        if (pStamp) *pStamp = stamp;
        return nErr;
    }
    // A read from a thread that has kept no mapping yet.
    static int ReadFresh(std::string& strText) {
        int nErr = -1;
        std::thread([&] { nErr = Read(strText); }).join();
        return nErr;
    }
};

TEST_F(SharedReaderTest, KeptReaderFollowsTheBlockThroughItsStates) {
    std::string strText = "<none>";
    EXPECT_EQ(ENOENT, Read(strText));
    EXPECT_EQ("<none>", strText);

    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 64));
    CAfxSharedStamp empty, one, same;
    ASSERT_EQ(0, Read(strText, &empty));
    EXPECT_EQ("", strText);
    EXPECT_TRUE(empty.IsValid());

    ASSERT_EQ(0, block.WriteText("one", 3));
    ASSERT_EQ(0, Read(strText, &one));
    EXPECT_EQ("one", strText);
    EXPECT_EQ(empty.m_nGeneration, one.m_nGeneration);
    EXPECT_NE(empty.m_nSequence, one.m_nSequence);
    // The stamp the caller knows: nothing is copied.
    strText = "untouched";
    ASSERT_EQ(0, Read(strText, &same, &one));
    EXPECT_EQ("untouched", strText);
    EXPECT_EQ(one, same);

    // Logout, and a new login in this process: a new generation.
    ASSERT_EQ(0, block.Delete());
    strText = "<none>";
    EXPECT_EQ(ENOENT, Read(strText));
    EXPECT_EQ("<none>", strText);
    ASSERT_EQ(0, block.Create("Block", 64));
    ASSERT_EQ(0, block.WriteText("two", 3));
    CAfxSharedStamp two;
    ASSERT_EQ(0, Read(strText, &two, &one));
    EXPECT_EQ("two", strText);
    EXPECT_NE(one.m_nGeneration, two.m_nGeneration);
    EXPECT_EQ(0, ReadFresh(strText));
    EXPECT_EQ("two", strText);

    // Given up without Delete: dead at once for the kept reader.
    block.Close();
    EXPECT_EQ(ENOENT, Read(strText));
}

TEST_F(SharedReaderTest, KeptReaderSeesNoLoginAtTheFirstReadAfterItsCreatorIsKilled) {
    CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", creator.Call("login-number 41"));
    ASSERT_EQ("ok", creator.Call("create Block 64"));
    ASSERT_EQ("ok", creator.Call("write Block " + VexoCUAHexEncode("alive")));
    CVexoCUALoginUserInfo1 info;
    ASSERT_TRUE(info.Refresh());
    ASSERT_TRUE(info.IsLogin());
    long n = 0;
    std::string strWhy, strText;
    ASSERT_TRUE(VexoCUACheckNumberedLogin(info, n, strWhy)) << strWhy;
    EXPECT_EQ(41, n);
    ASSERT_TRUE(info.Refresh());  // the parsed record is kept now
    ASSERT_EQ(0, Read(strText));
    EXPECT_EQ("alive", strText);

    creator.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(creator.Wait()));
    ASSERT_TRUE(info.Refresh());
    EXPECT_FALSE(info.IsLogin());
    CString strUserName;
    info.GetUserName(strUserName);
    EXPECT_EQ("", strUserName.str());
    EXPECT_EQ(ENOENT, Read(strText));

    // A new login by another process is seen by the same readers.
    CVexoCUAShmHelper next(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", next.Call("login-number 42"));
    ASSERT_TRUE(info.Refresh());
    ASSERT_TRUE(info.IsLogin());
    ASSERT_TRUE(VexoCUACheckNumberedLogin(info, n, strWhy)) << strWhy;
    EXPECT_EQ(42, n);
}

// What a watch of the creator's process cannot see (here: the block's lock
// ends while the process recorded as its creator lives on) is settled by the
// lock test that kept readers make at least once a millisecond.
TEST_F(SharedReaderTest, BlockWhoseLockEndsBehindTheRecordedCreatorEndsWithinAMillisecond) {
    CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", creator.Call("create Block 64"));
    ASSERT_EQ("ok", creator.Call("write Block " + VexoCUAHexEncode("alive")));
    int fd = open(m_dir.File(".vexoafx-seq.Block").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* pMap = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, pMap);
    // The creator's pid field (offset 24) now names this process.
    reinterpret_cast<std::atomic<std::uint64_t>*>(static_cast<char*>(pMap) + 24)
        ->store(static_cast<std::uint64_t>(getpid()));
    munmap(pMap, 64);
    std::string strText;
    ASSERT_EQ(0, Read(strText));
    EXPECT_EQ("alive", strText);
    creator.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(creator.Wait()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ENOENT, Read(strText));
}

// One reader process keeps its mappings while other processes log in and out
// a thousand times: every Refresh sees nobody or one whole login, never one
// older than a login it has already seen, and it sees the last one.
TEST_F(SharedReaderTest, ReaderKeepingItsMappingAcrossAThousandLoginsSeesNoneOrAWholeCurrentLogin) {
    CVexoCUAShmHelper watcher(VEXOCUA_SHM_HELPER);
    ASSERT_TRUE(watcher.Send("login-watch 60000 1000000"));
    CVexoCUAShmHelper cycler(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", cycler.Call("login-cycle 1 1000", 60000));
    CVexoCUAShmHelper last(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", last.Call("login-number 1000000"));
    std::string strReply;
    ASSERT_TRUE(watcher.ReadLine(strReply, 60000));
    long nReads = 0, nAbsent = 0, nSeen = 0;
    ASSERT_EQ(3, sscanf(strReply.c_str(), "ok %ld %ld %ld", &nReads, &nAbsent, &nSeen)) << strReply;
    EXPECT_EQ(1000000, nSeen) << strReply;
    EXPECT_GT(nReads, nAbsent);
}

// Eight threads of this process read while another process writes texts that
// carry their own check: no thread ever copies a torn text.
TEST_F(SharedReaderTest, EightThreadsReadingWhileAnotherProcessWritesNeverSeeATornText) {
    CVexoCUAAuthenticationMap1 mapping;
    ASSERT_TRUE(mapping.Create(0, 16384));
    CVexoCUAShmHelper writer(VEXOCUA_SHM_HELPER);
    ASSERT_TRUE(writer.Send("scribble auth 4000 7 16000"));
    std::atomic<bool> bDone{false};
    std::atomic<long> nReads{0}, nTorn{0};
    std::vector<std::thread> vcThreads;
    for (int nThread = 0; nThread < 8; ++nThread) {
        vcThreads.emplace_back([&, nThread] {
            while (!bDone) {
                CString strText;
                // Half the threads read through the record, half as every service call does.
                BOOL bRead = nThread % 2 == 0 ? CVexoCUAAuthenticationMap1().OpenRead(strText)
                                              : VexoCUAGetAuthenticationInfo(strText);
                if (!bRead) {
                    ++nTorn;
                    continue;
                }
                ++nReads;
                if (!strText.IsEmpty() && !VexoCUAIsCheckedText(strText.str())) ++nTorn;
            }
        });
    }
    std::string strReply;
    EXPECT_TRUE(writer.ReadLine(strReply, 60000));
    bDone = true;
    for (auto& thread : vcThreads) thread.join();
    EXPECT_EQ("ok", strReply);
    EXPECT_EQ(0, nTorn.load());
    EXPECT_GT(nReads.load(), 0);
    CString strLast;
    ASSERT_TRUE(mapping.OpenRead(strLast));
    EXPECT_TRUE(VexoCUAIsCheckedText(strLast.str()));
}

// The same with the parsed login: eight threads refresh (each keeping its
// own parsed record) while another process logs in and out.
TEST_F(SharedReaderTest, EightThreadsRefreshingWhileAnotherProcessLogsInAndOutSeeWholeLogins) {
    CVexoCUAShmHelper cycler(VEXOCUA_SHM_HELPER);
    ASSERT_TRUE(cycler.Send("login-cycle 1 1000"));
    std::atomic<bool> bDone{false};
    std::atomic<long> nLogins{0}, nBad{0};
    std::vector<std::thread> vcThreads;
    std::vector<std::string> vcWhy(8);
    for (int nThread = 0; nThread < 8; ++nThread) {
        vcThreads.emplace_back([&, nThread] {
            CVexoCUALoginUserInfo1 info;
            while (!bDone) {
                long n = 0;
                if (!info.Refresh()) {
                    ++nBad;
                } else if (info.IsLogin()) {
                    ++nLogins;
                    if (!VexoCUACheckNumberedLogin(info, n, vcWhy[nThread])) ++nBad;
                }
            }
        });
    }
    std::string strReply;
    EXPECT_TRUE(cycler.ReadLine(strReply, 60000));
    bDone = true;
    for (auto& thread : vcThreads) thread.join();
    EXPECT_EQ("ok", strReply);
    EXPECT_EQ(0, nBad.load()) << vcWhy[0] << vcWhy[1] << vcWhy[2] << vcWhy[3];
}

// A mapping is made only of the user's own private block; a control block
// that is not the user's own is not trusted (the block is read by name).
TEST_F(SharedReaderTest, RefusalsHoldWhenTheMappingIsMade) {
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 64));
    ASSERT_EQ(0, block.WriteText("mine", 4));
    std::string strText;
    ASSERT_EQ(0, ReadFresh(strText));

    const std::string strControl = m_dir.File(".vexoafx-seq.Block");
    struct Case {
        const char* m_lpHow;
        const char* m_lpCommand;
        int m_nExpected;
    } aCases[] = {
        {"block readable by others", "chmod 0644 '%B'", ENOENT},
        {"block replaced by a link", "mv '%B' '%B.real' && ln -s '%B.real' '%B'", ENOENT},
        {"control readable by others", "chmod 0644 '%C'", EOPNOTSUPP},
        {"control replaced by a link", "mv '%C' '%C.real' && ln -s '%C.real' '%C'", EOPNOTSUPP},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpHow);
        std::string strCommand = c.m_lpCommand;
        std::string strSetUp = strCommand;
        for (size_t n; (n = strSetUp.find("%B")) != std::string::npos;)
            strSetUp.replace(n, 2, m_dir.File("Block"));
        for (size_t n; (n = strSetUp.find("%C")) != std::string::npos;)
            strSetUp.replace(n, 2, strControl);
        ASSERT_EQ(0, system(strSetUp.c_str()));
        strText = "<none>";
        EXPECT_EQ(c.m_nExpected, ReadFresh(strText));
        EXPECT_EQ("<none>", strText);
        // Put back as it was.
        std::string strUndo =
            "cd '" + m_dir.Path() +
            "' && for f in Block .vexoafx-seq.Block; do "
            "if [ -e \"$f.real\" ]; then rm -f \"$f\"; mv \"$f.real\" \"$f\"; fi; "
            "chmod 0600 \"$f\"; done";
        ASSERT_EQ(0, system(strUndo.c_str()));
        ASSERT_EQ(0, ReadFresh(strText));
        EXPECT_EQ("mine", strText);
    }
    EXPECT_EQ(0, block.Delete());
}

// A writer killed between its two steps leaves the counter odd: readers wait
// a moment, then copy under the writers' mutex and end the mark for it.
TEST_F(SharedReaderTest, WriterThatDiedHalfWayDoesNotStopTheReaders) {
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 64));
    ASSERT_EQ(0, block.WriteText("whole", 5));
    int fd = open(m_dir.File(".vexoafx-seq.Block").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* pMap = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, pMap);
    auto* pSequence = reinterpret_cast<std::atomic<std::uint64_t>*>(static_cast<char*>(pMap) + 8);
    const std::uint64_t nBefore = pSequence->load();
    ASSERT_EQ(0u, nBefore % 2);
    pSequence->store(nBefore + 1);

    std::string strText;
    CAfxSharedStamp stamp;
    EXPECT_EQ(0, Read(strText, &stamp));
    EXPECT_EQ("whole", strText);
    EXPECT_EQ(nBefore + 2, pSequence->load());
    EXPECT_EQ(nBefore + 2, stamp.m_nSequence);
    ASSERT_EQ(0, block.WriteText("next", 4));
    EXPECT_EQ(0, Read(strText));
    EXPECT_EQ("next", strText);
    munmap(pMap, 64);
}

}  // namespace
