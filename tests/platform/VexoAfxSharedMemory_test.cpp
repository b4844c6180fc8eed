// The platform layer's named blocks and mutexes, in this process and across
// real processes (the helper program), with their lifetime and permissions.
#include "VexoAfxSharedMemory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VexoCUAShmTestSupport.h"
#include "VexoCUATestSupport.h"

namespace {

// A name given to a block or mutex becomes a file of that name in m_dir, unless a test points
// XDG_RUNTIME_DIR elsewhere. That lets the tests check both sides: what the API returns, and the
// mode, owner, size and inode of the file behind it.
class AfxSharedMemoryTest : public ::testing::Test {
protected:
    CVexoCUASessionDir m_dir;

    static std::string ReadBlock(const char* lpName, int* pnErr = nullptr) {
        CAfxSharedMemory block;
        int nErr = block.Open(lpName, FALSE);
        std::string strText = "<none>";
        if (nErr == 0) nErr = block.ReadText(strText);
        if (pnErr) *pnErr = nErr;
        return strText;
    }
    // Uses lstat so that a symbolic link is reported as a link and not as its target; the S_ISREG
    // check after Create over a link depends on that. On failure the test is marked failed but
    // goes on with an all-zero struct.
    static struct stat Stat(const std::string& strPath) {
        struct stat st = {};
        EXPECT_EQ(0, lstat(strPath.c_str(), &st)) << strPath;
        return st;
    }
};

// Mixes multi-byte characters, quotes and separators to show that text passes through byte for
// byte. In UTF-8 it is 77 bytes, 42 of them for the 14 Japanese characters, so with its ending
// zero it needs 78 of the 100 bytes in the first test's block.
const char kJapanese[] = "ログイン中のユーザ：山田太郎 <a=1;b:2> \"quoted\" TDC1<0:-a0;c0;>";

TEST_F(AfxSharedMemoryTest, CreatedBlockIsZeroFilledPrivateAndReadableByName) {
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 100));
    struct stat st = Stat(m_dir.File("Block"));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the
    // comparison also fails if one of those is set.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(100, st.st_size);
    EXPECT_EQ(static_cast<uid_t>(geteuid()), st.st_uid);

    EXPECT_EQ("", ReadBlock("Block"));
    ASSERT_EQ(0, block.WriteText(kJapanese, sizeof(kJapanese) - 1));
    EXPECT_EQ(kJapanese, ReadBlock("Block"));

    CAfxSharedMemory writer;
    ASSERT_EQ(0, writer.Open("Block", TRUE));
    EXPECT_EQ(100u, writer.GetSize());
    ASSERT_EQ(0, writer.WriteText("short", 5));
    std::string strText;
    ASSERT_EQ(0, block.ReadText(strText));
    EXPECT_EQ("short", strText);  // the zero ends it, whatever follows
}

TEST_F(AfxSharedMemoryTest, BadNamesAreRefused) {
    const char* const aNames[] = {"", ".", "..", "a/b", "/abs", ".hidden", ".vexoafx-reclaim"};
    for (const char* lpName : aNames) {
        SCOPED_TRACE(lpName);
        CAfxSharedMemory block;
        EXPECT_EQ(EINVAL, block.Create(lpName, 10));
        EXPECT_EQ(EINVAL, block.Open(lpName, FALSE));
        CAfxNamedMutex mutex;
        EXPECT_EQ(EINVAL, mutex.Open(lpName));
    }
    CAfxSharedMemory block;
    // One character more than the 255 that Linux allows in a file name; the expected error is the
    // same EINVAL as for the other bad names, not ENAMETOOLONG.
    EXPECT_EQ(EINVAL, block.Create(std::string(256, 'n').c_str(), 10));
    EXPECT_EQ(EINVAL, block.Create("ZeroSized", 0));
    EXPECT_EQ(EINVAL, block.Create(nullptr, 10));
}

