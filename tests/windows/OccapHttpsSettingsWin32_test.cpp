// The client's settings on Windows: where they are read from, which cache
// paths count as absolute, and the refusal of a CA bundle (trust comes from
// the certificate store).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include "OccapHttpsSettings.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

const char* NoEnv(const char*) {
    return nullptr;
}

TEST(OccapHttpsSettingsWin32, FilesAreTheMachinesThenTheUsers) {
    const std::vector<std::string> rc = OccapSettingsFiles(NoEnv);
    ASSERT_EQ(rc.size(), 2u);
    EXPECT_THAT(rc[0], EndsWith("\\vexo\\client.conf"));
    EXPECT_THAT(rc[1], EndsWith("\\vexo\\client.conf"));
    EXPECT_NE(rc[0], rc[1]);
    EXPECT_THAT(OccapDefaultCacheDir(NoEnv), EndsWith("\\vexo\\login-cache"));
    EXPECT_TRUE(OccapIsAbsolutePath(OccapDefaultCacheDir(NoEnv)));
}

TEST(OccapHttpsSettingsWin32, AbsolutePathsAreDriveOrUncPaths) {
    struct CCase {
        const char* m_lpPath;
        bool m_bAbsolute;
    };
    const CCase rcCases[] = {
        {"C:\\Users\\a\\cache", true},
        {"d:/cache", true},
        {"\\\\server\\share\\c", true},
        {"C:cache", false},
        {"cache", false},
        {"/cache", false},
        {"\\cache", false},
        {"", false},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpPath);
        EXPECT_EQ(OccapIsAbsolutePath(c.m_lpPath), c.m_bAbsolute);
    }
    COccapHttpsSettings settings;
    std::string strError;
    EXPECT_FALSE(OccapApplySettingsText("cache_dir = /var/cache", "t", settings, strError));
    EXPECT_TRUE(OccapApplySettingsText("cache_dir = C:\\cache", "t", settings, strError));
    EXPECT_EQ(settings.m_strCacheDir, "C:\\cache");
}

TEST(OccapHttpsSettingsWin32, ACaBundleIsRefusedWithWhatToDoInstead) {
    COccapHttpsSettings settings;
    settings.m_strServiceUrl = "https://localhost";
    std::string strError;
    EXPECT_TRUE(OccapCheckHttpsSettings(settings, strError)) << strError;
    settings.m_strCaBundle = "C:\\ca.pem";
    EXPECT_FALSE(OccapCheckHttpsSettings(settings, strError));
    EXPECT_THAT(strError, HasSubstr("Windows certificate store"));
    // The environment's bundle too.
    auto env = [](const char* lpName) -> const char* {
        return std::string(lpName) == OCCAP_ENV_CA_BUNDLE ? "C:\\ca.pem" : nullptr;
    };
    EXPECT_FALSE(OccapLoadHttpsSettingsFrom(env, {}, settings, strError));
    EXPECT_THAT(strError, HasSubstr("ca_bundle"));
}

}  // namespace
