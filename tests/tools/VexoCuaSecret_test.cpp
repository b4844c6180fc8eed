// Reading secrets: files, standard input in turn, and no prompt without a terminal.
#include "VexoCUATempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "VexoCuaSecret.h"

namespace {

// Standard input secrets are forgotten before and after each test, so that lines taken by one test
// cannot reach the next. The directory's removal is asserted as well.
class VexoCuaSecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_dir.Path(), "");
        VexoCuaForgetStdinSecrets();
    }
    void TearDown() override {
        VexoCuaForgetStdinSecrets();
        ASSERT_TRUE(m_dir.Remove());
    }
    // chmod sets the exact mode whatever the umask of the test process is.
    std::string Write(const std::string& strName, const std::string& strText, mode_t nMode) {
        const std::string strPath = m_dir.Path() + "/" + strName;
        std::ofstream(strPath) << strText;
        chmod(strPath.c_str(), nMode);
        return strPath;
    }
    vexocua::testkit::CTempDir m_dir{"vexocua-secret-", "/tmp"};
};

// Both "\n" and "\r\n" end the line and are dropped, but spaces around the secret belong to it. An
// empty first line gives an empty result; the second line is not used in its place.
TEST(VexoCuaSecretLine, FirstLineWithoutItsEnd) {
    EXPECT_EQ(VexoCuaFirstLine("secret\n"), "secret");
    EXPECT_EQ(VexoCuaFirstLine("secret\r\ncomment\n"), "secret");
    EXPECT_EQ(VexoCuaFirstLine("no newline"), "no newline");
    EXPECT_EQ(VexoCuaFirstLine("  spaces kept  \n"), "  spaces kept  ");
    EXPECT_EQ(VexoCuaFirstLine("\nsecond"), "");
    EXPECT_EQ(VexoCuaFirstLine(""), "");
}

// The stream is empty, so the value can only come from the file. Its bytes beyond ASCII must
// arrive unchanged.
TEST_F(VexoCuaSecretTest, FromAFile) {
    CVexoCuaSecretSource source;
    source.m_strFile = Write("pw", "Pässwört-1\nignored\n", 0600);
    std::istringstream in;
    CVexoCuaSecret secret;
    std::string strError;
    ASSERT_TRUE(VexoCuaReadSecret(source, "Password: ", false, in, secret, strError)) << strError;
    EXPECT_EQ(secret.Get(), "Pässwört-1");
}

TEST_F(VexoCuaSecretTest, MissingFileIsAnError) {
    CVexoCuaSecretSource source;
    source.m_strFile = m_dir.Path() + "/absent";
    std::istringstream in;
    CVexoCuaSecret secret;
    std::string strError;
    EXPECT_FALSE(VexoCuaReadSecret(source, "Password: ", false, in, secret, strError));
    EXPECT_NE(strError.find("absent"), std::string::npos);
}

// The stdin flag and the file name "-" are two ways to name the same source, and both draw on one
// sequence of lines. With two lines for three secrets the third read fails, and its error carries
// the label passed in, which tells the user which secret was missing.
TEST_F(VexoCuaSecretTest, StandardInputGivesOneLineToEachSecretInTurn) {
    std::istringstream in("old-pw\nnew-pw\n");
    CVexoCuaSecretSource fromStdin;
    fromStdin.m_bStdin = true;
    CVexoCuaSecretSource dash;
    dash.m_strFile = "-";
    CVexoCuaSecret first, second, third;
    std::string strError;
    ASSERT_TRUE(VexoCuaReadSecret(fromStdin, "password", false, in, first, strError));
    ASSERT_TRUE(VexoCuaReadSecret(dash, "new password", false, in, second, strError));
    EXPECT_EQ(first.Get(), "old-pw");
    EXPECT_EQ(second.Get(), "new-pw");
    EXPECT_FALSE(VexoCuaReadSecret(fromStdin, "proxy password", false, in, third, strError));
    EXPECT_NE(strError.find("proxy password"), std::string::npos);
}

// The stream does hold a line, which shows that input is not taken as a password unless a source
// asks for it. The error names an option that would supply one.
TEST_F(VexoCuaSecretTest, NoPromptWithoutATerminal) {
    // Nothing given and the input is not a terminal: an error, never an empty password.
    CVexoCuaSecretSource none;
    std::istringstream in("would-be-password\n");
    CVexoCuaSecret secret;
    std::string strError;
    EXPECT_FALSE(VexoCuaReadSecret(none, "Password: ", false, in, secret, strError));
    EXPECT_NE(strError.find("--password-file"), std::string::npos);
    EXPECT_TRUE(secret.empty());
}

// Unlike a secret, a whole file keeps its final newline, and mode 0644 is accepted. The name "-"
// reads the given stream to its end.
TEST_F(VexoCuaSecretTest, WholeFilesForResponsesAndCertificates) {
    const std::string strText(100000, 'A');
    std::istringstream in;
    std::string strRead, strError;
    ASSERT_TRUE(VexoCuaReadWholeFile(Write("saml", strText, 0644), in, strRead, strError));
    EXPECT_EQ(strRead, strText);
    std::istringstream in2("<Response/>\n");
    ASSERT_TRUE(VexoCuaReadWholeFile("-", in2, strRead, strError));
    EXPECT_EQ(strRead, "<Response/>\n");
}

// Reading a after the move is deliberate: the class promises an empty source, so that no second
// copy of the secret stays behind.
TEST(VexoCuaSecretValue, WipesAndMoves) {
    CVexoCuaSecret a(std::string("top-secret"));
    CVexoCuaSecret b(std::move(a));
    EXPECT_EQ(b.Get(), "top-secret");
    EXPECT_TRUE(a.empty());
    b.Wipe();
    EXPECT_TRUE(b.empty());
    std::string s = "x";
    VexoCuaWipe(s);
    EXPECT_TRUE(s.empty());
}

}  // namespace