TEST_F(AfxSharedMemoryTest, SecondCreateOfALiveBlockFailsAndLeavesItWhole) {
    CAfxSharedMemory first;
    ASSERT_EQ(0, first.Create("Block", 16));
    ASSERT_EQ(0, first.WriteText("first", 5));
    CAfxSharedMemory second;
    // Both objects belong to one process, so the test for a live creator has to work between two
    // objects and not just between two processes. A classic fcntl record lock, which a process
    // never holds against itself, would let this second Create through.
    EXPECT_EQ(EEXIST, second.Create("Block", 16));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ("first", ReadBlock("Block"));
}

TEST_F(AfxSharedMemoryTest, DeleteEndsTheBlockAndOnlyTheCreatorDeletes) {
    CAfxSharedMemory creator;
    ASSERT_EQ(0, creator.Create("Block", 16));
    CAfxSharedMemory reader;
    ASSERT_EQ(0, reader.Open("Block", FALSE));
    // Being open is not enough for Delete: an object that got the block through Open is refused
    // with EBADF. The creator gets the same error below once its own Delete has closed it, yet
    // that object can then create the name again.
    EXPECT_EQ(EBADF, reader.Delete());
    reader.Close();

    ASSERT_EQ(0, creator.Delete());
    EXPECT_FALSE(creator.IsOpen());
    int nErr = 0;
    ReadBlock("Block", &nErr);
    EXPECT_EQ(ENOENT, nErr);
    EXPECT_NE(0, access(m_dir.File("Block").c_str(), F_OK));
    EXPECT_EQ(EBADF, creator.Delete());
    EXPECT_EQ(0, creator.Create("Block", 16));
}

TEST_F(AfxSharedMemoryTest, TextThatDoesNotFitIsRefusedAndTheOldTextStays) {
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 8));
    ASSERT_EQ(0, block.WriteText("1234567", 7));  // seven bytes and the zero: exactly full
    EXPECT_EQ("1234567", ReadBlock("Block"));
    // Eight bytes and the zero need nine, one more than the block has. The writer below gets its
    // limit from the existing block, since Open is given no size, and a refused write must not
    // leave part of the new text behind.
    EXPECT_EQ(EFBIG, block.WriteText("12345678", 8));
    CAfxSharedMemory writer;
    ASSERT_EQ(0, writer.Open("Block", TRUE));
    EXPECT_EQ(EFBIG, writer.WriteText("abcdefghijk", 11));
    EXPECT_EQ("1234567", ReadBlock("Block"));
}

TEST_F(AfxSharedMemoryTest, BlockWithoutZeroReadsToItsEnd) {
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 5000));
    // The file is filled directly because WriteText needs room for a zero: 5000 characters would
    // take 5001 bytes and be refused. With no zero in the block, only its size can end the read.
    int fd = open(m_dir.File("Block").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string strFull(5000, 'x');
    ASSERT_EQ(5000, pwrite(fd, strFull.data(), strFull.size(), 0));
    close(fd);
    EXPECT_EQ(strFull, ReadBlock("Block"));
}

TEST_F(AfxSharedMemoryTest, BlockWhoseCreatorClosedItReadsAsAbsentAndIsReclaimed) {
    CAfxSharedMemory creator;
    ASSERT_EQ(0, creator.Create("Block", 16));
    ASSERT_EQ(0, creator.WriteText("old", 3));
    // The inode number is kept to tell a new file from a reused one. After the second Create it
    // must differ, and the size must be 32 instead of 16, with nothing left of "old".
    ino_t nOld = Stat(m_dir.File("Block")).st_ino;
    creator.Close();  // as if its process had ended: the file stays, its lock is gone
    ASSERT_EQ(0, access(m_dir.File("Block").c_str(), F_OK));
    int nErr = 0;
    ReadBlock("Block", &nErr);
    EXPECT_EQ(ENOENT, nErr);
    CAfxSharedMemory writer;
    // Opening for writing fails as well, so no text can be put into a block that has lost its
    // creator.
    EXPECT_EQ(ENOENT, writer.Open("Block", TRUE));

    CAfxSharedMemory next;
    ASSERT_EQ(0, next.Create("Block", 32));
    EXPECT_NE(nOld, Stat(m_dir.File("Block")).st_ino);
    EXPECT_EQ("", ReadBlock("Block"));
    EXPECT_EQ(32, Stat(m_dir.File("Block")).st_size);
}

