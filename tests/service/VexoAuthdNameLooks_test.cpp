// Names that look alike are one name: a new or renamed user may not take a
// name that reads as another's, nor one that hides characters; names stored
// before this rule stay addressable as they are and are reported at start.
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vexoauthd::test {
namespace {

const char* const kPassword = "Looks-Pass-1";

json SetUserInfoRename(const json& e, const std::string& lpNewName) {
    json body = SetUserInfoFrom(e, false, "");
    body["NewUserName"] = lpNewName;
    body["UserKeyNameUpdateFlag"] = true;
    return body;
}

class VexoAuthdNameLooks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_d.Started());
        m_d.AddUser("admin1", kPassword);
        m_d.AddUser("jos\xC3\xA9", kPassword);  // josé, NFC
        m_d.AddUser("target", kPassword);
        m_strAdmin = m_d.AdminToken();
    }
    json User(const std::string& lpName) {
        return FindByName(m_d.Call("GetUserList", json::object(), m_strAdmin).m_body["UserList"],
                          lpName);
    }
    CAnswer Rename(const std::string& lpFrom, const std::string& lpTo) {
        return m_d.Call("SetUserInfo", SetUserInfoRename(User(lpFrom), lpTo), m_strAdmin);
    }

    CAuthd m_d;
    std::string m_strAdmin;
};

const char* const kTaken = "EOWCC_USER_ALREADY_EXIST";
const char* const kInvalid = "EOWCC_INVALID_USERNAME_DATA";

TEST_F(VexoAuthdNameLooks, NamesThatLookLikeAnotherAreRefused) {
    struct {
        const char* name;
        std::string to;
        const char* code;
    } cases[] = {
        {"Cyrillic a",
         "\xD0\xB0"
         "dmin1",
         kInvalid},
        {"full-width", "\xEF\xBD\x81\xEF\xBD\x84\xEF\xBD\x8D\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBC\x91",
         kTaken},
        {"no-break space", "admin1\xC2\xA0", kInvalid},
        {"em space",
         "admin\xE2\x80\x83"
         "1",
         kInvalid},
        {"zero-width space", "ad\xE2\x80\x8Bmin1", kInvalid},
        {"zero-width joiner", "ad\xE2\x80\x8Dmin1", kInvalid},
        {"bidi override",
         "\xE2\x80\xAE"
         "admin1",
         kInvalid},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "admin1",
         kInvalid},
        {"letter case", "ADMIN1", kTaken},
        {"one as l", "adminl", kTaken},
        {"NFD of an NFC name", "jose\xCC\x81", kTaken},
        {"non-ASCII letter case", "JOS\xC3\x89", kTaken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, Rename("target", c.to).Code());
    }
    // A seat reset takes a new name by the same rule.
    EXPECT_EQ(kTaken, m_d.Call("InitializeUserInfo",
                               {{"OldUserName", "target"}, {"NewUserName", "Admin1"}}, m_strAdmin)
                          .Code());
    // So does the operator's add-user, which takes a plain name.
    std::string out;
    EXPECT_NE(0, m_d.Command({"add-user", "--group", kGroup, "--user-name",
                              "\xD0\xB0"
                              "dmin1"},
                             &out));
    EXPECT_NE(0, m_d.Command({"add-user", "--group", kGroup, "--user-name", "Admin1"}, &out));
    EXPECT_EQ(0, m_d.Command({"add-user", "--group", kGroup, "--user-name", "operator1"}, &out))
        << out;
    // Plain names of one script, and the user's own name in another form, pass.
    for (std::string to : {"admin2", "M\xC3\xBCller", "\xE5\xB1\xB1\xE7\x94\xB0", "target"}) {
        SCOPED_TRACE(to);
        CAnswer a = Rename("target", to);
        EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
        ASSERT_EQ(200, Rename(to, "target").m_nStatus);
    }
    // A full-width new name is kept in its NFKC form, and found as typed.
    ASSERT_EQ(200, Rename("target", "\xEF\xBD\x94\xEF\xBD\x8F\xEF\xBD\x8D").m_nStatus);
    EXPECT_FALSE(User("tom").is_null());
    EXPECT_EQ(200, m_d.Login("\xEF\xBD\x94\xEF\xBD\x8F\xEF\xBD\x8D", kPassword).m_nStatus);
}

