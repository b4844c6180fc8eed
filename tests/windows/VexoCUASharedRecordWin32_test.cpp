// The login record on the session's named objects, across Windows processes:
// a login stored by a helper process is seen here, and is gone once that
// process is terminated (TerminateProcess) or its wine process is killed
// (SIGKILL); a writer whose mutex holder dies goes on.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUANumberedLogin.h"
#include "VexoCUAShmTestSupport.h"

namespace {

struct EndCase {
    const char* m_lpWhat;
    bool m_bWineKill;
};
const EndCase kEnds[] = {{"TerminateProcess", false}, {"SIGKILL of its wine process", true}};

void End(CVexoCUAShmHelper& helper, bool bWineKill) {
    if (bWineKill) {
        helper.Send("kill-self");
    } else {
        helper.Kill(SIGKILL);
    }
    ASSERT_NE(-1, helper.Wait());
}

class SharedRecordWin32Test : public ::testing::Test {
protected:
    void TearDown() override { CVexoCUALoginUserMap1().Delete(); }
};

TEST_F(SharedRecordWin32Test, ALoginEndsWithItsCreator) {
    long nLogin = 100;
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(c.m_lpWhat);
        ++nLogin;
        CVexoCUAShmHelper creator(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", creator.Call("login-number " + std::to_string(nLogin)));

        CVexoCUALoginUserInfo1 info;
        ASSERT_TRUE(info.Refresh());
        ASSERT_TRUE(info.IsLogin());
        long nSeen = 0;
        std::string strWhy;
        EXPECT_TRUE(VexoCUACheckNumberedLogin(info, nSeen, strWhy)) << strWhy;
        EXPECT_EQ(nLogin, nSeen);
        // Another process sees the same login.
        CVexoCUAShmHelper reader(VEXOCUA_SHM_HELPER);
        EXPECT_EQ(0u, reader.Call("login-read").rfind("ok ", 0));

        End(creator, c.m_bWineKill);
        ASSERT_TRUE(info.Refresh());
        EXPECT_FALSE(info.IsLogin());
        EXPECT_EQ(0u, reader.Call("login-read").rfind("false", 0));
        // The name is free again: this process logs in anew.
        CVexoCUALoginUserMap1 map;
        ASSERT_TRUE(VexoCUAStoreNumberedLogin(map, nLogin + 50));
        ASSERT_TRUE(info.Refresh());
        EXPECT_TRUE(info.IsLogin());
        EXPECT_TRUE(VexoCUACheckNumberedLogin(info, nSeen, strWhy)) << strWhy;
        EXPECT_EQ(nLogin + 50, nSeen);
        ASSERT_TRUE(map.Delete());
        ASSERT_TRUE(info.Refresh());
        EXPECT_FALSE(info.IsLogin());
    }
}

TEST_F(SharedRecordWin32Test, AWriterGoesOnWhenTheMutexHolderDies) {
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(c.m_lpWhat);
        CVexoCUALoginUserMap1 map;
        ASSERT_TRUE(VexoCUAStoreNumberedLogin(map, 1));
        CVexoCUAShmHelper holder(VEXOCUA_SHM_HELPER);
        ASSERT_EQ("ok", holder.Call("lock " VEXOCUA_LOGINUSERMAP_MUTEX));
        CVexoCUAShmHelper writer(VEXOCUA_SHM_HELPER);
        const std::string strName = VexoCUAAnsi("新しい名前");
        ASSERT_TRUE(writer.Send("login-rename " + VexoCUAHexEncode("renamed") + " " +
                                VexoCUAHexEncode(strName)));
        std::string strReply;
        EXPECT_FALSE(writer.ReadLine(strReply, 200)) << "the write did not wait: " << strReply;
        // Readers do not wait for the mutex.
        CVexoCUALoginUserInfo1 info;
        ASSERT_TRUE(info.Refresh());
        EXPECT_TRUE(info.IsLogin());

        End(holder, c.m_bWineKill);
        ASSERT_TRUE(writer.ReadLine(strReply));
        EXPECT_EQ(0u, strReply.rfind("ok", 0)) << strReply;
        ASSERT_TRUE(info.Refresh());
        ASSERT_TRUE(info.IsLogin());
        CString strSeen;
        info.GetUserName(strSeen);
        EXPECT_EQ("renamed", strSeen.str());
        info.GetUserDisplayName(strSeen);
        EXPECT_EQ(strName, strSeen.str());
        ASSERT_TRUE(map.Delete());
    }
}

}  // namespace