TEST_F(AfxSharedMemoryTest, LinksAndForeignFilesAreNoBlocks) {
    // A link planted under a block's name is not followed.
    CAfxSharedMemory target;
    // Target stays open, and so alive, for the whole test. The ENOENT for Link therefore comes
    // from the link itself and not from a dead block behind it.
    ASSERT_EQ(0, target.Create("Target", 16));
    ASSERT_EQ(0, target.WriteText("secret", 6));
    ASSERT_EQ(0, symlink(m_dir.File("Target").c_str(), m_dir.File("Link").c_str()));
    int nErr = 0;
    ReadBlock("Link", &nErr);
    EXPECT_EQ(ENOENT, nErr);
    CAfxNamedMutex mutex;
    EXPECT_NE(0, mutex.Open("Link"));
    // Create takes the name over from the link instead of writing through it.
    CAfxSharedMemory overLink;
    ASSERT_EQ(0, overLink.Create("Link", 16));
    EXPECT_TRUE(S_ISREG(Stat(m_dir.File("Link")).st_mode));
    EXPECT_EQ("secret", ReadBlock("Target"));

    // A file that others may read is no block of ours either.
    int fd = open(m_dir.File("Loose").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // fchmod sets the mode exactly, whereas the mode passed to open is cut by the umask: 0644
    // under a umask of 077 would end up as 0600.
    fchmod(fd, 0644);
    close(fd);
    ReadBlock("Loose", &nErr);
    EXPECT_EQ(ENOENT, nErr);
}

TEST_F(AfxSharedMemoryTest, FilesOwnedByAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    struct passwd* pNobody = getpwnam("nobody");
    ASSERT_NE(nullptr, pNobody);
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 16));
    ASSERT_EQ(0, block.WriteText("mine", 4));
    EXPECT_EQ("mine", ReadBlock("Block"));
    // The creator still has the block open, and the read just before succeeded, so the change of
    // owner is the one thing that turns "mine" into ENOENT. The mutex below reports a foreign file
    // differently, with EACCES.
    ASSERT_EQ(0, chown(m_dir.File("Block").c_str(), pNobody->pw_uid, pNobody->pw_gid));
    int nErr = 0;
    ReadBlock("Block", &nErr);
    EXPECT_EQ(ENOENT, nErr);
    CAfxSharedMemory writer;
    EXPECT_EQ(ENOENT, writer.Open("Block", TRUE));

    // A planted mutex file of another user is not taken either.
    int fd = open(m_dir.File("Mutex").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0, chown(m_dir.File("Mutex").c_str(), pNobody->pw_uid, pNobody->pw_gid));
    CAfxNamedMutex mutex;
    EXPECT_EQ(EACCES, mutex.Open("Mutex"));
    EXPECT_FALSE(mutex.IsOpen());

    // A planted foreign block is treated as absent: Create takes the name.
    CAfxSharedMemory next;
    block.Close();
    EXPECT_EQ(0, next.Create("Block", 16));
    EXPECT_EQ(static_cast<uid_t>(geteuid()), Stat(m_dir.File("Block")).st_uid);
}