// Names are compared after NFKC and case folding: a name typed at login in
// another letter case (of any script) or width finds the stored name, which
// keeps its spelling; a look-alike of another script is another name.
TEST_F(VexoAuthdNameLooks, ANameTypedInAnotherCaseOrWidthFindsTheStoredOne) {
    struct {
        const char* name;
        std::string typed;
        std::string stored;
    } cases[] = {
        {"non-ASCII letter case", "JOS\xC3\x89", "jos\xC3\xA9"},
        {"NFD in upper case", "JOSE\xCC\x81", "jos\xC3\xA9"},
        {"full-width upper case",
         "\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xAD\xEF\xBC\xA9\xEF\xBC\xAE\xEF\xBC\x91", "admin1"},
        {"ASCII letter case", "Admin1", "admin1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnswer a = m_d.Login(c.typed, kPassword);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        EXPECT_EQ(c.stored, a.m_body["UserName"]);
    }
    // The group name too.
    std::string group = kGroup;
    for (char& ch : group) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(200, m_d.Login("JOS\xC3\x89", kPassword, group).m_nStatus);
    EXPECT_EQ(401, m_d.Login("\xD0\xB0"
                             "dmin1",
                             kPassword)
                       .m_nStatus);
}

TEST_F(VexoAuthdNameLooks, ARenameToTheUsersOwnPasswordIsRefused) {
    EXPECT_EQ("EOWCC_PASSWORD_SAME_AS_USERNAME", Rename("target", kPassword).Code());
    EXPECT_EQ(200, m_d.Login("target", kPassword).m_nStatus);
}

// Names stored before the rule (here written behind the service's back) that
// look alike: each keeps logging in by its exact spelling, and the service
// names them when it starts.
TEST_F(VexoAuthdNameLooks, StoredLookAlikesStayAddressableAndAreReported) {
    m_d.AddUser("legacy1", kPassword);
    m_d.AddUser("legacy2", kPassword);
    ASSERT_EQ("", m_d.ExecSql("UPDATE users SET user_name = '\xD0\xB0"
                              "dmin1' WHERE user_name = "
                              "'legacy1'"));
    ASSERT_EQ("", m_d.ExecSql("UPDATE users SET user_name = 'jose\xCC\x81' WHERE user_name = "
                              "'legacy2'"));
    ASSERT_EQ(0, m_d.Stop());
    ASSERT_TRUE(m_d.Restart());
    EXPECT_TRUE(m_d.WaitForLog("names that look alike keep matching their exact spelling only"));
    std::string log = m_d.ServerLog();
    EXPECT_NE(std::string::npos, log.find("admin1, \xD0\xB0"
                                          "dmin1"));
    // A change of a stored look-alike that keeps its name passes.
    json body = SetUserInfoRename(User("jose\xCC\x81"), "jose\xCC\x81");
    body["NewUserDisplayName"] = "Jose (NFD)";
    CAnswer kept = m_d.Call("SetUserInfo", body, m_d.AdminToken());
    EXPECT_EQ(200, kept.m_nStatus) << kept.m_body.dump();
    for (std::string name : {"admin1",
                             "\xD0\xB0"
                             "dmin1",
                             "jos\xC3\xA9", "jose\xCC\x81"}) {
        SCOPED_TRACE(name);
        CAnswer a = m_d.Login(name, kPassword);
        ASSERT_EQ(200, a.m_nStatus) << a.m_body.dump();
        EXPECT_EQ(name, a.m_body["UserName"]);
    }
}

}  // namespace
}  // namespace vexoauthd::test
