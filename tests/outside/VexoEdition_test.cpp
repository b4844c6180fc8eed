// The edition libraries: which edition is installed, and the partner
// editions' login state.
#include <gtest/gtest.h>

#include "VexoCOEMSE.h"
#include "VexoInstInf.h"
#include "VexoCUATestSupport.h"

namespace {

// Each text is put into VEXO_OEM_MODE and read back through GetOEMMode. White space around a
// number is accepted, so " 3\n" counts as 3, while "2x", which is not a number to its end, and
// "99999999999", which does not fit a 32-bit int, both give Unknown.
TEST(VexoOEMInfoTest, TheSettingNamesTheEdition) {
    struct Case {
        const char* m_lpSetting;
        int m_nExpected;
    };
    const Case kCases[] = {
        {"1", VexoOEMModeOrmeli},
        {"2", VexoOEMModeNorvaneOrmeli},
        {" 3\n", VexoOEMModeNorvaneQuadrix},
        {"7", 7},  // no supported edition, passed on as it is
        {"abc", VexoOEMModeUnknown},
        {"2x", VexoOEMModeUnknown},
        {"99999999999", VexoOEMModeUnknown},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpSetting);
        // Declared inside the loop, so it is destroyed before the next case sets a value of its
        // own.
        CVexoCUAScopedEnv mode("VEXO_OEM_MODE", c.m_lpSetting);
        EXPECT_EQ(static_cast<int>(CVexoOEMInfo::GetOEMMode()), c.m_nExpected);
    }
}

TEST(VexoCOSEEnvironmentTest, ReturnsWhatTheHostSetAndEmptyAfterAReset) {
    // The environment is static and shared by the whole process, so the test clears it before its
    // first check and again at the end.
    CVexoCOSEEnvironment::ResetEnvironment();
    EXPECT_TRUE(CVexoCOSEEnvironment::GetEncryptionKey().IsEmpty());
    EXPECT_FALSE(CVexoCOSEEnvironment::GetSuperAdministratorMode());
    EXPECT_FALSE(CVexoCOSEEnvironment::GetLoginResult().m_bLogin);

    unsigned char byKey[16] = {1, 2, 3};
    CCommBpEncryptionKey key;
    key.Copy(byKey);
    CVexoCOSELoginResult result;
    result.m_bLogin = TRUE;
    result.m_strUserName = "ユーザ";
    result.m_nLoginKind = 3;
    result.m_strProxyHostName = "proxy.example";
    result.m_nProxyPort = 8080;
    // The second key is left empty on purpose: the checks below then show that the two keys are
    // not mixed up.
    CVexoCOSEEnvironment::SetEnvironment(key, CCommBpEncryptionKey(), TRUE, result);

    EXPECT_TRUE(CVexoCOSEEnvironment::GetEncryptionKey() == key);
    EXPECT_TRUE(CVexoCOSEEnvironment::GetOrmeliEncryptionKey().IsEmpty());
    EXPECT_TRUE(CVexoCOSEEnvironment::GetSuperAdministratorMode());
    CVexoCOSELoginResult read = CVexoCOSEEnvironment::GetLoginResult();
    EXPECT_EQ(read.m_strUserName, "ユーザ");
    EXPECT_EQ(read.m_nLoginKind, 3);
    EXPECT_EQ(read.m_nProxyPort, 8080);
    CVexoCOSEEnvironment::ResetEnvironment();
    EXPECT_EQ(CVexoCOSEEnvironment::GetLoginResult().m_strUserName, "");
}

}  // namespace