TEST_F(AfxSharedMemoryTest, SessionDirectoryMustBeTheUsersOwnAndPrivate) {
    struct Case {
        const char* m_lpName;
        mode_t m_nMode;
        bool m_bNobody;
    } aCases[] = {{"open-to-group", 0750, false},
                  {"open-to-all", 0777, false},
                  {"someone-elses", 0700, true}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpName);
        // Only root can give a directory away, so this case is left out for other users. When it
        // runs, root could enter the 0700 directory anyway, so the refusal has to come from
        // comparing the owner and not from the kernel's access check.
        if (c.m_bNobody && geteuid() != 0) continue;
        std::string strPath = m_dir.File(c.m_lpName);
        ASSERT_EQ(0, mkdir(strPath.c_str(), 0700));
        // mkdir applies the umask, so 0777 could become 0755; chmod gives the directory exactly
        // the mode of the case.
        ASSERT_EQ(0, chmod(strPath.c_str(), c.m_nMode));
        if (c.m_bNobody) {
            struct passwd* pNobody = getpwnam("nobody");
            ASSERT_NE(nullptr, pNobody);
            ASSERT_EQ(0, chown(strPath.c_str(), pNobody->pw_uid, pNobody->pw_gid));
        }
        CVexoCUAScopedEnv env("XDG_RUNTIME_DIR", strPath.c_str());
        CAfxSharedMemory block;
        EXPECT_EQ(EACCES, block.Create("Block", 16));
        EXPECT_EQ(EACCES, block.Open("Block", FALSE));
        CAfxNamedMutex mutex;
        EXPECT_EQ(EACCES, mutex.Open("Mutex"));
    }
    // A link to a good directory is not followed.
    ASSERT_EQ(0, mkdir(m_dir.File("good").c_str(), 0700));
    ASSERT_EQ(0, symlink(m_dir.File("good").c_str(), m_dir.File("link").c_str()));
    CVexoCUAScopedEnv env("XDG_RUNTIME_DIR", m_dir.File("link").c_str());
    CAfxSharedMemory block;
    EXPECT_NE(0, block.Create("Block", 16));
}

// Without $XDG_RUNTIME_DIR: the user's /run/user directory, else one under
// the home, never a name in a shared directory that another user could take.
TEST_F(AfxSharedMemoryTest, WithoutRuntimeDirectoryAPrivateDirectoryIsMade) {
    CVexoCUAScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    CVexoCUAScopedEnv home("HOME", m_dir.File("home").c_str());
    ASSERT_EQ(0, mkdir(m_dir.File("home").c_str(), 0700));
    const std::string strRun = "/run/user/" + std::to_string(geteuid());
    struct stat stRun;
    // The expected directory depends on the machine: for user 1000 it is /run/user/1000 where that
    // exists, otherwise .cache/vexoafx under the HOME set above.
    const bool bRun = stat(strRun.c_str(), &stRun) == 0 && S_ISDIR(stRun.st_mode);
    std::string strDir = AfxGetSharedMemoryDirectory();
    EXPECT_EQ(bRun ? strRun : m_dir.File("home") + "/.cache/vexoafx", strDir);
    // The block may land in the user's real runtime directory, outside m_dir. The process id keeps
    // test runs at the same time apart, and the Delete at the end removes the file there.
    std::string strName = "FallbackTest." + std::to_string(getpid());
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create(strName.c_str(), 8));
    struct stat st = Stat(strDir);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(0u, Stat(strDir + "/" + strName).st_mode & 077);
    EXPECT_EQ(0, block.Delete());
}

TEST_F(AfxSharedMemoryTest, SessionDirectoryRemovedAndMadeAgainIsFollowed) {
    std::string strPath = m_dir.File("session");
    ASSERT_EQ(0, mkdir(strPath.c_str(), 0700));
    CVexoCUAScopedEnv env("XDG_RUNTIME_DIR", strPath.c_str());
    {
        CAfxSharedMemory block;
        ASSERT_EQ(0, block.Create("Block", 8));
        ASSERT_EQ(0, block.Delete());
    }
    // The path stays the same but the directory behind it is a new one. A directory handle kept
    // from the first block would still refer to the removed directory, and the second Create would
    // not show up under strPath.
    ASSERT_EQ(0, system(("rm -rf '" + strPath + "'").c_str()));
    ASSERT_EQ(0, mkdir(strPath.c_str(), 0700));
    CAfxSharedMemory block;
    ASSERT_EQ(0, block.Create("Block", 8));
    EXPECT_EQ(0, access((strPath + "/Block").c_str(), F_OK));
    EXPECT_EQ("", ReadBlock("Block"));
}

TEST_F(AfxSharedMemoryTest, MutexExcludesThreadsOfOneProcess) {
    CAfxNamedMutex held;
    ASSERT_EQ(0, held.Open("Mutex"));
    ASSERT_EQ(0, held.Lock());
    EXPECT_EQ(0600u, Stat(m_dir.File("Mutex")).st_mode & 07777);
    std::atomic<bool> bTaken{false};
    std::thread other([&] {
        CAfxNamedMutex mutex;
        if (mutex.Open("Mutex") == 0 && mutex.Lock() == 0) bTaken = true;
    });
    // Gives the other thread time to reach Lock. If it is slow to start, bTaken is still false, so
    // a late thread cannot fail the check. Unlock must come before join, or both threads would
    // wait for ever.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bTaken);
    ASSERT_EQ(0, held.Unlock());
    other.join();
    EXPECT_TRUE(bTaken);
}

// Across processes --------------------------------------------------------

TEST_F(AfxSharedMemoryTest, BlockWrittenInOneProcessIsReadInAnother) {
    CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", helper.Call("create Block 256"));
    // The helper takes one command per line with its parts separated by spaces, so the text
    // travels as hex; its own spaces and quotes cannot split the command.
    ASSERT_EQ("ok", helper.Call("write Block " + VexoCUAHexEncode(kJapanese)));
    EXPECT_EQ(kJapanese, ReadBlock("Block"));

    CAfxSharedMemory writer;
    ASSERT_EQ(0, writer.Open("Block", TRUE));
    ASSERT_EQ(0, writer.WriteText("日本語", strlen("日本語")));
    EXPECT_EQ("ok " + VexoCUAHexEncode("日本語"), helper.Call("read Block"));
}

TEST_F(AfxSharedMemoryTest, BlockEndsWithItsCreatorsProcess) {
    struct Case {
        const char* m_lpHow;
        bool m_bKill;
    } aCases[] = {{"normal exit", false}, {"kill -9", true}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_lpHow);
        CVexoCUAShmHelper helper(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", helper.Call("create Block 64"));
        // 6869 is hex for the bytes 0x68 and 0x69, "hi".
        ASSERT_EQ("ok", helper.Call("write Block 6869"));
        ASSERT_EQ("hi", ReadBlock("Block"));
        CAfxSharedMemory mine;
        EXPECT_EQ(EEXIST, mine.Create("Block", 64));
        if (c.m_bKill) {
            helper.Kill(SIGKILL);
            // Wait returns once the process has ended, so the reads that follow cannot meet a
            // creator that is still shutting down.
            int nStatus = helper.Wait();
            ASSERT_TRUE(WIFSIGNALED(nStatus));
        } else {
            EXPECT_EQ("bye", helper.Call("exit"));
            int nStatus = helper.Wait();
            ASSERT_TRUE(WIFEXITED(nStatus));
            EXPECT_EQ(0, WEXITSTATUS(nStatus));
        }
        int nErr = 0;
        ReadBlock("Block", &nErr);
        EXPECT_EQ(ENOENT, nErr);
        CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
        EXPECT_EQ("err 2", other.Call("read Block"));
        // The same object whose Create failed with EEXIST above is used again: a failed Create
        // leaves it closed and ready for another try.
        ASSERT_EQ(0, mine.Create("Block", 64));
        EXPECT_EQ("ok -", other.Call("read Block"));
        ASSERT_EQ(0, mine.Delete());
    }
}

TEST_F(AfxSharedMemoryTest, OnlyTheCreatingProcessDeletes) {
    CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", creator.Call("create Block 16"));
    CVexoCUAShmHelper other(VEXOCUA_SHM_HELPER);
    // The helper reports errors as errno numbers: 9 is EBADF, 17 is EEXIST and 2 is ENOENT. "ok -"
    // stands for a successful read of empty text.
    EXPECT_EQ("err 9", other.Call("delete Block"));
    EXPECT_EQ("err 17", other.Call("create Block 16"));
    EXPECT_EQ("ok -", other.Call("read Block"));
    EXPECT_EQ("ok", creator.Call("delete Block"));
    EXPECT_EQ("err 2", other.Call("read Block"));
}

// Several processes race to create a name held by a dead block: exactly one
// wins, and the winner's block is the one that stays under the name.
TEST_F(AfxSharedMemoryTest, ReclaimRaceLeavesExactlyOneLiveBlock) {
    const int kProcesses = 4;
    for (int nRound = 0; nRound < 5; ++nRound) {
        SCOPED_TRACE(nRound);
        {
            CAfxSharedMemory dead;
            ASSERT_EQ(0, dead.Create("Block", 16));
        }  // closed without Delete: a dead block stays under the name
        std::vector<std::unique_ptr<CVexoCUAShmHelper>> vcHelpers;
        for (int i = 0; i < kProcesses; ++i)
            vcHelpers.push_back(std::make_unique<CVexoCUAShmHelper>(VEXOCUA_SHM_HELPER));
        // The helpers are all started first, and the commands go out without waiting for replies,
        // so that the Create calls overlap as far as possible.
        for (auto& pHelper : vcHelpers) ASSERT_TRUE(pHelper->Send("create Block 16"));
        int nWinner = -1;
        for (int i = 0; i < kProcesses; ++i) {
            std::string strReply;
            ASSERT_TRUE(vcHelpers[i]->ReadLine(strReply));
            if (strReply == "ok") {
                // nWinner is -1 until the first "ok", so a second "ok" fails here.
                EXPECT_EQ(-1, nWinner);
                nWinner = i;
            } else {
                EXPECT_EQ("err 17", strReply);
            }
        }
        ASSERT_NE(-1, nWinner);
        std::string strMark = VexoCUAHexEncode("round" + std::to_string(nRound));
        // Writing through the winner and reading by name shows that both reach the same file; had
        // a loser replaced it, the mark would not come back.
        ASSERT_EQ("ok", vcHelpers[nWinner]->Call("write Block " + strMark));
        EXPECT_EQ("round" + std::to_string(nRound), ReadBlock("Block"));
        vcHelpers[nWinner]->Kill(SIGKILL);
        // The winner must be gone before the next round, whose first Create in this process would
        // otherwise meet a live block and fail with EEXIST.
        vcHelpers[nWinner]->Wait();
    }
}

TEST_F(AfxSharedMemoryTest, MutexOfAHolderThatDiesIsReleased) {
    CVexoCUAShmHelper holder(VEXOCUA_SHM_HELPER);
    ASSERT_EQ("ok", holder.Call("lock Mutex"));
    CVexoCUAShmHelper waiter(VEXOCUA_SHM_HELPER);
    ASSERT_TRUE(waiter.Send("lock Mutex"));
    std::string strReply;
    // No reply within 100 ms means that the waiter is blocked in its lock. The command stays
    // pending, and its "ok" is read further down, after the holder has died.
    EXPECT_FALSE(waiter.ReadLine(strReply, 100)) << "the mutex did not exclude: " << strReply;
    holder.Kill(SIGKILL);
    holder.Wait();
    ASSERT_TRUE(waiter.ReadLine(strReply));
    EXPECT_EQ("ok", strReply);
    // And in this process too, once the second holder is gone.
    waiter.Kill(SIGKILL);
    // The waiter has held the mutex since its "ok", and Lock here takes no time limit, so this
    // process would hang if the waiter were still alive.
    waiter.Wait();
    CAfxNamedMutex mutex;
    ASSERT_EQ(0, mutex.Open("Mutex"));
    EXPECT_EQ(0, mutex.Lock());
}

}  // namespace
